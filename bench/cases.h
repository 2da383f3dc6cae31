/*
 * The benchmark cases: each message as a caller holds it, in a plain struct, and
 * what every library's file provides for it. Each library's file (ours.c,
 * protozero.cpp, libprotobuf.cpp, protobuf_c.c, nanopb.c) encodes a case from its
 * struct and decodes the bytes back into one, as that library's user writes it.
 * check.c confirms that they all write the same bytes and read the same values;
 * driver.c (instruction counts) and timing.cpp (Google Benchmark) run them.
 */
#ifndef ZELBENCH_CASES_H
#define ZELBENCH_CASES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* record: eight top-level fields of every type (1 to 8), then three nested
 * messages (9: 5 fields, 10 and 11: 3 fields each): 22 fields. */
struct counters {
    uint32_t received, sent, dropped, retried, errors; /* fields 1 to 5 */
};
struct span {
    uint64_t start, end; /* fixed64, fields 1 and 2 */
    char label[32];      /* string, field 3 */
};
struct record {
    bool active;       /* 1 */
    int32_t kind;      /* 2, an enum */
    uint32_t id;       /* 3 */
    uint64_t serial;   /* 4 */
    uint32_t address;  /* 5, fixed32 */
    uint64_t stamp;    /* 6, fixed64 */
    char name[32];     /* 7, string */
    uint8_t token[16]; /* 8, bytes */
    uint32_t token_len;
    struct counters counters; /* 9 */
    struct span first;        /* 10 */
    struct span second;       /* 11 */
};

/* wide: 1,000 fields in one message, 500 uint32 in field 1, then 500 fixed64 in
 * field 2. */
enum { WIDE_EACH = 500 };
struct wide {
    uint32_t n_small, n_large;
    uint32_t small[WIDE_EACH];
    uint64_t large[WIDE_EACH];
};

/* deep: a chain of 14 nested messages in field 3, as deep as the decoder enters;
 * the main message holds only the chain, every level 2 uint32 (field 1) and 2
 * fixed64 (field 2) before the next level: 56 leaves and 14 nested messages. */
enum { DEEP_LEVELS = 14 };
enum { DEEP_EACH = 2 };
struct deep_level {
    uint32_t n_small, n_large;
    uint32_t small[DEEP_EACH];
    uint64_t large[DEEP_EACH];
};
struct deep {
    uint32_t n_levels;
    struct deep_level level[DEEP_LEVELS]; /* level[0] is in field 3 of the main message */
};

/* strings: 200 short UTF-8 strings in field 1, checked by every writer and reader. */
enum { STRINGS_COUNT = 200, STRINGS_SIZE = 40 };
struct strings {
    uint32_t n_text;
    char text[STRINGS_COUNT][STRINGS_SIZE];
};

enum bench_case { CASE_RECORD, CASE_WIDE, CASE_DEEP, CASE_STRINGS, CASE_COUNT };

/* Room for the largest message of the cases, and more. */
enum { MOST_BYTES = 65536 };

/* Where an encode hands its bytes: copied out when the checker asks for them, only
 * counted when timed. */
struct output {
    uint8_t *copy; /* NULL, or room for cap bytes */
    size_t cap;
    size_t len;   /* the bytes last written */
    uint64_t sum; /* what the timed encodes leave behind */
};

static inline void bench_emit(struct output *out, const uint8_t *bytes, size_t len) {
    if (out->copy != NULL && len <= out->cap) {
        memcpy(out->copy, bytes, len);
    }
    out->len = len;
    out->sum += len + (len != 0 ? bytes[len - 1] : 0);
}

/* An encode writes the case's message from its struct and returns 0; a decode
 * reads the bytes into the struct and returns 0. Either returns non-zero on
 * failure. The struct is the case's: a struct record for CASE_RECORD and so on. */
typedef int (*encode_fn)(const void *message, struct output *out);
typedef int (*decode_fn)(const uint8_t *bytes, size_t len, void *message);

struct library {
    const char *name;
    encode_fn encode[CASE_COUNT];
    decode_fn decode[CASE_COUNT];
};

extern const struct library ours_library, protozero_library, libprotobuf_library,
    protobuf_c_library, nanopb_library;

/* cases.c: the names, the messages and the sizes of the structs. */
extern const char *const case_names[CASE_COUNT];
const void *case_message(enum bench_case c);
size_t case_struct_size(enum bench_case c);

/* utf8.c: UTF-8 as the platform's is_utf8_string_len() defines it, for the peers
 * that do not check text themselves. */
bool valid_utf8(const void *bytes, size_t len);

/* check.c: the libraries built in, ours first, ended by NULL; and the check of
 * one case, which stops the program unless every library writes the bytes ours
 * writes and reads back the values it was given. */
extern const struct library *const libraries[];
const struct library *find_library(const char *name);
void check_case(enum bench_case c);

#ifdef __cplusplus
}
#endif

#endif
