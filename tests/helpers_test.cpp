// The header's inline helpers for the schema's types that the wire does not spell:
// each row of schema_rows.h written with its append helper gives the row's bytes,
// and read with its reader gives the row's value back; packed lists written with
// the pack helpers and walked with the packed walk; the walk's answer for each
// malformed list, and its varints read as the decoder reads them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "schema_rows.h"
#include "support.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

namespace {

using zeltest::Bytes;
using zeltest::hex;
using zeltest::List;
using zeltest::ListRow;
using zeltest::Scalar;
using zeltest::ScalarRow;

using Helpers = zeltest::LeakChecked;

// The cast goes through uint32_t to drop the upper half first, so a row's sign-extended
// 0xffffffffffffffff and a plain 0xffffffff both give -1.
int32_t low32(uint64_t bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}
int64_t all64(uint64_t bits) {
    return static_cast<int64_t>(bits);
}
// Copies the bit pattern instead of converting the number: 0x3f800000 gives 1.0f, where a cast
// would give about 1.07 billion. The upper 32 bits of the argument are ignored.
float float_of(uint64_t bits) {
    const auto low = static_cast<uint32_t>(bits);
    float value;
    std::memcpy(&value, &low, sizeof value);
    return value;
}
double double_of(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
// The result is zero-extended to 64 bits, so -2.0f gives 0xc0000000 with an empty upper half.
// Float rows follow this form, unlike the signed 32-bit integers, which rows hold sign-extended.
uint64_t bits_of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
uint64_t bits_of(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// What the fixed kinds' appends borrow until the encode.
struct Kept {
    // The encoder is given the address of one of these members, so a Kept has to outlive the
    // encode call as well as the append that fills it.
    float f = 0;
    double d = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
};

int append(protobuf_encoder *enc, const ScalarRow &row, Kept &kept) {
    const int field = static_cast<int>(row.kind);
    switch (row.kind) {
    case Scalar::kInt32:
        return protobuf_encoder_append_int32(enc, field, nullptr, low32(row.bits));
    case Scalar::kInt64:
        return protobuf_encoder_append_int64(enc, field, nullptr, all64(row.bits));
    case Scalar::kSint32:
        return protobuf_encoder_append_sint32(enc, field, nullptr, low32(row.bits));
    case Scalar::kSint64:
        return protobuf_encoder_append_sint64(enc, field, nullptr, all64(row.bits));
    case Scalar::kSfixed32:
        // The helper takes a pointer that is read at encode time, so the value is parked in the
        // caller's Kept. A local variable here would be gone by then.
        kept.i32 = low32(row.bits);
        return protobuf_encoder_append_sfixed32(enc, field, nullptr, &kept.i32);
    case Scalar::kSfixed64:
        kept.i64 = all64(row.bits);
        return protobuf_encoder_append_sfixed64(enc, field, nullptr, &kept.i64);
    case Scalar::kFloat:
        kept.f = float_of(row.bits);
        return protobuf_encoder_append_float(enc, field, nullptr, &kept.f);
    case Scalar::kDouble:
        kept.d = double_of(row.bits);
        return protobuf_encoder_append_double(enc, field, nullptr, &kept.d);
    }
    // Reached when the kind matches no case. The value is not PROTOBUF_ENCODER_OK, so encode()
    // reports it as a failed append.
    return -1;
}

// Reads a field with the reader of `kind`; *bits gets the value as a row holds it.
int read(const protobuf_decoder_field *field, Scalar kind, uint64_t *bits) {
    int32_t i32 = 0;
    int64_t i64 = 0;
    float f = 0;
    double d = 0;
    // Stays -1 if the kind has no case below, which skips the conversion to bits and cannot be
    // taken for a successful read.
    int rc = -1;
    switch (kind) {
    case Scalar::kInt32:
        rc = protobuf_decoder_read_int32(field, nullptr, &i32);
        break;
    case Scalar::kInt64:
        rc = protobuf_decoder_read_int64(field, nullptr, &i64);
        break;
    case Scalar::kSint32:
        rc = protobuf_decoder_read_sint32(field, nullptr, &i32);
        break;
    case Scalar::kSint64:
        rc = protobuf_decoder_read_sint64(field, nullptr, &i64);
        break;
    case Scalar::kSfixed32:
        rc = protobuf_decoder_read_sfixed32(field, nullptr, &i32);
        break;
    case Scalar::kSfixed64:
        rc = protobuf_decoder_read_sfixed64(field, nullptr, &i64);
        break;
    case Scalar::kFloat:
        rc = protobuf_decoder_read_float(field, nullptr, &f);
        break;
    case Scalar::kDouble:
        rc = protobuf_decoder_read_double(field, nullptr, &d);
        break;
    }
    // *bits is set after a successful read and not otherwise, so a value the caller put there
    // beforehand survives a refusal.
    if (rc == PROTOBUF_DECODER_OK) {
        switch (kind) {
        // The 32-bit signed kinds are widened through int64_t, which repeats the sign: -2 becomes
        // 0xfffffffffffffffe, the form a row holds.
        case Scalar::kInt32:
        case Scalar::kSint32:
        case Scalar::kSfixed32:
            *bits = static_cast<uint64_t>(int64_t{i32});
            break;
        case Scalar::kFloat:
            *bits = bits_of(f);
            break;
        case Scalar::kDouble:
            *bits = bits_of(d);
            break;
        // The 64-bit integer kinds land here; their bits need no widening.
        default:
            *bits = static_cast<uint64_t>(i64);
            break;
        }
    }
    return rc;
}

// A reader's NULL output place, as each scalar reader is asked for it.
int read_into_null(const protobuf_decoder_field *field, Scalar kind) {
    switch (kind) {
    case Scalar::kInt32:
        return protobuf_decoder_read_int32(field, nullptr, nullptr);
    case Scalar::kInt64:
        return protobuf_decoder_read_int64(field, nullptr, nullptr);
    case Scalar::kSint32:
        return protobuf_decoder_read_sint32(field, nullptr, nullptr);
    case Scalar::kSint64:
        return protobuf_decoder_read_sint64(field, nullptr, nullptr);
    case Scalar::kSfixed32:
        return protobuf_decoder_read_sfixed32(field, nullptr, nullptr);
    case Scalar::kSfixed64:
        return protobuf_decoder_read_sfixed64(field, nullptr, nullptr);
    case Scalar::kFloat:
        return protobuf_decoder_read_float(field, nullptr, nullptr);
    case Scalar::kDouble:
        return protobuf_decoder_read_double(field, nullptr, nullptr);
    }
    // A kind without a case gives 0, which is not the refusal the caller expects, so a reader left
    // out of the switch makes the test fail.
    return 0;
}

// The message a script of appends makes.
template <typename Appends> Bytes encode(Appends appends) {
    // `appends` runs between the main message and the encode, and whatever it lends the encoder
    // must stay alive until this function returns. The checks are EXPECT_ because gtest's ASSERT_
    // macros return without a value and cannot be used in a function that returns one.
    protobuf_encoder enc;
    protobuf_encoder_init(&enc);
    EXPECT_EQ(protobuf_encoder_append_main_msg(&enc), PROTOBUF_ENCODER_OK);
    EXPECT_EQ(appends(&enc), PROTOBUF_ENCODER_OK);
    uint8_t *out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(protobuf_encoder_encode(&enc, &out, &len), PROTOBUF_ENCODER_OK);
    // The encoder is released before the output is copied: the encoded block does not belong to
    // the encoder and has to be freed separately below.
    protobuf_encoder_exit(&enc);
    Bytes bytes(out, out + len);
    slab_cbcontext_free(out, __FILE__, __LINE__);
    return bytes;
}

// Decodes `bytes` (copied to a block of their exact size, so that an over-read
// shows under the sanitizers) and hands every field to `on_field`.
template <typename OnField> int decode(const Bytes &bytes, OnField on_field) {
    // The decoder takes a plain function pointer and a user pointer, so the callback lambda can
    // capture nothing. The callable travels behind the user pointer instead; it is this function's
    // own parameter and so lives through the whole decode.
    struct Context {
        OnField *on_field;
    } context{&on_field};
    protobuf_decoder dec;
    protobuf_decoder_init(
        &dec, nullptr,
        [](protobuf_decoder *, protobuf_decoder_field *field, void *user) {
            // The result of `on_field` is passed straight back to the decoder, so a handler
            // returns 0 to let the decode go on.
            return (*static_cast<Context *>(user)->on_field)(field);
        },
        &context);
    protobuf_decoder_append_msg(&dec, 0, nullptr, 0, -1);
    std::vector<uint8_t> exact(bytes);
    const int rc = protobuf_decoder_decode(&dec, exact.data(), static_cast<uint32_t>(exact.size()));
    protobuf_decoder_exit(&dec);
    return rc;
}

// Writing and reading are checked apart: the append is compared with the row's bytes, and the
// reader is fed the row's bytes rather than the append's output. A mistake made the same way on
// both sides therefore cannot cancel out.
TEST_F(Helpers, EachAppendWritesTheBytesOfItsRowAndEachReaderReadsTheValueBack) {
    for (const ScalarRow &row : zeltest::scalar_rows()) {
        SCOPED_TRACE(row.what);
        // A fresh Kept for each row, declared outside the lambda so that it is still there when
        // encode() reads the borrowed value.
        Kept kept;
        EXPECT_EQ(hex(encode([&](protobuf_encoder *enc) { return append(enc, row, kept); })),
                  hex(row.wire));

        // Counts the handler's calls. Without the check after the decode, a message that delivered
        // no field would skip every expectation in the handler and pass.
        int calls = 0;
        EXPECT_EQ(decode(row.wire,
                         [&](protobuf_decoder_field *field) {
                             ++calls;
                             uint64_t bits = 0;
                             EXPECT_EQ(read(field, row.kind, &bits), PROTOBUF_DECODER_OK);
                             EXPECT_EQ(bits, row.bits);
                             // The same field was just read successfully, so the refusal here can
                             // come from nothing but the NULL output place.
                             EXPECT_EQ(read_into_null(field, row.kind),
                                       PROTOBUF_DECODER_ERR_INVALID);
                             return 0;
                         }),
                  PROTOBUF_DECODER_OK);
        EXPECT_EQ(calls, 1);
    }
}

// Checks the bare conversion functions with no encoder or decoder between. For the integer kinds
// row.bits serves as both the value and its varint; the zigzag kinds are checked as a round trip,
// since the row's value differs from its wire form.
TEST_F(Helpers, TheValueConversionsGoBothWaysAtEveryRow) {
    for (const ScalarRow &row : zeltest::scalar_rows()) {
        SCOPED_TRACE(row.what);
        // Skips the one-byte tag and loads at most 8 of the bytes that follow: 4 for a float, 8
        // for a double. The cap matters for varint rows, which can have up to ten bytes after the
        // tag; their `on_wire` is not used below.
        const uint64_t on_wire = zeltest::load_little_endian(
            row.wire.data() + 1,
            8 < row.wire.size() - 1 ? 8 : static_cast<unsigned>(row.wire.size() - 1));
        switch (row.kind) {
        case Scalar::kInt32:
            // A negative int32 is widened to 64 bits before it becomes a varint, so -1 must give
            // 0xffffffffffffffff and not 0xffffffff.
            EXPECT_EQ(protobuf_wire_int32_to_varint(low32(row.bits)), row.bits);
            EXPECT_EQ(protobuf_wire_int32_from_varint(row.bits), low32(row.bits));
            break;
        case Scalar::kInt64:
            EXPECT_EQ(protobuf_wire_int64_to_varint(all64(row.bits)), row.bits);
            EXPECT_EQ(protobuf_wire_int64_from_varint(row.bits), all64(row.bits));
            break;
        case Scalar::kSint32:
            EXPECT_EQ(protobuf_wire_zigzag_decode32(protobuf_wire_zigzag_encode32(low32(row.bits))),
                      low32(row.bits));
            break;
        case Scalar::kSint64:
            EXPECT_EQ(protobuf_wire_zigzag_decode64(protobuf_wire_zigzag_encode64(all64(row.bits))),
                      all64(row.bits));
            break;
        case Scalar::kFloat:
            EXPECT_EQ(protobuf_wire_float_to_bits(float_of(row.bits)), row.bits);
            // Compared as bits rather than as floats, because a NaN is unequal to itself and 0.0
            // equals -0.0.
            EXPECT_EQ(bits_of(protobuf_wire_float_from_bits(static_cast<uint32_t>(on_wire))),
                      row.bits);
            break;
        case Scalar::kDouble:
            EXPECT_EQ(protobuf_wire_double_to_bits(double_of(row.bits)), row.bits);
            EXPECT_EQ(bits_of(protobuf_wire_double_from_bits(on_wire)), row.bits);
            break;
        default:
            break;
        }
    }
}

// Zigzag sends n to 2n when n is zero or more and to -2n - 1 when it is negative. The last two
// rows sit at the one-byte varint limit: -64 gives 127, which still fits one byte, and 64 gives
// 128, which needs two.
TEST_F(Helpers, ZigzagMapsSmallMagnitudesToSmallValues) {
    const struct {
        int64_t value;
        uint64_t zigzag;
    } rows[] = {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {2, 4}, {-64, 127}, {64, 128}};
    for (const auto &row : rows) {
        EXPECT_EQ(protobuf_wire_zigzag_encode32(static_cast<int32_t>(row.value)), row.zigzag);
        EXPECT_EQ(protobuf_wire_zigzag_encode64(row.value), row.zigzag);
        EXPECT_EQ(protobuf_wire_zigzag_decode32(static_cast<uint32_t>(row.zigzag)), row.value);
        EXPECT_EQ(protobuf_wire_zigzag_decode64(row.zigzag), row.value);
    }
}

TEST_F(Helpers, AReaderRefusesAFieldOfAnotherWireTypeAndLeavesItsOutputAlone) {
    // A varint, a fixed64 and a fixed32 field, each read with readers of the others.
    const Bytes message = {0x08, 0x01, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0x1d, 1, 2, 3, 4};
    // The tags are 0x08 (field 1, varint), 0x11 (field 2, fixed64) and 0x1d (field 3, fixed32),
    // each followed by a complete value, so the decode itself succeeds and the refusals come from
    // the readers.
    EXPECT_EQ(decode(message,
                     [](protobuf_decoder_field *field) {
                         // The readers are grouped by the wire type they accept. A new scalar kind
                         // has to be added to its group here to be covered.
                         const Scalar varint[] = {Scalar::kInt32, Scalar::kInt64, Scalar::kSint32,
                                                  Scalar::kSint64};
                         const Scalar fixed32[] = {Scalar::kSfixed32, Scalar::kFloat};
                         const Scalar fixed64[] = {Scalar::kSfixed64, Scalar::kDouble};
                         std::vector<Scalar> others;
                         // Each field collects the readers of the two groups that are not its own:
                         // 4 for the varint field, 6 for each of the fixed ones.
                         if (field->wire_type != PROTOBUF_WIRE_VARINT) {
                             others.insert(others.end(), std::begin(varint), std::end(varint));
                         }
                         if (field->wire_type != PROTOBUF_WIRE_FIXED32) {
                             others.insert(others.end(), std::begin(fixed32), std::end(fixed32));
                         }
                         if (field->wire_type != PROTOBUF_WIRE_FIXED64) {
                             others.insert(others.end(), std::begin(fixed64), std::end(fixed64));
                         }
                         for (Scalar kind : others) {
                             // A marker that is none of the values in the message, set again
                             // before each read so that one kind cannot hide a change made by
                             // another.
                             uint64_t bits = 0x5a5a;
                             EXPECT_EQ(read(field, kind, &bits), PROTOBUF_DECODER_ERR_INVALID)
                                 << "field " << int{field->field_number} << ", kind "
                                 << static_cast<int>(kind);
                             EXPECT_EQ(bits, 0x5a5au);
                         }
                         return 0;
                     }),
              PROTOBUF_DECODER_OK);
    uint64_t bits = 0;
    // A missing field is refused with the same code as a field of the wrong wire type.
    EXPECT_EQ(read(nullptr, Scalar::kDouble, &bits), PROTOBUF_DECODER_ERR_INVALID);
}

TEST_F(Helpers, TheFixedAppendsReadTheirValueAtTheEncode) {
    // The pointer is kept: what the places hold when encode runs is written.
    float f = 1.0f;
    double d = 1.0;
    int32_t i32 = 1;
    int64_t i64 = 1;
    const Bytes bytes = encode([&](protobuf_encoder *enc) {
        int rc = protobuf_encoder_append_float(enc, 7, nullptr, &f);
        // The codes are or-ed together: success is 0, so any failing append leaves rc nonzero, and
        // encode() then reports it.
        rc |= protobuf_encoder_append_double(enc, 8, nullptr, &d);
        rc |= protobuf_encoder_append_sfixed32(enc, 5, nullptr, &i32);
        rc |= protobuf_encoder_append_sfixed64(enc, 6, nullptr, &i64);
        // These assignments come after the appends and before the encode, which encode() calls
        // once this lambda has returned. Had an append copied its value, the output would still
        // show 1.
        f = -2.0f;
        d = -2.0;
        i32 = -2;
        i64 = -2;
        return rc;
    });
    // The fields come out in append order, 7, 8, 5, 6, with tags 0x3d, 0x41, 0x2d and 0x31. Each
    // value is little-endian: -2.0f is 0xc0000000, so its c0 byte comes last, and the integer -2
    // is fe followed by ff bytes.
    EXPECT_EQ(hex(bytes), hex(Bytes{0x3d, 0x00, 0x00, 0x00, 0xc0, 0x41, 0,    0,    0,    0,
                                    0,    0,    0x00, 0xc0, 0x2d, 0xfe, 0xff, 0xff, 0xff, 0x31,
                                    0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));

    protobuf_encoder enc;
    protobuf_encoder_init(&enc);
    protobuf_encoder_append_main_msg(&enc);
    EXPECT_EQ(protobuf_encoder_append_float(&enc, 1, nullptr, nullptr),
              PROTOBUF_ENCODER_ERR_INVALID);
    EXPECT_EQ(protobuf_encoder_append_double(&enc, 1, nullptr, nullptr),
              PROTOBUF_ENCODER_ERR_INVALID);
    EXPECT_EQ(protobuf_encoder_append_sfixed32(&enc, 1, nullptr, nullptr),
              PROTOBUF_ENCODER_ERR_INVALID);
    EXPECT_EQ(protobuf_encoder_append_sfixed64(&enc, 1, nullptr, nullptr),
              PROTOBUF_ENCODER_ERR_INVALID);
    // The one node is the main message, so the four refused appends above added nothing to the
    // list.
    EXPECT_EQ(enc.count, 1u);
    protobuf_encoder_exit(&enc);
    EXPECT_EQ(protobuf_encoder_append_sint32(nullptr, 1, nullptr, -1),
              PROTOBUF_ENCODER_ERR_INVALID);
}

// ---------------------------------------------------------------------------
// Packed lists

// Packs a list row's values with the pack helper of its kind into a buffer of the
// size its size helper gives.
Bytes pack(const ListRow &row) {
    // The row's bits are converted to every element type up front, although the switches below use
    // one list per call. The uint64 and fixed64 kinds need no copy and read `v` directly.
    const std::vector<uint64_t> &v = row.bits;
    std::vector<uint32_t> u32;
    std::vector<int32_t> i32;
    std::vector<int64_t> i64;
    std::vector<float> f;
    std::vector<double> d;
    for (uint64_t bits : v) {
        u32.push_back(static_cast<uint32_t>(bits));
        i32.push_back(low32(bits));
        i64.push_back(all64(bits));
        f.push_back(float_of(bits));
        d.push_back(double_of(bits));
    }
    const size_t n = v.size();
    uint64_t size = 0;
    switch (row.kind) {
    case List::kUint32:
        // The varint kinds need the values to work out a size, since each element takes one to ten
        // bytes. The fixed kinds further down need just the count.
        size = protobuf_encoder_packed_uint32_size(u32.data(), n);
        break;
    case List::kUint64:
        size = protobuf_encoder_packed_uint64_size(v.data(), n);
        break;
    case List::kInt32:
        size = protobuf_encoder_packed_int32_size(i32.data(), n);
        break;
    case List::kInt64:
        size = protobuf_encoder_packed_int64_size(i64.data(), n);
        break;
    case List::kSint32:
        size = protobuf_encoder_packed_sint32_size(i32.data(), n);
        break;
    case List::kSint64:
        size = protobuf_encoder_packed_sint64_size(i64.data(), n);
        break;
    case List::kFixed32:
    case List::kSfixed32:
    case List::kFloat:
        size = protobuf_encoder_packed_fixed32_size(n);
        break;
    case List::kFixed64:
    case List::kSfixed64:
    case List::kDouble:
        size = protobuf_encoder_packed_fixed64_size(n);
        break;
    }
    Bytes out(static_cast<size_t>(size)); // exact: a write past it shows under the sanitizers
    size_t written = 0;
    // The kinds that share a size helper above still have a pack helper each, so both switches
    // have to cover a new list kind. If the two disagree on the size, the check at the end reports
    // it.
    switch (row.kind) {
    case List::kUint32:
        written = protobuf_encoder_pack_uint32(out.data(), u32.data(), n);
        break;
    case List::kUint64:
        written = protobuf_encoder_pack_uint64(out.data(), v.data(), n);
        break;
    case List::kInt32:
        written = protobuf_encoder_pack_int32(out.data(), i32.data(), n);
        break;
    case List::kInt64:
        written = protobuf_encoder_pack_int64(out.data(), i64.data(), n);
        break;
    case List::kSint32:
        written = protobuf_encoder_pack_sint32(out.data(), i32.data(), n);
        break;
    case List::kSint64:
        written = protobuf_encoder_pack_sint64(out.data(), i64.data(), n);
        break;
    case List::kFixed32:
        written = protobuf_encoder_pack_fixed32(out.data(), u32.data(), n);
        break;
    case List::kFixed64:
        written = protobuf_encoder_pack_fixed64(out.data(), v.data(), n);
        break;
    case List::kSfixed32:
        written = protobuf_encoder_pack_sfixed32(out.data(), i32.data(), n);
        break;
    case List::kSfixed64:
        written = protobuf_encoder_pack_sfixed64(out.data(), i64.data(), n);
        break;
    case List::kFloat:
        written = protobuf_encoder_pack_float(out.data(), f.data(), n);
        break;
    case List::kDouble:
        written = protobuf_encoder_pack_double(out.data(), d.data(), n);
        break;
    }
    EXPECT_EQ(written, out.size()) << "the pack helper wrote other than its size helper said";
    return out;
}

// An element the walk gives, turned into the bits a row holds, as a caller turns it.
uint64_t element_bits(List kind, uint64_t element) {
    // The walk hands out the raw wire value in 64 bits, whatever the list's declared type, so the
    // meaning has to be put back here. The result must have the same form as as_row_bits() gives:
    // signed 32-bit kinds sign-extended, uint32, fixed32 and float zero-extended.
    switch (kind) {
    case List::kUint32:
    case List::kFixed32:
        return static_cast<uint32_t>(element);
    case List::kInt32:
        return static_cast<uint64_t>(int64_t{protobuf_wire_int32_from_varint(element)});
    case List::kInt64:
        return static_cast<uint64_t>(protobuf_wire_int64_from_varint(element));
    case List::kSint32:
        return static_cast<uint64_t>(
            int64_t{protobuf_wire_zigzag_decode32(static_cast<uint32_t>(element))});
    case List::kSint64:
        return static_cast<uint64_t>(protobuf_wire_zigzag_decode64(element));
    case List::kSfixed32:
        // A fixed32 element arrives zero-extended, so the sign has to be restored: 0xfffffffe
        // becomes -2 and then 0xfffffffffffffffe.
        return static_cast<uint64_t>(
            int64_t{protobuf_wire_int32_from_varint(static_cast<uint32_t>(element))});
    case List::kFloat:
        return bits_of(protobuf_wire_float_from_bits(static_cast<uint32_t>(element)));
    case List::kDouble:
        return bits_of(protobuf_wire_double_from_bits(element));
    default:
        // The unsigned and fixed 64-bit integer kinds are already in the row's form.
        return element;
    }
}

struct Walked {
    std::vector<uint64_t> elements;
    int result = 0; // the call that ended the walk: 0 at the end, or a failure
    // How far the walk got into the payload: its full size after a clean end, or the start of the
    // element that could not be read.
    uint32_t offset = 0;
};

Walked walk_field(const protobuf_decoder_field *field, uint32_t type) {
    Walked walked;
    protobuf_decoder_packed walk{};
    EXPECT_EQ(protobuf_decoder_packed_init(&walk, field, type), PROTOBUF_DECODER_OK);
    uint64_t element = 0;
    // The walk answers 1 for each element, 0 at the end of the list and an error code on failure,
    // so the loop stops on either of the last two and keeps the code that stopped it.
    while ((walked.result = protobuf_decoder_packed_next(&walk, &element)) == 1) {
        walked.elements.push_back(element);
    }
    walked.offset = walk.offset;
    return walked;
}

// The walk over `payload` as the payload of field 1 of a decoded message.
Walked walk(const Bytes &payload, uint32_t type) {
    // The walk runs inside the handler because the field points into the buffer decode() made,
    // which is gone once decode() returns. What is carried out is a Walked, which holds copies and
    // no pointers into the message.
    Walked walked;
    EXPECT_EQ(decode(zeltest::len_field(1, payload),
                     [&](protobuf_decoder_field *field) {
                         walked = walk_field(field, type);
                         return 0;
                     }),
              PROTOBUF_DECODER_OK);
    return walked;
}

TEST_F(Helpers, EachPackHelperWritesItsRowAndTheWalkReadsItBack) {
    for (const ListRow &row : zeltest::list_rows()) {
        SCOPED_TRACE(row.what);
        const Bytes payload = pack(row);
        // The payload is checked alone before it is wrapped in a field, so a failure shows whether
        // the packing or the surrounding tag and length is wrong.
        EXPECT_EQ(hex(payload), hex(row.payload));
        // The caller appends the buffer as a bytes field.
        const int field = static_cast<int>(row.kind);
        EXPECT_EQ(hex(encode([&](protobuf_encoder *enc) {
                      return protobuf_encoder_append_bytes(enc, field, nullptr, payload.data(),
                                                           payload.size());
                  })),
                  hex(zeltest::len_field(field, row.payload)));

        // Walks the row's own payload, not the one packed above, so the reading side is judged
        // without relying on the pack helpers.
        const Walked walked = walk(row.payload, zeltest::element_type(row.kind));
        EXPECT_EQ(walked.result, 0);
        EXPECT_EQ(walked.offset, row.payload.size());
        std::vector<uint64_t> bits;
        for (uint64_t element : walked.elements) {
            bits.push_back(element_bits(row.kind, element));
        }
        // Comparing whole vectors checks the number and order of the elements as well as their
        // values.
        EXPECT_EQ(bits, row.bits);
    }
}

// With a count of 0 the helpers must touch neither pointer, so NULL is accepted for both the
// values and the output. A caller can pass the data of an empty vector without a check of its own.
TEST_F(Helpers, AnEmptyListPacksToNothing) {
    EXPECT_EQ(protobuf_encoder_packed_sint64_size(nullptr, 0), 0u);
    EXPECT_EQ(protobuf_encoder_pack_sint64(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(protobuf_encoder_packed_fixed64_size(0), 0u);
    EXPECT_EQ(protobuf_encoder_pack_double(nullptr, nullptr, 0), 0u);
}

// A random value as a row of `kind` holds it: 32-bit kinds keep their low 32 bits,
// the signed ones sign-extended.
uint64_t as_row_bits(List kind, uint64_t bits) {
    // Without this step the comparison after the walk would fail for bits the wire never carries.
    // For example 0x1ffffffff becomes 0xffffffff for a uint32 list, and for a sint32 list it
    // becomes -1, held as 64 one bits.
    switch (kind) {
    case List::kUint32:
    case List::kFixed32:
    case List::kFloat:
        return bits & 0xffffffffu;
    case List::kInt32:
    case List::kSint32:
    case List::kSfixed32:
        return static_cast<uint64_t>(int64_t{low32(bits)});
    default:
        return bits;
    }
}

TEST_F(Helpers, WhatPacksReadsBackForRandomLists) {
    // The fixed seed gives the same lists on every run, so a failing round can be repeated.
    std::mt19937_64 random(0x7ac4ed);
    for (int round = 0; round < 300; ++round) {
        // Picks a list kind from 1 to 12, which relies on the enumerators of List being numbered
        // without gaps. A thirteenth kind would not be drawn until this range grows.
        const auto kind = static_cast<List>(1 + random() % 12);
        ListRow row{"random", kind, {}, {}};
        // The length is drawn once, in the loop's initializer, and runs from 0 to 19, so empty
        // lists are covered too.
        for (uint64_t i = random() % 20; i > 0; --i) {
            // Values of every varint length, and their complements.
            uint64_t bits = random() >> (random() % 64);
            // The shift tends to leave small numbers with short varints, and the complement turns
            // those into huge ones: 1 becomes 0xfffffffffffffffe, which takes ten bytes.
            row.bits.push_back(as_row_bits(kind, random() % 2 == 0 ? bits : ~bits));
        }
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << ", kind " << static_cast<int>(kind));
        const Walked walked = walk(pack(row), zeltest::element_type(kind));
        // An assertion, not an expectation: after a failed walk the element list is incomplete,
        // and comparing it would only add noise.
        ASSERT_EQ(walked.result, 0);
        std::vector<uint64_t> bits;
        for (uint64_t element : walked.elements) {
            bits.push_back(element_bits(kind, element));
        }
        EXPECT_EQ(bits, row.bits);
    }
}

// A malformed or unusual list: what the walk gives, how it ends and where.
struct WalkRow {
    const char *what;
    // The wire type of the elements, not of the list itself, which is a length-delimited field in
    // every row.
    uint32_t type;
    Bytes payload;
    std::vector<uint64_t> elements;
    int result;
    // Where the walk stands when it ends. On failure this is the first byte of the element that
    // was cut short, not the place where the bytes ran out.
    uint32_t offset;
};

const uint32_t kVarint = PROTOBUF_WIRE_VARINT;
const uint32_t kFixed32 = PROTOBUF_WIRE_FIXED32;
const uint32_t kFixed64 = PROTOBUF_WIRE_FIXED64;

// In the list 01 96, the first byte gives 1 and moves the offset to 1; 0x96 says another byte
// follows, none does, and the offset stays at 1. In the 11-byte varint, the tenth byte 0x81
// supplies bit 63, the eleventh is consumed without adding to the value, and the 5 after it is
// still found. That shows a long varint does not throw the walk out of step.
const WalkRow kWalkRows[] = {
    {"empty list of varints", kVarint, {}, {}, 0, 0},
    {"empty list of fixed32", kFixed32, {}, {}, 0, 0},
    {"empty list of fixed64", kFixed64, {}, {}, 0, 0},
    {"one varint", kVarint, {0x96, 0x01}, {150}, 0, 2},
    {"one fixed32", kFixed32, {1, 0, 0, 0}, {1}, 0, 4},
    {"one fixed64", kFixed64, {1, 0, 0, 0, 0, 0, 0, 0x80}, {0x8000000000000001u}, 0, 8},
    {"the last varint truncated",
     kVarint,
     {0x01, 0x96},
     {1},
     PROTOBUF_DECODER_ERR_VARINT_TRUNCATED,
     1},
    {"an overlong varint: 1 in three bytes", kVarint, {0x81, 0x80, 0x00, 0x02}, {1, 2}, 0, 4},
    {"ten bytes: the tenth gives bit 63 only",
     kVarint,
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
     {0xffffffffffffffffu},
     0,
     10},
    {"a varint of 11 bytes, consumed whole",
     kVarint,
     {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x01, 0x05},
     {0x8000000000000000u, 5},
     0,
     12},
    {"a varint of 11 bytes cut short",
     kVarint,
     {0x07, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     {7},
     PROTOBUF_DECODER_ERR_VARINT_TRUNCATED,
     1},
    {"fixed32 list of 6 bytes",
     kFixed32,
     {1, 0, 0, 0, 2, 0},
     {1},
     PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED,
     4},
    {"fixed32 list of 3 bytes", kFixed32, {1, 0, 0}, {}, PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED, 0},
    {"fixed64 list of 12 bytes",
     kFixed64,
     {2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0},
     {2},
     PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED,
     8},
    {"fixed64 list of 4 bytes",
     kFixed64,
     {1, 0, 0, 0},
     {},
     PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED,
     0},
};

TEST_F(Helpers, TheWalkSaysWhereAMalformedListStops) {
    for (const WalkRow &row : kWalkRows) {
        SCOPED_TRACE(row.what);
        // A malformed list does not make the message malformed: the decoder sees a field of
        // correct length, so walk() expects the decode to succeed and the error to come from the
        // walk alone.
        const Walked walked = walk(row.payload, row.type);
        EXPECT_EQ(walked.elements, row.elements);
        EXPECT_EQ(walked.result, row.result);
        EXPECT_EQ(walked.offset, row.offset);
    }
}

TEST_F(Helpers, AFailedWalkStaysWhereItStoppedAndKeepsFailing) {
    const Bytes message = zeltest::len_field(1, {0x01, 0x96});
    EXPECT_EQ(decode(message,
                     [](protobuf_decoder_field *field) {
                         protobuf_decoder_packed walk{};
                         protobuf_decoder_packed_init(&walk, field, PROTOBUF_WIRE_VARINT);
                         uint64_t value = 0;
                         EXPECT_EQ(protobuf_decoder_packed_next(&walk, &value), 1);
                         // Overwrites the element just read, so that a failing call that wrote to
                         // its output would be noticed.
                         value = 42;
                         // The second pass shows that the failure is repeatable: the walk neither
                         // skips the broken varint nor turns the error into a normal end.
                         for (int i = 0; i < 2; ++i) {
                             EXPECT_EQ(protobuf_decoder_packed_next(&walk, &value),
                                       PROTOBUF_DECODER_ERR_VARINT_TRUNCATED);
                             EXPECT_EQ(walk.offset, 1u);
                             EXPECT_EQ(value, 42u);
                         }
                         return 0;
                     }),
              PROTOBUF_DECODER_OK);
}

TEST_F(Helpers, TheWalkReadsEachVarintAsTheDecoderReadsAVarintField) {
    for (const WalkRow &row : kWalkRows) {
        if (row.type != kVarint) {
            continue;
        }
        SCOPED_TRACE(row.what);
        // Each element the walk gives, read again as the value of a field 1 of its own.
        protobuf_decoder_field field{};
        // The field is built by hand so that it points straight into the row's payload; the walk's
        // offsets can then be used to cut the same bytes out of row.payload. For a
        // length-delimited field, `value` holds the length.
        field.wire_type = PROTOBUF_WIRE_LEN;
        field.data = row.payload.data();
        field.value = row.payload.size();
        protobuf_decoder_packed walk{};
        ASSERT_EQ(protobuf_decoder_packed_init(&walk, &field, kVarint), PROTOBUF_DECODER_OK);
        uint64_t element = 0;
        // Marks the first byte of the next element. Together with walk.offset after the call it
        // frames the exact bytes one varint was spelled with.
        uint32_t start = walk.offset;
        int rc;
        while ((rc = protobuf_decoder_packed_next(&walk, &element)) == 1) {
            // 0x08 is the tag of field 1 as a varint. For the overlong row the first message is 08
            // 81 80 00, which the decoder must also read as 1.
            Bytes single = {0x08};
            single.insert(single.end(), row.payload.begin() + static_cast<std::ptrdiff_t>(start),
                          row.payload.begin() + static_cast<std::ptrdiff_t>(walk.offset));
            int calls = 0;
            EXPECT_EQ(decode(single,
                             [&](protobuf_decoder_field *f) {
                                 ++calls;
                                 EXPECT_EQ(f->value, element);
                                 return 0;
                             }),
                      PROTOBUF_DECODER_OK);
            EXPECT_EQ(calls, 1);
            // Moved on after a successful step and not otherwise, so when the loop ends on an
            // error it still points at the varint that failed.
            start = walk.offset;
        }
        if (rc != 0) {
            // The rest of the list is a varint the decoder finds cut short too.
            Bytes single = {0x08};
            single.insert(single.end(), row.payload.begin() + static_cast<std::ptrdiff_t>(start),
                          row.payload.end());
            // The decoder must fail with the same code as the walk: for the list 01 96 the message
            // here is 08 96, and both report a truncated varint.
            EXPECT_EQ(decode(single, [](protobuf_decoder_field *) { return 0; }), rc);
        }
    }
}

TEST_F(Helpers, TheWalkRefusesWhatIsNotAPackedList) {
    const uint8_t payload[] = {1, 2, 3, 4};
    protobuf_decoder_field len{};
    len.wire_type = PROTOBUF_WIRE_LEN;
    len.data = payload;
    len.value = sizeof payload;
    // Each of the fields below is a copy of the valid one with a detail or two changed, so a
    // refusal can be traced to that change.
    protobuf_decoder_field varint = len;
    varint.wire_type = PROTOBUF_WIRE_VARINT;
    varint.data = nullptr;
    protobuf_decoder_field no_data = len;
    no_data.data = nullptr;
    protobuf_decoder_field empty_no_data = no_data;
    // NULL data is accepted when the length is 0 and refused when it is not; this field and
    // `no_data` differ in nothing else.
    empty_no_data.value = 0;

    protobuf_decoder_packed walk{};
    // A marker to show that none of the refused calls below resets the walk.
    walk.offset = 77;
    EXPECT_EQ(protobuf_decoder_packed_init(&walk, &varint, kVarint), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_packed_init(&walk, &no_data, kVarint), PROTOBUF_DECODER_ERR_INVALID);
    // Length-delimited values cannot be the elements of a packed list; varint, fixed32 and fixed64
    // are the element types the tests here use.
    EXPECT_EQ(protobuf_decoder_packed_init(&walk, &len, PROTOBUF_WIRE_LEN),
              PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_packed_init(&walk, nullptr, kVarint), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_packed_init(nullptr, &len, kVarint), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(walk.offset, 77u) << "a refused walk is left as it was";

    uint64_t value = 0;
    ASSERT_EQ(protobuf_decoder_packed_init(&walk, &empty_no_data, kFixed32), PROTOBUF_DECODER_OK);
    EXPECT_EQ(protobuf_decoder_packed_next(&walk, &value), 0);
    ASSERT_EQ(protobuf_decoder_packed_init(&walk, &len, kFixed32), PROTOBUF_DECODER_OK);
    // The two refused calls must not use up an element: the next good call still returns the first
    // one, bytes 1, 2, 3, 4 read as little-endian 0x04030201.
    EXPECT_EQ(protobuf_decoder_packed_next(&walk, nullptr), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_packed_next(nullptr, &value), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_packed_next(&walk, &value), 1);
    EXPECT_EQ(value, 0x04030201u);
}

} // namespace
