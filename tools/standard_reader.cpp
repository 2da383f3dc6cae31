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

namespace zelpb {
namespace {

// Turns each event of the scan into a Record for the body.
class Taker : public StandardVisitor {
  public:
    Taker(Body &body, const uint8_t *input) : body_(body), input_(input) {}

    bool field(const StandardField &field) override { return hand(field); }
    bool group_start(const StandardField &field) override { return hand(field); }
    bool group_end(const StandardField &field) override { return hand(field); }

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
        case StandardWireType::Fixed64:
            record.value = field.value;
            break;
        case StandardWireType::Fixed32:
            record.value32 = static_cast<uint32_t>(field.value);
            break;
        case StandardWireType::Len:
            record.value = field.value;
            end = field.payload_offset + field.payload_size;
            break;
        case StandardWireType::GroupStart:
        case StandardWireType::GroupEnd:
            break;
        }
        if (field.wire_type == StandardWireType::Fixed64 ||
            field.wire_type == StandardWireType::Fixed32) {
            record.data = input_ + field.value_offset;
        } else if (field.wire_type == StandardWireType::Len) {
            record.data = field.payload;
        }
        return body_.take_standard(record, end) == 0;
    }

    Body &body_;
    const uint8_t *input_;
};

} // namespace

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
        ok = fail(scan.offset, standard_error_reason(scan));
    } else if (end_block(cursor_)) {
        ok = fail(scan.offset, standard_error_reason(scan));
    }
    // A body that stopped inside a group leaves the path as it found it.
    while (!groups_.empty()) {
        type_ = groups_.back();
        groups_.pop_back();
        path_.pop_back();
        --depth_;
    }
    block_.clear();
    return ok;
}

} // namespace zelpb
