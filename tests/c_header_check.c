/*
 * The public headers serve a C99 caller: this program, built as strict C99 with
 * every warning fatal, builds a small message through the encoder, checks its
 * records and bytes, and releases everything.
 */
#include "zelplatform.h"
#include "zelprotobuf.h" /* first: it must stand on its own */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Failures are counted instead of ending the run, so later checks still report after an earlier
   one fails. main turns a count above zero into exit status 1. */
static int failures = 0;

static void check(int ok, const char *what, int line) {
    if (!ok) {
        fprintf(stderr, "c_header_check.c:%d: failed: %s\n", line, what);
        ++failures;
    }
}
/* A macro rather than a function, so that the text of the condition and the line come from the
   place of use. The condition is evaluated once, so encoder calls can stand inside it. */
#define CHECK(condition) check((condition) ? 1 : 0, #condition, __LINE__)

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
    /* No main message is open yet, so the append is refused; the node count of 7 further down
       shows that it left nothing behind. */
    CHECK(protobuf_encoder_append_uint32(&enc, 1, NULL, &number) == PROTOBUF_ENCODER_ERR_INVALID);
    CHECK(protobuf_encoder_append_main_msg(&enc) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_uint32(&enc, 1, NULL, &number) == PROTOBUF_ENCODER_OK);
    number = 0; /* read by the append, not needed afterwards */
    CHECK(protobuf_encoder_append_submsg_start(&enc, 3) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_bytes(&enc, 2, NULL, blob, sizeof blob) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_submsg_end(&enc) == PROTOBUF_ENCODER_OK);
    /* The one submessage is already closed. The refusal must leave the encoder usable, since the
       appends after it still have to land at depth 0. */
    CHECK(protobuf_encoder_append_submsg_end(&enc) == PROTOBUF_ENCODER_ERR_NOT_NESTED);
    CHECK(protobuf_encoder_append_bool(&enc, 4, NULL, flag) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_enumval(&enc, 5, NULL, -1) == PROTOBUF_ENCODER_ERR_INVALID);
    CHECK(protobuf_encoder_append_fixed32(&enc, 6, NULL, &fixed) == PROTOBUF_ENCODER_OK);
    CHECK(protobuf_encoder_append_string(&enc, 7, NULL, "ok") == PROTOBUF_ENCODER_OK);

    /* The seven nodes are the main message, fields 1, 3, 4, 6 and 7, and the bytes inside field 3.
       Closing a submessage adds no node, and neither do refused appends. */
    CHECK(enc.count == 7 && enc.depth == 0 && enc.deepest_depth == 1);
    CHECK(enc.head != NULL && enc.head->kind == PROTOBUF_ENCODER_KIND_MAIN_MSG);
    /* Head is the main message and the next node is field 1, so the third is the submessage start.
       The pointer is kept because encoding fills in this node's length later. */
    start = enc.head->next->next;
    CHECK(start->kind == PROTOBUF_ENCODER_KIND_SUBMSG_START && start->depth == 1 &&
          start->field_number == 3 && start->payload_len == 0);
    CHECK(enc.tail->kind == PROTOBUF_ENCODER_KIND_STRING && enc.tail->payload_len == 2 &&
          enc.tail->varint_len == 1 && enc.tail->varint[0] == 2 && enc.tail->next == NULL);

    CHECK(protobuf_encoder_encode(&enc, &out, &out_len) == PROTOBUF_ENCODER_OK);
    CHECK(out != NULL && out_len == sizeof expected);
    if (out != NULL && out_len == sizeof expected) {
        /* A key byte is the field number times 8 plus the wire type: 0x1A is 3 * 8 + 2, field 3
           with a length. The varint 0x96 0x01 is 22 + 1 * 128 = 150. */
        CHECK(memcmp(out, expected, sizeof expected) == 0);
    }
    CHECK(enc.head->payload_len == sizeof expected);
    /* The payload is 5 bytes: key 0x12, length 0x03 and the three blob bytes. Before encoding this
       length was still 0. */
    CHECK(start->payload_len == 5 && start->varint_len == 1 && start->varint[0] == 5);
    /* Here out still holds the first buffer. The refused call must leave that pointer alone,
       because the next line releases it. */
    CHECK(protobuf_encoder_encode(&enc, &out, &out_len) == PROTOBUF_ENCODER_ERR_INVALID);
    slab_cbcontext_free(out, __FILE__, __LINE__);

    protobuf_encoder_exit(&enc);
    CHECK(enc.head == NULL && enc.tail == NULL && enc.count == 0 && enc.depth == 0 &&
          enc.deepest_depth == 0);
    protobuf_encoder_exit(NULL);
    CHECK(slab_live_blocks() == live);

    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("the C99 caller built, encoded and released its message");
    return 0;
}
