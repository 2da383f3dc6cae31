# What libzelprotobuf shows the dynamic linker: its file name and soname, the names
# it exports, the libraries it needs and the functions it takes from them. Read with
# the toolchain's own nm and readelf, so that the cross build checks the target's
# library.
set(zel_library_checks names exports needed imports)
if(ZELPROTOBUF_SANITIZE)
  # An instrumented library takes the sanitizer runtime from the program.
  list(REMOVE_ITEM zel_library_checks imports)
endif()
foreach(check ${zel_library_checks})
  add_test(NAME library_${check}
    COMMAND ${CMAKE_COMMAND}
      -DCHECK=${check}
      -DLIBRARY=$<TARGET_FILE:zelprotobuf>
      -DSONAME_LINK=$<TARGET_SONAME_FILE:zelprotobuf>
      -DMAP=${PROJECT_SOURCE_DIR}/src/zelprotobuf.map
      -DC_LIBRARY=${ZEL_C_LIBRARY_SONAME}
      -DNM=${CMAKE_NM}
      -DREADELF=${CMAKE_READELF}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_library.cmake)
endforeach()
