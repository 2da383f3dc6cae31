/* Runs one library's encode or decode of one case N times, for instruction counts
 * (under valgrind --tool=callgrind on the host, qemu-arm with bench/qemu's plugin
 * on the target), where a timing loop would be counted too:
 *
 *   zelprotobuf_bench_driver record encode zelprotobuf 2000
 *
 * The case is checked first. The difference between the counts of two runs,
 * divided by the difference of their N, is the cost of one message, with the
 * start-up and the check taken out. With "stack" for N it prints the bytes of
 * stack that one call takes; "depth stack" prints them for a message nested 0 to
 * 14 levels deep, every level registered, for the decode, the encode and the
 * appends that build it. "node calloc N" allocates and releases N blocks of
 * an encoder node's size with the C library's calloc and free, as a device's own
 * allocator would for every appended field. With no arguments it lists what it
 * runs. */
#include <stdio.h>
#include <stdlib.h>

#include <zelplatform.h>
#include <zelprotobuf.h>

#include "cases.h"

static volatile uint64_t residue; /* what the loop leaves behind */

/* The stack below the caller's frame, filled with a pattern that one call then
 * overwrites as deep as it goes. */
enum { PAINTED = 65536, PATTERN = 0xA5 };

__attribute__((noinline)) static uintptr_t paint(void) {
    volatile uint8_t area[PAINTED];
    for (size_t i = 0; i < PAINTED; ++i) {
        area[i] = PATTERN;
    }
    return (uintptr_t)area;
}

__attribute__((noinline)) static size_t stack_use(int (*call)(void)) {
    uint8_t here;
    const volatile uint8_t *painted = (const volatile uint8_t *)paint();
    call();
    size_t low = 0;
    while (low < PAINTED && painted[low] == PATTERN) {
        ++low;
    }
    return (size_t)((uintptr_t)&here - (uintptr_t)(painted + low));
}

/* What one message runs. */
static union {
    struct record record;
    struct wide wide;
    struct deep deep;
    struct strings strings;
} into;
static uint8_t input[MOST_BYTES];
static size_t len;
static const void *message;
static struct output out;
static int run_case;
static const struct library *run_library;
static bool run_encode;

static int run_once(void) {
    return run_encode ? run_library->encode[run_case](message, &out)
                      : run_library->decode[run_case](input, len, &into);
}

/* The C library's allocator, block by block. */
static int node_calloc(long n) {
    for (long i = 0; i < n; ++i) {
        void *node = calloc(1, sizeof(protobuf_encoder_node));
        if (node == NULL) {
            return 1;
        }
        residue += (uintptr_t)node;
        free(node);
    }
    return 0;
}

/* The stack per nesting depth: a message whose every level holds a uint32 in
 * field 1 and the next level in field 3, as deep as a path reaches. */
enum { DEPTH_FIELD = 1, DEPTH_NEST = 3, MOST_DEPTH = PROTOBUF_DECODER_MAX_PATH - 1 };

static protobuf_encoder depth_enc;
static protobuf_decoder depth_dec;
static int depth;
static uint8_t *depth_bytes;
static uint32_t depth_len;
static const uint32_t depth_value = 150;

static int depth_appends(void) {
    int rc = protobuf_encoder_init(&depth_enc);
    rc |= protobuf_encoder_append_main_msg(&depth_enc);
    for (int d = 0; d <= depth; ++d) {
        rc |= protobuf_encoder_append_uint32(&depth_enc, DEPTH_FIELD, NULL, &depth_value);
        if (d < depth) {
            rc |= protobuf_encoder_append_submsg_start(&depth_enc, DEPTH_NEST);
        }
    }
    for (int d = 0; d < depth; ++d) {
        rc |= protobuf_encoder_append_submsg_end(&depth_enc);
    }
    return rc;
}

static int depth_encode(void) {
    return protobuf_encoder_encode(&depth_enc, &depth_bytes, &depth_len);
}

static int depth_check(int rc, const char *what) {
    if (rc != 0) {
        fprintf(stderr, "depth %d: %s returned %d\n", depth, what, rc);
    }
    return rc;
}

static int on_depth_field(struct protobuf_decoder *dec, protobuf_decoder_field *f, void *user) {
    (void)dec;
    uint32_t value = 0;
    const int rc = protobuf_decoder_read_uint32(f, NULL, &value);
    residue += value + (uintptr_t)user;
    return rc;
}

static int on_depth_msg(struct protobuf_decoder *dec, const protobuf_decoder_msg *msg, void *user) {
    (void)dec;
    (void)user;
    residue += (uint32_t)msg->id;
    return 0;
}

static int depth_decode(void) {
    return protobuf_decoder_decode(&depth_dec, depth_bytes, depth_len);
}

/* Registers the main message and every level below it down to `depth`. */
static int depth_register(void) {
    int path[PROTOBUF_DECODER_MAX_PATH] = {0};
    int rc = protobuf_decoder_init(&depth_dec, on_depth_msg, on_depth_field, NULL);
    for (int d = 0; d <= depth; ++d) {
        path[d] = d == 0 ? 0 : DEPTH_NEST;
        rc |= protobuf_decoder_append_msg_array(&depth_dec, d, path, (size_t)d + 1);
    }
    return rc;
}

/* Every function is called once before the figures are taken, so that the
 * dynamic linker's first resolution of a call does not count. */
static int depth_stacks(void) {
    printf("depth decode encode appends (bytes of stack)\n");
    for (int pass = 0; pass < 2; ++pass) {
        for (depth = pass == 0 ? MOST_DEPTH : 0; depth <= MOST_DEPTH; ++depth) {
            const size_t appends = stack_use(depth_appends);
            const size_t encode = stack_use(depth_encode);
            protobuf_encoder_exit(&depth_enc);
            if (depth_check(depth_bytes == NULL, "the encode") != 0 ||
                depth_check(depth_register(), "the registration") != 0) {
                return 1;
            }
            const size_t decode = stack_use(depth_decode);
            if (depth_check(depth_decode(), "the decode") != 0) {
                return 1;
            }
            protobuf_decoder_exit(&depth_dec);
            slab_cbcontext_free(depth_bytes, __FILE__, __LINE__);
            depth_bytes = NULL;
            if (pass == 1) {
                printf("%d %zu %zu %zu\n", depth, decode, encode, appends);
            }
        }
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "depth") == 0 && strcmp(argv[2], "stack") == 0) {
        return depth_stacks();
    }
    if (argc == 4 && strcmp(argv[1], "node") == 0 && strcmp(argv[2], "calloc") == 0) {
        return node_calloc(strtol(argv[3], NULL, 10));
    }
    if (argc != 5) {
        for (int c = 0; c < CASE_COUNT; ++c) {
            for (const struct library *const *l = libraries; *l != NULL; ++l) {
                printf("%s encode %s\n%s decode %s\n", case_names[c], (*l)->name, case_names[c],
                       (*l)->name);
            }
        }
        return argc == 1 ? 0 : 2;
    }
    int c = 0;
    while (c < CASE_COUNT && strcmp(case_names[c], argv[1]) != 0) {
        ++c;
    }
    const struct library *l = find_library(argv[3]);
    const bool encode = strcmp(argv[2], "encode") == 0;
    if (c == CASE_COUNT || l == NULL || (!encode && strcmp(argv[2], "decode") != 0)) {
        fprintf(stderr, "no %s %s %s: run without arguments for the list\n", argv[1], argv[2],
                argv[3]);
        return 2;
    }
    check_case((enum bench_case)c);

    message = case_message((enum bench_case)c);
    out = (struct output){input, sizeof input, 0, 0};
    ours_library.encode[c](message, &out); /* what every decoder reads */
    len = out.len;
    out.copy = NULL;
    run_case = c;
    run_library = l;
    run_encode = encode;
    if (strcmp(argv[4], "stack") == 0) {
        printf("%zu bytes of stack\n", stack_use(run_once));
        return 0;
    }
    int failed = 0;
    for (long i = strtol(argv[4], NULL, 10); i > 0; --i) {
        failed |= run_once();
    }
    residue = out.sum;
    return failed;
}
