/* Encodes one field, decodes it back and says whether it came back whole. */
#include <stdio.h>

#include <zelplatform.h>
#include <zelprotobuf.h>

/* Every field is read into the same number without looking at its field number, which is enough
   because the message holds just one. */
static int on_field(struct protobuf_decoder *dec, protobuf_decoder_field *field, void *user) {
    (void)dec;
    return protobuf_decoder_read_uint32(field, NULL, (uint32_t *)user);
}

int main(void) {
    protobuf_encoder enc;
    protobuf_decoder dec;
    uint8_t *buf = NULL;
    uint32_t len = 0;
    uint32_t sent = 150;
    uint32_t got = 0;

    if (protobuf_encoder_init(&enc) != 0 || protobuf_encoder_append_main_msg(&enc) != 0 ||
        protobuf_encoder_append_uint32(&enc, 1, NULL, &sent) != 0 ||
        protobuf_encoder_encode(&enc, &buf, &len) != 0) {
        return 1;
    }
    /* The encoder can go before the decode because the encoded buffer does not depend on it. */
    protobuf_encoder_exit(&enc);
    if (protobuf_decoder_init(&dec, NULL, on_field, &got) != 0 ||
        protobuf_decoder_append_msg(&dec, 0, NULL, 0, -1) != 0 ||
        protobuf_decoder_decode(&dec, buf, len) != 0) {
        return 1;
    }
    protobuf_decoder_exit(&dec);
    slab_cbcontext_free(buf, __FILE__, __LINE__);
    /* The count is compared with 0, so both exits and the release of buf have to come first. */
    if (got != sent || slab_live_blocks() != 0) {
        return 1;
    }
    puts("consumer ok");
    return 0;
}
