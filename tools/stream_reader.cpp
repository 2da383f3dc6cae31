// Reading a stream of messages from a file, a pipe or memory, as it comes: each message's
// framing (its length as a varint, or its gRPC frame header) is read and checked here,
// and its body is shown by the body walk (wire_reader.cpp), one message in memory at a
// time. Offsets are the stream's.
#include "stream_reader.h"

#include "dump.h"
#include "framing.h"
#include "text_printer.h"
#include "wire.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace zelpb {
namespace {

// The comment and separator before message @p index of a stream (none in JSON Lines,
// where an empty message is {}).
void stream_header(Dump &dump, size_t index, uint64_t offset, size_t size) {
    if (dump.json == nullptr) {
        if (index > 0) {
            print_separator(dump.out);
        }
        print_comment(dump.out, 0,
                      format("message %zu at offset %" PRIu64 ", length %zu", index, offset, size));
    } else if (size == 0) {
        dump.json->empty_line();
    }
}

// The input of a stream, read as it comes: a file of any size, or bytes in memory.
class StreamReader {
  public:
    explicit StreamReader(const StreamInput &input) : input_(input) {}

    // Reads up to @p n bytes to @p p; fewer only at the end of the input, or when the
    // file cannot be read (error() says why).
    size_t read(uint8_t *p, size_t n) {
        if (input_.file == nullptr) {
            const size_t left = input_.size - pos_;
            const size_t got = n < left ? n : left;
            if (got > 0) {
                std::memcpy(p, input_.bytes + pos_, got);
            }
            pos_ += got;
            return got;
        }
        const size_t got = std::fread(p, 1, n, input_.file);
        if (got < n && std::ferror(input_.file) != 0 && error_ == 0) {
            error_ = errno;
        }
        return got;
    }

    // Reads the rest of the input without keeping it; how many bytes it held.
    uint64_t skip_rest() {
        uint8_t piece[65536];
        uint64_t total = 0;
        size_t got = 0;
        while ((got = read(piece, sizeof piece)) > 0) {
            total += got;
        }
        return total;
    }

    int error() const { return error_; }

  private:
    const StreamInput &input_;
    size_t pos_ = 0;
    int error_ = 0;
};

// One message of a stream with its length prefix in front, in a block kept from one
// message to the next: the memory of a dump is its largest message and little more.
struct MessageBlock {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
};

enum class BodyRead { Whole, Short, NoMemory };

// A length prefix is trusted with a block of its own only once this much of the
// message has arrived: a stream cut short, or a length that is no length, costs no more.
constexpr size_t kFirstPiece = 4u << 20;

// Reads the message of @p length bytes after the @p prefix_size bytes of its prefix
// into @p block, both counted in @p held; when the input ends first, @p remaining is
// how many bytes it held after the prefix.
BodyRead read_body(StreamReader &in, const uint8_t *prefix, size_t prefix_size, size_t length,
                   MessageBlock &block, size_t &held, uint64_t &remaining) {
    const size_t total = prefix_size + length;
    held = prefix_size;
    if (total > block.capacity) {
        const size_t first = total < kFirstPiece ? total : kFirstPiece;
        block.bytes.reset();
        block.capacity = 0;
        block.bytes.reset(new (std::nothrow) uint8_t[first]);
        if (!block.bytes) {
            return BodyRead::NoMemory;
        }
        block.capacity = first;
        std::memcpy(block.bytes.get(), prefix, prefix_size);
        held += in.read(block.bytes.get() + held, first - held);
        if (held < first) {
            remaining = held - prefix_size;
            return BodyRead::Short;
        }
        if (total > first) {
            std::unique_ptr<uint8_t[]> whole(new (std::nothrow) uint8_t[total]);
            if (!whole) {
                // Whether the input is short or the memory is, the rest of it tells.
                remaining = held - prefix_size + in.skip_rest();
                return remaining < length ? BodyRead::Short : BodyRead::NoMemory;
            }
            std::memcpy(whole.get(), block.bytes.get(), held);
            block.bytes = std::move(whole);
            block.capacity = total;
        }
    } else {
        std::memcpy(block.bytes.get(), prefix, prefix_size);
    }
    held += in.read(block.bytes.get() + held, total - held);
    remaining = held - prefix_size;
    return held < total ? BodyRead::Short : BodyRead::Whole;
}

// Why a length prefix is not what the encoder writes, or empty.
std::string prefix_fault(const uint8_t *prefix, const Varint &length) {
    const VarintFault fault = varint_fault(prefix, length);
    if (fault == VarintFault::Cut) {
        return "the input ends inside the length before it";
    }
    if (fault != VarintFault::None) {
        return "its length " + varint_fault_reason(fault, length);
    }
    if (length.value > UINT32_MAX) {
        return format("the length %" PRIu64 " is larger than the decoder reads (%" PRIu32 " bytes)",
                      length.value, UINT32_MAX);
    }
    return std::string();
}

// Reports a fault of the stream's framing at @p pos: the bytes held from there on are
// shown as hex comments.
void report_framing(Dump &dump, uint64_t pos, const uint8_t *held, size_t size,
                    const std::string &reason) {
    dump.input = held;
    dump.size = size;
    dump.base = pos;
    dump.report(0, 0, reason, false);
}

// Reads the framing before message @p index into @p prefix: a varint length, or with
// --grpc a flag byte and a 4-byte big-endian length. False at the end of the stream or
// with the fault in @p fault; @p n says how many bytes were read.
bool read_prefix(Dump &dump, StreamReader &in, size_t index, uint8_t *prefix, size_t &n,
                 uint64_t &length, std::string &fault) {
    n = 0;
    if (dump.options.grpc) {
        n = in.read(prefix, kGrpcHeader);
        GrpcFrame frame;
        if (n == 0) {
            return false;
        }
        if (!read_grpc_header(prefix, n, frame)) {
            fault =
                format("frame %zu: the input ends inside its %zu-byte header", index, kGrpcHeader);
        } else if (prefix[0] > 1) {
            fault = format("frame %zu: the flag byte is 0x%02x; a gRPC frame's is 0 (as it is) "
                           "or 1 (compressed)",
                           index, prefix[0]);
        } else if (frame.compressed) {
            fault = format("frame %zu is compressed (flag byte 1): zelpb reads only frames as "
                           "they are; the stream's grpc-encoding names the compression",
                           index);
        }
        length = frame.length;
        return fault.empty();
    }
    while (n < kMaxVarintBytes && in.read(prefix + n, 1) == 1) {
        if ((prefix[n++] & kContinuation) == 0) {
            break;
        }
    }
    if (n == 0) {
        return false;
    }
    const Varint varint = read_varint(prefix, n);
    fault = prefix_fault(prefix, varint);
    if (!fault.empty()) {
        fault = format("message %zu: ", index) + fault;
    }
    length = varint.value;
    return fault.empty();
}

void read_stream(Dump &dump, StreamReader &in) {
    MessageBlock block;
    uint64_t pos = 0;
    for (size_t index = 0;; ++index) {
        uint8_t prefix[kMaxVarintBytes > kGrpcHeader ? kMaxVarintBytes : kGrpcHeader];
        size_t n = 0;
        uint64_t length = 0;
        std::string fault;
        if (!read_prefix(dump, in, index, prefix, n, length, fault)) {
            if (!fault.empty()) {
                report_framing(dump, pos, prefix, n, fault);
            }
            return;
        }
        const auto size = static_cast<size_t>(length);
        size_t held = 0;
        uint64_t remaining = 0;
        const BodyRead got = size > SIZE_MAX - n
                                 ? BodyRead::NoMemory
                                 : read_body(in, prefix, n, size, block, held, remaining);
        if (got == BodyRead::NoMemory) {
            dump.no_memory();
            return;
        }
        if (got == BodyRead::Short) {
            if (in.error() != 0) {
                return;
            }
            report_framing(dump, pos, block.bytes.get(), held,
                           format("%s %zu: the length %zu runs past the end of the input, "
                                  "where %" PRIu64 " byte%s",
                                  dump.options.grpc ? "frame" : "message", index, size, remaining,
                                  remaining == 1 ? " remains" : "s remain"));
            return;
        }
        stream_header(dump, index, pos, size);
        dump.input = block.bytes.get() + n;
        dump.size = size;
        dump.base = pos + n;
        dump.shown = 0;
        if (size > 0 && !dump_message(dump, 0, size)) {
            if (dump.result.no_memory || dump.out.failed()) {
                return;
            }
            // The framing is whole, so the next message is found all the same.
            dump.failed = false;
        } else {
            note_size(dump, format("message %zu", index).c_str());
        }
        pos += n + size;
    }
}

} // namespace

void dump_stream(const StreamInput &input, const DumpOptions &options, Output &out,
                 DumpResult &result) {
    Dump dump(nullptr, 0, options, out, result);
    StreamReader in(input);
    read_stream(dump, in);
    result.read_error = in.error();
    finish(dump);
}

} // namespace zelpb
