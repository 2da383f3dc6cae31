// Helpers shared by the fuzz harnesses: a property check that stops the run, a
// reader over the fuzzer's bytes, and independent models of the wire format (varint
// writer and reader, strict UTF-8) that the library's results are compared with;
// and the registration of a path held in a vector.
#pragma once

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

inline void put_varint(std::vector<uint8_t> &out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// The reading rule of the wire format: bits beyond 63 are dropped, every byte up
// to the first one without the continuation bit is consumed. Gives false when the
// bytes end inside the varint.
inline bool get_varint(const uint8_t *p, size_t remaining, uint64_t &value, size_t &consumed) {
    value = 0;
    for (size_t i = 0; i < remaining; ++i) {
        uint8_t b = p[i];
        if (i < 9) {
            value |= uint64_t{static_cast<uint8_t>(b & 0x7f)} << (7 * i);
        } else if (i == 9) {
            value |= uint64_t{static_cast<uint8_t>(b & 0x01)} << 63;
        }
        if ((b & 0x80) == 0) {
            consumed = i + 1;
            return true;
        }
    }
    return false;
}

inline uint64_t load_le(const uint8_t *p, unsigned count) {
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        value |= uint64_t{p[i]} << (8 * i);
    }
    return value;
}

// Strict UTF-8 after RFC 3629: shortest forms only, no surrogates, nothing above
// U+10FFFF, no sequence cut short. A NUL byte is a valid character.
inline bool utf8_valid(const uint8_t *p, size_t len) {
    size_t i = 0;
    while (i < len) {
        uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        uint32_t min;
        if (b >= 0xc2 && b <= 0xdf) {
            extra = 1;
            cp = b & 0x1fu;
            min = 0x80;
        } else if (b >= 0xe0 && b <= 0xef) {
            extra = 2;
            cp = b & 0x0fu;
            min = 0x800;
        } else if (b >= 0xf0 && b <= 0xf4) {
            extra = 3;
            cp = b & 0x07u;
            min = 0x10000;
        } else {
            return false;
        }
        if (len - i - 1 < extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            uint8_t c = p[i + k];
            if ((c & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3fu);
        }
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// memcmp that takes the null pointers of empty vectors.
inline bool same(const void *a, const void *b, size_t len) {
    return len == 0 || std::memcmp(a, b, len) == 0;
}

inline std::string hex(const uint8_t *p, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        if (i) {
            out += ' ';
        }
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::string hex(const std::vector<uint8_t> &v) {
    return hex(v.data(), v.size());
}

// Registers `path` (at most 16 elements are passed, the rest -1) the way a caller
// with a path known only at run time must: as a fixed list of int arguments.
inline int register_path(protobuf_decoder *dec, int32_t id, const std::vector<int> &path) {
    return protobuf_decoder_append_msg_array(dec, id, path.data(), path.size());
}

} // namespace zelfuzz
