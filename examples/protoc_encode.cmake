# cmake -DPROTOC=<protoc> -DPROTO=<file.proto> -DMESSAGE=<name> -DINPUT=<text> -DOUTPUT=<bytes>
#       -P protoc_encode.cmake
# protoc --encode reads the text on stdin and writes the bytes on stdout.
get_filename_component(proto_dir ${PROTO} DIRECTORY)
execute_process(COMMAND ${PROTOC} --encode=${MESSAGE} -I${proto_dir} ${PROTO}
  INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "protoc --encode=${MESSAGE} ${PROTO} failed (${rc})")
endif()
