/*
 * Reads a weather report written by protoc (report.proto, report.txtpb) or by
 * write_report without the schema: the nested messages are registered by their
 * paths of field numbers, and each field is read with the reader for its wire type,
 * then turned into the schema's type:
 *
 *   schema type             wire type     read with            then
 *   uint32, uint64, bool    varint        read_uint32/64/bool
 *   int32 (also negative)   varint        read_enumval         (its low 32 bits, signed)
 *   int64 (also negative)   varint        read_uint64          the bits as an int64
 *   sint32                  varint        read_uint32          undo the zigzag
 *   float / double          fixed32/64    read_fixed32/64      copy the bits into one
 *   string / bytes          length        read_string/bytes    release the copy
 *   packed repeated         length        read_bytes           read the varints in it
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

/* sint32 travels zigzag-encoded: 0, -1, 1, -2, 2 ... as 0, 1, 2, 3, 4 ... */
static int32_t from_zigzag32(uint32_t value) {
    return (int32_t)(value >> 1) ^ -(int32_t)(value & 1u);
}

/* A float or double travels as its IEEE 754 bits, least significant byte first. */
static float float_from_bits(uint32_t bits) {
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static double double_from_bits(uint64_t bits) {
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

/* An int64 travels as its two's complement bits, which a uint64 holds unchanged. */
static int64_t int64_from_bits(uint64_t bits) {
    int64_t value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

/*
 * One varint of a packed payload: returns the bytes it takes, or 0 when it runs past
 * the end or past 10 bytes. A packed field is one length-delimited field with the
 * values back to back and no tags, so the decoder hands it over whole.
 */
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

static int read_wind(protobuf_decoder_field *field, struct reading *reading) {
    uint8_t *payload = NULL;
    uint64_t length = 0;
    uint64_t value = 0;
    size_t at = 0;
    int rc;

    if (field->wire_type == PROTOBUF_WIRE_VARINT) {
        /* A sender may also write a repeated field unpacked, one value per field. */
        if (reading->wind_count == MAX_WIND) {
            return REPORT_TOO_MANY;
        }
        return protobuf_decoder_read_uint32(field, NULL, &reading->wind_kmh[reading->wind_count++]);
    }
    rc = protobuf_decoder_read_bytes(field, NULL, &payload, &length);
    if (rc != 0) {
        return rc;
    }
    while (rc == 0 && at < length) {
        size_t used = packed_varint(payload + at, (size_t)(length - at), &value);
        if (used == 0) {
            rc = PROTOBUF_DECODER_ERR_VARINT_TRUNCATED;
        } else if (reading->wind_count == MAX_WIND) {
            rc = REPORT_TOO_MANY;
        } else {
            reading->wind_kmh[reading->wind_count++] = (uint32_t)value;
            at += used;
        }
    }
    slab_cbcontext_free(payload, __FILE__, __LINE__);
    return rc;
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
    uint64_t bits = 0;
    int rc = 0;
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
        rc = protobuf_decoder_read_uint64(field, NULL, &bits);
        if (rc == 0) {
            report->clock_offset_ms = int64_from_bits(bits);
        }
        return rc;
    default:
        return 0; /* a field this reader does not know: skipped */
    }
}

static int on_position_field(protobuf_decoder_field *field, struct report *report) {
    uint64_t bits = 0;
    uint32_t zigzag = 0;
    int rc = 0;
    switch (field->field_number) {
    case 1:
    case 2:
        rc = protobuf_decoder_read_fixed64(field, NULL, &bits);
        if (rc == 0) {
            *(field->field_number == 1 ? &report->latitude : &report->longitude) =
                double_from_bits(bits);
        }
        return rc;
    case 3:
        rc = protobuf_decoder_read_uint32(field, NULL, &zigzag);
        if (rc == 0) {
            report->altitude_m = from_zigzag32(zigzag);
        }
        return rc;
    default:
        return 0;
    }
}

static int on_reading_field(protobuf_decoder_field *field, struct reading *reading) {
    uint32_t word = 0;
    int rc = 0;
    switch (field->field_number) {
    case 1:
        return protobuf_decoder_read_uint32(field, NULL, &reading->sensor);
    case 2:
        rc = protobuf_decoder_read_uint32(field, NULL, &word);
        if (rc == 0) {
            reading->temperature_centi = from_zigzag32(word);
        }
        return rc;
    case 3:
        rc = protobuf_decoder_read_fixed32(field, NULL, &word);
        if (rc == 0) {
            reading->humidity = float_from_bits(word);
        }
        return rc;
    case 4:
        return read_wind(field, reading);
    case 5:
        /* A negative int32 is written sign-extended to 64 bits: the low 32 are its own. */
        return protobuf_decoder_read_enumval(field, NULL, &reading->pressure_trend_pa);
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
        fprintf(stderr, "%s: not a report (%d)\n", argv[1], rc);
        report_clear(&report);
        return 1;
    }
    print_report(&report);
    report_clear(&report);
    return 0;
}
