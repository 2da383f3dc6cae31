/* The packed-list helpers of <zelprotobuf.h> against the loops a caller wrote by
 * hand before them (examples/read_report.c's packed_varint, write_report.c's
 * put_varint): one list of 100 uint32 varints, read from the field record a field
 * callback gets, or written into the caller's buffer, N times, for instruction
 * counts per element (bench/qemu/count ... packed):
 *
 *   zelprotobuf_bench_packed read helpers 2000
 *   zelprotobuf_bench_packed read hand 2000
 *   zelprotobuf_bench_packed write helpers 2000
 *   zelprotobuf_bench_packed write hand 2000
 *
 * Every way is checked against the list first. The values are 0 to 299, about
 * half of them two bytes long, as a sensor's readings are. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zelprotobuf.h>

enum { ELEMENTS = 100, MOST_BYTES = ELEMENTS * 5, TOO_MANY = 1 };

static uint32_t values[ELEMENTS];
static uint8_t payload[MOST_BYTES];
static size_t payload_len;
static uint32_t read_back[ELEMENTS];
static uint8_t written[MOST_BYTES];
static volatile size_t residue; /* what the loop leaves behind */

/* The hand-written varint of a packed payload: the bytes it takes, or 0 when it runs
 * past the end or past 10 bytes. */
static size_t packed_varint(const uint8_t *p, size_t remaining, uint64_t *value) {
    uint64_t result = 0;
    size_t i;
    for (i = 0; i < remaining && i < 10; i++) {
        result |= (uint64_t)(p[i] & 0x7fu) << (7 * i);
        if ((p[i] & 0x80u) == 0) {
            *value = result;
            return i + 1;
        }
    }
    return 0;
}

static size_t put_varint(uint8_t *p, uint64_t value) {
    size_t n = 0;
    while (value >= 0x80u) {
        p[n++] = (uint8_t)(value | 0x80u);
        value >>= 7;
    }
    p[n++] = (uint8_t)value;
    return n;
}

/* The two readers are kept out of line alike, so that neither is folded into the
 * repeating loop. */
__attribute__((noinline)) static int read_by_hand(const protobuf_decoder_field *field,
                                                  uint32_t *out) {
    const size_t length = (uint32_t)field->value;
    unsigned count = 0;
    uint64_t value = 0;
    size_t at = 0;
    while (at < length) {
        size_t used = packed_varint(field->data + at, length - at, &value);
        if (used == 0) {
            return PROTOBUF_DECODER_ERR_VARINT_TRUNCATED;
        }
        if (count == ELEMENTS) {
            return TOO_MANY;
        }
        out[count++] = (uint32_t)value;
        at += used;
    }
    return 0;
}

__attribute__((noinline)) static int read_with_helpers(const protobuf_decoder_field *field,
                                                       uint32_t *out) {
    protobuf_decoder_packed walk;
    unsigned count = 0;
    uint64_t value = 0;
    int rc = protobuf_decoder_packed_init(&walk, field, PROTOBUF_WIRE_VARINT);
    while (rc == 0 && (rc = protobuf_decoder_packed_next(&walk, &value)) == 1) {
        if (count == ELEMENTS) {
            return TOO_MANY;
        }
        out[count++] = (uint32_t)value;
        rc = 0;
    }
    return rc;
}

__attribute__((noinline)) static size_t write_by_hand(uint8_t *out, const uint32_t *list,
                                                      size_t count) {
    size_t n = 0;
    size_t i;
    for (i = 0; i < count; i++) {
        n += put_varint(out + n, list[i]);
    }
    return n;
}

__attribute__((noinline)) static size_t write_with_helpers(uint8_t *out, const uint32_t *list,
                                                           size_t count) {
    return protobuf_encoder_pack_uint32(out, list, count);
}

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "packed: %s\n", what);
        exit(1);
    }
}

int main(int argc, char **argv) {
    protobuf_decoder_field field;
    unsigned i;
    long n;
    int hand;

    for (i = 0; i < ELEMENTS; i++) {
        values[i] = (i * 37u) % 300u;
    }
    payload_len = protobuf_encoder_pack_uint32(payload, values, ELEMENTS);
    check(payload_len == protobuf_encoder_packed_uint32_size(values, ELEMENTS), "the size");
    memset(&field, 0, sizeof field);
    field.wire_type = PROTOBUF_WIRE_LEN;
    field.data = payload;
    field.value = payload_len;

    check(read_by_hand(&field, read_back) == 0 && memcmp(read_back, values, sizeof values) == 0,
          "the hand-written reader");
    memset(read_back, 0, sizeof read_back);
    check(read_with_helpers(&field, read_back) == 0 &&
              memcmp(read_back, values, sizeof values) == 0,
          "the packed walk");
    check(write_by_hand(written, values, ELEMENTS) == payload_len &&
              memcmp(written, payload, payload_len) == 0,
          "the hand-written writer");

    if (argc != 4 || (strcmp(argv[1], "read") != 0 && strcmp(argv[1], "write") != 0) ||
        (strcmp(argv[2], "helpers") != 0 && strcmp(argv[2], "hand") != 0)) {
        fprintf(stderr, "usage: zelprotobuf_bench_packed read|write helpers|hand N\n");
        return 2;
    }
    hand = strcmp(argv[2], "hand") == 0;
    for (n = strtol(argv[3], NULL, 10); n > 0; --n) {
        if (strcmp(argv[1], "read") == 0) {
            residue += (size_t)(hand ? read_by_hand(&field, read_back)
                                     : read_with_helpers(&field, read_back));
        } else {
            residue += hand ? write_by_hand(written, values, ELEMENTS)
                            : write_with_helpers(written, values, ELEMENTS);
        }
    }
    return 0;
}
