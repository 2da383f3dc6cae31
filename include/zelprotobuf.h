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
 * their high bits. Values are plain unsigned varints (no zigzag, no packing, no
 * groups); only wire types 0, 1, 2 and 5 are written.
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

/**
 * Result codes of the encoder. The append calls and the encode call share the
 * numbers -1 to -3 with different meanings: compare a call's result only with the
 * codes its own comment names.
 */
enum protobuf_encoder_result {
    PROTOBUF_ENCODER_OK = 0,
    /** Unusable arguments or calling order (any call). */
    PROTOBUF_ENCODER_ERR_INVALID = -1,
    /** Append: the list already holds PROTOBUF_ENCODER_MAX_NODES nodes. */
    PROTOBUF_ENCODER_ERR_FULL = -2,
    /** Append: a nested message opened at depth PROTOBUF_ENCODER_MAX_DEPTH. */
    PROTOBUF_ENCODER_ERR_TOO_DEEP = -3,
    /** Append: a nested message closed at depth 0. */
    PROTOBUF_ENCODER_ERR_NOT_NESTED = -4,
    /** Append: the node could not be allocated. */
    PROTOBUF_ENCODER_ERR_NO_MEMORY = -5,
    /** Append: the list has a head but no tail (the record was damaged). */
    PROTOBUF_ENCODER_ERR_BROKEN_LIST = -6,
    /** Encode: the main node alone, or a nested message left open. */
    PROTOBUF_ENCODER_ERR_INCOMPLETE = -2,
    /** Encode: the output block could not be allocated, or the message needs
     *  more than 4294967295 bytes. */
    PROTOBUF_ENCODER_ERR_OUTPUT = -3
};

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
 * Result codes of the decoder. Registration, decoding and the readers share
 * PROTOBUF_DECODER_ERR_INVALID; registration and the readers reuse -2 and -3 with
 * different meanings: compare a call's result only with the codes its own comment
 * names.
 */
enum protobuf_decoder_result {
    PROTOBUF_DECODER_OK = 0,
    /** Unusable arguments: NULL records, a wrong calling order, a buffer under 2
     *  bytes; for a reader, a field of the wrong wire type. */
    PROTOBUF_DECODER_ERR_INVALID = -1,
    /** Registration: the descriptor could not be allocated. */
    PROTOBUF_DECODER_ERR_NO_MEMORY = -2,
    /** Registration: a path element above PROTOBUF_DECODER_MAX_ELEMENT. */
    PROTOBUF_DECODER_ERR_PATH_ELEMENT = -3,
    /** Registration: a main-message path of more than one element. */
    PROTOBUF_DECODER_ERR_MAIN_PATH = -4,
    /** Registration: a path of more than PROTOBUF_DECODER_MAX_PATH elements. */
    PROTOBUF_DECODER_ERR_PATH_TOO_LONG = -5,
    /** Registration: an empty path. */
    PROTOBUF_DECODER_ERR_PATH_EMPTY = -6,

    /** Decode: a varint value runs past the end of the input. */
    PROTOBUF_DECODER_ERR_VARINT_TRUNCATED = -101,
    /** Decode: a length varint runs past the end of the input. */
    PROTOBUF_DECODER_ERR_LENGTH_TRUNCATED = -102,
    /** Decode: a length greater than the bytes that remain. */
    PROTOBUF_DECODER_ERR_LENGTH_PAST_END = -103,
    /** Decode: a length-delimited field's value, after its callback, past the end. */
    PROTOBUF_DECODER_ERR_LENGTH_SKIP_PAST_END = -104,
    /** Decode: fewer than 4 bytes remain for a fixed32 field. */
    PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED = -105,
    /** Decode: a fixed32 field's value, after its callback, past the end. */
    PROTOBUF_DECODER_ERR_FIXED32_SKIP_PAST_END = -106,
    /** Decode: fewer than 8 bytes remain for a fixed64 field. */
    PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED = -107,
    /** Decode: a fixed64 field's value, after its callback, past the end. */
    PROTOBUF_DECODER_ERR_FIXED64_SKIP_PAST_END = -108,

    /** read_string: the payload is not valid UTF-8. */
    PROTOBUF_DECODER_ERR_NOT_UTF8 = -2,
    /** read_string: the copy could not be allocated. */
    PROTOBUF_DECODER_ERR_STRING_NO_MEMORY = -3,
    /** read_bytes: the block could not be allocated. */
    PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY = -2
};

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

#ifdef __cplusplus
}
#endif

#endif /* ZELPROTOBUF_H */
