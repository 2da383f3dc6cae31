/*
 * A sensor report sent and received: the sender encodes a device's measurements into
 * one block, the receiver decodes the block back into the same record. Message
 * layout (field numbers):
 *
 *   report        1 device (uint32)   2 sequence (uint64)   3 measurement (repeated)
 *                 4 battery_low (bool)   5 calibration (bytes)
 *   measurement   1 name (string)   2 value (fixed32: the bits of a float)
 *                 3 unit (enum)
 */
#include <stdio.h>
#include <string.h>

#include <zelplatform.h>
#include <zelprotobuf.h>

/* Round trip of one fixed record: main encodes it with send_report, prints the bytes, decodes them
   with receive_report and compares the two records field by field. Both directions carry an int
   status, 0 for success, and the first failure skips the steps after it. While decoding,
   on_message opens a slot in the record by raising count, and on_field then fills that slot or the
   report's own fields, so the record passed as user data is the state the callbacks share. Blocks
   the library allocates are released here with slab_cbcontext_free. */
enum unit { UNIT_CELSIUS = 0, UNIT_PERCENT = 1, UNIT_HECTOPASCAL = 2 };
/* NAME_SIZE includes the terminating NUL, so a name has at most 15 bytes. */
enum { MAX_MEASUREMENTS = 4, NAME_SIZE = 16, CALIBRATION_SIZE = 4 };

struct measurement {
    char name[NAME_SIZE];
    float value;
    /* Held as a plain int32_t because the receiver stores whatever number arrives; main prints "?"
       for one outside its table. */
    int32_t unit;
};

struct sensor_report {
    uint32_t device;
    uint64_t sequence;
    struct measurement measurements[MAX_MEASUREMENTS];
    unsigned count;
    bool battery_low;
    uint8_t calibration[CALIBRATION_SIZE];
};

/* Ids private to the receiver: receive_report registers the messages under them and the callbacks
   tell the messages apart by them. They are not field numbers and do not travel. */
enum { MSG_REPORT = 0, MSG_MEASUREMENT = 1 };
enum { REPORT_MALFORMED = 1 }; /* the receiver's own code for a report it cannot take */

/* ---- sender ---- */

/*
 * Appends the report in wire order and encodes it. The float bits are kept in the
 * caller's array until the encode: the encoder borrows fixed32 values until then.
 */
static int send_report(const struct sensor_report *report, uint8_t **out, uint32_t *out_len) {
    protobuf_encoder enc;
    /* One slot per measurement: with a single shared variable, the borrowed values would all read
       as the last measurement's bits at the encode. */
    uint32_t bits[MAX_MEASUREMENTS];
    unsigned i;
    int rc;

    rc = protobuf_encoder_init(&enc);
    if (rc == 0) {
        rc = protobuf_encoder_append_main_msg(&enc);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_uint32(&enc, 1, NULL, &report->device);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_uint64(&enc, 2, NULL, &report->sequence);
    }
    for (i = 0; rc == 0 && i < report->count; i++) {
        const struct measurement *m = &report->measurements[i];
        /* Copies the representation instead of converting the number: 22.5f becomes 0x41b40000,
           not 22. */
        memcpy(&bits[i], &m->value, sizeof bits[i]);
        /* Between start and end the field numbers are those of the measurement, so 1, 2 and 3 here
           do not clash with the report's own fields. */
        rc = protobuf_encoder_append_submsg_start(&enc, 3);
        if (rc == 0) {
            rc = protobuf_encoder_append_string(&enc, 1, NULL, m->name);
        }
        if (rc == 0) {
            rc = protobuf_encoder_append_fixed32(&enc, 2, NULL, &bits[i]);
        }
        if (rc == 0) {
            rc = protobuf_encoder_append_enumval(&enc, 3, NULL, m->unit);
        }
        if (rc == 0) {
            rc = protobuf_encoder_append_submsg_end(&enc);
        }
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_bool(&enc, 4, NULL, report->battery_low);
    }
    if (rc == 0) {
        rc = protobuf_encoder_append_bytes(&enc, 5, NULL, report->calibration,
                                           sizeof report->calibration);
    }
    if (rc == 0) {
        /* The encode has to come before the exit, and while bits and the report still exist, since
           borrowed values are read here. */
        rc = protobuf_encoder_encode(&enc, out, out_len);
    }
    protobuf_encoder_exit(&enc); /* on success and failure alike: the nodes go */
    return rc;
}

/* ---- receiver ---- */

static int on_message(struct protobuf_decoder *dec, const protobuf_decoder_msg *msg, void *user) {
    struct sensor_report *report = user;
    (void)dec;
    if (msg->id == MSG_MEASUREMENT) {
        /* Tested before the increment, so count never passes 4 and count - 1 stays a valid index.
           A fifth measurement ends the decode with REPORT_MALFORMED. */
        if (report->count == MAX_MEASUREMENTS) {
            return REPORT_MALFORMED;
        }
        report->count++;
    }
    return 0;
}

static int read_measurement(protobuf_decoder_field *field, struct measurement *m) {
    char *name = NULL;
    uint32_t bits = 0;
    int rc;
    switch (field->field_number) {
    case 1:
        /* On success the string arrives in a block of its own, which is freed below whether or not
           the name fits. */
        rc = protobuf_decoder_read_string(field, NULL, &name);
        if (rc == 0) {
            /* Strictly less, to leave room for the NUL: "temperature" needs 12 of the 16 bytes,
               while a name of 16 characters is refused rather than cut. */
            if (strlen(name) < sizeof m->name) {
                strcpy(m->name, name);
            } else {
                rc = REPORT_MALFORMED;
            }
            slab_cbcontext_free(name, __FILE__, __LINE__);
        }
        return rc;
    case 2:
        rc = protobuf_decoder_read_fixed32(field, NULL, &bits);
        if (rc == 0) {
            memcpy(&m->value, &bits, sizeof m->value);
        }
        return rc;
    case 3:
        return protobuf_decoder_read_enumval(field, NULL, &m->unit);
    default:
        return 0;
    }
}

static int read_calibration(protobuf_decoder_field *field, uint8_t *calibration) {
    uint8_t *bytes = NULL;
    uint64_t length = 0;
    int rc = protobuf_decoder_read_bytes(field, NULL, &bytes, &length);
    if (rc == 0) {
        /* The length comes from the message, so it must match exactly before a fixed 4 bytes are
           copied; shorter or longer data makes the report malformed. */
        if (length == CALIBRATION_SIZE) {
            memcpy(calibration, bytes, CALIBRATION_SIZE);
        } else {
            rc = REPORT_MALFORMED;
        }
        slab_cbcontext_free(bytes, __FILE__, __LINE__);
    }
    return rc;
}

static int on_field(struct protobuf_decoder *dec, protobuf_decoder_field *field, void *user) {
    struct sensor_report *report = user;
    (void)dec;
    /* on_message has already counted this measurement when its fields arrive, so the slot being
       filled is count - 1: the first measurement goes to index 0. */
    if (field->msg->id == MSG_MEASUREMENT) {
        return read_measurement(field, &report->measurements[report->count - 1]);
    }
    switch (field->field_number) {
    case 1:
        return protobuf_decoder_read_uint32(field, NULL, &report->device);
    case 2:
        return protobuf_decoder_read_uint64(field, NULL, &report->sequence);
    case 4:
        return protobuf_decoder_read_bool(field, NULL, &report->battery_low);
    case 5:
        return read_calibration(field, report->calibration);
    default:
        return 0; /* fields of a newer sender: skipped */
    }
}

static int receive_report(const uint8_t *buf, uint32_t len, struct sensor_report *report) {
    protobuf_decoder dec;
    int rc;
    /* Fields missing from the message read as 0, names as empty, and count starts at 0 as
       on_message needs. */
    memset(report, 0, sizeof *report);
    rc = protobuf_decoder_init(&dec, on_message, on_field, report);
    if (rc == 0) {
        /* The numbers after the size argument are a path closed by -1. The report is the root 0
           and must be registered first; the measurement is 0, 3: field 3 inside the report. */
        rc = protobuf_decoder_append_msg(&dec, MSG_REPORT, NULL, 0, -1);
    }
    if (rc == 0) {
        rc = protobuf_decoder_append_msg(&dec, MSG_MEASUREMENT, NULL, 0, 3, -1);
    }
    if (rc == 0) {
        rc = protobuf_decoder_decode(&dec, buf, len);
    }
    protobuf_decoder_exit(&dec);
    return rc;
}

int main(void) {
    static const char *const units[] = {"C", "%", "hPa"};
    /* The sequence is 2 to the power of 40, which would not survive a 32-bit field, and the
       calibration begins with a zero byte, which would end it early if it were handled as a
       string. */
    const struct sensor_report sent = {
        .device = 4711,
        .sequence = 1099511627776u,
        .measurements = {{"temperature", 22.5f, UNIT_CELSIUS},
                         {"humidity", 48.0f, UNIT_PERCENT},
                         {"pressure", 1013.25f, UNIT_HECTOPASCAL}},
        .count = 3,
        .battery_low = false,
        .calibration = {0x00, 0x01, 0xfe, 0xff},
    };
    struct sensor_report got;
    uint8_t *buf = NULL;
    uint32_t len = 0;
    unsigned i;
    int rc;

    rc = send_report(&sent, &buf, &len);
    if (rc != 0) {
        fprintf(stderr, "encoding failed: %d\n", rc);
        return 1;
    }
    printf("sent %u bytes:", (unsigned)len);
    for (i = 0; i < len; i++) {
        printf(" %02x", buf[i]);
    }
    printf("\n");

    rc = receive_report(buf, len, &got);
    /* Can go before the result is looked at: got holds copies of the name and calibration bytes,
       no pointers into the block. */
    slab_cbcontext_free(buf, __FILE__, __LINE__); /* the encoded block is ours */
    if (rc != 0) {
        fprintf(stderr, "decoding failed: %d\n", rc);
        return 1;
    }
    printf("device %u, report %llu, battery %s\n", (unsigned)got.device,
           (unsigned long long)got.sequence, got.battery_low ? "low" : "ok");
    for (i = 0; i < got.count; i++) {
        const struct measurement *m = &got.measurements[i];
        printf("  %s = %.2f %s\n", m->name, (double)m->value,
               m->unit >= 0 && m->unit <= UNIT_HECTOPASCAL ? units[m->unit] : "?");
    }
    if (got.device != sent.device || got.sequence != sent.sequence || got.count != sent.count ||
        got.battery_low != sent.battery_low ||
        memcmp(got.calibration, sent.calibration, sizeof got.calibration) != 0) {
        fprintf(stderr, "the report came back changed\n");
        return 1;
    }
    /* The counts were found equal above, so one index serves both arrays. Values are compared by
       their bits, as the transfer should change none. */
    for (i = 0; i < got.count; i++) {
        if (strcmp(got.measurements[i].name, sent.measurements[i].name) != 0 ||
            memcmp(&got.measurements[i].value, &sent.measurements[i].value, sizeof(float)) != 0 ||
            got.measurements[i].unit != sent.measurements[i].unit) {
            fprintf(stderr, "measurement %u came back changed\n", i + 1);
            return 1;
        }
    }
    printf("received as sent\n");
    return 0;
}
