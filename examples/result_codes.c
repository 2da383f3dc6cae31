/*
 * What the result codes say and what a caller does about them. Every call but the
 * two exits returns 0 or a negative code named in <zelprotobuf.h>; a failed call
 * leaves the records and outputs as they were, so the caller can go on or clean up
 * as usual. A decode returns the decoder's own code, a reader's code handed back
 * by the callback, or the callback's own non-zero value, unchanged. The families
 * reuse numbers, so each has its own name function (and text function), made from
 * the header's table of its codes: a result is named by the family of its call.
 */
#include <stdio.h>
#include <string.h>

#include <zelplatform.h>
#include <zelprotobuf.h>

static int failures;

/* Prints what a call returned, by its family's name, and counts a result other than
   the expected one. */
static void expect(const char *what, int got, int expected, const char *(*name)(int)) {
    printf("%-48s %5d  %s\n", what, got, name(got));
    if (got != expected) {
        printf("%-48s %5d  %s expected\n", "", expected, name(expected));
        failures++;
    }
}

static void encoder_codes(void) {
    protobuf_encoder enc;
    uint32_t value = 7;
    uint8_t *buf = NULL;
    uint32_t len = 0;

    protobuf_encoder_init(&enc);
    expect("append before the main message", protobuf_encoder_append_uint32(&enc, 1, NULL, &value),
           PROTOBUF_ENCODER_ERR_INVALID, protobuf_encoder_append_result_name);
    protobuf_encoder_append_main_msg(&enc);
    expect("end with no nested message open", protobuf_encoder_append_submsg_end(&enc),
           PROTOBUF_ENCODER_ERR_NOT_NESTED, protobuf_encoder_append_result_name);
    protobuf_encoder_append_submsg_start(&enc, 2);
    protobuf_encoder_append_uint32(&enc, 1, NULL, &value);
    expect("encode with a nested message open", protobuf_encoder_encode(&enc, &buf, &len),
           PROTOBUF_ENCODER_ERR_INCOMPLETE, protobuf_encoder_encode_result_name);
    /* Nothing was lost: close the message and encode again. */
    protobuf_encoder_append_submsg_end(&enc);
    expect("encode once it is closed", protobuf_encoder_encode(&enc, &buf, &len),
           PROTOBUF_ENCODER_OK, protobuf_encoder_encode_result_name);
    protobuf_encoder_exit(&enc);
    slab_cbcontext_free(buf, __FILE__, __LINE__);
}

/* The field callback's part: field 1 must be a string, and field 9 means "stop here". */
enum { FOUND_STOP_FIELD = 9 };

static int on_field(struct protobuf_decoder *dec, protobuf_decoder_field *field, void *user) {
    char **text = user;
    (void)dec;
    if (field->field_number == 1) {
        /* Any failure of the reader (wrong wire type, not UTF-8, no memory) ends the
           decode with the reader's code. */
        return protobuf_decoder_read_string(field, NULL, text);
    }
    if (field->field_number == FOUND_STOP_FIELD) {
        return FOUND_STOP_FIELD; /* our own code: the decode returns it as is */
    }
    return 0;
}

static int decode(const uint8_t *buf, uint32_t len) {
    protobuf_decoder dec;
    char *text = NULL;
    int rc = protobuf_decoder_init(&dec, NULL, on_field, &text);
    if (rc == 0) {
        rc = protobuf_decoder_append_msg(&dec, 0, NULL, 0, -1);
    }
    if (rc == 0) {
        rc = protobuf_decoder_decode(&dec, buf, len);
    }
    protobuf_decoder_exit(&dec);
    /* A string copied before a later failure is still ours to release. */
    slab_cbcontext_free(text, __FILE__, __LINE__);
    return rc;
}

static void decoder_codes(void) {
    static const uint8_t good[] = {0x0a, 0x02, 'o', 'k'};         /* 1: "ok" */
    static const uint8_t past_end[] = {0x0a, 0x05, 'o', 'k'};     /* length 5, 2 bytes left */
    static const uint8_t cut_varint[] = {0x10, 0x96};             /* 2: a varint cut short */
    static const uint8_t not_text[] = {0x0a, 0x02, 0xc3, 0x28};   /* not UTF-8 */
    static const uint8_t wrong_type[] = {0x08, 0x01};             /* 1 as a varint */
    static const uint8_t stop[] = {0x10, 0x01, 0x48, 0x01, 0x0a}; /* 9 before the cut */
    protobuf_decoder dec;

    expect("decode a good message", decode(good, sizeof good), PROTOBUF_DECODER_OK,
           protobuf_decoder_decode_result_name);
    expect("a length past the end", decode(past_end, sizeof past_end),
           PROTOBUF_DECODER_ERR_LENGTH_PAST_END, protobuf_decoder_decode_result_name);
    expect("a varint cut short", decode(cut_varint, sizeof cut_varint),
           PROTOBUF_DECODER_ERR_VARINT_TRUNCATED, protobuf_decoder_decode_result_name);
    expect("read_string on bytes that are not UTF-8", decode(not_text, sizeof not_text),
           PROTOBUF_DECODER_ERR_NOT_UTF8, protobuf_decoder_read_string_result_name);
    expect("read_string on a varint", decode(wrong_type, sizeof wrong_type),
           PROTOBUF_DECODER_ERR_INVALID, protobuf_decoder_read_string_result_name);
    expect("the callback's own code", decode(stop, sizeof stop), FOUND_STOP_FIELD,
           protobuf_decoder_decode_result_name);
    expect("a buffer of one byte", decode(good, 1), PROTOBUF_DECODER_ERR_INVALID,
           protobuf_decoder_decode_result_name);

    protobuf_decoder_init(&dec, NULL, on_field, NULL);
    expect("a path element above 127", protobuf_decoder_append_msg(&dec, 0, NULL, 128, -1),
           PROTOBUF_DECODER_ERR_PATH_ELEMENT, protobuf_decoder_setup_result_name);
    expect("a main message with an id other than 0",
           protobuf_decoder_append_msg(&dec, 5, NULL, 0, -1), PROTOBUF_DECODER_ERR_INVALID,
           protobuf_decoder_setup_result_name);
    protobuf_decoder_exit(&dec);
}

int main(void) {
    encoder_codes();
    decoder_codes();
    if (failures != 0) {
        printf("%d results other than expected\n", failures);
        return 1;
    }
    printf("every result as expected\n");
    return 0;
}
