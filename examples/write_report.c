/*
 * Writes the weather report of report.txtpb with the library's encoder: the same
 * bytes as protoc writes for it (report.pb), which read_report reads back. The
 * encoder's calls know only wire types; <zelprotobuf.h> spells the schema's other
 * types on top of them:
 *
 *   schema type             wire type     appended with
 *   uint32, uint64          varint        append_uint32/64
 *   sint32                  varint        append_sint32 (zigzag)
 *   int32, int64            varint        append_int32/64 (below zero: 10 bytes)
 *   float / double          fixed32/64    append_float/double (kept until the encode)
 *   string                  length        append_string
 *   packed repeated         length        pack_uint32 into a buffer, append_bytes
 *   message                 length        submsg_start/end
 *
 * Fields go in field number order, as protoc writes them. protoc leaves out a proto3
 * field that is 0 or empty; every field of this report has a value.
 *
 * usage: write_report FILE
 */
#include <stdio.h>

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
 * What the encoder borrows until the encode besides the report itself, whose
 * doubles and floats the encode reads through their pointers: the packed payloads.
 * The varints are read during their append calls only.
 */
struct borrowed {
    uint8_t wind[MAX_READINGS][MAX_WIND * MAX_VARINT];
};

/* The report's own doubles and float stay in place until the encode reads them. */
static int append_position(protobuf_encoder *enc, const struct report *report) {
    int rc = protobuf_encoder_append_submsg_start(enc, 3);
    if (rc == 0) {
        rc = protobuf_encoder_append_double(enc, 1, NULL, &report->latitude);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_double(enc, 2, NULL, &report->longitude);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_sint32(enc, 3, NULL, report->altitude_m);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_submsg_end(enc);
    }
    return rc;
}

/* wind has room for MAX_WIND varints of up to MAX_VARINT bytes each. */
static int append_reading(protobuf_encoder *enc, const struct reading *reading, uint8_t *wind) {
    size_t wind_length = protobuf_encoder_pack_uint32(wind, reading->wind_kmh, reading->wind_count);
    int rc = protobuf_encoder_append_submsg_start(enc, 4);
    if (rc == 0) {
        rc = protobuf_encoder_append_uint32(enc, 1, NULL, &reading->sensor);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_sint32(enc, 2, NULL, reading->temperature_centi);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_float(enc, 3, NULL, &reading->humidity);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_bytes(enc, 4, NULL, wind, wind_length);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_int32(enc, 5, NULL, reading->pressure_trend_pa);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_submsg_end(enc);
    }
    return rc;
}

/* Appends the report in field number order and encodes it into *out. */
static int write_report(const struct report *report, uint8_t **out, uint32_t *out_len) {
    struct borrowed keep;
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
        rc = append_position(&enc, report);
    }
    for (i = 0; rc == 0 && i < report->reading_count; i++) {
        rc = append_reading(&enc, &report->readings[i], keep.wind[i]);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_int64(&enc, 5, NULL, report->clock_offset_ms);
    }
    if (rc == 0) {
        /* reads the report's fixed-width values and what keep holds */
        rc = protobuf_encoder_encode(&enc, out, out_len);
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
