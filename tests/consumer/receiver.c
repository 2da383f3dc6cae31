/*
 * A receiver that calls the library only, never the platform library: linked with
 * --as-needed it lists libzelprotobuf.so.1 alone, and starts only if the library
 * finds libzelplatform.so.1 by itself.
 */
#include <stdio.h>

#include <zelprotobuf.h>

/* Field 1: 150; field 2: the fixed32 1000. */
static const uint8_t message[] = {0x08, 0x96, 0x01, 0x15, 0xe8, 0x03, 0x00, 0x00};

static int on_field(struct protobuf_decoder *dec, protobuf_decoder_field *field, void *user) {
    uint32_t *got = user;
    (void)dec;
    if (field->field_number == 1) {
        return protobuf_decoder_read_uint32(field, NULL, &got[0]);
    }
    if (field->field_number == 2) {
        return protobuf_decoder_read_fixed32(field, NULL, &got[1]);
    }
    return 0;
}

int main(void) {
    protobuf_decoder dec;
    uint32_t got[2] = {0, 0};
    int rc = protobuf_decoder_init(&dec, NULL, on_field, got);

    if (rc == 0) {
        rc = protobuf_decoder_append_msg(&dec, 0, NULL, 0, -1);
    }
    if (rc == 0) {
        rc = protobuf_decoder_decode(&dec, message, sizeof message);
    }
    protobuf_decoder_exit(&dec);
    if (rc != 0 || got[0] != 150 || got[1] != 1000) {
        printf("receiver failed: %d, %u, %u\n", rc, (unsigned)got[0], (unsigned)got[1]);
        return 1;
    }
    puts("receiver ok");
    return 0;
}
