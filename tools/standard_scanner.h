// Standard tags: the wire format as every other protocol buffer library writes it, read
// and written with libprotobuf's wire-format classes. A tag is a varint of
// (field number << 3) | wire type, for field numbers 1 to 536,870,911, and groups (wire
// types 3 and 4) are nested blocks closed by the end tag of their own field number.
//
// This library's wire format has no tag of more than one byte, so its decoder cannot read
// these messages: the scanner walks the bytes itself. It reports each field to a visitor
// in the order of the input, and accepts a message only where writing back what it
// reported, with write_standard_tag and CodedOutputStream, gives the input bytes again.
#ifndef ZELPB_STANDARD_SCANNER_H
#define ZELPB_STANDARD_SCANNER_H

#include "wire.h"

#include <google/protobuf/io/coded_stream.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelpb {

// Groups open at once within one scan, as libprotobuf's parser bounds its own nesting.
constexpr unsigned kDefaultStandardDepth = static_cast<unsigned>(kMaxStandardDepth);

enum class StandardWireType : uint8_t {
    Varint = 0,
    Fixed64 = 1,
    Len = 2,
    GroupStart = 3,
    GroupEnd = 4,
    Fixed32 = 5,
};

// One field as it stands in the input. Offsets count from the start of the input, plus
// the scan's base offset.
struct StandardField {
    uint32_t number = 0;
    StandardWireType wire_type = StandardWireType::Varint;
    unsigned depth = 0;               // groups open around the field (its own not counted)
    size_t tag_offset = 0;            // the first byte of the tag
    size_t tag_size = 0;              // bytes of the tag, 1 to 5
    size_t value_offset = 0;          // after the tag: the varint, the fixed bytes or the length
    size_t value_size = 0;            // bytes of the varint, the fixed value or the length prefix
    uint64_t value = 0;               // the varint, the fixed bits (little-endian), or the length
    const uint8_t *payload = nullptr; // length-delimited: the payload's bytes
    size_t payload_offset = 0;        // length-delimited: where they start
    size_t payload_size = 0;          // length-delimited: their count, as in @c value
    size_t group_offset = 0;          // a group's end: the offset of its start tag
};

// Receives the fields of a scan, in input order. Each call returns false to stop the
// scan there (say, when the output failed); the scan then reports
// StandardError::Stopped at the offset of the next field.
class StandardVisitor {
  public:
    virtual ~StandardVisitor() = default;
    // A field of wire type 0, 1, 2 or 5.
    virtual bool field(const StandardField &field) = 0;
    // A group's start tag: the fields up to the matching group_end are the group's.
    virtual bool group_start(const StandardField &field) = 0;
    // A group's end tag, with the same number as its start (@c group_offset).
    virtual bool group_end(const StandardField &field) = 0;
};

enum class StandardError : uint8_t {
    None,
    Stopped,         // a visitor returned false
    TooLarge,        // the input is larger than CodedInputStream reads (2 GiB less a byte)
    TruncatedVarint, // the input ends inside a varint (tag, value or length)
    VarintTooLong,   // a varint of more than 10 bytes
    VarintOverflow,  // a 10th byte above 1: bits past the 64th
    LongVarint,      // a varint longer than its value needs, which no writer reproduces
    TagOverflow,     // a tag above 32 bits: no field number of 29 bits
    FieldZero,       // field number 0
    BadWireType,     // wire type 6 or 7
    TruncatedFixed,  // the input ends inside a fixed32 or fixed64 value
    LengthPastEnd,   // a length beyond the bytes that remain
    StrayGroupEnd,   // an end tag where no group is open
    GroupMismatch,   // an end tag of another field number than the open group's
    GroupNotClosed,  // the input ends inside a group
    TooDeep,         // more groups open at once than the scan allows
};

struct StandardScanOptions {
    size_t base_offset = 0; // added to every offset reported (a payload scanned on its own)
    unsigned depth = 0;     // levels already open around this body (nested messages)
    unsigned max_depth = kDefaultStandardDepth; // groups refused beyond this many levels
};

// How a scan ended. On failure the visitor has seen every field before @c offset.
struct StandardScanResult {
    StandardError error = StandardError::None;
    size_t offset = 0;   // where the failure is: the tag's or the value's first byte
    uint32_t number = 0; // the field concerned, where there is one
    uint64_t detail = 0; // the length (LengthPastEnd), the other group (GroupMismatch),
                         // the bytes a varint took (LongVarint), the wire type
    uint64_t value = 0;  // the varint's value (LongVarint)
    bool length = false; // a varint error is the length's, not the value's
    size_t fields = 0;   // fields, group starts and group ends reported
    bool ok() const { return error == StandardError::None; }
};

// Walks the one message body of @p size bytes at @p input and hands each field to
// @p visitor. Length-delimited payloads are not entered: a caller that reads one as a
// message scans it again, with its offset as the base and the depth one deeper.
StandardScanResult scan_standard(const uint8_t *input, size_t size, StandardVisitor &visitor,
                                 const StandardScanOptions &options = StandardScanOptions());

// "offset N: ..." for a failed scan, in the tool's words; empty for a success.
std::string describe_standard_error(const StandardScanResult &result);
// The same without "offset N: ", as a dump's report puts the offset in front.
std::string standard_error_reason(const StandardScanResult &result);

// Bytes of the standard tag of field @p number, 1 to 5.
size_t standard_tag_size(uint32_t number);

// Writes the standard tag of field @p number (1 to kMaxStandardFieldNumber) with
// @p wire_type to @p out. The value follows through @p out's own writers
// (WriteVarint64, WriteLittleEndian32/64, WriteVarint32 for a length, WriteRaw).
void write_standard_tag(google::protobuf::io::CodedOutputStream &out, uint32_t number,
                        StandardWireType wire_type);
// A group of field @p number: the start tag, then its fields, then the end tag.
void write_group_start(google::protobuf::io::CodedOutputStream &out, uint32_t number);
void write_group_end(google::protobuf::io::CodedOutputStream &out, uint32_t number);

// Writes back one field as a scan reported it: its tag and its value (a payload from
// @c payload). Group starts and ends are written as their tags.
void write_standard_field(google::protobuf::io::CodedOutputStream &out, const StandardField &field);

} // namespace zelpb

#endif // ZELPB_STANDARD_SCANNER_H
