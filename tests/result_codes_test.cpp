// The result codes are part of the interface: callers compare results with their
// numbers, so every name keeps its value. One table per call family, in the order
// the header gives them; within a family no two codes share a number, so a caller
// that reads a result against its own call's codes can tell every case apart, and
// the family's name function gives each code its own name and a text.
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "support.h"
#include "zelprotobuf.h"

namespace {

struct Code {
    const char *name;
    int value;  // as the header defines it
    int pinned; // the number the interface promises
};

#define ZEL_CODE(name, number)                                                                     \
    { #name, name, number }

struct Family {
    const char *calls;
    const char *(*name)(int);
    const char *(*text)(int);
    std::vector<Code> codes;
};

const Family kFamilies[] = {
    {"protobuf_encoder_append_*",
     protobuf_encoder_append_result_name,
     protobuf_encoder_append_result_text,
     {ZEL_CODE(PROTOBUF_ENCODER_OK, 0), ZEL_CODE(PROTOBUF_ENCODER_ERR_INVALID, -1),
      ZEL_CODE(PROTOBUF_ENCODER_ERR_FULL, -2), ZEL_CODE(PROTOBUF_ENCODER_ERR_TOO_DEEP, -3),
      ZEL_CODE(PROTOBUF_ENCODER_ERR_NOT_NESTED, -4), ZEL_CODE(PROTOBUF_ENCODER_ERR_NO_MEMORY, -5),
      ZEL_CODE(PROTOBUF_ENCODER_ERR_BROKEN_LIST, -6)}},
    {"protobuf_encoder_encode",
     protobuf_encoder_encode_result_name,
     protobuf_encoder_encode_result_text,
     {ZEL_CODE(PROTOBUF_ENCODER_OK, 0), ZEL_CODE(PROTOBUF_ENCODER_ERR_INVALID, -1),
      ZEL_CODE(PROTOBUF_ENCODER_ERR_INCOMPLETE, -2), ZEL_CODE(PROTOBUF_ENCODER_ERR_OUTPUT, -3)}},
    {"protobuf_decoder_append_msg",
     protobuf_decoder_setup_result_name,
     protobuf_decoder_setup_result_text,
     {ZEL_CODE(PROTOBUF_DECODER_OK, 0), ZEL_CODE(PROTOBUF_DECODER_ERR_INVALID, -1),
      ZEL_CODE(PROTOBUF_DECODER_ERR_NO_MEMORY, -2), ZEL_CODE(PROTOBUF_DECODER_ERR_PATH_ELEMENT, -3),
      ZEL_CODE(PROTOBUF_DECODER_ERR_MAIN_PATH, -4),
      ZEL_CODE(PROTOBUF_DECODER_ERR_PATH_TOO_LONG, -5),
      ZEL_CODE(PROTOBUF_DECODER_ERR_PATH_EMPTY, -6)}},
    {"protobuf_decoder_decode",
     protobuf_decoder_decode_result_name,
     protobuf_decoder_decode_result_text,
     {ZEL_CODE(PROTOBUF_DECODER_OK, 0), ZEL_CODE(PROTOBUF_DECODER_ERR_INVALID, -1),
      ZEL_CODE(PROTOBUF_DECODER_ERR_VARINT_TRUNCATED, -101),
      ZEL_CODE(PROTOBUF_DECODER_ERR_LENGTH_TRUNCATED, -102),
      ZEL_CODE(PROTOBUF_DECODER_ERR_LENGTH_PAST_END, -103),
      ZEL_CODE(PROTOBUF_DECODER_ERR_LENGTH_SKIP_PAST_END, -104),
      ZEL_CODE(PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED, -105),
      ZEL_CODE(PROTOBUF_DECODER_ERR_FIXED32_SKIP_PAST_END, -106),
      ZEL_CODE(PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED, -107),
      ZEL_CODE(PROTOBUF_DECODER_ERR_FIXED64_SKIP_PAST_END, -108)}},
    {"protobuf_decoder_read_string",
     protobuf_decoder_read_string_result_name,
     protobuf_decoder_read_string_result_text,
     {ZEL_CODE(PROTOBUF_DECODER_OK, 0), ZEL_CODE(PROTOBUF_DECODER_ERR_INVALID, -1),
      ZEL_CODE(PROTOBUF_DECODER_ERR_NOT_UTF8, -2),
      ZEL_CODE(PROTOBUF_DECODER_ERR_STRING_NO_MEMORY, -3)}},
    {"protobuf_decoder_read_bytes",
     protobuf_decoder_read_bytes_result_name,
     protobuf_decoder_read_bytes_result_text,
     {ZEL_CODE(PROTOBUF_DECODER_OK, 0), ZEL_CODE(PROTOBUF_DECODER_ERR_INVALID, -1),
      ZEL_CODE(PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY, -2)}},
};

#undef ZEL_CODE

using ResultCodes = zeltest::LeakChecked;

TEST_F(ResultCodes, EveryNameKeepsItsNumberAndEachFamilyTellsItsCodesApart) {
    for (const Family &family : kFamilies) {
        SCOPED_TRACE(family.calls);
        std::set<int> seen;
        for (const Code &code : family.codes) {
            EXPECT_EQ(code.value, code.pinned) << code.name;
            EXPECT_TRUE(seen.insert(code.value).second)
                << code.name << " shares its number with another code of the same calls";
        }
    }
}

TEST_F(ResultCodes, EachFamilyNamesItsOwnCodesAndSaysWhatTheyMean) {
    for (const Family &family : kFamilies) {
        SCOPED_TRACE(family.calls);
        std::set<std::string> texts;
        for (const Code &code : family.codes) {
            EXPECT_STREQ(family.name(code.pinned), code.name);
            const std::string text = family.text(code.pinned);
            EXPECT_FALSE(text.empty()) << code.name;
            EXPECT_TRUE(texts.insert(text).second) << code.name << " shares its text";
        }
    }
}

TEST_F(ResultCodes, AValueThatIsNoCodeIsNamedForWhatItIs) {
    // The decode returns a callback's own non-zero result unchanged, a reader's code
    // handed back among them: its names say so, and the other families say that the
    // value is not theirs.
    const int others[] = {1, 9, -7, -100, -109, INT32_MIN};
    for (int value : others) {
        SCOPED_TRACE(value);
        EXPECT_STREQ(protobuf_decoder_decode_result_name(value), "(a callback's own result)");
        EXPECT_NE(std::string(protobuf_decoder_decode_result_text(value)).find("callback"),
                  std::string::npos);
        for (const Family &family : kFamilies) {
            if (family.name != protobuf_decoder_decode_result_name) {
                EXPECT_STREQ(family.name(value), "(not a code of these calls)") << family.calls;
                EXPECT_STREQ(family.text(value), "(not a code of these calls)") << family.calls;
            }
        }
    }
    EXPECT_STREQ(protobuf_decoder_decode_result_name(-2), "(a callback's own result)");
    EXPECT_STREQ(protobuf_decoder_read_string_result_name(-2), "PROTOBUF_DECODER_ERR_NOT_UTF8");
    EXPECT_STREQ(protobuf_decoder_read_bytes_result_name(-2),
                 "PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY");
    EXPECT_STREQ(protobuf_encoder_append_result_name(-2), "PROTOBUF_ENCODER_ERR_FULL");
    EXPECT_STREQ(protobuf_encoder_encode_result_name(-2), "PROTOBUF_ENCODER_ERR_INCOMPLETE");
}

} // namespace
