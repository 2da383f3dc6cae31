/*
 * zelplatform: the stand-in for the platform's common utility library, as far as
 * libzelprotobuf and its callers need it: a tracking allocator and UTF-8 checks.
 *
 * Every block carries the file and line that asked for it, so that live blocks
 * can be listed for leak diagnosis. The allocator is thread-safe. Blocks that
 * libzelprotobuf hands out are released by the caller with slab_cbcontext_free().
 */
#ifndef ZELPLATFORM_H
#define ZELPLATFORM_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZELPLATFORM_API __attribute__((visibility("default")))
#else
#define ZELPLATFORM_API
#endif

/**
 * Allocates @p size bytes, uninitialised. A request for 0 bytes gives a block that
 * can be released. @p file and @p line name the caller's source position.
 * @return the block, or NULL when memory is exhausted.
 */
ZELPLATFORM_API void *slab_dmalloc(size_t size, const char *file, int line);

/**
 * Allocates @p count * @p size zero-filled bytes.
 * @return the block, or NULL when memory is exhausted or the product overflows.
 */
ZELPLATFORM_API void *slab_dcalloc(size_t count, size_t size, const char *file, int line);

/**
 * Copies the @p len bytes at @p src into a new block of len + 1 bytes and adds a
 * NUL. Every byte is copied, a NUL among them included.
 * @return the copy, or NULL when memory is exhausted or @p src is NULL.
 */
ZELPLATFORM_API char *slab_dstrndup(const char *src, size_t len, const char *file, int line);

/** Releases a block from the three calls above. NULL does nothing. */
ZELPLATFORM_API void slab_cbcontext_free(void *block, const char *file, int line);

/**
 * @return non-zero when the NUL-terminated @p text is valid UTF-8 (RFC 3629: no
 *         overlong forms, no surrogates, nothing above U+10FFFF, no truncated
 *         sequence), zero otherwise or for NULL.
 */
ZELPLATFORM_API int is_utf8_string(const char *text);

/**
 * @return non-zero when the @p len bytes at @p bytes are valid UTF-8 by the same
 *         rules; a NUL byte among them is valid. Zero otherwise, or for NULL with a
 *         non-zero length.
 */
ZELPLATFORM_API int is_utf8_string_len(const void *bytes, size_t len);

/* Services of the stand-in, for tests and tools. */

/** @return the number of blocks handed out and not yet released, over all threads. */
ZELPLATFORM_API size_t slab_live_blocks(void);

/**
 * Arms a one-time failure: the @p n-th allocation call from now (1 is the next one)
 * returns NULL, then allocation works again. 0 disarms.
 */
ZELPLATFORM_API void slab_fail_nth(size_t n);

/** @return the number of allocation calls made so far, over all threads, failed ones included. */
ZELPLATFORM_API size_t slab_alloc_calls(void);

/** @return the largest size asked of any allocation call since the last reset. */
ZELPLATFORM_API size_t slab_largest_request(void);

/** Sets slab_largest_request() back to 0. */
ZELPLATFORM_API void slab_reset_largest_request(void);

/**
 * Writes one line per live block to @p out: its size and the file and line that
 * allocated it.
 * @return the number of live blocks listed.
 */
ZELPLATFORM_API size_t slab_report_live(FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* ZELPLATFORM_H */
