/* The one check before anything is timed or counted: every library writes the
 * bytes that zelprotobuf writes, and reads those bytes back into the values it was
 * given. The one exception is nanopb, which packs every repeated number (wide,
 * deep): its bytes there must read back, through protobuf-c's decoder, as the same
 * values. Any difference stops the program. */
#include <stdio.h>
#include <stdlib.h>

#include <zelplatform.h>

#include "cases.h"

/* Takes the bytes of ours_library as the reference for a case, then walks this table, comparing
   each library's encoded bytes and decoded values with it. Ours is in the table too, so its encode
   must repeat itself and its decoder is tested like the rest. A failure exits with status 1 from
   fail() or check_utf8(), so check_case() returns only on success. The buffers and the decoded
   struct are static, so only one check may run at a time. */
const struct library *const libraries[] = {
    &ours_library,        &protozero_library,
#ifdef ZELBENCH_LIBPROTOBUF
    &libprotobuf_library,
#endif
    &protobuf_c_library,  &nanopb_library,    NULL,
};

/* Needs the exact name; an unknown one gives NULL, which the caller has to test. */
const struct library *find_library(const char *name) {
    for (const struct library *const *l = libraries; *l != NULL; ++l) {
        if (strcmp((*l)->name, name) == 0) {
            return *l;
        }
    }
    return NULL;
}

/* Does not return: the callers go straight on after it, relying on the exit. */
static void fail(enum bench_case c, const char *library, const char *what) {
    fprintf(stderr, "%s, %s: %s\n", case_names[c], library, what);
    exit(1);
}

/* Compares by field, since a memcmp of the whole struct would also see the bytes behind the
   label's terminator, which a decoder may leave unset. */
static bool same_span(const struct span *a, const struct span *b) {
    return a->start == b->start && a->end == b->end && strcmp(a->label, b->label) == 0;
}

/* token_len is compared before the token, so the memcmp length holds for both sides. The counters
   are five uint32_t without padding, which is why they can be compared as one block. */
static bool same_record(const struct record *a, const struct record *b) {
    return a->active == b->active && a->kind == b->kind && a->id == b->id &&
           a->serial == b->serial && a->address == b->address && a->stamp == b->stamp &&
           strcmp(a->name, b->name) == 0 && a->token_len == b->token_len &&
           memcmp(a->token, b->token, a->token_len) == 0 &&
           memcmp(&a->counters, &b->counters, sizeof a->counters) == 0 &&
           same_span(&a->first, &b->first) && same_span(&a->second, &b->second);
}

/* Counts come first, and only the elements in use are compared. The lengths are taken from a,
   which read_back() makes the built message, so a wrong count in b ends the comparison before it
   can be used as a size. */
static bool same_wide(const struct wide *a, const struct wide *b) {
    return a->n_small == b->n_small && a->n_large == b->n_large &&
           memcmp(a->small, b->small, a->n_small * sizeof a->small[0]) == 0 &&
           memcmp(a->large, b->large, a->n_large * sizeof a->large[0]) == 0;
}

static bool same_deep(const struct deep *a, const struct deep *b) {
    if (a->n_levels != b->n_levels) {
        return false;
    }
    for (uint32_t d = 0; d < a->n_levels; ++d) {
        const struct deep_level *x = &a->level[d], *y = &b->level[d];
        if (x->n_small != y->n_small || x->n_large != y->n_large ||
            memcmp(x->small, y->small, x->n_small * sizeof x->small[0]) != 0 ||
            memcmp(x->large, y->large, x->n_large * sizeof x->large[0]) != 0) {
            return false;
        }
    }
    return true;
}

static bool same_strings(const struct strings *a, const struct strings *b) {
    if (a->n_text != b->n_text) {
        return false;
    }
    for (uint32_t i = 0; i < a->n_text; ++i) {
        if (strcmp(a->text[i], b->text[i]) != 0) {
            return false;
        }
    }
    return true;
}

/* Both pointers must be to the struct of case c. An unknown case counts as different. */
static bool same_message(enum bench_case c, const void *a, const void *b) {
    switch (c) {
    case CASE_RECORD:
        return same_record(a, b);
    case CASE_WIDE:
        return same_wide(a, b);
    case CASE_DEEP:
        return same_deep(a, b);
    case CASE_STRINGS:
        return same_strings(a, b);
    default:
        return false;
    }
}

/* Decodes into a struct full of a pattern, so that a value left unread shows. */
static void read_back(enum bench_case c, const struct library *l, const uint8_t *bytes, size_t len,
                      const char *whose) {
    static union {
        struct record record;
        struct wide wide;
        struct deep deep;
        struct strings strings;
    } got;
    /* A zero fill would hide a skipped field whose value is zero. With this one, a count left
       unset reads 0xA5A5A5A5 and cannot match the 500 of the wide case. */
    memset(&got, 0xA5, sizeof got);
    /* The text in whose is printed only when the decode itself fails; wrong values have their own
       message below. */
    if (l->decode[c](bytes, len, &got) != 0) {
        fail(c, l->name, whose);
    }
    if (!same_message(c, case_message(c), &got)) {
        fail(c, l->name, "the values read back differ from those written");
    }
}

/* The validator of the peers' callers and the platform's agree on the edges. */
static void check_utf8(void) {
    /* Only agreement between the two validators is tested, not which verdict is right. Lengths
       come from strlen(), so a text added here cannot contain a zero byte. */
    static const char *const texts[] = {
        "",
        "a",
        "\xc2\x80",
        "\xc1\xbf",
        "\xdf\xbf",
        "\xe0\x9f\xbf",
        "\xe0\xa0\x80",
        "\xed\x9f\xbf",
        "\xed\xa0\x80",
        "\xef\xbf\xbf",
        "\xf0\x8f\xbf\xbf",
        "\xf0\x90\x80\x80",
        "\xf4\x8f\xbf\xbf",
        "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        "\xc2",
        "\xe2\x82",
        "\xf0\x9f\x98",
        "\x80",
        "\xfe",
        "\xc0\x80",
        "Gr\xc3\xbc\xc3\x9f!",
    };
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        size_t len = strlen(texts[i]);
        if (valid_utf8(texts[i], len) != (is_utf8_string_len(texts[i], len) != 0)) {
            fprintf(stderr, "UTF-8: the bench's check and the platform's differ on text %zu\n", i);
            exit(1);
        }
    }
}

void check_case(enum bench_case c) {
    static uint8_t expected[MOST_BYTES], written[MOST_BYTES];
    struct output ours = {expected, sizeof expected, 0, 0};
    int n = 0;
    check_utf8();
    /* bench_emit() skips the copy when the bytes exceed cap but still records len, so an oversized
       message shows here as a len above the buffer size, with a return value of 0. */
    if (ours_library.encode[c](case_message(c), &ours) != 0 || ours.len > sizeof expected) {
        fail(c, ours_library.name, "the encode failed");
    }
    for (const struct library *const *at = libraries; *at != NULL; ++at, ++n) {
        const struct library *l = *at;
        struct output out = {written, sizeof written, 0, 0};
        /* Twice: the second call must keep none of the platform's blocks. */
        size_t live = 0;
        for (int round = 0; round < 2; ++round) {
            /* Sampled anew in each round, so the test below covers the second encode alone. Counts
               of 0, 3, 3 pass, as a block set up once by the first call; 0, 3, 6 fail. */
            live = slab_live_blocks();
            if (l->encode[c](case_message(c), &out) != 0 || out.len > sizeof written) {
                fail(c, l->name, "the encode failed");
            }
        }
        if (slab_live_blocks() != live) {
            fail(c, l->name, "blocks of the platform kept after a message");
        }
        /* Packed numbers share one tag and length, so the bytes cannot match the reference in
           these two cases. In the record and strings cases nanopb is held to the same bytes as the
           others. */
        bool packs = strcmp(l->name, "nanopb") == 0 && (c == CASE_WIDE || c == CASE_DEEP);
        if (packs) {
            read_back(c, &protobuf_c_library, written, out.len, "protobuf-c cannot read it");
        } else if (out.len != ours.len || memcmp(written, expected, ours.len) != 0) {
            fail(c, l->name, "the bytes differ from zelprotobuf's");
        }
        /* Each decoder reads the reference bytes, not its own output, so nanopb's has to accept
           the unpacked form too. This first call may set up lasting blocks; the count is taken
           after it, and the repeat must leave that count unchanged. */
        read_back(c, l, expected, ours.len, "the decode failed");
        live = slab_live_blocks();
        read_back(c, l, expected, ours.len, "the decode failed");
        if (slab_live_blocks() != live) {
            fail(c, l->name, "blocks of the platform kept after a message");
        }
    }
    fprintf(stderr, "checked %s: %d libraries, the same %zu bytes and values\n", case_names[c], n,
            ours.len);
}
