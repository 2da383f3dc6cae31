# A build against another C library than glibc (the uclibc preset's toolchain names
# its soname): both libraries and a test program must need that C library and
# nothing of glibc, and the program must start with that library's loader.
if(ZEL_C_LIBRARY_SONAME AND NOT ZEL_C_LIBRARY_SONAME STREQUAL "libc.so.6")
  add_test(NAME target_libc
    COMMAND ${CMAKE_COMMAND}
      -DC_LIBRARY=${ZEL_C_LIBRARY_SONAME}
      -DREADELF=${CMAKE_READELF}
      -DPLATFORM=$<TARGET_FILE:zelplatform>
      -DLIBRARY=$<TARGET_FILE:zelprotobuf>
      -DPROGRAM=$<TARGET_FILE:thread_stress>
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_target_libc.cmake)
endif()
