// The standard-tag scanner and writer (standard_scanner.h): libprotobuf's
// CodedInputStream reads each varint and fixed value, and every read is then held to the
// form that CodedOutputStream writes for it, so that what the scanner accepts is exactly
// what writing the fields back gives.
#include "standard_scanner.h"

#include "wire.h"

#include <google/protobuf/wire_format_lite.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace zelpb {
namespace {

namespace io = google::protobuf::io;
using google::protobuf::internal::WireFormatLite;

// A varint's 10th byte holds only bit 63.
constexpr uint8_t kMaxLastByte = 1;

// A tag is (number << 3) | wire type, so a 32-bit tag leaves 29 bits for the number, which is
// where the upper limit of 536,870,911 comes from.
static_assert(static_cast<uint32_t>(WireFormatLite::kTagTypeMask) == 7,
              "a standard tag keeps its wire type in 3 bits");

// One entry for each group whose end tag is still to come. The offset leaves out the scan's base
// offset, which is added only when the offset is reported.
struct OpenGroup {
    uint32_t number;
    size_t offset; // of its start tag, within the scanned body
};

// Serves a single scan: the stream's position, the stack of open groups and the result all carry
// over from field to field. It keeps references to the visitor and the options and a pointer to
// the input, so all three must outlive it.
class Scanner {
  public:
    // The stream takes its size as an int, so the size must be at most INT_MAX. scan_standard
    // refuses larger inputs before it builds a Scanner.
    Scanner(const uint8_t *input, size_t size, StandardVisitor &visitor,
            const StandardScanOptions &options)
        : input_(input), size_(size), in_(input, static_cast<int>(size)), visitor_(visitor),
          options_(options) {}

    // Each pass reads one tag with its value. A failure, or a visitor's no, is recorded in result_
    // and ends the loop, and a pass that succeeds has consumed at least the tag's byte, so the
    // loop ends.
    StandardScanResult run() {
        while (result_.ok() && position() < size_) {
            next_field();
        }
        // Checked only after a clean walk, so an earlier failure keeps its own report. The
        // innermost open group is the one named: for the bytes 0b 13, which start groups 1 and 2,
        // that is group 2 at offset 1.
        if (result_.ok() && !open_.empty()) {
            fail_at(open_.back().offset, StandardError::GroupNotClosed, open_.back().number);
        }
        return result_;
    }

  private:
    size_t position() const { return static_cast<size_t>(in_.CurrentPosition()); }
    size_t remaining() const { return size_ - position(); }

    // @p at counts from the start of the scanned body; the base offset is added here and must not
    // be added by the caller. The fields value and length of the result are set apart from this,
    // by read_varint.
    void fail_at(size_t at, StandardError error, uint32_t number, uint64_t detail = 0) {
        result_.error = error;
        result_.offset = options_.base_offset + at;
        result_.number = number;
        result_.detail = detail;
    }

    // Reads the varint at the current position as CodedInputStream does, and refuses
    // what it would read but CodedOutputStream would not write: a 10th byte with bits
    // past the 64th, or more bytes than the value needs.
    bool read_varint(uint64_t &value, size_t &length, uint32_t number, bool is_length = false) {
        const size_t start = position();
        // Set on every read, not just on a failure, so that a flag left by an earlier length never
        // describes a later tag or value.
        result_.length = is_length;
        if (!in_.ReadVarint64(&value)) {
            // Either the input ends before a last byte or 10 bytes all say one follows.
            const StandardError error = continued_bytes(start) < kMaxVarintBytes
                                            ? StandardError::TruncatedVarint
                                            : StandardError::VarintTooLong;
            // Two bytes 80 80 at the end of the input count 2, so the varint is truncated. Ten
            // bytes of 80 count 10, so it is too long, even if the input ends right there.
            fail_at(start, error, number);
            return false;
        }
        length = position() - start;
        // This has to come before the size test, which cannot catch every such case: a 10th byte
        // of 03 sets bit 63 and loses the bit above it, and the value left over still needs 10
        // bytes, so the lengths would agree.
        if (length == kMaxVarintBytes && input_[start + length - 1] > kMaxLastByte) {
            fail_at(start, StandardError::VarintOverflow, number);
            return false;
        }
        // The bytes 80 00 read as 0 in 2 bytes where 1 is enough: written back they would be 00.
        // The result then carries length 2 and value 0 for the message.
        if (length != io::CodedOutputStream::VarintSize64(value)) {
            fail_at(start, StandardError::LongVarint, number, length);
            result_.value = value;
            return false;
        }
        return true;
    }

    // Bytes from @p at that say another follows, up to a varint's most: counted from the
    // input, since a failed read leaves the stream's position unspecified.
    size_t continued_bytes(size_t at) const {
        size_t n = 0;
        // The bound on size_ - at is tested before the byte is read, so the count stops at the end
        // of the input.
        while (n < kMaxVarintBytes && n < size_ - at && (input_[at + n] & kContinuation) != 0) {
            ++n;
        }
        return n;
    }

    // Counts the levels around this body as well as the groups open in it, so one limit holds
    // across nested messages that are scanned separately.
    unsigned depth() const { return options_.depth + static_cast<unsigned>(open_.size()); }

    void next_field() {
        StandardField field;
        field.tag_offset = options_.base_offset + position();
        field.depth = depth();
        const size_t tag_at = position();
        uint64_t tag = 0;
        // The field number is not known yet, so 0 is passed; standard_error_reason takes 0 to mean
        // that the fault is in the tag itself.
        if (!read_varint(tag, field.tag_size, 0)) {
            return;
        }
        // Must precede the narrowing below: a tag of 0x100000008 would otherwise be cut to 0x08
        // and pass for field 1 with a varint.
        if (tag > UINT32_MAX) {
            fail_at(tag_at, StandardError::TagOverflow, 0, tag);
            return;
        }
        const auto tag32 = static_cast<uint32_t>(tag);
        field.number = static_cast<uint32_t>(WireFormatLite::GetTagFieldNumber(tag32));
        const unsigned wire_type = WireFormatLite::GetTagWireType(tag32);
        if (field.number == 0) {
            fail_at(tag_at, StandardError::FieldZero, 0, wire_type);
            return;
        }
        // Wire types 6 and 7 stop here, before the cast to the enum, so the switch in read_value
        // meets only the six named values.
        if (wire_type > static_cast<unsigned>(StandardWireType::Fixed32)) {
            fail_at(tag_at, StandardError::BadWireType, field.number, wire_type);
            return;
        }
        field.wire_type = static_cast<StandardWireType>(wire_type);
        field.value_offset = options_.base_offset + position();
        if (read_value(field, tag_at)) {
            ++result_.fields;
        }
    }

    // Reads what follows the tag and hands the field to the visitor.
    bool read_value(StandardField &field, size_t tag_at) {
        // Kept from before the read, so that a truncated fixed value is reported at its first
        // byte. Faults of the tag, such as a stray group end, are reported at tag_at instead.
        const size_t value_at = position();
        bool more = true;
        switch (field.wire_type) {
        case StandardWireType::Varint:
            if (!read_varint(field.value, field.value_size, field.number)) {
                return false;
            }
            more = visitor_.field(field);
            break;
        case StandardWireType::Fixed64:
            if (!in_.ReadLittleEndian64(&field.value)) {
                fail_at(value_at, StandardError::TruncatedFixed, field.number, sizeof(uint64_t));
                return false;
            }
            field.value_size = sizeof(uint64_t);
            more = visitor_.field(field);
            break;
        case StandardWireType::Fixed32: {
            uint32_t bits = 0;
            if (!in_.ReadLittleEndian32(&bits)) {
                fail_at(value_at, StandardError::TruncatedFixed, field.number, sizeof(uint32_t));
                return false;
            }
            // Widened with zeros in the upper half; write_standard_field narrows it again without
            // loss.
            field.value = bits;
            field.value_size = sizeof(uint32_t);
            more = visitor_.field(field);
            break;
        }
        case StandardWireType::Len:
            if (!read_payload(field)) {
                return false;
            }
            more = visitor_.field(field);
            break;
        case StandardWireType::GroupStart:
            // The new group is not on the stack yet, so this compares the levels already open.
            // With max_depth 2, a second group may open inside a first, and a third inside those
            // is refused.
            if (depth() >= options_.max_depth) {
                fail_at(tag_at, StandardError::TooDeep, field.number, options_.max_depth);
                return false;
            }
            open_.push_back({field.number, tag_at});
            more = visitor_.group_start(field);
            break;
        case StandardWireType::GroupEnd:
            if (open_.empty()) {
                fail_at(tag_at, StandardError::StrayGroupEnd, field.number);
                return false;
            }
            // Groups close in the reverse order of their opening, so only the innermost may end
            // here. The number of the open group goes into the detail for the message.
            if (open_.back().number != field.number) {
                fail_at(tag_at, StandardError::GroupMismatch, field.number, open_.back().number);
                return false;
            }
            // The start's offset is taken before the pop removes its entry. The depth is computed
            // again after it, so that an end tag reports the same depth as its start: for an
            // outermost group 0, not the 1 that next_field saw.
            field.group_offset = options_.base_offset + open_.back().offset;
            open_.pop_back();
            field.depth = depth();
            more = visitor_.group_end(field);
            break;
        }
        // The field has been consumed in full, payload included, so position() is where the next
        // tag would start, or the end of the input if this was the last field. A stop is reported
        // in that case too.
        if (!more) {
            fail_at(position(), StandardError::Stopped, field.number);
        }
        // True even after a stop: the visitor has been given the field, so next_field counts it.
        return true;
    }

    // Reads the length and steps over the payload without copying it. The field's payload points
    // into the input and is valid only as long as the input is. An empty payload may point just
    // past the input's last byte.
    bool read_payload(StandardField &field) {
        uint64_t length = 0;
        if (!read_varint(length, field.value_size, field.number, true)) {
            return false;
        }
        // remaining() fits an int, so the length is compared before it is narrowed.
        if (remaining() < length) {
            // The position is already past the length prefix, so its size is taken off to report
            // the prefix's first byte.
            fail_at(position() - field.value_size, StandardError::LengthPastEnd, field.number,
                    length);
            return false;
        }
        field.value = length;
        field.payload = input_ + position();
        field.payload_offset = options_.base_offset + position();
        field.payload_size = static_cast<size_t>(length);
        in_.Skip(static_cast<int>(length));
        return true;
    }

    // Kept beside the stream because the raw bytes are needed as well: for the checks on varints
    // and for the payload pointers.
    const uint8_t *input_;
    size_t size_;
    io::CodedInputStream in_;
    StandardVisitor &visitor_;
    const StandardScanOptions &options_;
    std::vector<OpenGroup> open_;
    StandardScanResult result_;
};

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format string.
std::string printf_string(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Text beyond 255 characters is cut off, so it suits short messages with numbers, not text of
// unbounded length.
std::string printf_string(const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A plain cast is enough because both enums use the wire format's own numbers, 0 to 5.
WireFormatLite::WireType to_wire_format(StandardWireType wire_type) {
    return static_cast<WireFormatLite::WireType>(wire_type);
}

} // namespace

StandardScanResult scan_standard(const uint8_t *input, size_t size, StandardVisitor &visitor,
                                 const StandardScanOptions &options) {
    // CodedInputStream counts its bytes in an int. A larger input is refused whole, before the
    // visitor is called.
    if (size > static_cast<size_t>(INT_MAX)) {
        StandardScanResult result;
        result.error = StandardError::TooLarge;
        result.offset = options.base_offset;
        result.detail = size;
        return result;
    }
    Scanner scanner(input, size, visitor, options);
    return scanner.run();
}

std::string describe_standard_error(const StandardScanResult &r) {
    return r.ok() ? std::string()
                  : printf_string("offset %zu: ", r.offset) + standard_error_reason(r);
}

std::string standard_error_reason(const StandardScanResult &r) {
    const std::string at;
    const unsigned n = r.number;
    // The varint errors come before the tag is known: field 0 means it is the tag's. They
    // are worded as the one-byte reading words them (wire.h).
    const std::string varint =
        n == 0 ? std::string("the tag")
               : printf_string("the %s of field %u", r.length ? "length" : "value", n);
    // Rebuilds the varint from the result for varint_fault_reason. Only LongVarint fills in both
    // the value and the length; the other varint errors leave them 0.
    Varint read;
    read.value = r.value;
    read.length = static_cast<size_t>(r.detail);
    read.complete = r.error != StandardError::VarintTooLong;
    // What detail means depends on the error: a size, a wire type, a group number or a depth. A
    // new error needs its case here and a fail_at call that passes the matching detail.
    switch (r.error) {
    case StandardError::None:
        return std::string();
    case StandardError::Stopped:
        return at + "the scan was stopped before this field";
    case StandardError::TooLarge:
        return at + printf_string("the input of %llu bytes is larger than a standard reading "
                                  "takes (%d bytes)",
                                  static_cast<unsigned long long>(r.detail), INT_MAX);
    case StandardError::TruncatedVarint:
        return at + "the input ends inside " + varint;
    case StandardError::VarintTooLong:
        return at + varint + " " + varint_fault_reason(VarintFault::TooLong, read);
    case StandardError::VarintOverflow:
        return at + varint + " " + varint_fault_reason(VarintFault::HighBits, read);
    case StandardError::LongVarint:
        return at + varint + " " + varint_fault_reason(VarintFault::Overlong, read) +
               ", and no writer gives it back";
    case StandardError::TagOverflow:
        return at + printf_string("the tag 0x%llx is wider than 32 bits",
                                  static_cast<unsigned long long>(r.detail));
    case StandardError::FieldZero:
        return at + printf_string("the tag names field 0 (wire type %llu), which no message has",
                                  static_cast<unsigned long long>(r.detail));
    case StandardError::BadWireType:
        return at + printf_string("field %u has wire type %llu, which is no wire type", n,
                                  static_cast<unsigned long long>(r.detail));
    case StandardError::TruncatedFixed:
        return at + printf_string("field %u: the input ends inside its %llu-byte value", n,
                                  static_cast<unsigned long long>(r.detail));
    case StandardError::LengthPastEnd:
        return at + printf_string("field %u (length-delimited): the length %llu runs past the "
                                  "end of the input",
                                  n, static_cast<unsigned long long>(r.detail));
    case StandardError::StrayGroupEnd:
        return at + printf_string("the end of group %u, where no group is open", n);
    case StandardError::GroupMismatch:
        return at + printf_string("the end of group %u, where group %llu is open", n,
                                  static_cast<unsigned long long>(r.detail));
    case StandardError::GroupNotClosed:
        return at + printf_string("group %u opened here is never closed", n);
    case StandardError::TooDeep:
        return at + printf_string("group %u would nest deeper than %llu levels", n,
                                  static_cast<unsigned long long>(r.detail));
    }
    return at + "unknown failure";
}

// The wire type sits in the low 3 bits and cannot change the size, so any would do. Field 15 gives
// a tag of 120, which fits 1 byte; field 16 gives 128, which takes 2.
size_t standard_tag_size(uint32_t number) {
    return io::CodedOutputStream::VarintSize32(
        WireFormatLite::MakeTag(static_cast<int>(number), WireFormatLite::WIRETYPE_VARINT));
}

// The number is not checked here. It must fit 29 bits, since the shift by 3 would push higher bits
// out of the tag.
void write_standard_tag(io::CodedOutputStream &out, uint32_t number, StandardWireType wire_type) {
    WireFormatLite::WriteTag(static_cast<int>(number), to_wire_format(wire_type), &out);
}

// No stack of open groups is kept on the writing side: the caller must end each group with the
// number it started, innermost first.
void write_group_start(io::CodedOutputStream &out, uint32_t number) {
    write_standard_tag(out, number, StandardWireType::GroupStart);
}

void write_group_end(io::CodedOutputStream &out, uint32_t number) {
    write_standard_tag(out, number, StandardWireType::GroupEnd);
}

// Gives back the input's bytes because the scan refuses varints longer than needed: field 16 with
// the varint 300 is written as 80 01 ac 02, the only form the scan accepts for it.
void write_standard_field(io::CodedOutputStream &out, const StandardField &field) {
    write_standard_tag(out, field.number, field.wire_type);
    switch (field.wire_type) {
    case StandardWireType::Varint:
        out.WriteVarint64(field.value);
        break;
    case StandardWireType::Fixed64:
        out.WriteLittleEndian64(field.value);
        break;
    case StandardWireType::Fixed32:
        out.WriteLittleEndian32(static_cast<uint32_t>(field.value));
        break;
    case StandardWireType::Len:
        // The length comes from payload_size, not from value, so a caller that replaces the
        // payload must set payload_size with it. The payload's bytes must still be alive at this
        // point.
        out.WriteVarint64(field.payload_size);
        out.WriteRaw(field.payload, static_cast<int>(field.payload_size));
        break;
    case StandardWireType::GroupStart:
    case StandardWireType::GroupEnd:
        break;
    }
}

} // namespace zelpb
