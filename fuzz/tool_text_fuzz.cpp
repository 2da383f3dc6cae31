// Any text through `zelpb encode` without a schema, and what it accepts back through
// dump. The input:
//
//   byte 0   bits 0-1: the framing (1 --delimited, 2 --grpc, else one message);
//            bit 2: the text is hex digits as `zelpb dump --hex` reads them
//   rest     the text
//
// Checked: any text gives bytes or a refusal with a reason and a line and column in
// the text; the bytes encode writes dump with exit status 0 to text that encodes to
// the same bytes; hex digits that parse give bytes that encode --hex writes as digits
// that parse to the same bytes.
#include "tool_support.h"

#include "text_printer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace zeltool;

void check_hex(const std::string &text) {
    std::vector<uint8_t> bytes;
    zelpb::TextFailure failure;
    if (!zelpb::parse_hex(text, bytes, failure)) {
        check_text_failure(failure,
                           1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
        return;
    }
    const std::string digits =
        capture([&](zelpb::Output &out) { zelpb::print_hex(bytes.data(), bytes.size(), out); });
    std::vector<uint8_t> again;
    if (!zelpb::parse_hex(digits, again, failure)) {
        fail("the hex that encode --hex writes is refused at %zu:%zu: %s\n%s", failure.line,
             failure.column, failure.reason.c_str(), digits.c_str());
    }
    ZF_CHECK(again == bytes, "hex digits parse to other bytes than they were written from:\n%s",
             digits.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelfuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const Framing framing = framing_of(flags);
    const std::vector<uint8_t> rest = in.bytes(in.remaining());
    const std::string text(rest.begin(), rest.end());
    if ((flags & 4u) != 0) {
        check_hex(text);
        return 0;
    }

    std::string bytes;
    std::string reason;
    if (!encode_text(text, framing, nullptr, bytes, reason)) {
        return 0;
    }
    // The encoded bytes in a block of their own exact size, for the dump.
    const std::vector<uint8_t> message(bytes.begin(), bytes.end());
    const Dumped dumped = dump_bytes(message.data(), message.size(), zelpb::DumpOptions{}, framing);
    if (dumped.status != kExitOk) {
        fail("dump refuses (exit status %d: %s) the bytes %s that encode wrote from:\n%s",
             dumped.status, dumped.reason.c_str(),
             zelfuzz::hex(message.data(), message.size()).c_str(), text.c_str());
    }
    check_text_round_trip(dumped, message.data(), message.size(), framing, nullptr);
    return 0;
}
