// Standard output of the zelpb tool, written as it is produced.
#ifndef ZELPB_OUTPUT_H
#define ZELPB_OUTPUT_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace zelpb {

// Buffers what is printed and writes it out in blocks, so that a dump of any size needs
// no more memory than one block. The first failed write is kept and ends all output.
// Without a file, what is printed is dropped.
class Output {
  public:
    explicit Output(FILE *file) : file_(file) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void put(char c) {
        if (used_ == kBlock) {
            write_out();
        }
        buf_[used_++] = c;
    }
    void put(const char *text, size_t n) {
        if (n > kBlock - used_) {
            put_long(text, n);
            return;
        }
        std::memcpy(buf_ + used_, text, n);
        used_ += n;
    }
    void put(const std::string &text) { put(text.data(), text.size()); }
    void indent(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            put(' ');
        }
    }

    // Writes what is buffered and flushes the stream; false once any write failed.
    bool flush();
    bool failed() const { return failed_; }
    int error() const { return error_; }

  private:
    static constexpr size_t kBlock = 1 << 16;
    void write_out();
    void put_long(const char *text, size_t n);

    FILE *file_;
    char buf_[kBlock];
    size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

} // namespace zelpb

#endif // ZELPB_OUTPUT_H
