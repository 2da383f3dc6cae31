/*
 * The public headers serve a C99 caller: this program, built as strict C99 with
 * every warning fatal, builds a small message through the encoder, checks its
 * records and bytes, and releases everything; then it writes and reads a signed, a
 * float and a packed field with the header's inline helpers, as C compiles them.
 */
#include "zelplatform.h"
#include "zelprotobuf.h" /* first: it must stand on its own */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* CHECK hands each condition to check, which prints a failed one to stderr and counts it in
   failures, so a run carries on after a failure and main turns the count into the exit status at
   its end. main drives the encoder and looks into its node list before and after encoding; helpers
   then sends four fields through encoder and decoder and compares what its callback stored. Both
   take slab_live_blocks first and compare it again after their releases, so their own allocations
   must be freed before that last check. */
static int failures = 0;

static void check(int ok, const char *what, int line) {
    if (!ok) {
        fprintf(stderr, "c_header_check.c:%d: failed: %s\n", line, what);
        ++failures;
    }
}
/* The condition is evaluated once, as its text is only stringised, so calls that change the
   encoder can stand inside CHECK. */
#define CHECK(condition) check((condition) ? 1 : 0, #condition, __LINE__)

/* What the helpers' field callback found. */
struct helped {
    int32_t temperature;
    int32_t trend;
    float humidity;
    int32_t list[4];
    int count;
    /* Last result of protobuf_decoder_packed_next: 1 means that another element came, 0 is what
       helpers expects once the list is used up. */
    int walk_end;
};

static int on_helped_field(struct protobuf_decoder *dec, protobuf_decoder_field *field,
                           void *user) {
    struct helped *got = user;
    protobuf_decoder_packed walk;
    uint64_t element = 0;
    (void)dec;
    switch (field->field_number) {
    case 1:
        return protobuf_decoder_read_sint32(field, NULL, &got->temperature);
    case 2:
        return protobuf_decoder_read_int32(field, NULL, &got->trend);
    case 3:
        return protobuf_decoder_read_float(field, NULL, &got->humidity);
    case 4:
        if (protobuf_decoder_packed_init(&walk, field, PROTOBUF_WIRE_VARINT) != 0) {
            return -1;
        }
        /* The walk is advanced before the count is tested, so walk_end tells how the list ended:
           three elements give 1, 1, 1, then 0. A fifth element would leave it at 1 and stay out of
           list, which holds four. */
        while ((got->walk_end = protobuf_decoder_packed_next(&walk, &element)) == 1 &&
               got->count < 4) {
            /* Zigzag maps 1 to -1, 0 to 0 and 128, sent as 80 01, to 64. */
            got->list[got->count++] = protobuf_wire_zigzag_decode32((uint32_t)element);
        }
        return 0;
    default:
        return 0;
    }
}

static void helpers(void) {
    /* 1 sint32 -350, 2 int32 -120, 3 float 81.5, 4 packed sint32 [-1, 0, 64] */
    static const uint8_t expected[] = {0x08, 0xBB, 0x05, 0x10, 0x88, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x1D, 0x00, 0x00, 0xA3,
                                       0x42, 0x22, 0x04, 0x01, 0x00, 0x80, 0x01};
    static const int32_t list[] = {-1, 0, 64};
    const size_t live = slab_live_blocks();
    const float humidity = 81.5f;
    /* A 32-bit varint takes at most 5 bytes, so three of them need at most 15. */
    uint8_t packed[16];
    size_t packed_len;
    struct helped got;
    protobuf_encoder enc;
    protobuf_decoder dec;
    uint8_t *out = NULL;
    uint32_t out_len = 0;

    /* -1 and 0 zigzag to 1 and 0, one byte each, and 64 to 128, two bytes: 4 in all. */
    CHECK(protobuf_encoder_packed_sint32_size(list, 3) == 4);
    packed_len = protobuf_encoder_pack_sint32(packed, list, 3);
    CHECK(packed_len == 4);
    protobuf_encoder_init(&enc);
    CHECK(protobuf_encoder_append_main_msg(&enc) == PROTOBUF_ENCODER_OK);
    /* Zigzag turns -350 into 699, or 5 * 128 + 59, hence BB 05. */
    CHECK(protobuf_encoder_append_sint32(&enc, 1, NULL, -350) == PROTOBUF_ENCODER_OK);
    /* A plain int32 is sign-extended to 64 bits, so -120 takes ten varint bytes, from 88 to 01. */
    CHECK(protobuf_encoder_append_int32(&enc, 2, NULL, -120) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_float(&enc, 3, NULL, &humidity) == PROTOBUF_ENCODER_OK);
    /* A packed list shares the length-delimited wire type with bytes, so the block packed above
       goes out as it is. */
    CHECK(protobuf_encoder_append_bytes(&enc, 4, NULL, packed, packed_len) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_encode(&enc, &out, &out_len) == PROTOBUF_ENCODER_OK);
    protobuf_encoder_exit(&enc);
    CHECK(out != NULL && out_len == sizeof expected);
    /* A failed CHECK does not stop the run, so the length is tested again to keep memcmp inside
       out. */
    if (out != NULL && out_len == sizeof expected) {
        CHECK(memcmp(out, expected, sizeof expected) == 0);
    }

    /* count must start at 0, since the callback uses it as an index into list. */
    memset(&got, 0, sizeof got);
    protobuf_decoder_init(&dec, NULL, on_helped_field, &got);
    protobuf_decoder_append_msg(&dec, 0, NULL, 0, -1);
    CHECK(protobuf_decoder_decode(&dec, out, out_len) == PROTOBUF_DECODER_OK);
    protobuf_decoder_exit(&dec);
    slab_cbcontext_free(out, __FILE__, __LINE__);
    CHECK(got.temperature == -350 && got.trend == -120 && got.humidity == 81.5f);
    CHECK(got.count == 3 && got.walk_end == 0 && got.list[0] == -1 && got.list[1] == 0 &&
          got.list[2] == 64);

    CHECK(strcmp(protobuf_decoder_decode_result_name(PROTOBUF_DECODER_ERR_LENGTH_PAST_END),
                 "PROTOBUF_DECODER_ERR_LENGTH_PAST_END") == 0);
    CHECK(strcmp(protobuf_encoder_encode_result_name(-2), "PROTOBUF_ENCODER_ERR_INCOMPLETE") == 0);
    CHECK(slab_live_blocks() == live);
}

int main(void) {
    /* 1 = 150, 3 = {2 = 01 02 03}, 4 = true, 6 = fixed32, 7 = "ok" */
    static const uint8_t expected[] = {0x08, 0x96, 0x01, 0x1A, 0x05, 0x12, 0x03,
                                       0x01, 0x02, 0x03, 0x20, 0x01, 0x35, 0x01,
                                       0x02, 0x03, 0x04, 0x3A, 0x02, 0x6F, 0x6B};
    static const uint8_t blob[] = {1, 2, 3};
    const size_t live = slab_live_blocks();
    protobuf_encoder enc;
    const protobuf_encoder_node *start;
    uint32_t number = 150;
    uint32_t fixed = 0x04030201u;
    int flag = 2; /* any true value is written as 1 */
    uint8_t *out = NULL;
    uint32_t out_len = 0;

    CHECK(PROTOBUF_ENCODER_MAX_DEPTH == 16 && PROTOBUF_ENCODER_MAX_NODES == 65535);
    CHECK(protobuf_encoder_init(&enc) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_uint32(&enc, 1, NULL, &number) == PROTOBUF_ENCODER_ERR_INVALID);
    CHECK(protobuf_encoder_append_main_msg(&enc) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_uint32(&enc, 1, NULL, &number) == PROTOBUF_ENCODER_OK);
    number = 0; /* read by the append, not needed afterwards */
    CHECK(protobuf_encoder_append_submsg_start(&enc, 3) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_bytes(&enc, 2, NULL, blob, sizeof blob) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_submsg_end(&enc) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_submsg_end(&enc) == PROTOBUF_ENCODER_ERR_NOT_NESTED);
    CHECK(protobuf_encoder_append_bool(&enc, 4, NULL, flag) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_enumval(&enc, 5, NULL, -1) == PROTOBUF_ENCODER_ERR_INVALID);
    CHECK(protobuf_encoder_append_fixed32(&enc, 6, NULL, &fixed) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_string(&enc, 7, NULL, "ok") == PROTOBUF_ENCODER_OK);

    /* The seven are the main message, the submessage start and five values; the submessage end and
       the refused appends add none. */
    CHECK(enc.count == 7 && enc.depth == 0 && enc.deepest_depth == 1);
    CHECK(enc.head != NULL && enc.head->kind == PROTOBUF_ENCODER_KIND_MAIN_MSG);
    /* The head is the main message, the next node is field 1, and the one after it opens the
       submessage. */
    start = enc.head->next->next;
    CHECK(start->kind == PROTOBUF_ENCODER_KIND_SUBMSG_START && start->depth == 1 &&
          start->field_number == 3 && start->payload_len == 0);
    CHECK(enc.tail->kind == PROTOBUF_ENCODER_KIND_STRING && enc.tail->payload_len == 2 &&
          enc.tail->varint_len == 1 && enc.tail->varint[0] == 2 && enc.tail->next == NULL);

    CHECK(protobuf_encoder_encode(&enc, &out, &out_len) == PROTOBUF_ENCODER_OK);
    CHECK(out != NULL && out_len == sizeof expected);
    if (out != NULL && out_len == sizeof expected) {
        CHECK(memcmp(out, expected, sizeof expected) == 0);
    }
    CHECK(enc.head->payload_len == sizeof expected);
    /* Encoding fills in the length that was 0 before: two bytes of tag and length plus three of
       blob make 5. */
    CHECK(start->payload_len == 5 && start->varint_len == 1 && start->varint[0] == 5);
    /* A second encode is refused, and out must still hold the first block, which the next line
       releases. */
    CHECK(protobuf_encoder_encode(&enc, &out, &out_len) == PROTOBUF_ENCODER_ERR_INVALID);
    slab_cbcontext_free(out, __FILE__, __LINE__);

    protobuf_encoder_exit(&enc);
    CHECK(enc.head == NULL && enc.tail == NULL && enc.count == 0 && enc.depth == 0 &&
          enc.deepest_depth == 0);
    protobuf_encoder_exit(NULL);
    CHECK(slab_live_blocks() == live);

    helpers();
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("the C99 caller built, encoded and released its message");
    return 0;
}
