// Helpers shared by the fuzz harnesses: a property check that stops the run, a
// reader over the fuzzer's bytes, and the registration of a path held in a vector.
// The independent model of the wire format that the library's results are compared
// with (varint writer and reading rule, strict UTF-8, the field kinds) is the test
// suites' own, tests/wire_model.h.
#pragma once

#include "wire_model.h"
#include "zelprotobuf.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zelfuzz {

using namespace zeltest;

// A property violation is a finding: say what broke and stop with a crash, so
// that libFuzzer keeps the input and the replay test fails.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("PROPERTY VIOLATED: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

#define ZF_CHECK(cond, ...)                                                                        \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            ::zelfuzz::fail(__VA_ARGS__);                                                          \
        }                                                                                          \
    } while (0)

// Takes the fuzzer's bytes front to back; past the end every read gives 0, so any
// input, however short, describes a complete run.
class Input {
  public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    uint64_t little_endian(unsigned count) {
        uint64_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            value |= uint64_t{byte()} << (8 * i);
        }
        return value;
    }

    // Up to `count` bytes, fewer if the input ends first.
    std::vector<uint8_t> bytes(size_t count) {
        size_t take = count < remaining() ? count : remaining();
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
        pos_ += take;
        return out;
    }

    size_t remaining() const { return size_ - pos_; }
    const uint8_t *here() const { return data_ + pos_; }
    bool empty() const { return pos_ >= size_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// memcmp that takes the null pointers of empty vectors.
inline bool same(const void *a, const void *b, size_t len) {
    return len == 0 || std::memcmp(a, b, len) == 0;
}

// Registers `path` (at most 16 elements are passed, the rest -1) the way a caller
// with a path known only at run time must: as a fixed list of int arguments.
inline int register_path(protobuf_decoder *dec, int32_t id, const std::vector<int> &path) {
    return protobuf_decoder_append_msg_array(dec, id, path.data(), path.size());
}

} // namespace zelfuzz
