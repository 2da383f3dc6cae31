// The reader of a dump: a message's bytes walked through the library's decoder as any
// caller would use it, each field handed to the text or the JSON display (dump.h).
//
// The decoder hands out each field's number, wire type and value, and for wire types 1,
// 2 and 5 a pointer to the payload; it steps over tag bytes of wire types 3, 4, 6 and 7
// and reads varints of any length without a word. So the reader places every field where
// the encoder would write it, and checks that by writing the fields again with the
// encoder and comparing the bytes with the input, a block of fields at a time: what
// compares equal is printed, and the first difference is where the input stops being
// what dump can show (a stepped-over tag byte or a longer varint than needed).
//
// Nothing is kept but the block in hand: the fields are printed as they are read, and
// payloads stay in the input. A nested message is read with a decoder of its own over
// its payload: one registered with --msg is printed as it is read; a guessed one only
// after a first reading proved that it gives back its bytes exactly.
#include "wire_reader.h"
#include "dump.h"

#include "text_printer.h"
#include "wire.h"
#include "wire_writer.h"

#include "json_printer.h"
#include "reading.h"
#include "schema.h"

#include <zelplatform.h>
#include <zelprotobuf.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <unordered_map>

namespace zelpb {

std::string format(const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(text);
}

namespace {

// Results of our own callbacks, positive so that they never meet the decoder's codes.
constexpr int kCallbackStop = 1;

// A block of fields compared at once: few enough for one encoder, small enough to keep
// the memory of a dump flat.
constexpr size_t kBlockFields = 4096;
constexpr size_t kBlockBytes = 1 << 20;
// Why bytes that the decoder reads are still refused: said in the output's comment, left
// out of the one line on standard error.
constexpr char kOnlyExact[] = "; zelpb shows only what encodes back to the same bytes";

bool is_skipped_wire_type(unsigned wire_type) {
    return wire_type != PROTOBUF_WIRE_VARINT && wire_type != PROTOBUF_WIRE_FIXED64 &&
           wire_type != PROTOBUF_WIRE_LEN && wire_type != PROTOBUF_WIRE_FIXED32;
}

extern "C" {
static int on_field(protobuf_decoder *dec, protobuf_decoder_field *field, void *user_data);
}

// How the decoder of a depth was set up.
enum class Setup {
    Ready,
    NoMemory, // the registration could not allocate its descriptor
    Refused,  // the init or the registration refused its arguments
};

} // namespace

// Why a payload of one byte is no message.
std::string one_byte_body() {
    return "a body of 1 byte; " + shortest_message();
}

std::string shortest_message() {
    return format("the decoder reads a message of at least %zu bytes", kMinMessageSize);
}

// A reason as the line on standard error gives it: without the explanation of kOnlyExact.
std::string short_reason(std::string reason) {
    const size_t at = reason.find(kOnlyExact);
    if (at != std::string::npos) {
        reason.erase(at, sizeof kOnlyExact - 1);
    }
    return reason;
}

// What the bodies at one depth share, as one body at a depth is read at a time: a
// decoder with the main message registered, and the block of fields in hand.
struct Dump::DepthDecoder {
    DepthDecoder() {
        if (protobuf_decoder_init(&dec, nullptr, on_field, this) != PROTOBUF_DECODER_OK) {
            setup = Setup::Refused;
            return;
        }
        const int rc = protobuf_decoder_append_msg(&dec, 0, nullptr, 0, PROTOBUF_DECODER_PATH_END);
        setup = rc == PROTOBUF_DECODER_OK              ? Setup::Ready
                : rc == PROTOBUF_DECODER_ERR_NO_MEMORY ? Setup::NoMemory
                                                       : Setup::Refused;
    }
    ~DepthDecoder() { protobuf_decoder_exit(&dec); }
    DepthDecoder(const DepthDecoder &) = delete;
    DepthDecoder &operator=(const DepthDecoder &) = delete;

    protobuf_decoder dec{};
    Setup setup = Setup::Ready;
    Body *body = nullptr; // the body being read, which the callbacks serve
    std::vector<Record> block;
};

Dump::Dump(const uint8_t *in, size_t n, const DumpOptions &o, Output &output, DumpResult &r)
    : input(in), size(n), options(o), out(output), result(r), json_printer(output, o.print.offsets),
      pin_met(o.pins.size(), false) {
    standard = o.standard_tags;
    if (o.json) {
        json = &json_printer;
    }
}

Dump::~Dump() = default;

void Dump::report(size_t depth, size_t offset, const std::string &reason, bool at_tag) {
    if (failed) {
        return;
    }
    failed = true;
    std::string tags;
    if (at_tag && !options.own_tags && offset < size && (input[offset] & kContinuation) != 0) {
        tags = standard_tag_hint(offset);
    }
    if (high_field && high_offset < at(offset)) {
        tags += " (" + high_note() + ")";
    }
    const std::string line = format("offset %" PRIu64 ": ", at(offset)) + reason;
    // JSON holds no comments: the reason goes to standard error alone.
    if (json == nullptr) {
        print_comment(out, depth, line + tags);
    }
    if (offset < size && json == nullptr) {
        print_comment(out, depth,
                      format("bytes %" PRIu64 " to %" PRIu64 ", not shown:", at(offset), at(size)));
        print_hex_comment(out, depth, input + offset, size - offset);
    }
    if (reported) {
        // A stream goes on after a message that does not read: the first one is the dump's.
        return;
    }
    reported = true;
    result.malformed = true;
    result.reason = short_reason(line);
    if (!tags.empty()) {
        result.reason += "; see the output's comment on standard tags";
    }
    if (base == 0 && size >= 2 && input[0] == 0x1f && input[1] == 0x8b) {
        result.reason += "; the input starts with 1f 8b, the gzip magic: decompress it "
                         "first (gunzip -c)";
    }
}

Dump::DepthDecoder &Dump::decoder_at(size_t depth) {
    while (decoders.size() <= depth) {
        decoders.emplace_back(new DepthDecoder);
    }
    return *decoders[depth];
}

void Dump::misfit(size_t depth, size_t offset, const std::string &reason) {
    const std::string line = format("offset %" PRIu64 ": ", at(offset)) + reason + "; shown raw";
    if (json == nullptr) {
        print_comment(out, depth, line);
    }
    if (!result.malformed) {
        result.malformed = true;
        result.reason = short_reason(line);
    }
}

void Dump::left_out_misfit(size_t offset, const std::string &reason) {
    if (!result.malformed) {
        result.malformed = true;
        result.reason = short_reason(format("offset %" PRIu64 ": ", at(offset)) + reason) +
                        "; left out of the JSON";
    }
}

void Dump::left_out(unsigned number, size_t offset) {
    if (left_out_count++ == 0) {
        left_out_first = format("field %u of the message at offset %zu", number, offset);
    }
}

const Reading *Dump::pin(const std::vector<int> &path) {
    for (size_t i = 0; i < options.pins.size(); ++i) {
        if (options.pins[i].path == path) {
            pin_met[i] = true;
            return &options.pins[i].reading;
        }
    }
    return nullptr;
}

bool Dump::registered(const std::vector<int> &path) const {
    for (const std::vector<int> &p : options.msg_paths) {
        if (p == path) {
            return true;
        }
    }
    return false;
}

bool Body::run() {
    if (dump_.json != nullptr && prints() && pass_.filter == kAllFields) {
        return run_json();
    }
    if (merged_ == nullptr) {
        return read_range();
    }
    for (const Range &range : *merged_) {
        if (range.end == range.start) {
            continue;
        }
        start_ = range.start;
        end_ = range.end;
        cursor_ = start_;
        block_start_ = start_;
        if (!read_range()) {
            return false;
        }
    }
    return true;
}

// True when the body holds no field: its payloads are empty (one of 1 byte is no message).
bool Body::holds_nothing() const {
    if (merged_ == nullptr) {
        return end_ - start_ < kMinMessageSize;
    }
    for (const Range &range : *merged_) {
        if (range.end - range.start >= kMinMessageSize) {
            return false;
        }
    }
    return true;
}

// Reads [start_, end_) with the decoder of this depth.
bool Body::read_range() {
    if (dump_.standard) {
        return read_standard();
    }
    Dump::DepthDecoder &decoder = dump_.decoder_at(depth_);
    if (decoder.setup != Setup::Ready) {
        if (decoder.setup == Setup::NoMemory) {
            dump_.no_memory();
            return false;
        }
        return fail(start_, "internal error: the decoder cannot be set up");
    }
    Body *const outer = decoder.body;
    decoder.body = this;
    block_.swap(decoder.block);
    const int rc = protobuf_decoder_decode(&decoder.dec, dump_.input + start_,
                                           static_cast<uint32_t>(end_ - start_));
    bool ok = false;
    if (rc == kCallbackStop || dump_.stopped() || checked_bad_) {
        ok = false;
    } else if (rc != PROTOBUF_DECODER_OK && mode_ == Mode::Check && !rules_.compares_to_stop) {
        // A guess wants only the no: the reason, which it never shows, is not written.
        size_t offset = cursor_;
        const std::string reason = rules_.keeps_reason ? decoder_reason(rc, offset) : "";
        ok = fail(offset, reason);
    } else if (rc == PROTOBUF_DECODER_OK) {
        ok = end_block(end_);
    } else if (end_block(cursor_)) {
        // The fields before the failure were shown, as they compared equal; then the
        // failure.
        size_t offset = cursor_;
        const std::string reason = decoder_reason(rc, offset);
        ok = fail(offset, reason);
    }
    block_.clear();
    block_.swap(decoder.block);
    decoder.body = outer;
    return ok;
}

int Body::field_found(protobuf_decoder_field *field) noexcept {
    try {
        Record record;
        record.offset = cursor_;
        record.number = field->field_number;
        record.wire_type = static_cast<uint8_t>(field->wire_type);
        size_t expected = cursor_ + 1; // the payload's offset, were the field in place
        size_t size = 0;
        int rc = PROTOBUF_DECODER_OK;
        switch (field->wire_type) {
        case PROTOBUF_WIRE_VARINT:
            rc = protobuf_decoder_read_uint64(field, nullptr, &record.value);
            cursor_ += 1 + varint_size(record.value);
            break;
        case PROTOBUF_WIRE_FIXED64:
            rc = protobuf_decoder_read_fixed64(field, nullptr, &record.value);
            size = kFixed64Size;
            break;
        case PROTOBUF_WIRE_FIXED32:
            rc = protobuf_decoder_read_fixed32(field, nullptr, &record.value32);
            size = kFixed32Size;
            break;
        case PROTOBUF_WIRE_LEN:
            record.value = field->value;
            size = static_cast<size_t>(field->value);
            expected += varint_size(field->value);
            break;
        default:
            rc = PROTOBUF_DECODER_ERR_INVALID;
            break;
        }
        // Field 0 is no field a schema can declare: a payload that holds one is text or
        // bytes to a guess (protoc shows it as bytes too).
        if (record.number == 0 && mode_ == Mode::Check && rules_.refuses_field_zero) {
            checked_bad_ = true;
            return kCallbackStop;
        }
        if (rc != PROTOBUF_DECODER_OK) {
            fail(record.offset, format("internal error: the decoder's reader refused field %u "
                                       "(code %d)",
                                       record.number, rc));
            return kCallbackStop;
        }
        bool misplaced = false;
        if (field->wire_type != PROTOBUF_WIRE_VARINT) {
            record.data = field->data;
            const auto at = static_cast<size_t>(field->data - dump_.input);
            misplaced = at != expected;
            cursor_ = at + size;
        }
        return take(record, misplaced);
    } catch (const std::bad_alloc &) {
        dump_.no_memory();
        return kCallbackStop;
    }
}

int Body::take(const Record &record, bool misplaced) noexcept {
    try {
        if (pass_.filter == kCountFields) {
            const std::string why = type_ != nullptr ? json_misfit(record) : std::string();
            if (!why.empty()) {
                pass_.misfits.push_back(record.offset);
                dump_.left_out_misfit(record.offset, why);
            } else {
                ++pass_.counts.of(record.number);
                pass_.last_at.of(record.number) = record.offset;
            }
            return dump_.stopped() ? kCallbackStop : 0;
        }
        if (pass_.filter >= 0 && (static_cast<int>(record.number) != pass_.filter ||
                                  left_out(record) || pass_.skip > 0)) {
            if (static_cast<int>(record.number) == pass_.filter && !left_out(record)) {
                --pass_.skip;
            }
            return 0;
        }
        if (pass_.gathered != nullptr) {
            pass_.gathered->push_back(record);
            return 0;
        }
        block_.push_back(record);
        // A field that is not where the encoder would put it ends the block at once: the
        // comparison then finds what lies in between.
        if (misplaced || block_.size() >= kBlockFields || cursor_ - block_start_ >= kBlockBytes) {
            if (!end_block(cursor_)) {
                return kCallbackStop;
            }
        }
        return 0;
    } catch (const std::bad_alloc &) {
        dump_.no_memory();
        return kCallbackStop;
    }
}

namespace {
extern "C" {
static int on_field(protobuf_decoder *, protobuf_decoder_field *field, void *user_data) {
    return static_cast<Dump::DepthDecoder *>(user_data)->body->field_found(field);
}
}
} // namespace

// Compares the block with the input up to @p span_end and shows what compared equal,
// then the fault if there is one.
bool Body::end_block(size_t span_end) {
    size_t good = block_.size();
    size_t offset = 0;
    std::string reason;
    // The standard scanner holds each field to what its writer gives back as it reads.
    const bool same =
        mode_ == Mode::Trusted || dump_.standard || compare_block(span_end, good, offset, reason);
    if (prints()) {
        for (size_t i = 0; i < good; ++i) {
            if (!show(block_[i])) {
                return false;
            }
        }
    }
    if (!same) {
        return dump_.stopped() ? false : fail(offset, reason);
    }
    block_.clear();
    block_start_ = span_end;
    return true;
}

// True when the block encodes to the input's bytes up to @p span_end. Otherwise the
// fields before the first difference are counted in @p good, and the difference is
// explained.
bool Body::compare_block(size_t span_end, size_t &good, size_t &offset, std::string &reason) {
    Mismatch mismatch;
    const Comparison result =
        compare_encoded(block_.data(), block_.size(), dump_.input + block_start_,
                        span_end - block_start_, mismatch);
    if (result == Comparison::Same) {
        return true;
    }
    good = 0;
    if (result == Comparison::NoMemory) {
        dump_.no_memory();
        return false;
    }
    if (mode_ == Mode::Check && !rules_.keeps_reason) {
        return false; // a guess shows neither the fields before the difference nor why
    }
    const size_t at = block_start_ + mismatch.at;
    // The first field whose bytes do not all lie before the difference is at fault.
    while (good < block_.size()) {
        const Place place = place_of(dump_, block_[good]);
        if (at < static_cast<size_t>(place.offset) + place.length) {
            break;
        }
        ++good;
    }
    offset = at;
    reason = result == Comparison::Refused
                 ? format("internal error: the encoder refused a field (code %d)", mismatch.code)
                 : mismatch_reason(good, at, offset);
    return false;
}

// Why the input differs at @p at from what the encoder writes for field @p index of the
// block (or, past the last field, for nothing at all); the offset to report goes to
// @p offset.
std::string Body::mismatch_reason(size_t index, size_t at, size_t &offset) {
    const uint8_t *in = dump_.input;
    const size_t tag_at = index < block_.size() ? block_[index].offset : at;
    at_tag_ = at == tag_at;
    if (at == tag_at && tag_at < end_ && is_skipped_wire_type(in[tag_at] & kWireTypeMask)) {
        offset = tag_at;
        const unsigned wire_type = in[tag_at] & kWireTypeMask;
        return format("tag byte 0x%02x (field %u) has wire type %u (%s), which the decoder "
                      "steps over without reading a value and the encoder never writes",
                      in[tag_at], static_cast<unsigned>(in[tag_at] >> kTagShift), wire_type,
                      wire_type_name(wire_type)) +
               kOnlyExact;
    }
    if (index < block_.size() && at > tag_at) {
        const Record &r = block_[index];
        const char *what = r.wire_type == PROTOBUF_WIRE_LEN ? "length" : "value";
        const Varint v = read_varint(in + tag_at + 1, end_ - tag_at - 1);
        const VarintFault fault = varint_fault(in + tag_at + 1, v);
        offset = tag_at + 1;
        if (fault != VarintFault::None && fault != VarintFault::Cut) {
            return format("the %s of field %u ", what, static_cast<unsigned>(r.number)) +
                   varint_fault_reason(fault, v) + kOnlyExact;
        }
    }
    offset = at;
    return "internal error: the fields as read do not encode back to the same bytes";
}

std::string Body::where() const {
    if (holder_ == nullptr) {
        return dump_.options.delimited || dump_.options.grpc ? "the message" : "the input";
    }
    return format("the message in field %u (offsets %" PRIu64 " to %" PRIu64 ")", holder_->number,
                  dump_.at(start_), dump_.at(end_));
}

// Where and why the decoder stopped with @p code, the fields before it having compared
// equal: it stopped at the tag at the cursor, or a tag byte it stepped over lies there.
std::string Body::decoder_reason(int code, size_t &offset) {
    const uint8_t *in = dump_.input;
    const size_t pos = cursor_;
    offset = pos;
    if (pos >= end_) {
        return format("the decoder stopped with code %d", code);
    }
    if (is_skipped_wire_type(in[pos] & kWireTypeMask)) {
        size_t ignored = 0;
        return mismatch_reason(block_.size(), pos, ignored);
    }
    at_tag_ = true;
    const unsigned number = in[pos] >> kTagShift;
    const size_t value_at = pos + 1;
    const size_t remaining = end_ - value_at;
    const std::string in_what = where();
    switch (code) {
    case PROTOBUF_DECODER_ERR_VARINT_TRUNCATED:
        return format("field %u (varint): %s ends inside the value's varint (decoder code %d, "
                      "varint truncated)",
                      number, in_what.c_str(), code);
    case PROTOBUF_DECODER_ERR_LENGTH_TRUNCATED:
        return format("field %u (length-delimited): %s ends inside the length's varint (decoder "
                      "code %d, length truncated)",
                      number, in_what.c_str(), code);
    case PROTOBUF_DECODER_ERR_LENGTH_PAST_END: {
        const Varint length = read_varint(in + value_at, remaining);
        const size_t left = remaining - length.length;
        return format("field %u (length-delimited): the length %" PRIu64
                      " runs past the end of %s, where %zu byte%s (decoder code %d, length "
                      "past end)",
                      number, length.value, in_what.c_str(), left,
                      left == 1 ? " remains" : "s remain", code);
    }
    case PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED:
        return format("field %u (fixed32): a fixed32 takes %zu bytes, and %s has %zu left "
                      "(decoder code %d, fixed32 truncated)",
                      number, kFixed32Size, in_what.c_str(), remaining, code);
    case PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED:
        return format("field %u (fixed64): a fixed64 takes %zu bytes, and %s has %zu left "
                      "(decoder code %d, fixed64 truncated)",
                      number, kFixed64Size, in_what.c_str(), remaining, code);
    default:
        return format("field %u: the decoder stopped with code %d", number, code);
    }
}

Place place_of(const Dump &dump, const Record &record) {
    Place place;
    place.offset = record.offset;
    switch (record.wire_type) {
    case PROTOBUF_WIRE_VARINT:
        place.length = record.tag_size + varint_size(record.value);
        break;
    case PROTOBUF_WIRE_FIXED64:
        place.length = record.tag_size + kFixed64Size;
        break;
    case PROTOBUF_WIRE_FIXED32:
        place.length = record.tag_size + kFixed32Size;
        break;
    case kGroupStartWireType:
        // The start tag, the fields, and the end tag of the same size.
        place.length = 2 * size_t{record.tag_size} + static_cast<size_t>(record.value);
        break;
    default:
        place.length = static_cast<size_t>(record.data - dump.input) - record.offset +
                       static_cast<size_t>(record.value);
        break;
    }
    return place;
}

Place shown_place(const Dump &dump, const Record &record) {
    Place place = place_of(dump, record);
    place.offset = dump.at(static_cast<size_t>(place.offset));
    return place;
}

bool Body::show(const Record &record) {
    if (dump_.stopped()) {
        return false;
    }
    ++dump_.shown;
    if (record.number >= kFirstOwnTagField && !dump_.standard) {
        dump_.saw_high_field(record.number, record.offset);
        // encode --schema writes standard tags unless the text says otherwise.
        if (dump_.options.schema_type != nullptr && dump_.json == nullptr && !dump_.own_line) {
            dump_.own_line = true;
            print_comment(dump_.out, depth_, kOwnTagsLine + 2);
        }
    }
    if (dump_.json != nullptr) {
        return show_json(record);
    }
    const SchemaField *field = type_ != nullptr ? type_->by_number(record.number) : nullptr;
    const Reading *pin = pin_of(record.number);
    if (record.wire_type == kGroupStartWireType) {
        return show_group(record, pin, field);
    }
    if (pin != nullptr || field != nullptr) {
        return show_chosen(record, pin, field);
    }
    if (record.wire_type == PROTOBUF_WIRE_LEN) {
        return show_payload(record);
    }
    show_scalar(record);
    return !dump_.stopped();
}

// One pass over the body in Trusted mode: fields of @p filter only, after @p skip of them.
bool Body::pass(int filter, size_t skip) {
    const Mode mode = mode_;
    mode_ = Mode::Trusted;
    pass_.filter = filter;
    pass_.skip = skip;
    if (filter == kCountFields) {
        pass_.counts.clear();
        pass_.last_at.clear();
        pass_.misfits.clear();
    }
    cursor_ = start_;
    block_start_ = start_;
    const bool ok = run();
    mode_ = mode;
    pass_.filter = kAllFields;
    return ok;
}

// The reading pinned to field @p number of this body, or null.
const Reading *Body::pin_of(unsigned number) {
    if (dump_.options.pins.empty()) {
        return nullptr;
    }
    path_.push_back(static_cast<int>(number));
    const Reading *pin = dump_.pin(path_);
    path_.pop_back();
    return pin;
}

// Shows one message of the input, [start, end); false when the dump stopped.
bool dump_message(Dump &dump, size_t start, size_t end) {
    std::vector<int> path;
    const size_t size = end - start;
    dump.own_line = false;
    if (!dump.options.own_tags && !dump.options.standard_tags) {
        choose_reading(dump, start, end);
    }
    if (dump.standard && dump.json == nullptr && size > 0) {
        // So that encode writes the text back in the same tags.
        dump.out.put(kStandardTagsLine);
        dump.out.put(", as other libraries write them\n");
    }
    if (size == 0 && !dump.options.delimited && dump.json != nullptr) {
        dump.json->empty_line();
        return true;
    }
    if (size == 0 && !dump.options.delimited) {
        // What protoc writes for a message whose fields all hold their defaults.
        print_comment(dump.out, 0,
                      "an empty message (0 bytes); the library's decoder refuses an empty "
                      "buffer, and zelpb encode writes this text as 0 bytes");
        return true;
    }
    if (size < kMinMessageSize) {
        // A stream's empty messages are never read: one byte is left.
        const char *what =
            dump.options.delimited || dump.options.grpc ? "the message" : "the input";
        dump.report(0, start,
                    std::string(what) + " holds 1 byte; " + shortest_message() +
                        " (a tag and a value)",
                    true);
        return false;
    }
    Body body(dump, start, end, 0, Mode::Print, path, nullptr, dump.options.schema_type);
    if (!body.run()) {
        return false;
    }
    if (dump.json != nullptr) {
        dump.json->end_line();
    }
    return true;
}

void note_size(Dump &dump, const char *what) {
    // encode writes standard tags without the encoder's node limit.
    if (dump.shown > kMaxFields && dump.result.note.empty() && !dump.standard) {
        dump.result.note = format("%s holds %zu fields and nested messages, more than one "
                                  "encoder holds (%zu); zelpb encode cannot write it back",
                                  what, dump.shown, kMaxFields);
    }
}

// A pin that no field of the input met had no effect: say so, for each path not below
// another such pin (a pin's prefixes are pins of their own, met or not with it).
void warn_unmet_pins(Dump &dump) {
    const std::vector<Pin> &pins = dump.options.pins;
    for (size_t i = 0; i < pins.size(); ++i) {
        if (dump.pin_met[i]) {
            continue;
        }
        bool below = false;
        for (size_t j = 0; j < pins.size(); ++j) {
            const std::vector<int> &longer = pins[j].path;
            below = below || (j != i && !dump.pin_met[j] && longer.size() > pins[i].path.size() &&
                              std::equal(pins[i].path.begin(), pins[i].path.end(), longer.begin()));
        }
        if (!below) {
            std::string path;
            for (const int number : pins[i].path) {
                path += (path.empty() ? "" : ".") + std::to_string(number);
            }
            dump.result.warnings.push_back("--as " + path +
                                           ": no field of the input lies there, so the pin (" +
                                           reading_name(pins[i].reading) + ") had no effect");
        }
    }
}

void finish(Dump &dump) {
    // Where the dump stopped or a reading did not fit, the fields past it were not all
    // read: only a whole dump knows that a path never occurs.
    if (!dump.result.malformed && !dump.failed) {
        warn_unmet_pins(dump);
    }
    if (dump.left_out_count > 0) {
        const std::string note = format("%zu field(s) that the schema does not know are left "
                                        "out of the JSON (the first: %s)",
                                        dump.left_out_count, dump.left_out_first.c_str());
        dump.result.note = dump.result.note.empty() ? note : dump.result.note + "; " + note;
    }
    if (!dump.reading_note.empty()) {
        dump.result.note = dump.result.note.empty() ? dump.reading_note
                                                    : dump.result.note + "; " + dump.reading_note;
    }
    if (!dump.failed && dump.high_field && !dump.standard) {
        dump.result.note = dump.result.note.empty() ? dump.high_note()
                                                    : dump.result.note + "; " + dump.high_note();
    }
}

void dump_input(const uint8_t *input, size_t size, const DumpOptions &options, Output &out,
                DumpResult &result) {
    Dump dump(input, size, options, out, result);
    // The decoder counts in 32 bits; on a 32-bit target every buffer fits.
    if (size != static_cast<uint32_t>(size)) {
        result.malformed = true;
        result.reason = format(
            "offset 0: the input is larger than the decoder reads (%" PRIu32 " bytes)", UINT32_MAX);
        return;
    }
    if (dump_message(dump, 0, size)) {
        note_size(dump, "the message");
    }
    finish(dump);
}

} // namespace zelpb
