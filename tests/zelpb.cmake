# zelpb, the command-line tool: round trips over a table of messages (written by this
# library and by protoc), and every error with its message and exit status. Each check
# is a cmake -P script, so that a cross build runs the tool under its emulator.
if(NOT TARGET zelpb)
  return()
endif()

set(zelpb_cases ${CMAKE_CURRENT_SOURCE_DIR}/zelpb)
find_program(ZELPB_SH sh)
set(zelpb_work ${CMAKE_CURRENT_BINARY_DIR}/zelpb)
string(REPLACE ";" " " zelpb_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")

# zelpb_roundtrip(<name> <message file> [EXPECT <text file>] [ARGS <dump argument>...])
function(zelpb_roundtrip name input)
  cmake_parse_arguments(RT "" "EXPECT" "ARGS" ${ARGN})
  string(REPLACE ";" "|" args "${RT_ARGS}")
  set(expect "")
  if(RT_EXPECT)
    set(expect ${zelpb_cases}/${RT_EXPECT})
  endif()
  add_test(NAME zelpb_roundtrip_${name}
    COMMAND ${CMAKE_COMMAND} -DZELPB=$<TARGET_FILE:zelpb> "-DEMULATOR=${zelpb_emulator}"
      -DINPUT=${input} -DEXPECT=${expect} "-DDUMP_ARGS=${args}"
      -DWORK=${zelpb_work}/roundtrip_${name} -P ${zelpb_cases}/roundtrip.cmake)
endfunction()

# zelpb_case(<name> STATUS <n> ARGS <arg>... [HEX <hex> | TEXT <text> | FILE <file>]
#            [REPEAT <text> COUNT <n>] [STDIN <file>] [STDOUT_FILE <file>]
#            [STDERR <fragment>...] [STDOUT <fragment>...] [QUIET])
# @IN@ in ARGS and STDIN names the input; REPEAT writes <text> <n> times as the input;
# QUIET: nothing on standard error.
# Fragments must not hold ; or |.
function(zelpb_case name)
  cmake_parse_arguments(C "QUIET" "STATUS;HEX;TEXT;FILE;STDIN;STDOUT_FILE;REPEAT;COUNT"
                        "ARGS;STDERR;STDOUT" ${ARGN})
  set(defines "")
  if(C_QUIET)
    list(APPEND defines "-DQUIET=1")
  endif()
  if(DEFINED C_HEX)
    list(APPEND defines "-DHEX=${C_HEX}")
  elseif(DEFINED C_TEXT)
    list(APPEND defines "-DTEXT=${C_TEXT}")
  elseif(DEFINED C_FILE)
    list(APPEND defines "-DFILE=${C_FILE}")
  endif()
  if(DEFINED C_REPEAT)
    list(APPEND defines "-DREPEAT=${C_REPEAT}" "-DCOUNT=${C_COUNT}")
  endif()
  if(DEFINED C_STDIN)
    list(APPEND defines "-DSTDIN=${C_STDIN}")
  endif()
  if(DEFINED C_STDOUT_FILE)
    list(APPEND defines "-DSTDOUT_FILE=${C_STDOUT_FILE}")
  endif()
  string(REPLACE ";" "|" args "${C_ARGS}")
  string(REPLACE ";" "|" err "${C_STDERR}")
  string(REPLACE ";" "|" out "${C_STDOUT}")
  add_test(NAME zelpb_${name}
    COMMAND ${CMAKE_COMMAND} -DZELPB=$<TARGET_FILE:zelpb> "-DEMULATOR=${zelpb_emulator}"
      "-DARGS=${args}" -DSTATUS=${C_STATUS} "-DSTDERR=${err}" "-DSTDOUT=${out}" ${defines}
      -DWORK=${zelpb_work}/${name} -P ${zelpb_cases}/run_case.cmake)
endfunction()

# ---- round trips: dump, then encode, gives back the same bytes ------------------------

# Written by hand to this library's wire format, each with the text dump must print.
foreach(name scalars high_fields field_zero text_or_message strings repeated long_length
             deep16 deep17)
  zelpb_roundtrip(${name} ${zelpb_cases}/messages/${name}.hex EXPECT messages/${name}.txt)
endforeach()
zelpb_roundtrip(registered ${zelpb_cases}/messages/registered.hex
  EXPECT messages/registered.txt ARGS --msg 3.2 --msg 5)
zelpb_roundtrip(registered_guessed ${zelpb_cases}/messages/registered.hex
  EXPECT messages/registered_guessed.txt)
zelpb_roundtrip(record ${PROJECT_SOURCE_DIR}/tools/examples/record.pb)
zelpb_roundtrip(annotated ${zelpb_cases}/messages/annotated.hex EXPECT messages/annotated.txt
  ARGS --offsets --annotate)
zelpb_roundtrip(stream ${zelpb_cases}/messages/stream.hex EXPECT messages/stream.txt
  ARGS --delimited)
zelpb_roundtrip(stream_one_empty ${zelpb_cases}/messages/stream_one_empty.hex ARGS --delimited)
zelpb_roundtrip(stream_registered ${zelpb_cases}/messages/stream.hex ARGS --delimited --msg 3)

# Written by protoc from protoc/*.txtpb (protoc/regenerate.sh).
foreach(name everything_small everything_extremes text_and_bytes repeated)
  zelpb_roundtrip(protoc_${name} ${zelpb_cases}/protoc/${name}.pb)
endforeach()
zelpb_roundtrip(protoc_registered ${zelpb_cases}/protoc/repeated.pb ARGS --msg 4 --msg 5)

# Where protoc is at hand: the same tree as protoc --decode_raw shows, on messages that
# protoc wrote with fields 1 to 15, its descriptor set of interop.proto among them.
find_program(ZELPB_PROTOC protoc)
if(ZELPB_PROTOC)
  set(protoc_messages "")
  foreach(name everything_small everything_extremes text_and_bytes repeated)
    string(APPEND protoc_messages "${zelpb_cases}/protoc/${name}.pb|")
  endforeach()
  add_test(NAME zelpb_protoc_agrees
    COMMAND ${CMAKE_COMMAND} -DZELPB=$<TARGET_FILE:zelpb> "-DEMULATOR=${zelpb_emulator}"
      -DPROTOC=${ZELPB_PROTOC} -DPROTO=${zelpb_cases}/protoc/interop.proto
      "-DMESSAGES=${protoc_messages}" -DWORK=${zelpb_work}/protoc_agrees
      -P ${zelpb_cases}/protoc_agrees.cmake)
endif()

# ---- typed values and pinned readings: --as, and the spellings encode reads ------------

# Every reading --as takes, from a file of pins and from the command line, dumped in its
# spelling and written back to the same bytes; a NaN with a payload stays raw.
zelpb_roundtrip(typed ${zelpb_cases}/messages/typed.hex EXPECT messages/typed.txt
  ARGS --as-file ${zelpb_cases}/messages/typed.pins --as 13=packed-double
       --as 14=packed-fixed32 --as 15=packed-fixed64)
zelpb_roundtrip(typed_sfixed ${zelpb_cases}/messages/typed_sfixed.hex
  EXPECT messages/typed_sfixed.txt
  ARGS --as 1=sfixed32 --as 2=sfixed32 --as 3=sfixed64 --as 4=sfixed64)

# The spellings of the text form, each with its bytes.
foreach(row
    "neg|1: -1|08 ff ff ff ff ff ff ff ff ff 01"
    "zigzag|1: -1z 2: 1z|08 01 10 02"
    "zigzag_min|1: -9223372036854775808z|08 ff ff ff ff ff ff ff ff ff 01"
    "float|1: 1.5f|0d 00 00 c0 3f"
    "float_inf|1: -inff|0d 00 00 80 ff"
    "float_nan|1: nanf|0d 00 00 c0 7f"
    "double|1: 1.5|09 00 00 00 00 00 00 f8 3f"
    "double_exponent|1: 1e-3|09 fc a9 f1 d2 4d 62 50 3f"
    "double_inf|1: inf|09 00 00 00 00 00 00 f0 7f"
    "double_negative_nan|1: -nan|09 00 00 00 00 00 00 f8 ff"
    "float_negative_nan|1: -nanf|0d 00 00 c0 ff"
    "packed|1: [1, -1, 2z]|0a 0c 01 ff ff ff ff ff ff ff ff ff 01 04"
    "packed_fixed32|1: [0x00000001, 2.0f]|0a 08 01 00 00 00 00 00 00 40"
    "packed_double|1: [0x0000000000000001]|0a 08 01 00 00 00 00 00 00 00"
    "packed_empty|1: []|0a 00"
    "sfixed32|1: -5i32 2: 0i32|0d fb ff ff ff 15 00 00 00 00"
    "sfixed64|1: -2i64|09 fe ff ff ff ff ff ff ff")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 text)
  list(GET row 2 hex)
  zelpb_case(spelling_${name} STATUS 0 ARGS encode --hex @IN@ TEXT "${text}\n" STDOUT "${hex}\n")
endforeach()

# A pin that does not fit the bytes: the field shown raw after a comment with the offset
# and the reason, the fields after it shown, exit status 1.
zelpb_case(pin_wire_type STATUS 1 ARGS dump --hex --as 1=float @IN@ HEX "08 96 01 10 01"
  STDOUT "# offset 0: field 1 has wire type 0 (varint), where the pinned reading float takes 5 (fixed32); shown raw\n1: 150\n2: 1\n"
  STDERR "input.hex: offset 0: field 1 has wire type 0")
zelpb_case(pin_string STATUS 1 ARGS dump --hex --as 2=string @IN@ HEX "12 02 c3 28 08 01"
  STDOUT "# offset 0: field 2 is no string: its bytes are not UTF-8 without NUL; field 2 is shown as bytes\n2: b\"\\xc3(\"\n1: 1\n")
zelpb_case(as_packed_truncated STATUS 1 ARGS dump --hex --as 2=packed-sint @IN@ HEX "12 02 01 80 08 01"
  STDOUT "# offset 0: field 2 is no packed sint64: the payload ends inside the varint at byte 1; field 2 is shown as bytes"
         "\n1: 1\n")
zelpb_case(pin_packed_long STATUS 1 ARGS dump --hex --as 2=packed-varint @IN@ HEX "12 02 81 00"
  STDOUT "the varint at byte 0 takes 2 bytes where 1 suffice (a longer form than the encoder writes); field 2 is shown as bytes")
zelpb_case(pin_packed_high_bits STATUS 1 ARGS dump --hex --as 1=packed-varint @IN@
  HEX "0a 0a ff ff ff ff ff ff ff ff ff 03"
  STDOUT "the varint at byte 0 has bits above the 64th set in its tenth byte, which the decoder drops; field 1 is shown as bytes")
zelpb_case(pin_fixed_size STATUS 1 ARGS dump --hex --as 2=packed-float @IN@ HEX "12 03 00 00 00"
  STDOUT "3 bytes are not whole 4-byte elements")
zelpb_case(pin_message STATUS 1 ARGS dump --hex --as 2=message @IN@ HEX "12 02 0f 01 08 01"
  STDOUT "# offset 2: field 2, the pinned reading message, does not read as a message: tag byte 0x0f"
         "\n2: b\"\\x0f\\x01\"\n1: 1\n")
zelpb_case(pin_message_one_byte STATUS 1 ARGS dump --hex --as 2.1=int @IN@ HEX "12 01 08"
  STDOUT "a body of 1 byte; the decoder reads a message of at least 2 bytes")
zelpb_case(pin_nested STATUS 0 ARGS dump --hex --as 2.1=sint @IN@ HEX "12 02 08 03 08 03"
  STDOUT "2 {\n  1: -2z\n}\n1: 3\n" QUIET)
zelpb_case(pins_counted STATUS 1 ARGS dump --hex --as 1=float --as 2=double @IN@ HEX "08 01 10 01"
  STDOUT "# offset 2: field 2 has wire type 0" STDERR "offset 0: field 1 has wire type 0")

zelpb_case(as_bad_reading STATUS 2 ARGS dump --as 3=text STDERR "--as 3=text: unknown reading 'text'")
zelpb_case(as_no_reading STATUS 2 ARGS dump --as 3 STDERR "a pin is PATH=READING")
zelpb_case(as_bad_path STATUS 2 ARGS dump --as 3..2=int STDERR "field numbers joined by dots")
zelpb_case(as_conflict STATUS 2 ARGS dump --as 3=string --as 3.1=int
  STDERR "--as 3.1=int: the path is pinned as string already")
zelpb_case(as_file_line STATUS 2 ARGS dump --as-file @IN@ TEXT "1=int\n\n# x\n2=frob\n"
  STDERR "input.txt:4: --as 2=frob: unknown reading 'frob'")
zelpb_case(spelling_sfixed32_range STATUS 1 ARGS encode @IN@ TEXT "1: 2147483648i32\n"
  STDERR "input.txt:1:4: an sfixed32 is a whole number from -2147483648 to 2147483647")
zelpb_case(as_with_encode STATUS 2 ARGS encode --as 1=int STDERR "--as belongs to dump")

# ---- schemas: --schema FILE --type NAME ---------------------------------------------------

set(zelpb_schemas ${zelpb_cases}/schema)
if(ZELPB_SCHEMA)
  find_program(ZELPB_PROTOC protoc)
  # libprotobuf reads the JSON back, in a program of its own (not the project's warning set:
  # libprotobuf's headers are not ours to fix).
  add_executable(zelpb_json_check zelpb/json_check.cpp)
  target_link_libraries(zelpb_json_check PRIVATE protobuf::libprotobuf)
  # JSON as libprotobuf reads it: the values of the wire read as libprotobuf reads them,
  # a NullValue null, a FieldMask one string, a string with NUL a string.
  set(zelpb_json_cases
    "bool_two|Mapped|48 02|{\"on\":true}"
    "int32_past_32_bits|Mapped|50 ff ff ff ff 0f|{\"small\":-1}"
    "int32_ten_bytes|Mapped|50 fe ff ff ff ff ff ff ff ff 01|{\"small\":-2}"
    "uint32_past_32_bits|Mapped|58 81 80 80 80 10|{\"count\":1}"
    "null_values|Mapped|6a 02 00 00 68 00|{\"nothings\":[null,null,null]}"
    "field_mask|Mapped|12 0b 0a 05 61 5f 62 2e 63 0a 02 64 65|{\"mask\":\"aB.c,de\"}"
    "field_mask_empty|Mapped|12 00|{\"mask\":\"\"}"
    "field_mask_underscores_one_apart|Mapped|12 08 0a 06 78 5f 61 5f 62 63|{\"mask\":\"xABc\"}"
    "string_nul|Mapped|3a 02 00 41|{\"text\":\"\\u0000A\"}"
    "map_value_nul|Mapped|32 07 0a 01 6b 12 02 00 41|{\"tags\":{\"k\":\"\\u0000A\"}}"
    "oneof_last_member|Mapped|22 01 78 2a 02 28 02|{\"inner\":{\"count\":\"1\"}}"
    "oneof_last_member_first|Mapped|2a 02 28 02 22 01 78|{\"name\":\"x\"}"
    "message_merged|Scalars|7a 02 28 02 7a 02 18 01|{\"nested\":{\"maybe\":1,\"count\":\"1\"}}"
    "map_int32_key_past_32_bits|Lists|62 0a 08 85 80 80 80 10 12 02 28 01|{\"byId\":{\"5\":{\"count\":\"-1\"}}}")
  add_test(NAME zelpb_schema_protoc
    COMMAND ${CMAKE_COMMAND} -DZELPB=$<TARGET_FILE:zelpb> "-DEMULATOR=${zelpb_emulator}"
      -DPROTOC=${ZELPB_PROTOC} -DSCHEMAS=${zelpb_schemas}
      -DJSON_CHECK=$<TARGET_FILE:zelpb_json_check>
      "-DCASES=scalars_small:Scalars|scalars_extremes:Scalars|scalars_floats:Scalars|lists:Lists|known:Known|mapped:Mapped|extended:Base:extended"
      "-DJSON_CASES=${zelpb_json_cases}"
      -DWORK=${zelpb_work}/schema_protoc -P ${zelpb_cases}/schema_oracle.cmake)

  # Fields the schema does not know, shown by number, and an element of a packed field
  # written on its own: zelpb's own round trip.
  zelpb_roundtrip(schema_unknown ${zelpb_cases}/messages/schema_unknown.hex
    EXPECT messages/schema_unknown.txt
    ARGS --schema ${zelpb_schemas}/hostile.proto --type zelpb.schema.Loop)

  # Packed payloads of fields that the schema does not pack, which encode would write as
  # a field per element by name: by number, in the raw spelling, a comment with the name.
  zelpb_roundtrip(schema_packed_unpacked ${zelpb_cases}/messages/schema_packed_unpacked.hex
    EXPECT messages/schema_packed_unpacked.txt
    ARGS --schema ${zelpb_schemas}/extended.desc --type zelpb.schema.Plain)

  set(loop --schema ${zelpb_schemas}/hostile.proto --type zelpb.schema.Loop)
  zelpb_case(schema_high_field STATUS 0 ARGS dump --hex --own-tags --schema ${zelpb_schemas}/hostile.proto
    --type zelpb.schema.Wide @IN@ HEX "0a 02 10 01" STDOUT "loop {\n  value: 1\n}\n"
    STDERR "note: the schema has 1 field(s) numbered 32 or more (the first: zelpb.schema.Wide.far = 40)")
  zelpb_case(schema_wire_type STATUS 1 ARGS dump --hex ${loop} @IN@ HEX "15 00 00 80 3f 28 01"
    STDOUT "# offset 0: field 2 has wire type 5 (fixed32), where the schema's int32 field value takes 0 (varint); shown raw\n2: 0x3f800000\n"
    STDERR "offset 0: field 2 has wire type 5")
  zelpb_case(schema_not_a_message STATUS 1 ARGS dump --hex ${loop} @IN@ HEX "0a 02 0f 00 10 01"
    STDOUT "# offset 2: field 1, the schema's message field next, does not read as a message"
           "\n1: b\"\\x0f\\x00\"\nvalue: 1\n")
  # Elements of packed fields written on their own: by number in the raw spelling, which
  # encode writes as they were.
  zelpb_case(schema_unpacked_elements STATUS 0 ARGS dump --hex --schema ${zelpb_schemas}/kinds.desc
    --type zelpb.schema.Lists @IN@ HEX "38 01 30 fe ff ff ff ff ff ff ff ff 01"
    STDOUT "7: 1  # flags, an element outside the packed list\n6: -2  # colours, an element outside the packed list\n"
    QUIET)
  zelpb_case(schema_int32_range STATUS 0 ARGS dump --hex ${loop} @IN@ HEX "10 80 80 80 80 10"
    STDOUT "# field 2: no int32 spelling gives back its bytes; shown raw\n2: 4294967296\n")
  zelpb_case(schema_too_deep STATUS 0 ARGS dump --hex ${loop} @IN@
    HEX "0a 22 0a 20 0a 1e 0a 1c 0a 1a 0a 18 0a 16 0a 14 0a 12 0a 10 0a 0e 0a 0c 0a 0a 0a 08 0a 06 0a 04 0a 02 10 01"
    STDOUT "# field 1: a message here would nest deeper than 16 levels" QUIET)
  # protoc --decode prints a field it does not know with octal escapes, in plain quotes.
  zelpb_case(schema_unknown_quoted STATUS 0 ARGS encode --hex ${loop} @IN@ TEXT "9: \"\\377\\000\"\n"
    STDOUT "4a 02 ff 00\n" QUIET)
  zelpb_case(schema_unknown_name STATUS 1 ARGS encode ${loop} @IN@ TEXT "value: 1\nnope: 2\n"
    STDERR "input.txt:2:1: message zelpb.schema.Loop has no field 'nope'")
  zelpb_case(schema_out_of_range STATUS 1 ARGS encode ${loop} @IN@ TEXT "value: 2147483648\n"
    STDERR "input.txt:1:8: field value (int32): '2147483648' is out of range for int32")
  zelpb_case(schema_enum_name STATUS 1 ARGS encode --schema ${zelpb_schemas}/kinds.desc
    --type zelpb.schema.Scalars @IN@ TEXT "colour: PURPLE\n"
    STDERR "input.txt:1:9: field colour (enum): 'PURPLE' is no value of enum zelpb.schema.Colour")
  # A list of strings or bytes, each element read as the single form, refused where the
  # single form is, at the element; a list on a field that is not repeated, or quoted
  # values in a list of numbers.
  foreach(row
      "not_repeated|Scalars|nested { text: [\"a\"] }|input.txt:1:16: a list [...] for field text (string), which is not repeated"
      "escape|Lists|words: [\"a\", \"\\ud800\"]|input.txt:1:15: the escape names no Unicode character"
      "unquoted|Lists|blobs: [\"a\", b\"c\"]|input.txt:1:14: expected a quoted value for field blobs (bytes), found 'b'"
      "trailing_comma|Lists|words: [\"a\",]|input.txt:1:13: expected a quoted value for field words (string), found ']'"
      "quoted_number|Lists|ints: [1, \"2\"]|input.txt:1:11: a quoted value in the list of field ints (int32), which takes no quoted value"
      "quoted_unpacked|Lists|unpacked: [1, \"2\"]|input.txt:1:15: a quoted value in the list of field unpacked (int64), which takes no quoted value"
      "range_unpacked|Lists|unpacked: [1, 9223372036854775808]|input.txt:1:15: field unpacked (int64): '9223372036854775808' is out of range for int64"
      "by_number|Lists|20: [\"a\"]|input.txt:1:6: a list by field number is one packed field of numbers, and holds no quoted value: write the field once per value (20: \"a\" 20: \"b\")")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 type)
    list(GET row 2 text)
    list(GET row 3 err)
    zelpb_case(schema_list_${name} STATUS 1 ARGS encode --schema ${zelpb_schemas}/kinds.desc
      --type zelpb.schema.${type} @IN@ TEXT "${text}\n" STDERR "${err}")
  endforeach()
  zelpb_case(schema_no_type STATUS 2 ARGS dump ${zelpb_schemas}/kinds.desc --schema
    ${zelpb_schemas}/kinds.desc --type zelpb.schema.Nope
    STDERR "the schema has no message type zelpb.schema.Nope")
  # encode --json: protobuf's JSON mapping read by libprotobuf's parser; JSON Lines in a
  # stream; JSON that does not read as the type, with the line and libprotobuf's reason.
  set(scalars --schema ${zelpb_schemas}/kinds.desc --type zelpb.schema.Scalars)
  zelpb_case(encode_json STATUS 0 ARGS encode --json --hex ${scalars} @IN@
    TEXT "{\"i32\": -1, \"colour\": \"MINUS\", \"nested\": {\"count\": \"2\"}}\n"
    STDOUT "08 ff ff ff ff ff ff ff ff ff 01 40 fe ff ff ff\nff ff ff ff ff 01 7a 02 28 04\n" QUIET)
  zelpb_case(encode_json_lines STATUS 0 ARGS encode --json --delimited --hex ${scalars} @IN@
    TEXT "{\"i32\": 1}\n\n{\"colour\": \"MINUS\"}\n"
    STDOUT "02 08 01 0b 40 fe ff ff ff ff ff ff ff ff 01\n" QUIET)
  zelpb_case(encode_json_empty STATUS 1 ARGS encode --json ${scalars} @IN@ TEXT "\n"
    STDERR "input.txt:1: the JSON does not read as zelpb.schema.Scalars:")
  zelpb_case(encode_json_bad STATUS 1 ARGS encode --json --delimited ${scalars} @IN@
    TEXT "{\"i32\": 1}\n{\"nope\": 1}\n"
    STDERR "input.txt:2: the JSON does not read as zelpb.schema.Scalars:" "nope")

  # The text forms people write by hand, each read as protoc --encode reads it.
  if(ZELPB_PROTOC AND ZELPB_SH AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME zelpb_text_forms
      COMMAND ${ZELPB_SH} ${zelpb_cases}/text_forms.sh $<TARGET_FILE:zelpb> ${ZELPB_PROTOC}
        ${zelpb_schemas} ${zelpb_schemas}/text_forms.txt ${zelpb_work}/text_forms)
  endif()

  # Hints: a set written without --include_imports, and a --type by its short name.
  zelpb_case(schema_hint_imports STATUS 2 ARGS dump --schema ${zelpb_schemas}/kinds_no_imports.desc
    --type zelpb.schema.Scalars
    STDERR "kinds.proto imports colour.proto, which the set does not hold (hint: protoc writes the imports into the set with --include_imports")
  foreach(schema kinds.desc kinds.proto)
    zelpb_case(schema_hint_full_name_${schema} STATUS 2 ARGS dump --schema ${zelpb_schemas}/${schema}
      --type Lists STDERR "the schema has no message type Lists (a full name is wanted, with its package: did you mean --type zelpb.schema.Lists?)")
  endforeach()
  zelpb_case(schema_bad_proto STATUS 2 ARGS dump --schema @IN@ --type a.B FILE ${zelpb_cases}/messages/scalars.hex
    STDERR "is not a descriptor set")
  # --proto_path, protoc's spelling of -I, in both of its forms.
  zelpb_case(schema_proto_path STATUS 0 ARGS dump --hex --schema ${zelpb_schemas}/kinds.proto
    --proto_path ${zelpb_schemas} --type zelpb.schema.Lists @IN@ HEX "5a 05 0a 01 41 10 07"
    STDOUT "counts {\n  key: \"A\"\n  value: 7\n}\n" QUIET)
  zelpb_case(schema_proto_path_elsewhere STATUS 2 ARGS dump --schema ${zelpb_schemas}/kinds.proto
    --proto_path=${zelpb_cases}/protoc --type zelpb.schema.Lists STDERR "lies in none of the -I directories")
  zelpb_case(schema_directory STATUS 2 ARGS dump --schema ${zelpb_schemas} --type a.B
    STDERR "cannot be read: it is a directory")
  zelpb_case(schema_empty STATUS 2 ARGS dump --schema @IN@ --type a.B
    FILE ${zelpb_cases}/protoc/empty.pb
    STDERR "is empty: no descriptor set")

  # Bytes that do not fit the schema's types, in the text dump: shown by number after the
  # reason, status 1. A map's string key is text; a packed element is a varint as the
  # encoder writes it, its tenth byte 0 or 1.
  set(lists --schema ${zelpb_schemas}/kinds.desc --type zelpb.schema.Lists)
  foreach(row
      "key_not_utf8|5a 05 0a 01 96 10 01|counts {\n  # offset 2: field 1 is no string: its bytes are not UTF-8 without NUL; field 1 is shown as bytes\n  1: b\"\\x96\"\n  value: 1\n}\n"
      "key_length_delimited|62 04 0a 00 12 00|# offset 2: field 1 has wire type 2 (length-delimited), where the schema's int32 field key takes 0 (varint)"
      "packed_high_bits|0a 0a ff ff ff ff ff ff ff ff ff 03|# offset 0: field 1 is no packed int32: the varint at byte 0 has bits above the 64th set in its tenth byte"
      "packed_named_once|0a 01 80|# offset 0: field 1 is no packed int32: the payload ends inside the varint at byte 0"
      "string_not_utf8|4a 02 c3 28|# offset 0: field 9 is no string: its bytes are not UTF-8 without NUL; field 9 is shown as bytes\n9: b\"\\xc3(\"\n")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 hex)
    list(GET row 2 out)
    zelpb_case(schema_misfit_${name} STATUS 1 ARGS dump --hex ${lists} @IN@ HEX "${hex}"
      STDOUT "${out}")
  endforeach()

  # The same in JSON, and a field whose wire type is not the schema's: left out, as a
  # field that the schema does not know is, with the reason and the offset on standard
  # error and status 1; a map entry that does not fit (its key, its value, or itself) is
  # left out of the map. What is printed is JSON, and nothing of the bytes past it.
  foreach(row
      "key_varint|5a 04 08 05 10 01|{}|offset 2: field 1 has wire type 0 (varint), where the schema's string field key"
      "key_fixed64|5a 0b 09 40 00 00 00 00 00 00 00 10 01|{}|offset 2: field 1 has wire type 1 (fixed64)"
      "key_length_delimited|62 04 0a 00 12 00|{}|where the schema's int32 field key takes 0 (varint)"
      "key_not_utf8|5a 05 0a 01 96 10 01|{}|offset 2: field 1 is no string: its bytes are not UTF-8"
      "value_misfit|7a 07 08 02 15 00 00 00 00|{}|offset 4: field 2 has wire type 5 (fixed32), where the schema's enum field value"
      "entry_unread|5a 04 0a 01 41 10|{}|offset 0: field 11, the schema's message field counts, does not read as a message"
      "entry_beside|5a 04 08 05 10 01 5a 05 0a 01 41 10 07|{\"counts\":{\"A\":7}}|offset 2: field 1 has wire type 0"
      "wire_type|48 05 4a 01 41|{\"words\":[\"A\"]}|offset 0: field 9 has wire type 0 (varint), where the schema's string field words"
      "packed_high_bits|0a 0a ff ff ff ff ff ff ff ff ff 03|{}|the varint at byte 0 has bits above the 64th set in its tenth byte"
      "string_not_utf8|4a 02 c3 28|{}|offset 0: field 9 is no string: its bytes are not UTF-8 without NUL"
      "string_nested|6a 06 7a 04 0a 02 c3 28|{\"items\":[{\"nested\":{}}]}|offset 4: field 1 is no string"
      "message|7a 01 08 6a 02 08 01|{\"items\":[{\"i32\":1}]}|offset 0: field 15, the schema's message field colour_of, does not read as a message")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 hex)
    list(GET row 2 out)
    list(GET row 3 err)
    zelpb_case(json_misfit_${name} STATUS 1 ARGS dump --json --hex ${lists} @IN@ HEX "${hex}"
      STDOUT "${out}\n" STDERR "${err}" "left out of the JSON")
  endforeach()
  # An Any whose type the schema does not hold, or whose bytes do not read as its type (a
  # field in them, at any depth, that does not fit its type, which the text shows as the
  # bytes of the Any's value): "@type" and its bytes, status 1.
  foreach(row
      "any_field_misfit|0a 36 0a 2f 74 79 70 65 2e 67 6f 6f 67 6c 65 61 70 69 73 2e 63 6f 6d 2f 7a 65 6c 70 62 2e 73 63 68 65 6d 61 2e 53 63 61 6c 61 72 73 2e 4e 65 73 74 65 64 12 03 2a 01 64|{\"any\":{\"@type\":\"type.googleapis.com/zelpb.schema.Scalars.Nested\",\"value\":\"KgFk\"}}|its value does not read as zelpb.schema.Scalars.Nested: offset 53: field 5 has wire type 2"
      "any_nested_misfit|0a 38 0a 2f 74 79 70 65 2e 67 6f 6f 67 6c 65 61 70 69 73 2e 63 6f 6d 2f 7a 65 6c 70 62 2e 73 63 68 65 6d 61 2e 53 63 61 6c 61 72 73 2e 4e 65 73 74 65 64 12 05 32 03 2a 01 64|{\"any\":{\"@type\":\"type.googleapis.com/zelpb.schema.Scalars.Nested\",\"value\":\"MgMqAWQ=\"}}|its value does not read as zelpb.schema.Scalars.Nested: offset 55: field 5 has wire type 2"
      "any_unknown_type|0a 19 0a 15 65 78 61 6d 70 6c 65 2e 63 6f 6d 2f 6e 6f 74 2e 4b 6e 6f 77 6e 12 00|{\"any\":{\"@type\":\"example.com/not.Known\",\"value\":\"\"}}|an Any that JSON cannot write: its type URL 'example.com/not.Known' names no message type of the schema"
      "any_not_its_type|0a 31 0a 2c 74 79 70 65 2e 67 6f 6f 67 6c 65 61 70 69 73 2e 63 6f 6d 2f 67 6f 6f 67 6c 65 2e 70 72 6f 74 6f 62 75 66 2e 44 75 72 61 74 69 6f 6e 12 01 08|{\"any\":{\"@type\":\"type.googleapis.com/google.protobuf.Duration\",\"value\":\"CA==\"}}|its value does not read as google.protobuf.Duration")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 hex)
    list(GET row 2 out)
    list(GET row 3 err)
    zelpb_case(json_misfit_${name} STATUS 1 ARGS dump --json --hex --schema
      ${zelpb_schemas}/kinds.desc --type zelpb.schema.Mapped @IN@ HEX "${hex}"
      STDOUT "${out}\n" STDERR "${err}")
  endforeach()
  # A map key given twice: the last entry holds, as libprotobuf's parser keeps it (whose
  # dynamic messages keep both entries, so this one is not read back by json_check).
  zelpb_case(json_map_key_twice STATUS 0 ARGS dump --json --hex --schema
    ${zelpb_schemas}/kinds.desc --type zelpb.schema.Mapped @IN@
    HEX "32 06 0a 01 6b 12 01 76 32 06 0a 01 6b 12 01 77" STDOUT "{\"tags\":{\"k\":\"w\"}}\n" QUIET)
  # A NullValue other than 0 has no JSON spelling: left out, status 1.
  zelpb_case(json_misfit_null_value STATUS 1 ARGS dump --json --hex --schema
    ${zelpb_schemas}/kinds.desc --type zelpb.schema.Mapped @IN@ HEX "6a 01 05 48 01"
    STDOUT "{\"on\":true}\n"
    STDERR "offset 0: field 13 is no NullValue: its number 5 has no JSON spelling, which is null for 0 alone")
  # A FieldMask path that JSON cannot spell so that libprotobuf reads it back: written as
  # it is, status 1.
  foreach(row
      "comma|12 05 0a 03 61 2c 62|a,b|a comma"
      "upper_case|12 05 0a 03 61 42 63|aBc|an upper case letter"
      "underscore_last|12 04 0a 02 61 5f|a_|a _ before no lower case letter"
      "underscore_first|12 06 0a 04 5f 61 2e 62|A.b|a _ that begins a name"
      "underscore_after_dot|12 06 0a 04 61 2e 5f 62|a.B|a _ that begins a name"
      "underscores_one_apart|12 07 0a 05 78 5f 61 5f 62|xAB|a _ one letter after another and before no lower case letter"
      "parenthesis|12 05 0a 03 29 2e 62|).b|the byte 0x29, which is no part of a path of field names"
      "empty|12 02 0a 00||no name"
      "empty_first|12 05 0a 00 0a 01 61|,a|no name")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 hex)
    list(GET row 2 out)
    list(GET row 3 err)
    zelpb_case(json_misfit_field_mask_${name} STATUS 1 ARGS dump --json --hex --schema
      ${zelpb_schemas}/kinds.desc --type zelpb.schema.Mapped @IN@ HEX "${hex}"
      STDOUT "{\"mask\":\"${out}\"}\n" STDERR "offset 2: a path of the FieldMask holds ${err}")
  endforeach()
  # A Value's number that is NaN or infinite has no JSON spelling ("Infinity" reads back as
  # a string): left out, the Value null, status 1.
  foreach(row "inf|52 09 11 00 00 00 00 00 00 f0 7f|infinite" "nan|52 09 11 01 00 00 00 00 00 f8 7f|NaN")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 hex)
    list(GET row 2 what)
    zelpb_case(json_misfit_value_${name} STATUS 1 ARGS dump --json --hex --schema
      ${zelpb_schemas}/kinds.desc --type zelpb.schema.Known @IN@ HEX "${hex}"
      STDOUT "{\"value\":null}\n"
      STDERR "offset 2: field 2, a Value's number_value, is ${what}, which a Value cannot hold in JSON")
  endforeach()
else()
  zelpb_case(schema_not_built STATUS 2 ARGS dump --schema x.desc --type a.B
    STDERR "built without schema support")
endif()
zelpb_case(schema_without_type STATUS 2 ARGS dump --schema x.desc STDERR "--schema needs --type")
zelpb_case(schema_with_as STATUS 2 ARGS dump --schema x.desc --type a.B --as 1=int
  STDERR "--as is for a dump without a schema")

# ---- JSON: --json ------------------------------------------------------------------------

# Without a schema: keys are field numbers, a field met twice an array, a varint above
# 2^53 a string, a guessed message an object, bytes base64.
zelpb_case(json_plain STATUS 0 ARGS dump --json --hex @IN@
  HEX "08 96 01 12 03 61 62 63 08 02 18 81 80 80 80 80 80 80 10 22 02 08 01 2a 02 00 ff"
  STDOUT "{\"1\":[150,2],\"2\":\"abc\",\"3\":\"9007199254740993\",\"4\":{\"1\":1},\"5\":\"AP8=\"}\n"
  QUIET)
# A pinned float or double is a JSON number whatever its bits (the 2^53 rule is for
# integers), NaN and Infinity as the mapping spells them.
zelpb_case(json_pinned_floats STATUS 0 ARGS dump --json --as 1=float --as 2=double --hex @IN@
  HEX "0d 00 00 c0 3f 0d 00 00 00 00 0d 00 00 00 c0 11 00 00 00 00 00 00 f8 7f 11 00 00 00 00 00 00 f0 ff"
  STDOUT "{\"1\":[1.5,0.0,-2.0],\"2\":[\"NaN\",\"-Infinity\"]}\n" QUIET)
zelpb_case(json_offsets STATUS 0 ARGS dump --json --offsets --as 1=sint --hex @IN@ HEX "08 03"
  STDOUT "{\"1\":{\"offset\":0,\"length\":2,\"value\":-2}}\n" QUIET)
zelpb_case(json_lines STATUS 0 ARGS dump --json --delimited --hex @IN@ HEX "02 08 01 00 02 10 02"
  STDOUT "{\"1\":1}\n{}\n{\"2\":2}\n" QUIET)
zelpb_case(json_packed STATUS 0 ARGS dump --json --as 1=packed-sint --as 2=double --hex @IN@
  HEX "0a 03 01 02 03 11 00 00 00 00 00 00 f0 7f" STDOUT "{\"1\":[-1,1,-2],\"2\":\"Infinity\"}\n"
  QUIET)
zelpb_case(json_malformed STATUS 1 ARGS dump --json --hex @IN@ HEX "08 01 0a 05 01"
  STDERR "offset 2: field 1 (length-delimited): the length 5 runs past the end")
zelpb_case(json_misfit STATUS 1 ARGS dump --json --as 1=float --hex @IN@ HEX "08 01"
  STDOUT "{\"1\":1}\n" STDERR "offset 0: field 1 has wire type 0 (varint)")
if(ZELPB_SCHEMA)
  zelpb_case(json_schema_left_out STATUS 0 ARGS dump --json --hex ${loop} @IN@ HEX "10 01 38 05"
    STDOUT "{\"value\":1}\n"
    STDERR "1 field(s) that the schema does not know are left out of the JSON (the first: field 7")
endif()
if(ZELPB_SCHEMA)
  # What protobuf makes of a field given more than once, in JSON as it reads the wire: a
  # message that is not repeated merges its occurrences, a map keeps the last entry of
  # each key, and of a oneof's members the last one holds. (A misfit in an earlier
  # occurrence is left out and reported.)
  foreach(row
      "merged|Scalars|7a 03 0a 01 61 7a 02 18 05|{\"nested\":{\"text\":\"a\",\"maybe\":5}}|0"
      "merged_misfit|Scalars|7a 02 08 01 7a 02 18 05|{\"nested\":{\"maybe\":5}}|1"
      "map_key_twice|Lists|5a 05 0a 01 61 10 01 5a 05 0a 01 61 10 02|{\"counts\":{\"a\":2}}|0"
      "map_empty_twice|Lists|5a 00 5a 00|{\"counts\":{\"\":0}}|0"
      "map_entry_replaced|Lists|62 06 08 01 12 02 18 01 62 06 08 01 12 02 0a 00|{\"byId\":{\"1\":{\"text\":\"\"}}}|0"
      "oneof_last|Scalars|7a 05 22 01 61 28 0a|{\"nested\":{\"count\":\"5\"}}|0"
      "oneof_first|Scalars|7a 05 28 0a 22 01 61|{\"nested\":{\"word\":\"a\"}}|0"
      "oneof_replaced_misfit|Scalars|7a 06 32 02 08 01 28 0a|{\"nested\":{\"count\":\"5\"}}|1"
      "value_kind_replaced_misfit|Known|52 07 32 03 0a 01 08 20 01|{\"value\":true}|1"
      "map_replaced_misfit|Lists|62 06 08 01 12 02 08 01 62 04 08 01 12 00|{\"byId\":{\"1\":{}}}|1")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 type)
    list(GET row 2 hex)
    list(GET row 3 out)
    list(GET row 4 status)
    set(quiet QUIET)
    if(status STREQUAL "1")
      set(quiet STDERR "left out of the JSON")
    endif()
    zelpb_case(json_wire_${name} STATUS ${status} ARGS dump --json --hex
      --schema ${zelpb_schemas}/kinds.desc --type zelpb.schema.${type} @IN@ HEX "${hex}"
      STDOUT "${out}\n" ${quiet})
  endforeach()
endif()
zelpb_case(json_with_encode STATUS 2 ARGS encode --json
  STDERR "encode --json needs --schema: JSON does not say which wire type a number had")

# An option that has no effect where it is given is refused, or warned about; none is
# dropped in silence.
foreach(row
    "json_annotate|dump,--json,--annotate|--annotate writes comments in the text form"
    "msg_with_schema|dump,--schema,x.desc,--type,a.B,--msg,3|--msg is for a dump without a schema"
    "second_schema|dump,--schema,a.desc,--schema,b.desc,--type,a.B|--schema is given twice ('a.desc' and 'b.desc')"
    "second_type|dump,--schema,a.desc,--type,a.B,--type,a.C|--type is given twice ('a.B' and 'a.C')"
    "include_without_schema|dump,-I,dir|-I and --proto_path say where a .proto's imports are: they need --schema")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 args)
  list(GET row 2 err)
  string(REPLACE "," ";" args "${args}")
  zelpb_case(silent_${name} STATUS 2 ARGS ${args} STDERR "${err}")
endforeach()
zelpb_case(silent_pin_unmet STATUS 0 ARGS dump --hex --as 1=sint --as 3.2=int --as 4=float @IN@
  HEX "08 03 1a 02 08 01" STDOUT "1: -2z\n3 {\n  1: 1\n}\n"
  STDERR "warning: --as 3.2: no field of the input lies there, so the pin (int64) had no effect"
         "warning: --as 4: no field of the input lies there, so the pin (float)")

# ---- framings: --base64 and --grpc --------------------------------------------------------

zelpb_case(grpc_encode STATUS 0 ARGS encode --grpc --hex @IN@ TEXT "1: 1\n---\n2: \"ab\"\n"
  STDOUT "00 00 00 00 02 08 01 00 00 00 00 04 12 02 61 62\n")
zelpb_case(grpc_dump STATUS 0 ARGS dump --grpc --hex @IN@ HEX "00 00 00 00 02 08 01 00 00 00 00 00"
  STDOUT "# message 0 at offset 0, length 2\n1: 1\n---\n# message 1 at offset 7, length 0\n" QUIET)
zelpb_case(grpc_compressed STATUS 1 ARGS dump --grpc --hex @IN@ HEX "00 00 00 00 02 08 01 01 00 00 00 02 08 01"
  STDERR "offset 7: frame 1 is compressed (flag byte 1)")
zelpb_case(grpc_flag STATUS 1 ARGS dump --grpc --hex @IN@ HEX "02 00 00 00 02 08 01"
  STDERR "offset 0: frame 0: the flag byte is 0x02")
zelpb_case(grpc_short_header STATUS 1 ARGS dump --grpc --hex @IN@ HEX "00 00 00"
  STDERR "offset 0: frame 0: the input ends inside its 5-byte header")
zelpb_case(grpc_past_end STATUS 1 ARGS dump --grpc --hex @IN@ HEX "00 00 00 00 09 08 01"
  STDERR "offset 0: frame 0: the length 9 runs past the end of the input, where 2 bytes remain")
zelpb_case(base64_encode STATUS 0 ARGS encode --base64 @IN@ TEXT "1: 150 2: b\"\\xff\\xfe\"\n"
  STDOUT "CJYBEgL//g==\n")
# The URL-safe alphabet, blanks between, no padding: the bytes 08 96 01 12 02 ff fb.
zelpb_case(base64_dump STATUS 0 ARGS dump --base64 @IN@ TEXT "CJY BEg\nL_-w\n"
  STDOUT "1: 150\n2: b\"\\xff\\xfb\"\n" QUIET)
zelpb_case(base64_bad STATUS 1 ARGS dump --base64 @IN@ TEXT "CJYB\n*"
  STDERR "input.txt:2:1: '*' is not base64")
zelpb_case(base64_grpc_stream STATUS 0 ARGS dump --base64 --grpc @IN@ TEXT "AAAAAAIIAQ=="
  STDOUT "1: 1\n" QUIET)
zelpb_case(two_framings STATUS 2 ARGS dump --grpc --delimited STDERR "two framings")

# The README's examples of the readings, the schema, JSON and the framings, run; each is
# among the examples of --help and of the man page too.
if(ZELPB_SCHEMA AND ZELPB_SH)
  add_test(NAME zelpb_doc_examples
    COMMAND ${CMAKE_COMMAND} -DZELPB=$<TARGET_FILE:zelpb> "-DEMULATOR=${zelpb_emulator}"
      -DREADME=${PROJECT_SOURCE_DIR}/README.md -DMAN=${PROJECT_SOURCE_DIR}/tools/zelpb.1
      -DSOURCE=${PROJECT_SOURCE_DIR} -DWORK=${zelpb_work}/doc_examples
      -P ${zelpb_cases}/doc_examples.cmake)
endif()

add_test(NAME zelpb_example
  COMMAND ${CMAKE_COMMAND} -DZELPB=$<TARGET_FILE:zelpb> "-DEMULATOR=${zelpb_emulator}"
    -DEXAMPLES=${PROJECT_SOURCE_DIR}/tools/examples -DWORK=${zelpb_work}/example
    -P ${zelpb_cases}/example.cmake)

# ---- malformed messages: exit status 1, the offset and the reason ---------------------

zelpb_case(varint_truncated STATUS 1 ARGS dump --hex @IN@ HEX "08 96 01 10 80"
  STDERR "input.hex: offset 3: field 2 (varint)" "ends inside the value's varint"
         "decoder code -101")
zelpb_case(length_truncated STATUS 1 ARGS dump --hex @IN@ HEX "08 01 0a 80"
  STDERR "offset 2: field 1 (length-delimited)" "ends inside the length's varint"
         "decoder code -102")
zelpb_case(length_past_end STATUS 1 ARGS dump --hex @IN@ HEX "0a 05 01"
  STDERR "offset 0: field 1 (length-delimited): the length 5 runs past the end of the input"
         "where 1 byte remains" "decoder code -103")
zelpb_case(fixed32_truncated STATUS 1 ARGS dump --hex @IN@ HEX "0d 01 02"
  STDERR "offset 0: field 1 (fixed32): a fixed32 takes 4 bytes" "has 2 left"
         "decoder code -105")
zelpb_case(fixed64_truncated STATUS 1 ARGS dump --hex @IN@ HEX "08 01 09 01"
  STDERR "offset 2: field 1 (fixed64): a fixed64 takes 8 bytes" "has 1 left"
         "decoder code -107")
zelpb_case(one_byte STATUS 1 ARGS dump --hex @IN@ HEX "08"
  STDERR "offset 0: the input holds 1 byte" "at least 2 bytes")
# An empty message, which protoc writes when every field holds its default, is shown
# (the library's decoder refuses it) and written back as 0 bytes.
zelpb_case(empty STATUS 0 ARGS dump --hex @IN@ HEX ""
  STDOUT "# an empty message (0 bytes); the library's decoder refuses an empty buffer" QUIET)
zelpb_case(empty_from_protoc STATUS 0 ARGS dump @IN@ FILE ${zelpb_cases}/protoc/empty.pb
  STDOUT "# an empty message (0 bytes)" QUIET)
zelpb_case(nested_truncated STATUS 1 ARGS dump --hex --msg 3 @IN@ HEX "08 01 1a 03 08 80 80"
  STDERR "offset 4: field 1 (varint): the message in field 3 (offsets 4 to 7) ends inside"
         "decoder code -101")
zelpb_case(nested_past_end STATUS 1 ARGS dump --hex --msg 3 @IN@ HEX "1a 04 0a 05 01 02"
  STDERR "offset 2: field 1 (length-delimited): the length 5 runs past the end of the message in field 3"
         "where 2 bytes remain" "decoder code -103")
zelpb_case(nested_one_byte STATUS 1 ARGS dump --hex --msg 3 @IN@ HEX "08 01 1a 01 41"
  STDERR "offset 2: field 3, registered as a message, has a body of 1 byte"
         "decoder code -1")
zelpb_case(after_nested STATUS 1 ARGS dump --hex --msg 3 @IN@ HEX "1a 02 08 01 10 80"
  STDERR "offset 4: field 2 (varint): the input ends inside" "decoder code -101")
zelpb_case(truncated_record STATUS 1 ARGS dump @IN@
  FILE ${zelpb_cases}/bad/record_truncated.pb
  STDERR "record_truncated.pb: offset 19: field 6 (fixed64)" "decoder code -107")

# A payload registered with --msg that does not read as a message is shown as bytes
# after a comment with the offset and the reason; the dump goes on, the status is 1.
zelpb_case(pin_unfit STATUS 1 ARGS dump --hex --msg 2 @IN@ HEX "08 01 12 04 08 02 10 80 18 01"
  STDOUT "1: 1\n# offset 6: field 2 (varint): the message in field 2 (offsets 4 to 8) ends inside the value's varint (decoder code -101, varint truncated); field 2 is shown as bytes\n2: b\"\\x08\\x02\\x10\\x80\"\n3: 1\n"
  STDERR "offset 6: field 2 (varint): the message in field 2 (offsets 4 to 8) ends inside")
zelpb_case(pin_packed STATUS 1 ARGS dump --hex --msg 4 @IN@ HEX "22 03 01 02 03 28 01"
  STDOUT "# offset 2: field 0 (fixed64): a fixed64 takes 8 bytes" "field 4 is shown as bytes\n4: b\"\\x01\\x02\\x03\"\n5: 1\n"
  STDERR "offset 2: field 0 (fixed64)")
zelpb_case(pin_deep STATUS 1 ARGS dump --hex --msg 1.2 @IN@ HEX "0a 06 12 01 41 12 01 42 10 01"
  STDOUT "1 {\n  # offset 2: field 2, registered as a message, has a body of 1 byte" "  2: b\"A\"\n  # offset 5" "  2: b\"B\"\n}\n2: 1\n"
  STDERR "offset 2: field 2, registered")
# The README's example, exactly.
zelpb_case(partial_readme STATUS 1 ARGS dump --hex --offsets @IN@ HEX "08 96 01 12 03 61 62"
  STDOUT "1: 150  # offset 0, length 3\n# offset 3: field 2 (length-delimited): the length 3 runs past the end of the input, where 2 bytes remain (decoder code -103, length past end)\n# bytes 3 to 7, not shown:\n# 12 03 61 62\n")
zelpb_case(partial_guessed STATUS 1 ARGS dump --hex @IN@ HEX "12 02 08 01 0a 05 01"
  STDOUT "2 {\n  1: 1\n}\n# offset 4: field 1 (length-delimited): the length 5"
  STDERR "offset 4: field 1 (length-delimited): the length 5 runs past the end")
# A guess never takes a payload holding field 0 for a message; --msg still reads it.
zelpb_case(guess_field_zero STATUS 0 ARGS dump --hex @IN@ HEX "1a 03 00 ff 01"
  STDOUT "3: b\"\\x00\\xff\\x01\"\n" QUIET)
zelpb_case(registered_field_zero STATUS 0 ARGS dump --hex --msg 3 @IN@ HEX "1a 03 00 ff 01"
  STDOUT "3 {\n  0: 255\n}\n" QUIET)
zelpb_case(gzip STATUS 1 ARGS dump --hex @IN@ HEX "1f 8b 08 00 00 00 00 00"
  STDERR "offset 0: tag byte 0x1f" "the input starts with 1f 8b, the gzip magic: decompress it")

# ---- fields 16 to 31: one-byte tags that a standard reader reads otherwise --------------

# protoc writes field 21 holding 5: 1 as aa 01 02 28 01; this library reads a field 21
# of one byte, then 5: 1. The dump says so once, at the first such field.
zelpb_case(high_field_note STATUS 0 ARGS dump --hex @IN@ HEX "08 01 aa 01 02 28 01 80 01"
  STDOUT "1: 1\n21: \"\\x02\"\n5: 1\n16: 1\n"
  STDERR "note: field 21 at offset 2 has this library's one-byte tag"
         "takes aa 01 as the tag of field 21, wire type 2 (length-delimited)" "--own-tags")
# The same from protoc: a message in field 21 holding 2: 1 reads as two other fields,
# without an error, and with the note.
zelpb_case(high_field_from_protoc STATUS 0 ARGS dump @IN@ FILE ${zelpb_cases}/protoc/wide.pb
  STDOUT "21: \"\\x02\"\n2: 1\n"
  STDERR "wide.pb: note: field 21 at offset 0"
         "takes aa 01 as the tag of field 21, wire type 2 (length-delimited)")
zelpb_case(own_tags STATUS 0 ARGS dump --own-tags @IN@ FILE ${zelpb_cases}/protoc/wide.pb
  STDOUT "21: \"\\x02\"\n2: 1\n" QUIET)
zelpb_case(high_field_in_stream STATUS 0 ARGS dump --hex --delimited @IN@ HEX "02 08 01 02 80 05"
  STDERR "note: field 16 at offset 4 has this library's one-byte tag")
# What a reader of standard tags makes of the bytes goes in the output's comment; the
# line on standard error stays short.
zelpb_case(standard_tag_32 STATUS 1 ARGS dump --hex @IN@ HEX "83 02 08 01"
  STDOUT "a reader of standard tags takes 83 02 as the tag of field 32, wire type 3 (group start), a field number that one-byte tags cannot carry"
  STDERR "offset 0: tag byte 0x83 (field 16) has wire type 3"
         "see the output's comment on standard tags")
zelpb_case(standard_tag_after_field STATUS 1 ARGS dump --hex @IN@ HEX "08 01 85 01 02"
  STDOUT "1: 1\n# offset 2: field 16 (fixed32)" "takes 85 01 as the tag of field 16, wire type 5 (fixed32)"
  STDERR "offset 2: field 16 (fixed32)")

# ---- streams: --delimited -------------------------------------------------------------

zelpb_case(stream_length_past_end STATUS 1 ARGS dump --hex --delimited @IN@ HEX "02 08 01 05 08"
  STDOUT "# message 0 at offset 0, length 2\n1: 1\n# offset 3: message 1: the length 5"
  STDERR "offset 3: message 1: the length 5 runs past the end of the input, where 1 byte remains")
# Length prefixes are read as every other varint is: the shortest form, at most 10
# bytes, no bits above the 64th; and a message the decoder can read.
zelpb_case(stream_long_prefix STATUS 1 ARGS dump --hex --delimited @IN@ HEX "80 00 02 08 01"
  STDERR "offset 0: message 0: its length takes 2 bytes where 1 suffice")
zelpb_case(stream_prefix_bits STATUS 1 ARGS dump --hex --delimited @IN@
  HEX "82 80 80 80 80 80 80 80 80 02 08 01"
  STDERR "offset 0: message 0: its length has bits above the 64th set")
zelpb_case(stream_prefix_13_bytes STATUS 1 ARGS dump --hex --delimited @IN@
  HEX "80 80 80 80 80 80 80 80 80 80 80 80 00"
  STDERR "offset 0: message 0: its length takes more than 10 bytes")
zelpb_case(stream_second_prefix STATUS 1 ARGS dump --hex --delimited @IN@ HEX "02 08 01 81 00"
  STDOUT "# message 0 at offset 0, length 2\n1: 1\n# offset 3: message 1: its length takes 2 bytes"
  STDERR "offset 3: message 1: its length takes 2 bytes where 1 suffice")
zelpb_case(stream_prefix_4_gib STATUS 1 ARGS dump --hex --delimited @IN@ HEX "80 80 80 80 10 08 01"
  STDERR "offset 0: message 0: the length 4294967296 is larger than the decoder reads")
# A length far beyond what follows: refused without a block of its size.
zelpb_case(stream_long_claim STATUS 1 ARGS dump --delimited STDIN ${zelpb_cases}/bad/long_claim.pb
  STDERR "<stdin>: offset 0: message 0: the length 268435455 runs past the end of the input, where 2 bytes remain")
# A message that does not read, in a stream whose framing is whole: the stream goes on,
# and the status is 1 at the end; in JSON Lines that message has no line.
zelpb_case(stream_message_fails STATUS 1 ARGS dump --hex --delimited @IN@
  HEX "02 08 01 04 08 80 80 80 02 08 01"
  STDOUT "# offset 4: field 1 (varint): the message ends inside" "---\n# message 2 at offset 8, length 2\n1: 1\n"
  STDERR "offset 4: field 1 (varint)")
zelpb_case(stream_message_fails_json STATUS 1 ARGS dump --json --hex --delimited @IN@
  HEX "02 08 01 04 08 80 80 80 02 10 02"
  STDOUT "{\"1\":1}\n{\"2\":2}\n" STDERR "offset 4: field 1 (varint)")
zelpb_case(stream_length_truncated STATUS 1 ARGS dump --hex --delimited @IN@ HEX "80"
  STDERR "offset 0: message 0: the input ends inside the length")
zelpb_case(stream_one_byte STATUS 1 ARGS dump --hex --delimited @IN@ HEX "01 08"
  STDERR "offset 1: the message holds 1 byte")
zelpb_case(stream_empty STATUS 0 ARGS dump --delimited @IN@ FILE ${zelpb_cases}/protoc/empty.pb
  QUIET)
zelpb_case(stream_encode STATUS 0 ARGS encode --hex --delimited @IN@
  TEXT "1: 1\n---\n---  # empty\n2 { 1: 2 }\n" STDOUT "02 08 01 00 04 12 02 08 02")
zelpb_case(separator_without_delimited STATUS 1 ARGS encode @IN@ TEXT "1: 1\n---\n2: 2\n"
  STDERR "input.txt:2:1: '---' separates messages only with --delimited")
zelpb_case(separator_in_message STATUS 1 ARGS encode --delimited @IN@ TEXT "1 {\n---\n}\n"
  STDERR "input.txt:2:1: '---' inside the message in field 1 opened at line 1")

# ---- read whole but not writable back: refused, exit status 1 -------------------------

zelpb_case(group_start STATUS 1 ARGS dump --hex @IN@ HEX "0b 08 96 01"
  STDERR "offset 0: tag byte 0x0b (field 1) has wire type 3 (group start)"
         "steps over without reading")
zelpb_case(group_end_last STATUS 1 ARGS dump --hex @IN@ HEX "08 01 0c"
  STDERR "offset 2: tag byte 0x0c (field 1) has wire type 4 (group end)")
zelpb_case(only_skipped STATUS 1 ARGS dump --hex @IN@ HEX "0e 0f"
  STDERR "offset 0: tag byte 0x0e (field 1) has wire type 6")
zelpb_case(skipped_in_registered STATUS 1 ARGS dump --hex --msg 2 @IN@ HEX "12 03 08 01 0f"
  STDERR "offset 4: tag byte 0x0f (field 1) has wire type 7")
# Messages of other libraries: the one-byte reading, pinned, stops where they part (the
# reading chosen without a flag, which reads them whole: zelpb_standard.cmake).
zelpb_case(group_from_protoc STATUS 1 ARGS dump --own-tags @IN@
  FILE ${zelpb_cases}/protoc/group.pb
  STDERR "group.pb: offset 0: tag byte 0x0b (field 1) has wire type 3 (group start)")
zelpb_case(two_byte_tag_from_protoc STATUS 1 ARGS dump --own-tags @IN@
  FILE ${zelpb_cases}/protoc/high_field.pb STDOUT "16: 1\n# offset 2: tag byte 0x96"
  STDERR "high_field.pb: offset 2: tag byte 0x96")
zelpb_case(long_varint STATUS 1 ARGS dump --hex @IN@ HEX "08 96 81 00"
  STDERR "offset 1: the value of field 1 takes 3 bytes where 2 suffice")
zelpb_case(long_length STATUS 1 ARGS dump --hex @IN@ HEX "0a 82 00 41 42"
  STDERR "offset 1: the length of field 1 takes 2 bytes where 1 suffice")
zelpb_case(long_registered_length STATUS 1 ARGS dump --hex --msg 1 @IN@ HEX "0a 82 00 08 01"
  STDERR "offset 1: the length of field 1 takes 2 bytes where 1 suffice")
zelpb_case(eleven_byte_varint STATUS 1 ARGS dump --hex @IN@
  HEX "08 ff ff ff ff ff ff ff ff ff ff 00"
  STDERR "offset 1: the value of field 1 takes 11 bytes" "at most 10")
zelpb_case(dropped_bits STATUS 1 ARGS dump --hex @IN@ HEX "08 ff ff ff ff ff ff ff ff ff 7f"
  STDERR "offset 1: the value of field 1 has bits above the 64th set")

# ---- malformed hex: exit status 1, line and column ------------------------------------

zelpb_case(hex_bad_digit STATUS 1 ARGS dump --hex @IN@ HEX "08 96\n01 zz"
  STDERR "input.hex:2:4: 'z' is not a hex digit")
zelpb_case(hex_odd STATUS 1 ARGS dump --hex @IN@ HEX "08 9 # comment"
  STDERR "input.hex:1:4: odd number of hex digits")

# ---- malformed text: exit status 1, line and column -----------------------------------

zelpb_case(field_out_of_range STATUS 1 ARGS encode @IN@ TEXT "1: 1\n536870912: 5\n"
  STDERR "input.txt:2:1: field number 536870912 is out of range 0..536870911")
zelpb_case(field_far_out_of_range STATUS 1 ARGS encode @IN@
  TEXT "3 {\n  99999999999999999999999: 1\n}\n"
  STDERR "input.txt:2:3: field number 99999999999999999999999 is out of range 0..536870911")
zelpb_case(own_tags_field_out_of_range STATUS 1 ARGS encode --own-tags @IN@ TEXT "1: 1\n32: 5\n"
  STDERR "input.txt:2:1: a field number above 31, which a one-byte tag cannot carry")
zelpb_case(own_tags_group STATUS 1 ARGS encode --own-tags @IN@ TEXT "1 (group) {\n  2: 5\n}\n"
  STDERR "input.txt:1:1: a group, which this library's one-byte tags cannot hold")
# Fields 16 to 31 alone are written in this library's one-byte tags.
zelpb_case(encode_own_tags_by_default STATUS 0 ARGS encode --hex @IN@ TEXT "16: 1\n"
  STDOUT "80 01\n")
# A build without libprotobuf has no standard reading, and says so.
if(NOT ZELPB_SCHEMA)
  zelpb_case(standard_not_built STATUS 1 ARGS dump --standard-tags --hex @IN@ HEX "08 01"
    STDERR "built without the standard reading")
  zelpb_case(standard_not_built_encode STATUS 1 ARGS encode @IN@ TEXT "32: 1\n"
    STDERR "built without the standard reading")
endif()
zelpb_case(value_too_large STATUS 1 ARGS encode @IN@ TEXT "1: 18446744073709551616\n"
  STDERR "input.txt:1:4: value too large for a varint")
zelpb_case(missing_brace STATUS 1 ARGS encode @IN@ TEXT "1: 1\n2 {\n  3: 4\n"
  STDERR "input.txt:2:1: the message in field 2 opened here is never closed (missing '}')")
zelpb_case(extra_brace STATUS 1 ARGS encode @IN@ TEXT "1: 2\n}\n"
  STDERR "input.txt:2:1: '}' closes no open message")
zelpb_case(unknown_escape STATUS 1 ARGS encode @IN@ TEXT "1: \"a\\qb\"\n"
  STDERR "input.txt:1:6: unknown escape \\q")
zelpb_case(short_hex_escape STATUS 1 ARGS encode @IN@ TEXT "1: b\"\\x4\"\n"
  STDERR "input.txt:1:6: \\x takes exactly two hex digits")
zelpb_case(big_octal_escape STATUS 1 ARGS encode @IN@ TEXT "1: b\"\\400\"\n"
  STDERR "input.txt:1:6: the octal escape is above \\377")
zelpb_case(surrogate_escape STATUS 1 ARGS encode @IN@ TEXT "1: \"\\ud800\"\n"
  STDERR "input.txt:1:5: the escape names no Unicode character")
zelpb_case(nul_in_string STATUS 1 ARGS encode @IN@ TEXT "1: \"a\\0b\"\n"
  STDERR "input.txt:1:4: a string cannot hold a NUL byte" "write it as bytes")
zelpb_case(invalid_utf8_string STATUS 1 ARGS encode @IN@ TEXT "1: \"\\xc3\\x28\"\n"
  STDERR "input.txt:1:4: the string is not valid UTF-8" "write it as bytes")
zelpb_case(unterminated_string STATUS 1 ARGS encode @IN@ TEXT "1: \"abc"
  STDERR "input.txt:1:4: the quoted value opened here has no closing")
zelpb_case(newline_in_string STATUS 1 ARGS encode @IN@ TEXT "1: \"ab\ncd\"\n"
  STDERR "input.txt:1:7: end of line inside a quoted value")
zelpb_case(no_fields STATUS 0 ARGS encode @IN@ TEXT "# nothing but a comment\n"
  STDERR "input.txt: note: the message has no fields and is written as 0 bytes")
zelpb_case(value_too_small STATUS 1 ARGS encode @IN@ TEXT "1: -9223372036854775809\n"
  STDERR "input.txt:1:4: value too small for a varint")
zelpb_case(zigzag_too_large STATUS 1 ARGS encode @IN@ TEXT "1: 9223372036854775808z\n"
  STDERR "input.txt:1:4: a zigzag value is a whole number")
zelpb_case(bad_float STATUS 1 ARGS encode @IN@ TEXT "1: 1.5.2f\n"
  STDERR "input.txt:1:4: '1.5.2f' is no number")
# Without a schema a list is one packed field of numbers; strings are written once each.
zelpb_case(quoted_list STATUS 1 ARGS encode @IN@ TEXT "1: [\"a\", \"b\"]\n"
  STDERR "input.txt:1:5: a list by field number is one packed field of numbers, and holds no quoted value: write the field once per value (1: \"a\" 1: \"b\"), or by name with --schema")
zelpb_case(quoted_list_bytes STATUS 1 ARGS encode @IN@ TEXT "2: [1, b\"x\"]\n"
  STDERR "input.txt:1:8: a list by field number is one packed field of numbers")
zelpb_case(mixed_list STATUS 1 ARGS encode @IN@ TEXT "1: [1, 1.5f]\n"
  STDERR "input.txt:1:8: a packed list holds elements of one wire type")
zelpb_case(hex_value_width STATUS 1 ARGS encode @IN@ TEXT "1: 0x123\n"
  STDERR "input.txt:1:4: 0x takes exactly 8 hex digits (fixed32) or 16 (fixed64), not 3")
zelpb_case(missing_colon STATUS 1 ARGS encode @IN@ TEXT "1 2\n"
  STDERR "input.txt:1:3: expected ':' or '{' after field 1")
zelpb_case(bad_value STATUS 1 ARGS encode @IN@ TEXT "1: yes\n"
  STDERR "input.txt:1:4: expected a value after '1:'")
zelpb_case(not_a_field STATUS 1 ARGS encode @IN@ TEXT "  x: 1\n"
  STDERR "input.txt:1:3: expected a field number, found 'x'")
zelpb_case(junk_after_value STATUS 1 ARGS encode @IN@ TEXT "1: 5x\n"
  STDERR "input.txt:1:4: '5x' is no number")
zelpb_case(columns_count_characters STATUS 1 ARGS encode @IN@ TEXT "1: \"Küche\" 2: ?\n"
  STDERR "input.txt:1:15: expected a value after '2:'")
zelpb_case(too_deep STATUS 1 ARGS encode @IN@
  TEXT "1{1{1{1{1{1{1{1{1{1{1{1{1{1{1{1{1{1: 1}}}}}}}}}}}}}}}}}}\n"
  STDERR "input.txt:1:34: messages nest deeper than 16 levels")
zelpb_case(too_many_fields STATUS 1 ARGS encode @IN@ REPEAT "1: 1\n" COUNT 65535
  STDERR "input.txt:65535:1: too many fields")
zelpb_case(most_fields STATUS 0 ARGS encode --hex @IN@ REPEAT "1: 1\n" COUNT 65534
  STDOUT "08 01 08 01")
zelpb_case(text_from_stdin STATUS 1 ARGS encode STDIN @IN@ TEXT "1: 1\n2 {\n"
  STDERR "<stdin>:2:1: the message in field 2 opened here is never closed")

# A message with more fields than one encoder holds is still shown in full.
zelpb_case(dump_beyond_encoder STATUS 0 ARGS dump --hex @IN@ REPEAT "08 01\n" COUNT 65535
  STDOUT "1: 1" STDERR "note: the message holds 65535 fields")

# ---- hostile input: truncations, random bytes, runs, deep nesting, huge lines ----------

add_test(NAME zelpb_hostile
  COMMAND ${CMAKE_COMMAND} -DZELPB=$<TARGET_FILE:zelpb> "-DEMULATOR=${zelpb_emulator}"
    "-DMESSAGES=${zelpb_cases}/protoc/everything_small.pb|${zelpb_cases}/protoc/repeated.pb|${PROJECT_SOURCE_DIR}/tools/examples/record.pb"
    "-DSCHEMAS=$<$<BOOL:${ZELPB_SCHEMA}>:${zelpb_cases}/schema>"
    -DWORK=${zelpb_work}/hostile -P ${zelpb_cases}/hostile.cmake)

# The memory a dump takes, under an address-space limit; an emulator or a sanitizer
# reserves address space of its own, so the limit means nothing there.
if(ZELPB_SH AND NOT CMAKE_CROSSCOMPILING AND NOT ZELPROTOBUF_SANITIZE)
  add_test(NAME zelpb_memory
    COMMAND ${ZELPB_SH} ${zelpb_cases}/memory.sh $<TARGET_FILE:zelpb>
      ${PROJECT_SOURCE_DIR}/tools/examples/record.pb ${zelpb_work}/memory
      $<$<BOOL:${ZELPB_SCHEMA}>:${zelpb_cases}/schema/hostile.proto>)
  # A stream of 64 MiB through a pipe, in the memory of its largest message plus 32 MiB:
  # a few seconds in an optimised build (release, and minsize, which CI runs).
  if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    add_test(NAME zelpb_memory_stream
      COMMAND ${ZELPB_SH} ${zelpb_cases}/memory.sh $<TARGET_FILE:zelpb>
        ${PROJECT_SOURCE_DIR}/tools/examples/record.pb ${zelpb_work}/memory_stream stream)
  endif()
endif()

# ---- usage: exit status 2 -------------------------------------------------------------

zelpb_case(no_arguments STATUS 2 ARGS "" STDERR "no command given" "Usage: zelpb dump")
zelpb_case(unknown_command STATUS 2 ARGS frob STDERR "unknown command 'frob'")
zelpb_case(unknown_option STATUS 2 ARGS dump --frob STDERR "unknown option '--frob'")
zelpb_case(msg_without_path STATUS 2 ARGS dump --msg STDERR "--msg needs a path")
zelpb_case(msg_bad_path STATUS 2 ARGS dump --msg 3..2 STDERR "field numbers joined by dots")
zelpb_case(msg_field_too_large STATUS 2 ARGS dump --msg=3.536870912
  STDERR "field numbers run from 0 to 536870911")
# Ten times a field number below the largest, past 32 bits: no wrap to a small number.
zelpb_case(msg_field_past_32_bits STATUS 2 ARGS dump --msg=4294967300
  STDERR "field numbers run from 0 to 536870911")
zelpb_case(msg_path_too_long STATUS 2 ARGS dump --msg 1.2.3.4.5.6.7.8.9.10.11.12.13.14.15
  STDERR "at most 14 elements")
zelpb_case(msg_with_encode STATUS 2 ARGS encode --msg 3 STDERR "--msg belongs to dump")
zelpb_case(two_files STATUS 2 ARGS dump a.pb b.pb STDERR "more than one input file")
zelpb_case(missing_file STATUS 2 ARGS dump ${zelpb_work}/no-such-file.pb
  STDERR "cannot read" "no-such-file.pb")
zelpb_case(directory STATUS 2 ARGS dump ${zelpb_cases} STDERR "cannot read")
zelpb_case(full_output STATUS 2 ARGS dump --hex @IN@ HEX "08 01" STDOUT_FILE /dev/full
  STDERR "cannot write the output")

zelpb_case(help_full_output STATUS 2 ARGS --help STDOUT_FILE /dev/full
  STDERR "cannot write the output")
zelpb_case(options_belong_to_dump STATUS 2 ARGS encode --offsets STDERR "--offsets belongs to dump")
# A closed standard output: the run says so and exits 2.
if(ZELPB_SH)
  add_test(NAME zelpb_version_closed_output
    COMMAND ${ZELPB_SH} -c "${zelpb_emulator} \"$0\" --version 2>&1 >&- | grep -q 'cannot write the output' && { ${zelpb_emulator} \"$0\" --version >&- 2>/dev/null; test $? -eq 2; }"
      $<TARGET_FILE:zelpb>)
endif()
zelpb_case(help STATUS 0 ARGS --help STDOUT "Usage: zelpb dump" "Examples:" "Exit status:"
  "the given paths are shown as messages\n" "or too little memory")
zelpb_case(command_help STATUS 0 ARGS dump -h STDOUT "Usage: zelpb dump")
zelpb_case(version STATUS 0 ARGS --version STDOUT "zelpb ${PROJECT_VERSION}")
zelpb_case(file_named_dash_dash STATUS 0 ARGS dump --hex -- @IN@ HEX "08 01" STDOUT "1: 1")

# The examples of --help and the man page, run against the sample.
zelpb_case(example_registered STATUS 0 ARGS dump --msg 9.3 @IN@
  FILE ${PROJECT_SOURCE_DIR}/tools/examples/record.pb
  STDOUT "9 {\n  1: \"thermometer\"\n  2: 0x41b40000\n  3 {\n    1: 3\n  }\n}\n16: 7")

# The man page renders without a warning where groff is at hand.
find_program(ZELPB_GROFF groff)
if(ZELPB_GROFF)
  add_test(NAME zelpb_man_page
    COMMAND ${ZELPB_GROFF} -man -ww -z -Tutf8 ${PROJECT_SOURCE_DIR}/tools/zelpb.1)
  set_tests_properties(zelpb_man_page PROPERTIES FAIL_REGULAR_EXPRESSION "warning|error")
endif()
