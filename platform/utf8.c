/*
 * The UTF-8 checks of the platform stand-in: RFC 3629, without overlong forms,
 * surrogates or anything above U+10FFFF. A run of ASCII at the start is passed
 * over first; the rest goes through a table-driven state machine. The counts
 * below are instructions per message of bench/ on the target (ARM Thumb-2, -O2,
 * qemu-arm), the stand-in's share.
 */
#include "zelplatform.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* ASCII bytes are those below ASCII_END; a word of them has no top bit set. */
#define ASCII_END 0x80u
#define ASCII_WORD 8
#define ASCII_WORD_TOP_BITS UINT64_C(0x8080808080808080)

/* Assembled with memcpy: the input is unaligned and the target faults on (or
 * slowly fixes up) unaligned word loads. */
static inline int ascii_word(const unsigned char *at) {
    uint64_t word;
    memcpy(&word, at, sizeof word);
    return (word & ASCII_WORD_TOP_BITS) == 0;
}

/* Most text is ASCII, so a run of ASCII bytes at the start is passed over before
 * the general check: whole words eight bytes at a time, then byte by byte up to
 * the first byte that is not ASCII, 5 instructions a byte against the state
 * machine's 7. The record's share at -O2, encode / decode: 2101 / 462, against
 * 2268 / 650 without the skip, 2271 / 604 without the words, 2115 / 476 without
 * the bytes; the strings case, mostly not ASCII, pays 7% / 4% for the skip.
 * @return that byte, or @p end. */
static inline const unsigned char *skip_ascii(const unsigned char *at, const unsigned char *end) {
    while ((size_t)(end - at) >= ASCII_WORD && ascii_word(at)) {
        at += ASCII_WORD;
    }
    while (at != end && *at < ASCII_END) {
        ++at;
    }
    return at;
}

/* The rest is read one byte at a time by a small state machine: each byte falls
 * into a class, and the class moves the state on. Its states are where a sequence
 * stands: between sequences, the continuation bytes still owed, and the lead bytes
 * whose second byte has a narrower range (E0 and F0 rule out overlong forms, ED
 * the surrogates, F4 values past U+10FFFF). A byte that fits nowhere leads to the
 * rejecting state, which no byte leaves, so the state is looked at only once, at
 * the end. */
enum utf8_class {
    U_ASCII,     /* 00..7F */
    U_CONT_LOW,  /* 80..8F */
    U_CONT_MID,  /* 90..9F */
    U_CONT_HIGH, /* A0..BF */
    U_NEVER,     /* C0, C1, F5..FF */
    U_LEAD2,     /* C2..DF */
    U_LEAD_E0,   /* E0 */
    U_LEAD3,     /* E1..EC, EE, EF */
    U_LEAD_ED,   /* ED */
    U_LEAD_F0,   /* F0 */
    U_LEAD4,     /* F1..F3 */
    U_LEAD_F4,   /* F4 */
    U_CLASSES
};

enum utf8_state {
    U_BETWEEN,  /* between sequences: the only accepting state */
    U_OWE1,     /* one continuation byte owed */
    U_OWE2,     /* two owed */
    U_OWE3,     /* three owed */
    U_AFTER_E0, /* two owed, the next in A0..BF */
    U_AFTER_ED, /* two owed, the next in 80..9F */
    U_AFTER_F0, /* three owed, the next in 90..BF */
    U_AFTER_F4, /* three owed, the next in 80..8F */
    U_REJECTED,
    U_STATES
};

static const unsigned char utf8_class_of[256] = {
#define U_16(c) c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c
    U_16(U_ASCII),     U_16(U_ASCII),     U_16(U_ASCII), U_16(U_ASCII),    U_16(U_ASCII),
    U_16(U_ASCII),     U_16(U_ASCII),     U_16(U_ASCII), U_16(U_CONT_LOW), U_16(U_CONT_MID),
    U_16(U_CONT_HIGH), U_16(U_CONT_HIGH), U_NEVER,       U_NEVER,          U_LEAD2,
    U_LEAD2,           U_LEAD2,           U_LEAD2,       U_LEAD2,          U_LEAD2,
    U_LEAD2,           U_LEAD2,           U_LEAD2,       U_LEAD2,          U_LEAD2,
    U_LEAD2,           U_LEAD2,           U_LEAD2,       U_16(U_LEAD2),    U_LEAD_E0,
    U_LEAD3,           U_LEAD3,           U_LEAD3,       U_LEAD3,          U_LEAD3,
    U_LEAD3,           U_LEAD3,           U_LEAD3,       U_LEAD3,          U_LEAD3,
    U_LEAD3,           U_LEAD3,           U_LEAD_ED,     U_LEAD3,          U_LEAD3,
    U_LEAD_F0,         U_LEAD4,           U_LEAD4,       U_LEAD4,          U_LEAD_F4,
    U_NEVER,           U_NEVER,           U_NEVER,       U_NEVER,          U_NEVER,
    U_NEVER,           U_NEVER,           U_NEVER,       U_NEVER,          U_NEVER,
    U_NEVER,
#undef U_16
};

/* The moves: the state that each state moves to on a byte of each class, one row
 * per state, one column per class. A step is 7 instructions on the 32-bit target;
 * a 64-bit word of moves per class, shifted by the state, has a shorter chain from
 * byte to byte on a 64-bit host but costs 16 there: the table took the strings
 * case from 60,089 to 41,868 (encode, -30%) and 57,048 to 38,827 (decode, -32%). */
#define B U_BETWEEN
#define O1 U_OWE1
#define O2 U_OWE2
#define O3 U_OWE3
#define AE0 U_AFTER_E0
#define AED U_AFTER_ED
#define AF0 U_AFTER_F0
#define AF4 U_AFTER_F4
#define R U_REJECTED
/* clang-format off */
static const unsigned char utf8_moves[U_STATES][U_CLASSES] = {
    /*            00-7F 80-8F 90-9F A0-BF never C2-DF E0   E1-EF ED   F0   F1-F3 F4 */
    [U_BETWEEN] =  {B,  R,    R,    R,    R,    O1,   AE0, O2,   AED, AF0, O3,   AF4},
    [U_OWE1] =     {R,  B,    B,    B,    R,    R,    R,   R,    R,   R,   R,    R},
    [U_OWE2] =     {R,  O1,   O1,   O1,   R,    R,    R,   R,    R,   R,   R,    R},
    [U_OWE3] =     {R,  O2,   O2,   O2,   R,    R,    R,   R,    R,   R,   R,    R},
    [U_AFTER_E0] = {R,  R,    R,    O1,   R,    R,    R,   R,    R,   R,   R,    R},
    [U_AFTER_ED] = {R,  O1,   O1,   R,    R,    R,    R,   R,    R,   R,   R,    R},
    [U_AFTER_F0] = {R,  R,    O2,   O2,   R,    R,    R,   R,    R,   R,   R,    R},
    [U_AFTER_F4] = {R,  O2,   R,    R,    R,    R,    R,   R,    R,   R,   R,    R},
    [U_REJECTED] = {R,  R,    R,    R,    R,    R,    R,   R,    R,   R,   R,    R},
};
/* clang-format on */
#undef B
#undef O1
#undef O2
#undef O3
#undef AE0
#undef AED
#undef AF0
#undef AF4
#undef R

static int utf8_valid(const unsigned char *text, size_t len) {
    const unsigned char *end = text + len;
    unsigned state = U_BETWEEN;
    for (const unsigned char *at = skip_ascii(text, end); at != end; ++at) {
        state = utf8_moves[state][utf8_class_of[*at]];
    }
    return state == U_BETWEEN;
}

int is_utf8_string_len(const void *bytes, size_t len) {
    if (bytes == NULL) {
        return len == 0;
    }
    return utf8_valid(bytes, len);
}

/* The exported check is not called from here: that would be a call through the
 * procedure linkage table, which a shared library takes for its own exports (2%
 * of the strings case's encode). */
int is_utf8_string(const char *text) {
    return text != NULL && utf8_valid((const unsigned char *)text, strlen(text));
}
