# Reads ZELPROTOBUF_VERSION_MAJOR, _MINOR and _PATCH from the header and checks them
# against the library (soname libzelprotobuf.so.MAJOR, file libzelprotobuf.so.M.m.p),
# the CMake package's version file and the pkg-config file's Version line.
cmake_minimum_required(VERSION 3.20)

file(READ ${HEADER} header)
set(version)
foreach(part MAJOR MINOR PATCH)
  if(NOT header MATCHES "#define ZELPROTOBUF_VERSION_${part} ([0-9]+)\n")
    message(FATAL_ERROR "${HEADER} does not define ZELPROTOBUF_VERSION_${part}")
  endif()
  set(${part} ${CMAKE_MATCH_1})
  list(APPEND version ${CMAKE_MATCH_1})
endforeach()
list(JOIN version "." version)
message(STATUS "header: ${version}")

function(expect what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what} is \"${actual}\", the header says \"${expected}\"")
  endif()
endfunction()

get_filename_component(file_name ${LIBRARY} NAME)
expect("the library's file name" "${file_name}" "libzelprotobuf.so.${version}")
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]*)\\]")
  message(FATAL_ERROR "no soname in ${LIBRARY}")
endif()
expect("the soname" "${CMAKE_MATCH_1}" "libzelprotobuf.so.${MAJOR}")

# The version file sets PACKAGE_VERSION when it is included.
include(${PACKAGE_VERSION_FILE})
expect("the CMake package version" "${PACKAGE_VERSION}" "${version}")

file(STRINGS ${PC_FILE} pc_version REGEX "^Version: ")
expect("the pkg-config version" "${pc_version}" "Version: ${version}")
