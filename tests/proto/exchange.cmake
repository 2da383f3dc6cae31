# Messages exchanged with protoc itself, both ways, through the zelpb tool (which
# reads with the library's decoder and writes with its encoder). Run with cmake -P:
#   -DPROTOC=... -DZELPB=... -DPROTO_DIR=tests/proto -DWORK_DIR=...
# protoc encodes tests/proto/everything.txtpb; zelpb dumps those bytes as text, once
# as it finds them and once with every nested path registered, and encodes the text
# again: the bytes must be protoc's own, and protoc must decode them to the same
# message.
cmake_minimum_required(VERSION 3.20)
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  cmake_parse_arguments(RUN "" "INPUT;OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${RUN_COMMAND} INPUT_FILE ${RUN_INPUT} OUTPUT_FILE ${RUN_OUTPUT}
                  ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${RUN_COMMAND}")
    message(FATAL_ERROR "failed (${rc}): ${shown} < ${RUN_INPUT}\n${err}")
  endif()
endfunction()

function(same a b what)
  file(SHA256 ${a} ha)
  file(SHA256 ${b} hb)
  if(NOT ha STREQUAL hb)
    message(FATAL_ERROR "${what}: ${a} and ${b} differ")
  endif()
endfunction()

set(protoc_args -I ${PROTO_DIR} ${PROTO_DIR}/peer.proto)
run(COMMAND ${PROTOC} --encode=zelpeer.Everything ${protoc_args}
    INPUT ${PROTO_DIR}/everything.txtpb OUTPUT ${WORK_DIR}/protoc.pb)
run(COMMAND ${PROTOC} --decode=zelpeer.Everything ${protoc_args}
    INPUT ${WORK_DIR}/protoc.pb OUTPUT ${WORK_DIR}/protoc.txt)

# Every nested message of everything.txtpb: leaf (9), its children (9.4, 9.4.4),
# leaves (10), inner (15), inner's inner (15.15) and its leaf (15.15.9).
set(paths --msg 9 --msg 9.4 --msg 9.4.4 --msg 10 --msg 15 --msg 15.15 --msg 15.15.9)
foreach(variant found registered)
  set(options "")
  if(variant STREQUAL "registered")
    set(options ${paths})
  endif()
  run(COMMAND ${ZELPB} dump ${options} ${WORK_DIR}/protoc.pb
      INPUT ${WORK_DIR}/protoc.pb OUTPUT ${WORK_DIR}/${variant}.txt)
  run(COMMAND ${ZELPB} encode ${WORK_DIR}/${variant}.txt
      INPUT ${WORK_DIR}/${variant}.txt OUTPUT ${WORK_DIR}/${variant}.pb)
  same(${WORK_DIR}/protoc.pb ${WORK_DIR}/${variant}.pb "bytes written back (${variant})")
  run(COMMAND ${PROTOC} --decode=zelpeer.Everything ${protoc_args}
      INPUT ${WORK_DIR}/${variant}.pb OUTPUT ${WORK_DIR}/${variant}.decoded.txt)
  same(${WORK_DIR}/protoc.txt ${WORK_DIR}/${variant}.decoded.txt "protoc's reading (${variant})")
endforeach()
message(STATUS "exchanged with protoc both ways: ${WORK_DIR}")
