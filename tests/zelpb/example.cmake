# The sample of the quick start: record.txt encodes to record.pb, and record.pb dumps as
# record.txt less its comments. Its fields 16 and 31 get the note on one-byte tags unless
# --own-tags says that the message uses them.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
zelpb_run(encode ARGS encode ${EXAMPLES}/record.txt STDOUT ${WORK}/record.pb)
zelpb_expect_success(encode "encode record.txt")
zelpb_expect_same_file(${WORK}/record.pb ${EXAMPLES}/record.pb "encode of record.txt")

zelpb_run(dump ARGS dump --own-tags ${EXAMPLES}/record.pb)
zelpb_expect_success(dump "dump --own-tags record.pb")
file(READ ${EXAMPLES}/record.txt text)
string(REGEX REPLACE " *#[^\n]*" "" text "${text}")
string(REGEX REPLACE "\n\n+" "\n" text "${text}")
string(REGEX REPLACE "^\n" "" text "${text}")
if(NOT dump_OUT STREQUAL text)
  message(FATAL_ERROR "dump of record.pb:\n${dump_OUT}\nrecord.txt without comments:\n${text}")
endif()

zelpb_run(noted ARGS dump ${EXAMPLES}/record.pb)
if(NOT noted_STATUS STREQUAL "0" OR NOT noted_OUT STREQUAL dump_OUT
   OR NOT noted_ERR MATCHES "^zelpb: [^\n]*record.pb: note: field 16 at offset 66 [^\n]*takes 80 07 as the tag of field 112[^\n]*--own-tags[^\n]*\n$")
  message(FATAL_ERROR "dump record.pb without --own-tags: status ${noted_STATUS}\n${noted_ERR}")
endif()
