/* protobuf-c: the generated struct set up with its INIT macro and pointed at the
 * caller's data, sized, packed into a block from malloc; unpack allocates the
 * message, the caller copies out what it keeps and frees it. protobuf-c checks no
 * text, so the caller checks UTF-8 itself. */
#include <stdlib.h>

#include "bench.pb-c.h"
#include "cases.h"

/* The message packed into a new block, handed on, released. */
static int pack(const ProtobufCMessage *message, struct output *out) {
    /* protobuf_c_message_pack is given no buffer size, so the block must have exactly the size
       measured here, and the message must not change between the two calls. */
    size_t len = protobuf_c_message_get_packed_size(message);
    uint8_t *bytes = malloc(len);
    if (bytes == NULL) {
        return 1;
    }
    protobuf_c_message_pack(message, bytes);
    bench_emit(out, bytes, len);
    free(bytes);
    return 0;
}

/* Fills generated structs on the stack that borrow the caller's strings and bytes. They are packed
   before this function returns, while the submessages r points to still exist. None of them may go
   to a free_unpacked function, as nothing in them was allocated by protobuf-c. */
static int encode_record(const void *message, struct output *out) {
    const struct record *m = message;
    Peer__Record r = PEER__RECORD__INIT;
    Peer__Counters counters = PEER__COUNTERS__INIT;
    Peer__Span first = PEER__SPAN__INIT, second = PEER__SPAN__INIT;
    /* All three texts are checked before anything is built or allocated, so a refusal has nothing
       to release. */
    if (!valid_utf8(m->name, strlen(m->name)) ||
        !valid_utf8(m->first.label, strlen(m->first.label)) ||
        !valid_utf8(m->second.label, strlen(m->second.label))) {
        return 1;
    }
    r.active = m->active;
    r.kind = (Peer__Kind)m->kind;
    r.id = m->id;
    r.serial = m->serial;
    r.address = m->address;
    r.stamp = m->stamp;
    /* The generated members are not const, so the casts here and below drop it; packing only reads
       through them. */
    r.name = (char *)m->name;
    r.token.data = (uint8_t *)m->token;
    r.token.len = m->token_len;
    counters.received = m->counters.received;
    counters.sent = m->counters.sent;
    counters.dropped = m->counters.dropped;
    counters.retried = m->counters.retried;
    counters.errors = m->counters.errors;
    r.counters = &counters;
    first.start = m->first.start;
    first.end = m->first.end;
    first.label = (char *)m->first.label;
    r.first = &first;
    second.start = m->second.start;
    second.end = m->second.end;
    second.label = (char *)m->second.label;
    r.second = &second;
    return pack(&r.base, out);
}

/* Lends the caller's arrays to the message without copying an element. The counts tell protobuf-c
   how far to read. */
static int encode_wide(const void *message, struct output *out) {
    const struct wide *m = message;
    Peer__Wide w = PEER__WIDE__INIT;
    w.n_small = m->n_small;
    w.small = (uint32_t *)m->small;
    w.n_large = m->n_large;
    w.large = (uint64_t *)m->large;
    return pack(&w.base, out);
}

static int encode_deep(const void *message, struct output *out) {
    const struct deep *m = message;
    Peer__Deep levels[DEEP_LEVELS + 1]; /* [0] is the main message */
    /* Runs to n_levels inclusive, since the main message takes entry 0; n_levels may be at most
       DEEP_LEVELS. For two levels, entry 0 points to 1 and 1 to 2, while entry 2 keeps the NULL
       child from its init, which ends the chain. */
    for (uint32_t d = 0; d <= m->n_levels; ++d) {
        peer__deep__init(&levels[d]);
        if (d > 0) {
            const struct deep_level *level = &m->level[d - 1];
            /* The parent was initialised in the round before; initialising it after this link
               would wipe the pointer. */
            levels[d - 1].child = &levels[d];
            levels[d].n_small = level->n_small;
            levels[d].small = (uint32_t *)level->small;
            levels[d].n_large = level->n_large;
            levels[d].large = (uint64_t *)level->large;
        }
    }
    return pack(&levels[0].base, out);
}

static int encode_strings(const void *message, struct output *out) {
    const struct strings *m = message;
    Peer__Strings s = PEER__STRINGS__INIT;
    /* A repeated string is an array of pointers in protobuf-c, while the caller has a block of
       fixed-size texts, so the pointers are gathered here. Entries from n_text on stay unset and
       are not read. */
    char *text[STRINGS_COUNT];
    for (uint32_t i = 0; i < m->n_text; ++i) {
        if (!valid_utf8(m->text[i], strlen(m->text[i]))) {
            return 1;
        }
        text[i] = (char *)m->text[i];
    }
    s.n_text = m->n_text;
    s.text = text;
    return pack(&s.base, out);
}

static bool copy_text(char *to, size_t size, const char *text) {
    size_t len = strlen(text);
    /* A length equal to size leaves no room for the terminator and is refused. The UTF-8 check
       runs just for text that fits. */
    if (len >= size || !valid_utf8(text, len)) {
        return false;
    }
    memcpy(to, text, len + 1);
    return true;
}

static bool copy_span(struct span *to, const Peer__Span *s) {
    /* protobuf-c leaves the pointer of an absent submessage NULL. A missing span counts as a
       failure here, not as an empty one. */
    if (s == NULL) {
        return false;
    }
    to->start = s->start;
    to->end = s->end;
    return copy_text(to->label, sizeof to->label, s->label);
}

static int decode_record(const uint8_t *bytes, size_t len, void *message) {
    struct record *m = message;
    Peer__Record *r = peer__record__unpack(NULL, len, bytes);
    if (r == NULL) {
        return 1;
    }
    /* ok gathers the checks, and later steps depend on it, so each failure still reaches the one
       free_unpacked below. The plain values are stored regardless, which means a result of 1 can
       leave the struct partly filled. */
    bool ok = r->counters != NULL && r->token.len <= sizeof m->token;
    m->active = r->active;
    m->kind = (int32_t)r->kind;
    m->id = r->id;
    m->serial = r->serial;
    m->address = r->address;
    m->stamp = r->stamp;
    ok = ok && copy_text(m->name, sizeof m->name, r->name);
    /* Guards both the NULL counters and a token larger than the array. */
    if (ok) {
        memcpy(m->token, r->token.data, r->token.len);
        m->token_len = (uint32_t)r->token.len;
        m->counters.received = r->counters->received;
        m->counters.sent = r->counters->sent;
        m->counters.dropped = r->counters->dropped;
        m->counters.retried = r->counters->retried;
        m->counters.errors = r->counters->errors;
    }
    ok = ok && copy_span(&m->first, r->first) && copy_span(&m->second, r->second);
    peer__record__free_unpacked(r, NULL);
    return ok ? 0 : 1;
}

static int decode_wide(const uint8_t *bytes, size_t len, void *message) {
    struct wide *m = message;
    Peer__Wide *w = peer__wide__unpack(NULL, len, bytes);
    if (w == NULL) {
        return 1;
    }
    /* Both counts are checked before either list is copied, so a refused message leaves the
       caller's struct as it was. The casts below then lose nothing. */
    bool ok = w->n_small <= WIDE_EACH && w->n_large <= WIDE_EACH;
    if (ok) {
        m->n_small = (uint32_t)w->n_small;
        memcpy(m->small, w->small, w->n_small * sizeof m->small[0]);
        m->n_large = (uint32_t)w->n_large;
        memcpy(m->large, w->large, w->n_large * sizeof m->large[0]);
    }
    peer__wide__free_unpacked(w, NULL);
    return ok ? 0 : 1;
}

static int decode_deep(const uint8_t *bytes, size_t len, void *message) {
    struct deep *m = message;
    Peer__Deep *main = peer__deep__unpack(NULL, len, bytes);
    if (main == NULL) {
        return 1;
    }
    bool ok = true;
    m->n_levels = 0;
    /* Starts at the child because the main message is not a level itself. The walk ends at the
       NULL child of the innermost level or at the first level that does not fit. */
    for (const Peer__Deep *d = main->child; ok && d != NULL; d = d->child) {
        /* The level count is tested before n_levels++ takes a slot, so a chain one longer than
           DEEP_LEVELS fails without touching level[DEEP_LEVELS]. */
        ok = m->n_levels < DEEP_LEVELS && d->n_small <= DEEP_EACH && d->n_large <= DEEP_EACH;
        if (ok) {
            struct deep_level *level = &m->level[m->n_levels++];
            level->n_small = (uint32_t)d->n_small;
            memcpy(level->small, d->small, d->n_small * sizeof level->small[0]);
            level->n_large = (uint32_t)d->n_large;
            memcpy(level->large, d->large, d->n_large * sizeof level->large[0]);
        }
    }
    peer__deep__free_unpacked(main, NULL);
    return ok ? 0 : 1;
}

static int decode_strings(const uint8_t *bytes, size_t len, void *message) {
    struct strings *m = message;
    Peer__Strings *s = peer__strings__unpack(NULL, len, bytes);
    if (s == NULL) {
        return 1;
    }
    /* With the count in range, the index in the loop stays inside text[]. A text refused by
       copy_text ends the loop but is already counted in n_text. */
    bool ok = s->n_text <= STRINGS_COUNT;
    m->n_text = 0;
    for (size_t i = 0; ok && i < s->n_text; ++i) {
        ok = copy_text(m->text[m->n_text++], STRINGS_SIZE, s->text[i]);
    }
    /* The texts were copied out above, so nothing in the caller's struct points into the freed
       message. */
    peer__strings__free_unpacked(s, NULL);
    return ok ? 0 : 1;
}

/* Positional like the lists in the other libraries' tables: record, wide, deep, strings in both
   directions. */
const struct library protobuf_c_library = {
    "protobuf-c",
    {encode_record, encode_wide, encode_deep, encode_strings},
    {decode_record, decode_wide, decode_deep, decode_strings},
};
