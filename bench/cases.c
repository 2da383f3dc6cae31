/* The messages of the benchmark cases, built once from fixed data. */
#include <stdio.h>
#include <stdlib.h>

#include "cases.h"

/* Holds one constant record and fills three larger messages in static storage, then hands out
   pointers to them. The first case_message() call, for whichever case, runs all three builders;
   later calls only select an address. The names here, the switch in case_message() and the table
   in case_struct_size() must agree with enum bench_case, so a new case touches all of them. */
const char *const case_names[CASE_COUNT] = {"record", "wide", "deep", "strings"};

/* A fixed sequence of pseudo-random numbers (splitmix64): every run measures the
 * same messages. */
static uint64_t next_random(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/* Values of every varint length, the short ones more often, as counters are. */
static uint32_t random_varint32(uint64_t *state) {
    /* A shift of 0 keeps up to 32 bits (five varint bytes), one of 25 or more at most 7 bits (one
       byte). Drawing in two separate statements keeps the order of the draws fixed. */
    uint32_t shift = (uint32_t)(next_random(state) % 32);
    return (uint32_t)(next_random(state) >> (32 + shift));
}

/* The token contains zero bytes, so its length travels in token_len; the name and the labels end
   at their terminator. */
static const struct record record_message = {
    .active = true,
    .kind = 3,
    .id = 4711,
    .serial = 0x000123456789ABCDull,
    .address = 0xC0A80017,
    .stamp = 1700000000123456789ull,
    .name = "sensor-07/kitchen",
    .token = {0x8a, 0x00, 0x13, 0xfe, 0x42, 0x00, 0x99, 0x7f, 0x01, 0x02, 0xff, 0x10, 0x20, 0x30,
              0x40, 0x50},
    .token_len = 16,
    .counters = {1234, 98765, 7, 2, 300000},
    .first = {1700000000000000000ull, 1700000000250000000ull, "warm-up"},
    .second = {1700000000250000000ull, 1700000003600000000ull, "steady state, Grüße"},
};

/* Zeroed as statics, which build_strings() needs: it appends to texts that must start empty. */
static struct wide wide_message;
static struct deep deep_message;
static struct strings strings_message;

static void build_wide(void) {
    uint64_t state = 1000;
    wide_message.n_small = wide_message.n_large = WIDE_EACH;
    for (int i = 0; i < WIDE_EACH; ++i) {
        /* One state feeds both arrays in turn, so reordering these draws changes the message. */
        wide_message.small[i] = random_varint32(&state);
        wide_message.large[i] = next_random(&state);
    }
}

static void build_deep(void) {
    uint64_t state = 1456;
    deep_message.n_levels = DEEP_LEVELS;
    for (int d = 0; d < DEEP_LEVELS; ++d) {
        struct deep_level *level = &deep_message.level[d];
        level->n_small = level->n_large = DEEP_EACH;
        for (int i = 0; i < DEEP_EACH; ++i) {
            level->small[i] = random_varint32(&state);
        }
        for (int i = 0; i < DEEP_EACH; ++i) {
            level->large[i] = next_random(&state);
        }
    }
}

/* One to three words each, joined by spaces. */
static void build_strings(void) {
    static const char *const words[] = {
        "alpha",  "Grüße", "naïve", "日本", "Ελλάδα", "😀", "x",     "résumé",
        "Москва", "北京",  "data",  "123",  "café",   "-", "ñandú", "Ω",
    };
    const size_t n_words = sizeof words / sizeof words[0];
    uint64_t state = 200;
    strings_message.n_text = STRINGS_COUNT;
    for (int i = 0; i < STRINGS_COUNT; ++i) {
        char *text = strings_message.text[i];
        for (uint64_t n = 1 + next_random(&state) % 3; n > 0; --n) {
            const char *word = words[next_random(&state) % n_words];
            if (text[0] != '\0') {
                strcat(text, " ");
            }
            /* The joining space is already counted, and >= keeps a byte for the terminator. With
               the words above the longest text is 12 + 1 + 12 + 1 + 12 = 38 bytes, so this stops
               only a longer word added later. */
            if (strlen(text) + strlen(word) >= STRINGS_SIZE) {
                fprintf(stderr, "strings: a text longer than %d bytes\n", STRINGS_SIZE - 1);
                abort();
            }
            strcat(text, word);
        }
    }
}

/* The result points into static storage, so the caller must not free it; NULL for a value that
   names no case. */
const void *case_message(enum bench_case c) {
    static bool built;
    if (!built) {
        build_wide();
        build_deep();
        build_strings();
        built = true;
    }
    switch (c) {
    case CASE_RECORD:
        return &record_message;
    case CASE_WIDE:
        return &wide_message;
    case CASE_DEEP:
        return &deep_message;
    case CASE_STRINGS:
        return &strings_message;
    default:
        return NULL;
    }
}

/* Indexes without a test, unlike case_message(): c must be below CASE_COUNT. */
size_t case_struct_size(enum bench_case c) {
    static const size_t sizes[CASE_COUNT] = {sizeof(struct record), sizeof(struct wide),
                                             sizeof(struct deep), sizeof(struct strings)};
    return sizes[c];
}
