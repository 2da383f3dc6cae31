// Fixed-width values at every alignment. The target's ARM cores fault, or silently
// rotate, on some unaligned loads, and UndefinedBehaviorSanitizer's alignment check
// (in the sanitizer build) reports any load through a misaligned pointer: fixed32
// and fixed64 values are written by the encoder at every offset from 0 to 7 of its
// output, and read by the decoder at every offset from 0 to 7 of an odd-aligned
// buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kValue32 = 0x04030201u;
constexpr uint64_t kValue64 = 0x0807060504030201ULL;

// The little-endian bytes of the values, 01 02 03 ...
Bytes le(uint64_t value, size_t width) {
    Bytes out;
    for (size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return out;
}

// A buffer whose usable part starts at an odd address, with room to place a
// message at any offset from 0 to 7 of it.
class OddBuffer {
  public:
    uint8_t *at(size_t offset) { return storage_ + 1 + offset; }

  private:
    alignas(16) uint8_t storage_[512] = {};
};

// The encoder's output, with `lead` bytes of padding in field 1 so that the value
// of the fixed32 in field 2 starts at offset lead + 3 and that of the fixed64 in
// field 3 at offset lead + 8; both then again inside a nested message in field 4.
struct Encoded {
    Bytes wire;
    size_t at32 = 0, at64 = 0, nested32 = 0, nested64 = 0;
    unsigned address32 = 0, address64 = 0; // alignment (mod 8) the encoder wrote them at
};

Encoded encode_at(size_t lead) {
    const Bytes padding(lead, 0xee);
    // The values the encoder borrows until the encode: aligned, as their types ask.
    const uint32_t v32 = kValue32;
    const uint64_t v64 = kValue64;
    protobuf_encoder enc;
    EXPECT_EQ(protobuf_encoder_init(&enc), 0);
    EXPECT_EQ(protobuf_encoder_append_main_msg(&enc), 0);
    EXPECT_EQ(protobuf_encoder_append_bytes(&enc, 1, nullptr, padding.data(), padding.size()), 0);
    EXPECT_EQ(protobuf_encoder_append_fixed32(&enc, 2, nullptr, &v32), 0);
    EXPECT_EQ(protobuf_encoder_append_fixed64(&enc, 3, nullptr, &v64), 0);
    EXPECT_EQ(protobuf_encoder_append_submsg_start(&enc, 4), 0);
    EXPECT_EQ(protobuf_encoder_append_fixed32(&enc, 2, nullptr, &v32), 0);
    EXPECT_EQ(protobuf_encoder_append_fixed64(&enc, 3, nullptr, &v64), 0);
    EXPECT_EQ(protobuf_encoder_append_submsg_end(&enc), 0);
    uint8_t *out = nullptr;
    uint32_t out_len = 0;
    EXPECT_EQ(protobuf_encoder_encode(&enc, &out, &out_len), 0);
    protobuf_encoder_exit(&enc);
    Encoded e;
    // tag, length, padding, tag | value(4) | tag | value(8) | tag, length, tag | ...
    e.at32 = 2 + lead + 1;
    e.at64 = e.at32 + 4 + 1;
    e.nested32 = e.at64 + 8 + 2 + 1;
    e.nested64 = e.nested32 + 4 + 1;
    if (out != nullptr) {
        e.wire.assign(out, out + out_len);
        e.address32 = static_cast<unsigned>(reinterpret_cast<uintptr_t>(out + e.at32) % 8);
        e.address64 = static_cast<unsigned>(reinterpret_cast<uintptr_t>(out + e.at64) % 8);
        slab_cbcontext_free(out, __FILE__, __LINE__);
    }
    return e;
}

class Alignment : public zeltest::LeakChecked {};

TEST_F(Alignment, EncoderWritesFixedValuesAtEveryOffset) {
    std::vector<bool> seen32(8), seen64(8);
    for (size_t lead = 0; lead < 8; ++lead) {
        SCOPED_TRACE(lead);
        const Encoded e = encode_at(lead);
        ASSERT_EQ(e.wire.size(), e.nested64 + 8);
        EXPECT_EQ(Bytes(e.wire.begin() + static_cast<std::ptrdiff_t>(e.at32),
                        e.wire.begin() + static_cast<std::ptrdiff_t>(e.at32 + 4)),
                  le(kValue32, 4));
        EXPECT_EQ(Bytes(e.wire.begin() + static_cast<std::ptrdiff_t>(e.at64),
                        e.wire.begin() + static_cast<std::ptrdiff_t>(e.at64 + 8)),
                  le(kValue64, 8));
        EXPECT_EQ(Bytes(e.wire.begin() + static_cast<std::ptrdiff_t>(e.nested32),
                        e.wire.begin() + static_cast<std::ptrdiff_t>(e.nested32 + 4)),
                  le(kValue32, 4));
        EXPECT_EQ(Bytes(e.wire.end() - 8, e.wire.end()), le(kValue64, 8));
        seen32[e.address32] = true;
        seen64[e.address64] = true;
    }
    // Every address alignment was written to (the block itself is at least 8-byte
    // aligned, so the eight offsets give the eight alignments).
    EXPECT_EQ(seen32, std::vector<bool>(8, true));
    EXPECT_EQ(seen64, std::vector<bool>(8, true));
}

struct Found {
    std::vector<uint32_t> f32;
    std::vector<uint64_t> f64;
    std::vector<const uint8_t *> where;
};

int read_fixed(protobuf_decoder *, protobuf_decoder_field *f, void *user) {
    auto *found = static_cast<Found *>(user);
    if (f->wire_type == PROTOBUF_WIRE_FIXED32) {
        uint32_t v = 0;
        EXPECT_EQ(protobuf_decoder_read_fixed32(f, nullptr, &v), 0);
        found->f32.push_back(v);
        found->where.push_back(f->data);
    } else if (f->wire_type == PROTOBUF_WIRE_FIXED64) {
        uint64_t v = 0;
        EXPECT_EQ(protobuf_decoder_read_fixed64(f, nullptr, &v), 0);
        found->f64.push_back(v);
        found->where.push_back(f->data);
    }
    return 0;
}

TEST_F(Alignment, DecoderReadsFixedValuesAtEveryOffsetOfAnOddBuffer) {
    for (size_t lead = 0; lead < 8; ++lead) {
        const Encoded e = encode_at(lead);
        for (size_t offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE(::testing::Message() << "lead " << lead << ", offset " << offset);
            OddBuffer buffer;
            uint8_t *msg = buffer.at(offset);
            std::memcpy(msg, e.wire.data(), e.wire.size());

            Found found;
            protobuf_decoder dec;
            ASSERT_EQ(protobuf_decoder_init(&dec, nullptr, read_fixed, &found), 0);
            ASSERT_EQ(protobuf_decoder_append_msg(&dec, 0, nullptr, 0, -1), 0);
            ASSERT_EQ(protobuf_decoder_append_msg(&dec, 4, nullptr, 0, 4, -1), 0);
            EXPECT_EQ(protobuf_decoder_decode(&dec, msg, static_cast<uint32_t>(e.wire.size())), 0);
            protobuf_decoder_exit(&dec);

            EXPECT_EQ(found.f32, (std::vector<uint32_t>{kValue32, kValue32}));
            EXPECT_EQ(found.f64, (std::vector<uint64_t>{kValue64, kValue64}));
            EXPECT_EQ(found.where,
                      (std::vector<const uint8_t *>{msg + e.at32, msg + e.at64, msg + e.nested32,
                                                    msg + e.nested64}));
        }
    }
}

// The readers alone, on records whose data points at each of the eight
// alignments: what a caller's own record may hold.
TEST_F(Alignment, ReadersTakeAnyDataPointer) {
    OddBuffer buffer;
    for (size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        uint8_t *at = buffer.at(offset);
        const Bytes bytes = le(kValue64, 8);
        std::memcpy(at, bytes.data(), bytes.size());
        protobuf_decoder_field f32{2, PROTOBUF_WIRE_FIXED32, nullptr, at, 4};
        protobuf_decoder_field f64{3, PROTOBUF_WIRE_FIXED64, nullptr, at, 8};
        uint32_t v32 = 0;
        uint64_t v64 = 0;
        ASSERT_EQ(protobuf_decoder_read_fixed32(&f32, nullptr, &v32), 0);
        ASSERT_EQ(protobuf_decoder_read_fixed64(&f64, nullptr, &v64), 0);
        EXPECT_EQ(v32, kValue32);
        EXPECT_EQ(v64, kValue64);
    }
}

} // namespace
