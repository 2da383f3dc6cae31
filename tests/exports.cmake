# What libzelprotobuf shows the dynamic linker: its file name and soname, the names
# it exports, the libraries it needs and the functions it takes from them. Read with
# the toolchain's own nm and readelf, so that the cross build checks the target's
# library.
foreach(check names exports needed imports)
  add_test(NAME library_${check}
    COMMAND ${CMAKE_COMMAND}
      -DCHECK=${check}
      -DLIBRARY=$<TARGET_FILE:zelprotobuf>
      -DSONAME_LINK=$<TARGET_SONAME_FILE:zelprotobuf>
      -DMAP=${PROJECT_SOURCE_DIR}/src/zelprotobuf.map
      -DNM=${CMAKE_NM}
      -DREADELF=${CMAKE_READELF}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_library.cmake)
endforeach()
