// Any text through `zelpb encode` without a schema, and what it accepts back through
// dump. The input:
//
//   0..2     the options of the dump of what encode writes (read_dump_options in
//            tool_support.h: the framing, which encode takes too, --offsets,
//            --annotate, --own-tags, --as pins, --msg paths); byte 0 bit 5: the text is
//            hex digits as `zelpb dump --hex` reads them
//   rest     the text
//
// Checked: any text gives bytes or a refusal with a reason and a line and column in
// the text; the bytes encode writes dump as text and as JSON as tool_dump_fuzz checks
// any bytes, and without pins nor --msg paths, which the bytes may not fit, with exit
// status 0: text that encodes to the same bytes. Hex digits that parse give bytes that
// encode --hex writes as digits that parse to the same bytes.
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
    const bool hex = size > 0 && (data[0] & 32u) != 0;
    Framing framing = Framing::None;
    zelpb::DumpOptions options = read_dump_options(in, framing);
    const std::vector<uint8_t> rest = in.bytes(in.remaining());
    const std::string text(rest.begin(), rest.end());
    if (hex) {
        check_hex(text);
        return 0;
    }

    std::string bytes;
    std::string reason;
    bool standard = false;
    if (!encode_text(text, framing, nullptr, bytes, reason, &standard)) {
        return 0;
    }
    // Bytes written in standard tags are not this library's one-byte tags: dump chooses.
    if (standard) {
        options.own_tags = false;
    }
    // The encoded bytes in a block of their own exact size, for the dump.
    const std::vector<uint8_t> message(bytes.begin(), bytes.end());
    const Dumped dumped = check_dumps(message.data(), message.size(), options, framing).text;
    if (options.pins.empty() && options.msg_paths.empty() && dumped.status != kExitOk) {
        fail("dump refuses (exit status %d: %s) the bytes %s that encode wrote from:\n%s",
             dumped.status, dumped.reason.c_str(),
             zelfuzz::hex(message.data(), message.size()).c_str(), text.c_str());
    }
    return 0;
}
