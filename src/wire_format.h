// The wire format's constants, shared by the encoder and the decoder: the
// varint's groups and the one-byte tag. Internal to the library.
#pragma once

#include <cstdint>

#include "zelprotobuf.h"

namespace zelprotobuf_wire {

// A varint is written in groups of 7 bits, least significant first; every byte but
// the last has its top bit set. A 64-bit value takes at most 10 bytes, the size of
// a node's varint area.
constexpr unsigned kVarintMaxBytes = sizeof(protobuf_encoder_node::varint);
constexpr unsigned kVarintGroupBits = 7;
constexpr uint8_t kVarintGroupMask = 0x7F;
constexpr uint8_t kVarintMore = 0x80;
static_assert(kVarintMaxBytes * kVarintGroupBits >= 64, "ten groups hold 64 bits");

// The tag byte: (field number << 3) | wire type, cut to 8 bits.
constexpr unsigned kTagShift = 3;
constexpr uint8_t kTagWireTypeMask = 0x07;

constexpr unsigned kFixed32Bytes = 4;
constexpr unsigned kFixed64Bytes = 8;

} // namespace zelprotobuf_wire
