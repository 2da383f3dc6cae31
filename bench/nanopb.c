/* nanopb: the generated struct, with fixed arrays where the options give a bound,
 * filled from the caller's data and encoded into a buffer the caller holds; decoded
 * into a struct on the stack and copied out. The chain of deep levels has no bound,
 * so its field 3 is a callback that encodes or decodes the next level. nanopb packs
 * every repeated number, and checks text only when built to (Debian's is not), so
 * the caller checks UTF-8 itself. */
#include <pb_decode.h>
#include <pb_encode.h>

#include "cases.h"
#include "nanopb/bench.pb.h"

/* Runs nanopb on a generated struct that the caller has filled, using a 64 KiB stack buffer. The
   record, wide and strings cases copy between that struct and the benchmark's in one pass. The
   deep case recurses: encode_level() and decode_level() are called from inside nanopb, handle one
   level and install themselves for the next, with their state passed through the callback's arg.
   Helpers and callbacks return true for success, while the functions in the library table return
   0, so the sense is inverted between them. */
static int encode(const pb_msgdesc_t *fields, const void *message, struct output *out) {
    uint8_t buffer[MOST_BYTES];
    pb_ostream_t stream = pb_ostream_from_buffer(buffer, sizeof buffer);
    if (!pb_encode(&stream, fields, message)) {
        return 1;
    }
    bench_emit(out, buffer, stream.bytes_written);
    return 0;
}

/* Used in both directions, so text is checked on writing as well as on reading. The text must be
   terminated; on false the destination is untouched. */
static bool copy_text(char *to, size_t size, const char *text) {
    size_t len = strlen(text);
    if (len >= size || !valid_utf8(text, len)) {
        return false;
    }
    memcpy(to, text, len + 1);
    return true;
}

static bool copy_span(peer_Span *to, const struct span *s) {
    to->start = s->start;
    to->end = s->end;
    return copy_text(to->label, sizeof to->label, s->label);
}

static int encode_record(const void *message, struct output *out) {
    const struct record *m = message;
    /* Zeroing matters beyond the values: it clears the has_ flags and the text that is not
       overwritten. */
    peer_Record r = peer_Record_init_zero;
    r.active = m->active;
    r.kind = (peer_Kind)m->kind;
    r.id = m->id;
    r.serial = m->serial;
    r.address = m->address;
    r.stamp = m->stamp;
    /* All sizes are tested before the token's memcpy below. The limit is that of the bytes member,
       as r.token also holds the size. */
    if (!copy_text(r.name, sizeof r.name, m->name) || m->token_len > sizeof r.token.bytes ||
        !copy_span(&r.first, &m->first) || !copy_span(&r.second, &m->second)) {
        return 1;
    }
    memcpy(r.token.bytes, m->token, m->token_len);
    r.token.size = (pb_size_t)m->token_len;
    /* nanopb leaves out a submessage whose has_ flag is false, however its fields are filled, so
       all three flags must be set. */
    r.has_counters = true;
    r.counters.received = m->counters.received;
    r.counters.sent = m->counters.sent;
    r.counters.dropped = m->counters.dropped;
    r.counters.retried = m->counters.retried;
    r.counters.errors = m->counters.errors;
    r.has_first = r.has_second = true;
    return encode(peer_Record_fields, &r, out);
}

static int encode_wide(const void *message, struct output *out) {
    const struct wide *m = message;
    peer_Wide w = peer_Wide_init_zero;
    /* The count tells nanopb how many elements are in use. It must fit the generated array;
       build_wide() sets both counts to WIDE_EACH. */
    w.small_count = (pb_size_t)m->n_small;
    memcpy(w.small, m->small, m->n_small * sizeof w.small[0]);
    w.large_count = (pb_size_t)m->n_large;
    memcpy(w.large, m->large, m->n_large * sizeof w.large[0]);
    return encode(peer_Wide_fields, &w, out);
}

/* A level of the chain, which writes the next one from its callback. */
struct deep_writing {
    /* Borrowed from the caller of encode_deep() for the whole encode. */
    const struct deep *m;
    uint32_t d; /* the level that this message holds */
};

/* Declared ahead because set_level() stores this callback and the callback calls set_level(). */
static bool encode_level(pb_ostream_t *stream, const pb_field_t *field, void *const *arg);

/* Expects a zeroed target, since at the last level it leaves the child callback null, and nanopb
   then writes no child: with 14 levels, d = 13 gives 14 < 14, which is false. Otherwise the target
   keeps a pointer to next, which must outlive its encoding. */
static void set_level(peer_Deep *to, struct deep_writing *next, const struct deep *m, uint32_t d) {
    const struct deep_level *level = &m->level[d];
    to->small_count = (pb_size_t)level->n_small;
    memcpy(to->small, level->small, level->n_small * sizeof to->small[0]);
    to->large_count = (pb_size_t)level->n_large;
    memcpy(to->large, level->large, level->n_large * sizeof to->large[0]);
    if (d + 1 < m->n_levels) {
        next->m = m;
        next->d = d + 1;
        to->child.funcs.encode = encode_level;
        to->child.arg = next;
    }
}

/* May run more than once for one level, because pb_encode_submessage() measures a submessage
   before writing it. Both passes must yield the same bytes, so the level is rebuilt from w each
   time and w is never changed. */
static bool encode_level(pb_ostream_t *stream, const pb_field_t *field, void *const *arg) {
    const struct deep_writing *w = *arg;
    peer_Deep level = peer_Deep_init_zero;
    struct deep_writing next;
    set_level(&level, &next, w->m, w->d);
    /* A callback has to write its field's tag itself; the submessage call then adds the length and
       the content. level and next stay alive on this frame while the deeper levels are encoded. */
    return pb_encode_tag_for_field(stream, field) &&
           pb_encode_submessage(stream, peer_Deep_fields, &level);
}

static int encode_deep(const void *message, struct output *out) {
    const struct deep *m = message;
    peer_Deep main = peer_Deep_init_zero;
    struct deep_writing first = {m, 0};
    /* With no levels the callback stays null and the message comes out empty. */
    if (m->n_levels > 0) {
        main.child.funcs.encode = encode_level;
        main.child.arg = &first;
    }
    return encode(peer_Deep_fields, &main, out);
}

static int encode_strings(const void *message, struct output *out) {
    const struct strings *m = message;
    peer_Strings s = peer_Strings_init_zero;
    /* The count is set before the texts are checked, but a text that fails returns before anything
       is encoded. */
    s.text_count = (pb_size_t)m->n_text;
    for (uint32_t i = 0; i < m->n_text; ++i) {
        if (!copy_text(s.text[i], sizeof s.text[i], m->text[i])) {
            return 1;
        }
    }
    return encode(peer_Strings_fields, &s, out);
}

static bool decode(const pb_msgdesc_t *fields, const uint8_t *bytes, size_t len, void *message) {
    pb_istream_t stream = pb_istream_from_buffer(bytes, len);
    return pb_decode(&stream, fields, message);
}

static bool span_from(struct span *to, const peer_Span *s) {
    to->start = s->start;
    to->end = s->end;
    return copy_text(to->label, sizeof to->label, s->label);
}

static int decode_record(const uint8_t *bytes, size_t len, void *message) {
    struct record *m = message;
    peer_Record r = peer_Record_init_zero;
    /* The order of the tests matters: r is read only once the decode has succeeded, and the token
       size is limited before the memcpy below. A later failure can leave the name or first span
       already stored. */
    if (!decode(peer_Record_fields, bytes, len, &r) || r.token.size > sizeof m->token ||
        !copy_text(m->name, sizeof m->name, r.name) || !span_from(&m->first, &r.first) ||
        !span_from(&m->second, &r.second)) {
        return 1;
    }
    m->active = r.active;
    m->kind = (int32_t)r.kind;
    m->id = r.id;
    m->serial = r.serial;
    m->address = r.address;
    m->stamp = r.stamp;
    memcpy(m->token, r.token.bytes, r.token.size);
    m->token_len = r.token.size;
    /* has_counters is not consulted: an absent submessage leaves zeros here. */
    m->counters.received = r.counters.received;
    m->counters.sent = r.counters.sent;
    m->counters.dropped = r.counters.dropped;
    m->counters.retried = r.counters.retried;
    m->counters.errors = r.counters.errors;
    return 0;
}

static int decode_wide(const uint8_t *bytes, size_t len, void *message) {
    struct wide *m = message;
    peer_Wide w = peer_Wide_init_zero;
    if (!decode(peer_Wide_fields, bytes, len, &w)) {
        return 1;
    }
    /* nanopb rejects more elements than its array holds, and that is the only bound on these
       copies, so the generated arrays must not be larger than WIDE_EACH. */
    m->n_small = w.small_count;
    memcpy(m->small, w.small, w.small_count * sizeof m->small[0]);
    m->n_large = w.large_count;
    memcpy(m->large, w.large, w.large_count * sizeof m->large[0]);
    return 0;
}

/* A level of the chain, read into the next place of the caller's struct before
 * the levels below it. */
static bool decode_level(pb_istream_t *stream, const pb_field_t *field, void **arg) {
    /* All levels share the caller's struct as their arg, unlike the encoder's separate state for
       each level; n_levels in it is the common cursor. */
    struct deep *m = *arg;
    peer_Deep level = peer_Deep_init_zero;
    (void)field;
    /* Stops a chain deeper than the array and makes the enclosing decodes fail in turn. */
    if (m->n_levels == DEEP_LEVELS) {
        return false;
    }
    /* The index is taken before pb_decode() below enters the next level, so the outermost level
       gets 0 and its child 1. Taking it afterwards would store the chain in reverse. */
    struct deep_level *to = &m->level[m->n_levels++];
    level.child.funcs.decode = decode_level;
    level.child.arg = m;
    if (!pb_decode(stream, peer_Deep_fields, &level)) {
        return false;
    }
    /* Reached only after the levels below have been read, so the deepest entry is filled first
       although the indexes run outside in. */
    to->n_small = level.small_count;
    memcpy(to->small, level.small, level.small_count * sizeof to->small[0]);
    to->n_large = level.large_count;
    memcpy(to->large, level.large, level.large_count * sizeof to->large[0]);
    return true;
}

static int decode_deep(const uint8_t *bytes, size_t len, void *message) {
    struct deep *m = message;
    peer_Deep main = peer_Deep_init_zero;
    /* Must be reset before decoding, since decode_level() compares and indexes with it and the
       caller's struct may hold a leftover pattern. An empty message leaves it at 0. */
    m->n_levels = 0;
    main.child.funcs.decode = decode_level;
    main.child.arg = m;
    return decode(peer_Deep_fields, bytes, len, &main) ? 0 : 1;
}

static int decode_strings(const uint8_t *bytes, size_t len, void *message) {
    struct strings *m = message;
    peer_Strings s = peer_Strings_init_zero;
    if (!decode(peer_Strings_fields, bytes, len, &s)) {
        return 1;
    }
    m->n_text = 0;
    for (pb_size_t i = 0; i < s.text_count; ++i) {
        /* The texts are checked for UTF-8 here, after the decode. n_text has already advanced when
           one fails, so its value means nothing after a return of 1. */
        if (!copy_text(m->text[m->n_text++], STRINGS_SIZE, s.text[i])) {
            return 1;
        }
    }
    return 0;
}

/* Positions follow enum bench_case. check_case() compares this name with "nanopb" to allow packed
   bytes, so the two must change together. */
const struct library nanopb_library = {
    "nanopb",
    {encode_record, encode_wide, encode_deep, encode_strings},
    {decode_record, decode_wide, decode_deep, decode_strings},
};
