// The wire vocabulary of the zelpb tool, each rule written once for the reader, the
// printers and the writer: the library's limits, taken from its header; the tag byte's
// layout; the varint reading, writing and fault; the string rule; the bit views of a
// fixed value; the fixed-hex spelling. It calls no other file of the tool.
#ifndef ZELPB_WIRE_H
#define ZELPB_WIRE_H

#include <zelplatform.h>
#include <zelprotobuf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zelpb {

// A tag is one byte, (field number << 3) | wire type.
constexpr unsigned kTagShift = 3;
constexpr uint8_t kWireTypeMask = (1u << kTagShift) - 1;
// The top bit of a varint's byte says that another byte follows.
constexpr uint8_t kContinuation = 0x80;
constexpr uint8_t kVarintPayload = kContinuation - 1;
constexpr unsigned kVarintBits = 7;
// A varint of 64 bits takes at most 10 bytes.
constexpr size_t kMaxVarintBytes = (64 + kVarintBits - 1) / kVarintBits;

// Largest field number a one-byte tag carries.
constexpr unsigned kMaxFieldNumber = UINT8_MAX >> kTagShift;
// Field numbers from here on have one-byte tags with the top bit set, which only this
// library writes; a standard reader takes such a byte as the first of a two-byte tag.
constexpr unsigned kFirstOwnTagField = kContinuation >> kTagShift;

// The largest field number of a standard tag, as other libraries write them: 29 bits,
// the tag's 32 less the wire type.
constexpr uint32_t kMaxStandardFieldNumber = (uint32_t{1} << 29) - 1;
// The text line by which dump says that a message is in standard tags, and encode
// writes it so; a comment to any other reader of the text.
constexpr char kStandardTagsLine[] = "# zelpb: standard tags";
// And the line by which it says that a message read with a schema is in this library's
// one-byte tags, which encode --schema would otherwise not write.
constexpr char kOwnTagsLine[] = "# zelpb: one-byte tags";

// Nested messages the encoder holds open at once.
constexpr size_t kMaxDepth = PROTOBUF_ENCODER_MAX_DEPTH;
// Levels of groups and messages the standard reading reads and writes, as libprotobuf's
// parser bounds its own nesting.
constexpr size_t kMaxStandardDepth = 100;
// Fields and nested messages one encoder holds: its node limit less the main node.
constexpr size_t kMaxFields = PROTOBUF_ENCODER_MAX_NODES - 1;
// Elements of a nested message's path below the main message: the decoder's paths hold
// the main message's root too.
constexpr size_t kMaxMsgPath = PROTOBUF_DECODER_MAX_PATH - 1;
// The decoder reads no message shorter than a tag and a value.
constexpr size_t kMinMessageSize = 2;

constexpr size_t kFixed32Size = 4;
constexpr size_t kFixed64Size = 8;

// A varint read by the decoder's rule: bits at or beyond bit 64 are dropped, every byte
// up to the first without the continuation bit is consumed. For what the decoder gives
// no answer to: why a field failed, the framing of a stream, a packed reading.
struct Varint {
    uint64_t value = 0;
    size_t length = 0; // bytes consumed
    bool complete = false;
};

inline Varint read_varint(const uint8_t *p, size_t remaining) {
    Varint v;
    for (size_t i = 0; i < remaining; ++i) {
        if (i < kMaxVarintBytes) {
            v.value |= static_cast<uint64_t>(p[i] & kVarintPayload) << (kVarintBits * i);
        }
        if ((p[i] & kContinuation) == 0) {
            v.length = i + 1;
            v.complete = true;
            return v;
        }
    }
    v.length = remaining;
    return v;
}

// Bytes of the shortest varint of @p value: what the encoder writes.
inline size_t varint_size(uint64_t value) {
    size_t n = 1;
    while (value >= kContinuation) {
        value >>= kVarintBits;
        ++n;
    }
    return n;
}

// Appends the shortest varint of @p value, as the encoder writes it.
inline void append_varint(std::string &out, uint64_t value) {
    while (value >= kContinuation) {
        out += static_cast<char>((value & kVarintPayload) | kContinuation);
        value >>= kVarintBits;
    }
    out += static_cast<char>(value);
}

// How the bytes of a varint differ from what the encoder writes for its value: the one
// rule for a field's value or length, an element of a packed list and a stream's length
// prefix.
enum class VarintFault : uint8_t {
    None,
    Cut,      // the bytes end before a byte without the continuation bit
    TooLong,  // more than kMaxVarintBytes
    HighBits, // the tenth byte holds bits above the 64th, which reading drops
    Overlong, // longer than the shortest form of its value
};

// The fault of the varint @p v read from @p p.
inline VarintFault varint_fault(const uint8_t *p, const Varint &v) {
    if (v.length > kMaxVarintBytes || (!v.complete && v.length == kMaxVarintBytes)) {
        return VarintFault::TooLong;
    }
    if (!v.complete) {
        return VarintFault::Cut;
    }
    // The tenth byte carries bit 63 alone.
    if (v.length == kMaxVarintBytes && p[kMaxVarintBytes - 1] > 1) {
        return VarintFault::HighBits;
    }
    return v.length > varint_size(v.value) ? VarintFault::Overlong : VarintFault::None;
}

// What @p fault says of the varint @p v, as the end of a sentence about it ("the value of
// field 2 " + this). A cut varint is for the caller to word, who knows what cut it.
inline std::string varint_fault_reason(VarintFault fault, const Varint &v) {
    const std::string most = std::to_string(kMaxVarintBytes);
    switch (fault) {
    case VarintFault::TooLong:
        return v.complete
                   ? "takes " + std::to_string(v.length) + " bytes; a varint takes at most " +
                         most + ", and the decoder drops the rest"
                   : "takes more than " + most + " bytes, the most a varint takes";
    case VarintFault::HighBits:
        return "has bits above the 64th set in its tenth byte, which the decoder drops";
    case VarintFault::Overlong:
        return "takes " + std::to_string(v.length) + " bytes where " +
               std::to_string(varint_size(v.value)) +
               " suffice (a longer form than the encoder writes)";
    case VarintFault::Cut:
        return "ends before its last byte";
    case VarintFault::None:
        break;
    }
    return std::string();
}

// The string rule: a payload is text, which the encoder's string appender writes as it is
// and JSON holds as a string, when it is valid UTF-8 without NUL.
inline bool is_string_payload(const void *data, size_t size) {
    return std::memchr(data, 0, size) == nullptr && is_utf8_string_len(data, size) != 0;
}

// The bit views of a value: the same bits seen as another type of their size, copied
// rather than cast.
template <typename To, typename From> To same_bits(From from) {
    static_assert(sizeof(To) == sizeof(From), "a type of the same size");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}
inline int64_t as_signed(uint64_t value) {
    return same_bits<int64_t>(value);
}
inline uint64_t as_unsigned(int64_t value) {
    return same_bits<uint64_t>(value);
}
// A fixed32's bits are the low 32 of @p bits.
inline float float_of(uint64_t bits) {
    return same_bits<float>(static_cast<uint32_t>(bits));
}
inline double double_of(uint64_t bits) {
    return same_bits<double>(bits);
}
inline uint64_t bits_of(float value) {
    return same_bits<uint32_t>(value);
}
inline uint64_t bits_of(double value) {
    return same_bits<uint64_t>(value);
}

// The fixed-hex spelling of a fixed32 (8 digits) or a fixed64 (16): 0x and exactly
// @p digits lower-case hex digits, into @p text of kFixedHexRoom; its length.
constexpr size_t kFixedHexRoom = 2 + 2 * kFixed64Size;
inline size_t fixed_hex(char *text, uint64_t value, size_t digits) {
    constexpr char kDigits[] = "0123456789abcdef";
    constexpr unsigned kNibble = 4;
    text[0] = '0';
    text[1] = 'x';
    for (size_t i = 0; i < digits; ++i) {
        text[2 + i] = kDigits[(value >> (kNibble * (digits - 1 - i))) & 0xF];
    }
    return 2 + digits;
}

// The wire types of groups, which the library neither writes nor reads; the standard
// reading (other libraries' tags) reads them.
constexpr unsigned kGroupStartWireType = 3;
constexpr unsigned kGroupEndWireType = 4;

// The name of a wire type, as messages print it.
inline const char *wire_type_name(unsigned wire_type) {
    switch (wire_type) {
    case PROTOBUF_WIRE_VARINT:
        return "varint";
    case PROTOBUF_WIRE_FIXED64:
        return "fixed64";
    case PROTOBUF_WIRE_LEN:
        return "length-delimited";
    case kGroupStartWireType:
        return "group start";
    case kGroupEndWireType:
        return "group end";
    case PROTOBUF_WIRE_FIXED32:
        return "fixed32";
    default:
        return "no wire type";
    }
}

} // namespace zelpb

#endif // ZELPB_WIRE_H
