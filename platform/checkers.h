/*
 * What the stand-in tells the memory checkers, for pool.c and checkers.c only.
 *
 * AddressSanitizer and memcheck see a pooled block as a block of its own when
 * they are told: the bytes past the size asked, the headers, a released block and
 * the slab not yet carved are out of bounds to the program. A checked run goes
 * through the pool's slow paths only, which tell; the fast paths never run there,
 * so that they stay as they are in every other build.
 *
 * - Under AddressSanitizer (a property of the build) the pool poisons every byte
 *   that is not a live block's own, and reads and writes its headers in functions
 *   left unchecked (UNCHECKED_BY_ASAN), so that the headers stay poisoned to the
 *   program.
 * - Under memcheck (found at run time: memcheck answers its requests with -1,
 *   other valgrind tools and native runs with the default 0) a block is announced
 *   with VALGRIND_MALLOCLIKE_BLOCK and withdrawn with VALGRIND_FREELIKE_BLOCK; the
 *   rest of a slab is no-access, the headers stay the allocator's, readable. So
 *   callgrind counts the path that native runs take. Valgrind's header is the
 *   host's: the cross builds compile against the target's headers only and have
 *   no valgrind to tell.
 *
 * A checked block is given a class at least REDZONE bytes larger than its size,
 * so that every block ends in a redzone that either checker watches, and a
 * released one waits in a ring (hold_back) before it is used again. The
 * stand-in's own live count stays the leak check: LeakSanitizer sees only the
 * slabs.
 *
 * The tell_ hooks are static inline: in a build without a checker they are empty
 * and cost nothing, where a call into another file would stay a call.
 */
#ifndef ZELPLATFORM_CHECKERS_H
#define ZELPLATFORM_CHECKERS_H

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
#define CHECK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHECK_ASAN 1
#endif
#endif

#if defined(CHECK_ASAN)
#include <sanitizer/asan_interface.h>
#define UNCHECKED_BY_ASAN __attribute__((no_sanitize("address")))
#else
#define CHECK_ASAN 0
#define UNCHECKED_BY_ASAN
#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define CHECK_MEMCHECK 1
#endif
#endif
#endif
#ifndef CHECK_MEMCHECK
#define CHECK_MEMCHECK 0
#endif

/* The least slack behind a checked block's size, in bytes. */
#define REDZONE 16

/* @return non-zero when AddressSanitizer or memcheck watches this run. */
int checker_present(void);

/* Puts @p block, just released, at the back of the ring of held blocks.
 * @return the block that leaves the ring for it, free to be used again, or NULL
 *         while the ring is still filling. */
void *hold_back(void *block);

/* The program may use [payload, payload + size). */
static inline void tell_taken(void *payload, size_t size) {
#if CHECK_ASAN
    ASAN_UNPOISON_MEMORY_REGION(payload, size);
#elif CHECK_MEMCHECK
    VALGRIND_MALLOCLIKE_BLOCK(payload, size, 0, 0);
#else
    (void)payload;
    (void)size;
#endif
}

/* The program may no longer use the block at payload, of @p bytes in all. */
static inline void tell_released(void *payload, size_t bytes) {
#if CHECK_ASAN
    ASAN_POISON_MEMORY_REGION(payload, bytes);
#elif CHECK_MEMCHECK
    (void)bytes;
    VALGRIND_FREELIKE_BLOCK(payload, 0);
#else
    (void)payload;
    (void)bytes;
#endif
}

/* A new slab: all of it past its own head is out of bounds. */
static inline void tell_new_slab(void *body, size_t bytes) {
#if CHECK_ASAN
    ASAN_POISON_MEMORY_REGION(body, bytes);
#elif CHECK_MEMCHECK
    VALGRIND_MAKE_MEM_NOACCESS(body, bytes);
#else
    (void)body;
    (void)bytes;
#endif
}

/* A header carved from a slab becomes the allocator's (under AddressSanitizer it
 * stays poisoned and is reached through the unchecked accessors). */
static inline void tell_new_header(void *header, size_t bytes) {
#if CHECK_MEMCHECK
    VALGRIND_MAKE_MEM_UNDEFINED(header, bytes);
#else
    (void)header;
    (void)bytes;
#endif
}

#endif /* ZELPLATFORM_CHECKERS_H */
