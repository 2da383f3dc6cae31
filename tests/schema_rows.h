// The schema's types that the wire does not spell, as rows of values at the
// boundaries that matter and the bytes they take. helpers_test.cpp checks the
// header's helpers against the rows (on every build, the target's among them);
// peer_helpers_test.cpp checks that libprotobuf writes and reads the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "wire_model.h"

namespace zeltest {

// The scalar kinds, in the field numbers of zelpeer.Scalars (tests/proto/peer.proto).
enum class Scalar { kInt32 = 1, kInt64, kSint32, kSint64, kSfixed32, kSfixed64, kFloat, kDouble };

// A row works in both directions, from value to message and from message back to value. Its first
// wire byte is the key, the field number shifted left by three with the wire type in the low bits:
// kFloat is 7, so 7 << 3 | 5 gives 0x3d.
struct ScalarRow {
    const char *what;
    // Fixes both the field number in the key and the way `bits` becomes bytes, so the same bits
    // differ by kind: kAllOnes takes ten varint bytes as int32, but the single byte 0x01 as
    // sint32.
    Scalar kind;
    // A 32-bit integer is sign-extended, while a float sits in the low half with zeros above.
    // Keeping bits rather than a number lets one field serve each kind, and lets a NaN or -0.0 be
    // compared exactly, which == on floating values cannot do.
    uint64_t bits; // an integer's two's complement in 64 bits, a float's or a double's bits
    Bytes wire;    // the message that holds the value alone, in the kind's field
};

// The set upper half is what makes int32 ten bytes long: four groups of seven zero bits give 0x80
// each, the group of bits 28 to 34 is 0x78, written 0xf8 with its continuation bit, and the ones
// above fill the rest.
constexpr uint64_t kInt32Min = 0xffffffff80000000u; // INT32_MIN sign-extended
// Stands for -1 in the signed rows, whatever their width, and for the largest uint64 in
// list_rows().
constexpr uint64_t kAllOnes = 0xffffffffffffffffu;  // -1
// The upper half is zero, so the varint ends after five bytes: 31 bits are four full groups of
// seven and three bits more, the final 0x07.
constexpr uint64_t kInt32Max = 0x7fffffffu;
// Nine groups of seven cover bits 0 to 62, so the one set bit falls alone into a tenth byte, 0x01.
constexpr uint64_t kInt64Min = 0x8000000000000000u;
// Its 63 bits fill nine groups exactly; the ninth byte is 0x7f, without a continuation bit, and no
// tenth follows.
constexpr uint64_t kInt64Max = 0x7fffffffffffffffu;

// The table is built on the first call and shared by later ones. Zigzag maps n to 2n, or to -2n -
// 1 below zero, so 1 becomes 0x02, -1 becomes 0x01 and INT32_MAX becomes 0xfffffffe, five bytes.
// The rows for zero still spell out key and value.
inline const std::vector<ScalarRow> &scalar_rows() {
    static const std::vector<ScalarRow> rows = {
        // int32: two's complement in 64 bits, so below zero is 10 bytes.
        {"int32 INT32_MIN",
         Scalar::kInt32,
         kInt32Min,
         {0x08, 0x80, 0x80, 0x80, 0x80, 0xf8, 0xff, 0xff, 0xff, 0xff, 0x01}},
        {"int32 -1",
         Scalar::kInt32,
         kAllOnes,
         {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
        {"int32 0", Scalar::kInt32, 0, {0x08, 0x00}},
        {"int32 INT32_MAX", Scalar::kInt32, kInt32Max, {0x08, 0xff, 0xff, 0xff, 0xff, 0x07}},
        {"int64 INT64_MIN",
         Scalar::kInt64,
         kInt64Min,
         {0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"int64 -1",
         Scalar::kInt64,
         kAllOnes,
         {0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
        {"int64 0", Scalar::kInt64, 0, {0x10, 0x00}},
        {"int64 INT64_MAX",
         Scalar::kInt64,
         kInt64Max,
         {0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
        // sint32 and sint64: zigzag.
        {"sint32 INT32_MIN", Scalar::kSint32, kInt32Min, {0x18, 0xff, 0xff, 0xff, 0xff, 0x0f}},
        {"sint32 -1", Scalar::kSint32, kAllOnes, {0x18, 0x01}},
        {"sint32 0", Scalar::kSint32, 0, {0x18, 0x00}},
        {"sint32 1", Scalar::kSint32, 1, {0x18, 0x02}},
        {"sint32 INT32_MAX", Scalar::kSint32, kInt32Max, {0x18, 0xfe, 0xff, 0xff, 0xff, 0x0f}},
        {"sint64 INT64_MIN",
         Scalar::kSint64,
         kInt64Min,
         {0x20, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
        {"sint64 -1", Scalar::kSint64, kAllOnes, {0x20, 0x01}},
        {"sint64 0", Scalar::kSint64, 0, {0x20, 0x00}},
        {"sint64 INT64_MAX",
         Scalar::kSint64,
         kInt64Max,
         {0x20, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
        // sfixed32 and sfixed64: the bits, least significant byte first.
        {"sfixed32 INT32_MIN", Scalar::kSfixed32, kInt32Min, {0x2d, 0x00, 0x00, 0x00, 0x80}},
        {"sfixed32 -1", Scalar::kSfixed32, kAllOnes, {0x2d, 0xff, 0xff, 0xff, 0xff}},
        {"sfixed32 0", Scalar::kSfixed32, 0, {0x2d, 0x00, 0x00, 0x00, 0x00}},
        {"sfixed32 INT32_MAX", Scalar::kSfixed32, kInt32Max, {0x2d, 0xff, 0xff, 0xff, 0x7f}},
        {"sfixed64 INT64_MIN",
         Scalar::kSfixed64,
         kInt64Min,
         {0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
        {"sfixed64 -1",
         Scalar::kSfixed64,
         kAllOnes,
         {0x31, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"sfixed64 0",
         Scalar::kSfixed64,
         0,
         {0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"sfixed64 INT64_MAX",
         Scalar::kSfixed64,
         kInt64Max,
         {0x31, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
        // float and double: the IEEE 754 bits, a NaN's payload and the sign of 0 kept.
        {"float +0.0", Scalar::kFloat, 0x00000000u, {0x3d, 0x00, 0x00, 0x00, 0x00}},
        {"float -0.0", Scalar::kFloat, 0x80000000u, {0x3d, 0x00, 0x00, 0x00, 0x80}},
        {"float NaN with a payload", Scalar::kFloat, 0x7fc12345u, {0x3d, 0x45, 0x23, 0xc1, 0x7f}},
        {"float smallest subnormal", Scalar::kFloat, 0x00000001u, {0x3d, 0x01, 0x00, 0x00, 0x00}},
        {"float largest subnormal", Scalar::kFloat, 0x007fffffu, {0x3d, 0xff, 0xff, 0x7f, 0x00}},
        {"float +inf", Scalar::kFloat, 0x7f800000u, {0x3d, 0x00, 0x00, 0x80, 0x7f}},
        {"float -inf", Scalar::kFloat, 0xff800000u, {0x3d, 0x00, 0x00, 0x80, 0xff}},
        {"float 81.5", Scalar::kFloat, 0x42a30000u, {0x3d, 0x00, 0x00, 0xa3, 0x42}},
        {"double +0.0", Scalar::kDouble, 0, {0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"double -0.0",
         Scalar::kDouble,
         0x8000000000000000u,
         {0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
        {"double NaN with a payload",
         Scalar::kDouble,
         0x7ff8000000012345u,
         {0x41, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00, 0xf8, 0x7f}},
        {"double smallest subnormal",
         Scalar::kDouble,
         1,
         {0x41, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"double largest subnormal",
         Scalar::kDouble,
         0x000fffffffffffffu,
         {0x41, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00}},
        {"double +inf",
         Scalar::kDouble,
         0x7ff0000000000000u,
         {0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x7f}},
        {"double -inf",
         Scalar::kDouble,
         0xfff0000000000000u,
         {0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0xff}},
        {"double 47.375",
         Scalar::kDouble,
         0x4047b00000000000u,
         {0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0xb0, 0x47, 0x40}},
    };
    return rows;
}

// The packed lists' kinds, in the field numbers of zelpeer.PackedLists.
enum class List {
    // The rest count up from here to kDouble at 12, so inserting or reordering a name shifts the
    // field numbers after it. They differ from Scalar's: kInt32 is 3 here and 1 there.
    kUint32 = 1,
    kUint64,
    kInt32,
    kInt64,
    kSint32,
    kSint64,
    kFixed32,
    kFixed64,
    kSfixed32,
    kSfixed64,
    kFloat,
    kDouble
};

// Unlike ScalarRow::wire, the payload leaves out the field's key and length.
struct ListRow {
    const char *what;
    List kind;
    // The unsigned kinds are zero-extended: 0xffffffff as uint32 takes five bytes, where -1 as
    // int32, all 64 bits set, takes ten.
    std::vector<uint64_t> bits; // each element as in ScalarRow::bits
    // Elements follow each other in order with no separator: 0, 127, 128 give 00, 7f, 80 01.
    Bytes payload;              // the packed field's payload
};

// Holds one row for each List kind. In the sint64 row the second element is -2, which zigzag turns
// into 3; in the uint64 row 300 is 2 * 128 + 44, hence 0xac 0x02.
inline const std::vector<ListRow> &list_rows() {
    static const std::vector<ListRow> rows = {
        {"uint32 at the varint lengths",
         List::kUint32,
         {0, 127, 128, 0xffffffffu},
         {0x00, 0x7f, 0x80, 0x01, 0xff, 0xff, 0xff, 0xff, 0x0f}},
        {"uint64",
         List::kUint64,
         {kAllOnes, 300},
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0xac, 0x02}},
        {"int32 of every sign",
         List::kInt32,
         {kAllOnes, 0, kInt32Max},
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00, 0xff, 0xff, 0xff, 0xff,
          0x07}},
        {"int64",
         List::kInt64,
         {kInt64Min, 1},
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x01}},
        {"sint32",
         List::kSint32,
         {kInt32Min, kAllOnes, 1},
         {0xff, 0xff, 0xff, 0xff, 0x0f, 0x01, 0x02}},
        {"sint64",
         List::kSint64,
         {kInt64Max, 0xfffffffffffffffeu},
         {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x03}},
        {"fixed32",
         List::kFixed32,
         {1, 0xffffffffu},
         {0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff}},
        {"fixed64",
         List::kFixed64,
         {0x0102030405060708u},
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"sfixed32",
         List::kSfixed32,
         {kInt32Min, kAllOnes},
         {0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0xff}},
        {"sfixed64",
         List::kSfixed64,
         {0xfffffffffffffffeu},
         {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"float -0.0 and +inf",
         List::kFloat,
         {0x80000000u, 0x7f800000u},
         {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x7f}},
        {"double 1.5",
         List::kDouble,
         {0x3ff8000000000000u},
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f}},
    };
    return rows;
}

// What the elements of a list kind are on the wire.
inline uint32_t element_type(List kind) {
    // The answer concerns the elements inside the payload; the packed field around them is itself
    // length-delimited.
    switch (kind) {
    // Four bytes an element, so a whole payload's length is a multiple of four.
    case List::kFixed32:
    case List::kSfixed32:
    case List::kFloat:
        return PROTOBUF_WIRE_FIXED32;
    // Eight bytes an element, with the same rule for multiples of eight.
    case List::kFixed64:
    case List::kSfixed64:
    case List::kDouble:
        return PROTOBUF_WIRE_FIXED64;
    // The six integer kinds without a fixed width end here, zigzag ones included, since zigzag
    // changes the value and not the wire type. A fixed-width kind added to List needs a case
    // above, or it is taken for a varint.
    default:
        return PROTOBUF_WIRE_VARINT;
    }
}

} // namespace zeltest
