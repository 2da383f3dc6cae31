# Shared by the zelpb check scripts: running the tool (under the target's emulator in a
# cross build) and comparing what it wrote.
#
# ZELPB     the tool
# EMULATOR  the cross build's emulator and its arguments, blank-separated, or empty
cmake_policy(VERSION 3.25)

separate_arguments(zelpb_emulator UNIX_COMMAND "${EMULATOR}")

# zelpb_run(<prefix> [STDIN <file>] [STDOUT <file>] ARGS <arg>...)
# Sets <prefix>_STATUS, <prefix>_ERR and, without STDOUT, <prefix>_OUT.
function(zelpb_run prefix)
  cmake_parse_arguments(RUN "" "STDIN;STDOUT" "ARGS" ${ARGN})
  if(NOT RUN_STDIN)
    set(RUN_STDIN /dev/null)
  endif()
  if(RUN_STDOUT)
    execute_process(COMMAND ${zelpb_emulator} ${ZELPB} ${RUN_ARGS}
      INPUT_FILE ${RUN_STDIN} OUTPUT_FILE ${RUN_STDOUT}
      ERROR_VARIABLE err RESULT_VARIABLE status)
    set(out "")
  else()
    execute_process(COMMAND ${zelpb_emulator} ${ZELPB} ${RUN_ARGS}
      INPUT_FILE ${RUN_STDIN} OUTPUT_VARIABLE out
      ERROR_VARIABLE err RESULT_VARIABLE status)
  endif()
  set(${prefix}_STATUS "${status}" PARENT_SCOPE)
  set(${prefix}_ERR "${err}" PARENT_SCOPE)
  set(${prefix}_OUT "${out}" PARENT_SCOPE)
endfunction()

# Fails unless a run ended with status 0 and said nothing on standard error.
function(zelpb_expect_success prefix what)
  if(NOT "${${prefix}_STATUS}" STREQUAL "0" OR NOT "${${prefix}_ERR}" STREQUAL "")
    message(FATAL_ERROR "${what}: status ${${prefix}_STATUS}\n${${prefix}_ERR}")
  endif()
endfunction()

function(zelpb_expect_same_file a b what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
  if(differ)
    file(READ ${a} a_text HEX)
    file(READ ${b} b_text HEX)
    message(FATAL_ERROR "${what}: ${a} and ${b} differ\n${a_text}\n${b_text}")
  endif()
endfunction()

# The bytes of a hex file as plain lower-case digits: comments and blanks dropped.
function(zelpb_hex_digits file out)
  file(READ ${file} text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]" "" text "${text}")
  string(TOLOWER "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The arguments of a dump that its encode takes too: the framing and the schema.
function(zelpb_encode_args dump_args out)
  set(args "")
  set(take_next OFF)
  foreach(arg IN LISTS dump_args)
    if(take_next)
      list(APPEND args "${arg}")
      set(take_next OFF)
    elseif(arg MATCHES "^--(delimited|grpc)$")
      list(APPEND args "${arg}")
    elseif(arg MATCHES "^(--schema|--type|-I)$")
      list(APPEND args "${arg}")
      set(take_next ON)
    elseif(arg MATCHES "^(--schema=|--type=|-I.)")
      list(APPEND args "${arg}")
    endif()
  endforeach()
  set(${out} "${args}" PARENT_SCOPE)
endfunction()
