// The decoder: the registry of messages to enter, the walk over a buffer with
// its callbacks, the varint reading rule, and the typed field readers.
//
// Safety rule of this file: no byte outside the caller's buffer is ever read,
// whatever the input. Every length is compared with what remains, as
// `remaining < length` and in 64 bits before it is narrowed; nothing is computed
// as `pointer + length` for a comparison, which could wrap on a 32-bit target.
// The readers are defined here, so the header's inline forms of them stay out.
#define ZELPROTOBUF_NO_INLINE_READERS
#include "wire_format.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace zelprotobuf_wire;

constexpr size_t kPathBytes = sizeof(protobuf_decoder_msg::path);
constexpr int8_t kPathEnd = PROTOBUF_DECODER_PATH_END;
// The shortest buffer a decode takes, the payload of a nested message included.
constexpr uint32_t kMinBufferBytes = 2;

// ---------------------------------------------------------------------------
// The varint reading rule
// ---------------------------------------------------------------------------

// A varint as read: its value and the bytes it took, 0 when the input ended
// inside it. Bits beyond the 64th are dropped: the tenth byte gives only bit 63,
// and later bytes are consumed without adding anything.
struct Varint {
    uint64_t value;
    uint32_t length;
};

#if defined(__OPTIMIZE_SIZE__)

// The size build reads a varint past its first byte with one loop that checks
// the bounds on every byte: the unchecked run of ten bytes of the other builds
// costs more code than it saves there (docs/benchmarks.md has both builds'
// figures). Bytes beyond the tenth are consumed without adding anything.
Varint read_varint_loop(const uint8_t *p, uint32_t remaining) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < remaining; ++i) {
        if (i < kVarintMaxBytes) {
            value |= static_cast<uint64_t>(p[i] & kVarintGroupMask) << (kVarintGroupBits * i);
        }
        if (p[i] < kVarintMore) {
            return {value, i + 1};
        }
    }
    return {0, 0};
}

// Most varints of a message are a single byte, so that byte is read first.
inline Varint read_varint(const uint8_t *p, uint32_t remaining) {
    if (remaining != 0 && p[0] < kVarintMore) {
        return {p[0], 1};
    }
    return read_varint_loop(p, remaining);
}

// A field's value takes the same loop.
inline Varint read_value_varint(const uint8_t *p, uint32_t remaining) {
    return read_varint(p, remaining);
}

#else

// The byte of a varint whose groups cross from the low 32 bits into the high:
// bytes 0 to 3 give bits 0 to 27, byte 4 bits 28 to 34.
constexpr uint32_t kVarintSplitByte = 4;
constexpr uint32_t kLowBitsBeforeSplit = kVarintGroupBits * kVarintSplitByte;

// Reads the varint at `p` with its first `limit` bytes (at most ten) known to be
// in reach, so that those are taken without a bounds check each; bytes beyond
// the tenth are only consumed, up to `remaining`. The target has no 64-bit shift,
// and one by a byte's place costs 14 instructions, so the value is gathered as
// two 32-bit halves: the low one from bytes 0 to 4, the high one from byte 4 on.
// Bytes 0 to 3 are taken in straight code: most values past one byte end among
// them, and each then costs a load, a mask, a shift-or and a test, where a loop
// spent ten instructions per byte on its count and its shift by 7 * i.
inline Varint gather_varint(const uint8_t *p, uint32_t limit, uint32_t remaining) {
    const uint32_t low_limit = limit < kVarintSplitByte ? limit : kVarintSplitByte;
    uint32_t low = 0;
    uint32_t i = 0;
#pragma GCC unroll 4
    for (; i < low_limit; ++i) {
        low |= static_cast<uint32_t>(p[i] & kVarintGroupMask) << (kVarintGroupBits * i);
        if (p[i] < kVarintMore) {
            return {low, i + 1};
        }
    }
    uint32_t high = 0;
    if (i < limit) {
        const uint32_t split = p[kVarintSplitByte] & kVarintGroupMask;
        low |= split << kLowBitsBeforeSplit;
        high = split >> (32 - kLowBitsBeforeSplit);
        // Byte 9 gives only bit 63: its group shifted by 31 keeps its lowest bit.
        while (p[i] >= kVarintMore && i + 1 < limit) {
            ++i;
            high |= static_cast<uint32_t>(p[i] & kVarintGroupMask) << (kVarintGroupBits * i - 32);
        }
    }
    const uint64_t value = uint64_t{high} << 32 | low;
    for (; i < remaining; ++i) {
        if (p[i] < kVarintMore) {
            return {value, i + 1};
        }
    }
    return {0, 0};
}

// The reader above for a length past one byte or a value with fewer than ten
// bytes left in its message. It stays out of the walk's line: inlined there, its
// value took the registers the walk keeps for every field.
__attribute__((noinline)) Varint read_varint_within(const uint8_t *p, uint32_t limit,
                                                    uint32_t remaining) {
    return gather_varint(p, limit, remaining);
}

// Most varints of a message are a single byte, so that byte is read first and
// takes no loop at all. Otherwise, with ten bytes at hand, a whole 64-bit varint
// is read without a bounds check per byte.
inline Varint read_varint(const uint8_t *p, uint32_t remaining) {
    if (remaining != 0 && p[0] < kVarintMore) {
        return {p[0], 1};
    }
    if (remaining >= kVarintMaxBytes) {
        return read_varint_within(p, kVarintMaxBytes, remaining);
    }
    return read_varint_within(p, remaining, remaining);
}

// A field's value: values past one byte are common (lengths are not), so with
// ten bytes in reach those are read in the walk's line.
inline Varint read_value_varint(const uint8_t *p, uint32_t remaining) {
    if (remaining != 0 && p[0] < kVarintMore) {
        return {p[0], 1};
    }
    if (remaining >= kVarintMaxBytes) {
        return gather_varint(p, kVarintMaxBytes, remaining);
    }
    return read_varint_within(p, remaining, remaining);
}

#endif

// A length as read: its value in 32 bits and the bytes it took, 0 when the input
// ended inside it. A length the 32 bits cannot hold stands as UINT32_MAX, which is
// more than any buffer's remaining bytes, so that it is past the end all the
// same and every length is compared in 32 bits.
struct Length {
    uint32_t value;
    uint32_t bytes;
};

constexpr uint32_t kLengthTooLong = UINT32_MAX;

// A length of two bytes or more.
Length read_long_length(const uint8_t *p, uint32_t remaining) {
    const Varint v = read_varint(p, remaining);
    return {v.value > kLengthTooLong ? kLengthTooLong : static_cast<uint32_t>(v.value), v.length};
}

// Most lengths are a single byte, which is read first.
inline Length read_length(const uint8_t *p, uint32_t remaining) {
    if (remaining != 0 && p[0] < kVarintMore) {
        return {p[0], 1};
    }
    return read_long_length(p, remaining);
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

// Elements before the end byte; a path with no end byte in its 16 bytes (only a
// record changed by hand) counts as 16, which no lookup can extend.
uint32_t path_length(const int8_t *path) {
    uint32_t n = 0;
    while (n < kPathBytes && path[n] != kPathEnd) {
        ++n;
    }
    return n;
}

// Whether the first `count` elements of two paths are equal.
bool same_elements(const int8_t *a, const int8_t *b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// The registered message that field `field_number` of the current message leads
// to, whose path has `path_len` elements: the newest other descriptor whose path
// is the current one followed by the field number. Null when there is none, and
// for a path of 15 elements, the most a registration takes, which nothing extends.
protobuf_decoder_msg *find_nested(const protobuf_decoder *dec, uint32_t path_len,
                                  uint8_t field_number) {
    if (path_len >= kPathBytes - 1) {
        return nullptr;
    }
    const protobuf_decoder_msg *const current = dec->current;
    // The element at path_len lies at the same offset in every descriptor: read
    // there as one of the descriptor's bytes, it costs a single load with a register
    // offset, where m->path[path_len] took an add and a load per descriptor.
    const size_t at = offsetof(protobuf_decoder_msg, path) + path_len;
    constexpr auto kEndByte = static_cast<unsigned char>(kPathEnd);
    for (protobuf_decoder_msg *m = dec->msgs; m != nullptr; m = m->next) {
        // The current message's own path ends at path_len, where no field number
        // stands, so it never matches itself.
        const auto *bytes = reinterpret_cast<const unsigned char *>(m);
        if (bytes[at] == field_number && bytes[at + 1] == kEndByte &&
            same_elements(m->path, current->path, path_len)) {
            return m;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

int call_field(protobuf_decoder *dec, protobuf_decoder_field *field) {
    return dec->field_cb != nullptr ? dec->field_cb(dec, field, dec->user_data) : 0;
}

int call_msg(protobuf_decoder *dec, const protobuf_decoder_msg *msg) {
    return dec->msg_cb != nullptr ? dec->msg_cb(dec, msg, dec->user_data) : 0;
}

// A fixed-width field of `size` bytes starting at `p`: false when fewer remain.
bool take_fixed(protobuf_decoder_field *field, uint32_t size, const uint8_t *p,
                uint32_t remaining) {
    if (remaining < size) {
        return false;
    }
    field->data = p;
    field->value = size;
    return true;
}

// A nested message the walk is inside: what remains of its parent's bytes after
// the nested payload, and the parent, current again once the payload is read. The
// payload lies where the parent's bytes go on, so no position is kept.
struct Open {
    uint32_t remaining;
    protobuf_decoder_msg *parent;
};

// What the outermost message's entry holds as its parent's remaining bytes: no
// nested message leaves that many, since its tag took a byte of a buffer of at
// most UINT32_MAX.
constexpr uint32_t kOutermost = UINT32_MAX;

// The fields of the current message's body, whose path has `path_len` elements,
// and of every registered message nested in it. The walk is one loop: entering a
// nested message keeps its parent in `open`, and the end of its payload takes the
// parent back, so that the stack stays the same at any depth. A message is kept
// at the length of the path it was read with, which find_nested extends only
// below 15 elements.
//
// The walk stays a function of its own: folded into protobuf_decoder_decode, its
// position, count and depth were kept in the stack around each callback
// (docs/benchmarks.md has the figures).
__attribute__((noinline)) int walk(protobuf_decoder *dec, const uint8_t *p, uint32_t remaining,
                                   uint32_t path_len) {
    // An entry per path length: the outermost message's at its own (0 to 16, 16
    // for a path without an end byte), marked kOutermost, so that reaching its
    // end ends the walk with no length of its own kept; a nested message's at
    // one past its parent's, 15 at most.
    Open open[kPathBytes + 1];
    open[path_len] = {kOutermost, nullptr};
    protobuf_decoder_msg *msg = dec->current;
    for (;;) {
        if (remaining == 0) {
            remaining = open[path_len].remaining;
            if (remaining == kOutermost) {
                return PROTOBUF_DECODER_OK;
            }
            msg = open[path_len].parent;
            --path_len;
            dec->current = msg;
            continue;
        }
        const uint8_t tag = *p;
        ++p;
        --remaining;
        // The record is filled afresh for every field, so that nothing a callback
        // wrote into it reaches the next one: here, and its data and value in the
        // arm of its wire type.
        const uint32_t wire_type = tag & kTagWireTypeMask;
        protobuf_decoder_field field;
        field.field_number = static_cast<uint8_t>(tag >> kTagShift);
        field.wire_type = wire_type;
        field.msg = msg;

        // Wire types 1, 2 and 5 end alike: past the callback, the walk moves past
        // the payload by the low 32 bits of the record's value as the callback left
        // it, which must stay inside what remains. Each arm does so with its own
        // code, so that the wire type is not kept across the callback: kept, it took
        // a register the walk needed for every field (docs/benchmarks.md has the
        // figures). Nothing is taken by address, so that the position and the count
        // stay in registers also where the compiler keeps helpers apart.
        int rc;
        switch (wire_type) {
        case PROTOBUF_WIRE_VARINT: {
            const Varint v = read_value_varint(p, remaining);
            if (v.length == 0) {
                return PROTOBUF_DECODER_ERR_VARINT_TRUNCATED;
            }
            p += v.length;
            remaining -= v.length;
            field.data = nullptr;
            field.value = v.value;
            rc = call_field(dec, &field);
            if (rc != 0) {
                return rc;
            }
            continue;
        }
        case PROTOBUF_WIRE_FIXED64:
            if (!take_fixed(&field, kFixed64Bytes, p, remaining)) {
                return PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED;
            }
            rc = call_field(dec, &field);
            if (rc != 0) {
                return rc;
            }
            if (remaining < static_cast<uint32_t>(field.value)) {
                return PROTOBUF_DECODER_ERR_FIXED64_SKIP_PAST_END;
            }
            p += static_cast<uint32_t>(field.value);
            remaining -= static_cast<uint32_t>(field.value);
            continue;
        case PROTOBUF_WIRE_FIXED32:
            if (!take_fixed(&field, kFixed32Bytes, p, remaining)) {
                return PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED;
            }
            rc = call_field(dec, &field);
            if (rc != 0) {
                return rc;
            }
            if (remaining < static_cast<uint32_t>(field.value)) {
                return PROTOBUF_DECODER_ERR_FIXED32_SKIP_PAST_END;
            }
            p += static_cast<uint32_t>(field.value);
            remaining -= static_cast<uint32_t>(field.value);
            continue;
        case PROTOBUF_WIRE_LEN: {
            const Length n = read_length(p, remaining);
            if (n.bytes == 0) {
                return PROTOBUF_DECODER_ERR_LENGTH_TRUNCATED;
            }
            p += n.bytes;
            remaining -= n.bytes;
            if (remaining < n.value) {
                return PROTOBUF_DECODER_ERR_LENGTH_PAST_END;
            }
            protobuf_decoder_msg *nested = find_nested(dec, path_len, field.field_number);
            if (nested != nullptr) {
                // A registered message is announced, then its payload, held to the
                // rule of a whole buffer (two bytes at least, when there is one),
                // is read as the current message's body.
                rc = call_msg(dec, nested);
                if (rc != 0) {
                    return rc;
                }
                const uint32_t length = n.value;
                if (length < kMinBufferBytes) {
                    if (length == 0) {
                        continue;
                    }
                    return PROTOBUF_DECODER_ERR_INVALID;
                }
                ++path_len;
                open[path_len] = {remaining - length, dec->current};
                remaining = length;
                msg = nested;
                dec->current = nested;
                continue;
            }
            field.data = p;
            field.value = n.value;
            rc = call_field(dec, &field);
            break;
        }
        default:
            // Wire types 3, 4, 6 and 7 are never written; their tag stands alone.
            continue;
        }
        if (rc != 0) {
            return rc;
        }
        const auto skip = static_cast<uint32_t>(field.value);
        if (remaining < skip) {
            return PROTOBUF_DECODER_ERR_LENGTH_SKIP_PAST_END;
        }
        p += skip;
        remaining -= skip;
    }
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

// Stores the path given as int arguments, ended by a negative one, and stops at
// the first element that cannot be taken.
int read_path(int8_t *path, bool is_main, va_list args) {
    uint32_t count = 0;
    for (;;) {
        const int element = va_arg(args, int);
        if (element > PROTOBUF_DECODER_MAX_ELEMENT) {
            return PROTOBUF_DECODER_ERR_PATH_ELEMENT;
        }
        if (element < 0) {
            path[count] = kPathEnd;
            return count == 0 ? PROTOBUF_DECODER_ERR_PATH_EMPTY : PROTOBUF_DECODER_OK;
        }
        path[count] = static_cast<int8_t>(element);
        ++count;
        if (is_main) {
            if (count != 1) {
                return PROTOBUF_DECODER_ERR_MAIN_PATH;
            }
        } else if (count > PROTOBUF_DECODER_MAX_PATH) {
            return PROTOBUF_DECODER_ERR_PATH_TOO_LONG;
        }
    }
}

// Fixed-width values are assembled from bytes, least significant first: the
// input may be unaligned, and the host's byte order does not matter. Compilers
// turn the expression into a single load where the target allows it.
uint32_t load_le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t load_le64(const uint8_t *p) {
    return uint64_t{load_le32(p)} | uint64_t{load_le32(p + 4)} << 32;
}

// The guard every reader shares: a record, a place for the output, and the wire
// type the reader turns into its value.
bool readable(const protobuf_decoder_field *field, const void *out, uint32_t wire_type) {
    return field != nullptr && out != nullptr && field->wire_type == wire_type;
}

} // namespace

extern "C" {

int protobuf_decoder_init(protobuf_decoder *dec, protobuf_decoder_msg_cb msg_cb,
                          protobuf_decoder_field_cb field_cb, void *user_data) {
    if (dec == nullptr || (msg_cb == nullptr && field_cb == nullptr)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    dec->msg_cb = msg_cb;
    dec->field_cb = field_cb;
    dec->current = nullptr;
    dec->msgs = nullptr;
    dec->user_data = user_data;
    return PROTOBUF_DECODER_OK;
}

int protobuf_decoder_append_msg(protobuf_decoder *dec, int32_t id, void *ignored, ...) {
    if (dec == nullptr) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    // The first registration is the main message, which callers know as id 0.
    const bool is_main = dec->current == nullptr;
    if (is_main && id != 0) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    auto *msg = static_cast<protobuf_decoder_msg *>(
        slab_dcalloc(1, sizeof(protobuf_decoder_msg), __FILE__, __LINE__));
    if (msg == nullptr) {
        return PROTOBUF_DECODER_ERR_NO_MEMORY;
    }
    msg->id = id;

    va_list args;
    va_start(args, ignored);
    const int rc = read_path(msg->path, is_main, args);
    va_end(args);
    if (rc != PROTOBUF_DECODER_OK) {
        slab_cbcontext_free(msg, __FILE__, __LINE__);
        return rc;
    }

    if (is_main) {
        msg->is_main = 1;
        dec->current = msg;
    }
    msg->next = dec->msgs;
    dec->msgs = msg;
    return PROTOBUF_DECODER_OK;
}

void protobuf_decoder_exit(protobuf_decoder *dec) {
    if (dec == nullptr) {
        return;
    }
    dec->current = nullptr;
    dec->msg_cb = nullptr;
    dec->field_cb = nullptr;
    while (dec->msgs != nullptr) {
        protobuf_decoder_msg *msg = dec->msgs;
        dec->msgs = msg->next;
        slab_cbcontext_free(msg, __FILE__, __LINE__);
    }
}

int protobuf_decoder_decode(protobuf_decoder *dec, const uint8_t *buf, uint32_t len) {
    if (dec == nullptr || buf == nullptr || dec->current == nullptr || len < kMinBufferBytes) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    protobuf_decoder_msg *const current = dec->current;
    // The main message is announced here, as the walk announces a nested one.
    if (current->is_main != 0) {
        const int rc = call_msg(dec, current);
        if (rc != 0) {
            return rc;
        }
    }
    // The walk returns wherever it stopped; the message current before it is
    // current again after it, also when it stops inside a nested message.
    const int rc = walk(dec, buf, len, path_length(current->path));
    dec->current = current;
    return rc;
}

int protobuf_decoder_read_bool(const protobuf_decoder_field *field, void *ignored, bool *out) {
    (void)ignored;
    if (!readable(field, out, PROTOBUF_WIRE_VARINT)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = field->value != 0;
    return PROTOBUF_DECODER_OK;
}

int protobuf_decoder_read_enumval(const protobuf_decoder_field *field, void *ignored,
                                  int32_t *out) {
    (void)ignored;
    if (!readable(field, out, PROTOBUF_WIRE_VARINT)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = static_cast<int32_t>(static_cast<uint32_t>(field->value));
    return PROTOBUF_DECODER_OK;
}

int protobuf_decoder_read_uint32(const protobuf_decoder_field *field, void *ignored,
                                 uint32_t *out) {
    (void)ignored;
    if (!readable(field, out, PROTOBUF_WIRE_VARINT)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = static_cast<uint32_t>(field->value);
    return PROTOBUF_DECODER_OK;
}

int protobuf_decoder_read_uint64(const protobuf_decoder_field *field, void *ignored,
                                 uint64_t *out) {
    (void)ignored;
    if (!readable(field, out, PROTOBUF_WIRE_VARINT)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = field->value;
    return PROTOBUF_DECODER_OK;
}

int protobuf_decoder_read_fixed32(const protobuf_decoder_field *field, void *ignored,
                                  uint32_t *out) {
    (void)ignored;
    if (!readable(field, out, PROTOBUF_WIRE_FIXED32) || field->data == nullptr) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = load_le32(field->data);
    return PROTOBUF_DECODER_OK;
}

int protobuf_decoder_read_fixed64(const protobuf_decoder_field *field, void *ignored,
                                  uint64_t *out) {
    (void)ignored;
    if (!readable(field, out, PROTOBUF_WIRE_FIXED64) || field->data == nullptr) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = load_le64(field->data);
    return PROTOBUF_DECODER_OK;
}

int protobuf_decoder_read_string(const protobuf_decoder_field *field, void *ignored, char **out) {
    (void)ignored;
    if (!readable(field, out, PROTOBUF_WIRE_LEN)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    const uint32_t length = static_cast<uint32_t>(field->value);
    // An empty payload needs no source bytes, so a record without data still works.
    const char *text = length != 0 ? reinterpret_cast<const char *>(field->data) : "";
    if (text == nullptr) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    if (is_utf8_string_len(text, length) == 0) {
        return PROTOBUF_DECODER_ERR_NOT_UTF8;
    }
    char *copy = slab_dstrndup(text, length, __FILE__, __LINE__);
    if (copy == nullptr) {
        return PROTOBUF_DECODER_ERR_STRING_NO_MEMORY;
    }
    *out = copy;
    return PROTOBUF_DECODER_OK;
}

int protobuf_decoder_read_bytes(const protobuf_decoder_field *field, void *ignored, uint8_t **out,
                                uint64_t *out_len) {
    (void)ignored;
    if (!readable(field, out, PROTOBUF_WIRE_LEN) || out_len == nullptr) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    const uint32_t length = static_cast<uint32_t>(field->value);
    if (length != 0 && field->data == nullptr) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    auto *block = static_cast<uint8_t *>(slab_dmalloc(length, __FILE__, __LINE__));
    if (block == nullptr) {
        return PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY;
    }
    if (length != 0) {
        memcpy(block, field->data, length);
    }
    // The length given out is what was copied: bits above the low 32 (a callback
    // may leave them, and only the low 32 count) would claim bytes the block lacks.
    *out = block;
    *out_len = length;
    return PROTOBUF_DECODER_OK;
}

} // extern "C"
