/*
 * The tracking allocator of the platform stand-in: size classes, the thread
 * records and their free lists, the depot, large blocks, and the services for
 * tests. What the memory checkers are told sits in checkers.h and checkers.c, the
 * UTF-8 checks in utf8.c.
 *
 * libzelprotobuf takes one zero-filled block per encoder field, so a small
 * allocation and release must cost a few nanoseconds (glibc's calloc and free
 * cost three times as much). Requests up to 4 KiB are served from free lists kept
 * per thread, one per size class, filled from 64 KiB slabs that the thread carves
 * from the front; the fast path touches only the calling thread's record and takes
 * no lock. Larger requests go to malloc. Blocks that one thread takes and another
 * releases pass back through a shared depot in batches, so that memory stays
 * bounded.
 *
 * Every block keeps a header with the file, line and size it was asked with and
 * a live mark, so that the live blocks can be listed: slabs are walked block by
 * block, large blocks sit on a locked list. The counters are per thread, written
 * only by their owner and summed over all records when asked.
 *
 * Every build runs the pool, and the memory checkers are told about it: under
 * AddressSanitizer and under valgrind's memcheck each block is handed out and
 * taken back as a block of its own (see checkers.h).
 *
 * Beyond the lists and the headers, each mechanism that is there for speed says
 * what it saves where it is written: the stand-in's share of the instructions
 * per message of bench/'s record encode on the target (ARM Thumb-2 under
 * qemu-arm, bench/qemu/count), at -O2 and at -Os, with it against without it.
 */
#include "zelplatform.h"

#include "checkers.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* NOINLINE keeps the slow paths out of the fast ones, which would otherwise save
 * and move the registers that the slow code needs (2101 / 2202 against 2317 /
 * 2346). ALWAYS_INLINE writes the small helpers of the fast paths in place in the
 * size build, where GCC would call them (2202 at -Os against 2633; -O2 writes
 * them in place anyway). */
#if defined(__GNUC__)
#define NOINLINE __attribute__((noinline))
#define ALWAYS_INLINE inline __attribute__((always_inline))
/* The library is linked at start-up, never opened later, so its thread-local
 * pointer can live in the static TLS block: one load instead of a call to
 * __tls_get_addr (2101 / 2202 against 2320 / 2373). */
#define THREAD_LOCAL _Thread_local __attribute__((tls_model("initial-exec")))
#else
#define NOINLINE
#define ALWAYS_INLINE inline
#define THREAD_LOCAL _Thread_local
#endif

/* The header accessors: unchecked under AddressSanitizer, to which the headers are
 * poisoned; in line everywhere else. */
#if CHECK_ASAN
#define HEADER_ACCESS static inline UNCHECKED_BY_ASAN
#else
#define HEADER_ACCESS static ALWAYS_INLINE
#endif

/* Set once, before the first record exists. */
static int checked;

/* ---- Blocks ------------------------------------------------------------- */

/* The header in front of every block. Its fields are relaxed atomics because
 * slab_report_live() reads the headers of other threads' blocks while those
 * threads go on; on every target a relaxed access is a plain load or store. The
 * free link sits here too, apart from the file, so that a report reading a block
 * as it is released still finds a valid file name. */
typedef struct block_header {
    _Atomic(const char *) file;
    atomic_int line;
    atomic_uint_least32_t tag; /* marks and class << TAG_CLASS_SHIFT | size */
    struct block_header *next; /* while free: the next block on its list */
} block_header;

/* A multiple of malloc's alignment on both 32 and 64 bits, so that payloads are
 * as aligned as the slabs and blocks they sit in: 16 bytes on 32 bits, 32 on 64. */
#define BLOCK_ALIGN 16
#define HEADER_SIZE ((sizeof(block_header) + BLOCK_ALIGN - 1) / BLOCK_ALIGN * BLOCK_ALIGN)

/* The tag's top byte holds the marks and the class, so that the fast release
 * tells a live, unchecked, pooled block by one subtraction and compare. */
#define TAG_CLASS_SHIFT 24
#define MARK_LIVE 0x80u
#define MARK_CHECKED 0x40u
#define CLASS_MASK 0x3Fu
#define CLASS_LARGE 0x3Fu
#define TAG_SIZE_MASK UINT32_C(0xFFFF)

/* Size classes: 16-byte steps up to 256 bytes, then powers of two up to 4 KiB. */
#define STEP_CLASSES 16
#define STEP_BYTES 16
#define CLASS_COUNT 20
#define POOL_MAX 4096

static size_t class_bytes(unsigned cls) {
    if (cls < STEP_CLASSES) {
        return (size_t)(cls + 1) * STEP_BYTES;
    }
    return (size_t)(STEP_CLASSES * STEP_BYTES * 2) << (cls - STEP_CLASSES);
}

/* For 1 <= size <= POOL_MAX. */
static unsigned class_of(size_t size) {
    if (size <= STEP_CLASSES * STEP_BYTES) {
        return (unsigned)((size - 1) / STEP_BYTES);
    }
    unsigned cls = STEP_CLASSES;
    while (class_bytes(cls) < size) {
        ++cls;
    }
    return cls;
}

static inline uint32_t make_tag(unsigned marks_and_class, size_t size) {
    return (uint32_t)marks_and_class << TAG_CLASS_SHIFT | (uint32_t)(size & TAG_SIZE_MASK);
}

static inline unsigned tag_top(uint32_t tag) {
    return tag >> TAG_CLASS_SHIFT;
}

static inline unsigned tag_class(uint32_t tag) {
    return tag_top(tag) & CLASS_MASK;
}

static inline void *payload_of(block_header *header) {
    return (unsigned char *)header + HEADER_SIZE;
}

static inline block_header *header_of(void *block) {
    return (block_header *)(void *)((unsigned char *)block - HEADER_SIZE);
}

/* Every read and write of a header goes through these, which AddressSanitizer
 * leaves unchecked: to the program the headers are poisoned. In every other build
 * they are written in line, as the size build would call them otherwise. */
HEADER_ACCESS void mark_live(block_header *header, uint32_t tag, const char *file, int line) {
    atomic_store_explicit(&header->file, file, memory_order_relaxed);
    atomic_store_explicit(&header->line, line, memory_order_relaxed);
    atomic_store_explicit(&header->tag, tag, memory_order_relaxed);
}

HEADER_ACCESS uint32_t tag_at(block_header *header) {
    return atomic_load_explicit(&header->tag, memory_order_relaxed);
}

HEADER_ACCESS void set_tag(block_header *header, uint32_t tag) {
    atomic_store_explicit(&header->tag, tag, memory_order_relaxed);
}

HEADER_ACCESS const char *file_at(block_header *header) {
    const char *file = atomic_load_explicit(&header->file, memory_order_relaxed);
    return file != NULL ? file : "?";
}

HEADER_ACCESS int line_at(block_header *header) {
    return atomic_load_explicit(&header->line, memory_order_relaxed);
}

HEADER_ACCESS block_header *next_at(block_header *header) {
    return header->next;
}

HEADER_ACCESS void set_next(block_header *header, block_header *next) {
    header->next = next;
}

/* ---- Watches: the armed failure and the largest request ---------------- */

/* The fast path takes a request of 1 to gate bytes and needs no other test. The
 * gate is the largest request so far, capped at the largest step class, and 0
 * while a failure is armed or when a checker watches the run: a call of a larger
 * size, or any call while a failure is armed, takes the slow path, which notes
 * the size, so that slab_largest_request() stays exact, and counts the failure
 * down. One compare in place of three, against the step classes, the largest
 * request and the armed failure (2101 / 2202 against 2413 / 2368). Read by every
 * call and written rarely, under watch_lock, so that a reopening never
 * overwrites the closing by a newly armed failure. */
static struct {
    atomic_size_t gate;
    atomic_size_t fail_countdown;
    atomic_size_t largest_request;
} watch;

static pthread_mutex_t watch_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t set_up_once = PTHREAD_ONCE_INIT;
static void set_up(void);

/* Under watch_lock. */
static void set_gate(void) {
    pthread_once(&set_up_once, set_up);
    size_t largest = atomic_load_explicit(&watch.largest_request, memory_order_relaxed);
    size_t gate = largest < STEP_CLASSES * STEP_BYTES ? largest : STEP_CLASSES * STEP_BYTES;
    if (checked || atomic_load_explicit(&watch.fail_countdown, memory_order_relaxed) != 0) {
        gate = 0;
    }
    atomic_store_explicit(&watch.gate, gate, memory_order_relaxed);
}

static void note_request(size_t size) {
    if (size <= atomic_load_explicit(&watch.largest_request, memory_order_relaxed)) {
        return;
    }
    pthread_mutex_lock(&watch_lock);
    if (size > atomic_load_explicit(&watch.largest_request, memory_order_relaxed)) {
        atomic_store_explicit(&watch.largest_request, size, memory_order_relaxed);
        set_gate();
    }
    pthread_mutex_unlock(&watch_lock);
}

/* Counts the call down; true for the one call that slab_fail_nth() chose. */
static int armed_call_fails(void) {
    size_t left = atomic_load_explicit(&watch.fail_countdown, memory_order_relaxed);
    while (left != 0) {
        if (atomic_compare_exchange_weak_explicit(&watch.fail_countdown, &left, left - 1,
                                                  memory_order_relaxed, memory_order_relaxed)) {
            if (left == 1) {
                pthread_mutex_lock(&watch_lock);
                set_gate();
                pthread_mutex_unlock(&watch_lock);
            }
            return left == 1;
        }
    }
    return 0;
}

/* ---- Thread records ---------------------------------------------------- */

/* room: how many more blocks the list takes, up to a limit of LIST_BATCHES
 * batches; a release that finds no room first passes a batch on to the depot. */
typedef struct free_list {
    block_header *head;
    uint32_t room;
} free_list;

typedef struct slab {
    struct slab *next;
    _Atomic(unsigned char *) top; /* end of the carved blocks */
    unsigned char *end;
} slab;

#define SLAB_BYTES ((size_t)64 * 1024)
#define SLAB_HEAD_SIZE ((sizeof(slab) + BLOCK_ALIGN - 1) / BLOCK_ALIGN * BLOCK_ALIGN)

/* One per thread, reused by a later thread when its owner exits, so that neither
 * the counts nor the cached blocks are lost. The counters are written only by the
 * owner, with a relaxed load and store, where an atomic increment would be a
 * locked loop on every call (2101 / 2202 against 2221 / 2322); the totals are
 * sums over all records. A block released by another thread than the one that
 * took it counts as released there: only the sums have meaning. */
typedef struct thread_record {
    atomic_size_t taken;
    atomic_size_t released;
    atomic_size_t refused; /* calls that returned NULL */
    free_list lists[CLASS_COUNT];
    slab *slab; /* the one this thread carves from */
    struct thread_record *next;
    int in_use;
} thread_record;

/* A thread without a record of its own points at this one, which has no block
 * and no room on any list: the fast paths need no test for a missing record, they
 * fail their usual tests and take the slow path, which adopts one (2101 / 2202
 * against 2316 / 2250 with a test for NULL). */
static thread_record no_record;
static THREAD_LOCAL thread_record *self_record = &no_record;

static pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
static thread_record *registry;
static pthread_key_t record_key;

/* What threads count when they cannot get a record (malloc failed): rare enough
 * for locked increments. */
static atomic_size_t stray_released;
static atomic_size_t stray_refused;

static ALWAYS_INLINE void tally(atomic_size_t *counter) {
    atomic_store_explicit(counter, atomic_load_explicit(counter, memory_order_relaxed) + 1,
                          memory_order_relaxed);
}

/* A release is counted with a release store: whoever reads the count and sees it
 * also sees the count of the take it matches, on whichever record that was. */
static ALWAYS_INLINE void tally_release(atomic_size_t *counter) {
    atomic_store_explicit(counter, atomic_load_explicit(counter, memory_order_relaxed) + 1,
                          memory_order_release);
}

static void hand_back_record(void *record) {
    self_record = &no_record;
    pthread_mutex_lock(&registry_lock);
    ((thread_record *)record)->in_use = 0;
    pthread_mutex_unlock(&registry_lock);
}

static void set_up(void) {
    (void)pthread_key_create(&record_key, hand_back_record);
    checked = checker_present();
}

/* A batch, the blocks that move between a list and the depot at once, holds about
 * BATCH_BYTES of blocks of its class, and no fewer than BATCH_MIN nor more than
 * BATCH_MAX blocks; a list holds up to LIST_BATCHES batches. */
#define BATCH_BYTES ((size_t)32 * 1024)
#define BATCH_MIN 8u
#define BATCH_MAX 512u
#define LIST_BATCHES 2u

static uint32_t batch_of(unsigned cls) {
    size_t batch = BATCH_BYTES / (HEADER_SIZE + class_bytes(cls));
    return batch < BATCH_MIN ? BATCH_MIN : batch > BATCH_MAX ? BATCH_MAX : (uint32_t)batch;
}

static thread_record *new_record(void) {
    thread_record *record = calloc(1, sizeof *record);
    if (record == NULL) {
        return NULL;
    }
    for (unsigned cls = 0; cls < CLASS_COUNT; ++cls) {
        record->lists[cls].room = LIST_BATCHES * batch_of(cls);
    }
    record->next = registry;
    registry = record;
    return record;
}

static NOINLINE thread_record *adopt_record(void) {
    pthread_once(&set_up_once, set_up);
    pthread_mutex_lock(&registry_lock);
    thread_record *record = registry;
    while (record != NULL && record->in_use) {
        record = record->next;
    }
    if (record == NULL) {
        record = new_record();
    }
    if (record != NULL) {
        record->in_use = 1;
    }
    pthread_mutex_unlock(&registry_lock);
    if (record != NULL) {
        self_record = record;
        (void)pthread_setspecific(record_key, record);
    }
    return record;
}

static thread_record *current_record(void) {
    return self_record != &no_record ? self_record : adopt_record();
}

typedef struct totals {
    size_t taken, released, refused;
} totals;

/* Every release seen in the first pass, read with acquire, was counted after the
 * take of its block, so the second pass sees that take: the sum of the releases
 * never passes the sum of the takes, and live blocks never read below zero. */
static totals sum_records(void) {
    totals sum = {0, 0, 0};
    pthread_mutex_lock(&registry_lock);
    sum.released = atomic_load_explicit(&stray_released, memory_order_acquire);
    for (thread_record *r = registry; r != NULL; r = r->next) {
        sum.released += atomic_load_explicit(&r->released, memory_order_acquire);
    }
    sum.refused = atomic_load_explicit(&stray_refused, memory_order_relaxed);
    for (thread_record *r = registry; r != NULL; r = r->next) {
        sum.taken += atomic_load_explicit(&r->taken, memory_order_relaxed);
        sum.refused += atomic_load_explicit(&r->refused, memory_order_relaxed);
    }
    pthread_mutex_unlock(&registry_lock);
    return sum;
}

static pthread_mutex_t slab_lock = PTHREAD_MUTEX_INITIALIZER;
static slab *slabs; /* every slab ever made, for the report; never freed */

static slab *new_slab(void) {
    slab *s = malloc(SLAB_BYTES);
    if (s == NULL) {
        return NULL;
    }
    atomic_init(&s->top, (unsigned char *)s + SLAB_HEAD_SIZE);
    s->end = (unsigned char *)s + SLAB_BYTES;
    if (checked) {
        tell_new_slab((unsigned char *)s + SLAB_HEAD_SIZE, SLAB_BYTES - SLAB_HEAD_SIZE);
    }
    pthread_mutex_lock(&slab_lock);
    s->next = slabs;
    slabs = s;
    pthread_mutex_unlock(&slab_lock);
    return s;
}

/* A fresh block from the front of the thread's slab. The rest of a slab too short
 * for the block is left unused. */
static block_header *carve(thread_record *self, unsigned cls) {
    size_t bytes = HEADER_SIZE + class_bytes(cls);
    slab *s = self->slab;
    unsigned char *top = s != NULL ? atomic_load_explicit(&s->top, memory_order_relaxed) : NULL;
    if (s == NULL || (size_t)(s->end - top) < bytes) {
        if ((s = new_slab()) == NULL) {
            return NULL;
        }
        self->slab = s;
        top = atomic_load_explicit(&s->top, memory_order_relaxed);
    }
    block_header *header = (block_header *)(void *)top;
    if (checked) {
        tell_new_header(header, HEADER_SIZE);
    }
    mark_live(header, make_tag(cls, 0), NULL, 0);
    /* Release: a report that sees the new top sees the block's class too. */
    atomic_store_explicit(&s->top, top + bytes, memory_order_release);
    return header;
}

/* Blocks that pile up in one thread (one thread takes, another releases) are
 * passed on here a batch at a time, so that memory does not grow without bound.
 * The depot of a class is one list of whole batches. */
static pthread_mutex_t depot_lock = PTHREAD_MUTEX_INITIALIZER;
static _Atomic(block_header *) depot[CLASS_COUNT];

/* The batch's last block, @p batch blocks from @p first (or the list's last). */
static block_header *batch_end(block_header *first, uint32_t batch) {
    block_header *last = first;
    for (uint32_t k = 1; k < batch && next_at(last) != NULL; ++k) {
        last = next_at(last);
    }
    return last;
}

static void flush_batch(free_list *list, unsigned cls) {
    uint32_t batch = batch_of(cls);
    block_header *first = list->head;
    block_header *last = batch_end(first, batch);
    list->head = next_at(last);
    list->room += batch;
    pthread_mutex_lock(&depot_lock);
    set_next(last, atomic_load_explicit(&depot[cls], memory_order_relaxed));
    atomic_store_explicit(&depot[cls], first, memory_order_relaxed);
    pthread_mutex_unlock(&depot_lock);
}

/* For an empty list. */
static void refill_from_depot(free_list *list, unsigned cls) {
    if (atomic_load_explicit(&depot[cls], memory_order_relaxed) == NULL) {
        return;
    }
    uint32_t batch = batch_of(cls);
    pthread_mutex_lock(&depot_lock);
    block_header *first = atomic_load_explicit(&depot[cls], memory_order_relaxed);
    if (first != NULL) {
        block_header *last = batch_end(first, batch);
        atomic_store_explicit(&depot[cls], next_at(last), memory_order_relaxed);
        set_next(last, NULL);
        list->head = first;
        list->room = (LIST_BATCHES - 1) * batch; /* the limit less this batch */
    }
    pthread_mutex_unlock(&depot_lock);
}

static block_header *take_pooled(thread_record *self, unsigned cls) {
    free_list *list = &self->lists[cls];
    if (list->head == NULL) {
        refill_from_depot(list, cls);
    }
    block_header *header = list->head;
    if (header == NULL) {
        return carve(self, cls);
    }
    list->head = next_at(header);
    ++list->room;
    return header;
}

static void push_free(free_list *list, unsigned cls, block_header *header) {
    if (list->room == 0) {
        flush_batch(list, cls);
    }
    set_next(header, list->head);
    list->head = header;
    --list->room;
}

/* ---- Large blocks ------------------------------------------------------ */

typedef struct large_link {
    struct large_link *prev;
    struct large_link *next;
    size_t size;
} large_link;

#define LINK_SIZE ((sizeof(large_link) + BLOCK_ALIGN - 1) / BLOCK_ALIGN * BLOCK_ALIGN)

static pthread_mutex_t large_lock = PTHREAD_MUTEX_INITIALIZER;
static large_link large_blocks = {&large_blocks, &large_blocks, 0};

static block_header *header_after(large_link *link) {
    return (block_header *)(void *)((unsigned char *)link + LINK_SIZE);
}

static large_link *link_before(block_header *header) {
    return (large_link *)(void *)((unsigned char *)header - LINK_SIZE);
}

/* The header is written before the block joins the list, so that a report never
 * meets a block with a header still being filled. The checkers see the malloc
 * block itself. */
static block_header *take_large(size_t size, const char *file, int line) {
    if (size > SIZE_MAX - LINK_SIZE - HEADER_SIZE) {
        return NULL;
    }
    large_link *link = malloc(LINK_SIZE + HEADER_SIZE + size);
    if (link == NULL) {
        return NULL;
    }
    link->size = size;
    block_header *header = header_after(link);
    mark_live(header, make_tag(MARK_LIVE | CLASS_LARGE, 0), file, line);
    pthread_mutex_lock(&large_lock);
    link->prev = large_blocks.prev;
    link->next = &large_blocks;
    large_blocks.prev->next = link;
    large_blocks.prev = link;
    pthread_mutex_unlock(&large_lock);
    return header;
}

/* Releases the large block of @p header, whose tag reads @p tag, if the list holds
 * it: a tag that only looks like a large block's (the bytes in front of a malloc
 * block, say) must not send a pointer to free(). The list is searched from the
 * newest end, where a block released soon after it was taken sits.
 * @return 0 when the block is not on the list, and nothing was done. */
static int release_large(block_header *header, uint32_t tag) {
    large_link *link = link_before(header);
    pthread_mutex_lock(&large_lock);
    large_link *at = large_blocks.prev;
    while (at != &large_blocks && at != link) {
        at = at->prev;
    }
    if (at == &large_blocks) {
        pthread_mutex_unlock(&large_lock);
        return 0;
    }
    set_tag(header, tag & ~((uint32_t)MARK_LIVE << TAG_CLASS_SHIFT));
    link->prev->next = link->next;
    link->next->prev = link->prev;
    pthread_mutex_unlock(&large_lock);
    free(link);
    return 1;
}

/* ---- Allocation and release -------------------------------------------- */

static void *refuse(thread_record *self) {
    if (self != NULL) {
        tally(&self->refused);
    } else {
        atomic_fetch_add(&stray_refused, 1);
    }
    return NULL;
}

/* A request that cannot be met at all (its size overflows, or no source) still
 * counts as a call, and the armed failure may fall on it. */
static NOINLINE void *refuse_call(size_t asked) {
    note_request(asked);
    (void)armed_call_fails();
    return refuse(current_record());
}

/* A pooled block of @p size: in a checked run of a class with a redzone. */
static block_header *take_small(thread_record *self, size_t size, const char *file, int line) {
    size_t room = checked ? size + REDZONE : size != 0 ? size : 1;
    unsigned cls = class_of(room);
    block_header *header = take_pooled(self, cls);
    if (header != NULL) {
        mark_live(header, make_tag(MARK_LIVE | (checked ? MARK_CHECKED : 0) | cls, size), file,
                  line);
        if (checked) {
            tell_taken(payload_of(header), size);
        }
    }
    return header;
}

/* Everything the fast path does not take: a thread's first call, an empty list, a
 * power-of-two class, a large block, a checked run, a size above the largest so
 * far, and every call while a failure is armed. */
static NOINLINE void *take_slow(size_t size, const char *file, int line, int zeroed) {
    thread_record *self = current_record();
    note_request(size);
    if (armed_call_fails() || self == NULL) {
        return refuse(self);
    }
    block_header *header = size <= POOL_MAX - (checked ? REDZONE : 0)
                               ? take_small(self, size, file, line)
                               : take_large(size, file, line);
    if (header == NULL) {
        return refuse(self);
    }
    tally(&self->taken);
    if (zeroed) {
        memset(payload_of(header), 0, size);
    }
    return payload_of(header);
}

/* The zero fill of a block of a step class. The four smallest, where the encoder's
 * nodes fall, are cleared FILL_WORD bytes at a time: fixed-size stores that the
 * compiler writes inline at -O2 and at -Os alike (a larger memset stays a call at
 * -Os, and on ARM at -O2 too unless the compiler knows the payload aligned), where
 * a call to memset would cost as much as the rest of the allocation: 2573 / 2674
 * instructions in the stand-in and the C library together, against 3332 / 3410
 * with memset. Clearing up to the class size is safe: the block has the room. */
#define FILL_WORD 8

/* Clears step @p n of a block, STEP_BYTES from n * STEP_BYTES, in two words. */
_Static_assert(STEP_BYTES == 2 * FILL_WORD, "a step is two fill words");
#define CLEAR_STEP(at, n)                                                                          \
    (memset((at) + (n)*STEP_BYTES + FILL_WORD, 0, FILL_WORD),                                      \
     memset((at) + (n)*STEP_BYTES, 0, FILL_WORD))

static ALWAYS_INLINE void zero_fill(void *payload, unsigned cls, size_t size) {
#if defined(__GNUC__)
    unsigned char *at = __builtin_assume_aligned(payload, FILL_WORD);
#else
    unsigned char *at = payload;
#endif
    switch (cls) { /* the step classes 3 to 0: 64 to 16 bytes */
    case 3:
        CLEAR_STEP(at, 3);
        /* fall through */
    case 2:
        CLEAR_STEP(at, 2);
        /* fall through */
    case 1:
        CLEAR_STEP(at, 1);
        /* fall through */
    case 0:
        CLEAR_STEP(at, 0);
        break;
    default:
        memset(at, 0, size);
    }
}

/* The fast path: a size inside the gate (a step class, no larger than the largest
 * so far, no failure armed, no checker watching) and a block on the calling
 * thread's list. */
static ALWAYS_INLINE void *take(size_t size, const char *file, int line, int zeroed) {
    thread_record *self = self_record;
    if (size - 1 < atomic_load_explicit(&watch.gate, memory_order_relaxed)) {
        unsigned cls = (unsigned)((size - 1) / STEP_BYTES);
        free_list *list = &self->lists[cls];
        block_header *header = list->head;
        if (header != NULL) {
            list->head = next_at(header);
            ++list->room;
            mark_live(header, make_tag(MARK_LIVE | cls, size), file, line);
            tally(&self->taken);
            if (zeroed) {
                zero_fill(payload_of(header), cls, size);
            }
            return payload_of(header);
        }
    }
    return take_slow(size, file, line, zeroed);
}

static NOINLINE void fail_release(void *block, const char *file, int line);

/* Everything the fast path does not take: a block released twice or not ours, a
 * large block, a checked block, a list without room, and a thread without a
 * record. Without a record a pooled block stays out of use: losing it beats a
 * wrong count. */
static NOINLINE void release_slow(void *block, const char *file, int line) {
    block_header *header = header_of(block);
    uint32_t tag = tag_at(header);
    unsigned top = tag_top(tag);
    unsigned cls = top & CLASS_MASK;
    int refused = !(top & MARK_LIVE) || (cls >= CLASS_COUNT && cls != CLASS_LARGE);
    if (!refused && cls == CLASS_LARGE) {
        refused = !release_large(header, tag);
    }
    if (refused) {
        fail_release(block, file, line);
    }
    thread_record *self = current_record();
    if (cls != CLASS_LARGE) {
        set_tag(header, tag & ~((uint32_t)MARK_LIVE << TAG_CLASS_SHIFT));
        if (top & MARK_CHECKED) {
            tell_released(payload_of(header), class_bytes(cls));
            header = hold_back(header);
            cls = header != NULL ? tag_class(tag_at(header)) : 0;
        }
        if (self != NULL && header != NULL) {
            push_free(&self->lists[cls], cls, header);
        }
    }
    if (self != NULL) {
        tally_release(&self->released);
    } else {
        atomic_fetch_add(&stray_released, 1);
    }
}

void *slab_dmalloc(size_t size, const char *file, int line) {
    return take(size, file, line, 0);
}

void *slab_dcalloc(size_t count, size_t size, const char *file, int line) {
    size_t bytes;
#if defined(__GNUC__)
    if (__builtin_mul_overflow(count, size, &bytes)) {
        return refuse_call(SIZE_MAX);
    }
#else
    if (size != 0 && count > SIZE_MAX / size) {
        return refuse_call(SIZE_MAX);
    }
    bytes = count * size;
#endif
    return take(bytes, file, line, 1);
}

char *slab_dstrndup(const char *src, size_t len, const char *file, int line) {
    if (src == NULL) {
        return refuse_call(0);
    }
    if (len == SIZE_MAX) {
        return refuse_call(SIZE_MAX);
    }
    char *copy = take(len + 1, file, line, 0);
    if (copy != NULL) {
        memcpy(copy, src, len);
        copy[len] = '\0';
    }
    return copy;
}

void slab_cbcontext_free(void *block, const char *file, int line) {
    if (block == NULL) {
        return;
    }
    block_header *header = header_of(block);
    uint32_t tag = tag_at(header);
    /* The fast path: a live block of a pooled class, not checked (its tag's top
     * byte MARK_LIVE | class), and room for it on the calling thread's list. */
    unsigned top = tag_top(tag);
    unsigned cls = top - MARK_LIVE;
    thread_record *self = self_record;
    if (top >= MARK_LIVE && top < MARK_LIVE + CLASS_COUNT && self->lists[cls].room != 0) {
        free_list *list = &self->lists[cls];
        --list->room;
        set_tag(header, tag & ~((uint32_t)MARK_LIVE << TAG_CLASS_SHIFT));
        set_next(header, list->head);
        list->head = header;
        tally_release(&self->released);
        return;
    }
    release_slow(block, file, line);
}

/* ---- Services for tests and tools -------------------------------------- */

size_t slab_live_blocks(void) {
    totals sum = sum_records();
    return sum.taken - sum.released;
}

size_t slab_alloc_calls(void) {
    totals sum = sum_records();
    return sum.taken + sum.refused;
}

void slab_fail_nth(size_t n) {
    pthread_mutex_lock(&watch_lock);
    atomic_store(&watch.fail_countdown, n);
    set_gate();
    pthread_mutex_unlock(&watch_lock);
}

size_t slab_largest_request(void) {
    return atomic_load(&watch.largest_request);
}

void slab_reset_largest_request(void) {
    pthread_mutex_lock(&watch_lock);
    atomic_store(&watch.largest_request, 0);
    set_gate();
    pthread_mutex_unlock(&watch_lock);
}

/* Lists the block if it is live; returns 1 if it was. */
static size_t report_block(FILE *out, block_header *header, size_t size) {
    if (!(tag_top(tag_at(header)) & MARK_LIVE)) {
        return 0;
    }
    fprintf(out, "%zu bytes, %s:%d\n", size, file_at(header), line_at(header));
    return 1;
}

static size_t report_slab(FILE *out, slab *s) {
    size_t listed = 0;
    unsigned char *top = atomic_load_explicit(&s->top, memory_order_acquire);
    unsigned char *at = (unsigned char *)s + SLAB_HEAD_SIZE;
    while (at < top) {
        block_header *header = (block_header *)(void *)at;
        uint32_t tag = tag_at(header);
        listed += report_block(out, header, tag & TAG_SIZE_MASK);
        at += HEADER_SIZE + class_bytes(tag_class(tag));
    }
    return listed;
}

/* The header of the block whose payload holds @p at, and how far into the payload
 * @p at lies, found from the slabs and the list of large blocks alone; NULL for a
 * place that is no block's payload. Addresses are compared as integers: @p at may
 * point anywhere. */
static block_header *block_around(const void *at, size_t *into) {
    uintptr_t place = (uintptr_t)at;
    block_header *found = NULL;
    pthread_mutex_lock(&slab_lock);
    for (slab *s = slabs; s != NULL && found == NULL; s = s->next) {
        unsigned char *top = atomic_load_explicit(&s->top, memory_order_acquire);
        unsigned char *block = (unsigned char *)s + SLAB_HEAD_SIZE;
        if (place < (uintptr_t)block || place >= (uintptr_t)top) {
            continue;
        }
        while (block < top) {
            block_header *header = (block_header *)(void *)block;
            unsigned cls = tag_class(tag_at(header));
            if (cls >= CLASS_COUNT) {
                break; /* a header overwritten: the blocks after it cannot be found */
            }
            block += HEADER_SIZE + class_bytes(cls);
            if (place < (uintptr_t)block) {
                if (place >= (uintptr_t)payload_of(header)) {
                    found = header;
                    *into = (size_t)(place - (uintptr_t)payload_of(header));
                }
                break;
            }
        }
    }
    pthread_mutex_unlock(&slab_lock);
    if (found != NULL) {
        return found;
    }
    pthread_mutex_lock(&large_lock);
    for (large_link *link = large_blocks.next; link != &large_blocks; link = link->next) {
        uintptr_t payload = (uintptr_t)payload_of(header_after(link));
        if (place >= payload && (place - payload < link->size || place == payload)) {
            found = header_after(link);
            *into = (size_t)(place - payload);
            break;
        }
    }
    pthread_mutex_unlock(&large_lock);
    return found;
}

/* A release that the fast and slow paths refused. The header in front of the block
 * may be anything (the bytes before a malloc block, or inside another block), so
 * its fields are read only where the slabs or the large list show that the
 * allocator wrote it. */
static NOINLINE void fail_release(void *block, const char *file, int line) {
    size_t into = 0;
    block_header *header = block_around(block, &into);
    fprintf(stderr,
            "zelplatform: block released twice or not ours, at %s:%d: ", file != NULL ? file : "?",
            line);
    if (header == NULL) {
        fprintf(stderr, "%p is no block of this allocator\n", block);
    } else if (into != 0) {
        fprintf(stderr, "%zu bytes into a block taken at %s:%d\n", into, file_at(header),
                line_at(header));
    } else if (tag_top(tag_at(header)) & MARK_LIVE) {
        fprintf(stderr, "the header of a block taken at %s:%d is overwritten\n", file_at(header),
                line_at(header));
    } else {
        fprintf(stderr, "released before, last taken at %s:%d\n", file_at(header), line_at(header));
    }
    abort();
}

size_t slab_report_live(FILE *out) {
    size_t listed = 0;
    pthread_mutex_lock(&slab_lock);
    for (slab *s = slabs; s != NULL; s = s->next) {
        listed += report_slab(out, s);
    }
    pthread_mutex_unlock(&slab_lock);
    pthread_mutex_lock(&large_lock);
    for (large_link *link = large_blocks.next; link != &large_blocks; link = link->next) {
        listed += report_block(out, header_after(link), link->size);
    }
    pthread_mutex_unlock(&large_lock);
    return listed;
}
