# The version macros of the public header agree with the library's soname and file
# name and with the version the CMake package and the pkg-config file give.
add_test(NAME version_agrees
  COMMAND ${CMAKE_COMMAND}
    -DHEADER=${PROJECT_SOURCE_DIR}/include/zelprotobuf.h
    -DLIBRARY=$<TARGET_FILE:zelprotobuf>
    -DREADELF=${CMAKE_READELF}
    -DPACKAGE_VERSION_FILE=${PROJECT_BINARY_DIR}/zelprotobufConfigVersion.cmake
    -DPC_FILE=${PROJECT_BINARY_DIR}/zelprotobuf.pc
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_version.cmake)
