// The wire format written from its rules, independently of the library, for the
// test suites and the fuzz harnesses alike: the varint writer and reading rule,
// the tag byte, fixed values, strict UTF-8, the field kinds, and bytes as hex text.
// Nothing here needs GoogleTest, so that the fuzz harnesses can include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "zelprotobuf.h"

namespace zeltest {

using Bytes = std::vector<uint8_t>;

// A varint holds 7 bits a byte, least significant first, with the continuation
// bit set on every byte but the last; 64 bits take ten bytes, the tenth holding
// bit 63 alone.
constexpr unsigned kVarintBitsPerByte = 7;
constexpr uint8_t kVarintPayloadBits = 0x7f;
constexpr uint8_t kVarintContinuation = 0x80;
constexpr size_t kVarintMaxBytes = 10;

// A tag byte: the field number above the three bits of the wire type.
constexpr unsigned kTagShift = 3;
constexpr unsigned kWireTypeBits = 7;

inline void put_varint(Bytes &out, uint64_t value) {
    while (value >= kVarintContinuation) {
        out.push_back(static_cast<uint8_t>((value & kVarintPayloadBits) | kVarintContinuation));
        value >>= kVarintBitsPerByte;
    }
    out.push_back(static_cast<uint8_t>(value));
}

inline Bytes varint(uint64_t value) {
    Bytes out;
    put_varint(out, value);
    return out;
}

// The reading rule: every byte up to the first one without the continuation bit
// is consumed, and bits beyond 63 are dropped. False when the bytes end inside
// the varint.
inline bool read_varint(const uint8_t *p, size_t remaining, uint64_t &value, size_t &consumed) {
    value = 0;
    for (size_t i = 0; i < remaining; ++i) {
        const size_t shift = kVarintBitsPerByte * i;
        if (shift < 64) {
            value |= uint64_t{static_cast<uint8_t>(p[i] & kVarintPayloadBits)} << shift;
        }
        if ((p[i] & kVarintContinuation) == 0) {
            consumed = i + 1;
            return true;
        }
    }
    return false;
}

// The tag byte of a field, the field number cut to 8 bits as the encoder stores it.
inline uint8_t tag(int field_number, protobuf_wire_type wire_type) {
    return static_cast<uint8_t>((static_cast<unsigned>(field_number) << kTagShift) |
                                static_cast<unsigned>(wire_type));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A length-delimited field: tag, length varint, payload.
inline Bytes len_field(int field_number, const Bytes &payload) {
    return cat({{tag(field_number, PROTOBUF_WIRE_LEN)}, varint(payload.size()), payload});
}

inline Bytes varint_field(int field_number, uint64_t value) {
    return cat({{tag(field_number, PROTOBUF_WIRE_VARINT)}, varint(value)});
}

// Fixed values: `count` bytes, least significant first.
inline void put_little_endian(Bytes &out, uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

inline uint64_t load_little_endian(const uint8_t *p, unsigned count) {
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        value |= uint64_t{p[i]} << (8 * i);
    }
    return value;
}

// Strict UTF-8 after RFC 3629: shortest forms only, no surrogates, nothing above
// U+10FFFF, no sequence cut short. A NUL byte is a valid character.
inline bool utf8_valid(const uint8_t *p, size_t len) {
    size_t i = 0;
    while (i < len) {
        uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        uint32_t min;
        if (b >= 0xc2 && b <= 0xdf) {
            extra = 1;
            cp = b & 0x1fu;
            min = 0x80;
        } else if (b >= 0xe0 && b <= 0xef) {
            extra = 2;
            cp = b & 0x0fu;
            min = 0x800;
        } else if (b >= 0xf0 && b <= 0xf4) {
            extra = 3;
            cp = b & 0x07u;
            min = 0x10000;
        } else {
            return false;
        }
        if (len - i - 1 < extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            uint8_t c = p[i + k];
            if ((c & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3fu);
        }
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// The field kinds are the header's node kinds (enum protobuf_encoder_kind); these
// are the ones that carry a value, every scalar type a field can have.
constexpr protobuf_encoder_kind kValueKinds[] = {
    PROTOBUF_ENCODER_KIND_BOOL,   PROTOBUF_ENCODER_KIND_ENUMVAL, PROTOBUF_ENCODER_KIND_UINT32,
    PROTOBUF_ENCODER_KIND_UINT64, PROTOBUF_ENCODER_KIND_FIXED32, PROTOBUF_ENCODER_KIND_FIXED64,
    PROTOBUF_ENCODER_KIND_STRING, PROTOBUF_ENCODER_KIND_BYTES};

// The kind as the append call that makes it is named (protobuf_encoder_append_<name>).
inline const char *kind_name(uint32_t kind) {
    switch (kind) {
    case PROTOBUF_ENCODER_KIND_MAIN_MSG:
        return "main_msg";
    case PROTOBUF_ENCODER_KIND_SUBMSG_START:
        return "submsg_start";
    case PROTOBUF_ENCODER_KIND_SUBMSG_END:
        return "submsg_end";
    case PROTOBUF_ENCODER_KIND_BOOL:
        return "bool";
    case PROTOBUF_ENCODER_KIND_STRING:
        return "string";
    case PROTOBUF_ENCODER_KIND_BYTES:
        return "bytes";
    case PROTOBUF_ENCODER_KIND_ENUMVAL:
        return "enumval";
    case PROTOBUF_ENCODER_KIND_UINT32:
        return "uint32";
    case PROTOBUF_ENCODER_KIND_UINT64:
        return "uint64";
    case PROTOBUF_ENCODER_KIND_FIXED32:
        return "fixed32";
    case PROTOBUF_ENCODER_KIND_FIXED64:
        return "fixed64";
    default:
        return "?";
    }
}

// The wire type a field of the kind is written with (a nested message's is LEN).
inline protobuf_wire_type wire_type_of(uint32_t kind) {
    switch (kind) {
    case PROTOBUF_ENCODER_KIND_FIXED32:
        return PROTOBUF_WIRE_FIXED32;
    case PROTOBUF_ENCODER_KIND_FIXED64:
        return PROTOBUF_WIRE_FIXED64;
    case PROTOBUF_ENCODER_KIND_SUBMSG_START:
    case PROTOBUF_ENCODER_KIND_STRING:
    case PROTOBUF_ENCODER_KIND_BYTES:
        return PROTOBUF_WIRE_LEN;
    default:
        return PROTOBUF_WIRE_VARINT;
    }
}

// "08 96 01": how the suites and harnesses write bytes, so that a failure shows them.
inline std::string hex(const void *data, size_t length) {
    std::string text;
    char piece[4];
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(piece, sizeof piece, "%02X", static_cast<unsigned>(bytes[i]));
        if (i != 0) {
            text += ' ';
        }
        text += piece;
    }
    return text;
}

inline std::string hex(const Bytes &bytes) {
    return hex(bytes.data(), bytes.size());
}

} // namespace zeltest
