/*
 * zelprotobuf: Protocol Buffers wire format without schemas or generated code.
 *
 * Two families of free functions over records that the caller allocates:
 *
 *   - the encoder (protobuf_encoder_*): append a main-message marker, then fields
 *     and nested messages in wire order; one call writes the whole message into a
 *     single block with every nested length worked out;
 *   - the decoder (protobuf_decoder_*): register the main message and, by paths of
 *     field numbers, the nested messages to enter; decode a buffer with a message
 *     callback and a field callback; typed readers turn a field into a value.
 *
 * Wire format as written and read here: a tag is always exactly one byte,
 * (field_number << 3) | wire_type cut to 8 bits, so field numbers 1 to 15 are
 * standard, 16 to 31 round-trip only through this library, and 32 and above lose
 * their high bits. The library's calls write and read plain unsigned varints (no
 * groups); only wire types 0, 1, 2 and 5 are written. The inline helpers at the end
 * of this header give the rest of a schema's types on top of them: zigzag sint32
 * and sint64, int32 and int64 below zero, float and double, sfixed32 and sfixed64,
 * packed lists written into a buffer and walked element by element, and each
 * result code's name and text.
 *
 * Ownership: the caller owns the records and everything it passes in; the library
 * owns an encoder's nodes and a decoder's descriptors until the exit call. Blocks
 * handed out (the encoded message, copied strings and bytes) belong to the caller,
 * who releases them with slab_cbcontext_free() from <zelplatform.h>.
 *
 * Threads: no global state. One record serves one thread at a time; separate
 * records are independent. Callbacks run synchronously inside the decode call.
 */
#ifndef ZELPROTOBUF_H
#define ZELPROTOBUF_H

/*
 * The version of this header. The major version is the soname's
 * (libzelprotobuf.so.1): it changes only when a program built against an older
 * header could no longer run with the library.
 */
#define ZELPROTOBUF_VERSION_MAJOR 1
#define ZELPROTOBUF_VERSION_MINOR 0
#define ZELPROTOBUF_VERSION_PATCH 0

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZELPROTOBUF_API __attribute__((visibility("default")))
#else
#define ZELPROTOBUF_API
#endif

/* ------------------------------------------------------------------------- */
/* Wire format                                                               */
/* ------------------------------------------------------------------------- */

/** The wire types found in the low three bits of a tag byte. */
enum protobuf_wire_type {
    PROTOBUF_WIRE_VARINT = 0,  /**< bool, enum, uint32, uint64 */
    PROTOBUF_WIRE_FIXED64 = 1, /**< fixed64: 8 bytes, little-endian */
    PROTOBUF_WIRE_LEN = 2,     /**< string, bytes, nested message */
    PROTOBUF_WIRE_FIXED32 = 5  /**< fixed32: 4 bytes, little-endian */
};

/* ------------------------------------------------------------------------- */
/* Encoder                                                                   */
/* ------------------------------------------------------------------------- */

/** What a node of the encoder's list stands for (protobuf_encoder_node.kind). */
enum protobuf_encoder_kind {
    PROTOBUF_ENCODER_KIND_MAIN_MSG = 0,     /**< the head; emits nothing itself */
    PROTOBUF_ENCODER_KIND_SUBMSG_START = 1, /**< a nested message's tag and length */
    PROTOBUF_ENCODER_KIND_SUBMSG_END = 2,   /**< closes a nested message; never a node */
    PROTOBUF_ENCODER_KIND_BOOL = 3,
    PROTOBUF_ENCODER_KIND_STRING = 4,
    PROTOBUF_ENCODER_KIND_BYTES = 5,
    PROTOBUF_ENCODER_KIND_ENUMVAL = 6,
    PROTOBUF_ENCODER_KIND_UINT32 = 7,
    PROTOBUF_ENCODER_KIND_UINT64 = 8,
    PROTOBUF_ENCODER_KIND_FIXED32 = 9,
    PROTOBUF_ENCODER_KIND_FIXED64 = 10
};

/** Limits of one encoder. */
enum protobuf_encoder_limit {
    PROTOBUF_ENCODER_MAX_DEPTH = 16,   /**< nested messages open at once */
    PROTOBUF_ENCODER_MAX_NODES = 65535 /**< nodes in the list, the main node included */
};

/*
 * The result codes come in tables, one per family of calls, so that a code's name,
 * number and meaning are written once: the enums below, the name functions and the
 * texts at the end of this header are all made from them. A table takes two row
 * macros: OWN(name, number, text) for a code it defines, SHARED(name, text) for one
 * an earlier table of the same enum defines, with this family's meaning.
 */
#define ZELPROTOBUF_ENUM_ROW(name, number, text) name = number,
#define ZELPROTOBUF_NO_ROW(name, text)

/**
 * Result codes of the appends, of protobuf_encoder_init() among them. Names:
 * protobuf_encoder_append_result_name() and protobuf_encoder_append_result_text().
 */
#define PROTOBUF_ENCODER_APPEND_RESULTS(OWN, SHARED)                                               \
    OWN(PROTOBUF_ENCODER_OK, 0, "success")                                                         \
    OWN(PROTOBUF_ENCODER_ERR_INVALID, -1,                                                          \
        "a NULL encoder, no main message yet, a second one, or an unusable value")                 \
    OWN(PROTOBUF_ENCODER_ERR_FULL, -2, "the list already holds PROTOBUF_ENCODER_MAX_NODES nodes")  \
    OWN(PROTOBUF_ENCODER_ERR_TOO_DEEP, -3,                                                         \
        "a nested message opened at depth PROTOBUF_ENCODER_MAX_DEPTH")                             \
    OWN(PROTOBUF_ENCODER_ERR_NOT_NESTED, -4, "a nested message closed at depth 0")                 \
    OWN(PROTOBUF_ENCODER_ERR_NO_MEMORY, -5, "the node could not be allocated")                     \
    OWN(PROTOBUF_ENCODER_ERR_BROKEN_LIST, -6, "the list has a head but no tail (a damaged record)")

/**
 * Result codes of protobuf_encoder_encode(). Names:
 * protobuf_encoder_encode_result_name() and protobuf_encoder_encode_result_text().
 */
#define PROTOBUF_ENCODER_ENCODE_RESULTS(OWN, SHARED)                                               \
    SHARED(PROTOBUF_ENCODER_OK, "success: the message is written")                                 \
    SHARED(PROTOBUF_ENCODER_ERR_INVALID, "a NULL argument, or *out not NULL")                      \
    OWN(PROTOBUF_ENCODER_ERR_INCOMPLETE, -2, "the main node alone, or a nested message left open") \
    OWN(PROTOBUF_ENCODER_ERR_OUTPUT, -3,                                                           \
        "the output block could not be allocated, or the message needs more than 4294967295 "      \
        "bytes")

/**
 * Result codes of the encoder. The appends and the encode share the numbers -1 to
 * -3 with different meanings: compare a call's result only with the codes its own
 * comment names.
 */
/* clang-format off */
enum protobuf_encoder_result {
    PROTOBUF_ENCODER_APPEND_RESULTS(ZELPROTOBUF_ENUM_ROW, ZELPROTOBUF_NO_ROW)
    PROTOBUF_ENCODER_ENCODE_RESULTS(ZELPROTOBUF_ENUM_ROW, ZELPROTOBUF_NO_ROW)
};
/* clang-format on */

/**
 * One element of the encoder's list. Allocated zero-filled by the library, one
 * block per node, and owned by it until protobuf_encoder_exit(). Callers may read
 * nodes; they do not change them.
 */
typedef struct protobuf_encoder_node {
    uint32_t kind;        /**< an enum protobuf_encoder_kind */
    uint64_t payload_len; /**< bytes after the varint; for the main node and nested
                               starts the size of the contents, set by the encode */
    uint8_t field_number; /**< the caller's field number, cut to 8 bits */
    uint8_t depth;        /**< nesting depth of the node (of the contents, for a start) */
    uint8_t varint[10];   /**< the varint written after the tag */
    uint8_t varint_len;   /**< bytes of varint[] in use; 0 for fixed32 and fixed64 */
    const void *data;     /**< the caller's text, bytes or fixed value; not owned */
    struct protobuf_encoder_node *next; /**< the following node, or NULL */
} protobuf_encoder_node;

/**
 * The encoder. The caller provides the storage; the nodes hanging from it belong
 * to the library until protobuf_encoder_exit().
 */
typedef struct protobuf_encoder {
    uint8_t deepest_depth;       /**< largest depth at which a node was created */
    uint8_t depth;               /**< current nesting depth; 0 for the main message's fields */
    uint16_t count;              /**< nodes in the list, the main node included */
    protobuf_encoder_node *head; /**< the main node once appended */
    protobuf_encoder_node *tail; /**< the last node */
} protobuf_encoder;

/**
 * Sets an encoder up empty: every field zero or NULL.
 * @param enc the encoder.
 * @return PROTOBUF_ENCODER_OK, or PROTOBUF_ENCODER_ERR_INVALID for a NULL encoder.
 * Must not be called on an encoder that still holds nodes: they would leak.
 */
ZELPROTOBUF_API int protobuf_encoder_init(protobuf_encoder *enc);

/**
 * Appends the main-message marker; it must be the first append, exactly once.
 * @param enc the encoder.
 * @return PROTOBUF_ENCODER_OK; PROTOBUF_ENCODER_ERR_INVALID for a NULL encoder or a
 *         second main message; PROTOBUF_ENCODER_ERR_NO_MEMORY when the node cannot be
 *         allocated. On failure the encoder is unchanged.
 */
ZELPROTOBUF_API int protobuf_encoder_append_main_msg(protobuf_encoder *enc);

/**
 * Opens a nested message in @p field_number; its fields follow, then
 * protobuf_encoder_append_submsg_end().
 * @param enc the encoder.
 * @param field_number the field number (stored in 8 bits; see the tag rule above).
 * @return PROTOBUF_ENCODER_OK; PROTOBUF_ENCODER_ERR_INVALID for a NULL encoder or no
 *         main message yet; PROTOBUF_ENCODER_ERR_FULL when the list is full;
 *         PROTOBUF_ENCODER_ERR_TOO_DEEP when PROTOBUF_ENCODER_MAX_DEPTH messages are
 *         already open; PROTOBUF_ENCODER_ERR_NO_MEMORY when the node cannot be
 *         allocated; PROTOBUF_ENCODER_ERR_BROKEN_LIST for a list with a head but no
 *         tail. On failure the encoder is unchanged, except that after NO_MEMORY or
 *         BROKEN_LIST the deepest depth keeps the depth the message would have had.
 */
ZELPROTOBUF_API int protobuf_encoder_append_submsg_start(protobuf_encoder *enc, int field_number);

/**
 * Closes the innermost open nested message. Creates no node.
 * @param enc the encoder.
 * @return PROTOBUF_ENCODER_OK; PROTOBUF_ENCODER_ERR_INVALID for a NULL encoder or no
 *         main message yet; PROTOBUF_ENCODER_ERR_FULL when the list is full (even
 *         though no node would be created); PROTOBUF_ENCODER_ERR_NOT_NESTED when no
 *         nested message is open. On failure the encoder is unchanged.
 */
ZELPROTOBUF_API int protobuf_encoder_append_submsg_end(protobuf_encoder *enc);

/*
 * The typed appenders below share their arguments and codes:
 *   enc           the encoder;
 *   field_number  the field number (stored in 8 bits);
 *   ignored       not used;
 * and return PROTOBUF_ENCODER_OK; PROTOBUF_ENCODER_ERR_INVALID for a NULL encoder,
 * no main message yet, or an unusable value (named with each call);
 * PROTOBUF_ENCODER_ERR_FULL when the list is full; PROTOBUF_ENCODER_ERR_NO_MEMORY
 * when the node cannot be allocated; PROTOBUF_ENCODER_ERR_BROKEN_LIST for a list
 * with a head but no tail. On failure the encoder is unchanged, except that after
 * NO_MEMORY or BROKEN_LIST the deepest depth may have been raised to the current
 * depth.
 */

/** Appends a bool, written as the varint 1 for true and 0 for false. */
ZELPROTOBUF_API int protobuf_encoder_append_bool(protobuf_encoder *enc, int field_number,
                                                 void *ignored, bool value);

/** Appends an enum value. A negative @p value is refused (PROTOBUF_ENCODER_ERR_INVALID). */
ZELPROTOBUF_API int protobuf_encoder_append_enumval(protobuf_encoder *enc, int field_number,
                                                    void *ignored, int32_t value);

/**
 * Appends a uint32; *value is read during this call only. NULL is refused
 * (PROTOBUF_ENCODER_ERR_INVALID).
 */
ZELPROTOBUF_API int protobuf_encoder_append_uint32(protobuf_encoder *enc, int field_number,
                                                   void *ignored, const uint32_t *value);

/**
 * Appends a uint64; *value is read during this call only. NULL is refused
 * (PROTOBUF_ENCODER_ERR_INVALID).
 */
ZELPROTOBUF_API int protobuf_encoder_append_uint64(protobuf_encoder *enc, int field_number,
                                                   void *ignored, const uint64_t *value);

/**
 * Appends a fixed32. The pointer is kept and *value is read by
 * protobuf_encoder_encode(), so it stays valid until then. NULL is refused
 * (PROTOBUF_ENCODER_ERR_INVALID).
 */
ZELPROTOBUF_API int protobuf_encoder_append_fixed32(protobuf_encoder *enc, int field_number,
                                                    void *ignored, const uint32_t *value);

/**
 * Appends a fixed64. The pointer is kept and *value is read by
 * protobuf_encoder_encode(), so it stays valid until then. NULL is refused
 * (PROTOBUF_ENCODER_ERR_INVALID).
 */
ZELPROTOBUF_API int protobuf_encoder_append_fixed64(protobuf_encoder *enc, int field_number,
                                                    void *ignored, const uint64_t *value);

/**
 * Appends a string. The text is borrowed until protobuf_encoder_encode() returns.
 * Text that is not valid UTF-8 is written as the 15 bytes "<invalid utf-8>" and the
 * call still returns PROTOBUF_ENCODER_OK. NULL text, or text longer than
 * 4294967295 bytes, is refused (PROTOBUF_ENCODER_ERR_INVALID).
 */
ZELPROTOBUF_API int protobuf_encoder_append_string(protobuf_encoder *enc, int field_number,
                                                   void *ignored, const char *text);

/**
 * Appends a bytes field of @p length bytes. The bytes are borrowed until
 * protobuf_encoder_encode() returns. NULL bytes with a non-zero length, or a
 * length above 4294967295, are refused (PROTOBUF_ENCODER_ERR_INVALID).
 */
ZELPROTOBUF_API int protobuf_encoder_append_bytes(protobuf_encoder *enc, int field_number,
                                                  void *ignored, const void *bytes,
                                                  uint64_t length);

/**
 * Writes the whole message into one new block.
 * @param enc a complete encoder: the main node, at least one more node, depth 0.
 * @param out receives the block; *out must be NULL on entry. The block belongs to
 *        the caller, who releases it with slab_cbcontext_free().
 * @param out_len receives the message's size in bytes.
 * @return PROTOBUF_ENCODER_OK; PROTOBUF_ENCODER_ERR_INVALID for a NULL argument or
 *         *out not NULL; PROTOBUF_ENCODER_ERR_INCOMPLETE for the main node alone or a
 *         nested message left open; PROTOBUF_ENCODER_ERR_OUTPUT when the block
 *         cannot be allocated or the message would exceed 4294967295 bytes.
 *         On failure *out and *out_len are left as they were. The node list stays in
 *         place either way; calling again gives the same bytes.
 */
ZELPROTOBUF_API int protobuf_encoder_encode(protobuf_encoder *enc, uint8_t **out,
                                            uint32_t *out_len);

/**
 * Releases every node and leaves the encoder as after protobuf_encoder_init(). May
 * be called in any state to abandon a message. Does nothing for NULL.
 */
ZELPROTOBUF_API void protobuf_encoder_exit(protobuf_encoder *enc);

/* ------------------------------------------------------------------------- */
/* Decoder                                                                   */
/* ------------------------------------------------------------------------- */

struct protobuf_decoder;

/** Limits of the decoder's registry. */
enum protobuf_decoder_limit {
    PROTOBUF_DECODER_MAX_PATH = 15,     /**< elements of a registered path */
    PROTOBUF_DECODER_MAX_ELEMENT = 127, /**< largest field number in a path */
    PROTOBUF_DECODER_PATH_END = -1      /**< the byte that ends a stored path */
};

/**
 * Result codes of the decoder's setup: protobuf_decoder_init() and
 * protobuf_decoder_append_msg(). Names: protobuf_decoder_setup_result_name() and
 * protobuf_decoder_setup_result_text().
 */
#define PROTOBUF_DECODER_SETUP_RESULTS(OWN, SHARED)                                                \
    OWN(PROTOBUF_DECODER_OK, 0, "success")                                                         \
    OWN(PROTOBUF_DECODER_ERR_INVALID, -1,                                                          \
        "a NULL decoder, two NULL callbacks, or a first registration whose id is not 0")           \
    OWN(PROTOBUF_DECODER_ERR_NO_MEMORY, -2, "the descriptor could not be allocated")               \
    OWN(PROTOBUF_DECODER_ERR_PATH_ELEMENT, -3,                                                     \
        "a path element above PROTOBUF_DECODER_MAX_ELEMENT")                                       \
    OWN(PROTOBUF_DECODER_ERR_MAIN_PATH, -4, "a main-message path of more than one element")        \
    OWN(PROTOBUF_DECODER_ERR_PATH_TOO_LONG, -5,                                                    \
        "a path of more than PROTOBUF_DECODER_MAX_PATH elements")                                  \
    OWN(PROTOBUF_DECODER_ERR_PATH_EMPTY, -6, "an empty path")

/**
 * Result codes of protobuf_decoder_decode(), besides a callback's own non-zero
 * result, which comes back unchanged. Names: protobuf_decoder_decode_result_name()
 * and protobuf_decoder_decode_result_text().
 */
#define PROTOBUF_DECODER_DECODE_RESULTS(OWN, SHARED)                                               \
    SHARED(PROTOBUF_DECODER_OK, "success: every byte was consumed")                                \
    SHARED(PROTOBUF_DECODER_ERR_INVALID,                                                           \
           "a NULL decoder or buffer, no main message registered, or fewer than 2 bytes")          \
    OWN(PROTOBUF_DECODER_ERR_VARINT_TRUNCATED, -101,                                               \
        "a varint value runs past the end of the input")                                           \
    OWN(PROTOBUF_DECODER_ERR_LENGTH_TRUNCATED, -102,                                               \
        "a length varint runs past the end of the input")                                          \
    OWN(PROTOBUF_DECODER_ERR_LENGTH_PAST_END, -103, "a length greater than the bytes that remain") \
    OWN(PROTOBUF_DECODER_ERR_LENGTH_SKIP_PAST_END, -104,                                           \
        "a length-delimited field's value, after its callback, past the end")                      \
    OWN(PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED, -105, "fewer than 4 bytes remain for a fixed32")   \
    OWN(PROTOBUF_DECODER_ERR_FIXED32_SKIP_PAST_END, -106,                                          \
        "a fixed32 field's value, after its callback, past the end")                               \
    OWN(PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED, -107, "fewer than 8 bytes remain for a fixed64")   \
    OWN(PROTOBUF_DECODER_ERR_FIXED64_SKIP_PAST_END, -108,                                          \
        "a fixed64 field's value, after its callback, past the end")

/**
 * Result codes of protobuf_decoder_read_string(). Names:
 * protobuf_decoder_read_string_result_name() and
 * protobuf_decoder_read_string_result_text().
 */
#define PROTOBUF_DECODER_READ_STRING_RESULTS(OWN, SHARED)                                          \
    SHARED(PROTOBUF_DECODER_OK, "success: the copy is the caller's")                               \
    SHARED(PROTOBUF_DECODER_ERR_INVALID,                                                           \
           "a NULL argument, a field of another wire type, or no payload to read")                 \
    OWN(PROTOBUF_DECODER_ERR_NOT_UTF8, -2, "the payload is not valid UTF-8")                       \
    OWN(PROTOBUF_DECODER_ERR_STRING_NO_MEMORY, -3, "the copy could not be allocated")

/**
 * Result codes of protobuf_decoder_read_bytes(). Names:
 * protobuf_decoder_read_bytes_result_name() and
 * protobuf_decoder_read_bytes_result_text(). (The other readers return only
 * PROTOBUF_DECODER_OK and PROTOBUF_DECODER_ERR_INVALID.)
 */
#define PROTOBUF_DECODER_READ_BYTES_RESULTS(OWN, SHARED)                                           \
    SHARED(PROTOBUF_DECODER_OK, "success: the block is the caller's")                              \
    SHARED(PROTOBUF_DECODER_ERR_INVALID,                                                           \
           "a NULL argument, a field of another wire type, or no payload to read")                 \
    OWN(PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY, -2, "the block could not be allocated")

/**
 * Result codes of the decoder. Registration, decoding and the readers share
 * PROTOBUF_DECODER_ERR_INVALID; registration and the readers reuse -2 and -3 with
 * different meanings: compare a call's result only with the codes its own comment
 * names.
 */
/* clang-format off */
enum protobuf_decoder_result {
    PROTOBUF_DECODER_SETUP_RESULTS(ZELPROTOBUF_ENUM_ROW, ZELPROTOBUF_NO_ROW)
    PROTOBUF_DECODER_DECODE_RESULTS(ZELPROTOBUF_ENUM_ROW, ZELPROTOBUF_NO_ROW)
    PROTOBUF_DECODER_READ_STRING_RESULTS(ZELPROTOBUF_ENUM_ROW, ZELPROTOBUF_NO_ROW)
    PROTOBUF_DECODER_READ_BYTES_RESULTS(ZELPROTOBUF_ENUM_ROW, ZELPROTOBUF_NO_ROW)
};
/* clang-format on */

/**
 * One registered message. Allocated zero-filled by the library and owned by it
 * until protobuf_decoder_exit(); callbacks receive it read-only.
 */
typedef struct protobuf_decoder_msg {
    int32_t id;                        /**< the caller's identifier; 0 for the main message */
    uint8_t is_main;                   /**< 1 for the main message (the first registered) */
    int8_t path[16];                   /**< field numbers from the root, ended by -1, then zeros */
    struct protobuf_decoder_msg *next; /**< the next older descriptor, or NULL */
} protobuf_decoder_msg;

/**
 * One field as the decoder found it, handed to the field callback and to the
 * readers. It lives only during the callback and points into the caller's buffer.
 */
typedef struct protobuf_decoder_field {
    uint8_t field_number;            /**< the tag byte >> 3: 0 to 31 */
    uint32_t wire_type;              /**< 0, 1, 2 or 5 */
    const protobuf_decoder_msg *msg; /**< the message whose body holds the field */
    const uint8_t *data;             /**< first payload byte (wire types 1, 2, 5); NULL for 0 */
    uint64_t value;                  /**< 0: the varint; 2: the payload length; 5: 4; 1: 8 */
} protobuf_decoder_field;

/**
 * Called when a registered message is entered: once for the main message at the
 * start of a decode, and for each registered nested message found, before its
 * fields. There is no call at a message's end.
 *
 * Rules:
 *  1. Return 0 to go on; any other value ends the decode, which returns it as is.
 *  2. @p msg is the registered descriptor; tell messages apart by msg->id.
 *  3. Do not register, exit or decode with @p dec from inside the callback.
 */
typedef int (*protobuf_decoder_msg_cb)(struct protobuf_decoder *dec,
                                       const protobuf_decoder_msg *msg, void *user_data);

/**
 * Called for every field of wire type 0, 1 or 5, and for every field of wire type
 * 2 that is not a registered nested message.
 *
 * Rules:
 *  1. Return 0 to go on; any other value ends the decode, which returns it as is.
 *  2. @p field and the bytes at field->data are valid only during the call: copy
 *     what is needed (the readers do).
 *  3. For wire types 1, 2 and 5 the decode moves on by the low 32 bits of
 *     field->value as it stands when the callback returns; a callback may lower it
 *     (0 reads a payload as fields of the current message). A value past the end of
 *     the buffer ends the decode with PROTOBUF_DECODER_ERR_LENGTH_SKIP_PAST_END,
 *     PROTOBUF_DECODER_ERR_FIXED32_SKIP_PAST_END or
 *     PROTOBUF_DECODER_ERR_FIXED64_SKIP_PAST_END. For wire type 0 a change has no
 *     effect. The readers take field->value as it stands too: read the
 *     field before raising it.
 *  4. Do not change the other members of @p field, and do not register, exit or
 *     decode with @p dec from inside the callback.
 */
typedef int (*protobuf_decoder_field_cb)(struct protobuf_decoder *dec,
                                         protobuf_decoder_field *field, void *user_data);

/**
 * The decoder. The caller provides the storage; the descriptors hanging from it
 * belong to the library until protobuf_decoder_exit().
 */
typedef struct protobuf_decoder {
    protobuf_decoder_msg_cb msg_cb;     /**< called on entering a registered message */
    protobuf_decoder_field_cb field_cb; /**< called for every other field */
    protobuf_decoder_msg *current;      /**< the message being read; the main one outside
                                             a decode; NULL until the first registration */
    protobuf_decoder_msg *msgs;         /**< every descriptor, newest first */
    void *user_data;                    /**< handed to both callbacks unchanged */
} protobuf_decoder;

/**
 * Sets a decoder up with its callbacks and user data and an empty registry.
 * @param dec the decoder.
 * @param msg_cb called on entering a registered message; may be NULL.
 * @param field_cb called for every other field; may be NULL, but not both.
 * @param user_data handed to both callbacks unchanged.
 * @return PROTOBUF_DECODER_OK, or PROTOBUF_DECODER_ERR_INVALID for a NULL decoder or
 *         two NULL callbacks (the decoder is then unchanged). Must not be called on a
 *         decoder that still holds descriptors.
 */
ZELPROTOBUF_API int protobuf_decoder_init(protobuf_decoder *dec, protobuf_decoder_msg_cb msg_cb,
                                          protobuf_decoder_field_cb field_cb, void *user_data);

/**
 * Registers a message by its path of field numbers from the root. The first
 * registration is the main message: id 0 and a path of one element (0 to 127, the
 * root of every other path). Later ones name nested messages, for example
 * protobuf_decoder_append_msg(dec, 4, NULL, 0, 3, -1) for the message in field 3 of
 * the main message whose root is 0. Registrations are not compared with each other:
 * a path registered twice is found as the newer one first.
 * @param dec the decoder.
 * @param id the caller's identifier, seen by the callbacks as msg->id.
 * @param ignored not used.
 * @param ... the path's field numbers as int arguments, ended by any negative int.
 * @return PROTOBUF_DECODER_OK; PROTOBUF_DECODER_ERR_INVALID for a NULL decoder or a
 *         first registration whose id is not 0; PROTOBUF_DECODER_ERR_NO_MEMORY when
 *         the descriptor cannot be allocated; PROTOBUF_DECODER_ERR_PATH_ELEMENT for
 *         an element above 127; PROTOBUF_DECODER_ERR_MAIN_PATH for a main path of
 *         more than one element; PROTOBUF_DECODER_ERR_PATH_TOO_LONG for a path of
 *         more than 15 elements; PROTOBUF_DECODER_ERR_PATH_EMPTY for an empty path.
 *         On failure the registry is unchanged.
 */
ZELPROTOBUF_API int protobuf_decoder_append_msg(protobuf_decoder *dec, int32_t id, void *ignored,
                                                ...);

/**
 * Registers a message whose path is held in an array: the same registration as
 * protobuf_decoder_append_msg() with the @p count elements of @p path as its
 * arguments. Inline in this header, so it adds no symbol to the library.
 * @param dec the decoder.
 * @param id the caller's identifier, seen by the callbacks as msg->id.
 * @param path the field numbers from the root; a negative element ends the path
 *        there, as it does for protobuf_decoder_append_msg(). May be NULL when
 *        @p count is 0.
 * @param count how many elements @p path holds.
 * @return the codes of protobuf_decoder_append_msg():
 *         PROTOBUF_DECODER_ERR_PATH_TOO_LONG for a @p count above 15,
 *         PROTOBUF_DECODER_ERR_PATH_EMPTY for a @p count of 0.
 */
static inline int protobuf_decoder_append_msg_array(protobuf_decoder *dec, int32_t id,
                                                    const int *path, size_t count) {
    /* 16 elements are enough for the registration to see a path that is too long. */
    int a[17];
    size_t i;
    for (i = 0; i < 17; ++i) {
        a[i] = i < count && i < 16 ? path[i] : -1;
    }
    return protobuf_decoder_append_msg(dec, id, NULL, a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                       a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15],
                                       a[16]);
}

/**
 * Releases every descriptor and clears the callbacks and the current message; the
 * user data is left as it was. Does nothing for NULL.
 */
ZELPROTOBUF_API void protobuf_decoder_exit(protobuf_decoder *dec);

/**
 * Walks @p buf field by field inside the current message, calling back for each
 * field and entering registered nested messages.
 * @param dec a decoder with its main message registered.
 * @param buf the bytes; borrowed for the duration of the call.
 * @param len their number.
 * @return PROTOBUF_DECODER_OK when every byte was consumed;
 *         PROTOBUF_DECODER_ERR_INVALID for a NULL decoder or buffer, no main message
 *         registered, or fewer than 2 bytes (also for the payload of a registered
 *         nested message); for malformed input the code of the fault, as enum
 *         protobuf_decoder_result describes them: PROTOBUF_DECODER_ERR_VARINT_TRUNCATED,
 *         PROTOBUF_DECODER_ERR_LENGTH_TRUNCATED, PROTOBUF_DECODER_ERR_LENGTH_PAST_END,
 *         PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED or PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED,
 *         and, after a field callback raised field->value,
 *         PROTOBUF_DECODER_ERR_LENGTH_SKIP_PAST_END,
 *         PROTOBUF_DECODER_ERR_FIXED32_SKIP_PAST_END or
 *         PROTOBUF_DECODER_ERR_FIXED64_SKIP_PAST_END; or the first non-zero value a
 *         callback returned, unchanged. The decode stops at the first failure;
 *         callbacks already made are not undone; the registry and current message are
 *         as before the call.
 */
ZELPROTOBUF_API int protobuf_decoder_decode(protobuf_decoder *dec, const uint8_t *buf,
                                            uint32_t len);

/*
 * The readers below turn a field record into a value. Each takes the record, a
 * word it ignores and its output place(s); each returns PROTOBUF_DECODER_OK, or
 * PROTOBUF_DECODER_ERR_INVALID for a NULL field, a NULL output place, a field of
 * another wire type, or (for wire types 1, 2 and 5) a NULL data pointer with payload
 * bytes to read. Outputs are written only on
 * success. None looks at the field number.
 */

/** Wire type 0: *out is true when any bit of the value is set. */
ZELPROTOBUF_API int protobuf_decoder_read_bool(const protobuf_decoder_field *field, void *ignored,
                                               bool *out);

/** Wire type 0: *out is the low 32 bits of the value, as a signed number. */
ZELPROTOBUF_API int protobuf_decoder_read_enumval(const protobuf_decoder_field *field,
                                                  void *ignored, int32_t *out);

/** Wire type 0: *out is the low 32 bits of the value. */
ZELPROTOBUF_API int protobuf_decoder_read_uint32(const protobuf_decoder_field *field, void *ignored,
                                                 uint32_t *out);

/** Wire type 0: *out is the value. */
ZELPROTOBUF_API int protobuf_decoder_read_uint64(const protobuf_decoder_field *field, void *ignored,
                                                 uint64_t *out);

/** Wire type 5: *out is the 4 payload bytes, least significant first. */
ZELPROTOBUF_API int protobuf_decoder_read_fixed32(const protobuf_decoder_field *field,
                                                  void *ignored, uint32_t *out);

/** Wire type 1: *out is the 8 payload bytes, least significant first. */
ZELPROTOBUF_API int protobuf_decoder_read_fixed64(const protobuf_decoder_field *field,
                                                  void *ignored, uint64_t *out);

/*
 * The six readers above, inline for callers that include this header: a call into
 * the library through the PLT costs more than the reader's own few instructions.
 * Each name is a function-like macro of a static inline function that does what
 * the export does, so `&protobuf_decoder_read_uint32` and
 * `(protobuf_decoder_read_uint32)(...)` still reach the export, and no symbol is
 * added. Define ZELPROTOBUF_NO_INLINE_READERS before the #include to call the
 * exports everywhere. The string and bytes readers stay calls: they allocate.
 */
#ifndef ZELPROTOBUF_NO_INLINE_READERS

static inline int zelprotobuf_inline_readable(const protobuf_decoder_field *field, const void *out,
                                              uint32_t wire_type) {
    return field != NULL && out != NULL && field->wire_type == wire_type;
}

static inline uint32_t zelprotobuf_inline_le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline int zelprotobuf_inline_read_bool(const protobuf_decoder_field *field, void *ignored,
                                               bool *out) {
    (void)ignored;
    if (!zelprotobuf_inline_readable(field, out, PROTOBUF_WIRE_VARINT)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = field->value != 0;
    return PROTOBUF_DECODER_OK;
}

static inline int zelprotobuf_inline_read_enumval(const protobuf_decoder_field *field,
                                                  void *ignored, int32_t *out) {
    (void)ignored;
    if (!zelprotobuf_inline_readable(field, out, PROTOBUF_WIRE_VARINT)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = (int32_t)(uint32_t)field->value;
    return PROTOBUF_DECODER_OK;
}

static inline int zelprotobuf_inline_read_uint32(const protobuf_decoder_field *field, void *ignored,
                                                 uint32_t *out) {
    (void)ignored;
    if (!zelprotobuf_inline_readable(field, out, PROTOBUF_WIRE_VARINT)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = (uint32_t)field->value;
    return PROTOBUF_DECODER_OK;
}

static inline int zelprotobuf_inline_read_uint64(const protobuf_decoder_field *field, void *ignored,
                                                 uint64_t *out) {
    (void)ignored;
    if (!zelprotobuf_inline_readable(field, out, PROTOBUF_WIRE_VARINT)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = field->value;
    return PROTOBUF_DECODER_OK;
}

static inline int zelprotobuf_inline_read_fixed32(const protobuf_decoder_field *field,
                                                  void *ignored, uint32_t *out) {
    (void)ignored;
    if (!zelprotobuf_inline_readable(field, out, PROTOBUF_WIRE_FIXED32) || field->data == NULL) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = zelprotobuf_inline_le32(field->data);
    return PROTOBUF_DECODER_OK;
}

static inline int zelprotobuf_inline_read_fixed64(const protobuf_decoder_field *field,
                                                  void *ignored, uint64_t *out) {
    (void)ignored;
    if (!zelprotobuf_inline_readable(field, out, PROTOBUF_WIRE_FIXED64) || field->data == NULL) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    *out = (uint64_t)zelprotobuf_inline_le32(field->data) |
           (uint64_t)zelprotobuf_inline_le32(field->data + 4) << 32;
    return PROTOBUF_DECODER_OK;
}

#define protobuf_decoder_read_bool(field, ignored, out)                                            \
    zelprotobuf_inline_read_bool((field), (ignored), (out))
#define protobuf_decoder_read_enumval(field, ignored, out)                                         \
    zelprotobuf_inline_read_enumval((field), (ignored), (out))
#define protobuf_decoder_read_uint32(field, ignored, out)                                          \
    zelprotobuf_inline_read_uint32((field), (ignored), (out))
#define protobuf_decoder_read_uint64(field, ignored, out)                                          \
    zelprotobuf_inline_read_uint64((field), (ignored), (out))
#define protobuf_decoder_read_fixed32(field, ignored, out)                                         \
    zelprotobuf_inline_read_fixed32((field), (ignored), (out))
#define protobuf_decoder_read_fixed64(field, ignored, out)                                         \
    zelprotobuf_inline_read_fixed64((field), (ignored), (out))

#endif /* ZELPROTOBUF_NO_INLINE_READERS */

/**
 * Wire type 2: *out receives a new NUL-terminated copy of the payload (every byte of
 * it, a NUL among them included), owned by the caller and released with
 * slab_cbcontext_free().
 * @return PROTOBUF_DECODER_OK; PROTOBUF_DECODER_ERR_INVALID as above;
 *         PROTOBUF_DECODER_ERR_NOT_UTF8 when the payload is not valid UTF-8;
 *         PROTOBUF_DECODER_ERR_STRING_NO_MEMORY when the copy cannot be allocated.
 */
ZELPROTOBUF_API int protobuf_decoder_read_string(const protobuf_decoder_field *field, void *ignored,
                                                 char **out);

/**
 * Wire type 2: *out receives a new block holding the payload and *out_len its
 * length. The block is owned by the caller and released with slab_cbcontext_free(),
 * also for an empty payload.
 * @return PROTOBUF_DECODER_OK; PROTOBUF_DECODER_ERR_INVALID as above (either output
 *         place NULL included); PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY when the block
 *         cannot be allocated.
 */
ZELPROTOBUF_API int protobuf_decoder_read_bytes(const protobuf_decoder_field *field, void *ignored,
                                                uint8_t **out, uint64_t *out_len);

/* ------------------------------------------------------------------------- */
/* Helpers: the schema's types on the wire, packed lists, the codes' names    */
/* ------------------------------------------------------------------------- */

/*
 * What a caller would otherwise write by hand for the types a schema has and the
 * wire does not spell: zigzag, the bits of floating-point values, negative int32
 * and int64, packed lists. Everything below is static inline and built on the
 * exported calls above, so it adds no symbol to the library and compiles into the
 * caller.
 */

/** sint32's zigzag: 0, -1, 1, -2 ... become 0, 1, 2, 3 ... */
static inline uint32_t protobuf_wire_zigzag_encode32(int32_t value) {
    const uint32_t bits = (uint32_t)value;
    return (bits << 1) ^ (0u - (bits >> 31));
}

/** The way back from protobuf_wire_zigzag_encode32(). */
static inline int32_t protobuf_wire_zigzag_decode32(uint32_t value) {
    return (int32_t)(value >> 1) ^ -(int32_t)(value & 1u);
}

/** sint64's zigzag: 0, -1, 1, -2 ... become 0, 1, 2, 3 ... */
static inline uint64_t protobuf_wire_zigzag_encode64(int64_t value) {
    const uint64_t bits = (uint64_t)value;
    return (bits << 1) ^ (0u - (bits >> 63));
}

/** The way back from protobuf_wire_zigzag_encode64(). */
static inline int64_t protobuf_wire_zigzag_decode64(uint64_t value) {
    return (int64_t)(value >> 1) ^ -(int64_t)(value & 1u);
}

/** The IEEE 754 bits of a float, as a fixed32 carries them. */
static inline uint32_t protobuf_wire_float_to_bits(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/** The float whose IEEE 754 bits are @p bits; a NaN keeps its payload. */
static inline float protobuf_wire_float_from_bits(uint32_t bits) {
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

/** The IEEE 754 bits of a double, as a fixed64 carries them. */
static inline uint64_t protobuf_wire_double_to_bits(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/** The double whose IEEE 754 bits are @p bits; a NaN keeps its payload. */
static inline double protobuf_wire_double_from_bits(uint64_t bits) {
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

/**
 * The varint value of an int32: its two's complement in 64 bits, so that a value
 * below zero is sign-extended and takes 10 bytes on the wire, as protoc writes it.
 */
static inline uint64_t protobuf_wire_int32_to_varint(int32_t value) {
    return (uint64_t)(int64_t)value;
}

/** The int32 of a varint value: its low 32 bits, as a signed number. */
static inline int32_t protobuf_wire_int32_from_varint(uint64_t value) {
    const uint32_t low = (uint32_t)value;
    int32_t result;
    memcpy(&result, &low, sizeof result);
    return result;
}

/** The varint value of an int64: its two's complement. */
static inline uint64_t protobuf_wire_int64_to_varint(int64_t value) {
    return (uint64_t)value;
}

/** The int64 of a varint value: its 64 bits, as a signed number. */
static inline int64_t protobuf_wire_int64_from_varint(uint64_t value) {
    int64_t result;
    memcpy(&result, &value, sizeof result);
    return result;
}

/*
 * The appends below share the arguments and codes of the typed appenders above.
 * The varint ones (sint32, sint64, int32, int64) read @p value during the call
 * only; the fixed ones (float, double, sfixed32, sfixed64) take a pointer, which
 * the encoder keeps: *value is read by protobuf_encoder_encode(), so it stays valid
 * until then, and NULL is refused (PROTOBUF_ENCODER_ERR_INVALID).
 */

/** Appends a sint32: its zigzag, as a uint32. */
static inline int protobuf_encoder_append_sint32(protobuf_encoder *enc, int field_number,
                                                 void *ignored, int32_t value) {
    const uint32_t zigzag = protobuf_wire_zigzag_encode32(value);
    return protobuf_encoder_append_uint32(enc, field_number, ignored, &zigzag);
}

/** Appends a sint64: its zigzag, as a uint64. */
static inline int protobuf_encoder_append_sint64(protobuf_encoder *enc, int field_number,
                                                 void *ignored, int64_t value) {
    const uint64_t zigzag = protobuf_wire_zigzag_encode64(value);
    return protobuf_encoder_append_uint64(enc, field_number, ignored, &zigzag);
}

/** Appends an int32 of any sign; one below zero takes 10 bytes, as protoc writes it. */
static inline int protobuf_encoder_append_int32(protobuf_encoder *enc, int field_number,
                                                void *ignored, int32_t value) {
    const uint64_t varint = protobuf_wire_int32_to_varint(value);
    return protobuf_encoder_append_uint64(enc, field_number, ignored, &varint);
}

/** Appends an int64 of any sign; one below zero takes 10 bytes. */
static inline int protobuf_encoder_append_int64(protobuf_encoder *enc, int field_number,
                                                void *ignored, int64_t value) {
    const uint64_t varint = protobuf_wire_int64_to_varint(value);
    return protobuf_encoder_append_uint64(enc, field_number, ignored, &varint);
}

/*
 * The encode copies the 4 or 8 bytes at the kept pointer into the message, least
 * significant first, so a float, a double or a signed value is written as its bits
 * with no conversion of its own.
 */

/** Appends a float as a fixed32; *value is read by protobuf_encoder_encode(). */
static inline int protobuf_encoder_append_float(protobuf_encoder *enc, int field_number,
                                                void *ignored, const float *value) {
    return protobuf_encoder_append_fixed32(enc, field_number, ignored,
                                           (const uint32_t *)(const void *)value);
}

/** Appends a double as a fixed64; *value is read by protobuf_encoder_encode(). */
static inline int protobuf_encoder_append_double(protobuf_encoder *enc, int field_number,
                                                 void *ignored, const double *value) {
    return protobuf_encoder_append_fixed64(enc, field_number, ignored,
                                           (const uint64_t *)(const void *)value);
}

/** Appends an sfixed32; *value is read by protobuf_encoder_encode(). */
static inline int protobuf_encoder_append_sfixed32(protobuf_encoder *enc, int field_number,
                                                   void *ignored, const int32_t *value) {
    return protobuf_encoder_append_fixed32(enc, field_number, ignored,
                                           (const uint32_t *)(const void *)value);
}

/** Appends an sfixed64; *value is read by protobuf_encoder_encode(). */
static inline int protobuf_encoder_append_sfixed64(protobuf_encoder *enc, int field_number,
                                                   void *ignored, const int64_t *value) {
    return protobuf_encoder_append_fixed64(enc, field_number, ignored,
                                           (const uint64_t *)(const void *)value);
}

/*
 * A packed repeated field is one length-delimited field holding the values back to
 * back, with no tags: the caller writes the list into a buffer of its own, of the
 * size the matching *_size function gives, and appends the buffer with
 * protobuf_encoder_append_bytes(), which borrows it until the encode. Each pack
 * function writes exactly that many bytes at @p out and returns their number;
 * @p values may be NULL when @p count is 0.
 */

/** The bytes of @p value as a varint: 1 to 10. */
static inline size_t protobuf_wire_varint_size(uint64_t value) {
    size_t size = 1;
    while (value >= 0x80u) {
        value >>= 7;
        ++size;
    }
    return size;
}

/** Writes @p value as a varint at @p out; returns its bytes (protobuf_wire_varint_size()). */
static inline size_t protobuf_wire_put_varint(uint8_t *out, uint64_t value) {
    size_t n = 0;
    while (value >= 0x80u) {
        out[n++] = (uint8_t)(value | 0x80u);
        value >>= 7;
    }
    out[n++] = (uint8_t)value;
    return n;
}

/** Writes the 4 bytes of @p value at @p out, least significant first; returns 4. */
static inline size_t protobuf_wire_put_fixed32(uint8_t *out, uint32_t value) {
    size_t i;
    for (i = 0; i < 4; ++i) {
        out[i] = (uint8_t)(value >> (8 * i));
    }
    return 4;
}

/** Writes the 8 bytes of @p value at @p out, least significant first; returns 8. */
static inline size_t protobuf_wire_put_fixed64(uint8_t *out, uint64_t value) {
    size_t i;
    for (i = 0; i < 8; ++i) {
        out[i] = (uint8_t)(value >> (8 * i));
    }
    return 8;
}

/** The payload size of a packed list of @p count uint32 (also bool and enum) values. */
static inline uint64_t protobuf_encoder_packed_uint32_size(const uint32_t *values, size_t count) {
    uint64_t size = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        size += protobuf_wire_varint_size(values[i]);
    }
    return size;
}

/** Writes a packed list of uint32 values at @p out. */
static inline size_t protobuf_encoder_pack_uint32(uint8_t *out, const uint32_t *values,
                                                  size_t count) {
    size_t n = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        n += protobuf_wire_put_varint(out + n, values[i]);
    }
    return n;
}

/** The payload size of a packed list of uint64 values. */
static inline uint64_t protobuf_encoder_packed_uint64_size(const uint64_t *values, size_t count) {
    uint64_t size = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        size += protobuf_wire_varint_size(values[i]);
    }
    return size;
}

/** Writes a packed list of uint64 values at @p out. */
static inline size_t protobuf_encoder_pack_uint64(uint8_t *out, const uint64_t *values,
                                                  size_t count) {
    size_t n = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        n += protobuf_wire_put_varint(out + n, values[i]);
    }
    return n;
}

/** The payload size of a packed list of int32 values (10 bytes for each below zero). */
static inline uint64_t protobuf_encoder_packed_int32_size(const int32_t *values, size_t count) {
    uint64_t size = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        size += protobuf_wire_varint_size(protobuf_wire_int32_to_varint(values[i]));
    }
    return size;
}

/** Writes a packed list of int32 values at @p out. */
static inline size_t protobuf_encoder_pack_int32(uint8_t *out, const int32_t *values,
                                                 size_t count) {
    size_t n = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        n += protobuf_wire_put_varint(out + n, protobuf_wire_int32_to_varint(values[i]));
    }
    return n;
}

/** The payload size of a packed list of int64 values. */
static inline uint64_t protobuf_encoder_packed_int64_size(const int64_t *values, size_t count) {
    uint64_t size = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        size += protobuf_wire_varint_size(protobuf_wire_int64_to_varint(values[i]));
    }
    return size;
}

/** Writes a packed list of int64 values at @p out. */
static inline size_t protobuf_encoder_pack_int64(uint8_t *out, const int64_t *values,
                                                 size_t count) {
    size_t n = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        n += protobuf_wire_put_varint(out + n, protobuf_wire_int64_to_varint(values[i]));
    }
    return n;
}

/** The payload size of a packed list of sint32 values. */
static inline uint64_t protobuf_encoder_packed_sint32_size(const int32_t *values, size_t count) {
    uint64_t size = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        size += protobuf_wire_varint_size(protobuf_wire_zigzag_encode32(values[i]));
    }
    return size;
}

/** Writes a packed list of sint32 values at @p out. */
static inline size_t protobuf_encoder_pack_sint32(uint8_t *out, const int32_t *values,
                                                  size_t count) {
    size_t n = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        n += protobuf_wire_put_varint(out + n, protobuf_wire_zigzag_encode32(values[i]));
    }
    return n;
}

/** The payload size of a packed list of sint64 values. */
static inline uint64_t protobuf_encoder_packed_sint64_size(const int64_t *values, size_t count) {
    uint64_t size = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        size += protobuf_wire_varint_size(protobuf_wire_zigzag_encode64(values[i]));
    }
    return size;
}

/** Writes a packed list of sint64 values at @p out. */
static inline size_t protobuf_encoder_pack_sint64(uint8_t *out, const int64_t *values,
                                                  size_t count) {
    size_t n = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        n += protobuf_wire_put_varint(out + n, protobuf_wire_zigzag_encode64(values[i]));
    }
    return n;
}

/** The payload size of a packed list of @p count 4-byte values: fixed32, sfixed32, float. */
static inline uint64_t protobuf_encoder_packed_fixed32_size(size_t count) {
    return (uint64_t)count * 4u;
}

/** The payload size of a packed list of @p count 8-byte values: fixed64, sfixed64, double. */
static inline uint64_t protobuf_encoder_packed_fixed64_size(size_t count) {
    return (uint64_t)count * 8u;
}

/** Writes a packed list of fixed32 values at @p out. */
static inline size_t protobuf_encoder_pack_fixed32(uint8_t *out, const uint32_t *values,
                                                   size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        protobuf_wire_put_fixed32(out + 4 * i, values[i]);
    }
    return 4 * count;
}

/** Writes a packed list of fixed64 values at @p out. */
static inline size_t protobuf_encoder_pack_fixed64(uint8_t *out, const uint64_t *values,
                                                   size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        protobuf_wire_put_fixed64(out + 8 * i, values[i]);
    }
    return 8 * count;
}

/** Writes a packed list of sfixed32 values at @p out. */
static inline size_t protobuf_encoder_pack_sfixed32(uint8_t *out, const int32_t *values,
                                                    size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        protobuf_wire_put_fixed32(out + 4 * i, (uint32_t)values[i]);
    }
    return 4 * count;
}

/** Writes a packed list of sfixed64 values at @p out. */
static inline size_t protobuf_encoder_pack_sfixed64(uint8_t *out, const int64_t *values,
                                                    size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        protobuf_wire_put_fixed64(out + 8 * i, (uint64_t)values[i]);
    }
    return 8 * count;
}

/** Writes a packed list of floats at @p out, each as its bits. */
static inline size_t protobuf_encoder_pack_float(uint8_t *out, const float *values, size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        protobuf_wire_put_fixed32(out + 4 * i, protobuf_wire_float_to_bits(values[i]));
    }
    return 4 * count;
}

/** Writes a packed list of doubles at @p out, each as its bits. */
static inline size_t protobuf_encoder_pack_double(uint8_t *out, const double *values,
                                                  size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        protobuf_wire_put_fixed64(out + 8 * i, protobuf_wire_double_to_bits(values[i]));
    }
    return 8 * count;
}

/*
 * The readers below turn a field record into a schema's value through the readers
 * above, with their codes: PROTOBUF_DECODER_OK, or PROTOBUF_DECODER_ERR_INVALID for
 * a NULL field or output place or a field of another wire type. *out is written
 * only on success.
 */

/** Wire type 0: *out is the sint32 whose zigzag the low 32 bits of the value hold. */
static inline int protobuf_decoder_read_sint32(const protobuf_decoder_field *field, void *ignored,
                                               int32_t *out) {
    uint32_t zigzag = 0;
    const int rc = out != NULL ? protobuf_decoder_read_uint32(field, ignored, &zigzag)
                               : PROTOBUF_DECODER_ERR_INVALID;
    if (rc == PROTOBUF_DECODER_OK) {
        *out = protobuf_wire_zigzag_decode32(zigzag);
    }
    return rc;
}

/** Wire type 0: *out is the sint64 whose zigzag the value holds. */
static inline int protobuf_decoder_read_sint64(const protobuf_decoder_field *field, void *ignored,
                                               int64_t *out) {
    uint64_t zigzag = 0;
    const int rc = out != NULL ? protobuf_decoder_read_uint64(field, ignored, &zigzag)
                               : PROTOBUF_DECODER_ERR_INVALID;
    if (rc == PROTOBUF_DECODER_OK) {
        *out = protobuf_wire_zigzag_decode64(zigzag);
    }
    return rc;
}

/** Wire type 0: *out is the int32 of the value (its low 32 bits, signed). */
static inline int protobuf_decoder_read_int32(const protobuf_decoder_field *field, void *ignored,
                                              int32_t *out) {
    uint64_t varint = 0;
    const int rc = out != NULL ? protobuf_decoder_read_uint64(field, ignored, &varint)
                               : PROTOBUF_DECODER_ERR_INVALID;
    if (rc == PROTOBUF_DECODER_OK) {
        *out = protobuf_wire_int32_from_varint(varint);
    }
    return rc;
}

/** Wire type 0: *out is the int64 of the value. */
static inline int protobuf_decoder_read_int64(const protobuf_decoder_field *field, void *ignored,
                                              int64_t *out) {
    uint64_t varint = 0;
    const int rc = out != NULL ? protobuf_decoder_read_uint64(field, ignored, &varint)
                               : PROTOBUF_DECODER_ERR_INVALID;
    if (rc == PROTOBUF_DECODER_OK) {
        *out = protobuf_wire_int64_from_varint(varint);
    }
    return rc;
}

/** Wire type 5: *out is the float whose bits the 4 payload bytes hold. */
static inline int protobuf_decoder_read_float(const protobuf_decoder_field *field, void *ignored,
                                              float *out) {
    uint32_t bits = 0;
    const int rc = out != NULL ? protobuf_decoder_read_fixed32(field, ignored, &bits)
                               : PROTOBUF_DECODER_ERR_INVALID;
    if (rc == PROTOBUF_DECODER_OK) {
        *out = protobuf_wire_float_from_bits(bits);
    }
    return rc;
}

/** Wire type 1: *out is the double whose bits the 8 payload bytes hold. */
static inline int protobuf_decoder_read_double(const protobuf_decoder_field *field, void *ignored,
                                               double *out) {
    uint64_t bits = 0;
    const int rc = out != NULL ? protobuf_decoder_read_fixed64(field, ignored, &bits)
                               : PROTOBUF_DECODER_ERR_INVALID;
    if (rc == PROTOBUF_DECODER_OK) {
        *out = protobuf_wire_double_from_bits(bits);
    }
    return rc;
}

/** Wire type 5: *out is the 4 payload bytes as a signed number. */
static inline int protobuf_decoder_read_sfixed32(const protobuf_decoder_field *field, void *ignored,
                                                 int32_t *out) {
    uint32_t bits = 0;
    const int rc = out != NULL ? protobuf_decoder_read_fixed32(field, ignored, &bits)
                               : PROTOBUF_DECODER_ERR_INVALID;
    if (rc == PROTOBUF_DECODER_OK) {
        *out = protobuf_wire_int32_from_varint(bits);
    }
    return rc;
}

/** Wire type 1: *out is the 8 payload bytes as a signed number. */
static inline int protobuf_decoder_read_sfixed64(const protobuf_decoder_field *field, void *ignored,
                                                 int64_t *out) {
    uint64_t bits = 0;
    const int rc = out != NULL ? protobuf_decoder_read_fixed64(field, ignored, &bits)
                               : PROTOBUF_DECODER_ERR_INVALID;
    if (rc == PROTOBUF_DECODER_OK) {
        *out = protobuf_wire_int64_from_varint(bits);
    }
    return rc;
}

/**
 * A walk over the elements of a packed list: a length-delimited field whose
 * payload holds varints, fixed32 or fixed64 values back to back. It reads the
 * payload in place, so it lives only as long as the field record's bytes: inside
 * the field callback. The caller reads the members and does not change them.
 */
typedef struct protobuf_decoder_packed {
    const uint8_t *data;   /**< the payload's first byte */
    uint32_t length;       /**< the payload's bytes: the low 32 bits of field->value */
    uint32_t offset;       /**< where the next element starts; after a failure, where the
                                element that could not be read starts */
    uint32_t element_type; /**< PROTOBUF_WIRE_VARINT, PROTOBUF_WIRE_FIXED32 or _FIXED64 */
} protobuf_decoder_packed;

/**
 * Starts a walk over a packed list.
 * @param walk the walk's record.
 * @param field a field of wire type 2, as the field callback has it.
 * @param element_type what the list holds: PROTOBUF_WIRE_VARINT (bool, enum, the
 *        int, uint and sint types), PROTOBUF_WIRE_FIXED32 (fixed32, sfixed32, float)
 *        or PROTOBUF_WIRE_FIXED64 (fixed64, sfixed64, double).
 * @return PROTOBUF_DECODER_OK; PROTOBUF_DECODER_ERR_INVALID for a NULL record or
 *         field, a field of another wire type, another element type, or a NULL data
 *         pointer with payload bytes to read. *walk is written only on success.
 */
static inline int protobuf_decoder_packed_init(protobuf_decoder_packed *walk,
                                               const protobuf_decoder_field *field,
                                               uint32_t element_type) {
    const uint32_t length = field != NULL ? (uint32_t)field->value : 0;
    if (walk == NULL || field == NULL || field->wire_type != PROTOBUF_WIRE_LEN ||
        (field->data == NULL && length != 0) ||
        (element_type != PROTOBUF_WIRE_VARINT && element_type != PROTOBUF_WIRE_FIXED32 &&
         element_type != PROTOBUF_WIRE_FIXED64)) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    walk->data = field->data;
    walk->length = length;
    walk->offset = 0;
    walk->element_type = element_type;
    return PROTOBUF_DECODER_OK;
}

/**
 * Reads the next element of a packed list. A varint is read as the decoder reads
 * one: bits past the 64th are dropped, and a varint of 11 bytes or more is consumed
 * whole. Convert the value with the protobuf_wire_* functions above (a fixed32 is
 * its low 32 bits).
 * @param walk a walk set up by protobuf_decoder_packed_init().
 * @param value receives the element.
 * @return 1 when *value holds the next element; 0 at the end of the list;
 *         PROTOBUF_DECODER_ERR_INVALID for a NULL argument;
 *         PROTOBUF_DECODER_ERR_VARINT_TRUNCATED when the list ends inside a varint,
 *         PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED or
 *         PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED when fewer than 4 or 8 bytes remain
 *         for the last element (a length that is not a multiple of the width). On
 *         failure walk->offset is where the element that could not be read starts,
 *         *value is unchanged, and every later call fails the same way.
 */
static inline int protobuf_decoder_packed_next(protobuf_decoder_packed *walk, uint64_t *value) {
    uint32_t remaining;
    uint32_t used = 0;
    uint64_t result = 0;
    const uint8_t *p;
    if (walk == NULL || value == NULL) {
        return PROTOBUF_DECODER_ERR_INVALID;
    }
    if (walk->offset >= walk->length) {
        return 0;
    }
    remaining = walk->length - walk->offset;
    p = walk->data + walk->offset;
    if (walk->element_type == PROTOBUF_WIRE_FIXED32 ||
        walk->element_type == PROTOBUF_WIRE_FIXED64) {
        const uint32_t width = walk->element_type == PROTOBUF_WIRE_FIXED32 ? 4u : 8u;
        if (remaining < width) {
            return width == 4u ? PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED
                               : PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED;
        }
        for (used = 0; used < width; ++used) {
            result |= (uint64_t)p[used] << (8u * used);
        }
    } else {
        uint8_t byte;
        do {
            if (used == remaining) {
                return PROTOBUF_DECODER_ERR_VARINT_TRUNCATED;
            }
            byte = p[used];
            if (used < 10) {
                result |= (uint64_t)(byte & 0x7fu) << (7u * used);
            }
            ++used;
        } while ((byte & 0x80u) != 0);
    }
    walk->offset += used;
    *value = result;
    return 1;
}

/*
 * The codes' names and texts, made from the tables at the enums: the name is the
 * enumerator's ("PROTOBUF_DECODER_ERR_LENGTH_PAST_END"), the text a few words on
 * what went wrong. Each family has its own pair, as the families reuse numbers;
 * the scalar readers return only the two codes every family names alike. A value
 * that is not one of the family's codes is named "(not a code of these calls)",
 * except by the decode's pair, which names it as what it is: a callback's own
 * result, returned unchanged.
 */
#define ZELPROTOBUF_NAME_ROW(name, number, text)                                                   \
    case name:                                                                                     \
        return #name;
#define ZELPROTOBUF_SHARED_NAME_ROW(name, text)                                                    \
    case name:                                                                                     \
        return #name;
#define ZELPROTOBUF_TEXT_ROW(name, number, text)                                                   \
    case name:                                                                                     \
        return text;
#define ZELPROTOBUF_SHARED_TEXT_ROW(name, text)                                                    \
    case name:                                                                                     \
        return text;
#define ZELPROTOBUF_NOT_A_CODE "(not a code of these calls)"

/** The name of a result of the appends or protobuf_encoder_init(). */
static inline const char *protobuf_encoder_append_result_name(int result) {
    switch (result) {
        PROTOBUF_ENCODER_APPEND_RESULTS(ZELPROTOBUF_NAME_ROW, ZELPROTOBUF_SHARED_NAME_ROW)
    default:
        return ZELPROTOBUF_NOT_A_CODE;
    }
}

/** What a result of the appends or protobuf_encoder_init() means. */
static inline const char *protobuf_encoder_append_result_text(int result) {
    switch (result) {
        PROTOBUF_ENCODER_APPEND_RESULTS(ZELPROTOBUF_TEXT_ROW, ZELPROTOBUF_SHARED_TEXT_ROW)
    default:
        return ZELPROTOBUF_NOT_A_CODE;
    }
}

/** The name of a result of protobuf_encoder_encode(). */
static inline const char *protobuf_encoder_encode_result_name(int result) {
    switch (result) {
        PROTOBUF_ENCODER_ENCODE_RESULTS(ZELPROTOBUF_NAME_ROW, ZELPROTOBUF_SHARED_NAME_ROW)
    default:
        return ZELPROTOBUF_NOT_A_CODE;
    }
}

/** What a result of protobuf_encoder_encode() means. */
static inline const char *protobuf_encoder_encode_result_text(int result) {
    switch (result) {
        PROTOBUF_ENCODER_ENCODE_RESULTS(ZELPROTOBUF_TEXT_ROW, ZELPROTOBUF_SHARED_TEXT_ROW)
    default:
        return ZELPROTOBUF_NOT_A_CODE;
    }
}

/** The name of a result of protobuf_decoder_init() or protobuf_decoder_append_msg(). */
static inline const char *protobuf_decoder_setup_result_name(int result) {
    switch (result) {
        PROTOBUF_DECODER_SETUP_RESULTS(ZELPROTOBUF_NAME_ROW, ZELPROTOBUF_SHARED_NAME_ROW)
    default:
        return ZELPROTOBUF_NOT_A_CODE;
    }
}

/** What a result of protobuf_decoder_init() or protobuf_decoder_append_msg() means. */
static inline const char *protobuf_decoder_setup_result_text(int result) {
    switch (result) {
        PROTOBUF_DECODER_SETUP_RESULTS(ZELPROTOBUF_TEXT_ROW, ZELPROTOBUF_SHARED_TEXT_ROW)
    default:
        return ZELPROTOBUF_NOT_A_CODE;
    }
}

/**
 * The name of a result of protobuf_decoder_decode() (and of the packed walk's
 * failures); "(a callback's own result)" for any other value, which only a callback
 * can have returned.
 */
static inline const char *protobuf_decoder_decode_result_name(int result) {
    switch (result) {
        PROTOBUF_DECODER_DECODE_RESULTS(ZELPROTOBUF_NAME_ROW, ZELPROTOBUF_SHARED_NAME_ROW)
    default:
        return "(a callback's own result)";
    }
}

/** What a result of protobuf_decoder_decode() means. */
static inline const char *protobuf_decoder_decode_result_text(int result) {
    switch (result) {
        PROTOBUF_DECODER_DECODE_RESULTS(ZELPROTOBUF_TEXT_ROW, ZELPROTOBUF_SHARED_TEXT_ROW)
    default:
        return "not one of the decoder's codes: a callback returned it, and the decode "
               "returned it unchanged";
    }
}

/** The name of a result of protobuf_decoder_read_string(). */
static inline const char *protobuf_decoder_read_string_result_name(int result) {
    switch (result) {
        PROTOBUF_DECODER_READ_STRING_RESULTS(ZELPROTOBUF_NAME_ROW, ZELPROTOBUF_SHARED_NAME_ROW)
    default:
        return ZELPROTOBUF_NOT_A_CODE;
    }
}

/** What a result of protobuf_decoder_read_string() means. */
static inline const char *protobuf_decoder_read_string_result_text(int result) {
    switch (result) {
        PROTOBUF_DECODER_READ_STRING_RESULTS(ZELPROTOBUF_TEXT_ROW, ZELPROTOBUF_SHARED_TEXT_ROW)
    default:
        return ZELPROTOBUF_NOT_A_CODE;
    }
}

/** The name of a result of protobuf_decoder_read_bytes(). */
static inline const char *protobuf_decoder_read_bytes_result_name(int result) {
    switch (result) {
        PROTOBUF_DECODER_READ_BYTES_RESULTS(ZELPROTOBUF_NAME_ROW, ZELPROTOBUF_SHARED_NAME_ROW)
    default:
        return ZELPROTOBUF_NOT_A_CODE;
    }
}

/** What a result of protobuf_decoder_read_bytes() means. */
static inline const char *protobuf_decoder_read_bytes_result_text(int result) {
    switch (result) {
        PROTOBUF_DECODER_READ_BYTES_RESULTS(ZELPROTOBUF_TEXT_ROW, ZELPROTOBUF_SHARED_TEXT_ROW)
    default:
        return ZELPROTOBUF_NOT_A_CODE;
    }
}

#undef ZELPROTOBUF_NAME_ROW
#undef ZELPROTOBUF_SHARED_NAME_ROW
#undef ZELPROTOBUF_TEXT_ROW
#undef ZELPROTOBUF_SHARED_TEXT_ROW
#undef ZELPROTOBUF_NOT_A_CODE
#undef ZELPROTOBUF_ENUM_ROW
#undef ZELPROTOBUF_NO_ROW

#ifdef __cplusplus
}
#endif

#endif /* ZELPROTOBUF_H */
