# zelpb --schema against protoc on messages that protoc wrote: zelpb's text read by
# protoc --encode gives protoc's bytes, protoc --decode's text read by zelpb encode
# --schema gives them too, and zelpb's own text gives them back through zelpb. The
# schema is read both ways: the .proto with -I, and its descriptor set.
#
# And zelpb's --json of each, read by libprotobuf's JsonStringToMessage, is the message
# that ParseFromString makes of the bytes; libprotobuf's MessageToJsonString of each,
# read by zelpb encode --json --schema, gives that message back.
#
# PROTOC    protoc, or empty: then zelpb's own round trip alone
# JSON_CHECK  the program that reads the JSON with libprotobuf, or empty
# SCHEMAS   the directory of the .proto files and their descriptor sets
# CASES     message:type or message:type:schema (kinds when left out), separated by |
# WORK      a directory for the outputs
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "|" ";" cases "${CASES}")
foreach(case IN LISTS cases)
  string(REPLACE ":" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 type)
  set(schema kinds)
  list(LENGTH parts count)
  if(count GREATER 2)
    list(GET parts 2 schema)
  endif()
  set(message ${SCHEMAS}/${name}.pb)
  set(proto_args --schema ${SCHEMAS}/${schema}.proto -I ${SCHEMAS} --type zelpb.schema.${type})
  set(desc_args --schema ${SCHEMAS}/${schema}.desc --type zelpb.schema.${type})

  zelpb_run(dump ARGS dump ${proto_args} ${message} STDOUT ${WORK}/${name}.txt)
  zelpb_expect_success(dump "dump --schema kinds.proto ${name}.pb")
  zelpb_run(dump_desc ARGS dump ${desc_args} ${message} STDOUT ${WORK}/${name}.desc.txt)
  zelpb_expect_success(dump_desc "dump --schema kinds.desc ${name}.pb")
  zelpb_expect_same_file(${WORK}/${name}.desc.txt ${WORK}/${name}.txt
    "the dump with the descriptor set against the dump with the .proto")

  zelpb_run(encode ARGS encode ${desc_args} ${WORK}/${name}.txt STDOUT ${WORK}/${name}.zelpb.pb)
  zelpb_expect_success(encode "encode --schema of the dump of ${name}.pb")
  zelpb_expect_same_file(${WORK}/${name}.zelpb.pb ${message} "zelpb's round trip of ${name}.pb")

  # libprotobuf's JSON leaves out the extensions of a message built from a descriptor
  # pool (and reads some of them not at all): the JSON check is for the schema without.
  if(JSON_CHECK AND schema STREQUAL "kinds")
    zelpb_run(json ARGS dump --json ${desc_args} ${message} STDOUT ${WORK}/${name}.json)
    zelpb_expect_success(json "dump --json --schema of ${name}.pb")
    execute_process(COMMAND ${JSON_CHECK} ${SCHEMAS}/${schema}.desc zelpb.schema.${type} ${message}
      ${WORK}/${name}.json ERROR_VARIABLE err RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "JsonStringToMessage of zelpb's JSON of ${name}.pb: ${err}")
    endif()

    # zelpb's own JSON of it back through encode --json --schema: the message again.
    zelpb_run(own_json ARGS encode --json ${desc_args} ${WORK}/${name}.json
      STDOUT ${WORK}/${name}.own_json.pb)
    zelpb_expect_success(own_json "encode --json --schema of zelpb's JSON of ${name}.pb")
    execute_process(COMMAND ${JSON_CHECK} --bytes ${SCHEMAS}/${schema}.desc zelpb.schema.${type}
      ${WORK}/${name}.json ${WORK}/${name}.own_json.pb ERROR_VARIABLE err RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "encode --json --schema of zelpb's JSON of ${name}.pb: ${err}")
    endif()

    # libprotobuf's JSON of the message, written by encode --json --schema, is the message
    # that libprotobuf's JSON parser reads from it (which is not always the first: -0 in
    # JSON is an integer, and it reads a double 0).
    execute_process(COMMAND ${JSON_CHECK} --print ${SCHEMAS}/${schema}.desc zelpb.schema.${type}
      ${message} OUTPUT_FILE ${WORK}/${name}.protobuf.json ERROR_VARIABLE err RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "MessageToJsonString of ${name}.pb: ${err}")
    endif()
    zelpb_run(from_json ARGS encode --json ${desc_args} ${WORK}/${name}.protobuf.json
      STDOUT ${WORK}/${name}.from_json.pb)
    zelpb_expect_success(from_json "encode --json --schema of libprotobuf's JSON of ${name}.pb")
    execute_process(COMMAND ${JSON_CHECK} --bytes ${SCHEMAS}/${schema}.desc zelpb.schema.${type}
      ${WORK}/${name}.protobuf.json ${WORK}/${name}.from_json.pb
      ERROR_VARIABLE err RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "encode --json --schema of libprotobuf's JSON of ${name}.pb: ${err}")
    endif()
  endif()

  if(PROTOC)
    execute_process(COMMAND ${PROTOC} -I ${SCHEMAS} --encode=zelpb.schema.${type} ${schema}.proto
      WORKING_DIRECTORY ${SCHEMAS} INPUT_FILE ${WORK}/${name}.txt
      OUTPUT_FILE ${WORK}/${name}.protoc.pb ERROR_VARIABLE err RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "protoc --encode of zelpb's dump of ${name}.pb: ${err}")
    endif()
    zelpb_expect_same_file(${WORK}/${name}.protoc.pb ${message}
      "protoc --encode of zelpb's dump of ${name}.pb")

    execute_process(COMMAND ${PROTOC} -I ${SCHEMAS} --decode=zelpb.schema.${type} ${schema}.proto
      WORKING_DIRECTORY ${SCHEMAS} INPUT_FILE ${message}
      OUTPUT_FILE ${WORK}/${name}.protoc.txt RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "protoc --decode of ${name}.pb: status ${status}")
    endif()
    zelpb_run(from_protoc ARGS encode ${proto_args} ${WORK}/${name}.protoc.txt
      STDOUT ${WORK}/${name}.from_protoc.pb)
    zelpb_expect_success(from_protoc "encode --schema of protoc --decode's text of ${name}.pb")
    zelpb_expect_same_file(${WORK}/${name}.from_protoc.pb ${message}
      "zelpb encode --schema of protoc --decode's text of ${name}.pb")
  endif()
endforeach()

# Bytes that protoc does not write (a bool 2, an int32's varint past 32 bits, a FieldMask
# path in snake case, a string with NUL): zelpb's --json of each, read by libprotobuf's
# JsonStringToMessage, is what libprotobuf's ParseFromString reads from the bytes, and is
# the JSON given.
#
# JSON_CASES  name|type|hex|json, separated by ;
if(JSON_CHECK)
  foreach(case IN LISTS JSON_CASES)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 type)
    list(GET parts 2 hex)
    list(GET parts 3 expect)
    set(desc_args --schema ${SCHEMAS}/kinds.desc --type zelpb.schema.${type})
    file(WRITE ${WORK}/${name}.hex "${hex}\n")
    zelpb_run(text ARGS dump --hex ${WORK}/${name}.hex STDOUT ${WORK}/${name}.raw.txt)
    zelpb_run(bytes ARGS encode ${WORK}/${name}.raw.txt STDOUT ${WORK}/${name}.pb)
    zelpb_run(json ARGS dump --json ${desc_args} ${WORK}/${name}.pb)
    zelpb_expect_success(json "dump --json --schema of ${name}")
    if(NOT json_OUT STREQUAL "${expect}\n")
      message(FATAL_ERROR "dump --json --schema of ${name}: ${json_OUT}, where ${expect} was due")
    endif()
    file(WRITE ${WORK}/${name}.json "${json_OUT}")
    execute_process(COMMAND ${JSON_CHECK} ${SCHEMAS}/kinds.desc zelpb.schema.${type} ${WORK}/${name}.pb
      ${WORK}/${name}.json ERROR_VARIABLE err RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "JsonStringToMessage of zelpb's JSON of ${name}: ${err}")
    endif()
  endforeach()
endif()
