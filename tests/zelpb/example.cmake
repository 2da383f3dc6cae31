# The sample of the quick start: record.txt encodes to record.pb, and record.pb dumps as
# record.txt less its comments.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
zelpb_run(encode ARGS encode ${EXAMPLES}/record.txt STDOUT ${WORK}/record.pb)
zelpb_expect_success(encode "encode record.txt")
zelpb_expect_same_file(${WORK}/record.pb ${EXAMPLES}/record.pb "encode of record.txt")

zelpb_run(dump ARGS dump ${EXAMPLES}/record.pb)
zelpb_expect_success(dump "dump record.pb")
file(READ ${EXAMPLES}/record.txt text)
string(REGEX REPLACE " *#[^\n]*" "" text "${text}")
string(REGEX REPLACE "\n\n+" "\n" text "${text}")
string(REGEX REPLACE "^\n" "" text "${text}")
if(NOT dump_OUT STREQUAL text)
  message(FATAL_ERROR "dump of record.pb:\n${dump_OUT}\nrecord.txt without comments:\n${text}")
endif()
