/*
 * Serves heap blocks that are each preceded by a header, and validates UTF-8 text. The allocation
 * functions go through one routine that records the request, counts it against an armed failure,
 * and links the new block into a circular list. Releasing steps back from the payload to the
 * header and unlinks it before freeing. The list is guarded by a mutex, while the counters are
 * separate atomics. The text checks share none of this state.
 */
#include "zelplatform.h"

#include <pthread.h>
#include <stdalign.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Every block is preceded by its header; the header's size keeps the payload as
 * aligned as malloc's own blocks. */
typedef struct block_header {
    alignas(max_align_t) struct block_header *prev;
    struct block_header *next;
    /* Only the pointer is stored, so the name must outlive the block; a string literal such as
       __FILE__ does. */
    const char *file;
    size_t size;
    int line;
} block_header;

static pthread_mutex_t live_lock = PTHREAD_MUTEX_INITIALIZER;
/* The sentinel of a circular list: empty, it points to itself, so linking and unlinking need no
   null checks. It is not a block and is never freed. */
static block_header live_list = {.prev = &live_list, .next = &live_list};
static atomic_size_t live_count;
static atomic_size_t call_count;
/* Calls left up to and including the one to fail; 0 means disarmed. */
static atomic_size_t fail_countdown;
static atomic_size_t largest_request;

static void note_request(size_t size) {
    size_t seen = atomic_load_explicit(&largest_request, memory_order_relaxed);
    /* A failed exchange reloads the stored maximum into seen, so the loop also ends once another
       thread has stored a value at least as large. */
    while (size > seen &&
           !atomic_compare_exchange_weak_explicit(&largest_request, &seen, size,
                                                  memory_order_relaxed, memory_order_relaxed)) {
    }
}

/* True when this call is the one slab_fail_nth() armed. */
static int call_fails(void) {
    atomic_fetch_add_explicit(&call_count, 1, memory_order_relaxed);
    size_t left = atomic_load_explicit(&fail_countdown, memory_order_relaxed);
    while (left != 0) {
        /* Armed with 2, the first call swaps 2 for 1 and passes, the second swaps 1 for 0 and
           fails. Only one thread can win the swap from 1, so a single call fails. */
        if (atomic_compare_exchange_weak_explicit(&fail_countdown, &left, left - 1,
                                                  memory_order_relaxed, memory_order_relaxed)) {
            return left == 1;
        }
    }
    return 0;
}

static void *track(size_t size, const char *file, int line) {
    note_request(size);
    /* call_fails() stands first so that an oversized request is counted too; the size test keeps
       the sum below from wrapping. */
    if (call_fails() || size > SIZE_MAX - sizeof(block_header)) {
        return NULL;
    }
    block_header *header = malloc(sizeof(block_header) + size);
    if (header == NULL) {
        return NULL;
    }
    header->file = file;
    header->line = line;
    header->size = size;
    pthread_mutex_lock(&live_lock);
    header->prev = live_list.prev;
    header->next = &live_list;
    live_list.prev->next = header;
    live_list.prev = header;
    pthread_mutex_unlock(&live_lock);
    atomic_fetch_add_explicit(&live_count, 1, memory_order_relaxed);
    return header + 1;
}

void *slab_dmalloc(size_t size, const char *file, int line) {
    return track(size, file, line);
}

void *slab_dcalloc(size_t count, size_t size, const char *file, int line) {
    if (size != 0 && count > SIZE_MAX / size) {
        /* The product does not fit in size_t, so the maximum stands for it. The call still counts
           and uses up a step of the countdown. */
        note_request(SIZE_MAX);
        call_fails();
        return NULL;
    }
    void *block = track(count * size, file, line);
    if (block != NULL) {
        memset(block, 0, count * size);
    }
    return block;
}

char *slab_dstrndup(const char *src, size_t len, const char *file, int line) {
    /* With len at SIZE_MAX, len + 1 would wrap to 0. */
    if (src == NULL || len == SIZE_MAX) {
        call_fails();
        return NULL;
    }
    char *copy = track(len + 1, file, line);
    if (copy != NULL) {
        memcpy(copy, src, len);
        copy[len] = '\0';
    }
    return copy;
}

void slab_cbcontext_free(void *block, const char *file, int line) {
    (void)file;
    (void)line;
    if (block == NULL) {
        return;
    }
    /* Valid only for a payload pointer from track() that has not been released yet. */
    block_header *header = (block_header *)block - 1;
    pthread_mutex_lock(&live_lock);
    header->prev->next = header->next;
    header->next->prev = header->prev;
    pthread_mutex_unlock(&live_lock);
    atomic_fetch_sub_explicit(&live_count, 1, memory_order_relaxed);
    free(header);
}

size_t slab_live_blocks(void) {
    return atomic_load(&live_count);
}

void slab_fail_nth(size_t n) {
    atomic_store(&fail_countdown, n);
}

size_t slab_alloc_calls(void) {
    return atomic_load(&call_count);
}

size_t slab_largest_request(void) {
    return atomic_load(&largest_request);
}

void slab_reset_largest_request(void) {
    atomic_store(&largest_request, 0);
}

size_t slab_report_live(FILE *out) {
    size_t listed = 0;
    pthread_mutex_lock(&live_lock);
    /* Blocks come oldest first, since track() links at the tail. The lock is held while printing,
       so other threads' allocations and releases wait. */
    for (block_header *h = live_list.next; h != &live_list; h = h->next) {
        fprintf(out, "%zu bytes, %s:%d\n", h->size, h->file ? h->file : "?", h->line);
        ++listed;
    }
    pthread_mutex_unlock(&live_lock);
    return listed;
}

/* Length of the sequence a lead byte opens, with the range its second byte must
 * fall in so that no overlong form, surrogate or value past U+10FFFF gets through;
 * 0 for bytes that cannot lead. */
static size_t sequence_rule(unsigned char lead, unsigned char *low, unsigned char *high) {
    *low = 0x80;
    *high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        /* E0 A0 80 is U+0800, the first value that needs three bytes; ED 9F BF is U+D7FF, the last
           before the surrogates. */
        if (lead == 0xE0) {
            *low = 0xA0;
        } else if (lead == 0xED) {
            *high = 0x9F;
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) {
            *low = 0x90;
        } else if (lead == 0xF4) {
            *high = 0x8F;
        }
        return 4;
    }
    return 0;
}

int is_utf8_string_len(const void *bytes, size_t len) {
    if (bytes == NULL) {
        return len == 0;
    }
    const unsigned char *p = bytes;
    size_t i = 0;
    while (i < len) {
        unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        unsigned char low, high;
        size_t n = sequence_rule(lead, &low, &high);
        /* The length test must precede the reads of p[i + 1]; i is below len here, so the
           subtraction cannot wrap. */
        if (n == 0 || len - i < n || p[i + 1] < low || p[i + 1] > high) {
            return 0;
        }
        for (size_t k = 2; k < n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return 0;
            }
        }
        i += n;
    }
    return 1;
}

int is_utf8_string(const char *text) {
    if (text == NULL) {
        return 0;
    }
    return is_utf8_string_len(text, strlen(text));
}
