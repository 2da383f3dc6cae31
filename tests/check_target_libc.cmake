# Checks that the two libraries and a program are built against the C library
# C_LIBRARY only; tests/target_libc.cmake runs it as
#   cmake -DC_LIBRARY=<soname> -DREADELF=<readelf> -DPLATFORM=<file> -DLIBRARY=<file>
#         -DPROGRAM=<file> -P check_target_libc.cmake
#
# libzelplatform needs exactly the C library, libzelprotobuf the platform library and
# the C library, the program no more than those; none of them carries glibc's symbol
# versions, and the program's loader is not glibc's.
cmake_minimum_required(VERSION 3.20)

function(readelf out)
  execute_process(COMMAND ${READELF} ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(needed_of out file)
  readelf(dynamic -d ${file})
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" lines "${dynamic}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(expect_needed file)
  needed_of(needed ${file})
  set(expected ${ARGN})
  list(SORT expected)
  if(NOT needed STREQUAL expected)
    message(FATAL_ERROR "${file} needs '${needed}', expected '${expected}'")
  endif()
  readelf(versions -V -W --dyn-syms ${file})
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
readelf(headers -l -W ${PROGRAM})
if(NOT headers MATCHES "program interpreter: ([^]\n]*)\\]")
  message(FATAL_ERROR "${PROGRAM} has no program interpreter")
endif()
set(loader ${CMAKE_MATCH_1})
if(loader MATCHES "ld-linux")
  message(FATAL_ERROR "${PROGRAM} starts with glibc's loader ${loader}")
endif()
message(STATUS "${PROGRAM}: loader ${loader}")
