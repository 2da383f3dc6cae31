// Where this library and libprotobuf read or write the same bytes differently, by
// design: one test per difference listed in docs/wire-differences.md, each showing
// both sides on the same bytes.
//
// Each side is shown as text: libprotobuf's as the fields its UnknownFieldSet
// parses ("refused" when it does not), this decoder's as the fields its callback
// receives with only the main message registered, then the decode's result.
// A field reads "number/wire type=value", a payload in brackets, a group in braces.
#include <gtest/gtest.h>

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "peer.pb.h"
#include "support.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

namespace {

namespace pb = google::protobuf;
using Bytes = std::vector<uint8_t>;

using zeltest::hex;
std::string hex(const std::string &s) {
    return hex(s.data(), s.size());
}

void describe(const pb::UnknownFieldSet &set, std::string &out) {
    for (int i = 0; i < set.field_count(); ++i) {
        const pb::UnknownField &f = set.field(i);
        out += i == 0 ? "" : " ";
        out += std::to_string(f.number());
        switch (f.type()) {
        case pb::UnknownField::TYPE_VARINT:
            out += "/0=" + std::to_string(f.varint());
            break;
        case pb::UnknownField::TYPE_FIXED64:
            out += "/1=" + std::to_string(f.fixed64());
            break;
        case pb::UnknownField::TYPE_LENGTH_DELIMITED:
            out += "/2=[" + hex(f.length_delimited()) + "]";
            break;
        case pb::UnknownField::TYPE_FIXED32:
            out += "/5=" + std::to_string(f.fixed32());
            break;
        case pb::UnknownField::TYPE_GROUP:
            out += "/3{";
            describe(f.group(), out);
            out += "}";
            break;
        }
    }
}

// libprotobuf's reading of the bytes.
std::string theirs(const std::string &wire) {
    pb::UnknownFieldSet set;
    if (!set.ParseFromString(wire)) {
        return "refused";
    }
    std::string out;
    describe(set, out);
    return out;
}

// This decoder's reading of the bytes.
std::string ours(const std::string &wire) {
    struct Seen {
        std::string text;
    } seen;
    auto on_field = [](protobuf_decoder *, protobuf_decoder_field *f, void *user) {
        std::string &out = static_cast<Seen *>(user)->text;
        out += std::to_string(f->field_number) + "/" + std::to_string(f->wire_type) + "=";
        uint32_t v32 = 0;
        uint64_t v64 = 0;
        switch (f->wire_type) {
        case PROTOBUF_WIRE_VARINT:
            EXPECT_EQ(protobuf_decoder_read_uint64(f, nullptr, &v64), 0);
            out += std::to_string(v64);
            break;
        case PROTOBUF_WIRE_FIXED64:
            EXPECT_EQ(protobuf_decoder_read_fixed64(f, nullptr, &v64), 0);
            out += std::to_string(v64);
            break;
        case PROTOBUF_WIRE_FIXED32:
            EXPECT_EQ(protobuf_decoder_read_fixed32(f, nullptr, &v32), 0);
            out += std::to_string(v32);
            break;
        default:
            out += "[" + hex(f->data, static_cast<size_t>(f->value)) + "]";
            break;
        }
        out += " ";
        return 0;
    };
    protobuf_decoder dec;
    EXPECT_EQ(protobuf_decoder_init(&dec, nullptr, on_field, &seen), 0);
    EXPECT_EQ(protobuf_decoder_append_msg(&dec, 0, nullptr, 0, -1), 0);
    Bytes copy(wire.begin(), wire.end());
    int rc = protobuf_decoder_decode(&dec, copy.empty() ? nullptr : copy.data(),
                                     static_cast<uint32_t>(copy.size()));
    protobuf_decoder_exit(&dec);
    return seen.text + "-> " + std::to_string(rc);
}

// The bytes this library's encoder writes for the appends of `fill`.
std::string encoded(const std::function<void(protobuf_encoder *)> &fill) {
    protobuf_encoder enc;
    EXPECT_EQ(protobuf_encoder_init(&enc), 0);
    EXPECT_EQ(protobuf_encoder_append_main_msg(&enc), 0);
    fill(&enc);
    uint8_t *out = nullptr;
    uint32_t out_len = 0;
    std::string wire;
    EXPECT_EQ(protobuf_encoder_encode(&enc, &out, &out_len), 0);
    if (out != nullptr) {
        wire.assign(reinterpret_cast<const char *>(out), out_len);
        slab_cbcontext_free(out, __FILE__, __LINE__);
    }
    protobuf_encoder_exit(&enc);
    return wire;
}

// libprotobuf keeps its descriptor pools until told to let them go; releasing
// them at the end keeps valgrind's leak report about this program's own blocks.
class ProtobufShutdown : public ::testing::Environment {
  public:
    void TearDown() override { pb::ShutdownProtobufLibrary(); }
};
::testing::Environment *const kProtobufShutdown =
    ::testing::AddGlobalTestEnvironment(new ProtobufShutdown);

class WireDifference : public zeltest::LeakChecked {};

// --- Tags are one byte ------------------------------------------------------

TEST_F(WireDifference, FieldSixteenFromTheEncoderIsOneByteThatLibprotobufReadsAsATagPrefix) {
    const uint32_t value = 150;
    std::string wire = encoded([&](protobuf_encoder *enc) {
        EXPECT_EQ(protobuf_encoder_append_uint32(enc, 16, nullptr, &value), 0);
    });
    EXPECT_EQ(hex(wire), "80 96 01");
    // 80 96 01 is one three-byte tag to libprotobuf (field 2400), with no value.
    EXPECT_EQ(theirs(wire), "refused");
    EXPECT_EQ(ours(wire), "16/0=150 -> 0");
    // Every number from 16 to 31 round-trips here and nowhere else.
    for (int field = 16; field <= 31; ++field) {
        std::string one = encoded([&](protobuf_encoder *enc) {
            EXPECT_EQ(protobuf_encoder_append_uint32(enc, field, nullptr, &value), 0);
        });
        EXPECT_EQ(ours(one), std::to_string(field) + "/0=150 -> 0");
        EXPECT_NE(theirs(one), std::to_string(field) + "/0=150");
    }
}

TEST_F(WireDifference, TwoByteTagFromLibprotobufIsReadAsATagAndAValue) {
    pb::UnknownFieldSet set;
    set.AddVarint(16, 150);
    std::string wire;
    ASSERT_TRUE(set.SerializeToString(&wire));
    EXPECT_EQ(hex(wire), "80 01 96 01");
    EXPECT_EQ(theirs(wire), "16/0=150");
    // 80 is field 16, wire type 0, whose varint is 01; then 96 (field 18, wire
    // type 6) stands alone, and 01 (field 0, wire type 1) wants 8 bytes.
    EXPECT_EQ(ours(wire), "16/0=1 -> " + std::to_string(PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED));
}

TEST_F(WireDifference, OverlongTagForALowFieldNumber) {
    // 88 00 is field 1, wire type 0, written in two bytes: legal, but not here.
    std::string wire("\x88\x00\x01", 3);
    EXPECT_EQ(theirs(wire), "1/0=1");
    EXPECT_EQ(ours(wire), "17/0=0 -> " + std::to_string(PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED));
}

TEST_F(WireDifference, FieldNumberZeroIsWrittenAndReadHereAndRefusedByLibprotobuf) {
    const uint32_t value = 1;
    std::string wire = encoded([&](protobuf_encoder *enc) {
        EXPECT_EQ(protobuf_encoder_append_uint32(enc, 0, nullptr, &value), 0);
    });
    EXPECT_EQ(hex(wire), "00 01");
    EXPECT_EQ(theirs(wire), "refused");
    EXPECT_EQ(ours(wire), "0/0=1 -> 0");
}

TEST_F(WireDifference, FieldNumbersFromThirtyTwoLoseTheirHighBits) {
    const uint32_t value = 7;
    std::string wire = encoded([&](protobuf_encoder *enc) {
        EXPECT_EQ(protobuf_encoder_append_uint32(enc, 33, nullptr, &value), 0);
    });
    // (33 << 3) cut to 8 bits is the tag of field 1: both sides read field 1.
    EXPECT_EQ(hex(wire), "08 07");
    EXPECT_EQ(theirs(wire), "1/0=7");
    EXPECT_EQ(ours(wire), "1/0=7 -> 0");
}

// --- Wire types 3, 4, 6 and 7 --------------------------------------------------

TEST_F(WireDifference, GroupTagsAreSkippedAndTheirFieldsReadAsTheMessageOwn) {
    std::string wire("\x0b\x08\x96\x01\x0c\x10\x01", 7);
    EXPECT_EQ(theirs(wire), "1/3{1/0=150} 2/0=1");
    EXPECT_EQ(ours(wire), "1/0=150 2/0=1 -> 0");
}

TEST_F(WireDifference, WireTypesSixAndSevenAreSkippedHereAndRefusedByLibprotobuf) {
    for (const char *tag : {"\x0e", "\x0f"}) {
        std::string wire = std::string(tag) + "\x08\x01";
        EXPECT_EQ(theirs(wire), "refused") << hex(wire);
        EXPECT_EQ(ours(wire), "1/0=1 -> 0") << hex(wire);
    }
    // An end-group tag without its start, the same.
    std::string wire("\x0c\x08\x01", 3);
    EXPECT_EQ(theirs(wire), "refused");
    EXPECT_EQ(ours(wire), "1/0=1 -> 0");
}

// --- The two-byte minimum -------------------------------------------------------

TEST_F(WireDifference, TheEmptyMessageIsRefused) {
    zelpeer::Everything empty;
    std::string wire = empty.SerializeAsString();
    ASSERT_TRUE(wire.empty());
    EXPECT_EQ(theirs(wire), "");
    EXPECT_EQ(ours(wire), "-> " + std::to_string(PROTOBUF_DECODER_ERR_INVALID));
    // No one-byte buffer is a message libprotobuf parses either, so the empty one
    // is the only buffer the minimum turns away.
    for (int byte = 0; byte < 256; ++byte) {
        std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(theirs(one), "refused") << hex(one);
        EXPECT_EQ(ours(one), "-> " + std::to_string(PROTOBUF_DECODER_ERR_INVALID)) << hex(one);
    }
}

// An empty nested message is not held to the minimum: it is entered, and nothing
// is read from it.
TEST_F(WireDifference, AnEmptyNestedMessageIsEntered) {
    zelpeer::Everything msg;
    msg.mutable_leaf();
    std::string wire = msg.SerializeAsString();
    EXPECT_EQ(hex(wire), "4A 00");
    struct Seen {
        std::vector<int32_t> ids;
        int fields = 0;
    } seen;
    protobuf_decoder dec;
    ASSERT_EQ(protobuf_decoder_init(
                  &dec,
                  [](protobuf_decoder *, const protobuf_decoder_msg *m, void *u) {
                      static_cast<Seen *>(u)->ids.push_back(m->id);
                      return 0;
                  },
                  [](protobuf_decoder *, protobuf_decoder_field *, void *u) {
                      ++static_cast<Seen *>(u)->fields;
                      return 0;
                  },
                  &seen),
              0);
    ASSERT_EQ(protobuf_decoder_append_msg(&dec, 0, nullptr, 0, -1), 0);
    ASSERT_EQ(protobuf_decoder_append_msg(&dec, 9, nullptr, 0, 9, -1), 0);
    EXPECT_EQ(protobuf_decoder_decode(&dec, reinterpret_cast<const uint8_t *>(wire.data()),
                                      static_cast<uint32_t>(wire.size())),
              0);
    protobuf_decoder_exit(&dec);
    EXPECT_EQ(seen.ids, (std::vector<int32_t>{0, 9}));
    EXPECT_EQ(seen.fields, 0);
}

// --- Lengths and varints ----------------------------------------------------------

TEST_F(WireDifference, ALengthOfTwoToTheThirtyTwoOrMoreIsRefusedNotNarrowed) {
    // libprotobuf keeps the low 32 bits of a length: 2^32 reads as 0 and
    // 2^32 + 1 as 1. Here the whole length is compared with what remains.
    const std::string past_end = std::to_string(PROTOBUF_DECODER_ERR_LENGTH_PAST_END);
    std::string zero("\x0a\x80\x80\x80\x80\x10", 6);
    EXPECT_EQ(theirs(zero), "1/2=[]");
    EXPECT_EQ(ours(zero), "-> " + past_end);
    std::string one("\x0a\x81\x80\x80\x80\x10\x41", 7);
    EXPECT_EQ(theirs(one), "1/2=[41]");
    EXPECT_EQ(ours(one), "-> " + past_end);
    std::string above("\x0a\x81\x80\x80\x80\x80\x01\x41", 8); // 2^35 + 1
    EXPECT_EQ(theirs(above), "1/2=[41]");
    EXPECT_EQ(ours(above), "-> " + past_end);
    // Below 2^32 both agree, however long the varint is written.
    std::string padded("\x0a\x81\x80\x80\x80\x80\x00\x41", 8);
    EXPECT_EQ(theirs(padded), "1/2=[41]");
    EXPECT_EQ(ours(padded), "1/2=[41] -> 0");
}

TEST_F(WireDifference, AVarintOfMoreThanTenBytesIsReadHereAndRefusedByLibprotobuf) {
    std::string wire("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x10\x02", 14);
    EXPECT_EQ(theirs(wire), "refused");
    // Eleven bytes are consumed; the value is made of the first ten.
    EXPECT_EQ(ours(wire),
              "1/0=" + std::to_string(std::numeric_limits<uint64_t>::max()) + " 2/0=2 -> 0");
    // Up to ten bytes the two agree, bits past 63 dropped alike.
    std::string ten("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", 11);
    EXPECT_EQ(theirs(ten), "1/0=" + std::to_string(std::numeric_limits<int64_t>::max()));
    EXPECT_EQ(ours(ten), "1/0=" + std::to_string(std::numeric_limits<int64_t>::max()) + " -> 0");
}

// --- What the library does not write ------------------------------------------------

TEST_F(WireDifference, PackedRepeatedFieldsArriveAsOneLengthDelimitedField) {
    zelpeer::Packed packed;
    packed.add_counts(1);
    packed.add_counts(300);
    std::string wire = packed.SerializeAsString();
    EXPECT_EQ(hex(wire), "5A 03 01 AC 02");
    EXPECT_EQ(ours(wire), "11/2=[01 AC 02] -> 0");
    // The other way round there is no difference: a parser takes unpacked
    // elements for a packed field.
    const uint32_t one = 1, three_hundred = 300;
    std::string unpacked = encoded([&](protobuf_encoder *enc) {
        EXPECT_EQ(protobuf_encoder_append_uint32(enc, 11, nullptr, &one), 0);
        EXPECT_EQ(protobuf_encoder_append_uint32(enc, 11, nullptr, &three_hundred), 0);
    });
    zelpeer::Packed back;
    ASSERT_TRUE(back.ParseFromString(unpacked));
    EXPECT_EQ(std::vector<uint32_t>(back.counts().begin(), back.counts().end()),
              (std::vector<uint32_t>{1, 300}));
}

TEST_F(WireDifference, NegativeEnumValuesAreReadButNotWritten) {
    protobuf_encoder enc;
    ASSERT_EQ(protobuf_encoder_init(&enc), 0);
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc), 0);
    EXPECT_EQ(protobuf_encoder_append_enumval(&enc, 2, nullptr, -1), PROTOBUF_ENCODER_ERR_INVALID);
    EXPECT_EQ(enc.count, 1);
    protobuf_encoder_exit(&enc);

    zelpeer::Everything msg;
    msg.set_colour(static_cast<zelpeer::Colour>(-1));
    std::string wire = msg.SerializeAsString();
    EXPECT_EQ(hex(wire), "10 FF FF FF FF FF FF FF FF FF 01");
    int32_t value = 0;
    protobuf_decoder_field field{2, PROTOBUF_WIRE_VARINT, nullptr, nullptr,
                                 std::numeric_limits<uint64_t>::max()};
    ASSERT_EQ(protobuf_decoder_read_enumval(&field, nullptr, &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(ours(wire), "2/0=" + std::to_string(std::numeric_limits<uint64_t>::max()) + " -> 0");
}

// --- Strings --------------------------------------------------------------------------

TEST_F(WireDifference, TextThatIsNotUtf8IsReplacedSoLibprotobufStillParses) {
    std::string wire = encoded([](protobuf_encoder *enc) {
        EXPECT_EQ(protobuf_encoder_append_string(enc, 7, nullptr, "caf\xe9"), 0);
    });
    zelpeer::Everything got;
    ASSERT_TRUE(got.ParseFromString(wire));
    EXPECT_EQ(got.text(), "<invalid utf-8>");
    // Bytes that are not UTF-8 in a proto3 string: libprotobuf refuses the message,
    // and the string reader refuses the field.
    std::string bad("\x3a\x01\xff", 3);
    EXPECT_FALSE(got.ParseFromString(bad));
    protobuf_decoder_field field{7, PROTOBUF_WIRE_LEN, nullptr,
                                 reinterpret_cast<const uint8_t *>(bad.data()) + 2, 1};
    char *copy = nullptr;
    EXPECT_EQ(protobuf_decoder_read_string(&field, nullptr, &copy), PROTOBUF_DECODER_ERR_NOT_UTF8);
    EXPECT_EQ(copy, nullptr);
}

TEST_F(WireDifference, TextWithANulIsCutByTheEncoderAndReadWholeByTheReader) {
    zelpeer::Everything msg;
    msg.set_text(std::string("a\0b", 3));
    std::string wire = msg.SerializeAsString();
    EXPECT_EQ(hex(wire), "3A 03 61 00 62");
    // The encoder takes NUL-terminated text: the same string comes out as "a".
    std::string text = msg.text();
    std::string ours_wire = encoded([&](protobuf_encoder *enc) {
        EXPECT_EQ(protobuf_encoder_append_string(enc, 7, nullptr, text.c_str()), 0);
    });
    EXPECT_EQ(hex(ours_wire), "3A 01 61");
    // A bytes append writes it whole.
    std::string bytes_wire = encoded([&](protobuf_encoder *enc) {
        EXPECT_EQ(protobuf_encoder_append_bytes(enc, 7, nullptr, text.data(), text.size()), 0);
    });
    EXPECT_EQ(bytes_wire, wire);
    // The reader copies every byte of the payload and adds a NUL after them.
    protobuf_decoder_field field{7, PROTOBUF_WIRE_LEN, nullptr,
                                 reinterpret_cast<const uint8_t *>(wire.data()) + 2, 3};
    char *copy = nullptr;
    ASSERT_EQ(protobuf_decoder_read_string(&field, nullptr, &copy), 0);
    EXPECT_EQ(std::string(copy, 4), std::string("a\0b\0", 4));
    slab_cbcontext_free(copy, __FILE__, __LINE__);
}

// --- Repeated occurrences -------------------------------------------------------------

TEST_F(WireDifference, EveryOccurrenceOfAFieldIsReportedWhereLibprotobufKeepsTheLast) {
    std::string wire("\x18\x01\x18\x02", 4);
    zelpeer::Everything msg;
    ASSERT_TRUE(msg.ParseFromString(wire));
    EXPECT_EQ(msg.u32(), 2u);
    EXPECT_EQ(ours(wire), "3/0=1 3/0=2 -> 0");
}

} // namespace
