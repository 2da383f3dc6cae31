// Reading the wire: bytes to text, through the library's decoder as any caller would use
// it.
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

// The filters of a JSON pass over a body.
constexpr int kAllFields = -1;
constexpr int kCountFields = -2;

// Results of our own callbacks, positive so that they never meet the decoder's codes.
constexpr int kCallbackStop = 1;

// A block of fields compared at once: few enough for one encoder, small enough to keep
// the memory of a dump flat.
constexpr size_t kBlockFields = 4096;
constexpr size_t kBlockBytes = 1 << 20;
// A standard tag is a varint of at most 5 bytes (field numbers have 29 bits).
constexpr size_t kMaxStandardTagBytes = 5;

// Why bytes that the decoder reads are still refused: said in the output's comment, left
// out of the one line on standard error.
constexpr char kOnlyExact[] = "; zelpb shows only what encodes back to the same bytes";

// Why a payload of one byte is no message.
std::string one_byte_body() {
    return format("a body of 1 byte; the decoder reads a message of at least %zu bytes",
                  kMinMessageSize);
}

// A reason as the line on standard error gives it: without the explanation of kOnlyExact.
std::string short_reason(std::string reason) {
    const size_t at = reason.find(kOnlyExact);
    if (at != std::string::npos) {
        reason.erase(at, sizeof kOnlyExact - 1);
    }
    return reason;
}

bool is_skipped_wire_type(unsigned wire_type) {
    return wire_type != PROTOBUF_WIRE_VARINT && wire_type != PROTOBUF_WIRE_FIXED64 &&
           wire_type != PROTOBUF_WIRE_LEN && wire_type != PROTOBUF_WIRE_FIXED32;
}

std::string hex_bytes(const uint8_t *p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += format(i == 0 ? "%02x" : " %02x", p[i]);
    }
    return out;
}

// What a reader of standard two-byte tags makes of the bytes at @p p: "aa 01 as the tag
// of field 21, wire type 2 (length-delimited)".
std::string standard_tag(const uint8_t *p, size_t remaining) {
    const Varint tag =
        read_varint(p, remaining < kMaxStandardTagBytes + 1 ? remaining : kMaxStandardTagBytes + 1);
    if (!tag.complete) {
        return remaining <= kMaxStandardTagBytes
                   ? hex_bytes(p, remaining) + " as a tag that the input cuts off"
                   : hex_bytes(p, kMaxStandardTagBytes) + "... as no tag at all (too long)";
    }
    if (tag.length > kMaxStandardTagBytes || (tag.value >> kTagShift) == 0 ||
        tag.value > UINT32_MAX) {
        return hex_bytes(p, tag.length) + " as no valid tag";
    }
    const auto wire_type = static_cast<unsigned>(tag.value & kWireTypeMask);
    return format("%s as the tag of field %" PRIu64 ", wire type %u (%s)",
                  hex_bytes(p, tag.length).c_str(), tag.value >> kTagShift, wire_type,
                  wire_type_name(wire_type));
}

extern "C" {
static int on_field(protobuf_decoder *dec, protobuf_decoder_field *field, void *user_data);
}

class Body;

// How the decoder of a reading was set up.
enum class Setup {
    Ready,
    NoMemory, // the registration could not allocate its descriptor
    Refused,  // the init or the registration refused its arguments
};

} // namespace

// What the bodies at one depth share, as one body at a depth is read at a time: a
// decoder with the main message registered, and the block of fields in hand.
struct Dump::Reading {
    Reading() {
        if (protobuf_decoder_init(&dec, nullptr, on_field, this) != PROTOBUF_DECODER_OK) {
            setup = Setup::Refused;
            return;
        }
        const int rc = protobuf_decoder_append_msg(&dec, 0, nullptr, 0, PROTOBUF_DECODER_PATH_END);
        setup = rc == PROTOBUF_DECODER_OK              ? Setup::Ready
                : rc == PROTOBUF_DECODER_ERR_NO_MEMORY ? Setup::NoMemory
                                                       : Setup::Refused;
    }
    ~Reading() { protobuf_decoder_exit(&dec); }
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;

    protobuf_decoder dec{};
    Setup setup = Setup::Ready;
    Body *body = nullptr; // the body being read, which the callbacks serve
    std::vector<Record> block;
};

Dump::Dump(const uint8_t *in, size_t n, const DumpOptions &o, Output &output, DumpResult &r)
    : input(in), size(n), options(o), out(output), result(r),
      json_printer(output, o.print.offsets) {
    if (o.json) {
        json = &json_printer;
    }
}

Dump::~Dump() = default;

void Dump::saw_high_field(unsigned number, size_t offset) {
    if (high_field || options.own_tags) {
        return;
    }
    high_field = true;
    high_offset = at(offset);
    high_reading = format("field %u at offset %" PRIu64 " has this library's one-byte tag; "
                          "a reader of standard tags takes %s",
                          number, at(offset), standard_tag(input + offset, size - offset).c_str());
}

std::string Dump::high_note() const {
    return high_reading +
           ", so if another program wrote the message, the dump is wrong from there on "
           "(--own-tags: the message uses one-byte tags)";
}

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

std::string Dump::standard_tag_hint(size_t offset) const {
    const Varint tag = read_varint(input + offset, size - offset);
    if (!tag.complete || tag.length > kMaxStandardTagBytes ||
        (tag.value >> kTagShift) < kFirstOwnTagField || tag.value > UINT32_MAX ||
        (tag.value & kWireTypeMask) > PROTOBUF_WIRE_FIXED32) {
        return std::string();
    }
    return "; a reader of standard tags takes " + standard_tag(input + offset, size - offset) +
           ((tag.value >> kTagShift) > kMaxFieldNumber
                ? ", a field number that one-byte tags cannot carry"
                : "");
}

Dump::Reading &Dump::reading(size_t depth) {
    while (readings.size() <= depth) {
        readings.emplace_back(new Reading);
    }
    return *readings[depth];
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
        result.reason =
            short_reason(format("offset %" PRIu64 ": ", at(offset)) + reason) +
            "; left out of the JSON";
    }
}

void Dump::left_out(unsigned number, size_t offset) {
    if (left_out_count++ == 0) {
        left_out_first = format("field %u of the message at offset %zu", number, offset);
    }
}

const zelpb::Reading *Dump::pin(const std::vector<int> &path) const {
    for (const Pin &p : options.pins) {
        if (p.path == path) {
            return &p.reading;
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

namespace {

// Where a record lies in the bytes in hand, and where in the input, as printed.
Place place_of(const Dump &dump, const Record &record);
Place shown_place(const Dump &dump, const Record &record);

// A field read otherwise than its pin says (a payload registered as a message that does
// not read as one): shown as bytes after a comment with the offset and the reason, and
// the dump goes on; the first such reason is the dump's, and the exit status 1.
void show_unfit(Dump &dump, size_t depth, const Record &record, size_t offset,
                const std::string &reason);

// Where a body lies in the input: [start, end).
struct Range {
    size_t start;
    size_t end;
};

enum class Mode {
    Check,   // read and compare only: does the payload give back its bytes?
    Pin,     // the same for a payload pinned as a message, keeping why it does not
    Print,   // compare, then print what compared equal
    Trusted, // print a payload that a Check or a Pin already proved
};

// One message body, [start, end) of the input, read by a decoder of its own.
class Body {
  public:
    Body(Dump &dump, size_t start, size_t end, size_t depth, Mode mode, std::vector<int> &path,
         const Record *holder, const SchemaMessage *type = nullptr)
        : dump_(dump), start_(start), end_(end), depth_(depth), mode_(mode), path_(path),
          holder_(holder), type_(type), block_start_(start), cursor_(start) {}

    // After a Check that failed: where and why.

    // False when the body did not read back (Check, Pin), or the dump stopped.
    bool run();
    // After a Pin's run: where and why the payload does not read as a message.
    size_t unfit_offset() const { return unfit_offset_; }
    const std::string &unfit_reason() const { return unfit_reason_; }

    int field_found(protobuf_decoder_field *field) noexcept;

  private:
    bool prints() const { return mode_ == Mode::Print || mode_ == Mode::Trusted; }

    bool fail(size_t offset, const std::string &reason) {
        if (prints()) {
            dump_.report(depth_, offset, reason, at_tag_);
        } else if (mode_ == Mode::Pin && !checked_bad_) {
            unfit_offset_ = offset;
            unfit_reason_ = reason;
        }
        checked_bad_ = true;
        return false;
    }

    bool end_block(size_t span_end);
    bool compare_block(size_t span_end, size_t &good, size_t &offset, std::string &reason);
    std::string mismatch_reason(size_t index, size_t at, size_t &offset);
    std::string decoder_reason(int code, size_t &offset);
    std::string where() const;
    bool show(const Record &record);
    const zelpb::Reading *pin_of(unsigned number);
    bool show_payload(const Record &record);
    void show_scalar(const Record &record);
    bool show_chosen(const Record &record, const zelpb::Reading *pin, const SchemaField *field);
    bool read_range();
    bool holds_nothing() const;
    bool run_json();
    bool pass(int filter, size_t skip);
    std::vector<Record> gather(unsigned number, bool &ok);
    bool last_of_oneof(const SchemaField &field) const;
    bool show_number(unsigned number, const SchemaField *field, size_t count);
    bool show_merged(unsigned number, const SchemaField &field);
    bool show_map(unsigned number, const SchemaField &field);
    bool map_key(const Record &record, const SchemaField &field, std::string &key);
    std::string json_misfit(const Record &record);
    std::string message_misfit(const Record &record, const SchemaMessage *type);
    bool left_out(const Record &record) const {
        return std::binary_search(misfits_.begin(), misfits_.end(), record.offset);
    }
    bool show_json(const Record &record);
    bool show_json_message(const Record &record, const SchemaMessage *type,
                           const std::string &what);
    bool show_map_entry(const Record &record, const SchemaField &field, const std::string &key);
    bool show_well_known(const SchemaMessage &type);
    bool last_value(unsigned number, Record &value);
    void json_default(const SchemaField &field);
    bool show_message(const Record &record, const SchemaMessage *type, const std::string &what,
                      const std::string *name);

    Dump &dump_;
    size_t start_;
    size_t end_;
    size_t depth_;
    Mode mode_;
    std::vector<int> &path_;    // field numbers from the main message down to this body
    const Record *holder_;      // the field that holds this body; none for a main message
    const SchemaMessage *type_; // the schema's type of this body, or none
    // A JSON pass: only the fields of one number are shown (after @p skip_ of them), or
    // they are counted, or kept (a map entry's key).
    int filter_ = kAllFields;
    size_t skip_ = 0;
    size_t counts_[kMaxFieldNumber + 1] = {};
    // With a schema, the fields that a count pass found not to fit their types, by offset:
    // JSON leaves them out, as it leaves out the fields the schema does not know.
    std::vector<size_t> misfits_;
    size_t last_at_[kMaxFieldNumber + 1] = {}; // a count pass: where each number comes last
    // A pass that gathers the fields of its number instead of showing them.
    std::vector<Record> *gathered_ = nullptr;
    // A message field met more than once, which JSON shows as one as protobuf merges it:
    // the payloads of its occurrences, read in turn as one body.
    const std::vector<Range> *merged_ = nullptr;
    bool keep_ = false;
    Record kept_;
    bool have_kept_ = false;
    std::vector<Record> block_;
    size_t block_start_;
    size_t cursor_; // where the encoder would write the next tag
    bool checked_bad_ = false;
    bool at_tag_ = false; // the failure reported lies at a tag byte
    size_t unfit_offset_ = 0;
    std::string unfit_reason_;
};

bool Body::run() {
    if (dump_.json != nullptr && prints() && filter_ == kAllFields) {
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
    Dump::Reading &reading = dump_.reading(depth_);
    if (reading.setup != Setup::Ready) {
        if (reading.setup == Setup::NoMemory) {
            dump_.no_memory();
            return false;
        }
        return fail(start_, "internal error: the decoder cannot be set up");
    }
    Body *const outer = reading.body;
    reading.body = this;
    block_.swap(reading.block);
    const int rc = protobuf_decoder_decode(&reading.dec, dump_.input + start_,
                                           static_cast<uint32_t>(end_ - start_));
    bool ok = false;
    if (rc == kCallbackStop || dump_.stopped() || checked_bad_) {
        ok = false;
    } else if (rc != PROTOBUF_DECODER_OK && mode_ == Mode::Check) {
        size_t offset = cursor_;
        const std::string reason = decoder_reason(rc, offset);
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
    block_.swap(reading.block);
    reading.body = outer;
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
        if (record.number == 0 && mode_ == Mode::Check) {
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
        if (filter_ == kCountFields) {
            const std::string why = type_ != nullptr ? json_misfit(record) : std::string();
            if (!why.empty()) {
                misfits_.push_back(record.offset);
                dump_.left_out_misfit(record.offset, why);
            } else {
                ++counts_[record.number];
                last_at_[record.number] = record.offset;
            }
            return dump_.stopped() ? kCallbackStop : 0;
        }
        if (filter_ >= 0 && (record.number != filter_ || left_out(record) || skip_ > 0)) {
            if (record.number == filter_ && !left_out(record)) {
                --skip_;
            }
            return 0;
        }
        if (gathered_ != nullptr) {
            gathered_->push_back(record);
            return 0;
        }
        if (keep_) {
            kept_ = record;
            have_kept_ = true;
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

extern "C" {
static int on_field(protobuf_decoder *, protobuf_decoder_field *field, void *user_data) {
    return static_cast<Dump::Reading *>(user_data)->body->field_found(field);
}
}

// Compares the block with the input up to @p span_end and shows what compared equal,
// then the fault if there is one.
bool Body::end_block(size_t span_end) {
    size_t good = block_.size();
    size_t offset = 0;
    std::string reason;
    const bool same = mode_ == Mode::Trusted || compare_block(span_end, good, offset, reason);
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
        place.length = 1 + varint_size(record.value);
        break;
    case PROTOBUF_WIRE_FIXED64:
        place.length = 1 + kFixed64Size;
        break;
    case PROTOBUF_WIRE_FIXED32:
        place.length = 1 + kFixed32Size;
        break;
    default:
        place.length = static_cast<size_t>(record.data - dump.input) - record.offset +
                       static_cast<size_t>(record.value);
        break;
    }
    return place;
}

void show_unfit(Dump &dump, size_t depth, const Record &record, size_t offset,
                const std::string &reason) {
    const std::string line =
        format("offset %" PRIu64 ": ", dump.at(offset)) + reason +
        format("; field %u is shown as bytes", static_cast<unsigned>(record.number));
    print_comment(dump.out, depth, line);
    print_payload(dump.out, depth, record.number, record.data, static_cast<size_t>(record.value),
                  false, shown_place(dump, record), dump.options.print);
    if (!dump.result.malformed) {
        dump.result.malformed = true;
        dump.result.reason = short_reason(line);
    }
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
    if (record.number >= kFirstOwnTagField) {
        dump_.saw_high_field(record.number, record.offset);
    }
    if (dump_.json != nullptr) {
        return show_json(record);
    }
    const SchemaField *field = type_ != nullptr ? type_->by_number(record.number) : nullptr;
    const zelpb::Reading *pin = pin_of(record.number);
    if (pin != nullptr || field != nullptr) {
        return show_chosen(record, pin, field);
    }
    if (record.wire_type == PROTOBUF_WIRE_LEN) {
        return show_payload(record);
    }
    show_scalar(record);
    return !dump_.stopped();
}

// A varint, fixed64 or fixed32 in the raw form.
void Body::show_scalar(const Record &record) {
    const Place place = shown_place(dump_, record);
    const PrintOptions &print = dump_.options.print;
    if (record.wire_type == PROTOBUF_WIRE_VARINT) {
        print_varint(dump_.out, depth_, record.number, record.value, place, print);
    } else if (record.wire_type == PROTOBUF_WIRE_FIXED64) {
        print_fixed(dump_.out, depth_, record.number, Kind::Fixed64, record.value, place, print);
    } else {
        print_fixed(dump_.out, depth_, record.number, Kind::Fixed32, record.value32, place, print);
    }
}

// A field with a pinned reading or a schema's type: shown so where the bytes fit it,
// else raw after a comment with the reason.
bool Body::show_chosen(const Record &record, const zelpb::Reading *pin, const SchemaField *field) {
    const size_t size =
        record.wire_type == PROTOBUF_WIRE_LEN ? static_cast<size_t>(record.value) : 0;
    const Choice choice = choose(record.number, record.wire_type, record.data, size, pin, field);
    const Place place = shown_place(dump_, record);
    const PrintOptions &print = dump_.options.print;
    if (choice.misfit.empty() && choice.shape == Shape::Message) {
        const std::string what = field != nullptr ? "the schema's message field " + field->name
                                                  : "the pinned reading message";
        return show_message(record, field != nullptr ? field->message : nullptr, what,
                            field != nullptr ? &field->name : nullptr);
    }
    const uint64_t value =
        record.wire_type == PROTOBUF_WIRE_FIXED32 ? record.value32 : record.value;
    if (choice.misfit.empty() && print_chosen(dump_.out, depth_, record.number, choice, value,
                                              record.data, size, place, print)) {
        return !dump_.stopped();
    }
    if (!choice.misfit.empty() && record.wire_type == PROTOBUF_WIRE_LEN) {
        show_unfit(dump_, depth_, record, record.offset, choice.misfit);
        return !dump_.stopped();
    }
    if (!choice.misfit.empty()) {
        dump_.misfit(depth_, record.offset, choice.misfit);
    } else {
        print_comment(dump_.out, depth_,
                      format("field %u: no %s spelling gives back its bytes; shown raw",
                             record.number, reading_name(choice.reading).c_str()));
    }
    if (record.wire_type == PROTOBUF_WIRE_LEN) {
        print_payload(dump_.out, depth_, record.number, record.data, size, false, place, print);
    } else {
        show_scalar(record);
    }
    return !dump_.stopped();
}

// A payload pinned or typed as a message: read whole first, then shown; one that does not
// read as a message is shown as bytes after a comment with the offset and the reason.
bool Body::show_message(const Record &record, const SchemaMessage *type, const std::string &what,
                        const std::string *name) {
    const Place place = shown_place(dump_, record);
    const size_t size = static_cast<size_t>(record.value);
    const size_t start = static_cast<size_t>(record.data - dump_.input);
    const PrintOptions &print = dump_.options.print;
    path_.push_back(record.number);
    std::string why;
    if (depth_ + 1 > kMaxDepth) {
        // As without a reading: what the library cannot read is shown as bytes.
        print_comment(dump_.out, depth_,
                      format("field %u: a message here would nest deeper than %zu levels, which "
                             "the library does not read; shown as bytes",
                             record.number, kMaxDepth));
        print_payload(dump_.out, depth_, record.number, record.data, size, false, place, print);
        path_.pop_back();
        return !dump_.stopped();
    }
    size_t why_at = record.offset;
    if (size == 1) {
        why = format("field %u, %s, has ", record.number, what.c_str()) + one_byte_body();
    } else if (size > 0) {
        Body pin(dump_, start, start + size, depth_ + 1, Mode::Pin, path_, &record, type);
        if (!pin.run()) {
            if (dump_.stopped()) {
                path_.pop_back();
                return false;
            }
            why =
                format("field %u, %s, does not read as a message: ", record.number, what.c_str()) +
                pin.unfit_reason();
            why_at = pin.unfit_offset();
        }
    }
    bool ok = true;
    if (!why.empty()) {
        show_unfit(dump_, depth_, record, why_at, why);
    } else {
        print_open(dump_.out, depth_, record.number, record.data, size, place, print, name);
        if (size > 0) {
            Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record, type);
            ok = body.run();
        }
        print_close(dump_.out, depth_);
    }
    path_.pop_back();
    return ok && !dump_.stopped();
}

// ---- JSON: each body read once to count its fields, then once per field number -------

// One pass over the body in Trusted mode: fields of @p filter only, after @p skip of them.
bool Body::pass(int filter, size_t skip) {
    const Mode mode = mode_;
    mode_ = Mode::Trusted;
    filter_ = filter;
    skip_ = skip;
    if (filter == kCountFields) {
        std::fill(std::begin(counts_), std::end(counts_), size_t{0});
        std::fill(std::begin(last_at_), std::end(last_at_), size_t{0});
        misfits_.clear();
    }
    cursor_ = start_;
    block_start_ = start_;
    const bool ok = run();
    mode_ = mode;
    filter_ = kAllFields;
    return ok;
}

bool Body::run_json() {
    JsonPrinter &json = *dump_.json;
    if (mode_ == Mode::Print) {
        // Nothing of a message is written before all of it is known to read.
        Body check(dump_, start_, end_, depth_, Mode::Pin, path_, holder_, type_);
        if (!check.run()) {
            if (!dump_.stopped()) {
                dump_.report(depth_, check.unfit_offset(), check.unfit_reason(), false);
            }
            return false;
        }
    }
    if (!pass(kCountFields, 0)) {
        return false;
    }
    json.open_object();
    for (unsigned number = 0; number <= kMaxFieldNumber; ++number) {
        const size_t count = counts_[number];
        if (count == 0) {
            continue;
        }
        const SchemaField *field = type_ != nullptr ? type_->by_number(number) : nullptr;
        if (type_ != nullptr && field == nullptr) {
            dump_.left_out(number, start_);
            continue;
        }
        if (field != nullptr && field->oneof >= 0 && !last_of_oneof(*field)) {
            continue;
        }
        const bool map = field != nullptr && field->message != nullptr && field->message->map_entry;
        const bool array = field != nullptr ? field->repeated && !map : count > 1;
        json.key(number, field, array);
        bool ok = true;
        if (map) {
            json.open_object();
            ok = show_map(number, *field);
            json.close_object();
        } else {
            ok = show_number(number, field, count);
        }
        json.end_key(array);
        if (!ok) {
            return false;
        }
    }
    json.close_object();
    return !dump_.stopped();
}

// The fields of @p number in this body, which holds @p count of them: every one without a
// schema or for a repeated field; else the last, as protobuf keeps the last value of a
// field that is not repeated, or for a message all of them merged into one, as protobuf
// merges them.
bool Body::show_number(unsigned number, const SchemaField *field, size_t count) {
    if (field == nullptr || field->repeated) {
        return pass(static_cast<int>(number), 0);
    }
    if (count > 1 && field->type == Type::Message && field->message != nullptr) {
        return show_merged(number, *field);
    }
    return pass(static_cast<int>(number), count - 1);
}

// The fields of @p number in this body that fit their types, in wire order; @p ok false
// when the dump stopped.
std::vector<Record> Body::gather(unsigned number, bool &ok) {
    std::vector<Record> records;
    gathered_ = &records;
    ok = pass(static_cast<int>(number), 0);
    gathered_ = nullptr;
    return records;
}

// True when no other member of @p field's oneof comes after it on the wire: protobuf keeps
// the last member set, and JSON shows that one alone.
bool Body::last_of_oneof(const SchemaField &field) const {
    for (const SchemaField &other : type_->fields) {
        if (other.oneof == field.oneof && other.number != field.number &&
            counts_[other.number] > 0 && last_at_[other.number] > last_at_[field.number]) {
            return false;
        }
    }
    return true;
}

// A message field that is not repeated, met more than once: one value read from all of
// its payloads in turn.
bool Body::show_merged(unsigned number, const SchemaField &field) {
    bool ok = false;
    const std::vector<Record> records = gather(number, ok);
    if (!ok || records.empty()) {
        return ok;
    }
    std::vector<Range> ranges;
    for (const Record &record : records) {
        const auto start = static_cast<size_t>(record.data - dump_.input);
        ranges.push_back({start, start + static_cast<size_t>(record.value)});
    }
    path_.push_back(static_cast<int>(number));
    Body body(dump_, ranges.front().start, ranges.front().end, depth_ + 1, Mode::Trusted, path_,
              nullptr, field.message);
    body.merged_ = &ranges;
    JsonPrinter &json = *dump_.json;
    json.start_value(Place());
    if (body.show_well_known(*field.message)) {
        ok = !dump_.stopped();
    } else if (body.holds_nothing()) {
        json.open_object();
        json.close_object();
    } else {
        ok = body.run();
    }
    json.end_value();
    path_.pop_back();
    return ok && !dump_.stopped();
}

// A map's entries as one object: of the entries of one key, the last holds, as protobuf
// reads a map, and the object names each key once.
bool Body::show_map(unsigned number, const SchemaField &field) {
    bool ok = false;
    const std::vector<Record> entries = gather(number, ok);
    std::vector<std::string> keys(entries.size());
    std::unordered_map<std::string, size_t> last;
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        ok = map_key(entries[i], field, keys[i]);
        last[keys[i]] = i;
    }
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        if (last[keys[i]] == i) {
            ok = show_map_entry(entries[i], field, keys[i]);
        }
    }
    return ok && !dump_.stopped();
}

// The key of a map entry: its bytes for a string key, else its JSON text, so that equal
// keys give equal texts. A key that the entry leaves out is the type's default.
bool Body::map_key(const Record &record, const SchemaField &field, std::string &key) {
    const SchemaField *key_field = field.message->by_number(1);
    if (key_field == nullptr) {
        return false;
    }
    const size_t size = static_cast<size_t>(record.value);
    const auto start = static_cast<size_t>(record.data - dump_.input);
    Record kept;
    bool have = false;
    if (size >= kMinMessageSize) {
        path_.push_back(record.number);
        Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record,
                  field.message);
        have = body.last_value(1, kept);
        path_.pop_back();
        if (dump_.stopped()) {
            return false;
        }
    }
    if (key_field->type == Type::String) {
        key = have ? std::string(reinterpret_cast<const char *>(kept.data),
                                 static_cast<size_t>(kept.value))
                   : std::string();
        return true;
    }
    const uint64_t value = !have                                     ? 0
                           : kept.wire_type == PROTOBUF_WIRE_FIXED32 ? kept.value32
                                                                     : kept.value;
    key = JsonPrinter::key_text(key_field->type, value);
    return true;
}

// Why a field of this body's schema type does not fit the type, or empty: JSON shows
// it under the schema's name only where it does.
std::string Body::json_misfit(const Record &record) {
    const SchemaField *field = type_->by_number(record.number);
    if (field == nullptr) {
        return std::string();
    }
    const size_t size =
        record.wire_type == PROTOBUF_WIRE_LEN ? static_cast<size_t>(record.value) : 0;
    const Choice choice = choose(record.number, record.wire_type, record.data, size, nullptr, field);
    if (!choice.misfit.empty() || choice.shape != Shape::Message) {
        return choice.misfit;
    }
    const std::string why = message_misfit(record, field->message);
    if (!why.empty()) {
        return format("field %u, the schema's message field %s, does not read as a message: ",
                      static_cast<unsigned>(record.number), field->name.c_str()) +
               why;
    }
    if (field->message != nullptr && field->message->map_entry && size > 0) {
        // An entry whose key or value does not fit its type is left out of the map.
        const size_t start = static_cast<size_t>(record.data - dump_.input);
        path_.push_back(record.number);
        Body entry(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record,
                   field->message);
        const bool read = entry.pass(kCountFields, 0);
        path_.pop_back();
        if (!read || !entry.misfits_.empty()) {
            return format("field %u, an entry of the map %s, does not fit the map's types",
                          static_cast<unsigned>(record.number), field->name.c_str());
        }
    }
    return std::string();
}

// Why a payload does not read as a message of @p type, or empty.
std::string Body::message_misfit(const Record &record, const SchemaMessage *type) {
    const size_t size = static_cast<size_t>(record.value);
    const size_t start = static_cast<size_t>(record.data - dump_.input);
    if (depth_ + 1 > kMaxDepth) {
        return format("a message here would nest deeper than %zu levels", kMaxDepth);
    }
    if (size == 1) {
        return one_byte_body();
    }
    if (size == 0) {
        return std::string();
    }
    path_.push_back(record.number);
    Body pin(dump_, start, start + size, depth_ + 1, Mode::Pin, path_, &record, type);
    const bool read = pin.run();
    path_.pop_back();
    if (read || dump_.stopped()) {
        return std::string();
    }
    return format("at offset %" PRIu64 ", ", dump_.at(pin.unfit_offset())) + pin.unfit_reason();
}

// The reading pinned to field @p number of this body, or null.
const zelpb::Reading *Body::pin_of(unsigned number) {
    if (dump_.options.pins.empty()) {
        return nullptr;
    }
    path_.push_back(static_cast<int>(number));
    const zelpb::Reading *pin = dump_.pin(path_);
    path_.pop_back();
    return pin;
}

bool Body::show_json(const Record &record) {
    JsonPrinter &json = *dump_.json;
    const SchemaField *field = type_ != nullptr ? type_->by_number(record.number) : nullptr;
    const zelpb::Reading *pin = pin_of(record.number);
    const size_t size =
        record.wire_type == PROTOBUF_WIRE_LEN ? static_cast<size_t>(record.value) : 0;
    const uint64_t value =
        record.wire_type == PROTOBUF_WIRE_FIXED32 ? record.value32 : record.value;
    const Place place = shown_place(dump_, record);
    Choice choice;
    if (pin != nullptr || field != nullptr) {
        choice = choose(record.number, record.wire_type, record.data, size, pin, field);
    }
    if (!choice.misfit.empty()) {
        dump_.misfit(depth_, record.offset, choice.misfit);
        choice = Choice();
    }
    const bool schema = field != nullptr;
    const SchemaEnum *enumeration = field != nullptr ? field->enumeration : nullptr;
    if (choice.shape == Shape::Message) {
        return show_json_message(record, field != nullptr ? field->message : nullptr,
                                 field != nullptr ? "the schema's message field " + field->name
                                                  : "the pinned reading message");
    }
    if (choice.shape == Shape::Packed) {
        // A schema's repeated field: the elements join the field's array.
        const bool into_array = schema && field->repeated && !dump_.options.print.offsets;
        if (!into_array) {
            json.start_value(place);
        }
        json.packed(choice.reading.type, record.data, size, schema, enumeration, into_array);
        if (!into_array) {
            json.end_value();
        }
        return !dump_.stopped();
    }
    if (choice.shape == Shape::Raw && record.wire_type == PROTOBUF_WIRE_LEN &&
        !(is_string_payload(record.data, size) && is_plain_text(record.data, size)) &&
        depth_ + 1 <= kMaxDepth && size >= kMinMessageSize && dump_.options.msg_paths.empty()) {
        // As the text dump guesses: a payload that reads back whole as a message.
        path_.push_back(record.number);
        Body trial(dump_, static_cast<size_t>(record.data - dump_.input),
                   static_cast<size_t>(record.data - dump_.input) + size, depth_ + 1, Mode::Check,
                   path_, &record);
        const bool message = trial.run();
        path_.pop_back();
        if (dump_.stopped()) {
            return false;
        }
        if (message) {
            return show_json_message(record, nullptr, std::string());
        }
    }
    if (choice.shape == Shape::Raw && record.wire_type == PROTOBUF_WIRE_LEN &&
        dump_.registered([&] {
            std::vector<int> path = path_;
            path.push_back(record.number);
            return path;
        }())) {
        return show_json_message(record, nullptr, "the path given with --msg");
    }
    json.start_value(place);
    if (record.wire_type == PROTOBUF_WIRE_LEN) {
        json.payload(record.data, size,
                     choice.shape == Shape::Raw ? Type::String : choice.reading.type);
    } else {
        json.scalar(choice.shape == Shape::Raw ? Type::Uint64 : choice.reading.type, value, schema,
                    enumeration);
    }
    json.end_value();
    return !dump_.stopped();
}

// A payload read as a message (checked first unless a guess did that): its object, or
// base64 after a misfit.
bool Body::show_json_message(const Record &record, const SchemaMessage *type,
                             const std::string &what) {
    JsonPrinter &json = *dump_.json;
    const size_t size = static_cast<size_t>(record.value);
    const size_t start = static_cast<size_t>(record.data - dump_.input);
    const Place place = shown_place(dump_, record);
    const std::string why = what.empty() ? std::string() : message_misfit(record, type);
    path_.push_back(record.number);
    bool ok = !dump_.stopped();
    json.start_value(place);
    if (!ok) {
    } else if (!why.empty()) {
        dump_.misfit(
            depth_, record.offset,
            format("field %u, %s, does not read as a message: ", record.number, what.c_str()) +
                why);
        json.payload(record.data, size, Type::Bytes);
    } else {
        Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record, type);
        if (type != nullptr && body.show_well_known(*type)) {
            ok = !dump_.stopped();
        } else if (size == 0) {
            json.open_object();
            json.close_object();
        } else {
            ok = body.run();
        }
    }
    json.end_value();
    path_.pop_back();
    return ok && !dump_.stopped();
}

// The last value of field @p number of this body, read in a pass of its own.
bool Body::last_value(unsigned number, Record &value) {
    if (holds_nothing() || !pass(kCountFields, 0) || counts_[number] == 0) {
        return false;
    }
    keep_ = true;
    have_kept_ = false;
    const bool ok = pass(static_cast<int>(number), counts_[number] - 1) && have_kept_;
    keep_ = false;
    value = kept_;
    return ok;
}

// The well-known types that protobuf's JSON mapping writes as one value: a Timestamp as
// an RFC 3339 string, a Duration as seconds with an s, a wrapper as its value. False for
// any other type, which is an object.
bool Body::show_well_known(const SchemaMessage &type) {
    JsonPrinter &json = *dump_.json;
    const std::string &name = type.full_name;
    if (name.compare(0, 16, "google.protobuf.") != 0) {
        return false;
    }
    const std::string local = name.substr(16);
    if (local == "Timestamp" || local == "Duration") {
        Record seconds;
        Record nanos;
        const int64_t s = last_value(1, seconds) ? static_cast<int64_t>(seconds.value) : 0;
        const auto n = last_value(2, nanos) ? static_cast<int32_t>(nanos.value) : 0;
        const std::string text =
            local == "Timestamp" ? JsonPrinter::timestamp(s, n) : JsonPrinter::duration(s, n);
        if (text.empty()) {
            return false;
        }
        dump_.out.put(text);
        return true;
    }
    // A Struct is the object of its map, a ListValue the array of its values, a Value
    // the one value it holds (the last of its kinds on the wire; null when none).
    const bool small = holds_nothing();
    if (local == "Struct" || local == "ListValue") {
        const bool list = local == "ListValue";
        const SchemaField *field = type.by_number(1);
        if (list) {
            json.open_array();
        } else {
            json.open_object();
        }
        const bool ok = small || field == nullptr ||
                        (pass(kCountFields, 0) && (list ? pass(1, 0) : show_map(1, *field)));
        if (list) {
            json.close_array();
        } else {
            json.close_object();
        }
        return ok || dump_.stopped();
    }
    if (local == "Value") {
        // The kinds of a Value, fields 1 (null) to 6 (a list), are one oneof: the last
        // member on the wire holds.
        constexpr unsigned kLastKind = 6;
        unsigned number = 0;
        if (!small && pass(kCountFields, 0)) {
            for (unsigned n = 1; n <= kLastKind; ++n) {
                if (counts_[n] > 0 && (number == 0 || last_at_[n] > last_at_[number])) {
                    number = n;
                }
            }
        }
        if (number <= 1) {
            dump_.out.put("null", 4);
            return true;
        }
        json.open_single();
        show_number(number, type.by_number(number), counts_[number]);
        json.close_single();
        return true;
    }
    static const char *const kWrappers[] = {"DoubleValue", "FloatValue",  "Int64Value",
                                            "UInt64Value", "Int32Value",  "UInt32Value",
                                            "BoolValue",   "StringValue", "BytesValue"};
    bool wrapper = false;
    for (const char *w : kWrappers) {
        wrapper = wrapper || local == w;
    }
    const SchemaField *field = type.by_number(1);
    if (!wrapper || field == nullptr) {
        return false;
    }
    Record value;
    if (!last_value(1, value)) {
        json_default(*field);
    } else if (value.wire_type == PROTOBUF_WIRE_LEN) {
        json.payload(value.data, static_cast<size_t>(value.value), field->type);
    } else {
        json.scalar(field->type,
                    value.wire_type == PROTOBUF_WIRE_FIXED32 ? value.value32 : value.value, true,
                    nullptr);
    }
    return true;
}

// A map's entry as "key": value in the map's object.
bool Body::show_map_entry(const Record &record, const SchemaField &field,
                          const std::string &key) {
    JsonPrinter &json = *dump_.json;
    const SchemaMessage &entry = *field.message;
    const SchemaField *key_field = entry.by_number(1);
    const SchemaField *value = entry.by_number(2);
    const size_t size = static_cast<size_t>(record.value);
    const size_t start = static_cast<size_t>(record.data - dump_.input);
    // The count pass found that the entry reads and that its key and value fit.
    path_.push_back(record.number);
    Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record, &entry);
    bool ok = key_field != nullptr && value != nullptr;
    if (ok && size > 1) {
        ok = body.pass(kCountFields, 0);
    }
    if (ok) {
        if (key_field->type == Type::String) {
            json.map_key_string(reinterpret_cast<const uint8_t *>(key.data()), key.size());
        } else {
            json.map_key(key);
        }
        if (body.counts_[2] > 0) {
            ok = body.show_number(2, value, body.counts_[2]);
        } else {
            json_default(*value);
        }
    }
    path_.pop_back();
    return ok && !dump_.stopped();
}

// The value of a map entry that has none on the wire: the type's default.
void Body::json_default(const SchemaField &field) {
    Output &out = dump_.out;
    switch (field.type) {
    case Type::Message:
        out.put("{}", 2);
        break;
    case Type::String:
    case Type::Bytes:
        out.put("\"\"", 2);
        break;
    case Type::Bool:
        out.put("false", 5);
        break;
    case Type::Enum:
        if (field.enumeration != nullptr && !field.enumeration->values.empty()) {
            dump_.json->scalar(Type::Enum,
                               static_cast<uint32_t>(field.enumeration->values[0].first), true,
                               field.enumeration);
            break;
        }
        out.put('0');
        break;
    default:
        dump_.json->scalar(field.type, 0, true, nullptr);
        break;
    }
}

// Registered payloads are messages where they read as one, and bytes with the reason
// where not; without --msg, a payload is shown as a nested message when it reads back
// as one exactly and is not printable text (both forms give back the same bytes, and
// text is what a reader expects to see there).
bool Body::show_payload(const Record &record) {
    const Place place = shown_place(dump_, record);
    const size_t size = static_cast<size_t>(record.value);
    const size_t start = static_cast<size_t>(record.data - dump_.input);
    const PrintOptions &print = dump_.options.print;
    path_.push_back(record.number);
    const bool guess = dump_.options.msg_paths.empty();
    const bool is_registered = !guess && dump_.registered(path_);
    const bool text = is_string_payload(record.data, size);
    bool message = false;
    bool unfit = false;
    size_t unfit_offset = 0;
    std::string unfit_reason;
    if (is_registered && size > 0 && size < kMinMessageSize) {
        // The decoder reads no message of one byte, as it would refuse it in a program.
        unfit = true;
        unfit_offset = record.offset;
        unfit_reason = format("field %u, registered as a message, has ", record.number) +
                       one_byte_body() + format(" (decoder code %d)", PROTOBUF_DECODER_ERR_INVALID);
    } else if (is_registered && size > 0) {
        Body pin(dump_, start, start + size, depth_ + 1, Mode::Pin, path_, &record);
        message = pin.run();
        unfit = !message && !dump_.stopped();
        unfit_offset = pin.unfit_offset();
        unfit_reason = pin.unfit_reason();
    } else if (is_registered) {
        message = true;
    } else if (guess && !(text && is_plain_text(record.data, size)) && depth_ + 1 <= kMaxDepth &&
               size >= kMinMessageSize) {
        Body trial(dump_, start, start + size, depth_ + 1, Mode::Check, path_, &record);
        message = trial.run();
    }
    bool ok = true;
    if (dump_.stopped()) {
        ok = false;
    } else if (unfit) {
        show_unfit(dump_, depth_, record, unfit_offset, unfit_reason);
    } else if (!message) {
        print_payload(dump_.out, depth_, record.number, record.data, size, text, place, print);
    } else {
        print_open(dump_.out, depth_, record.number, record.data, size, place, print);
        if (size > 0) {
            Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record);
            ok = body.run();
        }
        print_close(dump_.out, depth_);
    }
    path_.pop_back();
    return ok && !dump_.stopped();
}

} // namespace

// Shows one message of the input, [start, end); false when the dump stopped.
bool dump_message(Dump &dump, size_t start, size_t end) {
    std::vector<int> path;
    const size_t size = end - start;
    if (size == 0 && !dump.options.delimited && dump.json != nullptr) {
        dump.out.put("{}\n", 3);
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
        const char *what =
            dump.options.delimited || dump.options.grpc ? "the message" : "the input";
        dump.report(0, start,
                    format("%s %s; the decoder reads a message of at least %zu bytes (a tag and "
                           "a value)",
                           what, size == 0 ? "is empty" : "holds 1 byte", kMinMessageSize),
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
    if (dump.shown > kMaxFields && dump.result.note.empty()) {
        dump.result.note = format("%s holds %zu fields and nested messages, more than one "
                                  "encoder holds (%zu); zelpb encode cannot write it back",
                                  what, dump.shown, kMaxFields);
    }
}

void finish(Dump &dump) {
    if (dump.left_out_count > 0) {
        const std::string note = format("%zu field(s) that the schema does not know are left "
                                        "out of the JSON (the first: %s)",
                                        dump.left_out_count, dump.left_out_first.c_str());
        dump.result.note = dump.result.note.empty() ? note : dump.result.note + "; " + note;
    }
    if (!dump.failed && dump.high_field) {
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
