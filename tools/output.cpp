// The output buffer: blocks written to the stream, the first failure kept.
#include "output.h"

#include <cerrno>

namespace zelpb {

void Output::write_out() {
    // After a failure nothing more is written, so error_ keeps the errno of the first one.
    if (!failed_ && used_ > 0 && file_ != nullptr && std::fwrite(buf_, 1, used_, file_) != used_) {
        failed_ = true;
        error_ = errno;
    }
    // The buffer is emptied even after a failure; otherwise put_long would loop forever on a full
    // block.
    used_ = 0;
}

void Output::put_long(const char *text, size_t n) {
    while (n > 0) {
        if (used_ == kBlock) {
            write_out();
        }
        // Fills the block's remaining space.
        const size_t part = n < kBlock - used_ ? n : kBlock - used_;
        std::memcpy(buf_ + used_, text, part);
        used_ += part;
        text += part;
        n -= part;
    }
}

bool Output::flush() {
    write_out();
    if (!failed_ && file_ != nullptr && std::fflush(file_) != 0) {
        failed_ = true;
        error_ = errno;
    }
    return !failed_;
}

} // namespace zelpb
