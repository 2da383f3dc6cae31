# One round trip: dump a message, check the text if a copy is kept, encode the text and
# get the same bytes back, through binary and hex, files and standard input alike.
#
# INPUT      the message: a .pb file, or a .hex file of hex digits and # comments
# EXPECT     optional: the text dump must print
# DUMP_ARGS  optional: extra dump arguments, separated by |
# WORK       a directory for the outputs
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "|" ";" dump_args "${DUMP_ARGS}")
# The messages were written with this library's one-byte tags, but for those that say
# --standard-tags.
if(NOT "--standard-tags" IN_LIST dump_args)
  list(APPEND dump_args --own-tags)
endif()

if(INPUT MATCHES "\\.hex$")
  set(input_hex ${INPUT})
  zelpb_run(first ARGS dump --hex ${dump_args} ${INPUT} STDOUT ${WORK}/dump.txt)
else()
  set(input_pb ${INPUT})
  zelpb_run(first ARGS dump ${dump_args} ${INPUT} STDOUT ${WORK}/dump.txt)
endif()
zelpb_expect_success(first "dump ${INPUT}")

if(EXPECT)
  zelpb_expect_same_file(${WORK}/dump.txt ${EXPECT} "dump of ${INPUT} against the expected text")
endif()

zelpb_encode_args("${dump_args}" encode_args)
zelpb_run(binary ARGS encode ${encode_args} ${WORK}/dump.txt STDOUT ${WORK}/encoded.pb)
zelpb_expect_success(binary "encode of the dump")
zelpb_run(hex ARGS encode --hex ${encode_args} ${WORK}/dump.txt STDOUT ${WORK}/encoded.hex)
zelpb_expect_success(hex "encode --hex of the dump")

if(input_pb)
  zelpb_expect_same_file(${WORK}/encoded.pb ${input_pb} "encode of the dump against the input")
  # Standard input, named by - and by nothing at all, reads the same.
  zelpb_run(stdin ARGS dump ${dump_args} - STDIN ${input_pb} STDOUT ${WORK}/stdin.txt)
  zelpb_expect_success(stdin "dump - < ${INPUT}")
  zelpb_expect_same_file(${WORK}/stdin.txt ${WORK}/dump.txt "dump - against dump FILE")
  zelpb_run(implicit ARGS dump ${dump_args} STDIN ${input_pb} STDOUT ${WORK}/implicit.txt)
  zelpb_expect_success(implicit "dump < ${INPUT}")
  zelpb_expect_same_file(${WORK}/implicit.txt ${WORK}/dump.txt "dump against dump FILE")
else()
  zelpb_hex_digits(${input_hex} want)
  zelpb_hex_digits(${WORK}/encoded.hex got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "encode of the dump of ${INPUT} gives\n${got}\ninstead of\n${want}")
  endif()
  zelpb_run(frombinary ARGS dump ${dump_args} ${WORK}/encoded.pb STDOUT ${WORK}/frombinary.txt)
  zelpb_expect_success(frombinary "dump of the encoded bytes")
  zelpb_expect_same_file(${WORK}/frombinary.txt ${WORK}/dump.txt "dump of the binary form")
endif()

# The hex that encode writes is what dump --hex reads.
zelpb_run(again ARGS dump --hex ${dump_args} ${WORK}/encoded.hex STDOUT ${WORK}/again.txt)
zelpb_expect_success(again "dump --hex of encode --hex")
zelpb_expect_same_file(${WORK}/again.txt ${WORK}/dump.txt "dump of the hex form")
