// Helpers shared by the harnesses of the zelpb tool (fuzz/tool_*_fuzz.cpp), which call
// the tool's own pieces in process as its command line does (tools/zelpb.cpp): a dump
// into memory with the exit status zelpb would give, an encode of text as `zelpb encode`
// writes it, and a JSON checker that knows nothing of the tool.
#pragma once

#include "fuzz_support.h"

#include "framing.h"
#include "output.h"
#include "reading.h"
#include "schema.h"
#include "stream_reader.h"
#include "text_parser.h"
#include "wire.h"
#include "wire_reader.h"
#include "wire_writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zeltool {

using zelfuzz::fail;

// zelpb's exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitMalformed = 1;
constexpr int kExitOther = 2;

// How the messages of one input follow each other: --delimited, --grpc, or one message.
enum class Framing { None, Delimited, Grpc };

// What a dump printed on standard output, and the status zelpb exits with after it.
struct Dumped {
    std::string out;
    int status = kExitOk;
    std::string reason;
};

// Runs @p print on an Output that writes into memory, and gives what it wrote.
template <class Print> std::string capture(Print &&print) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *file = open_memstream(&buffer, &size);
    ZF_CHECK(file != nullptr, "open_memstream failed");
    bool flushed = false;
    {
        // The Output holds a block of 64 KiB: on the heap, not on the fuzzer's stack.
        auto out = std::make_unique<zelpb::Output>(file);
        print(*out);
        flushed = out->flush();
    }
    std::fclose(file);
    std::string text(buffer, size);
    std::free(buffer);
    ZF_CHECK(flushed, "a write into memory failed");
    return text;
}

// The status zelpb's dump exits with for @p result (tools/zelpb.cpp).
inline int dump_status(const zelpb::DumpResult &result) {
    if (result.read_error != 0 || result.no_memory) {
        return kExitOther;
    }
    return result.malformed ? kExitMalformed : kExitOk;
}

// Dumps the @p size bytes at @p bytes as `zelpb dump` does with @p options, from memory.
inline Dumped dump_bytes(const uint8_t *bytes, size_t size, zelpb::DumpOptions options,
                         Framing framing) {
    options.delimited = framing == Framing::Delimited;
    options.grpc = framing == Framing::Grpc;
    zelpb::DumpResult result;
    Dumped dumped;
    dumped.out = capture([&](zelpb::Output &out) {
        if (framing == Framing::None) {
            zelpb::dump_input(bytes, size, options, out, result);
        } else {
            zelpb::StreamInput input;
            input.bytes = bytes;
            input.size = size;
            zelpb::dump_stream(input, options, out, result);
        }
    });
    dumped.status = dump_status(result);
    dumped.reason = result.reason;
    return dumped;
}

// A clean refusal of a text: a reason, and a place within the text of @p lines lines.
inline void check_text_failure(const zelpb::TextFailure &failure, size_t lines) {
    ZF_CHECK(!failure.reason.empty() && failure.line >= 1 && failure.line <= lines &&
                 failure.column >= 1,
             "a refusal at %zu:%zu of a text of %zu lines: '%s'", failure.line, failure.column,
             lines, failure.reason.c_str());
}

// Encodes @p text as `zelpb encode` does (with --delimited or --grpc as @p framing says)
// into @p bytes; false with the reason when zelpb would exit non-zero. @p standard, when
// given, says whether a message was written in standard tags.
inline bool encode_text(std::string text, Framing framing, const zelpb::SchemaMessage *type,
                        std::string &bytes, std::string &reason, bool *standard = nullptr) {
    bytes.clear();
    const auto emit = [&](const uint8_t *block, size_t size) {
        if (framing == Framing::Grpc) {
            zelpb::append_grpc_header(bytes, static_cast<uint32_t>(size));
        } else if (framing == Framing::Delimited) {
            zelpb::append_varint(bytes, size);
        }
        if (size > 0) {
            bytes.append(reinterpret_cast<const char *>(block), size);
        }
    };
    bool written = true;
    zelpb::TagLines tag_lines;
    const auto write = [&](std::vector<zelpb::Field> &fields) {
        if (fields.empty()) {
            emit(nullptr, 0);
            return true;
        }
        zelpb::WriteFailure failure;
        const bool in_standard =
            zelpb::writes_standard_tags(fields, tag_lines, type != nullptr, false);
        if (standard != nullptr && in_standard) {
            *standard = true;
        }
        if (!(in_standard ? zelpb::write_standard_message(fields, emit, failure)
                          : zelpb::write_message(fields, emit, failure))) {
            reason = "encoder: " + failure.reason;
            written = false;
            return false;
        }
        return true;
    };
    zelpb::TextFailure failure;
    const size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!zelpb::parse_messages(text, framing != Framing::None, type, write, failure, &tag_lines)) {
        check_text_failure(failure, lines);
        reason = std::to_string(failure.line) + ":" + std::to_string(failure.column) + ": " +
                 failure.reason;
        return false;
    }
    return written;
}

// Checks that what a text dump printed with exit status 0 encodes back to the input.
inline void check_text_round_trip(const Dumped &dumped, const uint8_t *input, size_t size,
                                  Framing framing, const zelpb::SchemaMessage *type) {
    if (dumped.status != kExitOk) {
        return;
    }
    std::string bytes;
    std::string reason;
    if (!encode_text(dumped.out, framing, type, bytes, reason)) {
        fail("dump printed, with exit status 0, text that encode refuses (%s)\ninput %s\ntext:\n%s",
             reason.c_str(), zelfuzz::hex(input, size).c_str(), dumped.out.c_str());
    }
    if (bytes.size() != size || !zelfuzz::same(bytes.data(), input, size)) {
        fail("the text dump, exit status 0, encodes to other bytes\ninput   %s\nencoded "
             "%s\ntext:\n%s",
             zelfuzz::hex(input, size).c_str(), zelfuzz::hex(bytes.data(), bytes.size()).c_str(),
             dumped.out.c_str());
    }
}

// A JSON text after RFC 8259, in UTF-8: one value with blanks around it, nothing else;
// and no object that holds a name twice, which RFC 8259 leaves open but protobuf's JSON
// parsers refuse (a field or a map key given twice).
class JsonChecker {
  public:
    // Null for a JSON text, else what is wrong with it.
    static const char *fault(const std::string &text) {
        if (!zelfuzz::utf8_valid(reinterpret_cast<const uint8_t *>(text.data()), text.size())) {
            return "is not UTF-8";
        }
        JsonChecker checker(text);
        checker.blanks();
        if (!checker.value(0)) {
            return checker.twice_ ? "holds an object with a name twice" : "is not JSON";
        }
        checker.blanks();
        return checker.pos_ == text.size() ? nullptr : "is not JSON";
    }

  private:
    // Deeper than any message the decoder walks, yet well within the stack.
    static constexpr size_t kMaxDepth = 1000;

    explicit JsonChecker(const std::string &text) : text_(text) {}

    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    bool take(char c) {
        if (peek() != static_cast<unsigned char>(c)) {
            return false;
        }
        ++pos_;
        return true;
    }
    bool word(const char *w) {
        for (; *w != '\0'; ++w) {
            if (!take(*w)) {
                return false;
            }
        }
        return true;
    }
    void blanks() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') {
            ++pos_;
        }
    }
    static bool digit(int c) { return c >= '0' && c <= '9'; }
    static bool hex_digit(int c) {
        return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    bool digits() {
        if (!digit(peek())) {
            return false;
        }
        while (digit(peek())) {
            ++pos_;
        }
        return true;
    }

    bool value(size_t depth) {
        if (depth > kMaxDepth) {
            return false;
        }
        switch (peek()) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"':
            return string();
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    bool object(size_t depth) {
        take('{');
        blanks();
        if (take('}')) {
            return true;
        }
        std::set<std::string> names;
        for (;;) {
            blanks();
            const size_t name = pos_;
            if (!string()) {
                return false;
            }
            if (!names.insert(text_.substr(name, pos_ - name)).second) {
                twice_ = true;
                return false;
            }
            blanks();
            if (!take(':')) {
                return false;
            }
            blanks();
            if (!value(depth + 1)) {
                return false;
            }
            blanks();
            if (take('}')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    bool array(size_t depth) {
        take('[');
        blanks();
        if (take(']')) {
            return true;
        }
        for (;;) {
            blanks();
            if (!value(depth + 1)) {
                return false;
            }
            blanks();
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    // The text is valid UTF-8 already; here only the escapes and the control
    // characters, which JSON does not take raw.
    bool string() {
        if (!take('"')) {
            return false;
        }
        for (;;) {
            const int c = peek();
            if (c < 0x20) {
                return false; // the end of the text, or a raw control character
            }
            ++pos_;
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                continue;
            }
            const int e = peek();
            ++pos_;
            if (e == 'u') {
                for (int i = 0; i < 4; ++i) {
                    if (!hex_digit(peek())) {
                        return false;
                    }
                    ++pos_;
                }
            } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                       e != 'r' && e != 't') {
                return false;
            }
        }
    }

    bool number() {
        take('-');
        if (!take('0') && !digits()) {
            return false;
        }
        if (take('.') && !digits()) {
            return false;
        }
        if (take('e') || take('E')) {
            if (!take('+')) {
                take('-');
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    const std::string &text_;
    size_t pos_ = 0;
    bool twice_ = false;
};

// Checks that every line a JSON dump printed is a JSON value, and that the output,
// when there is any, ends with a line end.
inline void check_json_lines(const Dumped &dumped, const uint8_t *input, size_t size) {
    const std::string &out = dumped.out;
    if (out.empty()) {
        return;
    }
    if (out.back() != '\n') {
        fail("the JSON output does not end its last line (exit status %d)\ninput %s\noutput:\n%s",
             dumped.status, zelfuzz::hex(input, size).c_str(), out.c_str());
    }
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        if (const char *fault = JsonChecker::fault(line)) {
            fail("a line of the JSON output %s (exit status %d)\ninput %s\nline: %s\noutput:\n%s",
                 fault, dumped.status, zelfuzz::hex(input, size).c_str(), line.c_str(),
                 out.c_str());
        }
        start = end + 1;
    }
}

// Checks that a text dump is UTF-8 with no control character but the line end: whatever
// the input holds reaches a terminal escaped.
inline void check_plain_text(const Dumped &dumped, const uint8_t *input, size_t size) {
    const std::string &out = dumped.out;
    const auto *p = reinterpret_cast<const uint8_t *>(out.data());
    const bool control = std::any_of(out.begin(), out.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\n') || byte == 0x7f;
    });
    if (control || !zelfuzz::utf8_valid(p, out.size())) {
        fail("the text dump holds %s (exit status %d)\ninput %s\noutput:\n%s",
             control ? "a control character" : "bytes that are not UTF-8", dumped.status,
             zelfuzz::hex(input, size).c_str(), out.c_str());
    }
}

// Checks each field line of a text dump with --offsets that shows its field by number,
// "N: ...  # offset O, length L" or "N {  # offset O, length L": the L bytes from O lie in
// the input, and the bytes at O are a tag of field N: a one-byte tag, or a standard one.
inline void check_offsets(const Dumped &dumped, const uint8_t *input, size_t size) {
    const std::string &out = dumped.out;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(' ');
        const size_t comment = line.rfind("  # offset ");
        if (first == std::string::npos || line[first] < '0' || line[first] > '9' ||
            comment == std::string::npos) {
            continue;
        }
        unsigned long long number = 0;
        unsigned long long offset = 0;
        unsigned long long length = 0;
        char after = 0;
        if (std::sscanf(line.c_str() + first, "%llu%c", &number, &after) != 2 ||
            (after != ':' && after != ' ') ||
            std::sscanf(line.c_str() + comment, "  # offset %llu, length %llu", &offset, &length) !=
                2) {
            continue;
        }
        // offset < size, so it fits a size_t.
        const auto at = static_cast<size_t>(offset);
        const bool standard =
            offset < size &&
            zelpb::read_varint(input + at, size - at).value >> zelpb::kTagShift == number;
        if (offset >= size || length > size - offset ||
            (input[offset] >> zelpb::kTagShift != number && !standard)) {
            fail("the field line '%s' does not match the input %s", line.c_str(),
                 zelfuzz::hex(input, size).c_str());
        }
    }
}

// Where the two forms part with a schema: JSON has no spelling of an Any whose type the
// schema lacks, a NullValue other than 0, or a FieldMask path that lowerCamelCase cannot
// write, which text shows; text has none of a string holding NUL, which JSON writes with
// \u0000.
inline bool json_only_misfit(const std::string &reason) {
    return reason.find("an Any that JSON cannot write") != std::string::npos ||
           reason.find("is no NullValue") != std::string::npos ||
           reason.find("a path of the FieldMask") != std::string::npos ||
           reason.find("which a Value cannot hold in JSON") != std::string::npos;
}
inline bool text_only_misfit(const std::string &reason) {
    return reason.find("is no string: its bytes are not UTF-8 without NUL") != std::string::npos;
}

// Dumps the bytes as text and as JSON with the same options, and checks both: the text
// is plain (check_plain_text), its offsets are right (check_offsets) and, of exit status
// 0, it encodes back to the input (with the schema, when there is one), as it does with
// each reading pinned (--own-tags, --standard-tags); every JSON line
// is JSON; both dumps end with the same exit status, as both check the same bytes
// against the same readings, but where one form has a spelling that the other lacks.
struct Dumps {
    Dumped text;
    Dumped json;
};
inline Dumps check_dumps(const uint8_t *bytes, size_t size, zelpb::DumpOptions options,
                         Framing framing) {
    options.json = false;
    const Dumped text = dump_bytes(bytes, size, options, framing);
    check_plain_text(text, bytes, size);
    if (options.print.offsets) {
        check_offsets(text, bytes, size);
    }
    check_text_round_trip(text, bytes, size, framing, options.schema_type);
    // Each reading pinned: what it prints with exit status 0 encodes back too.
    for (const bool standard : {false, true}) {
        zelpb::DumpOptions pinned = options;
        pinned.own_tags = !standard;
        pinned.standard_tags = standard;
        const Dumped read = dump_bytes(bytes, size, pinned, framing);
        check_plain_text(read, bytes, size);
        check_text_round_trip(read, bytes, size, framing, options.schema_type);
    }
    options.json = true;
    if (options.schema_type != nullptr) {
        options.print.offsets = false; // --offsets with --json takes no schema
    }
    const Dumped json = dump_bytes(bytes, size, options, framing);
    check_json_lines(json, bytes, size);
    const bool parted = (text.status == 0 && json_only_misfit(json.reason)) ||
                        (json.status == 0 && text_only_misfit(text.reason));
    if (text.status != json.status && !parted) {
        fail("the text dump exits with status %d (%s), the JSON dump with %d (%s)\ninput "
             "%s\ntext:\n%s\nJSON:\n%s",
             text.status, text.reason.c_str(), json.status, json.reason.c_str(),
             zelfuzz::hex(bytes, size).c_str(), text.out.c_str(), json.out.c_str());
    }
    return {text, json};
}

// The Input's options byte read as a framing: two bits.
inline Framing framing_of(unsigned bits) {
    switch (bits & 3u) {
    case 1:
        return Framing::Delimited;
    case 2:
        return Framing::Grpc;
    default:
        return Framing::None;
    }
}

// Pins of each reading kind that --as takes; none lies below another.
inline const char *const kPins[] = {"1=packed-varint",  "2=string",        "3=sint",
                                    "4=packed-fixed32", "5=packed-double", "6.1=int",
                                    "6.2=packed-sint",  "7=float"};

inline const std::vector<int> kMsgPaths[] = {{8}, {8, 1}, {9}, {10, 2}, {2}, {1}, {11}, {12, 12}};

// --as as the command line adds it: the pin, and each prefix of its path as a message.
inline void add_pin(const char *text, std::vector<zelpb::Pin> &pins) {
    zelpb::Pin pin;
    std::string error;
    ZF_CHECK(zelpb::parse_pin(text, pin, error), "the pin %s is refused: %s", text, error.c_str());
    for (size_t n = 1; n <= pin.path.size(); ++n) {
        zelpb::Pin step;
        step.path.assign(pin.path.begin(), pin.path.begin() + static_cast<long>(n));
        step.reading.type = zelpb::Type::Message;
        if (n == pin.path.size()) {
            step.reading = pin.reading;
        }
        bool known = false;
        for (const zelpb::Pin &p : pins) {
            known = known || p.path == step.path;
        }
        if (!known) {
            pins.push_back(step);
        }
    }
}

// The options of a dump from three bytes of the input:
//
//   byte 0   bits 0-1: the framing (1 --delimited, 2 --grpc, else one message);
//            bit 2: --offsets; bit 3: --annotate; bit 4: --own-tags; bits 5-7 are the
//            harness's own
//   byte 1   which of the pins of kPins apply (--as), one bit each
//   byte 2   which of the paths of kMsgPaths apply (--msg), one bit each
inline zelpb::DumpOptions read_dump_options(zelfuzz::Input &in, Framing &framing) {
    const uint8_t flags = in.byte();
    const uint8_t pin_bits = in.byte();
    const uint8_t msg_bits = in.byte();
    zelpb::DumpOptions options;
    framing = framing_of(flags);
    options.print.offsets = (flags & 4u) != 0;
    options.print.annotate = (flags & 8u) != 0;
    options.own_tags = (flags & 16u) != 0;
    for (unsigned i = 0; i < 8; ++i) {
        if ((pin_bits >> i) & 1u) {
            add_pin(kPins[i], options.pins);
        }
        if ((msg_bits >> i) & 1u) {
            // As --msg adds them: each prefix, once, in order.
            for (size_t n = 1; n <= kMsgPaths[i].size(); ++n) {
                std::vector<int> prefix(kMsgPaths[i].begin(),
                                        kMsgPaths[i].begin() + static_cast<long>(n));
                if (std::find(options.msg_paths.begin(), options.msg_paths.end(), prefix) ==
                    options.msg_paths.end()) {
                    options.msg_paths.push_back(prefix);
                }
            }
        }
    }
    std::sort(options.msg_paths.begin(), options.msg_paths.end());
    return options;
}

} // namespace zeltool
