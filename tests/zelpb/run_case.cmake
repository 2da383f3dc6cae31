# One zelpb run checked for its exit status and what it says on standard error and
# output. A malformed input says so in one line on standard error; what a dump prints of
# it is still text that encode reads.
#
# ARGS     the arguments, separated by |; @IN@ stands for the input file
# HEX      optional: hex digits written to WORK/input.hex, which @IN@ then names
# TEXT     optional: text written to WORK/input.txt, which @IN@ then names
# FILE     optional: the input file, which @IN@ then names
# REPEAT   optional: text written COUNT times to WORK/input.txt, which @IN@ then names
# STDOUT_FILE optional: where standard output goes instead of being checked
# STDIN    optional: a file fed to standard input (@IN@ allowed)
# STATUS   the exit status expected
# STDERR   optional: fragments standard error must hold, separated by |
# STDOUT   optional: fragments standard output must hold, separated by |
# QUIET    optional: standard error must stay empty
# WORK     a directory for the outputs
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(input "")
if(DEFINED HEX)
  set(input ${WORK}/input.hex)
  file(WRITE ${input} "${HEX}")
elseif(DEFINED TEXT)
  set(input ${WORK}/input.txt)
  file(WRITE ${input} "${TEXT}")
elseif(DEFINED FILE)
  set(input ${FILE})
elseif(DEFINED REPEAT)
  set(input ${WORK}/input.txt)
  string(REPEAT "${REPEAT}" ${COUNT} text)
  file(WRITE ${input} "${text}")
endif()
string(REPLACE "@IN@" "${input}" ARGS "${ARGS}")
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "@IN@" "${input}" STDIN "${STDIN}")

set(run_options "")
if(STDIN)
  list(APPEND run_options STDIN ${STDIN})
endif()
if(STDOUT_FILE)
  list(APPEND run_options STDOUT ${STDOUT_FILE})
endif()
zelpb_run(run ${run_options} ARGS ${args})

set(report "zelpb ${args}\nstatus ${run_STATUS}\nstdout:\n${run_OUT}\nstderr:\n${run_ERR}")
if(NOT "${run_STATUS}" STREQUAL "${STATUS}")
  message(FATAL_ERROR "expected status ${STATUS}\n${report}")
endif()
if(QUIET AND NOT "${run_ERR}" STREQUAL "")
  message(FATAL_ERROR "expected nothing on standard error\n${report}")
endif()
if(STATUS STREQUAL "1")
  string(REGEX MATCHALL "\n" lines "${run_ERR}")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one line on standard error\n${report}")
  endif()
endif()
list(FIND args dump is_dump)
if(STATUS STREQUAL "1" AND NOT is_dump EQUAL -1 AND NOT run_ERR MATCHES ":[0-9]+:[0-9]+: "
   AND NOT "--json" IN_LIST args)
  # What was shown before the failure encodes, comments alone as an empty message.
  # (Hex that is not hex is refused before anything is read, with its line and column;
  # JSON is not the text form.)
  set(partial ${WORK}/partial.txt)
  file(WRITE ${partial} "${run_OUT}")
  zelpb_encode_args("${args}" encode_args)
  list(PREPEND encode_args encode)
  zelpb_run(encode STDOUT ${WORK}/partial.pb ARGS ${encode_args} ${partial})
  if(NOT encode_STATUS STREQUAL "0")
    message(FATAL_ERROR "encode of the partial dump: status ${encode_STATUS}\n${encode_ERR}\n${report}")
  endif()
  if(NOT run_OUT MATCHES "# offset [0-9]+: ")
    message(FATAL_ERROR "the partial dump has no comment with the offset\n${report}")
  endif()
endif()
foreach(stream ERR OUT)
  if(stream STREQUAL "ERR")
    set(fragments "${STDERR}")
  else()
    set(fragments "${STDOUT}")
  endif()
  string(REPLACE "|" ";" fragments "${fragments}")
  foreach(fragment IN LISTS fragments)
    string(FIND "${run_${stream}}" "${fragment}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing '${fragment}'\n${report}")
    endif()
  endforeach()
endforeach()
