# One zelpb run checked for its exit status, what it says on standard error, and that a
# failed run writes nothing to standard output.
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
if(NOT STATUS STREQUAL "0" AND NOT "${run_OUT}" STREQUAL "")
  message(FATAL_ERROR "a failed run wrote to standard output\n${report}")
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
