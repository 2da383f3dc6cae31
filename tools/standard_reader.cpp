// The second reader of a dump: a body in standard tags, as every other protocol buffer
// library writes them (field numbers to 536,870,911, tags of 1 to 5 bytes, groups),
// walked by the scanner of standard_scanner.h and handed to Body::take as Records, as
// the library's decoder hands its fields to the first reader. The printers never learn
// which reader fed them.
//
// This reader bypasses the library: its wire format has no tag of more than one byte,
// so its decoder cannot walk these messages.
#include "dump.h"

#include "standard_scanner.h"
#include "wire.h"

#include <algorithm>
#include <cinttypes>

namespace zelpb {
namespace {

// Turns each event of the scan into a Record for the body.
class Taker : public StandardVisitor {
  public:
    Taker(Body &body, const uint8_t *input) : body_(body), input_(input) {}

    // The fields inside a group are its own: they are read when the group is shown.
    bool field(const StandardField &field) override { return open_ > 0 || hand(field); }
    bool group_start(const StandardField &field) override {
        if (open_++ == 0) {
            group_ = field;
        }
        return true;
    }
    // A group goes to the body whole, as a record of its fields' bytes.
    bool group_end(const StandardField &field) override {
        if (--open_ > 0) {
            return true;
        }
        Record record;
        record.offset = group_.tag_offset;
        record.tag_size = static_cast<uint8_t>(group_.tag_size);
        record.number = group_.number;
        record.wire_type = kGroupStartWireType;
        record.data = input_ + group_.value_offset;
        record.value = field.tag_offset - group_.value_offset;
        return body_.take_standard(record, field.tag_offset + field.tag_size) == 0;
    }

  private:
    bool hand(const StandardField &field) {
        Record record;
        record.offset = field.tag_offset;
        record.tag_size = static_cast<uint8_t>(field.tag_size);
        record.number = field.number;
        record.wire_type = static_cast<uint8_t>(field.wire_type);
        size_t end = field.value_offset + field.value_size;
        switch (field.wire_type) {
        case StandardWireType::Varint:
            record.value = field.value;
            break;
        case StandardWireType::Fixed64:
            record.value = field.value;
            record.data = input_ + field.value_offset;
            break;
        case StandardWireType::Fixed32:
            record.value32 = static_cast<uint32_t>(field.value);
            record.data = input_ + field.value_offset;
            break;
        case StandardWireType::Len:
            record.value = field.value;
            record.data = field.payload;
            end = field.payload_offset + field.payload_size;
            break;
        case StandardWireType::GroupStart:
        case StandardWireType::GroupEnd:
            break; // never handed over alone
        }
        return body_.take_standard(record, end) == 0;
    }

    Body &body_;
    const uint8_t *input_;
    size_t open_ = 0;     // groups open in the scan
    StandardField group_; // the start of the outermost
};

// What a whole scan of the message in standard tags finds, for the choice of a reading:
// where it first parts from the one-byte reading (a tag of more than one byte, or a
// group), and how many top-level fields the schema's type knows.
class Probe : public StandardVisitor {
  public:
    explicit Probe(const SchemaMessage *type) : type_(type) {}

    bool field(const StandardField &field) override {
        see(field);
        return true;
    }
    bool group_start(const StandardField &field) override {
        see(field);
        return true;
    }
    bool group_end(const StandardField &field) override {
        see(field);
        return true;
    }

    bool parts = false;
    size_t part_offset = 0; // the first tag where the two readings part
    size_t known = 0;

  private:
    void see(const StandardField &field) {
        const bool group = field.wire_type == StandardWireType::GroupStart ||
                           field.wire_type == StandardWireType::GroupEnd;
        if (!parts && (field.tag_size > 1 || group)) {
            parts = true;
            part_offset = field.tag_offset;
        }
        if (type_ != nullptr && field.depth == 0 && field.wire_type != StandardWireType::GroupEnd &&
            type_->by_number(field.number) != nullptr) {
            ++known;
        }
    }

    const SchemaMessage *type_;
};

// The top-level fields of the message in one-byte tags whose numbers @p type knows,
// counted up to the first byte that does not read.
size_t known_own_fields(const uint8_t *p, size_t size, const SchemaMessage &type) {
    size_t known = 0;
    size_t at = 0;
    while (at < size) {
        const unsigned number = p[at] >> kTagShift;
        const unsigned wire_type = p[at] & kWireTypeMask;
        ++at;
        size_t skip = 0;
        if (wire_type == PROTOBUF_WIRE_VARINT || wire_type == PROTOBUF_WIRE_LEN) {
            const Varint v = read_varint(p + at, size - at);
            if (!v.complete) {
                break;
            }
            at += v.length;
            if (wire_type == PROTOBUF_WIRE_LEN) {
                if (size - at < v.value) {
                    break;
                }
                skip = static_cast<size_t>(v.value);
            }
        } else if (wire_type == PROTOBUF_WIRE_FIXED64) {
            skip = kFixed64Size;
        } else if (wire_type == PROTOBUF_WIRE_FIXED32) {
            skip = kFixed32Size;
        } else {
            break;
        }
        if (size - at < skip) {
            break;
        }
        at += skip;
        if (type.by_number(number) != nullptr) {
            ++known;
        }
    }
    return known;
}

// What the one-byte reading makes of the tag byte at @p p.
std::string own_tag(uint8_t byte) {
    const unsigned wire_type = byte & kWireTypeMask;
    return format("byte %02x as the one-byte tag of field %u, %s", byte,
                  static_cast<unsigned>(byte >> kTagShift), wire_type_name(wire_type));
}

} // namespace

// Where the two readings agree (no tag of more than one byte, no group) the one-byte
// reading stays, as it always was. Otherwise: with a schema, the reading of which it
// knows more top-level field numbers; else the one that reads the whole message exactly
// (standard tags: no field 0, every group closed; one-byte tags: written again, the same
// bytes), or, where neither does, the one that reads further; where both read it whole,
// the one-byte reading, which is this library's own.
void choose_reading(Dump &dump, size_t start, size_t end) {
    dump.standard = false;
    const SchemaMessage *type = dump.options.schema_type;
    Probe probe(type);
    StandardScanOptions options;
    options.base_offset = start;
    const StandardScanResult scan = scan_standard(dump.input + start, end - start, probe, options);
    if (!probe.parts) {
        return;
    }
    std::vector<int> path;
    Body own(dump, start, end, 0, Mode::Check, path, nullptr, type);
    const bool own_exact = end - start >= kMinMessageSize && own.run();
    if (dump.stopped()) {
        return;
    }
    const size_t own_known =
        type != nullptr ? known_own_fields(dump.input + start, end - start, *type) : 0;
    const bool by_schema = type != nullptr && probe.known != own_known;
    // How far each reading reads before its first fault.
    const size_t standard_reach = scan.ok() ? end : scan.offset;
    const size_t own_reach = own_exact ? end : std::max(start, own.unfit_offset());
    dump.standard = by_schema ? probe.known > own_known : standard_reach > own_reach;
    // Where the one-byte reading is taken, its note on its fields 16 to 31 says what
    // standard tags make of the first of them.
    if (!dump.standard || !dump.reading_note.empty()) {
        return;
    }
    const std::string why =
        by_schema   ? std::string("the schema knows more of its fields so")
        : scan.ok() ? std::string("only so does the message read whole")
                    : format("so it reads further, to offset %" PRIu64 ", where one-byte tags "
                             "stop at %" PRIu64,
                             dump.at(standard_reach), dump.at(own_reach));
    dump.reading_note =
        format("read in standard tags, as other libraries write them (%s); at offset %" PRIu64
               " this library's one-byte tags read ",
               why.c_str(), dump.at(probe.part_offset)) +
        own_tag(dump.input[probe.part_offset]) + " (--own-tags or --standard-tags pins a reading)";
}

bool standard_reading_built(std::string &) {
    return true;
}

// Reads [start_, end_) in standard tags. What the scanner reported before a failure has
// been shown; then the failure, as for the first reader.
bool Body::read_standard() {
    Taker taker(*this, dump_.input);
    StandardScanOptions options;
    options.base_offset = start_;
    options.depth = static_cast<unsigned>(depth_);
    const StandardScanResult scan =
        scan_standard(dump_.input + start_, end_ - start_, taker, options);
    bool ok = false;
    if (dump_.stopped() || checked_bad_ || scan.error == StandardError::Stopped) {
        ok = false;
    } else if (scan.ok()) {
        ok = end_block(end_);
    } else if (mode_ == Mode::Check && !rules_.compares_to_stop) {
        // As for the first reader, a guess's no goes without its reason.
        ok = fail(scan.offset, rules_.keeps_reason ? standard_error_reason(scan) : "");
    } else if (end_block(cursor_)) {
        ok = fail(scan.offset, standard_error_reason(scan));
    }
    block_.clear();
    return ok;
}

} // namespace zelpb
