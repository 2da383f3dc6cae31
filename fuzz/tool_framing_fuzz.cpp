// The forms around zelpb's messages: base64, gRPC frame headers, the length before each
// message of a --delimited stream, and a stream read from a file as it comes. The input:
//
//   byte 0   bits 0-1: what is checked (below); bit 2: the stream is gRPC frames, not
//            --delimited; bit 3: --json
//   rest     0: text decoded as base64; 1: bytes written as base64; 2: a stream;
//            3: frame headers and lengths, from its bytes
//
// Checked: base64 text decodes, or is refused with a reason at a line of the text; what
// it decodes to, written as base64 in either alphabet, padded or not and broken into
// lines, decodes to the same bytes; a frame header and a length prefix read back as
// written; a stream dumps the same from a file as from memory, the text dump of exit
// status 0 encodes back to it, and the JSON Lines are JSON.
#include "tool_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace zeltool;

std::string as_base64(const std::vector<uint8_t> &bytes) {
    return capture([&](zelpb::Output &out) { zelpb::put_base64(out, bytes.data(), bytes.size()); });
}

std::vector<uint8_t> decoded(std::string text, const char *what) {
    size_t line = 0;
    size_t column = 0;
    std::string reason;
    if (!zelpb::decode_base64(text, line, column, reason)) {
        fail("%s is refused at %zu:%zu: %s\n%s", what, line, column, reason.c_str(), text.c_str());
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

// @p bytes written as base64, then decoded again, in the forms the decoder takes.
void check_base64_of(const std::vector<uint8_t> &bytes) {
    const std::string text = as_base64(bytes);
    ZF_CHECK(text.size() == (bytes.size() + 2) / 3 * 4, "%zu bytes as %zu characters of base64",
             bytes.size(), text.size());
    ZF_CHECK(decoded(text, "the base64 put_base64 writes") == bytes,
             "base64 decodes to other bytes than it was written from: %s", text.c_str());
    // The URL-safe alphabet without padding, 76 characters a line as MIME breaks it.
    std::string url;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            continue;
        }
        url += c == '+' ? '-' : c == '/' ? '_' : c;
        if (url.size() % 77 == 76) {
            url += "\r\n";
        }
    }
    ZF_CHECK(decoded(url, "URL-safe base64 without padding") == bytes,
             "URL-safe base64 decodes to other bytes: %s", url.c_str());
}

void check_base64_text(const std::string &text) {
    std::string copy = text;
    size_t line = 0;
    size_t column = 0;
    std::string reason;
    if (!zelpb::decode_base64(copy, line, column, reason)) {
        const size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        ZF_CHECK(!reason.empty() && line >= 1 && line <= lines,
                 "base64 refused at %zu:%zu of %zu lines: '%s'", line, column, lines,
                 reason.c_str());
        return;
    }
    ZF_CHECK(copy.size() <= text.size() / 4 * 3 + 2, "%zu characters of base64 gave %zu bytes",
             text.size(), copy.size());
    check_base64_of(std::vector<uint8_t>(copy.begin(), copy.end()));
}

void check_headers(const std::vector<uint8_t> &bytes) {
    zelpb::GrpcFrame frame;
    const bool read = zelpb::read_grpc_header(bytes.data(), bytes.size(), frame);
    ZF_CHECK(read == (bytes.size() >= zelpb::kGrpcHeader), "a header read from %zu bytes",
             bytes.size());
    zelfuzz::Input in(bytes.data(), bytes.size());
    const auto length = static_cast<uint32_t>(in.little_endian(4));
    std::string header;
    zelpb::append_grpc_header(header, length);
    ZF_CHECK(header.size() == zelpb::kGrpcHeader, "a frame header of %zu bytes", header.size());
    const auto *p = reinterpret_cast<const uint8_t *>(header.data());
    ZF_CHECK(zelpb::read_grpc_header(p, header.size(), frame) && !frame.compressed &&
                 frame.length == length,
             "the header of a frame of %u bytes reads back as %u", length, frame.length);

    const uint64_t value = in.little_endian(8) >> (in.byte() & 63u);
    std::string prefix;
    zelpb::append_varint(prefix, value);
    uint64_t back = 0;
    size_t used = 0;
    ZF_CHECK(zelfuzz::read_varint(reinterpret_cast<const uint8_t *>(prefix.data()), prefix.size(),
                                  back, used) &&
                 back == value && used == prefix.size() &&
                 prefix.size() == zelfuzz::varint(value).size(),
             "the length %llu is written as %s", static_cast<unsigned long long>(value),
             zelfuzz::hex(prefix.data(), prefix.size()).c_str());
}

void check_stream(const std::vector<uint8_t> &bytes, Framing framing, bool json) {
    zelpb::DumpOptions options;
    options.json = json;
    options.delimited = framing == Framing::Delimited;
    options.grpc = framing == Framing::Grpc;
    const Dumped from_memory = dump_bytes(bytes.data(), bytes.size(), options, framing);

    // fmemopen takes no empty buffer everywhere: an empty file is /dev/null.
    FILE *file = bytes.empty() ? std::fopen("/dev/null", "rb")
                               : fmemopen(const_cast<uint8_t *>(bytes.data()), bytes.size(), "rb");
    ZF_CHECK(file != nullptr, "the stream cannot be opened as a file");
    zelpb::DumpResult result;
    Dumped from_file;
    from_file.out = capture([&](zelpb::Output &out) {
        zelpb::StreamInput input;
        input.file = file;
        zelpb::dump_stream(input, options, out, result);
    });
    std::fclose(file);
    from_file.status = dump_status(result);
    from_file.reason = result.reason;
    if (from_file.out != from_memory.out || from_file.status != from_memory.status ||
        from_file.reason != from_memory.reason) {
        fail("a stream dumps otherwise from a file than from memory\ninput %s\nfrom memory, exit "
             "status %d (%s):\n%s\nfrom a file, exit status %d (%s):\n%s",
             zelfuzz::hex(bytes.data(), bytes.size()).c_str(), from_memory.status,
             from_memory.reason.c_str(), from_memory.out.c_str(), from_file.status,
             from_file.reason.c_str(), from_file.out.c_str());
    }
    if (json) {
        check_json_lines(from_memory, bytes.data(), bytes.size());
    } else {
        check_text_round_trip(from_memory, bytes.data(), bytes.size(), framing, nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelfuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const std::vector<uint8_t> rest = in.bytes(in.remaining());
    switch (flags & 3u) {
    case 0:
        check_base64_text(std::string(rest.begin(), rest.end()));
        break;
    case 1:
        check_base64_of(rest);
        break;
    case 2:
        check_stream(rest, (flags & 4u) != 0 ? Framing::Grpc : Framing::Delimited,
                     (flags & 8u) != 0);
        break;
    default:
        check_headers(rest);
        break;
    }
    return 0;
}
