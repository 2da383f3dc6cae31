/*
 * Writes the weather report of report.txtpb with the library's encoder: the same
 * bytes as protoc writes for it (report.pb), which read_report reads back. The
 * encoder knows only wire types, so each schema type is first turned into what its
 * wire type carries:
 *
 *   schema type             wire type     turned into                   appended with
 *   uint32, uint64          varint        itself                        append_uint32/64
 *   int32, int64            varint        two's complement, 64 bits     append_uint64
 *   sint32                  varint        zigzag                        append_uint32
 *   float / double          fixed32/64    its IEEE 754 bits             append_fixed32/64
 *   string                  length        itself, UTF-8                 append_string
 *   packed repeated         length        varints back to back          append_bytes
 *   message                 length        its fields                    submsg_start/end
 *
 * Fields go in field number order, as protoc writes them. protoc leaves out a proto3
 * field that is 0 or empty; every field of this report has a value.
 *
 * usage: write_report FILE
 */
#include <stdio.h>
#include <string.h>

#include <zelplatform.h>
#include <zelprotobuf.h>

enum { MAX_READINGS = 8, MAX_WIND = 8, MAX_VARINT = 10 };

struct reading {
    uint32_t sensor;
    int32_t temperature_centi;
    float humidity;
    uint32_t wind_kmh[MAX_WIND];
    unsigned wind_count;
    int32_t pressure_trend_pa;
};

struct report {
    const char *station;
    uint64_t time_ms;
    double latitude;
    double longitude;
    int32_t altitude_m;
    struct reading readings[MAX_READINGS];
    unsigned reading_count;
    int64_t clock_offset_ms;
};

/*
 * What the encoder borrows until the encode: the bits of the fixed-width values and
 * the packed payloads. The varints are read during their append calls only.
 */
struct borrowed {
    uint64_t latitude;
    uint64_t longitude;
    uint32_t humidity[MAX_READINGS];
    uint8_t wind[MAX_READINGS][MAX_WIND * MAX_VARINT];
};

/* sint32 travels zigzag-encoded: 0, -1, 1, -2, 2 ... as 0, 1, 2, 3, 4 ... */
static uint32_t to_zigzag32(int32_t value) {
    return value < 0 ? ~((uint32_t)value << 1) : (uint32_t)value << 1;
}

/*
 * int32 and int64 travel as their two's complement in 64 bits: a negative int32 is
 * sign-extended first, so it takes 10 bytes, as every protobuf library writes it
 * (append_enumval refuses a negative value).
 */
static uint64_t int64_bits(int64_t value) {
    return (uint64_t)value;
}

static uint32_t float_bits(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

static uint64_t double_bits(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/* Writes one varint at p, least significant 7 bits first; returns its length. */
static size_t put_varint(uint8_t *p, uint64_t value) {
    size_t n = 0;
    while (value >= 0x80u) {
        p[n++] = (uint8_t)(value | 0x80u);
        value >>= 7;
    }
    p[n++] = (uint8_t)value;
    return n;
}

static int append_position(protobuf_encoder *enc, const struct report *report,
                           struct borrowed *keep) {
    uint32_t altitude = to_zigzag32(report->altitude_m);
    int rc;
    keep->latitude = double_bits(report->latitude);
    keep->longitude = double_bits(report->longitude);
    rc = protobuf_encoder_append_submsg_start(enc, 3);
    if (rc == 0) {
        rc = protobuf_encoder_append_fixed64(enc, 1, NULL, &keep->latitude);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_fixed64(enc, 2, NULL, &keep->longitude);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_uint32(enc, 3, NULL, &altitude);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_submsg_end(enc);
    }
    return rc;
}

static int append_reading(protobuf_encoder *enc, const struct reading *reading, uint32_t *humidity,
                          uint8_t *wind) {
    uint32_t temperature = to_zigzag32(reading->temperature_centi);
    uint64_t trend = int64_bits(reading->pressure_trend_pa);
    size_t wind_length = 0;
    unsigned i;
    int rc;
    *humidity = float_bits(reading->humidity);
    for (i = 0; i < reading->wind_count; i++) {
        wind_length += put_varint(wind + wind_length, reading->wind_kmh[i]);
    }
    rc = protobuf_encoder_append_submsg_start(enc, 4);
    if (rc == 0) {
        rc = protobuf_encoder_append_uint32(enc, 1, NULL, &reading->sensor);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_uint32(enc, 2, NULL, &temperature);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_fixed32(enc, 3, NULL, humidity);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_bytes(enc, 4, NULL, wind, wind_length);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_uint64(enc, 5, NULL, &trend);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_submsg_end(enc);
    }
    return rc;
}

/* Appends the report in field number order and encodes it into *out. */
static int write_report(const struct report *report, uint8_t **out, uint32_t *out_len) {
    struct borrowed keep;
    uint64_t clock_offset = int64_bits(report->clock_offset_ms);
    protobuf_encoder enc;
    unsigned i;
    int rc;

    rc = protobuf_encoder_init(&enc);
    if (rc == 0) {
        rc = protobuf_encoder_append_main_msg(&enc);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_string(&enc, 1, NULL, report->station);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_uint64(&enc, 2, NULL, &report->time_ms);
    }
    if (rc == 0) {
        rc = append_position(&enc, report, &keep);
    }
    for (i = 0; rc == 0 && i < report->reading_count; i++) {
        rc = append_reading(&enc, &report->readings[i], &keep.humidity[i], keep.wind[i]);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_uint64(&enc, 5, NULL, &clock_offset);
    }
    if (rc == 0) {
        rc = protobuf_encoder_encode(&enc, out, out_len); /* reads what keep holds */
    }
    protobuf_encoder_exit(&enc);
    return rc;
}

int main(int argc, char **argv) {
    /* The values of report.txtpb. */
    static const struct report report = {
        .station = "Lakeside",
        .time_ms = 1718000000000u,
        .latitude = 47.375,
        .longitude = 8.5,
        .altitude_m = -12,
        .readings = {{.sensor = 1,
                      .temperature_centi = -350,
                      .humidity = 81.5f,
                      .wind_kmh = {12, 15, 9, 130},
                      .wind_count = 4,
                      .pressure_trend_pa = -120},
                     {.sensor = 2,
                      .temperature_centi = 2250,
                      .humidity = 40.25f,
                      .wind_kmh = {3},
                      .wind_count = 1,
                      .pressure_trend_pa = 35}},
        .reading_count = 2,
        .clock_offset_ms = -1500,
    };
    uint8_t *buf = NULL;
    uint32_t len = 0;
    bool written = false;
    FILE *file;
    int rc;

    if (argc != 2) {
        fprintf(stderr, "usage: write_report FILE\n");
        return 2;
    }
    rc = write_report(&report, &buf, &len);
    if (rc != 0) {
        fprintf(stderr, "encoding failed: %d\n", rc);
        return 1;
    }
    file = fopen(argv[1], "wb");
    if (file != NULL) {
        written = fwrite(buf, 1, len, file) == len;
        written = fclose(file) == 0 && written;
    }
    slab_cbcontext_free(buf, __FILE__, __LINE__); /* the encoded block is ours */
    if (!written) {
        perror(argv[1]);
        return 1;
    }
    printf("wrote %u bytes to %s\n", (unsigned)len, argv[1]);
    return 0;
}
