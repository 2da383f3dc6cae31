# zelpb beside protoc on the messages that protoc wrote in standard tags
# (tests/zelpb/standard), read without a flag:
#  - dump shows the tree that protoc --decode_raw shows (quoted values compared by their
#    field only, a group's "(group)" and the line on tags set aside);
#  - protoc --encode reads dump --schema's text as the message of the bytes;
#  - dump | encode and dump --schema | encode --schema give back the bytes;
#  - encode --schema of the text protoc encoded gives protoc's bytes (rows marked TEXT);
#  - libprotobuf's JSON parser reads dump --json --schema as the message (rows marked
#    JSON: libprotobuf's JSON of this version loses groups and extensions).
#
# PROTOC      protoc
# JSON_CHECK  tests/zelpb/json_check.cpp's program
# FIXTURES    tests/zelpb/standard
# CASES       name:type:proto[:TEXT][:JSON] rows separated by |, the type below zelpb.standard
# WORK      a directory for the outputs
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(standard_shape text out)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(shape "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^# zelpb: ")
      continue()
    endif()
    string(REPLACE " (group) {" " {" line "${line}")
    string(REGEX REPLACE "^( *[0-9]+: )b?\".*$" "\\1<quoted>" line "${line}")
    list(APPEND shape "${line}")
  endforeach()
  set(${out} "${shape}" PARENT_SCOPE)
endfunction()

# A run that succeeds; a note on standard error (the reading taken) is allowed.
function(expect_status_zero prefix what)
  if(NOT "${${prefix}_STATUS}" STREQUAL "0")
    message(FATAL_ERROR "${what}: status ${${prefix}_STATUS}\n${${prefix}_ERR}")
  endif()
endfunction()

string(REPLACE "|" ";" cases "${CASES}")
foreach(row IN LISTS cases)
  string(REPLACE ":" ";" parts "${row}")
  list(GET parts 0 name)
  list(GET parts 1 type)
  list(GET parts 2 proto)
  set(pb ${FIXTURES}/${name}.pb)
  set(schema --schema ${FIXTURES}/${proto}.proto --type zelpb.standard.${type})

  execute_process(COMMAND ${PROTOC} --decode_raw INPUT_FILE ${pb}
                  OUTPUT_VARIABLE protoc_out RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "protoc --decode_raw < ${name}.pb: status ${status}")
  endif()
  zelpb_run(dump STDOUT ${WORK}/${name}.txt ARGS dump ${pb})
  expect_status_zero(dump "dump ${name}.pb")
  file(READ ${WORK}/${name}.txt dumped)
  standard_shape("${protoc_out}" want)
  standard_shape("${dumped}" got)
  if(NOT got STREQUAL want)
    string(REPLACE ";" "\n" want "${want}")
    string(REPLACE ";" "\n" got "${got}")
    message(FATAL_ERROR "${name}.pb: protoc --decode_raw shows\n${want}\nzelpb dump shows\n${got}")
  endif()
  zelpb_run(encode STDIN ${WORK}/${name}.txt STDOUT ${WORK}/${name}.raw.pb ARGS encode -)
  zelpb_expect_success(encode "encode of the dump of ${name}.pb")
  zelpb_expect_same_file(${pb} ${WORK}/${name}.raw.pb "dump | encode of ${name}.pb")

  zelpb_run(typed STDOUT ${WORK}/${name}.schema.txt ARGS dump ${schema} ${pb})
  expect_status_zero(typed "dump --schema ${name}.pb")
  execute_process(COMMAND ${PROTOC} -I${FIXTURES} --encode=zelpb.standard.${type}
                          ${FIXTURES}/${proto}.proto
                  INPUT_FILE ${WORK}/${name}.schema.txt OUTPUT_FILE ${WORK}/${name}.protoc.pb
                  ERROR_VARIABLE err RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "protoc --encode of zelpb dump --schema of ${name}.pb: ${err}")
  endif()
  zelpb_expect_same_file(${pb} ${WORK}/${name}.protoc.pb
                         "protoc --encode of zelpb dump --schema of ${name}.pb")
  zelpb_run(back STDIN ${WORK}/${name}.schema.txt STDOUT ${WORK}/${name}.schema.pb
            ARGS encode ${schema} -)
  expect_status_zero(back "encode --schema of the dump of ${name}.pb")
  zelpb_expect_same_file(${pb} ${WORK}/${name}.schema.pb
                         "dump --schema | encode --schema of ${name}.pb")

  if("JSON" IN_LIST parts)
    execute_process(COMMAND ${PROTOC} -I${FIXTURES} --include_imports
                            --descriptor_set_out=${WORK}/${name}.set ${FIXTURES}/${proto}.proto
                    RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "protoc --descriptor_set_out ${proto}.proto: status ${status}")
    endif()
    zelpb_run(json STDOUT ${WORK}/${name}.json ARGS dump --json ${schema} ${pb})
    expect_status_zero(json "dump --json --schema ${name}.pb")
    execute_process(COMMAND ${JSON_CHECK} ${WORK}/${name}.set zelpb.standard.${type} ${pb}
                            ${WORK}/${name}.json
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "libprotobuf reads the JSON of ${name}.pb otherwise:\n${out}${err}")
    endif()
  endif()

  if("TEXT" IN_LIST parts)
    zelpb_run(text STDOUT ${WORK}/${name}.text.pb ARGS encode ${schema} ${FIXTURES}/${name}.txtpb)
    expect_status_zero(text "encode --schema ${name}.txtpb")
    zelpb_expect_same_file(${pb} ${WORK}/${name}.text.pb "encode --schema of ${name}.txtpb")
  endif()
endforeach()
