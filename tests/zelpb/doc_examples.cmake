# The zelpb examples of the README, run: each "$ " line between <!-- zelpb:begin --> and
# <!-- zelpb:end --> runs in the source tree with zelpb on the PATH, and prints the lines
# after it. Each of those commands is among the examples of --help and of the man page too.
#
# README     the README
# MAN        the man page
# SOURCE     the source tree
# WORK       a directory for the outputs
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin)
# zelpb on the PATH, under the emulator of a cross build.
file(WRITE ${WORK}/bin/zelpb "#!/bin/sh\nexec ${EMULATOR} ${ZELPB} \"$@\"\n")
file(CHMOD ${WORK}/bin/zelpb PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

zelpb_run(help ARGS --help)
file(READ ${MAN} man)
string(REPLACE "\\-" "-" man "${man}")
string(REPLACE "\\e" "\\" man "${man}")

file(STRINGS ${README} lines)
set(inside OFF)
set(command "")
set(expected "")
set(count 0)
function(zelpb_check_example command expected)
  execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${SOURCE}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "README example: $ ${command}\nstatus ${status}\n${err}\nprinted\n${out}\ninstead of\n${expected}")
  endif()
  if(NOT command MATCHES "cmp ")
    foreach(where help_OUT man)
      string(FIND "${${where}}" "${command}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "README example '${command}' is missing from ${where}")
      endif()
    endforeach()
  endif()
endfunction()
set(ENV{PATH} "${WORK}/bin:$ENV{PATH}")
foreach(line IN LISTS lines)
  if(line STREQUAL "<!-- zelpb:begin -->")
    set(inside ON)
    continue()
  endif()
  if(NOT inside OR line STREQUAL "```")
    continue()
  endif()
  if(line MATCHES "^\\$ (.*)$" OR line STREQUAL "<!-- zelpb:end -->")
    if(NOT command STREQUAL "")
      zelpb_check_example("${command}" "${expected}")
      math(EXPR count "${count} + 1")
    endif()
    set(command "${CMAKE_MATCH_1}")
    set(expected "")
    if(line STREQUAL "<!-- zelpb:end -->")
      set(inside OFF)
      set(command "")
    endif()
    continue()
  endif()
  string(APPEND expected "${line}\n")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no zelpb example found in ${README}")
endif()
