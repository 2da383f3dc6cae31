// The platform stand-in: its UTF-8 rules, the allocator's promises (sizes, zero
// fill, the copy, the armed failure, the counters and the report) and its safety
// when threads take and release blocks at once, also each other's.
#include "support.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The valgrind headers are the host's: the cross builds do not find them.
#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define HAVE_MEMCHECK_H 1
#endif
#endif

namespace {

// ---- UTF-8 ------------------------------------------------------------------

struct Utf8Case {
    const char *name;
    std::string bytes;
    bool valid;
};

#define UTF8(name, literal, valid)                                                                 \
    { name, std::string(literal, sizeof(literal) - 1), valid }

const Utf8Case kUtf8Cases[] = {
    UTF8("empty", "", true),
    UTF8("ascii", "plain text, 0-9 ~", true),
    UTF8("last ASCII byte 7F", "\x7F", true),
    UTF8("two-byte minimum U+0080", "\xC2\x80", true),
    UTF8("two-byte maximum U+07FF", "\xDF\xBF", true),
    UTF8("three-byte minimum U+0800", "\xE0\xA0\x80", true),
    UTF8("below the surrogates U+D7FF", "\xED\x9F\xBF", true),
    UTF8("above the surrogates U+E000", "\xEE\x80\x80", true),
    UTF8("three-byte maximum U+FFFF", "\xEF\xBF\xBF", true),
    UTF8("four-byte minimum U+10000", "\xF0\x90\x80\x80", true),
    UTF8("four-byte lead F1, U+40000", "\xF1\x80\x80\x80", true),
    UTF8("four-byte lead F3, U+FFFFF", "\xF3\xBF\xBF\xBF", true),
    UTF8("last code point U+10FFFF", "\xF4\x8F\xBF\xBF", true),
    UTF8("mixed", "a\xC3\xA9z\xE2\x82\xAC!\xF0\x9F\x98\x80.", true),
    UTF8("NUL inside a counted string", "a\0b", true),
    UTF8("overlong C0 80", "\xC0\x80", false),
    UTF8("overlong C1 BF", "\xC1\xBF", false),
    UTF8("overlong E0 80 80", "\xE0\x80\x80", false),
    UTF8("overlong E0 9F BF", "\xE0\x9F\xBF", false),
    UTF8("overlong F0 80 80 80", "\xF0\x80\x80\x80", false),
    UTF8("overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", false),
    UTF8("surrogate U+D800", "\xED\xA0\x80", false),
    UTF8("surrogate U+DFFF", "\xED\xBF\xBF", false),
    UTF8("above U+10FFFF: F4 90 80 80", "\xF4\x90\x80\x80", false),
    UTF8("lead F5", "\xF5\x80\x80\x80", false),
    UTF8("lead F8, five bytes", "\xF8\x88\x80\x80\x80", false),
    UTF8("lead FF", "\xFF", false),
    UTF8("lone continuation 80", "\x80", false),
    UTF8("lone continuation BF between ASCII",
         "a\xBF"
         "b",
         false),
    UTF8("continuation after a complete sequence", "\xC3\xA9\x80", false),
    UTF8("a lead byte where a continuation is owed", "\xC3\xC3\xA9", false),
    UTF8("two-byte cut after 1", "\xC3", false),
    UTF8("three-byte cut after 1", "\xE2", false),
    UTF8("three-byte cut after 2", "\xE2\x82", false),
    UTF8("four-byte cut after 1", "\xF0", false),
    UTF8("four-byte cut after 2", "\xF0\x9F", false),
    UTF8("four-byte cut after 3", "\xF0\x9F\x98", false),
    UTF8("three-byte, ASCII in place of byte 2",
         "\xE2"
         "a\xAC",
         false),
    UTF8("three-byte, ASCII in place of byte 3",
         "\xE2\x82"
         "a",
         false),
    UTF8("four-byte, ASCII in place of byte 4",
         "\xF0\x9F\x98"
         "a",
         false),
};

bool has_inner_nul(const std::string &bytes) {
    return bytes.find('\0') != std::string::npos;
}

TEST(Utf8, Table) {
    for (const Utf8Case &c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_utf8_string_len(c.bytes.data(), c.bytes.size()) != 0, c.valid);
        if (!has_inner_nul(c.bytes)) {
            EXPECT_EQ(is_utf8_string(c.bytes.c_str()) != 0, c.valid);
        }
    }
}

// Each case inside ASCII runs of every length around the 8-byte word, from an
// odd address, so that the ASCII run's word-wise and byte-wise skips, the check
// after them and the end of the input each meet every case at every offset.
TEST(Utf8, TableInsideAsciiAtEveryOffset) {
    constexpr size_t kMaxRun = 17;
    for (const Utf8Case &c : kUtf8Cases) {
        for (size_t before = 0; before <= kMaxRun; ++before) {
            for (size_t after = 0; after <= kMaxRun; ++after) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << ", " << before << " bytes before, " << after << " after");
                std::string buffer =
                    "#" + std::string(before, 'a') + c.bytes + std::string(after, 'z');
                const char *text = buffer.c_str() + 1;
                size_t len = buffer.size() - 1;
                ASSERT_EQ(is_utf8_string_len(text, len) != 0, c.valid);
                if (!has_inner_nul(c.bytes)) {
                    ASSERT_EQ(is_utf8_string(text) != 0, c.valid);
                }
            }
        }
    }
}

TEST(Utf8, LongMultibyteText) {
    std::string text;
    for (int k = 0; k < 300; ++k) {
        text += "\xC3\xA9"
                "ab\xE2\x82\xAC"
                "cdefghij\xF0\x9F\x98\x80";
    }
    EXPECT_TRUE(is_utf8_string(text.c_str()));
    text[text.size() - 2] = 'x'; // breaks the last four-byte sequence
    EXPECT_FALSE(is_utf8_string(text.c_str()));
    EXPECT_FALSE(is_utf8_string_len(text.data(), text.size()));
}

TEST(Utf8, NullInput) {
    EXPECT_EQ(is_utf8_string(nullptr), 0);
    EXPECT_NE(is_utf8_string_len(nullptr, 0), 0);
    EXPECT_EQ(is_utf8_string_len(nullptr, 1), 0);
}

// ---- Allocation -------------------------------------------------------------

using Allocator = zeltest::LeakChecked;

void release(void *block) {
    slab_cbcontext_free(block, __FILE__, __LINE__);
}

// Sizes on both sides of every kind of class edge, up to past the pooled ones.
const size_t kSizes[] = {1, 15, 16, 17, 40, 48, 255, 256, 257, 1000, 4095, 4096, 4097, 70000};

TEST_F(Allocator, ZeroBytesGiveReleasableBlocks) {
    size_t live = slab_live_blocks();
    void *blocks[] = {slab_dmalloc(0, __FILE__, __LINE__), slab_dcalloc(0, 8, __FILE__, __LINE__),
                      slab_dcalloc(8, 0, __FILE__, __LINE__)};
    for (void *block : blocks) {
        EXPECT_NE(block, nullptr);
    }
    EXPECT_EQ(slab_live_blocks(), live + 3);
    for (void *block : blocks) {
        release(block);
    }
}

TEST_F(Allocator, ReleasingNullDoesNothing) {
    size_t live = slab_live_blocks();
    size_t calls = slab_alloc_calls();
    slab_cbcontext_free(nullptr, __FILE__, __LINE__);
    EXPECT_EQ(slab_live_blocks(), live);
    EXPECT_EQ(slab_alloc_calls(), calls);
}

TEST_F(Allocator, CallocOverflowGivesNull) {
    const size_t half = SIZE_MAX / 2 + 1;
    EXPECT_EQ(slab_dcalloc(half, 2, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(slab_dcalloc(2, half, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(slab_dcalloc(SIZE_MAX, SIZE_MAX, __FILE__, __LINE__), nullptr);
}

// Blocks come back aligned, hold their whole size without touching each other,
// and a calloc gives zeros even where a released block left its bytes behind.
TEST_F(Allocator, BlocksAreAlignedSeparateAndZeroFilledAfterReuse) {
    std::vector<unsigned char *> blocks;
    for (int round = 0; round < 3; ++round) {
        for (size_t size : kSizes) {
            auto *block = static_cast<unsigned char *>(slab_dcalloc(1, size, __FILE__, __LINE__));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
            for (size_t k = 0; k < size; ++k) {
                ASSERT_EQ(block[k], 0) << "size " << size << ", byte " << k;
            }
            memset(block, static_cast<unsigned char>(blocks.size()), size);
            blocks.push_back(block);
        }
        for (size_t i = 0; i < blocks.size(); ++i) {
            size_t size = kSizes[i % std::size(kSizes)];
            auto byte = static_cast<unsigned char>(i);
            ASSERT_EQ(blocks[i][0], byte);
            ASSERT_EQ(blocks[i][size - 1], byte);
            release(blocks[i]);
        }
        blocks.clear();
    }
}

TEST_F(Allocator, StrndupCopiesEveryByteAndAddsNul) {
    struct Case {
        std::string src;
        size_t len;
    } cases[] = {{"", 0}, {"abc", 3}, {"abcdef", 3}, {std::string("a\0b\0", 4), 4}};
    for (const Case &c : cases) {
        char *copy = slab_dstrndup(c.src.data(), c.len, __FILE__, __LINE__);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy, c.len + 1), c.src.substr(0, c.len) + '\0');
        release(copy);
    }
    EXPECT_EQ(slab_dstrndup(nullptr, 3, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(slab_dstrndup("x", SIZE_MAX, __FILE__, __LINE__), nullptr);
}

// Each kind of call, in turn; the armed one is the n-th from the arming.
void *call_kind(int kind) {
    switch (kind % 3) {
    case 0:
        return slab_dmalloc(24, __FILE__, __LINE__);
    case 1:
        return slab_dcalloc(3, 8, __FILE__, __LINE__);
    default:
        return slab_dstrndup("text", 4, __FILE__, __LINE__);
    }
}

TEST_F(Allocator, FailNthFailsThatCallOnce) {
    constexpr int kCalls = 7;
    for (size_t n = 1; n <= kCalls; ++n) {
        SCOPED_TRACE(::testing::Message() << "armed for call " << n);
        size_t calls = slab_alloc_calls();
        size_t live = slab_live_blocks();
        slab_fail_nth(n);
        void *blocks[kCalls];
        for (int k = 0; k < kCalls; ++k) {
            blocks[k] = call_kind(k + static_cast<int>(n));
            EXPECT_EQ(blocks[k] == nullptr, static_cast<size_t>(k + 1) == n) << "call " << k + 1;
        }
        EXPECT_EQ(slab_alloc_calls(), calls + kCalls);
        EXPECT_EQ(slab_live_blocks(), live + kCalls - 1);
        for (void *block : blocks) {
            release(block);
        }
    }
}

TEST_F(Allocator, FailNthZeroDisarms) {
    slab_fail_nth(2);
    slab_fail_nth(0);
    for (int k = 0; k < 4; ++k) {
        void *block = call_kind(k);
        EXPECT_NE(block, nullptr);
        release(block);
    }
}

TEST_F(Allocator, RefusedCallsCount) {
    size_t calls = slab_alloc_calls();
    slab_fail_nth(1);
    EXPECT_EQ(slab_dmalloc(8, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(slab_dcalloc(SIZE_MAX, 2, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(slab_dstrndup(nullptr, 1, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(slab_alloc_calls(), calls + 3);
}

TEST_F(Allocator, LargestRequestSinceReset) {
    slab_reset_largest_request();
    EXPECT_EQ(slab_largest_request(), 0u);
    void *blocks[] = {slab_dmalloc(10, __FILE__, __LINE__), slab_dcalloc(3, 7, __FILE__, __LINE__),
                      slab_dmalloc(5, __FILE__, __LINE__)};
    EXPECT_EQ(slab_largest_request(), 21u);
    char *copy = slab_dstrndup("0123456789", 10, __FILE__, __LINE__);
    EXPECT_EQ(slab_largest_request(), 21u);
    void *large = slab_dmalloc(70000, __FILE__, __LINE__);
    EXPECT_EQ(slab_largest_request(), 70000u);
    slab_reset_largest_request();
    EXPECT_EQ(slab_largest_request(), 0u);
    release(slab_dstrndup("0123456789", 10, __FILE__, __LINE__));
    EXPECT_EQ(slab_largest_request(), 11u);
    for (void *block : blocks) {
        release(block);
    }
    release(copy);
    release(large);
}

std::string report() {
    FILE *out = tmpfile();
    EXPECT_NE(out, nullptr);
    size_t listed = slab_report_live(out);
    EXPECT_EQ(listed, slab_live_blocks());
    std::string text(static_cast<size_t>(ftell(out)), '\0');
    rewind(out);
    EXPECT_EQ(fread(&text[0], 1, text.size(), out), text.size());
    fclose(out);
    return text;
}

TEST_F(Allocator, ReportListsLiveBlocksWithSizeAndPlace) {
    const int small_line = __LINE__ + 1;
    void *small = slab_dmalloc(40, "small.c", small_line);
    const int large_line = __LINE__ + 1;
    void *large = slab_dcalloc(2, 5000, "large.c", large_line);
    std::string listing = report();
    EXPECT_NE(listing.find("40 bytes, small.c:" + std::to_string(small_line) + "\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("10000 bytes, large.c:" + std::to_string(large_line) + "\n"),
              std::string::npos)
        << listing;
    release(small);
    release(large);
    listing = report();
    EXPECT_EQ(listing.find("small.c"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("large.c"), std::string::npos) << listing;
}

TEST_F(Allocator, ReleasingTwiceIsCaught) {
    EXPECT_DEATH(
        {
            void *block = slab_dmalloc(32, __FILE__, __LINE__);
            release(block);
            release(block);
        },
        "zelplatform: block released twice or not ours");
}

// Releases that the allocator must refuse. The bytes in front of such a pointer are
// no header it wrote: before a malloc block they are malloc's, inside a block they
// are the block's own, here a pattern that points nowhere when read as a file name.
// Each must end in the allocator's message, which names the place of the release
// and, where the pointer falls in one of its blocks, where that block was taken.
constexpr unsigned char kPattern = 0xAB;

void release_a_malloc_block() {
    release(std::malloc(64));
}

// 64 bytes into a malloc block of pattern bytes: what lies in front is known.
void release_inside_a_malloc_block() {
    auto *area = static_cast<unsigned char *>(std::malloc(128));
    memset(area, kPattern, 128);
    release(area + 64);
}

void release_inside(size_t size, int fill) {
    auto *block = static_cast<unsigned char *>(slab_dmalloc(size, __FILE__, __LINE__));
    memset(block, fill, size);
    release(block + 48);
}

void release_48_into_a_pooled_block() {
    release_inside(100, kPattern);
}

void release_48_into_a_zeroed_pooled_block() {
    release_inside(100, 0);
}

void release_48_into_a_large_block() {
    release_inside(10000, kPattern);
}

void release_a_pooled_block_twice() {
    void *block = slab_dmalloc(100, __FILE__, __LINE__);
    memset(block, kPattern, 100);
    release(block);
    release(block);
}

struct BadRelease {
    const char *name;
    void (*make)();
    const char *names; // what the message says after the place of the release
};

#define BAD_RELEASE_AT                                                                             \
    "zelplatform: block released twice or not ours, at [^ ]*platform_test.cpp:[0-9]+: "
#define TAKEN_HERE "[^ ]*platform_test.cpp:[0-9]+"

const BadRelease kBadReleases[] = {
    {"a malloc block", release_a_malloc_block,
     BAD_RELEASE_AT "0x[0-9a-f]+ is no block of this allocator"},
    {"64 bytes into a malloc block of pattern bytes", release_inside_a_malloc_block,
     BAD_RELEASE_AT "0x[0-9a-f]+ is no block of this allocator"},
    {"48 bytes into a pooled block", release_48_into_a_pooled_block,
     BAD_RELEASE_AT "48 bytes into a block taken at " TAKEN_HERE},
    {"48 bytes into a zero-filled pooled block", release_48_into_a_zeroed_pooled_block,
     BAD_RELEASE_AT "48 bytes into a block taken at " TAKEN_HERE},
    {"48 bytes into a large block", release_48_into_a_large_block,
     BAD_RELEASE_AT "48 bytes into a block taken at " TAKEN_HERE},
    {"a pooled block twice", release_a_pooled_block_twice,
     BAD_RELEASE_AT "released before, last taken at " TAKEN_HERE},
};

TEST_F(Allocator, ReleasingWhatIsNotALiveBlockNamesItAndAborts) {
    for (const BadRelease &bad : kBadReleases) {
        SCOPED_TRACE(bad.name);
        EXPECT_DEATH(bad.make(), bad.names);
    }
}

// ---- The memory checkers and the pool ---------------------------------------

// The faults that a memory checker must see in a pooled block, each made as a
// program would make it: past the size asked (inside the class's slack too),
// running on into the next block, and after the release (also once a new block of
// the same size was taken). Each runs in a child process of its own, which may not
// survive the fault: under AddressSanitizer the fault stops it, under valgrind's
// memcheck it exits with 0 when memcheck counted an error for the fault
// (tests/memcheck runs them there).
volatile unsigned char sink;

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif
#if defined(UNDER_ASAN)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

#if defined(HAVE_MEMCHECK_H)
// memcheck answers its own requests with -1; other tools and native runs give 0.
bool under_memcheck() {
    static char probe;
    return static_cast<long>(VALGRIND_MAKE_MEM_DEFINED(&probe, 1)) == -1;
}
unsigned memcheck_errors() {
    return VALGRIND_COUNT_ERRORS;
}
#else
bool under_memcheck() {
    return false;
}
unsigned memcheck_errors() {
    return 0;
}
#endif

unsigned char *take(size_t size) {
    return static_cast<unsigned char *>(slab_dmalloc(size, __FILE__, __LINE__));
}

void write_past_size_inside_class() {
    unsigned char *volatile block = take(41);
    block[41] = 1;
}

void read_past_size_inside_class() {
    unsigned char *volatile block =
        static_cast<unsigned char *>(slab_dcalloc(1, 41, __FILE__, __LINE__));
    sink = block[41];
}

void write_past_a_whole_class() {
    unsigned char *volatile block = take(48);
    block[48] = 1;
}

// From the lower of two neighbours up to the first byte of the higher one.
void write_running_into_the_next_block() {
    unsigned char *a = take(48);
    unsigned char *b = take(48);
    unsigned char *low = a < b ? a : b;
    memset(low, 1, static_cast<size_t>((a < b ? b : a) - low) + 1);
}

void read_after_release() {
    unsigned char *volatile block = take(48);
    release(block);
    sink = block[0];
}

// The same size taken again in between, which a pool would serve first with the
// block just released.
void read_after_release_and_a_new_block() {
    unsigned char *volatile block = take(48);
    release(block);
    take(48);
    sink = block[0];
}

void write_after_release() {
    unsigned char *volatile block = take(24);
    release(block);
    block[8] = 1;
}

void write_before_the_start() {
    unsigned char *volatile block = take(48);
    block[-1] = 1;
}

struct Fault {
    const char *name;
    void (*make)();
    bool memcheck_sees; // memcheck leaves the headers in front of the blocks readable
};

const Fault kFaults[] = {
    {"write past the size, inside the class", write_past_size_inside_class, true},
    {"read past the size, inside the class", read_past_size_inside_class, true},
    {"write past a block of a whole class", write_past_a_whole_class, true},
    {"write running into the next block", write_running_into_the_next_block, true},
    {"read after release", read_after_release, true},
    {"read after release and a new block", read_after_release_and_a_new_block, true},
    {"write after release", write_after_release, true},
    {"write before the start", write_before_the_start, false},
};

void fault_seen_by_memcheck(const Fault &fault) {
    unsigned errors = memcheck_errors();
    fault.make();
    std::_Exit(memcheck_errors() > errors ? 0 : 1);
}

TEST(CheckedPool, EveryFaultIsSeen) {
    if (!kAddressSanitizer && !under_memcheck()) {
        GTEST_SKIP() << "neither AddressSanitizer nor memcheck watches this run";
    }
    for (const Fault &fault : kFaults) {
        SCOPED_TRACE(fault.name);
        if (kAddressSanitizer) {
            EXPECT_DEATH(fault.make(), "AddressSanitizer: use-after-poison");
        } else if (fault.memcheck_sees) {
            EXPECT_EXIT(fault_seen_by_memcheck(fault), ::testing::ExitedWithCode(0), "");
        }
    }
}

// ---- Threads ----------------------------------------------------------------

constexpr int kThreads = 8;

// Writes and checks a pattern that names the block, so that two threads handed
// the same memory would show.
void fill(unsigned char *block, size_t size, unsigned tag) {
    memset(block, static_cast<unsigned char>(tag), size);
}

bool intact(const unsigned char *block, size_t size, unsigned tag) {
    auto byte = static_cast<unsigned char>(tag);
    return block[0] == byte && block[size - 1] == byte;
}

using Threads = zeltest::LeakChecked;

TEST_F(Threads, TakeAndReleaseAtOnceWhileReporting) {
    size_t live = slab_live_blocks();
    size_t calls = slab_alloc_calls();
    constexpr int kRounds = 4000;
    constexpr int kHeld = 16;
    std::atomic<int> damaged{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &damaged] {
            struct Held {
                unsigned char *block;
                size_t size;
                unsigned tag;
            } held[kHeld] = {};
            for (int round = 0; round < kRounds; ++round) {
                Held &h = held[round % kHeld];
                if (h.block != nullptr) {
                    damaged += !intact(h.block, h.size, h.tag);
                    release(h.block);
                }
                h.size = kSizes[static_cast<size_t>(round + t) % std::size(kSizes)];
                h.tag = static_cast<unsigned>(t * kRounds + round);
                h.block = static_cast<unsigned char *>(slab_dmalloc(h.size, __FILE__, __LINE__));
                fill(h.block, h.size, h.tag);
            }
            for (const Held &h : held) {
                release(h.block);
            }
        });
    }
    std::thread reporter([&done] {
        FILE *sink = fopen("/dev/null", "w");
        while (!done) {
            slab_report_live(sink);
            // Let the workers run between reports: under valgrind, whose threads
            // take turns, a reporter that never yields starves them.
            std::this_thread::yield();
        }
        fclose(sink);
    });
    for (std::thread &worker : workers) {
        worker.join();
    }
    done = true;
    reporter.join();
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(slab_live_blocks(), live);
    EXPECT_EQ(slab_alloc_calls(), calls + kThreads * kRounds);
}

// Producers take blocks, consumers release them: every block is released on
// another thread than the one that took it, and many of the producers have exited
// by then, so their records are reused.
TEST_F(Threads, ReleasedByAnotherThread) {
    size_t live = slab_live_blocks();
    constexpr int kBlocksEach = 5000;
    struct Handed {
        unsigned char *block;
        size_t size;
        unsigned tag;
    };
    std::mutex lock;
    std::vector<Handed> handed;
    std::atomic<int> producing{kThreads};
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &lock, &handed, &producing] {
            for (int k = 0; k < kBlocksEach; ++k) {
                size_t size = kSizes[static_cast<size_t>(k) % std::size(kSizes)];
                unsigned tag = static_cast<unsigned>(t * kBlocksEach + k);
                auto *block = static_cast<unsigned char *>(slab_dmalloc(size, __FILE__, __LINE__));
                fill(block, size, tag);
                std::lock_guard<std::mutex> guard(lock);
                handed.push_back({block, size, tag});
            }
            --producing;
        });
        threads.emplace_back([&lock, &handed, &producing, &damaged] {
            for (;;) {
                std::vector<Handed> taken;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    taken.swap(handed);
                }
                if (taken.empty()) {
                    if (producing == 0) {
                        std::lock_guard<std::mutex> guard(lock);
                        if (handed.empty()) {
                            return;
                        }
                    }
                    // Nothing handed over yet: give the producers the processor.
                    std::this_thread::yield();
                    continue;
                }
                for (const Handed &h : taken) {
                    damaged += !intact(h.block, h.size, h.tag);
                    release(h.block);
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(slab_live_blocks(), live);
}

// A thread that exits leaves its blocks live and its calls counted.
TEST_F(Threads, ExitedThreadsKeepTheirCounts) {
    size_t live = slab_live_blocks();
    size_t calls = slab_alloc_calls();
    std::vector<void *> blocks(kThreads);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &blocks] { blocks[static_cast<size_t>(t)] = call_kind(t); });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(slab_live_blocks(), live + kThreads);
        EXPECT_EQ(slab_alloc_calls(), calls + static_cast<size_t>((round + 1) * kThreads));
        for (void *block : blocks) {
            release(block);
        }
        EXPECT_EQ(slab_live_blocks(), live);
    }
}

} // namespace
