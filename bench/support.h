// What every benchmark case shares: the sinks that decoders feed, the checks that
// stop a run whose libraries disagree, a UTF-8 validator for the peers, and a
// deterministic source of test data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <tuple>
#include <vector>

#include "zelplatform.h"

namespace zelbench {

// Stops the program: a benchmark of libraries that disagree measures nothing.
[[noreturn]] __attribute__((noinline, cold)) inline void fail(const char *what, const char *file,
                                                              int line) {
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define ZB_CHECK(cond)                                                                             \
    do {                                                                                           \
        if (__builtin_expect(!(cond), 0)) {                                                        \
            ::zelbench::fail("check failed: " #cond, __FILE__, __LINE__);                          \
        }                                                                                          \
    } while (0)

// Keeps a value alive as far as the optimiser can tell, without a call.
template <class T> inline void keep(const T &value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

// A field as the decoders report it: the message it sits in (by the id the
// benchmark gives each message), its field number, and its value.
constexpr uint32_t key(uint32_t message, uint32_t field) {
    return (message << 5) | field;
}

// Sums every value the decoders hand over, so that nothing can be optimised away
// and two libraries that read the same message end with the same total. The sum
// does not depend on the order of fields, which libprotobuf's objects do not keep,
// and costs the same whether a reader knows the key when it is compiled or not.
struct Checksum {
    static constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
    uint64_t sum = 0;
    void number(uint32_t k, uint64_t v) { sum += v * kMix + k; }
    void text(uint32_t k, const void *data, size_t len) {
        const auto *p = static_cast<const uint8_t *>(data);
        sum += len * kMix + k;
        if (len != 0) {
            sum += uint64_t{p[0]} + (uint64_t{p[len - 1]} << 8);
        }
    }
};

// Records every value, for the one comparison before timing.
struct Collector {
    using Item = std::tuple<uint32_t, uint64_t, std::string>;
    std::vector<Item> items;
    void number(uint32_t k, uint64_t v) { items.emplace_back(k, v, std::string()); }
    void text(uint32_t k, const void *data, size_t len) {
        items.emplace_back(k, 0, std::string(static_cast<const char *>(data), len));
    }
    // Fields in wire order within each message, which is all a schema-less reader
    // can promise; sorted, so that readers that group by field number compare too.
    std::vector<Item> sorted() const {
        std::vector<Item> s = items;
        std::sort(s.begin(), s.end());
        return s;
    }
};

// Two readers agree when they saw the same fields with the same values.
inline void check_same_values(const char *what, const Collector &expected,
                              const Collector &actual) {
    auto a = expected.sorted();
    auto b = actual.sorted();
    if (a.size() != b.size()) {
        std::fprintf(stderr, "%s: %zu fields expected, %zu read\n", what, a.size(), b.size());
        fail("decoders disagree on the number of fields", __FILE__, __LINE__);
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            std::fprintf(
                stderr,
                "%s: field %zu differs: key %u value %llu text of %zu bytes "
                "expected, key %u value %llu text of %zu bytes read\n",
                what, i, std::get<0>(a[i]), static_cast<unsigned long long>(std::get<1>(a[i])),
                std::get<2>(a[i]).size(), std::get<0>(b[i]),
                static_cast<unsigned long long>(std::get<1>(b[i])), std::get<2>(b[i]).size());
            fail("decoders disagree on a value", __FILE__, __LINE__);
        }
    }
}

inline void check_same_sum(const char *what, uint64_t expected, uint64_t actual) {
    if (expected != actual) {
        std::fprintf(stderr, "%s: checksum %llu expected, %llu read\n", what,
                     static_cast<unsigned long long>(expected),
                     static_cast<unsigned long long>(actual));
        fail("checksums differ", __FILE__, __LINE__);
    }
}

inline void check_same_bytes(const char *what, const std::string &expected,
                             const std::string &actual) {
    if (expected == actual) {
        return;
    }
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    std::fprintf(stderr, "%s: %zu bytes expected, %zu written, first difference at %zu\n", what,
                 expected.size(), actual.size(), at);
    fail("encoders disagree on the bytes", __FILE__, __LINE__);
}

// UTF-8 by RFC 3629, for the peers that do not check text themselves: no overlong
// forms, no surrogates, nothing above U+10FFFF, no truncated sequence; a NUL is a
// character like any other. The same rules as the platform's is_utf8_string_len(),
// which the benchmark confirms before it times anything.
inline bool valid_utf8(const void *data, size_t len) {
    const auto *p = static_cast<const uint8_t *>(data);
    size_t i = 0;
    while (i < len) {
        const uint8_t lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t follow = 0;
        uint8_t low = 0x80;  // the range of the first continuation byte, which is
        uint8_t high = 0xBF; // where overlong forms, surrogates and > U+10FFFF show
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (len - i - 1 < follow) {
            return false;
        }
        if (p[i + 1] < low || p[i + 1] > high) {
            return false;
        }
        for (size_t k = 2; k <= follow; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += follow + 1;
    }
    return true;
}

// glibc's malloc adapts its thresholds to the blocks it has seen: after the first
// large block it may hand the top of the heap back to the system on every release,
// so that each message of the blob cases pays for fresh pages, or not, depending
// on which benchmark ran before. Fixed thresholds give every library the same
// steady heap whatever the order. ZELBENCH_DEFAULT_MALLOC=1 keeps glibc's own.
inline void steady_heap() {
    const char *keep_default = std::getenv("ZELBENCH_DEFAULT_MALLOC");
    if (keep_default != nullptr && std::strcmp(keep_default, "1") == 0) {
        return;
    }
    ZB_CHECK(mallopt(M_MMAP_THRESHOLD, 16 << 20) == 1);
    ZB_CHECK(mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1);
}

// A fixed sequence of pseudo-random numbers: every run measures the same messages.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        // splitmix64
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    // Values of every varint length, the short ones more often, as counters are.
    uint32_t varint32() { return static_cast<uint32_t>(next() >> (32 + below(32))); }

  private:
    uint64_t state_;
};

// The platform's validator and ours must agree, or the strings case compares
// unequal work. A table of the boundaries, then random sequences built from them.
inline void check_validator_matches_platform() {
    static const char *const cases[] = {
        "",
        "a",
        "\xc2\x80",
        "\xc1\xbf",
        "\xdf\xbf",
        "\xe0\x9f\xbf",
        "\xe0\xa0\x80",
        "\xed\x9f\xbf",
        "\xed\xa0\x80",
        "\xef\xbf\xbf",
        "\xf0\x8f\xbf\xbf",
        "\xf0\x90\x80\x80",
        "\xf4\x8f\xbf\xbf",
        "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        "\xc2",
        "\xe2\x82",
        "\xf0\x9f\x98",
        "\x80",
        "\xbf",
        "\xfe",
        "\xff",
        "\xc0\x80",
        "Gr\xc3\xbc\xc3\x9f!",
    };
    for (const char *c : cases) {
        size_t n = std::strlen(c);
        ZB_CHECK(valid_utf8(c, n) == (is_utf8_string_len(c, n) != 0));
    }
    const char nul[] = {'a', '\0', 'b'};
    ZB_CHECK(valid_utf8(nul, 3) && is_utf8_string_len(nul, 3) != 0);

    static const uint8_t pieces[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                     0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                     0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    Random rnd(7);
    uint8_t buf[8];
    for (int round = 0; round < 200000; ++round) {
        size_t n = rnd.below(sizeof buf + 1);
        for (size_t i = 0; i < n; ++i) {
            buf[i] = pieces[rnd.below(sizeof pieces)];
        }
        if (valid_utf8(buf, n) != (is_utf8_string_len(buf, n) != 0)) {
            std::fprintf(stderr, "validators disagree on %zu bytes:", n);
            for (size_t i = 0; i < n; ++i) {
                std::fprintf(stderr, " %02x", buf[i]);
            }
            std::fprintf(stderr, "\n");
            fail("the bench's UTF-8 validator is not as strict as the platform's", __FILE__,
                 __LINE__);
        }
    }
}

} // namespace zelbench
