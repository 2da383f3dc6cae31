/* zelprotobuf: append every field in wire order, encode once; decode with a field
 * callback that reads each value with the typed readers. The decoders are set up
 * once, at their first use, as a program keeps its own. */
#include <zelplatform.h>
#include <zelprotobuf.h>

#include "cases.h"

/* Hands the encoded message on and releases it, the nodes and the block. */
static int finish(protobuf_encoder *enc, int rc, struct output *out) {
    /* Callers that have started an encoder must end here, since the encoder is also released when
       an append failed. rc carries the gathered result of init and the appends, and encoding is
       tried only when it is 0. */
    uint8_t *bytes = NULL;
    uint32_t len = 0;
    if (rc == 0) {
        rc = protobuf_encoder_encode(enc, &bytes, &len);
    }
    /* The block is separate from the encoder: it is still read after this exit and needs its own
       free below. */
    protobuf_encoder_exit(enc);
    if (rc == 0) {
        bench_emit(out, bytes, len);
        /* The benchmark's main compares the number of live blocks before and after the run, so a
           block kept here would make it return 1. */
        slab_cbcontext_free(bytes, __FILE__, __LINE__);
    }
    return rc;
}

/* Writes one span as a submessage under the given field number. The numbers 1 to 3 count inside
   the span, between start and end. The end is appended even after a failure, so the pair stays
   matched, and the OR keeps the failure for the caller. */
static int append_span(protobuf_encoder *enc, int field, const struct span *s) {
    int rc = protobuf_encoder_append_submsg_start(enc, field);
    rc |= protobuf_encoder_append_fixed64(enc, 1, NULL, &s->start);
    rc |= protobuf_encoder_append_fixed64(enc, 2, NULL, &s->end);
    rc |= protobuf_encoder_append_string(enc, 3, NULL, s->label);
    return rc | protobuf_encoder_append_submsg_end(enc);
}

/* Appends in ascending field number, because the cases are checked for the same bytes from each
   library; another order would hold the same values in different bytes. Failures are gathered with
   OR and acted on once, in finish. */
static int encode_record(const void *message, struct output *out) {
    const struct record *m = message;
    protobuf_encoder enc;
    int rc = protobuf_encoder_init(&enc);
    rc |= protobuf_encoder_append_main_msg(&enc);
    rc |= protobuf_encoder_append_bool(&enc, 1, NULL, m->active);
    rc |= protobuf_encoder_append_enumval(&enc, 2, NULL, m->kind);
    rc |= protobuf_encoder_append_uint32(&enc, 3, NULL, &m->id);
    rc |= protobuf_encoder_append_uint64(&enc, 4, NULL, &m->serial);
    rc |= protobuf_encoder_append_fixed32(&enc, 5, NULL, &m->address);
    rc |= protobuf_encoder_append_fixed64(&enc, 6, NULL, &m->stamp);
    rc |= protobuf_encoder_append_string(&enc, 7, NULL, m->name);
    /* The token goes with an explicit length, as it is raw bytes with no terminator to find its
       end by. */
    rc |= protobuf_encoder_append_bytes(&enc, 8, NULL, m->token, m->token_len);
    /* From here to the matching end, the numbers 1 to 5 belong to the counters message, not to the
       record. */
    rc |= protobuf_encoder_append_submsg_start(&enc, 9);
    rc |= protobuf_encoder_append_uint32(&enc, 1, NULL, &m->counters.received);
    rc |= protobuf_encoder_append_uint32(&enc, 2, NULL, &m->counters.sent);
    rc |= protobuf_encoder_append_uint32(&enc, 3, NULL, &m->counters.dropped);
    rc |= protobuf_encoder_append_uint32(&enc, 4, NULL, &m->counters.retried);
    rc |= protobuf_encoder_append_uint32(&enc, 5, NULL, &m->counters.errors);
    rc |= protobuf_encoder_append_submsg_end(&enc);
    rc |= append_span(&enc, 10, &m->first);
    rc |= append_span(&enc, 11, &m->second);
    return finish(&enc, rc, out);
}

static int encode_wide(const void *message, struct output *out) {
    const struct wide *m = message;
    protobuf_encoder enc;
    int rc = protobuf_encoder_init(&enc);
    rc |= protobuf_encoder_append_main_msg(&enc);
    /* Each element is appended as a field of its own under the same number, with the whole small
       list before the large one. An empty list appends nothing. */
    for (uint32_t i = 0; i < m->n_small; ++i) {
        rc |= protobuf_encoder_append_uint32(&enc, 1, NULL, &m->small[i]);
    }
    for (uint32_t i = 0; i < m->n_large; ++i) {
        rc |= protobuf_encoder_append_fixed64(&enc, 2, NULL, &m->large[i]);
    }
    return finish(&enc, rc, out);
}

/* Builds a chain in which each level is a submessage in field 3 of the one before it. Levels are
   opened without being closed, so the next start lands inside the current level; a level's own
   lists therefore come before its child. */
static int encode_deep(const void *message, struct output *out) {
    const struct deep *m = message;
    protobuf_encoder enc;
    int rc = protobuf_encoder_init(&enc);
    rc |= protobuf_encoder_append_main_msg(&enc);
    for (uint32_t d = 0; d < m->n_levels; ++d) {
        const struct deep_level *level = &m->level[d];
        rc |= protobuf_encoder_append_submsg_start(&enc, 3);
        for (uint32_t i = 0; i < level->n_small; ++i) {
            rc |= protobuf_encoder_append_uint32(&enc, 1, NULL, &level->small[i]);
        }
        for (uint32_t i = 0; i < level->n_large; ++i) {
            rc |= protobuf_encoder_append_fixed64(&enc, 2, NULL, &level->large[i]);
        }
    }
    /* Closes as many levels as were opened, innermost first. With n_levels 3 the order is start,
       start, start, end, end, end. */
    for (uint32_t d = 0; d < m->n_levels; ++d) {
        rc |= protobuf_encoder_append_submsg_end(&enc);
    }
    return finish(&enc, rc, out);
}

static int encode_strings(const void *message, struct output *out) {
    const struct strings *m = message;
    protobuf_encoder enc;
    int rc = protobuf_encoder_init(&enc);
    rc |= protobuf_encoder_append_main_msg(&enc);
    for (uint32_t i = 0; i < m->n_text; ++i) {
        rc |= protobuf_encoder_append_string(&enc, 1, NULL, m->text[i]);
    }
    return finish(&enc, rc, out);
}

/* The decoders' own code for a value that does not fit the caller's struct. */
enum { TOO_LONG = 1 };

/* A string into a buffer of the caller's: read_string checks it and hands over a
 * copy, which goes into the buffer. */
static int read_text(const protobuf_decoder_field *f, char *to, size_t size) {
    char *text = NULL;
    int rc = protobuf_decoder_read_string(f, NULL, &text);
    if (rc != 0) {
        return rc;
    }
    /* f->value is the text's length without its terminator, so a length equal to size is refused
       as well. With a buffer of 8, a length of 7 copies 8 bytes and a length of 8 gives TOO_LONG. */
    if (f->value >= size) {
        rc = TOO_LONG;
    } else {
        memcpy(to, text, (size_t)f->value + 1);
    }
    /* The copy is released whether or not it fitted; the caller's buffer is left untouched when it
       did not. */
    slab_cbcontext_free(text, __FILE__, __LINE__);
    return rc;
}

static int read_token(const protobuf_decoder_field *f, struct record *m) {
    uint8_t *bytes = NULL;
    uint64_t len = 0;
    int rc = protobuf_decoder_read_bytes(f, NULL, &bytes, &len);
    if (rc != 0) {
        return rc;
    }
    /* Bytes need no terminator, so a token may fill the array exactly; hence > here where
       read_text has >=. The check also comes before the cast, which then cannot cut the length
       short. */
    if (len > sizeof m->token) {
        rc = TOO_LONG;
    } else {
        memcpy(m->token, bytes, (size_t)len);
        m->token_len = (uint32_t)len;
    }
    slab_cbcontext_free(bytes, __FILE__, __LINE__);
    return rc;
}

/* Serves both spans of a record: on_record_field picks the target, this picks the member. An
   unknown field number returns 0, so it is passed over without an error. */
static int read_span(const protobuf_decoder_field *f, struct span *s) {
    switch (f->field_number) {
    case 1:
        return protobuf_decoder_read_fixed64(f, NULL, &s->start);
    case 2:
        return protobuf_decoder_read_fixed64(f, NULL, &s->end);
    case 3:
        return read_text(f, s->label, sizeof s->label);
    default:
        return 0;
    }
}

/* These ids are the ones given to protobuf_decoder_append_msg in decode_record and must agree with
   them. MAIN is 0, which leaves the ids from 1 up for submessages. */
enum { MAIN = 0, COUNTERS = 9, FIRST = 10, SECOND = 11 }; /* by their field numbers */

static int on_record_field(struct protobuf_decoder *dec, protobuf_decoder_field *f, void *user) {
    struct record *m = user;
    (void)dec;
    /* A field number alone is ambiguous, as 1 is active in the main message, received in the
       counters and start in a span. The id of the enclosing message therefore decides first. */
    switch (f->msg->id) {
    case MAIN:
        switch (f->field_number) {
        case 1:
            return protobuf_decoder_read_bool(f, NULL, &m->active);
        case 2:
            return protobuf_decoder_read_enumval(f, NULL, &m->kind);
        case 3:
            return protobuf_decoder_read_uint32(f, NULL, &m->id);
        case 4:
            return protobuf_decoder_read_uint64(f, NULL, &m->serial);
        case 5:
            return protobuf_decoder_read_fixed32(f, NULL, &m->address);
        case 6:
            return protobuf_decoder_read_fixed64(f, NULL, &m->stamp);
        case 7:
            return read_text(f, m->name, sizeof m->name);
        case 8:
            return read_token(f, m);
        default:
            return 0;
        }
    case COUNTERS:
        switch (f->field_number) {
        case 1:
            return protobuf_decoder_read_uint32(f, NULL, &m->counters.received);
        case 2:
            return protobuf_decoder_read_uint32(f, NULL, &m->counters.sent);
        case 3:
            return protobuf_decoder_read_uint32(f, NULL, &m->counters.dropped);
        case 4:
            return protobuf_decoder_read_uint32(f, NULL, &m->counters.retried);
        case 5:
            return protobuf_decoder_read_uint32(f, NULL, &m->counters.errors);
        default:
            return 0;
        }
    case FIRST:
        return read_span(f, &m->first);
    case SECOND:
        return read_span(f, &m->second);
    default:
        return 0;
    }
}

/* Adds each value at the end of its list, so the counts must be 0 before decoding starts;
   decode_wide sees to that. A full list and an unknown field number both end in TOO_LONG. The
   count goes up before the read's result is known, so a failed read leaves its slot counted. */
static int on_wide_field(struct protobuf_decoder *dec, protobuf_decoder_field *f, void *user) {
    struct wide *m = user;
    (void)dec;
    if (f->field_number == 1 && m->n_small < WIDE_EACH) {
        return protobuf_decoder_read_uint32(f, NULL, &m->small[m->n_small++]);
    }
    if (f->field_number == 2 && m->n_large < WIDE_EACH) {
        return protobuf_decoder_read_fixed64(f, NULL, &m->large[m->n_large++]);
    }
    return TOO_LONG;
}

/* Level d of the chain is registered with id d + 1 (level[0] is in field 3 of
 * the main message); entering it starts its lists. */
static int on_deep_message(struct protobuf_decoder *dec, const protobuf_decoder_msg *msg,
                           void *user) {
    struct deep *m = user;
    (void)dec;
    /* The main message has no entry in level[], and its id less 1 would index before the array. */
    if (msg->id != MAIN) {
        struct deep_level *level = &m->level[msg->id - 1];
        level->n_small = level->n_large = 0;
        /* The ids grow with depth, so after a single chain the last one entered is the number of
           levels: ids 1, 2 and 3 leave n_levels at 3. */
        m->n_levels = (uint32_t)msg->id;
    }
    return 0;
}

/* Finds the level by the id of the enclosing message and appends to its lists, which
   on_deep_message emptied on entry. Fields directly in the main message are passed over. */
static int on_deep_field(struct protobuf_decoder *dec, protobuf_decoder_field *f, void *user) {
    struct deep *m = user;
    (void)dec;
    if (f->msg->id == MAIN) {
        return 0;
    }
    struct deep_level *level = &m->level[f->msg->id - 1];
    if (f->field_number == 1 && level->n_small < DEEP_EACH) {
        return protobuf_decoder_read_uint32(f, NULL, &level->small[level->n_small++]);
    }
    if (f->field_number == 2 && level->n_large < DEEP_EACH) {
        return protobuf_decoder_read_fixed64(f, NULL, &level->large[level->n_large++]);
    }
    return TOO_LONG;
}

static int on_strings_field(struct protobuf_decoder *dec, protobuf_decoder_field *f, void *user) {
    struct strings *m = user;
    (void)dec;
    /* The full check must come before read_text, whose argument already takes the next slot. A
       text that is then refused stays counted in n_text. */
    if (f->field_number != 1 || m->n_text == STRINGS_COUNT) {
        return TOO_LONG;
    }
    return read_text(f, m->text[m->n_text++], STRINGS_SIZE);
}

/* One decoder per case, registered at its first use. */
struct ready_decoder {
    /* Kept between calls, so the registration is not repeated for each message. */
    protobuf_decoder dec;
    /* Set after every registration step has returned 0. After a failed setup it stays false, and
       the next call starts again from init. */
    bool ready;
};

/* The decoder outlives the message, so the struct to fill is set anew for each call; the field
   callbacks receive it as user. As this is shared state, two decodes of one case must not overlap. */
static int decode_with(struct ready_decoder *d, const uint8_t *bytes, size_t len, void *user) {
    d->dec.user_data = user;
    return protobuf_decoder_decode(&d->dec, bytes, (uint32_t)len);
}

/* Clears nothing first: a field absent from the bytes leaves the caller's old value in the struct. */
static int decode_record(const uint8_t *bytes, size_t len, void *message) {
    static struct ready_decoder d;
    if (!d.ready) {
        int rc = protobuf_decoder_init(&d.dec, NULL, on_record_field, NULL);
        rc |= protobuf_decoder_append_msg(&d.dec, MAIN, NULL, 0, -1);
        /* The path runs from the main message, 0, through the field numbers down to the submessage
           and ends with -1. Here it is field 9 of the main message. */
        rc |= protobuf_decoder_append_msg(&d.dec, COUNTERS, NULL, 0, 9, -1);
        rc |= protobuf_decoder_append_msg(&d.dec, FIRST, NULL, 0, 10, -1);
        rc |= protobuf_decoder_append_msg(&d.dec, SECOND, NULL, 0, 11, -1);
        if (rc != 0) {
            return rc;
        }
        d.ready = true;
    }
    return decode_with(&d, bytes, len, message);
}

static int decode_wide(const uint8_t *bytes, size_t len, void *message) {
    static struct ready_decoder d;
    struct wide *m = message;
    if (!d.ready) {
        int rc = protobuf_decoder_init(&d.dec, NULL, on_wide_field, NULL);
        rc |= protobuf_decoder_append_msg(&d.dec, MAIN, NULL, 0, -1);
        if (rc != 0) {
            return rc;
        }
        d.ready = true;
    }
    /* Must be done on each call, not just at setup, because on_wide_field goes on from the counts
       it finds. */
    m->n_small = m->n_large = 0;
    return decode_with(&d, bytes, len, message);
}

static int decode_deep(const uint8_t *bytes, size_t len, void *message) {
    static struct ready_decoder d;
    struct deep *m = message;
    if (!d.ready) {
        /* Holds the path to the level being registered. Entry 0 stays 0 for the main message and
           each further entry is 3, so level 2 is registered with the three entries 0, 3, 3. */
        int path[DEEP_LEVELS + 1] = {0};
        int rc = protobuf_decoder_init(&d.dec, on_deep_message, on_deep_field, NULL);
        rc |= protobuf_decoder_append_msg(&d.dec, MAIN, NULL, 0, -1);
        for (int level = 1; level <= DEEP_LEVELS; ++level) {
            path[level] = 3;
            rc |= protobuf_decoder_append_msg_array(&d.dec, level, path, (size_t)level + 1);
        }
        if (rc != 0) {
            return rc;
        }
        d.ready = true;
    }
    /* A message without levels enters no submessage, so on_deep_message would not replace an old
       count. */
    m->n_levels = 0;
    return decode_with(&d, bytes, len, message);
}

static int decode_strings(const uint8_t *bytes, size_t len, void *message) {
    static struct ready_decoder d;
    struct strings *m = message;
    if (!d.ready) {
        int rc = protobuf_decoder_init(&d.dec, NULL, on_strings_field, NULL);
        rc |= protobuf_decoder_append_msg(&d.dec, MAIN, NULL, 0, -1);
        if (rc != 0) {
            return rc;
        }
        d.ready = true;
    }
    /* on_strings_field fills from this count and refuses texts once it reaches STRINGS_COUNT. */
    m->n_text = 0;
    return decode_with(&d, bytes, len, message);
}

/* The entries go by position and the functions in each list share one signature, so a swap would
   compile and run a case with another's function. Both lists keep the order record, wide, deep,
   strings. */
const struct library ours_library = {
    "zelprotobuf",
    {encode_record, encode_wide, encode_deep, encode_strings},
    {decode_record, decode_wide, decode_deep, decode_strings},
};
