// The hints on standard tags: where this library's one-byte tag of a field 16 to 31, or a
// tag byte with its top bit set, reads otherwise to a reader of the standard two-byte
// tags (what other protocol buffer libraries write), the dump says how.
#include "dump.h"

#include "wire.h"

#include <cinttypes>

namespace zelpb {
namespace {

// A standard tag is a varint of at most 5 bytes (field numbers have 29 bits).
constexpr size_t kMaxStandardTagBytes = 5;

std::string hex_bytes(const uint8_t *p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += format(i == 0 ? "%02x" : " %02x", p[i]);
    }
    return out;
}

} // namespace

// What a reader of standard two-byte tags makes of the bytes at @p p: "aa 01 as the tag
// of field 21, wire type 2 (length-delimited)".
std::string standard_tag(const uint8_t *p, size_t remaining) {
    const Varint tag =
        read_varint(p, remaining < kMaxStandardTagBytes + 1 ? remaining : kMaxStandardTagBytes + 1);
    if (!tag.complete) {
        return remaining <= kMaxStandardTagBytes
                   ? hex_bytes(p, remaining) + " as a tag that the input cuts off"
                   : hex_bytes(p, kMaxStandardTagBytes) + "... as no tag at all (too long)";
    }
    if (tag.length > kMaxStandardTagBytes || (tag.value >> kTagShift) == 0 ||
        tag.value > UINT32_MAX) {
        return hex_bytes(p, tag.length) + " as no valid tag";
    }
    const auto wire_type = static_cast<unsigned>(tag.value & kWireTypeMask);
    return format("%s as the tag of field %" PRIu64 ", wire type %u (%s)",
                  hex_bytes(p, tag.length).c_str(), tag.value >> kTagShift, wire_type,
                  wire_type_name(wire_type));
}

void Dump::saw_high_field(unsigned number, size_t offset) {
    if (high_field || options.own_tags) {
        return;
    }
    high_field = true;
    high_offset = at(offset);
    high_reading = format("field %u at offset %" PRIu64 " has this library's one-byte tag; "
                          "a reader of standard tags takes %s",
                          number, at(offset), standard_tag(input + offset, size - offset).c_str());
}

std::string Dump::high_note() const {
    return high_reading +
           ", so if another program wrote the message, the dump is wrong from there on "
           "(--own-tags: the message uses one-byte tags)";
}

std::string Dump::standard_tag_hint(size_t offset) const {
    const Varint tag = read_varint(input + offset, size - offset);
    if (!tag.complete || tag.length > kMaxStandardTagBytes ||
        (tag.value >> kTagShift) < kFirstOwnTagField || tag.value > UINT32_MAX ||
        (tag.value & kWireTypeMask) > PROTOBUF_WIRE_FIXED32) {
        return std::string();
    }
    return "; a reader of standard tags takes " + standard_tag(input + offset, size - offset) +
           ((tag.value >> kTagShift) > kMaxFieldNumber
                ? ", a field number that one-byte tags cannot carry"
                : "");
}

} // namespace zelpb
