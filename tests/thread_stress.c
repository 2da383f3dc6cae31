/*
 * Threads take and release blocks of the platform allocator at once, each other's
 * too, for a few seconds, while a monitor reads the live count and the live report:
 *
 * - workers encode messages, decode them (copying the string and the bytes out) and
 *   hand the encoded buffers, the copies and plain blocks to whichever thread comes
 *   next, which checks and releases them;
 * - pairs of threads hand single blocks to each other, the pattern that makes a
 *   count summed over threads go wrong most often;
 * - waves of short threads leave blocks behind when they exit, and allocate and
 *   release from a thread-specific destructor on their way out;
 * - every block carries bytes drawn from a seed it travels with, checked before it
 *   is released; every reading of the count must lie between zero and the blocks
 *   taken so far, and once every thread is done it must be back where it started.
 *
 * For the last two thirds of the time only the pairs and the monitor run: with a few
 * blocks live, a count that goes below zero for a moment cannot hide behind the
 * others.
 *
 * Plain C, so that it runs in every build, the target's own C library included.
 *   thread_stress [MILLISECONDS]
 */
#include "zelplatform.h"
#include "zelprotobuf.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { WORKERS = 4, PAIRS = 2, WAVE_THREADS = 4, WAVE_BLOCKS = 8, MAILBOX_SIZE = 256 };

static atomic_int stop;      /* every thread */
static atomic_int stop_busy; /* the workers and the waves */
static atomic_ulong failures;

static void fail(const char *what, unsigned long a, unsigned long b) {
    if (atomic_fetch_add(&failures, 1) < 10) {
        fprintf(stderr, "thread_stress: %s (%lu, %lu)\n", what, a, b);
    }
}

/* ---- Seeded contents --------------------------------------------------- */

static uint32_t next_random(uint32_t *state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

/* The bytes a block of this seed holds; text is printable ASCII. */
static void fill(uint8_t *at, size_t len, uint32_t seed, bool text) {
    uint32_t state = seed | 1u;
    for (size_t i = 0; i < len; ++i) {
        uint32_t r = next_random(&state);
        at[i] = text ? (uint8_t)(' ' + r % 95u) : (uint8_t)r;
    }
}

static bool holds(const uint8_t *at, size_t len, uint32_t seed, bool text) {
    uint32_t state = seed | 1u;
    for (size_t i = 0; i < len; ++i) {
        uint32_t r = next_random(&state);
        if (at[i] != (text ? (uint8_t)(' ' + r % 95u) : (uint8_t)r)) {
            return false;
        }
    }
    return true;
}

/* Mostly node-sized blocks, some of the larger classes, a few past the pooled sizes. */
static size_t size_for(uint32_t seed) {
    uint32_t pick = seed % 64u;
    if (pick == 0) {
        return 4096 + seed % 5000u;
    }
    if (pick < 8) {
        return 257 + seed % 3800u;
    }
    return seed % 257u;
}

/* ---- Items passed between threads -------------------------------------- */

enum kind { KIND_ENCODED, KIND_STRING, KIND_BYTES, KIND_PLAIN };

typedef struct item {
    enum kind kind;
    void *block;
    size_t len;
    uint32_t seed;
} item;

static struct {
    pthread_mutex_t lock;
    item items[MAILBOX_SIZE];
    size_t first, count;
} mailbox = {PTHREAD_MUTEX_INITIALIZER, {{KIND_PLAIN, NULL, 0, 0}}, 0, 0};

static bool check_encoded(const uint8_t *buf, size_t len, uint32_t seed);

static void check_and_release(item it) {
    bool ok;
    switch (it.kind) {
    case KIND_ENCODED:
        ok = check_encoded(it.block, it.len, it.seed);
        break;
    case KIND_STRING:
        ok = holds(it.block, it.len, it.seed, true) && ((char *)it.block)[it.len] == '\0';
        break;
    default:
        ok = holds(it.block, it.len, it.seed, false);
    }
    if (!ok) {
        fail("a block changed on its way", (unsigned long)it.kind, (unsigned long)it.len);
    }
    slab_cbcontext_free(it.block, __FILE__, __LINE__);
}

/* Hands the item on; with the mailbox full, the oldest one is released here. */
static void post(enum kind kind, void *block, size_t len, uint32_t seed) {
    item it = {kind, block, len, seed};
    item old;
    bool full;
    pthread_mutex_lock(&mailbox.lock);
    full = mailbox.count == MAILBOX_SIZE;
    if (full) {
        old = mailbox.items[mailbox.first];
        mailbox.first = (mailbox.first + 1) % MAILBOX_SIZE;
        --mailbox.count;
    }
    mailbox.items[(mailbox.first + mailbox.count) % MAILBOX_SIZE] = it;
    ++mailbox.count;
    pthread_mutex_unlock(&mailbox.lock);
    if (full) {
        check_and_release(old);
    }
}

static bool collect(item *it) {
    bool got;
    pthread_mutex_lock(&mailbox.lock);
    got = mailbox.count != 0;
    if (got) {
        *it = mailbox.items[mailbox.first];
        mailbox.first = (mailbox.first + 1) % MAILBOX_SIZE;
        --mailbox.count;
    }
    pthread_mutex_unlock(&mailbox.lock);
    return got;
}

static void release_some(int n) {
    item it;
    while (n-- > 0 && collect(&it)) {
        check_and_release(it);
    }
}

/* ---- Messages ----------------------------------------------------------- */

/* A message of one seed: 1 = seed, 2 = text, 3 = bytes, 4 = {1 = text length, 2 = bytes
 * length}, the lengths and contents drawn from the seed. */
static size_t text_len(uint32_t seed) {
    return seed % 300u;
}

static size_t bytes_len(uint32_t seed) {
    return seed % 64u == 7 ? 5000 : (seed >> 8) % 200u;
}

typedef struct decoded {
    uint32_t seed;
    char *text;
    uint8_t *bytes;
    uint64_t bytes_len;
    uint32_t lengths[2];
    int fields;
} decoded;

static int on_message(struct protobuf_decoder *dec, const protobuf_decoder_msg *msg, void *user) {
    (void)dec;
    (void)msg;
    (void)user;
    return 0;
}

static int on_field(struct protobuf_decoder *dec, protobuf_decoder_field *field, void *user) {
    decoded *got = user;
    (void)dec;
    ++got->fields;
    if (field->msg->id == 1) {
        return field->field_number >= 1 && field->field_number <= 2
                   ? protobuf_decoder_read_uint32(field, NULL,
                                                  &got->lengths[field->field_number - 1])
                   : -1;
    }
    switch (field->field_number) {
    case 1:
        return protobuf_decoder_read_uint32(field, NULL, &got->seed);
    case 2:
        return got->text == NULL ? protobuf_decoder_read_string(field, NULL, &got->text) : -1;
    case 3:
        return got->bytes == NULL
                   ? protobuf_decoder_read_bytes(field, NULL, &got->bytes, &got->bytes_len)
                   : -1;
    default:
        return -1;
    }
}

/* Decodes into *got, whose copies the caller releases; true when all is as the seed says. */
static bool decode(const uint8_t *buf, size_t len, uint32_t seed, decoded *got) {
    protobuf_decoder dec;
    int rc;
    memset(got, 0, sizeof *got);
    if (protobuf_decoder_init(&dec, on_message, on_field, got) != 0 ||
        protobuf_decoder_append_msg(&dec, 0, NULL, 0, -1) != 0 ||
        protobuf_decoder_append_msg(&dec, 1, NULL, 0, 4, -1) != 0) {
        protobuf_decoder_exit(&dec);
        return false;
    }
    rc = protobuf_decoder_decode(&dec, buf, (uint32_t)len);
    protobuf_decoder_exit(&dec);
    return rc == 0 && got->fields == 5 && got->seed == seed && got->text != NULL &&
           strlen(got->text) == text_len(seed) &&
           holds((const uint8_t *)got->text, text_len(seed), seed, true) &&
           got->bytes_len == bytes_len(seed) &&
           (got->bytes_len == 0 || holds(got->bytes, bytes_len(seed), ~seed, false)) &&
           got->lengths[0] == text_len(seed) && got->lengths[1] == bytes_len(seed);
}

static bool check_encoded(const uint8_t *buf, size_t len, uint32_t seed) {
    decoded got;
    bool ok = decode(buf, len, seed, &got);
    slab_cbcontext_free(got.text, __FILE__, __LINE__);
    slab_cbcontext_free(got.bytes, __FILE__, __LINE__);
    return ok;
}

static uint8_t *encode(uint32_t seed, uint32_t *len) {
    char text[300];
    uint8_t bytes[5000];
    uint32_t lengths[2] = {(uint32_t)text_len(seed), (uint32_t)bytes_len(seed)};
    protobuf_encoder enc;
    uint8_t *out = NULL;
    int rc = 0;
    fill((uint8_t *)text, lengths[0], seed, true);
    text[lengths[0]] = '\0';
    fill(bytes, lengths[1], ~seed, false);
    protobuf_encoder_init(&enc);
    rc |= protobuf_encoder_append_main_msg(&enc);
    rc |= protobuf_encoder_append_uint32(&enc, 1, NULL, &seed);
    rc |= protobuf_encoder_append_string(&enc, 2, NULL, text);
    rc |= protobuf_encoder_append_bytes(&enc, 3, NULL, bytes, lengths[1]);
    rc |= protobuf_encoder_append_submsg_start(&enc, 4);
    rc |= protobuf_encoder_append_uint32(&enc, 1, NULL, &lengths[0]);
    rc |= protobuf_encoder_append_uint32(&enc, 2, NULL, &lengths[1]);
    rc |= protobuf_encoder_append_submsg_end(&enc);
    if (rc == 0) {
        rc = protobuf_encoder_encode(&enc, &out, len);
    }
    protobuf_encoder_exit(&enc);
    if (rc != 0) {
        fail("encode failed", (unsigned long)seed, 0);
        return NULL;
    }
    return out;
}

/* ---- The threads -------------------------------------------------------- */

static void *plain_block(uint32_t seed, size_t *len) {
    uint8_t *block;
    *len = size_for(seed);
    if (seed & 1u) {
        block = slab_dcalloc(1, *len, __FILE__, __LINE__);
        for (size_t i = 0; block != NULL && i < *len; ++i) {
            if (block[i] != 0) {
                fail("a zero-filled block is not zero", (unsigned long)*len, (unsigned long)i);
                break;
            }
        }
    } else {
        block = slab_dmalloc(*len, __FILE__, __LINE__);
    }
    if (block == NULL) {
        fail("no block", (unsigned long)*len, 0);
        return NULL;
    }
    fill(block, *len, seed, false);
    return block;
}

static void *worker(void *arg) {
    uint32_t state = (uint32_t)(uintptr_t)arg * 2654435761u + 1u;
    while (!atomic_load_explicit(&stop_busy, memory_order_relaxed)) {
        uint32_t seed = next_random(&state);
        uint32_t len = 0;
        uint8_t *buf = encode(seed, &len);
        decoded got;
        size_t plain_len;
        void *plain;
        if (buf == NULL) {
            continue;
        }
        if (!decode(buf, len, seed, &got)) {
            fail("the message did not decode as encoded", (unsigned long)seed, (unsigned long)len);
        }
        post(KIND_ENCODED, buf, len, seed);
        if (got.text != NULL) {
            post(KIND_STRING, got.text, text_len(seed), seed);
        }
        if (got.bytes != NULL) {
            post(KIND_BYTES, got.bytes, (size_t)got.bytes_len, ~seed);
        }
        if ((plain = plain_block(seed, &plain_len)) != NULL) {
            post(KIND_PLAIN, plain, plain_len, seed);
        }
        release_some(3);
    }
    return NULL;
}

/* The two threads of a pair hand single blocks to each other, each releasing what
 * the other took: one slot per receiver. Each holds at most three blocks: the one
 * it is handing, the one waiting in the other's slot and the one it is checking. */
static _Atomic(uint8_t *) slots[2 * PAIRS];
static uint32_t pair_seeds[2 * PAIRS];

static void release_handed(uint8_t *block) {
    for (int i = 1; i < 24; ++i) {
        if (block[i] != block[0]) {
            fail("a handed block changed", (unsigned long)i, block[i]);
            break;
        }
    }
    slab_cbcontext_free(block, __FILE__, __LINE__);
}

static void *pair_thread(void *arg) {
    size_t self = (size_t)(uintptr_t)arg, other = self ^ 1u;
    uint8_t *mine = NULL;
    while (!atomic_load_explicit(&stop, memory_order_relaxed)) {
        uint8_t *expected = NULL;
        uint8_t *incoming;
        if (mine == NULL) {
            if ((mine = slab_dmalloc(24, __FILE__, __LINE__)) == NULL) {
                fail("no block", 24, 0);
                break;
            }
            mine[0] = (uint8_t)++pair_seeds[self];
            memset(mine + 1, mine[0], 23);
        }
        if (atomic_compare_exchange_strong_explicit(&slots[other], &expected, mine,
                                                    memory_order_release, memory_order_relaxed)) {
            mine = NULL;
        }
        incoming = atomic_exchange_explicit(&slots[self], NULL, memory_order_acquire);
        if (incoming != NULL) {
            release_handed(incoming);
        }
    }
    if (mine != NULL) {
        release_handed(mine);
    }
    return NULL;
}

/* A thread-specific destructor that allocates and releases on its thread's way out. */
static pthread_key_t goodbye_key;
static atomic_ulong goodbyes;

static void goodbye(void *value) {
    size_t len;
    uint32_t seed = (uint32_t)(uintptr_t)value;
    void *block = plain_block(seed, &len);
    if (block != NULL) {
        post(KIND_PLAIN, block, len, seed);
    }
    release_some(2);
    atomic_fetch_add(&goodbyes, 1);
}

static void *short_thread(void *arg) {
    uint32_t state = (uint32_t)(uintptr_t)arg | 1u;
    for (int k = 0; k < WAVE_BLOCKS; ++k) {
        uint32_t seed = next_random(&state);
        size_t len;
        void *block = plain_block(seed, &len);
        if (block != NULL) {
            post(KIND_PLAIN, block, len, seed); /* still live when this thread is gone */
        }
    }
    (void)pthread_setspecific(goodbye_key, (void *)(uintptr_t)next_random(&state));
    return NULL;
}

static atomic_ulong waves;

static void *wave_maker(void *arg) {
    uint32_t n = 0;
    (void)arg;
    while (!atomic_load_explicit(&stop_busy, memory_order_relaxed)) {
        pthread_t threads[WAVE_THREADS];
        int started = 0;
        for (int k = 0; k < WAVE_THREADS; ++k) {
            if (pthread_create(&threads[started], NULL, short_thread,
                               (void *)(uintptr_t)(++n * 40503u)) == 0) {
                ++started;
            }
        }
        for (int k = 0; k < started; ++k) {
            pthread_join(threads[k], NULL);
        }
        atomic_fetch_add(&waves, 1);
    }
    return NULL;
}

/* Every reading lies between zero and what was live at the start plus every call
 * made since: a count gone below zero reads as a huge number and fails it too. In
 * the second half the bound is tight: the three blocks that each thread of a pair holds
 * at most,
 * plus those taken while the reading or the report was made, since both look at
 * the threads one after the other while blocks come and go. */
static size_t live_at_start, calls_at_start;
static atomic_ulong readings;
static atomic_int tight;

/* value: a reading made after calls_before was read and before calls_after. */
static void check_reading(const char *what, size_t value, size_t calls_before, size_t calls_after,
                          bool tight_now) {
    size_t bound = live_at_start + (calls_after - calls_at_start);
    if (tight_now && live_at_start + 6 * PAIRS + (calls_after - calls_before) < bound) {
        bound = live_at_start + 6 * PAIRS + (calls_after - calls_before);
    }
    if (value > bound) {
        fail(what, (unsigned long)value, (unsigned long)bound);
    }
}

/* Readings follow each other closely, so that one made while a block changes hands
 * is likely; the report, a walk over every slab, comes now and then. */
static void *monitor(void *arg) {
    FILE *sink = fopen("/dev/null", "w");
    unsigned long n = 0;
    (void)arg;
    if (sink == NULL) {
        fail("no /dev/null", 0, 0);
        return NULL;
    }
    size_t calls = slab_alloc_calls();
    while (!atomic_load_explicit(&stop, memory_order_relaxed)) {
        bool tight_now = atomic_load(&tight) != 0;
        size_t live = slab_live_blocks();
        size_t calls_after = slab_alloc_calls();
        check_reading("live count out of range (count, bound)", live, calls, calls_after,
                      tight_now);
        calls = calls_after;
        if (++n % (tight_now ? 1024 : 64) == 0) {
            size_t listed = slab_report_live(sink);
            calls_after = slab_alloc_calls();
            check_reading("live report out of range (listed, bound)", listed, calls, calls_after,
                          tight_now);
            calls = calls_after;
        }
    }
    fclose(sink);
    atomic_store(&readings, n);
    return NULL;
}

static void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

int main(int argc, char **argv) {
    long ms = argc > 1 ? strtol(argv[1], NULL, 10) : 2000;
    pthread_t threads[WORKERS + 2 + 2 * PAIRS];
    int busy = 0, count = 0;
    live_at_start = slab_live_blocks();
    calls_at_start = slab_alloc_calls();
    if (pthread_key_create(&goodbye_key, goodbye) != 0) {
        fprintf(stderr, "thread_stress: no thread key\n");
        return 1;
    }
    for (int k = 0; k < WORKERS; ++k) {
        if (pthread_create(&threads[busy], NULL, worker, (void *)(uintptr_t)(k + 1)) == 0) {
            ++busy;
        }
    }
    if (pthread_create(&threads[busy], NULL, wave_maker, NULL) == 0) {
        ++busy;
    }
    count = busy;
    for (size_t k = 0; k < 2 * PAIRS; ++k) {
        if (pthread_create(&threads[count], NULL, pair_thread, (void *)(uintptr_t)k) == 0) {
            ++count;
        }
    }
    if (pthread_create(&threads[count], NULL, monitor, NULL) == 0) {
        ++count;
    }
    if (count != WORKERS + 2 + 2 * PAIRS) {
        fail("threads not started", (unsigned long)count, WORKERS + 2 + 2 * PAIRS);
    }
    sleep_ms(ms / 3);
    atomic_store(&stop_busy, 1);
    for (int k = 0; k < busy; ++k) {
        pthread_join(threads[k], NULL);
    }
    release_some(MAILBOX_SIZE);
    atomic_store(&tight, 1);
    sleep_ms(ms - ms / 3);
    atomic_store(&stop, 1);
    for (int k = busy; k < count; ++k) {
        pthread_join(threads[k], NULL);
    }
    for (size_t k = 0; k < 2 * PAIRS; ++k) {
        uint8_t *left = atomic_exchange(&slots[k], NULL);
        if (left != NULL) {
            release_handed(left);
        }
    }
    release_some(MAILBOX_SIZE);

    size_t live = slab_live_blocks();
    if (live != live_at_start) {
        slab_report_live(stderr);
        fail("blocks live at the end (now, at the start)", (unsigned long)live,
             (unsigned long)live_at_start);
    }
    if (atomic_load(&readings) == 0 || atomic_load(&waves) == 0 || atomic_load(&goodbyes) == 0) {
        fail("a thread did no work (readings, waves)", atomic_load(&readings), atomic_load(&waves));
    }
    printf("thread_stress: %lu readings, %lu waves, %lu calls, %lu failures\n",
           atomic_load(&readings), atomic_load(&waves),
           (unsigned long)(slab_alloc_calls() - calls_at_start), atomic_load(&failures));
    return atomic_load(&failures) == 0 ? 0 : 1;
}
