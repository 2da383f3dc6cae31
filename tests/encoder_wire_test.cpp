// The two byte-level rules the encoder writes by: the varint of a value and the
// one-byte tag.
#include "encoder_helpers.h"

namespace {

using zeltest::EncoderTest;
using zeltest::hex;

struct VarintCase {
    uint64_t value;
    const char *bytes;
};

// A row per byte-count boundary that matters, and the classic examples.
const VarintCase kVarintCases[] = {
    {0, "00"},
    {1, "01"},
    {127, "7F"},
    {128, "80 01"},
    {150, "96 01"},
    {300, "AC 02"},
    {16383, "FF 7F"},
    {16384, "80 80 01"},
    {UINT32_MAX, "FF FF FF FF 0F"},
    {uint64_t{1} << 32, "80 80 80 80 10"},
    {uint64_t{1} << 63, "80 80 80 80 80 80 80 80 80 01"},
    {UINT64_MAX, "FF FF FF FF FF FF FF FF FF 01"},
};

// A node's varint area holds the longest varint there is.
static_assert(sizeof protobuf_encoder_node::varint == zeltest::kVarintMaxBytes,
              "ten bytes for 64 bits");

// Seen twice: in the uint64 node, where the append stores it, and in the output.
TEST_F(EncoderTest, VarintWriterTable) {
    for (const VarintCase &row : kVarintCases) {
        SCOPED_TRACE(row.value);
        protobuf_encoder enc;
        ASSERT_EQ(protobuf_encoder_init(&enc), 0);
        ASSERT_EQ(protobuf_encoder_append_main_msg(&enc), 0);
        ASSERT_EQ(protobuf_encoder_append_uint64(&enc, 1, nullptr, &row.value), 0);

        const protobuf_encoder_node *node = enc.tail;
        EXPECT_EQ(hex(node->varint, node->varint_len), row.bytes);
        EXPECT_EQ(node->varint_len, (std::string(row.bytes).size() + 1) / 3);
        EXPECT_EQ(node->payload_len, 0u);
        EXPECT_EQ(node->data, nullptr);
        EXPECT_EQ(encoded(&enc), std::string("08 ") + row.bytes);
        protobuf_encoder_exit(&enc);
    }
}

// The same writer serves the uint32 appender, within 32 bits.
TEST_F(EncoderTest, VarintOfUint32) {
    for (const VarintCase &row : kVarintCases) {
        if (row.value > UINT32_MAX) {
            continue;
        }
        SCOPED_TRACE(row.value);
        protobuf_encoder enc;
        ASSERT_EQ(protobuf_encoder_init(&enc), 0);
        ASSERT_EQ(protobuf_encoder_append_main_msg(&enc), 0);
        const auto value = static_cast<uint32_t>(row.value);
        ASSERT_EQ(protobuf_encoder_append_uint32(&enc, 1, nullptr, &value), 0);
        EXPECT_EQ(hex(enc.tail->varint, enc.tail->varint_len), row.bytes);
        protobuf_encoder_exit(&enc);
    }
}

struct TagCase {
    int field_number;
    uint32_t kind;  // which appender
    uint8_t stored; // the node's field_number
    uint8_t tag;    // the first byte of the output
};

// Fields 1 to 15 are standard; 16 to 31 set the top bit; from 32 on the high bits are
// lost; 0 and out-of-range ints are written as they come, cut to 8 bits.
const TagCase kTagCases[] = {
    {1, PROTOBUF_ENCODER_KIND_UINT32, 1, 0x08},
    {1, PROTOBUF_ENCODER_KIND_FIXED64, 1, 0x09},
    {1, PROTOBUF_ENCODER_KIND_BYTES, 1, 0x0A},
    {1, PROTOBUF_ENCODER_KIND_FIXED32, 1, 0x0D},
    {3, PROTOBUF_ENCODER_KIND_SUBMSG_START, 3, 0x1A},
    {15, PROTOBUF_ENCODER_KIND_UINT32, 15, 0x78},
    {15, PROTOBUF_ENCODER_KIND_FIXED32, 15, 0x7D},
    {16, PROTOBUF_ENCODER_KIND_UINT32, 16, 0x80},
    {16, PROTOBUF_ENCODER_KIND_STRING, 16, 0x82},
    {31, PROTOBUF_ENCODER_KIND_UINT32, 31, 0xF8},
    {31, PROTOBUF_ENCODER_KIND_STRING, 31, 0xFA},
    {31, PROTOBUF_ENCODER_KIND_FIXED32, 31, 0xFD},
    {32, PROTOBUF_ENCODER_KIND_UINT32, 32, 0x00},
    {32, PROTOBUF_ENCODER_KIND_BYTES, 32, 0x02},
    {33, PROTOBUF_ENCODER_KIND_BOOL, 33, 0x08},
    {0, PROTOBUF_ENCODER_KIND_UINT32, 0, 0x00},
    {0, PROTOBUF_ENCODER_KIND_FIXED64, 0, 0x01},
    {256, PROTOBUF_ENCODER_KIND_UINT32, 0, 0x00},
    {257, PROTOBUF_ENCODER_KIND_ENUMVAL, 1, 0x08},
    {-1, PROTOBUF_ENCODER_KIND_UINT32, 255, 0xF8},
    {-1, PROTOBUF_ENCODER_KIND_SUBMSG_START, 255, 0xFA},
};

// A field of the kind, or for a start an empty nested message.
int append_of_kind(protobuf_encoder *enc, uint32_t kind, int field) {
    static const uint32_t u32 = 1;
    static const uint64_t u64 = 1;
    static const uint8_t byte = 0x2A;
    switch (kind) {
    case PROTOBUF_ENCODER_KIND_UINT32:
        return protobuf_encoder_append_uint32(enc, field, nullptr, &u32);
    case PROTOBUF_ENCODER_KIND_FIXED32:
        return protobuf_encoder_append_fixed32(enc, field, nullptr, &u32);
    case PROTOBUF_ENCODER_KIND_FIXED64:
        return protobuf_encoder_append_fixed64(enc, field, nullptr, &u64);
    case PROTOBUF_ENCODER_KIND_BYTES:
        return protobuf_encoder_append_bytes(enc, field, nullptr, &byte, 1);
    case PROTOBUF_ENCODER_KIND_STRING:
        return protobuf_encoder_append_string(enc, field, nullptr, "x");
    case PROTOBUF_ENCODER_KIND_BOOL:
        return protobuf_encoder_append_bool(enc, field, nullptr, true);
    case PROTOBUF_ENCODER_KIND_ENUMVAL:
        return protobuf_encoder_append_enumval(enc, field, nullptr, 1);
    case PROTOBUF_ENCODER_KIND_SUBMSG_START: {
        int rc = protobuf_encoder_append_submsg_start(enc, field);
        return rc != 0 ? rc : protobuf_encoder_append_submsg_end(enc);
    }
    default:
        ADD_FAILURE() << "no appender " << zeltest::kind_name(kind);
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
}

TEST_F(EncoderTest, TagByteTable) {
    for (const TagCase &row : kTagCases) {
        SCOPED_TRACE(::testing::Message()
                     << "field " << row.field_number << " " << zeltest::kind_name(row.kind));
        protobuf_encoder enc;
        ASSERT_EQ(protobuf_encoder_init(&enc), 0);
        ASSERT_EQ(protobuf_encoder_append_main_msg(&enc), 0);
        ASSERT_EQ(append_of_kind(&enc, row.kind, row.field_number), 0);
        EXPECT_EQ(enc.tail->field_number, row.stored);

        uint8_t *out = nullptr;
        uint32_t out_len = 0;
        ASSERT_EQ(protobuf_encoder_encode(&enc, &out, &out_len), 0);
        ASSERT_GT(out_len, 0u);
        EXPECT_EQ(hex(out, 1), hex(&row.tag, 1));
        slab_cbcontext_free(out, __FILE__, __LINE__);
        protobuf_encoder_exit(&enc);
    }
}

} // namespace
