# Checks that the two libraries and a program are built against the C library
# C_LIBRARY only; tests/target_libc.cmake runs it as
#   cmake -DC_LIBRARY=<soname> -DREADELF=<readelf> -DPLATFORM=<file> -DLIBRARY=<file>
#         -DPROGRAM=<file> -P check_target_libc.cmake
#
# libzelplatform needs exactly the C library, libzelprotobuf the platform library and
# the C library, the program no more than those; none of them carries glibc's symbol
# versions, and the program's loader is not glibc's.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

function(expect_needed file)
  dynamic_entries(needed ${READELF} ${file} NEEDED)
  expect_same_set("the NEEDED entries of ${file}" "${ARGN}" "${needed}")
  capture(versions ${READELF} -V -W --dyn-syms ${file})
  if(versions MATCHES "GLIBC")
    string(REGEX MATCHALL "[^\n]*GLIBC[^\n]*" lines "${versions}")
    list(JOIN lines "\n  " lines)
    message(FATAL_ERROR "${file} refers to glibc:\n  ${lines}")
  endif()
  message(STATUS "${file}: needs ${needed}, nothing of glibc")
endfunction()

expect_needed(${PLATFORM} ${C_LIBRARY})
expect_needed(${LIBRARY} libzelplatform.so.1 ${C_LIBRARY})
expect_needed(${PROGRAM} libzelprotobuf.so.1 libzelplatform.so.1 ${C_LIBRARY})
capture(headers ${READELF} -l -W ${PROGRAM})
if(NOT headers MATCHES "program interpreter: ([^]\n]*)\\]")
  message(FATAL_ERROR "${PROGRAM} has no program interpreter")
endif()
set(loader ${CMAKE_MATCH_1})
if(loader MATCHES "ld-linux")
  message(FATAL_ERROR "${PROGRAM} starts with glibc's loader ${loader}")
endif()
message(STATUS "${PROGRAM}: loader ${loader}")
