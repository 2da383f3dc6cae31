/*
 * A C caller's whole road, for builds that run C programs only (the one against the
 * target's own C library): a message with every kind of field is encoded, decoded
 * and read back value for value; then each allocation of that road fails in turn,
 * and every step must report it, leave nothing behind and work again afterwards.
 */
#include "zelplatform.h"
#include "zelprotobuf.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Shared by all the checks below, including those run again in each round of the failure loop;
   main reads it once at the end. */
static int failures = 0;

static void check(int ok, const char *what, int line) {
    if (!ok) {
        fprintf(stderr, "c_roundtrip_check.c:%d: failed: %s\n", line, what);
        ++failures;
    }
}
#define CHECK(condition) check((condition) ? 1 : 0, #condition, __LINE__)

/* The leading zero byte would end a NUL-terminated copy at once, so this only comes back whole if
   the length is carried along. */
static const uint8_t blob[] = {0x00, 0xFF, 0x10, 0x80};
/* The literal is split because a hex escape takes every hex digit that follows: unsplit, the c of
   "che" would become part of \xBC. */
static const char text[] = "K\xC3\xBC"
                           "che";

/* Filled by the two callbacks during a decode. text and bytes point to copies that release_values
   has to free; the two counters show how often each callback ran. */
typedef struct values {
    bool flag;
    int32_t colour;
    uint32_t small, fixed;
    uint64_t large, fixed64;
    char *text;
    uint8_t *bytes;
    uint64_t bytes_len;
    int messages, fields;
} values;

/* 1 bool, 2 enum, 3 uint32, 4 uint64, 5 fixed32, 6 fixed64, 7 {1 string, 2 bytes}. */
static int encode(uint8_t **out, uint32_t *len) {
    uint32_t small = 300, fixed = 0xDEADBEEFu;
    uint64_t large = UINT64_C(0x123456789ABCDEF0), fixed64 = UINT64_C(0x0102030405060708);
    protobuf_encoder enc;
    int rc;
    protobuf_encoder_init(&enc);
    /* Each step runs only if the one before returned 0, so rc ends up with the code of the first
       failure, and encoding starts only on a complete message. */
    if ((rc = protobuf_encoder_append_main_msg(&enc)) == 0 &&
        (rc = protobuf_encoder_append_bool(&enc, 1, NULL, true)) == 0 &&
        (rc = protobuf_encoder_append_enumval(&enc, 2, NULL, 5)) == 0 &&
        (rc = protobuf_encoder_append_uint32(&enc, 3, NULL, &small)) == 0 &&
        (rc = protobuf_encoder_append_uint64(&enc, 4, NULL, &large)) == 0 &&
        (rc = protobuf_encoder_append_fixed32(&enc, 5, NULL, &fixed)) == 0 &&
        (rc = protobuf_encoder_append_fixed64(&enc, 6, NULL, &fixed64)) == 0 &&
        (rc = protobuf_encoder_append_submsg_start(&enc, 7)) == 0 &&
        (rc = protobuf_encoder_append_string(&enc, 1, NULL, text)) == 0 &&
        (rc = protobuf_encoder_append_bytes(&enc, 2, NULL, blob, sizeof blob)) == 0 &&
        (rc = protobuf_encoder_append_submsg_end(&enc)) == 0) {
        rc = protobuf_encoder_encode(&enc, out, len);
    }
    /* Reached on success and failure alike, so the nodes of a half-built message are released too.
       The encoded buffer is not the encoder's and stays with the caller. */
    protobuf_encoder_exit(&enc);
    return rc;
}

static int on_message(struct protobuf_decoder *dec, const protobuf_decoder_msg *msg, void *user) {
    (void)dec;
    (void)msg;
    ++((values *)user)->messages;
    return 0;
}

/* Returning the reader's own code lets a failed read end the decode with that code, which is how
   road sees a failed copy. */
static int on_field(struct protobuf_decoder *dec, protobuf_decoder_field *field, void *user) {
    values *got = user;
    (void)dec;
    ++got->fields;
    /* Field numbers start again inside a submessage: field 1 is a bool in the main message but a
       string in message 7, so the message id has to be tested first. */
    if (field->msg->id == 7) {
        return field->field_number == 1 ? protobuf_decoder_read_string(field, NULL, &got->text)
               : field->field_number == 2
                   ? protobuf_decoder_read_bytes(field, NULL, &got->bytes, &got->bytes_len)
                   : -1;
    }
    switch (field->field_number) {
    case 1:
        return protobuf_decoder_read_bool(field, NULL, &got->flag);
    case 2:
        return protobuf_decoder_read_enumval(field, NULL, &got->colour);
    case 3:
        return protobuf_decoder_read_uint32(field, NULL, &got->small);
    case 4:
        return protobuf_decoder_read_uint64(field, NULL, &got->large);
    case 5:
        return protobuf_decoder_read_fixed32(field, NULL, &got->fixed);
    case 6:
        return protobuf_decoder_read_fixed64(field, NULL, &got->fixed64);
    default:
        return -1;
    }
}

/* The decoder's registration and walk; the copies in *got are the caller's. */
static int decode(const uint8_t *buf, uint32_t len, values *got) {
    protobuf_decoder dec;
    int rc;
    /* Clearing comes first so that both pointers are NULL if the decode stops before the copies
       are made; release_values runs in that case as well. */
    memset(got, 0, sizeof *got);
    protobuf_decoder_init(&dec, on_message, on_field, got);
    /* The trailing arguments are field numbers closed by -1: none for the main message, 7 for the
       submessage. Both must be registered before the walk begins. */
    if ((rc = protobuf_decoder_append_msg(&dec, 0, NULL, 0, -1)) == 0 &&
        (rc = protobuf_decoder_append_msg(&dec, 7, NULL, 0, 7, -1)) == 0) {
        rc = protobuf_decoder_decode(&dec, buf, len);
    }
    protobuf_decoder_exit(&dec);
    return rc;
}

static void release_values(values *got) {
    slab_cbcontext_free(got->text, __FILE__, __LINE__);
    slab_cbcontext_free(got->bytes, __FILE__, __LINE__);
}

static void check_values(const values *got) {
    /* The two messages are the main one and field 7. The eight fields are the six scalars and the
       two inside field 7, which itself goes to on_message and not to on_field. */
    CHECK(got->messages == 2 && got->fields == 8);
    CHECK(got->flag && got->colour == 5 && got->small == 300 && got->fixed == 0xDEADBEEFu);
    CHECK(got->large == UINT64_C(0x123456789ABCDEF0) &&
          got->fixed64 == UINT64_C(0x0102030405060708));
    CHECK(got->text != NULL && strcmp(got->text, text) == 0);
    CHECK(got->bytes != NULL && got->bytes_len == sizeof blob &&
          memcmp(got->bytes, blob, sizeof blob) == 0);
}

/* The whole road; returns the first failing step's code, 0 when all went through. */
static int road(void) {
    uint8_t *buf = NULL;
    uint32_t len = 0;
    values got;
    int rc = encode(&buf, &len);
    if (rc != 0) {
        CHECK(rc == PROTOBUF_ENCODER_ERR_NO_MEMORY || rc == PROTOBUF_ENCODER_ERR_OUTPUT);
        /* With no buffer handed out on failure, the early return below has nothing to release. */
        CHECK(buf == NULL);
        return rc;
    }
    rc = decode(buf, len, &got);
    if (rc == 0) {
        check_values(&got);
    } else {
        /* Running out of memory is the one acceptable reason to fail here, and it has three codes:
           a general one, one for the string copy and one for the bytes copy. */
        CHECK(rc == PROTOBUF_DECODER_ERR_NO_MEMORY || rc == PROTOBUF_DECODER_ERR_STRING_NO_MEMORY ||
              rc == PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY);
    }
    /* Needed after a failed decode too: if the bytes copy fails, the string copy made before it is
       already held in got. */
    release_values(&got);
    slab_cbcontext_free(buf, __FILE__, __LINE__);
    return rc;
}

int main(void) {
    const size_t live = slab_live_blocks();
    size_t calls = slab_alloc_calls();
    CHECK(road() == 0);
    /* The difference gives the allocations of one clean run, which sets how many rounds the loop
       below needs. */
    calls = slab_alloc_calls() - calls;
    CHECK(calls == 15); /* 10 nodes, the output, 2 descriptors, the 2 copies */
    CHECK(slab_live_blocks() == live);

    for (size_t n = 1; n <= calls; ++n) {
        /* Counting starts at 1 with the next allocation. Rounds 1 to 10 hit the encoder's nodes,
           11 the output, 12 and 13 the descriptors, 14 the string copy and 15 the bytes copy. */
        slab_fail_nth(n);
        if (road() == 0) {
            fprintf(stderr, "allocation %zu of %zu failed unnoticed\n", n, calls);
            ++failures;
        }
        /* Disarms the failure, so that one which was not reached cannot strike in later work. */
        slab_fail_nth(0);
        CHECK(slab_live_blocks() == live);
    }
    CHECK(road() == 0);
    CHECK(slab_live_blocks() == live);

    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("encoded, decoded and read back; each of %zu allocations failed in turn\n", calls);
    return 0;
}
