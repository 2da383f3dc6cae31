/*
 * Reads a weather report written by protoc (report.proto, report.txtpb) or by
 * write_report without the schema: the nested messages are registered by their
 * paths of field numbers, and each field is read with the reader for its schema
 * type, from <zelprotobuf.h>:
 *
 *   schema type             wire type     read with
 *   uint32, uint64          varint        read_uint32/64
 *   sint32                  varint        read_sint32 (the zigzag undone)
 *   int32, int64            varint        read_int32/64 (also below zero)
 *   float / double          fixed32/64    read_float/double
 *   string                  length        read_string, then release the copy
 *   packed repeated         length        packed_init and packed_next, in place
 *
 * usage: read_report FILE
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zelplatform.h>
#include <zelprotobuf.h>

/* Our names for the registered messages; the main message is always 0. */
enum { MSG_REPORT = 0, MSG_POSITION = 1, MSG_READING = 2 };

enum { MAX_READINGS = 8, MAX_WIND = 8 };

struct reading {
    uint32_t sensor;
    int32_t temperature_centi;
    float humidity;
    uint32_t wind_kmh[MAX_WIND];
    unsigned wind_count;
    int32_t pressure_trend_pa;
};

struct report {
    char *station; /* a copy from read_string: released by report_clear() */
    uint64_t time_ms;
    double latitude;
    double longitude;
    int32_t altitude_m;
    struct reading readings[MAX_READINGS];
    unsigned reading_count;
    int64_t clock_offset_ms;
};

/* Our own result code, beside the library's negative ones. */
enum { REPORT_TOO_MANY = 1 };

/*
 * A packed field is one length-delimited field with the values back to back and no
 * tags, so the decoder hands it over whole and the walk reads it in place.
 */
static int read_wind(protobuf_decoder_field *field, struct reading *reading) {
    protobuf_decoder_packed walk;
    uint64_t value = 0;
    int rc;

    if (field->wire_type == PROTOBUF_WIRE_VARINT) {
        /* A sender may also write a repeated field unpacked, one value per field. */
        if (reading->wind_count == MAX_WIND) {
            return REPORT_TOO_MANY;
        }
        return protobuf_decoder_read_uint32(field, NULL, &reading->wind_kmh[reading->wind_count++]);
    }
    rc = protobuf_decoder_packed_init(&walk, field, PROTOBUF_WIRE_VARINT);
    while (rc == 0 && (rc = protobuf_decoder_packed_next(&walk, &value)) == 1) {
        if (reading->wind_count == MAX_WIND) {
            return REPORT_TOO_MANY;
        }
        reading->wind_kmh[reading->wind_count++] = (uint32_t)value;
        rc = 0;
    }
    return rc; /* 0 at the end of the list, or where a malformed one stops */
}

/* Entering a registered message: each reading of the repeated field starts anew. */
static int on_message(struct protobuf_decoder *dec, const protobuf_decoder_msg *msg, void *user) {
    struct report *report = user;
    (void)dec;
    if (msg->id == MSG_READING) {
        if (report->reading_count == MAX_READINGS) {
            return REPORT_TOO_MANY;
        }
        report->reading_count++;
    }
    return 0;
}

static int on_report_field(protobuf_decoder_field *field, struct report *report) {
    switch (field->field_number) {
    case 1:
        if (report->station != NULL) { /* the last one wins, as in protobuf */
            slab_cbcontext_free(report->station, __FILE__, __LINE__);
            report->station = NULL;
        }
        return protobuf_decoder_read_string(field, NULL, &report->station);
    case 2:
        return protobuf_decoder_read_uint64(field, NULL, &report->time_ms);
    case 5:
        return protobuf_decoder_read_int64(field, NULL, &report->clock_offset_ms);
    default:
        return 0; /* a field this reader does not know: skipped */
    }
}

static int on_position_field(protobuf_decoder_field *field, struct report *report) {
    switch (field->field_number) {
    case 1:
        return protobuf_decoder_read_double(field, NULL, &report->latitude);
    case 2:
        return protobuf_decoder_read_double(field, NULL, &report->longitude);
    case 3:
        return protobuf_decoder_read_sint32(field, NULL, &report->altitude_m);
    default:
        return 0;
    }
}

static int on_reading_field(protobuf_decoder_field *field, struct reading *reading) {
    switch (field->field_number) {
    case 1:
        return protobuf_decoder_read_uint32(field, NULL, &reading->sensor);
    case 2:
        return protobuf_decoder_read_sint32(field, NULL, &reading->temperature_centi);
    case 3:
        return protobuf_decoder_read_float(field, NULL, &reading->humidity);
    case 4:
        return read_wind(field, reading);
    case 5:
        return protobuf_decoder_read_int32(field, NULL, &reading->pressure_trend_pa);
    default:
        return 0;
    }
}

static int on_field(struct protobuf_decoder *dec, protobuf_decoder_field *field, void *user) {
    struct report *report = user;
    (void)dec;
    switch (field->msg->id) {
    case MSG_REPORT:
        return on_report_field(field, report);
    case MSG_POSITION:
        return on_position_field(field, report);
    case MSG_READING:
        return on_reading_field(field, &report->readings[report->reading_count - 1]);
    default:
        return 0;
    }
}

static void report_clear(struct report *report) {
    slab_cbcontext_free(report->station, __FILE__, __LINE__);
    memset(report, 0, sizeof *report);
}

/* Decodes one report; on failure returns the decoder's or a callback's code. */
static int read_report(const uint8_t *buf, uint32_t len, struct report *report) {
    protobuf_decoder dec;
    int rc = protobuf_decoder_init(&dec, on_message, on_field, report);
    if (rc == 0) {
        rc = protobuf_decoder_append_msg(&dec, MSG_REPORT, NULL, 0, -1);
    }
    if (rc == 0) {
        rc = protobuf_decoder_append_msg(&dec, MSG_POSITION, NULL, 0, 3, -1); /* Report.position */
    }
    if (rc == 0) {
        rc = protobuf_decoder_append_msg(&dec, MSG_READING, NULL, 0, 4, -1); /* Report.readings */
    }
    if (rc == 0) {
        rc = protobuf_decoder_decode(&dec, buf, len);
    }
    protobuf_decoder_exit(&dec);
    return rc;
}

static void print_report(const struct report *report) {
    unsigned i;
    unsigned j;
    printf("station \"%s\", time %llu ms\n", report->station ? report->station : "",
           (unsigned long long)report->time_ms);
    printf("position %.3f, %.3f, altitude %d m\n", report->latitude, report->longitude,
           (int)report->altitude_m);
    for (i = 0; i < report->reading_count; i++) {
        const struct reading *r = &report->readings[i];
        printf("reading %u: sensor %u, %.2f C, humidity %.2f %%, wind", i + 1, (unsigned)r->sensor,
               r->temperature_centi / 100.0, (double)r->humidity);
        for (j = 0; j < r->wind_count; j++) {
            printf(" %u", (unsigned)r->wind_kmh[j]);
        }
        printf(" km/h, pressure %+d Pa/h\n", (int)r->pressure_trend_pa);
    }
    printf("clock offset %lld ms\n", (long long)report->clock_offset_ms);
}

int main(int argc, char **argv) {
    static uint8_t buf[4096];
    struct report report;
    size_t len;
    FILE *file;
    int rc;

    if (argc != 2) {
        fprintf(stderr, "usage: read_report FILE\n");
        return 2;
    }
    file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    len = fread(buf, 1, sizeof buf, file);
    fclose(file);
    if (len == sizeof buf) {
        fprintf(stderr, "%s: longer than a report can be\n", argv[1]);
        return 1;
    }

    memset(&report, 0, sizeof report);
    rc = read_report(buf, (uint32_t)len, &report);
    if (rc != 0) {
        fprintf(stderr, "%s: not a report (%d, %s)\n", argv[1], rc,
                protobuf_decoder_decode_result_name(rc));
        report_clear(&report);
        return 1;
    }
    print_report(&report);
    report_clear(&report);
    return 0;
}
