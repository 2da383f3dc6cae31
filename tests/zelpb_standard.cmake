# zelpb's reading of standard tags: the scanner and tag writer of
# tools/standard_scanner.cpp, their tests, and the messages protoc writes in
# tests/zelpb/standard. Only where the tool was built with libprotobuf, as for --schema.
if(NOT TARGET zelpb_core OR NOT ZELPB_SCHEMA)
  return()
endif()

add_executable(zelpb_standard_test ${CMAKE_CURRENT_SOURCE_DIR}/zelpb/standard_scanner_test.cpp)
target_include_directories(zelpb_standard_test PRIVATE ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(zelpb_standard_test PRIVATE zelpb_core ${ZEL_GTEST_MAIN})
target_compile_definitions(zelpb_standard_test
  PRIVATE ZELPB_STANDARD_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/zelpb/standard")
zel_warnings(zelpb_standard_test)
gtest_discover_tests(zelpb_standard_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The fixtures kept in the tree are the bytes protoc writes from their text today.
find_program(ZELPB_STANDARD_SH sh)
if(Protobuf_PROTOC_EXECUTABLE AND ZELPB_STANDARD_SH)
  set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/zelpb/standard)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/zelpb/standard_fixtures)
  add_test(NAME zelpb_standard_fixtures
    COMMAND ${CMAKE_COMMAND} -E env PROTOC=${Protobuf_PROTOC_EXECUTABLE}
      ${ZELPB_STANDARD_SH} -c "sh \"$0/regenerate.sh\" \"$1\" && for f in \"$0\"/*.pb; do cmp \"$f\" \"$1/\${f##*/}\" || exit 1; done"
      ${fixtures} ${work})
endif()
