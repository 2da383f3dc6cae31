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

#include "wire_format.h"
#include "zelplatform.h"

namespace {

using namespace zelprotobuf_wire;
using Node = protobuf_encoder_node;

constexpr unsigned kMaxDepth = PROTOBUF_ENCODER_MAX_DEPTH;
constexpr unsigned kMaxNodes = PROTOBUF_ENCODER_MAX_NODES;

// Every length on the wire and the encoded size are carried in 32 bits.
constexpr uint64_t kMaxLength = UINT32_MAX;

constexpr unsigned kBitsPerByte = 8;

// What a string that fails the UTF-8 check is written as: the field stays in the
// message, visibly marked, instead of carrying bytes a reader would reject.
constexpr char kInvalidUtf8Text[] = "<invalid utf-8>";
constexpr uint64_t kInvalidUtf8Length = sizeof(kInvalidUtf8Text) - 1;
static_assert(kInvalidUtf8Length == 15, "the replacement text is 15 bytes on the wire");

// Writes the varint of `value` into `area` and its byte count (1 to 10) into `count`.
// Most values in a message are small, so the single byte comes first.
constexpr void write_varint(uint64_t value, uint8_t (&area)[kVarintMaxBytes], uint8_t &count) {
    if (value <= kVarintGroupMask) {
        area[0] = static_cast<uint8_t>(value);
        count = 1;
        return;
    }
    unsigned n = 0;
    while (value > kVarintGroupMask) {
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
constexpr uint8_t tag_byte(uint8_t field_number, protobuf_wire_type wire_type) {
    return static_cast<uint8_t>((static_cast<unsigned>(field_number) << kTagShift) |
                                static_cast<unsigned>(wire_type));
}
static_assert(tag_byte(1, PROTOBUF_WIRE_VARINT) == 0x08, "field 1, varint");
static_assert(tag_byte(16, PROTOBUF_WIRE_VARINT) == 0x80, "field 16 sets the top bit");
static_assert(tag_byte(32, PROTOBUF_WIRE_LEN) == 0x02, "field 32 loses its high bits");

// A node starts all zero: the allocator's zero fill is what every field the
// append does not set relies on.
Node *new_node() {
    return static_cast<Node *>(slab_dcalloc(1, sizeof(Node), __FILE__, __LINE__));
}

void release_node(Node *node) {
    slab_cbcontext_free(node, __FILE__, __LINE__);
}

// The step every append call shares, up to the node's value: the checks, in the
// order that fixes which code a call returns when several apply; the depth; and
// a zero-filled node holding the kind, the field number and the depth, linked as
// the tail. On success the caller fills the tail with its value (an end creates
// no node and has none).
//
// Inline, because an append is this step and a store or two: on a 32-bit ARM core
// the call itself (arguments set up, the value kept across it, registers saved
// on both sides) was about a sixth of an append's instructions. At -Os the
// compiler keeps one copy, which the footprint needs.
inline int add_node(protobuf_encoder *enc, uint32_t kind, int field_number) {
    if (enc == nullptr) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    // The main message comes first, and only first.
    const bool is_main = kind == PROTOBUF_ENCODER_KIND_MAIN_MSG;
    if (enc->count == 0 ? !is_main : is_main) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    // Full means full for every call, also for an end that would create nothing,
    // so that a caller sees the limit where it was reached.
    if (enc->count == kMaxNodes) {
        return PROTOBUF_ENCODER_ERR_FULL;
    }
    if (kind == PROTOBUF_ENCODER_KIND_SUBMSG_END) {
        if (enc->depth == 0) {
            return PROTOBUF_ENCODER_ERR_NOT_NESTED;
        }
        --enc->depth;
        return PROTOBUF_ENCODER_OK;
    }
    // A start opens its level at once: its node, and the deepest depth, take the
    // depth of its contents. A start that fails later closes the level again.
    const bool opens = kind == PROTOBUF_ENCODER_KIND_SUBMSG_START;
    if (opens) {
        if (enc->depth == kMaxDepth) {
            return PROTOBUF_ENCODER_ERR_TOO_DEEP;
        }
        ++enc->depth;
    }
    if (enc->depth > enc->deepest_depth) {
        enc->deepest_depth = enc->depth;
    }
    Node *node = new_node();
    if (node == nullptr) {
        enc->depth = static_cast<uint8_t>(enc->depth - opens);
        return PROTOBUF_ENCODER_ERR_NO_MEMORY;
    }
    if (enc->head == nullptr) {
        enc->head = node;
    } else if (enc->tail == nullptr) {
        enc->depth = static_cast<uint8_t>(enc->depth - opens);
        release_node(node);
        return PROTOBUF_ENCODER_ERR_BROKEN_LIST;
    } else {
        enc->tail->next = node;
    }
    node->kind = kind;
    node->field_number = static_cast<uint8_t>(field_number);
    node->depth = enc->depth;
    enc->tail = node;
    ++enc->count;
    return PROTOBUF_ENCODER_OK;
}

// A node's varint: the value of a bool, enum, uint32 or uint64, or the length of
// a string's or bytes' payload.
void set_varint(Node *node, uint64_t value) {
    write_varint(value, node->varint, node->varint_len);
}

// The caller's payload of a string, bytes, fixed32 or fixed64 node, and its
// length; a string's and bytes' length goes on the wire as their varint.
void set_payload(Node *node, const void *data, uint64_t length) {
    node->data = data;
    node->payload_len = length;
}

// The bytes a node takes on the wire, its tag included. For a start, the size of
// its contents must already be settled.
uint64_t wire_size(const Node *node) {
    return 1u + node->varint_len + node->payload_len;
}

// Works out the size of every nested message and of the whole message, from
// zero, in one walk. open[l] is the container whose contents are at level l
// (open[0] the main node); `held` is what the innermost open one holds so far, and
// outer[l] what container l held when the next one opened inside it. A container
// closes when a node of a shallower level arrives or the list ends, and only then
// are its length and varint written and its wire size added to its parent. Each
// start is opened and closed once, so the walk costs the same per node at every
// level. Returns the size of the whole message, also stored in the main node.
uint64_t settle_sizes(Node *main) {
    Node *open[kMaxDepth + 1];
    uint64_t outer[kMaxDepth + 1];
    unsigned top = 0;
    uint64_t held = 0;
    open[0] = main;

    // The innermost open container gets its length, and its wire size goes to the
    // one around it.
    const auto close = [&] {
        Node *start = open[top];
        start->payload_len = held;
        write_varint(held, start->varint, start->varint_len);
        --top;
        held = outer[top] + wire_size(start);
    };
    for (Node *node = main->next; node != nullptr; node = node->next) {
        // A start's depth is that of its contents; it counts one level up.
        const bool opens = node->kind == PROTOBUF_ENCODER_KIND_SUBMSG_START;
        const unsigned level = node->depth - opens;
        while (top > level) {
            close();
        }
        if (opens) {
            outer[top] = held;
            open[++top] = node;
            held = 0;
        } else {
            held += wire_size(node);
        }
    }
    // The end of the list closes every container still open.
    while (top > 0) {
        close();
    }
    main->payload_len = held;
    write_varint(held, main->varint, main->varint_len);
    return held;
}

// A node's tag and the varint stored in it. A varint is most often one or two
// bytes, which a loop copies in fewer instructions than a call of memcpy takes.
uint8_t *put_tagged_varint(uint8_t *out, uint8_t tag, const Node *node) {
    *out++ = tag;
    const unsigned count = node->varint_len;
    for (unsigned i = 0; i < count; ++i) {
        out[i] = node->varint[i];
    }
    return out + count;
}

// A string's or bytes' payload behind its length. Empty bytes may come without a
// pointer, which memcpy must not see.
uint8_t *put_payload(uint8_t *out, const Node *node) {
    const auto length = static_cast<size_t>(node->payload_len);
    if (length != 0) {
        memcpy(out, node->data, length);
    }
    return out + length;
}

// The four bytes of a 32-bit word, least significant first whatever the host.
uint8_t *put_le32(uint8_t *out, uint32_t word) {
    for (unsigned i = 0; i < kFixed32Bytes; ++i) {
        out[i] = static_cast<uint8_t>(word >> (kBitsPerByte * i));
    }
    return out + kFixed32Bytes;
}

// A fixed-width field: its tag, then the caller's value, read now and at any
// address. A 64-bit value goes out as its two 32-bit halves, the low one first, so
// that a 32-bit core shifts one register per byte instead of a pair.
uint8_t *put_fixed32(uint8_t *out, uint8_t tag, const Node *node) {
    *out++ = tag;
    uint32_t value;
    memcpy(&value, node->data, sizeof value);
    return put_le32(out, value);
}

uint8_t *put_fixed64(uint8_t *out, uint8_t tag, const Node *node) {
    *out++ = tag;
    uint64_t value;
    memcpy(&value, node->data, sizeof value);
    out = put_le32(out, static_cast<uint32_t>(value));
    return put_le32(out, static_cast<uint32_t>(value >> (kBitsPerByte * kFixed32Bytes)));
}

// One node on the wire; the main node, and kinds no appender makes, write nothing.
uint8_t *put_node(uint8_t *out, const Node *node) {
    const uint8_t field_number = node->field_number;
    switch (node->kind) {
    case PROTOBUF_ENCODER_KIND_BOOL:
    case PROTOBUF_ENCODER_KIND_ENUMVAL:
    case PROTOBUF_ENCODER_KIND_UINT32:
    case PROTOBUF_ENCODER_KIND_UINT64:
        return put_tagged_varint(out, tag_byte(field_number, PROTOBUF_WIRE_VARINT), node);
    case PROTOBUF_ENCODER_KIND_SUBMSG_START:
        return put_tagged_varint(out, tag_byte(field_number, PROTOBUF_WIRE_LEN), node);
    case PROTOBUF_ENCODER_KIND_STRING:
    case PROTOBUF_ENCODER_KIND_BYTES:
        out = put_tagged_varint(out, tag_byte(field_number, PROTOBUF_WIRE_LEN), node);
        return put_payload(out, node);
    case PROTOBUF_ENCODER_KIND_FIXED64:
        return put_fixed64(out, tag_byte(field_number, PROTOBUF_WIRE_FIXED64), node);
    case PROTOBUF_ENCODER_KIND_FIXED32:
        return put_fixed32(out, tag_byte(field_number, PROTOBUF_WIRE_FIXED32), node);
    default:
        return out;
    }
}

// Writes every node after the main one, in list order, into the block at `out`,
// which the sizes of the nodes fill exactly.
void emit(const Node *main, uint8_t *out) {
    for (const Node *node = main->next; node != nullptr; node = node->next) {
        out = put_node(out, node);
    }
}

} // namespace

extern "C" {

int protobuf_encoder_init(protobuf_encoder *enc) {
    if (enc == nullptr) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    enc->deepest_depth = 0;
    enc->depth = 0;
    enc->count = 0;
    enc->head = nullptr;
    enc->tail = nullptr;
    return PROTOBUF_ENCODER_OK;
}

int protobuf_encoder_append_main_msg(protobuf_encoder *enc) {
    return add_node(enc, PROTOBUF_ENCODER_KIND_MAIN_MSG, 0);
}

int protobuf_encoder_append_submsg_start(protobuf_encoder *enc, int field_number) {
    return add_node(enc, PROTOBUF_ENCODER_KIND_SUBMSG_START, field_number);
}

int protobuf_encoder_append_submsg_end(protobuf_encoder *enc) {
    return add_node(enc, PROTOBUF_ENCODER_KIND_SUBMSG_END, 0);
}

int protobuf_encoder_append_bool(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                 bool value) {
    const int rc = add_node(enc, PROTOBUF_ENCODER_KIND_BOOL, field_number);
    if (rc == PROTOBUF_ENCODER_OK) {
        set_varint(enc->tail, value ? 1u : 0u);
    }
    return rc;
}

int protobuf_encoder_append_enumval(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                    int32_t value) {
    if (value < 0) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    const int rc = add_node(enc, PROTOBUF_ENCODER_KIND_ENUMVAL, field_number);
    if (rc == PROTOBUF_ENCODER_OK) {
        set_varint(enc->tail, static_cast<uint32_t>(value));
    }
    return rc;
}

int protobuf_encoder_append_uint32(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                   const uint32_t *value) {
    if (value == nullptr) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    const int rc = add_node(enc, PROTOBUF_ENCODER_KIND_UINT32, field_number);
    if (rc == PROTOBUF_ENCODER_OK) {
        set_varint(enc->tail, *value);
    }
    return rc;
}

int protobuf_encoder_append_uint64(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                   const uint64_t *value) {
    if (value == nullptr) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    const int rc = add_node(enc, PROTOBUF_ENCODER_KIND_UINT64, field_number);
    if (rc == PROTOBUF_ENCODER_OK) {
        set_varint(enc->tail, *value);
    }
    return rc;
}

int protobuf_encoder_append_fixed32(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                    const uint32_t *value) {
    if (value == nullptr) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    const int rc = add_node(enc, PROTOBUF_ENCODER_KIND_FIXED32, field_number);
    if (rc == PROTOBUF_ENCODER_OK) {
        set_payload(enc->tail, value, kFixed32Bytes);
    }
    return rc;
}

int protobuf_encoder_append_fixed64(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                    const uint64_t *value) {
    if (value == nullptr) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    const int rc = add_node(enc, PROTOBUF_ENCODER_KIND_FIXED64, field_number);
    if (rc == PROTOBUF_ENCODER_OK) {
        set_payload(enc->tail, value, kFixed64Bytes);
    }
    return rc;
}

int protobuf_encoder_append_string(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                   const char *text) {
    if (text == nullptr) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    const uint64_t length = strlen(text);
    if (length > kMaxLength) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    // The UTF-8 check needs nothing of the encoder, so it comes before the common
    // step. It is the platform's check of NUL-terminated text, the one callers of
    // the platform know the appender by.
    const bool valid = is_utf8_string(text) != 0;
    const int rc = add_node(enc, PROTOBUF_ENCODER_KIND_STRING, field_number);
    if (rc == PROTOBUF_ENCODER_OK) {
        set_payload(enc->tail, valid ? text : kInvalidUtf8Text,
                    valid ? length : kInvalidUtf8Length);
        set_varint(enc->tail, enc->tail->payload_len);
    }
    return rc;
}

int protobuf_encoder_append_bytes(protobuf_encoder *enc, int field_number, void * /*ignored*/,
                                  const void *bytes, uint64_t length) {
    if ((bytes == nullptr && length != 0) || length > kMaxLength) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    const int rc = add_node(enc, PROTOBUF_ENCODER_KIND_BYTES, field_number);
    if (rc == PROTOBUF_ENCODER_OK) {
        set_payload(enc->tail, bytes, length);
        set_varint(enc->tail, length);
    }
    return rc;
}

int protobuf_encoder_encode(protobuf_encoder *enc, uint8_t **out, uint32_t *out_len) {
    if (enc == nullptr || out == nullptr || out_len == nullptr || *out != nullptr) {
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
    if (enc->count < 2 || enc->depth != 0 || enc->head == nullptr) {
        return PROTOBUF_ENCODER_ERR_INCOMPLETE;
    }
    Node *main = enc->head;
    // Added up in 64 bits and refused before anything is allocated or read: a
    // size cut to 32 bits would write past the block.
    const uint64_t total = settle_sizes(main);
    if (total > kMaxLength) {
        return PROTOBUF_ENCODER_ERR_OUTPUT;
    }
    const auto size = static_cast<uint32_t>(total);
    auto *block = static_cast<uint8_t *>(slab_dmalloc(size, __FILE__, __LINE__));
    if (block == nullptr) {
        return PROTOBUF_ENCODER_ERR_OUTPUT;
    }
    emit(main, block);
    *out = block;
    *out_len = size;
    return PROTOBUF_ENCODER_OK;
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
