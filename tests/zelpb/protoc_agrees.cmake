# zelpb dump beside protoc --decode_raw on messages that protoc wrote, fields 1 to 15:
# the same fields in the same nesting with the same numbers. Strings and bytes are
# compared by their field only, as the two quote them differently (C escapes against
# octal ones).
#
# PROTOC    protoc
# PROTO     the .proto whose descriptor set is read too
# MESSAGES  the messages, separated by |
# WORK      a directory for the outputs
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(proto_dir ${PROTO} DIRECTORY)
execute_process(COMMAND ${PROTOC} --proto_path=${proto_dir} --descriptor_set_out=${WORK}/set.pb
                        ${PROTO} RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "protoc --descriptor_set_out: status ${status}")
endif()
string(REPLACE "|" ";" messages "${MESSAGES}")
list(REMOVE_ITEM messages "")
list(APPEND messages ${WORK}/set.pb)

# The lines of a dump with every quoted value cut to its field.
function(zelpb_shape text out)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(shape "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^( *[0-9]+: )b?\".*$" "\\1<quoted>" line "${line}")
    list(APPEND shape "${line}")
  endforeach()
  set(${out} "${shape}" PARENT_SCOPE)
endfunction()

foreach(message IN LISTS messages)
  execute_process(COMMAND ${PROTOC} --decode_raw INPUT_FILE ${message}
                  OUTPUT_VARIABLE protoc_out RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "protoc --decode_raw < ${message}: status ${status}")
  endif()
  zelpb_run(dump ARGS dump ${message})
  zelpb_expect_success(dump "dump ${message}")
  zelpb_shape("${protoc_out}" want)
  zelpb_shape("${dump_OUT}" got)
  if(NOT got STREQUAL want)
    string(REPLACE ";" "\n" want "${want}")
    string(REPLACE ";" "\n" got "${got}")
    message(FATAL_ERROR "${message}: protoc --decode_raw shows\n${want}\nzelpb dump shows\n${got}")
  endif()
endforeach()
