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

# The tool on those messages, read without a flag, beside protoc. Two texts are not
# encoded beside protoc's bytes: encode writes fields in the text's order where protoc
# writes them by number (osm_data's relations before nodes, kitchen's default_i32 after
# its maps).
if(Protobuf_PROTOC_EXECUTABLE)
  add_test(NAME zelpb_standard_protoc
    COMMAND ${CMAKE_COMMAND} -DZELPB=$<TARGET_FILE:zelpb> -DPROTOC=${Protobuf_PROTOC_EXECUTABLE}
      -DJSON_CHECK=$<TARGET_FILE:zelpb_json_check>
      -DFIXTURES=${CMAKE_CURRENT_SOURCE_DIR}/zelpb/standard
      "-DCASES=osm_header_frame:BlockHeader:osm_file:TEXT:JSON|osm_blob:Blob:osm_file:TEXT:JSON|osm_header:FileHeader:osm_data:TEXT:JSON|osm_data:DataBlock:osm_data:JSON|kitchen:Kitchen:kitchen|boundaries:Boundaries:numbers:TEXT|telemetry:telemetry.Report:telemetry:TEXT:JSON"
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/zelpb/standard_protoc
      -P ${CMAKE_CURRENT_SOURCE_DIR}/zelpb/standard_agrees.cmake)
endif()

# A schema that knows only some of the fields: they are named, the rest keep their
# numbers, and the text encodes back.
set(standard ${CMAKE_CURRENT_SOURCE_DIR}/zelpb/standard)
set(partial --schema ${standard}/partial.proto --type zelpb.partial.Boundaries)
zelpb_roundtrip(standard_partial_schema ${standard}/boundaries.pb ARGS --standard-tags ${partial})
zelpb_case(standard_partial_schema_names STATUS 0 ARGS dump ${partial} @IN@
  FILE ${standard}/boundaries.pb
  STDOUT "1: 1\n15: 0x000000000000000f\nsixteen: -16\n2047: \"2047\"\n" "Third {\n  value: 262144\n}\n"
  "first_five {\n  1: 2\n  536870911 (group) {\n    1: 1\n  }\n}\n")

# libprotobuf's JSON parser reads no group: encode --json says where the type holds one.
zelpb_case(standard_json_group STATUS 1 ARGS encode --json ${partial} @IN@
  TEXT "{\"third\": {\"value\": \"1\"}}\n"
  STDERR "the JSON does not read as zelpb.partial.Boundaries:"
  "(if the JSON holds zelpb.partial.Boundaries.third: a group, which libprotobuf's JSON parser does not read; give that message as text to encode --schema)")

# The messages of the issue: fields past 15 from other libraries, with and without the
# schema; the schema decides for the reading whose numbers it knows.
set(tiny ${CMAKE_CURRENT_SOURCE_DIR}/zelpb/schema/tags.proto)
zelpb_case(standard_past_fifteen STATUS 0 ARGS dump --hex @IN@
  HEX "48 2a 78 89 01 f8 04 01 80 05 0c da 10 09 6c 61 6c 61 61 6c 61 6c 61"
  STDOUT "9: 42\n15: 137\n79: 1\n80: 12\n267: \"lalaalala\"\n")
zelpb_case(standard_by_schema STATUS 0 ARGS dump --hex --schema ${tiny} --type zelpb.schema.T @IN@
  HEX "08 fb ff ff ff ff ff ff ff ff 01 80 01 10 88 01 01 fd 01 07 00 00 00"
  STDOUT "small: -5\nsixteen: 16\nmode: 1\nthirty_one: 7\n"
  STDERR "the schema knows more of its fields so")
zelpb_case(own_tags_by_schema STATUS 0 ARGS dump --hex --schema ${tiny} --type zelpb.schema.T @IN@
  HEX "08 01 80 05 88 07" STDOUT "small: 1\n# zelpb: one-byte tags\nsixteen: 5\nmode: 7\n")
zelpb_roundtrip(own_tags_by_schema_back ${CMAKE_CURRENT_SOURCE_DIR}/zelpb/messages/own_tags_schema.hex
  ARGS --schema ${tiny} --type zelpb.schema.T)
# encode --schema writes protoc's bytes: fields 16 to 31 in two-byte tags.
zelpb_case(encode_schema_standard STATUS 0 ARGS encode --hex --schema ${tiny} --type zelpb.schema.T
  @IN@ TEXT "small: -5\nsixteen: 16\nmode: 1\nthirty_one: 7\n"
  STDOUT "08 fb ff ff ff ff ff ff ff ff 01 80 01 10 88 01\n01 fd 01 07 00 00 00\n")
zelpb_case(encode_schema_own_tags STATUS 0 ARGS encode --hex --own-tags --schema ${tiny}
  --type zelpb.schema.T @IN@ TEXT "sixteen: 16\n" STDOUT "80 10\n")
zelpb_case(tags_pinned_twice STATUS 2 ARGS dump --own-tags --standard-tags @IN@ HEX "08 01"
  STDERR "--own-tags and --standard-tags pin two readings")

# Neither reading reads the message whole: the one that reads further is taken, and what
# it read is shown before the fault.
zelpb_case(standard_reads_further STATUS 1 ARGS dump --hex @IN@
  HEX "08 01 0b 10 02 0c 80"
  STDOUT "# zelpb: standard tags, as other libraries write them\n1: 1\n1 (group) {\n  2: 2\n}\n# offset 6: the input ends inside the tag"
  STDERR "offset 6: the input ends inside the tag")
# A stream: each message read in its own reading.
zelpb_roundtrip(standard_stream ${CMAKE_CURRENT_SOURCE_DIR}/zelpb/messages/standard_stream.hex
  ARGS --delimited --standard-tags)
# encode writes standard tags without the encoder's node limit, so a large message read in
# them is written back.
zelpb_case(standard_many_fields STATUS 0 ARGS encode --hex @IN@
  REPEAT "# zelpb: standard tags\n1: 1\n" COUNT 65535 STDOUT "08 01 08 01")

# Messages of other libraries read without a flag; encode writes standard tags for fields
# past 31, for groups and for a text that says so.
zelpb_case(group_read_in_standard_tags STATUS 0 ARGS dump @IN@ FILE ${zelpb_cases}/protoc/group.pb
  STDOUT "# zelpb: standard tags, as other libraries write them\n1 (group) {\n  2: 1\n}\n"
  STDERR "note: read in standard tags, as other libraries write them (only so does the message "
  "read whole); at offset 0 this library's one-byte tags read byte 0b as the one-byte tag of "
  "field 1, group start")
zelpb_case(two_byte_tag_read_in_standard_tags STATUS 0 ARGS dump @IN@
  FILE ${zelpb_cases}/protoc/high_field.pb STDOUT "standard tags, as other libraries write them\n16: 150\n"
  STDERR "at offset 0 this library's one-byte tags read byte 80 as the one-byte tag of field 16")

zelpb_case(encode_standard_tags STATUS 0 ARGS encode --hex @IN@
  TEXT "9: 42\n79: 1\n80: 12\n267: \"lalaalala\"\n1 (group) {\n  2: 1\n}\n"
  STDOUT "48 2a f8 04 01 80 05 0c da 10 09 6c 61 6c 61 61\n6c 61 6c 61 0b 10 01 0c\n")
zelpb_case(encode_standard_tags_line STATUS 0 ARGS encode --hex @IN@
  TEXT "# zelpb: standard tags, as other libraries write them\n16: 1\n"
  STDOUT "80 01 01\n")

# The memory bound of a dump in standard tags: twice the input plus 32 MiB. A sanitizer
# reserves address space of its own, so the limit means nothing there.
if(ZELPB_STANDARD_SH AND NOT ZELPROTOBUF_SANITIZE)
  add_test(NAME zelpb_memory_standard
    COMMAND ${ZELPB_STANDARD_SH} ${CMAKE_CURRENT_SOURCE_DIR}/zelpb/memory.sh $<TARGET_FILE:zelpb>
      ${standard}/boundaries.pb ${CMAKE_CURRENT_BINARY_DIR}/zelpb/memory_standard standard)
endif()
# A pin on a path below a group: the group reads as the message the path goes through.
zelpb_case(standard_pin_in_group STATUS 0 ARGS dump --hex --as 1.2=sint @IN@
  HEX "0b 10 03 0c" STDOUT "1 (group) {\n  2: -2z\n}\n")
# Groups nest as deep as the standard reading reads, past the encoder's 16 levels, and
# encode writes them back (a finding of tool_dump_fuzz).
zelpb_roundtrip(standard_deep_groups
  ${CMAKE_CURRENT_SOURCE_DIR}/zelpb/messages/standard_deep_groups.hex ARGS --standard-tags)
