// The encoder: a node list built by the append calls, turned into one block by
// protobuf_encoder_encode(); and the varint writer it shares with nobody else.
//
// Built without exceptions, RTTI or the C++ runtime: the library is linked by the C
// driver, so nothing here may need libstdc++. From the C library only memcpy and
// strlen are called; allocation goes through the platform's tracking allocator.
#include "zelprotobuf.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zelplatform.h"

#if defined(__GNUC__)
#define ZEL_ALWAYS_INLINE inline __attribute__((always_inline))
#define ZEL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define ZEL_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define ZEL_ALWAYS_INLINE inline
#define ZEL_UNLIKELY(x) (x)
#define ZEL_LIKELY(x) (x)
#endif

namespace {

using Node = protobuf_encoder_node;

// The node kinds, tied to the values callers see in the header.
enum class Kind : uint32_t {
    main_msg = PROTOBUF_ENCODER_KIND_MAIN_MSG,
    submsg_start = PROTOBUF_ENCODER_KIND_SUBMSG_START,
    submsg_end = PROTOBUF_ENCODER_KIND_SUBMSG_END,
    boolean = PROTOBUF_ENCODER_KIND_BOOL,
    string = PROTOBUF_ENCODER_KIND_STRING,
    bytes = PROTOBUF_ENCODER_KIND_BYTES,
    enumval = PROTOBUF_ENCODER_KIND_ENUMVAL,
    uint32 = PROTOBUF_ENCODER_KIND_UINT32,
    uint64 = PROTOBUF_ENCODER_KIND_UINT64,
    fixed32 = PROTOBUF_ENCODER_KIND_FIXED32,
    fixed64 = PROTOBUF_ENCODER_KIND_FIXED64,
};

constexpr uint32_t kind_value(Kind kind) {
    return static_cast<uint32_t>(kind);
}

enum class WireType : uint8_t {
    varint = PROTOBUF_WIRE_VARINT,
    fixed64 = PROTOBUF_WIRE_FIXED64,
    len = PROTOBUF_WIRE_LEN,
    fixed32 = PROTOBUF_WIRE_FIXED32,
};

constexpr int kOk = PROTOBUF_ENCODER_OK;
constexpr int kErrInvalid = PROTOBUF_ENCODER_ERR_INVALID;
constexpr int kErrFull = PROTOBUF_ENCODER_ERR_FULL;
constexpr int kErrTooDeep = PROTOBUF_ENCODER_ERR_TOO_DEEP;
constexpr int kErrNotNested = PROTOBUF_ENCODER_ERR_NOT_NESTED;
constexpr int kErrNoMemory = PROTOBUF_ENCODER_ERR_NO_MEMORY;
constexpr int kErrBrokenList = PROTOBUF_ENCODER_ERR_BROKEN_LIST;
constexpr int kErrIncomplete = PROTOBUF_ENCODER_ERR_INCOMPLETE;
constexpr int kErrOutput = PROTOBUF_ENCODER_ERR_OUTPUT;

constexpr unsigned kMaxDepth = PROTOBUF_ENCODER_MAX_DEPTH;
constexpr unsigned kMaxNodes = PROTOBUF_ENCODER_MAX_NODES;

// Every length on the wire and the encoded size are carried in 32 bits.
constexpr uint64_t kMaxLength = UINT32_MAX;

constexpr unsigned kTagShift = 3;
constexpr unsigned kVarintMaxBytes = sizeof(Node::varint);
constexpr uint64_t kVarintGroupLimit = 0x80; // values below fit in one byte
constexpr uint8_t kVarintMore = 0x80;        // set on every byte but the last
constexpr unsigned kVarintGroupBits = 7;
constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kFixed32Bytes = 4;
constexpr unsigned kFixed64Bytes = 8;

// What a string that fails the UTF-8 check is written as: the field stays in the
// message, visibly marked, instead of carrying bytes a reader would reject.
constexpr char kInvalidUtf8Text[] = "<invalid utf-8>";
constexpr uint64_t kInvalidUtf8Length = sizeof(kInvalidUtf8Text) - 1;
static_assert(kInvalidUtf8Length == 15, "the replacement text is 15 bytes on the wire");

// Writes the varint of `value` into `area` and its byte count (1 to 10) into `count`.
// Most values in a message are small, so the single byte comes first.
constexpr void write_varint(uint64_t value, uint8_t (&area)[kVarintMaxBytes], uint8_t &count) {
    if (value < kVarintGroupLimit) {
        area[0] = static_cast<uint8_t>(value);
        count = 1;
        return;
    }
    unsigned n = 0;
    while (value >= kVarintGroupLimit) {
        area[n++] = static_cast<uint8_t>(static_cast<uint8_t>(value) | kVarintMore);
        value >>= kVarintGroupBits;
    }
    area[n++] = static_cast<uint8_t>(value);
    count = static_cast<uint8_t>(n);
}

// The writer's known answers, checked where it is built.
struct VarintImage {
    uint8_t bytes[kVarintMaxBytes] = {};
    uint8_t count = 0;
};
constexpr VarintImage varint_image(uint64_t value) {
    VarintImage image;
    write_varint(value, image.bytes, image.count);
    return image;
}
static_assert(varint_image(0).count == 1 && varint_image(0).bytes[0] == 0x00, "0");
static_assert(varint_image(127).count == 1 && varint_image(127).bytes[0] == 0x7f, "127");
static_assert(varint_image(128).count == 2 && varint_image(128).bytes[0] == 0x80 &&
                  varint_image(128).bytes[1] == 0x01,
              "128");
static_assert(varint_image(300).count == 2 && varint_image(300).bytes[0] == 0xac &&
                  varint_image(300).bytes[1] == 0x02,
              "300");
static_assert(varint_image(UINT64_MAX).count == kVarintMaxBytes &&
                  varint_image(UINT64_MAX).bytes[8] == 0xff &&
                  varint_image(UINT64_MAX).bytes[9] == 0x01,
              "the largest value takes every byte");

// The one-byte tag: field number and wire type, cut to 8 bits by design.
constexpr uint8_t tag_byte(uint8_t field_number, WireType wire_type) {
    return static_cast<uint8_t>((static_cast<unsigned>(field_number) << kTagShift) |
                                static_cast<unsigned>(wire_type));
}
static_assert(tag_byte(1, WireType::varint) == 0x08, "field 1, varint");
static_assert(tag_byte(16, WireType::varint) == 0x80, "field 16 sets the top bit");
static_assert(tag_byte(32, WireType::len) == 0x02, "field 32 loses its high bits");

// A node starts all zero: the allocator's zero fill is what every field the
// append does not set relies on.
Node *new_node() {
    return static_cast<Node *>(slab_dcalloc(1, sizeof(Node), __FILE__, __LINE__));
}

void release_node(Node *node) {
    slab_cbcontext_free(node, __FILE__, __LINE__);
}

// A node that cannot join a list whose tail was lost. Optimised for speed it is
// out of line, so that the appenders keep nothing alive across their allocation
// for this rare case; optimised for size the one common step holds it.
#if defined(__GNUC__) && !defined(__OPTIMIZE_SIZE__)
__attribute__((noinline, cold))
#endif
int refuse_node(Node *node) {
    release_node(node);
    return kErrBrokenList;
}

// Kinds whose node carries a varint after the tag (the value, or the payload
// length), and kinds whose node points at the caller's payload.
constexpr bool has_varint(Kind kind) {
    return kind == Kind::boolean || kind == Kind::enumval || kind == Kind::uint32 ||
           kind == Kind::uint64 || kind == Kind::string || kind == Kind::bytes;
}
constexpr bool has_payload(Kind kind) {
    return kind == Kind::string || kind == Kind::bytes || kind == Kind::fixed32 ||
           kind == Kind::fixed64;
}

// Optimised for speed, the common step is inlined into each appender, where the
// kind is a constant and the checks that cannot apply to it disappear; optimised
// for size, it stays one function that every appender calls.
#if defined(__GNUC__) && !defined(__OPTIMIZE_SIZE__)
#define ZEL_APPEND_STEP ZEL_ALWAYS_INLINE
#elif defined(__GNUC__)
#define ZEL_APPEND_STEP __attribute__((noinline))
#else
#define ZEL_APPEND_STEP
#endif

// The step every append call shares: the order of its checks fixes which code a
// call returns when several apply. `number` is the value that becomes the varint
// (bool, enum, uint32, uint64) or the payload length (string, bytes, fixed32,
// fixed64); `data` is the caller's payload.
ZEL_APPEND_STEP int append_node(protobuf_encoder *enc, Kind kind, int field_number,
                                const void *data, uint64_t number) {
    if (enc == nullptr || (enc->count == 0) != (kind == Kind::main_msg)) {
        return kErrInvalid;
    }
    // Full means full for every call, also for an end that would create nothing,
    // so that a caller sees the limit where it was reached.
    if (ZEL_UNLIKELY(enc->count == kMaxNodes)) {
        return kErrFull;
    }
    if (kind == Kind::submsg_end) {
        if (ZEL_UNLIKELY(enc->depth == 0)) {
            return kErrNotNested;
        }
        --enc->depth;
        return kOk;
    }
    // A start's node, and the deepest depth, count the level it opens; the
    // encoder's depth takes that level once the node is in the list.
    const unsigned opens = kind == Kind::submsg_start ? 1u : 0u;
    const auto node_depth = [enc, opens] { return static_cast<uint8_t>(enc->depth + opens); };
    if (kind == Kind::submsg_start && ZEL_UNLIKELY(enc->depth == kMaxDepth)) {
        return kErrTooDeep;
    }
    if (node_depth() > enc->deepest_depth) {
        enc->deepest_depth = node_depth();
    }
    Node *node = new_node();
    if (ZEL_UNLIKELY(node == nullptr)) {
        return kErrNoMemory;
    }
    node->kind = kind_value(kind);
    node->field_number = static_cast<uint8_t>(field_number);
    node->depth = node_depth();
    if (has_payload(kind)) {
        node->data = data;
        node->payload_len = number;
    }
    if (has_varint(kind)) {
        write_varint(number, node->varint, node->varint_len);
    }
    if (enc->head == nullptr) {
        enc->head = node;
    } else if (ZEL_UNLIKELY(enc->tail == nullptr)) {
        return refuse_node(node);
    } else {
        enc->tail->next = node;
    }
    enc->tail = node;
    enc->depth = node_depth();
    ++enc->count;
    return kOk;
}

// How the emission copies into the block, whose positions have no alignment. Where
// the machine loads and stores at any address (x86, ARMv6 and later), a copy of a
// fixed size is a few plain moves; where it does not (ARMv5), the compiler makes
// each such copy a call, so bytes are moved one by one instead.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) ||                            \
    defined(__ARM_FEATURE_UNALIGNED)
constexpr bool kUnalignedAccess = true;
#else
constexpr bool kUnalignedAccess = false;
#endif

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#else
constexpr bool kHostLittleEndian = false;
#endif

// The caller's fixed value, read at any address.
template <typename T> ZEL_ALWAYS_INLINE T load_fixed(const void *data) {
    T value = 0;
    if constexpr (kUnalignedAccess) {
        memcpy(&value, data, sizeof value);
    } else {
        const auto *bytes = static_cast<const uint8_t *>(data);
        for (unsigned i = 0; i < sizeof value; ++i) {
            const unsigned byte = kHostLittleEndian ? i : sizeof value - 1 - i;
            value = static_cast<T>(value | static_cast<T>(T{bytes[i]} << (kBitsPerByte * byte)));
        }
    }
    return value;
}

// A fixed value's bytes, least significant first, whatever the host. On a
// little-endian host they are the value's own bytes in memory order.
template <typename T> ZEL_ALWAYS_INLINE uint8_t *put_le(uint8_t *out, T value) {
    if constexpr (kHostLittleEndian && kUnalignedAccess) {
        memcpy(out, &value, sizeof value);
    } else {
        for (unsigned i = 0; i < sizeof value; ++i) {
            out[i] = static_cast<uint8_t>(value >> (kBitsPerByte * i));
        }
    }
    return out + sizeof value;
}

// Where unaligned moves are cheap, short copies are inlined as a few fixed-size
// moves; optimised for size, every copy is one call instead.
#if defined(__OPTIMIZE_SIZE__)
constexpr bool kInlineShortCopies = false;
#else
constexpr bool kInlineShortCopies = kUnalignedAccess;
#endif

// A varint stored in a node, behind its tag. Away from the end of the block the
// whole varint area is copied at its fixed size, with no call and no loop; the
// bytes past the varint are overwritten by what follows. Byte by byte, the copy
// stops after the byte without the continuation bit, which also keeps the compiler
// from turning the loop into a call.
ZEL_ALWAYS_INLINE uint8_t *put_tagged_varint(uint8_t *out, const uint8_t *end, uint8_t tag,
                                             const Node *node) {
    out[0] = tag;
    if constexpr (kInlineShortCopies) {
        const auto remaining = static_cast<size_t>(end - out);
        if (ZEL_LIKELY(remaining > kVarintMaxBytes)) {
            memcpy(out + 1, node->varint, kVarintMaxBytes);
        } else {
            memcpy(out + 1, node->varint, node->varint_len);
        }
    } else if constexpr (kUnalignedAccess) {
        (void)end;
        memcpy(out + 1, node->varint, node->varint_len);
    } else {
        (void)end;
        unsigned i = 0;
        uint8_t byte;
        do {
            byte = node->varint[i];
            out[1 + i] = byte;
            ++i;
        } while ((byte & kVarintMore) != 0 && i < node->varint_len);
    }
    return out + 1 + node->varint_len;
}

// The bytes a node takes on the wire, its tag included. For a start, the size of
// its contents must already be settled.
ZEL_ALWAYS_INLINE uint64_t wire_size(const Node *node) {
    return 1u + node->varint_len + node->payload_len;
}

#if defined(__OPTIMIZE_SIZE__)
constexpr bool kFlatPrefix = false;
#else
constexpr bool kFlatPrefix = true;
#endif

// Works out the size of every nested message and of the whole message, from
// zero, in one walk. open[d] is the container whose contents are at depth d
// (open[0] the main node); `held` is what the innermost open one holds so far, and
// outer[d] what container d held when the next one opened inside it. A container
// closes when a node of a shallower level arrives or the list ends, and only then
// are its length and varint written and its wire size added to its parent. Each
// start is opened and closed once, so the walk costs the same per node at every
// depth. Returns the size of the whole message, also stored in the main node.
uint64_t settle_sizes(Node *main) {
    Node *open[kMaxDepth + 1];
    uint64_t outer[kMaxDepth + 1];
    unsigned top = 0;
    uint64_t held = 0;
    open[0] = main;

    // Up to the first start nothing is open but the main node, so the sizes only
    // add up, whatever the depths say; in a flat message that is the whole walk.
    // Optimised for size, the general walk below does this part too.
    Node *node = main->next;
    if constexpr (kFlatPrefix) {
        while (node != nullptr && node->kind != kind_value(Kind::submsg_start)) {
            held += wire_size(node);
            node = node->next;
        }
    }

    // The end of the list closes every container still open, as a node of the
    // main message's level would.
    for (;; node = node->next) {
        const bool is_start = node != nullptr && node->kind == kind_value(Kind::submsg_start);
        // A start's depth is that of its contents; it counts one level up.
        const unsigned level = node == nullptr ? 0u : node->depth - (is_start ? 1u : 0u);
        while (top > level) {
            Node *start = open[top];
            start->payload_len = held;
            write_varint(held, start->varint, start->varint_len);
            --top;
            held = outer[top] + wire_size(start);
        }
        if (node == nullptr) {
            break;
        }
        if (is_start) {
            outer[top] = held;
            open[++top] = node;
            held = 0;
        } else {
            held += wire_size(node);
        }
    }
    main->payload_len = held;
    write_varint(held, main->varint, main->varint_len);
    return held;
}

// Copies a string's or bytes' payload. Where unaligned moves are cheap, short
// payloads, the common case in a record, are copied with two fixed-size copies that
// may overlap, which need no call; no byte outside the payload is read. Empty bytes
// may come without a pointer, which memcpy must not see.
constexpr size_t kShortPayload = 16;
ZEL_ALWAYS_INLINE void put_payload(uint8_t *out, const uint8_t *data, size_t length) {
    if (!kInlineShortCopies || length > kShortPayload) {
        if (length != 0) {
            memcpy(out, data, length);
        }
    } else if (length >= sizeof(uint64_t)) {
        memcpy(out, data, sizeof(uint64_t));
        memcpy(out + length - sizeof(uint64_t), data + length - sizeof(uint64_t), sizeof(uint64_t));
    } else if (length >= sizeof(uint32_t)) {
        memcpy(out, data, sizeof(uint32_t));
        memcpy(out + length - sizeof(uint32_t), data + length - sizeof(uint32_t), sizeof(uint32_t));
    } else if (length != 0) {
        out[0] = data[0];
        out[length / 2] = data[length / 2];
        out[length - 1] = data[length - 1];
    }
}

// A string's or bytes' payload behind its length; returns the position after it.
ZEL_ALWAYS_INLINE uint8_t *put_payload(uint8_t *out, const Node *node) {
    const size_t length = static_cast<size_t>(node->payload_len);
    put_payload(out, static_cast<const uint8_t *>(node->data), length);
    return out + length;
}

#if defined(__OPTIMIZE_SIZE__)
constexpr bool kSharedVarintArm = true;
#else
constexpr bool kSharedVarintArm = false;
#endif

// The kinds as bits of a set, for the size-optimised emission's few tests per
// node (unused where speed counts).
constexpr uint32_t kind_bit(Kind kind) {
    return uint32_t{1} << kind_value(kind);
}
constexpr uint32_t kLengthKinds =
    kind_bit(Kind::submsg_start) | kind_bit(Kind::string) | kind_bit(Kind::bytes);
constexpr uint32_t kPayloadKinds = kind_bit(Kind::string) | kind_bit(Kind::bytes);
constexpr uint32_t kVarintKinds = kind_bit(Kind::boolean) | kind_bit(Kind::enumval) |
                                  kind_bit(Kind::uint32) | kind_bit(Kind::uint64);
constexpr unsigned kKindBits = 32;
[[maybe_unused]] constexpr bool kind_in(uint32_t kind, uint32_t set) {
    return kind < kKindBits && ((set >> kind) & 1u) != 0;
}

// A fixed-width field: its tag, then the caller's value, least significant byte
// first.
template <typename T>
ZEL_ALWAYS_INLINE uint8_t *put_fixed(uint8_t *out, uint8_t field_number, WireType wire_type,
                                     const Node *node) {
    *out++ = tag_byte(field_number, wire_type);
    return put_le(out, load_fixed<T>(node->data));
}

// One node on the wire. Optimised for speed, each kind has its own arm with its
// tag bits as a constant; optimised for size, the kinds that carry a varint share
// one arm, found by a test of a set.
ZEL_ALWAYS_INLINE uint8_t *put_node(uint8_t *out, const uint8_t *end, const Node *node) {
    const uint32_t kind = node->kind;
    const uint8_t field_number = node->field_number;
    if constexpr (kSharedVarintArm) {
        if (kind_in(kind, kLengthKinds | kVarintKinds)) {
            const WireType wire_type =
                kind_in(kind, kLengthKinds) ? WireType::len : WireType::varint;
            out = put_tagged_varint(out, end, tag_byte(field_number, wire_type), node);
            return kind_in(kind, kPayloadKinds) ? put_payload(out, node) : out;
        }
        if (kind == kind_value(Kind::fixed64)) {
            return put_fixed<uint64_t>(out, field_number, WireType::fixed64, node);
        }
        if (kind == kind_value(Kind::fixed32)) {
            return put_fixed<uint32_t>(out, field_number, WireType::fixed32, node);
        }
        return out;
    } else {
        switch (kind) {
        case kind_value(Kind::boolean):
        case kind_value(Kind::enumval):
        case kind_value(Kind::uint32):
        case kind_value(Kind::uint64):
            return put_tagged_varint(out, end, tag_byte(field_number, WireType::varint), node);
        case kind_value(Kind::submsg_start):
            return put_tagged_varint(out, end, tag_byte(field_number, WireType::len), node);
        case kind_value(Kind::string):
        case kind_value(Kind::bytes):
            out = put_tagged_varint(out, end, tag_byte(field_number, WireType::len), node);
            return put_payload(out, node);
        case kind_value(Kind::fixed64):
            return put_fixed<uint64_t>(out, field_number, WireType::fixed64, node);
        case kind_value(Kind::fixed32):
            return put_fixed<uint32_t>(out, field_number, WireType::fixed32, node);
        default:
            // The main node, and kinds no appender makes, write nothing.
            return out;
        }
    }
}

// Writes every node after the main one, in list order, into the `size` bytes at
// `out`, which the sizes of the nodes fill exactly.
void emit(const Node *main, uint8_t *out, uint32_t size) {
    const uint8_t *const end = out + size;
    for (const Node *node = main->next; node != nullptr; node = node->next) {
        out = put_node(out, end, node);
    }
}

} // namespace

extern "C" {

int protobuf_encoder_init(protobuf_encoder *enc) {
    if (enc == nullptr) {
        return kErrInvalid;
    }
    enc->deepest_depth = 0;
    enc->depth = 0;
    enc->count = 0;
    enc->head = nullptr;
    enc->tail = nullptr;
    return kOk;
}

int protobuf_encoder_append_main_msg(protobuf_encoder *enc) {
    return append_node(enc, Kind::main_msg, 0, nullptr, 0);
}

int protobuf_encoder_append_submsg_start(protobuf_encoder *enc, int field_number) {
    return append_node(enc, Kind::submsg_start, field_number, nullptr, 0);
}

int protobuf_encoder_append_submsg_end(protobuf_encoder *enc) {
    return append_node(enc, Kind::submsg_end, 0, nullptr, 0);
}

int protobuf_encoder_append_bool(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                 bool value) {
    return append_node(enc, Kind::boolean, field_number, nullptr, value ? 1u : 0u);
}

int protobuf_encoder_append_enumval(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                    int32_t value) {
    if (value < 0) {
        return kErrInvalid;
    }
    return append_node(enc, Kind::enumval, field_number, nullptr, static_cast<uint64_t>(value));
}

int protobuf_encoder_append_uint32(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                   const uint32_t *value) {
    if (value == nullptr) {
        return kErrInvalid;
    }
    return append_node(enc, Kind::uint32, field_number, nullptr, *value);
}

int protobuf_encoder_append_uint64(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                   const uint64_t *value) {
    if (value == nullptr) {
        return kErrInvalid;
    }
    return append_node(enc, Kind::uint64, field_number, nullptr, *value);
}

int protobuf_encoder_append_fixed32(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                    const uint32_t *value) {
    if (value == nullptr) {
        return kErrInvalid;
    }
    return append_node(enc, Kind::fixed32, field_number, value, kFixed32Bytes);
}

int protobuf_encoder_append_fixed64(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                    const uint64_t *value) {
    if (value == nullptr) {
        return kErrInvalid;
    }
    return append_node(enc, Kind::fixed64, field_number, value, kFixed64Bytes);
}

int protobuf_encoder_append_string(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                   const char *text) {
    if (text == nullptr) {
        return kErrInvalid;
    }
    const uint64_t length = strlen(text);
    if (length > kMaxLength) {
        return kErrInvalid;
    }
    // The UTF-8 check needs nothing of the encoder, so it comes before the common
    // step. It is the platform's check of NUL-terminated text, the one callers of
    // the platform know the appender by.
    const bool valid = is_utf8_string(text) != 0;
    return append_node(enc, Kind::string, field_number, valid ? text : kInvalidUtf8Text,
                       valid ? length : kInvalidUtf8Length);
}

int protobuf_encoder_append_bytes(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                  const void *bytes, uint64_t length) {
    if ((bytes == nullptr && length != 0) || length > kMaxLength) {
        return kErrInvalid;
    }
    return append_node(enc, Kind::bytes, field_number, bytes, length);
}

int protobuf_encoder_encode(protobuf_encoder *enc, uint8_t **out, uint32_t *out_len) {
    if (enc == nullptr || out == nullptr || out_len == nullptr || *out != nullptr) {
        return kErrInvalid;
    }
    if (enc->count < 2 || enc->depth != 0 || enc->head == nullptr) {
        return kErrIncomplete;
    }
    Node *main = enc->head;
    // Added up in 64 bits and refused before anything is allocated or read: a
    // size cut to 32 bits would write past the block.
    const uint64_t total = settle_sizes(main);
    if (total > kMaxLength) {
        return kErrOutput;
    }
    const auto size = static_cast<uint32_t>(total);
    auto *block = static_cast<uint8_t *>(slab_dmalloc(size, __FILE__, __LINE__));
    if (block == nullptr) {
        return kErrOutput;
    }
    emit(main, block, size);
    *out = block;
    *out_len = size;
    return kOk;
}

void protobuf_encoder_exit(protobuf_encoder *enc) {
    if (enc == nullptr) {
        return;
    }
    // The head moves on before each release, so the list never points at a
    // released node.
    while (enc->head != nullptr) {
        Node *node = enc->head;
        enc->head = node->next;
        release_node(node);
    }
    enc->tail = nullptr;
    enc->deepest_depth = 0;
    enc->depth = 0;
    enc->count = 0;
}

} // extern "C"
