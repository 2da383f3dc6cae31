// Bytes to tree, through the library's decoder as any caller would use it.
//
// The decoder hands out field records and message entries but no positions: a varint
// field has no data pointer, a nested message's entry says nothing of where its body
// lies, and a failed decode gives a code only. To say where a message stops making sense,
// and to catch what the decoder reads without complaint but the encoder cannot write back
// (tag bytes of wire types 3, 4, 6 and 7, which the decoder steps over, and varints longer
// than they need to be), the walker follows the decoder through the buffer: each callback
// is matched to the tag byte at the walker's position, checked against the record, and
// the position moved past the field.
#include "zelpb.h"

#include <zelplatform.h>
#include <zelprotobuf.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace zelpb {
namespace {

// Results of our own callbacks, positive so that they never meet the decoder's codes.
constexpr int kCallbackNoMemory = 1;
constexpr int kCallbackMismatch = 2;

constexpr size_t kMaxVarintBytes = 10;
constexpr uint8_t kContinuation = 0x80;
constexpr uint8_t kWireTypeMask = 0x07;
constexpr unsigned kTagShift = 3;
constexpr size_t kFixed32Size = 4;
constexpr size_t kFixed64Size = 8;
constexpr size_t kMinMessageSize = 2;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    return std::string(text);
}

bool is_skipped_wire_type(unsigned wire_type) {
    return wire_type != PROTOBUF_WIRE_VARINT && wire_type != PROTOBUF_WIRE_FIXED64 &&
           wire_type != PROTOBUF_WIRE_LEN && wire_type != PROTOBUF_WIRE_FIXED32;
}

const char *wire_type_name(unsigned wire_type) {
    switch (wire_type) {
    case 0:
        return "varint";
    case 1:
        return "fixed64";
    case 2:
        return "length-delimited";
    case 3:
        return "group start";
    case 4:
        return "group end";
    case 5:
        return "fixed32";
    default:
        return "no wire type";
    }
}

struct Varint {
    uint64_t value = 0;
    size_t length = 0; // bytes consumed
    bool complete = false;
};

// The decoder's reading rule: bits at or beyond bit 64 are dropped, but every byte up to
// the first without the continuation bit is consumed.
Varint read_varint(const uint8_t *p, size_t remaining) {
    Varint v;
    for (size_t i = 0; i < remaining; ++i) {
        const uint8_t byte = p[i];
        if (i < kMaxVarintBytes) {
            v.value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        }
        if ((byte & kContinuation) == 0) {
            v.length = i + 1;
            v.complete = true;
            return v;
        }
    }
    v.length = remaining;
    return v;
}

size_t write_varint(uint64_t value, uint8_t out[kMaxVarintBytes]) {
    size_t n = 0;
    while (value >= kContinuation) {
        out[n++] = static_cast<uint8_t>((value & 0x7F) | kContinuation);
        value >>= 7;
    }
    out[n++] = static_cast<uint8_t>(value);
    return n;
}

size_t path_length(const protobuf_decoder_msg *msg) {
    size_t n = 0;
    while (n < sizeof msg->path && msg->path[n] >= 0) {
        ++n;
    }
    return n;
}

// True when @p msg's path is @p parent's path and one more element.
bool is_parent(const protobuf_decoder_msg *parent, const protobuf_decoder_msg *msg) {
    const size_t n = path_length(parent);
    if (path_length(msg) != n + 1) {
        return false;
    }
    return std::memcmp(parent->path, msg->path, n) == 0;
}

struct Problem {
    size_t offset;
    std::string reason;
};

extern "C" {
static int on_msg(protobuf_decoder *dec, const protobuf_decoder_msg *msg, void *user_data);
static int on_field(protobuf_decoder *dec, protobuf_decoder_field *field, void *user_data);
}

// Follows one decode of a buffer that starts at @p base in the whole input.
class Walker {
  public:
    Walker(const uint8_t *buf, size_t len, size_t base) : buf_(buf), len_(len), base_(base) {}

    // Registers the main message and the paths, decodes, and closes every level.
    // Returns the decoder's result, a callback's, or a failed registration's.
    int run(const std::vector<std::vector<int>> &paths, std::vector<Field> &out) {
        out_ = &out;
        protobuf_decoder dec{};
        if (protobuf_decoder_init(&dec, on_msg, on_field, this) != PROTOBUF_DECODER_OK) {
            return PROTOBUF_DECODER_ERR_INVALID;
        }
        int rc = protobuf_decoder_append_msg(&dec, 0, nullptr, 0, -1);
        for (size_t i = 0; rc == PROTOBUF_DECODER_OK && i < paths.size(); ++i) {
            rc = register_path(&dec, static_cast<int32_t>(i + 1), paths[i]);
        }
        if (rc == PROTOBUF_DECODER_OK) {
            rc = protobuf_decoder_decode(&dec, buf_, static_cast<uint32_t>(len_));
        }
        protobuf_decoder_exit(&dec);
        if (rc == PROTOBUF_DECODER_OK && !close_all()) {
            rc = kCallbackMismatch;
        }
        return rc;
    }

    const std::vector<Problem> &problems() const { return problems_; }

    // Where and why the decode that returned @p code stopped.
    ReadFailure describe(int code);

    // Said with a failure at @p offset when a field above 15 came before it.
    std::string hint(size_t offset) const {
        if (!high_field_ || high_field_offset_ >= offset) {
            return std::string();
        }
        return format(" (field %u at offset %zu has a one-byte tag above 15: if the message "
                      "was written by another protocol buffer library, field numbers above 15 "
                      "take two-byte tags there, which this library does not read)",
                      high_field_number_, high_field_offset_);
    }

    int msg_entered(const protobuf_decoder_msg *msg) noexcept;
    int field_found(protobuf_decoder_field *field) noexcept;

  private:
    struct Level {
        const protobuf_decoder_msg *msg;
        size_t start;
        size_t end;
        size_t cursor;
        std::vector<Field> *fields;
        const Field *holder; // the field that holds this message; none for the main one
    };

    static int register_path(protobuf_decoder *dec, int32_t id, const std::vector<int> &path) {
        // The registration takes its path as variadic ints ended by a negative one, so
        // a path known only at run time goes in as a fixed list padded with ends.
        constexpr size_t kBelowMain = PROTOBUF_DECODER_MAX_PATH - 1;
        int p[kBelowMain];
        for (size_t i = 0; i < kBelowMain; ++i) {
            p[i] = i < path.size() ? path[i] : -1;
        }
        return protobuf_decoder_append_msg(dec, id, nullptr, 0, p[0], p[1], p[2], p[3], p[4], p[5],
                                           p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], -1);
    }

    // Steps over tag bytes the decoder skips, noting each; returns the next position.
    size_t skip_ignored(size_t pos, size_t end) {
        while (pos < end && is_skipped_wire_type(buf_[pos] & kWireTypeMask)) {
            const unsigned wire_type = buf_[pos] & kWireTypeMask;
            problems_.push_back(
                {base_ + pos, format("tag byte 0x%02x (field %u) has wire type %u (%s), which "
                                     "the decoder steps over without reading a value and the "
                                     "encoder never writes",
                                     buf_[pos], static_cast<unsigned>(buf_[pos] >> kTagShift),
                                     wire_type, wire_type_name(wire_type))});
            ++pos;
        }
        return pos;
    }

    // Notes a varint that the encoder, which always writes the shortest form, would not
    // write back as it stands.
    void check_varint(size_t pos, const Varint &v, const char *what, uint8_t number) {
        uint8_t shortest[kMaxVarintBytes];
        const size_t n = write_varint(v.value, shortest);
        if (v.length == n && std::memcmp(shortest, buf_ + pos, n) == 0) {
            return;
        }
        std::string reason;
        if (v.length > kMaxVarintBytes) {
            reason = format("the %s of field %u takes %zu bytes; a varint has at most 10, and "
                            "the decoder drops the rest",
                            what, number, v.length);
        } else if (v.length > n) {
            reason = format("the %s of field %u takes %zu bytes where %zu suffice (a longer "
                            "form than the encoder writes)",
                            what, number, v.length, n);
        } else {
            reason = format("the %s of field %u has bits above the 64th set in its tenth "
                            "byte, which the decoder drops",
                            what, number);
        }
        problems_.push_back({base_ + pos, reason});
    }

    // After a whole decode every level must have been read to its end, but for skipped
    // tag bytes.
    bool close_all() {
        if (stack_.empty()) {
            return false;
        }
        return close_above(0) && skip_ignored(stack_[0].cursor, stack_[0].end) == stack_[0].end;
    }

    // Closes the levels deeper than @p level; each must have been read to its end, but
    // for skipped tag bytes.
    bool close_above(size_t level) {
        while (stack_.size() > level + 1) {
            Level &top = stack_.back();
            if (skip_ignored(top.cursor, top.end) != top.end) {
                return false;
            }
            stack_.pop_back();
        }
        return true;
    }

    void note_high_field(uint8_t number, size_t pos) {
        if (number > 15 && !high_field_) {
            high_field_ = true;
            high_field_offset_ = base_ + pos;
            high_field_number_ = number;
        }
    }

    const uint8_t *buf_;
    size_t len_;
    size_t base_;
    std::vector<Field> *out_ = nullptr;
    std::vector<Level> stack_;
    std::vector<Problem> problems_;
    bool high_field_ = false;
    size_t high_field_offset_ = 0;
    uint8_t high_field_number_ = 0;
};

int Walker::msg_entered(const protobuf_decoder_msg *msg) noexcept {
    try {
        if (msg->is_main) {
            stack_.clear();
            stack_.push_back(Level{msg, 0, len_, 0, out_, nullptr});
            return 0;
        }
        const size_t level = path_length(msg) - 1;
        if (level == 0 || level > stack_.size() || !is_parent(stack_[level - 1].msg, msg)) {
            return kCallbackMismatch;
        }
        if (!close_above(level - 1)) {
            return kCallbackMismatch;
        }
        Level &parent = stack_.back();
        const size_t pos = skip_ignored(parent.cursor, parent.end);
        if (pos >= parent.end) {
            return kCallbackMismatch;
        }
        const uint8_t tag = buf_[pos];
        const auto number = static_cast<uint8_t>(tag >> kTagShift);
        if ((tag & kWireTypeMask) != PROTOBUF_WIRE_LEN ||
            number != static_cast<uint8_t>(msg->path[level])) {
            return kCallbackMismatch;
        }
        const Varint length = read_varint(buf_ + pos + 1, parent.end - pos - 1);
        const size_t start = pos + 1 + length.length;
        if (!length.complete || length.value > parent.end - start) {
            return kCallbackMismatch;
        }
        check_varint(pos + 1, length, "length", number);
        note_high_field(number, pos);
        const size_t end = start + static_cast<size_t>(length.value);
        parent.cursor = end;

        Field field;
        field.number = number;
        field.kind = Kind::Message;
        field.offset = base_ + pos;
        field.payload_offset = base_ + start;
        parent.fields->push_back(std::move(field));
        Field *holder = &parent.fields->back();
        stack_.push_back(Level{msg, start, end, start, &holder->fields, holder});
        return 0;
    } catch (const std::bad_alloc &) {
        return kCallbackNoMemory;
    }
}

int Walker::field_found(protobuf_decoder_field *record) noexcept {
    try {
        const size_t level = path_length(record->msg) - 1;
        if (level >= stack_.size() || stack_[level].msg != record->msg) {
            return kCallbackMismatch;
        }
        if (!close_above(level)) {
            return kCallbackMismatch;
        }
        Level &current = stack_.back();
        const size_t pos = skip_ignored(current.cursor, current.end);
        if (pos >= current.end) {
            return kCallbackMismatch;
        }
        const uint8_t tag = buf_[pos];
        if ((tag >> kTagShift) != record->field_number ||
            (tag & kWireTypeMask) != record->wire_type) {
            return kCallbackMismatch;
        }
        note_high_field(record->field_number, pos);
        Field field;
        field.number = record->field_number;
        field.offset = base_ + pos;
        const size_t value_pos = pos + 1;
        const size_t remaining = current.end - value_pos;
        switch (record->wire_type) {
        case PROTOBUF_WIRE_VARINT: {
            const Varint v = read_varint(buf_ + value_pos, remaining);
            uint64_t value = 0;
            if (!v.complete || v.value != record->value ||
                protobuf_decoder_read_uint64(record, nullptr, &value) != PROTOBUF_DECODER_OK) {
                return kCallbackMismatch;
            }
            check_varint(value_pos, v, "value", field.number);
            field.kind = Kind::Varint;
            field.value = value;
            current.cursor = value_pos + v.length;
            break;
        }
        case PROTOBUF_WIRE_FIXED64: {
            uint64_t value = 0;
            if (remaining < kFixed64Size || record->data != buf_ + value_pos ||
                protobuf_decoder_read_fixed64(record, nullptr, &value) != PROTOBUF_DECODER_OK) {
                return kCallbackMismatch;
            }
            field.kind = Kind::Fixed64;
            field.value = value;
            current.cursor = value_pos + kFixed64Size;
            break;
        }
        case PROTOBUF_WIRE_FIXED32: {
            uint32_t value = 0;
            if (remaining < kFixed32Size || record->data != buf_ + value_pos ||
                protobuf_decoder_read_fixed32(record, nullptr, &value) != PROTOBUF_DECODER_OK) {
                return kCallbackMismatch;
            }
            field.kind = Kind::Fixed32;
            field.value32 = value;
            current.cursor = value_pos + kFixed32Size;
            break;
        }
        case PROTOBUF_WIRE_LEN: {
            const Varint length = read_varint(buf_ + value_pos, remaining);
            const size_t start = value_pos + length.length;
            if (!length.complete || length.value != record->value || record->data != buf_ + start ||
                length.value > current.end - start) {
                return kCallbackMismatch;
            }
            check_varint(value_pos, length, "length", field.number);
            const auto size = static_cast<size_t>(length.value);
            field.kind = Kind::Payload;
            field.payload.assign(reinterpret_cast<const char *>(record->data), size);
            field.payload_offset = base_ + start;
            current.cursor = start + size;
            break;
        }
        default:
            return kCallbackMismatch;
        }
        current.fields->push_back(std::move(field));
        return 0;
    } catch (const std::bad_alloc &) {
        return kCallbackNoMemory;
    }
}

extern "C" {
static int on_msg(protobuf_decoder *, const protobuf_decoder_msg *msg, void *user_data) {
    return static_cast<Walker *>(user_data)->msg_entered(msg);
}
static int on_field(protobuf_decoder *, protobuf_decoder_field *field, void *user_data) {
    return static_cast<Walker *>(user_data)->field_found(field);
}
}

ReadFailure Walker::describe(int code) {
    ReadFailure failure;
    if (code == kCallbackNoMemory) {
        failure.reason = "out of memory";
        return failure;
    }
    if (code == kCallbackMismatch) {
        failure.reason = "internal error: the decoder's callbacks do not match the bytes "
                         "(the library and zelpb read this message differently)";
        return failure;
    }
    if (code == PROTOBUF_DECODER_ERR_INVALID && len_ < kMinMessageSize) {
        failure.offset = base_;
        failure.reason = len_ == 0 ? "the input is empty; the decoder reads a message of at "
                                     "least 2 bytes (a tag and a value)"
                                   : "the input holds 1 byte; the decoder reads a message of at "
                                     "least 2 bytes (a tag and a value)";
        return failure;
    }
    if (stack_.empty()) {
        failure.offset = base_;
        failure.reason = format("the decoder refused the message (code %d)", code);
        return failure;
    }
    if (code == PROTOBUF_DECODER_ERR_INVALID) {
        // Only a registered nested message's body can be too short once the main
        // message was entered; it is the innermost level.
        const Level &top = stack_.back();
        failure.offset = top.holder != nullptr ? top.holder->offset : base_ + top.start;
        failure.reason = format("field %u, registered as a message, has a body of %zu byte%s; "
                                "the decoder reads a message of at least 2 bytes "
                                "(decoder code -1)",
                                top.holder != nullptr ? top.holder->number : 0u,
                                top.end - top.start, top.end - top.start == 1 ? "" : "s");
        return failure;
    }
    // Levels read to their end are done; the failure lies in the innermost one that is not.
    while (stack_.size() > 1) {
        Level &top = stack_.back();
        if (skip_ignored(top.cursor, top.end) != top.end) {
            break;
        }
        stack_.pop_back();
    }
    Level &level = stack_.back();
    const size_t pos = skip_ignored(level.cursor, level.end);
    std::string where = "the input";
    if (level.holder != nullptr) {
        where = format("the message in field %u (offsets %zu to %zu)", level.holder->number,
                       base_ + level.start, base_ + level.end);
    }
    failure.offset = base_ + pos;
    if (pos >= level.end) {
        failure.reason = format("the decoder stopped with code %d", code);
        return failure;
    }
    const uint8_t tag = buf_[pos];
    const unsigned number = tag >> kTagShift;
    const size_t value_pos = pos + 1;
    const size_t remaining = level.end - value_pos;
    switch (code) {
    case PROTOBUF_DECODER_ERR_VARINT_TRUNCATED:
        failure.reason = format("field %u (varint): %s ends inside the value's varint "
                                "(decoder code -101, varint truncated)",
                                number, where.c_str());
        break;
    case PROTOBUF_DECODER_ERR_LENGTH_TRUNCATED:
        failure.reason = format("field %u (length-delimited): %s ends inside the length's "
                                "varint (decoder code -102, length truncated)",
                                number, where.c_str());
        break;
    case PROTOBUF_DECODER_ERR_LENGTH_PAST_END: {
        const Varint length = read_varint(buf_ + value_pos, remaining);
        const size_t left = remaining - length.length;
        failure.reason =
            format("field %u (length-delimited): the length %" PRIu64
                   " runs past the end of %s, where %zu byte%s "
                   "(decoder code -103, length past end)",
                   number, length.value, where.c_str(), left, left == 1 ? " remains" : "s remain");
        break;
    }
    case PROTOBUF_DECODER_ERR_LENGTH_SKIP_PAST_END:
        failure.reason = format("field %u (length-delimited): the value runs past the end of %s "
                                "(decoder code -104, length skip past end)",
                                number, where.c_str());
        break;
    case PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED:
        failure.reason = format("field %u (fixed32): a fixed32 takes 4 bytes, and %s has %zu "
                                "left (decoder code -105, fixed32 truncated)",
                                number, where.c_str(), remaining);
        break;
    case PROTOBUF_DECODER_ERR_FIXED32_SKIP_PAST_END:
        failure.reason = format("field %u (fixed32): the value runs past the end of %s "
                                "(decoder code -106, fixed32 skip past end)",
                                number, where.c_str());
        break;
    case PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED:
        failure.reason = format("field %u (fixed64): a fixed64 takes 8 bytes, and %s has %zu "
                                "left (decoder code -107, fixed64 truncated)",
                                number, where.c_str(), remaining);
        break;
    case PROTOBUF_DECODER_ERR_FIXED64_SKIP_PAST_END:
        failure.reason = format("field %u (fixed64): the value runs past the end of %s "
                                "(decoder code -108, fixed64 skip past end)",
                                number, where.c_str());
        break;
    default:
        failure.reason = format("field %u: the decoder stopped with code %d", number, code);
        break;
    }
    failure.reason += hint(failure.offset);
    return failure;
}

bool is_text_like(const std::string &payload) {
    for (char c : payload) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

bool is_string(const std::string &payload) {
    return payload.find('\0') == std::string::npos &&
           is_utf8_string_len(payload.data(), payload.size()) != 0;
}

void classify(std::vector<Field> &fields, size_t depth, bool guess);

// A payload shown as a nested message must give back its bytes exactly: the decoder
// reads all of it, no byte is stepped over, and the library's encoder writes it again
// unchanged. Anything less stays bytes, which always gives back what it holds.
bool read_as_message(Field &field, size_t depth) {
    if (depth > kMaxDepth || field.payload.size() < kMinMessageSize) {
        return false;
    }
    std::vector<Field> fields;
    Walker walker(reinterpret_cast<const uint8_t *>(field.payload.data()), field.payload.size(),
                  field.payload_offset);
    if (walker.run({}, fields) != PROTOBUF_DECODER_OK || !walker.problems().empty()) {
        return false;
    }
    classify(fields, depth, true);
    if (count_fields(fields) > kMaxFields) {
        return false;
    }
    std::vector<uint8_t> bytes;
    WriteFailure ignored;
    if (!write_message(fields, bytes, ignored) || bytes.size() != field.payload.size() ||
        !std::equal(bytes.begin(), bytes.end(),
                    reinterpret_cast<const uint8_t *>(field.payload.data()))) {
        return false;
    }
    field.fields = std::move(fields);
    field.payload.clear();
    field.kind = Kind::Message;
    return true;
}

// Tells the payloads at @p depth apart. Printable text stays a string even where it also
// reads as a message: both forms give back the same bytes, and text is what a reader
// expects to see there.
void classify(std::vector<Field> &fields, size_t depth, bool guess) {
    for (Field &field : fields) {
        if (field.kind == Kind::Message) {
            classify(field.fields, depth + 1, guess);
            continue;
        }
        if (field.kind != Kind::Payload) {
            continue;
        }
        const bool text = is_string(field.payload);
        if (text && is_text_like(field.payload)) {
            field.kind = Kind::String;
        } else if (guess && read_as_message(field, depth + 1)) {
            // now a message
        } else {
            field.kind = text ? Kind::String : Kind::Bytes;
        }
    }
}

} // namespace

bool read_message(const std::vector<uint8_t> &input, const ReadOptions &options,
                  std::vector<Field> &fields, ReadFailure &failure, std::string &note) {
    // The decoder counts in 32 bits; on a 32-bit target every buffer fits.
    if (input.size() != static_cast<uint32_t>(input.size())) {
        failure.offset = 0;
        failure.reason = "the input is larger than the decoder reads (4294967295 bytes)";
        return false;
    }
    fields.clear();
    Walker walker(input.data(), input.size(), 0);
    const int rc = walker.run(options.msg_paths, fields);
    ReadFailure first;
    bool failed = false;
    if (rc != PROTOBUF_DECODER_OK) {
        first = walker.describe(rc);
        failed = true;
    }
    // What the decoder read but the encoder cannot write back comes first when it lies
    // before the point where the decode gave up.
    const std::vector<Problem> &problems = walker.problems();
    auto earliest =
        std::min_element(problems.begin(), problems.end(),
                         [](const Problem &a, const Problem &b) { return a.offset < b.offset; });
    if (earliest != problems.end() && (!failed || earliest->offset < first.offset)) {
        failure.offset = earliest->offset;
        failure.reason = earliest->reason +
                         "; zelpb shows only what encodes back to the same bytes" +
                         walker.hint(earliest->offset);
        return false;
    }
    if (failed) {
        failure = first;
        return false;
    }
    classify(fields, 0, options.msg_paths.empty());

    if (count_fields(fields) > kMaxFields) {
        note = format("the message holds %zu fields and nested messages, more than one encoder "
                      "holds (%zu); zelpb encode cannot write it back",
                      count_fields(fields), kMaxFields);
        return true;
    }
    std::vector<uint8_t> bytes;
    WriteFailure write_failure;
    if (!write_message(fields, bytes, write_failure) || bytes != input) {
        size_t at = 0;
        while (at < bytes.size() && at < input.size() && bytes[at] == input[at]) {
            ++at;
        }
        failure.offset = at;
        failure.reason = write_failure.reason.empty()
                             ? "internal error: the message as read does not encode back to the "
                               "same bytes"
                             : "internal error: " + write_failure.reason;
        return false;
    }
    return true;
}

} // namespace zelpb
