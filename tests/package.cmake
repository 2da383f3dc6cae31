# The installed tree serves a project of its own, through the CMake package and
# through pkg-config, for the host and for the target alike.
# The consumer is built without sanitizers, so an instrumented install cannot serve it.
if(ZELPROTOBUF_SANITIZE)
  return()
endif()
string(REPLACE ";" " " zel_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_test(NAME package_consumer
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/consumer
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package
    -DGENERATOR=${CMAKE_GENERATOR}
    -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
    "-DEMULATOR=${zel_emulator}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_package.cmake)
set_tests_properties(package_consumer PROPERTIES TIMEOUT 300)
