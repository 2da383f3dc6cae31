# The installed tree as a user meets it: its components, its run paths, and a
# project of its own built against it through the CMake package and through
# pkg-config, for the host and for the target alike (tests/check_package.cmake).
# The consumer is built without sanitizers, so an instrumented install cannot serve it.
if(ZELPROTOBUF_SANITIZE)
  return()
endif()
string(REPLACE ";" " " zel_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
set(zel_tools OFF)
if(TARGET zelpb)
  set(zel_tools ON)
endif()
add_test(NAME package_consumer
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/consumer
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package
    -DGENERATOR=${CMAKE_GENERATOR}
    -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
    "-DEMULATOR=${zel_emulator}"
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DREADELF=${CMAKE_READELF}
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DTOOLS=${zel_tools}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_package.cmake)
set_tests_properties(package_consumer PROPERTIES TIMEOUT 300)
