// The rows of schema_rows.h as libprotobuf writes and reads them: each value's
// bytes are the ones libprotobuf serialises for it, and libprotobuf parses the
// row's bytes into the row's value. helpers_test.cpp checks the header's helpers
// against the same rows, on every build, so the helpers and libprotobuf agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "peer.pb.h"
#include "schema_rows.h"
#include "support.h"

namespace {

using zeltest::Bytes;
using zeltest::hex;
using zeltest::List;
using zeltest::ListRow;
using zeltest::Scalar;
using zeltest::ScalarRow;

// Copies the object representation with memcpy, because reading a float through an integer pointer
// would break the aliasing rules. No numeric conversion takes place, so a NaN's payload and the
// sign of -0.0 can be carried as plain bits. To must be default-constructible.
template <typename To, typename From> To bits_as(From from) {
    static_assert(sizeof(To) == sizeof(From), "a bit copy keeps the size");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

// Keeps the low 32 bits and reads them as signed: 0xFFFFFFFFFFFFFFFF becomes 0xFFFFFFFF, then -1.
// The narrowing comes first because bits_as accepts only types of equal size.
int32_t i32(uint64_t bits) {
    return bits_as<int32_t>(static_cast<uint32_t>(bits));
}
int64_t i64(uint64_t bits) {
    return bits_as<int64_t>(bits);
}
// Widens as a signed value before taking the bits, so -1 gives 0xFFFFFFFFFFFFFFFF and not
// 0x00000000FFFFFFFF. A row with a negative 32-bit value must therefore hold its sign-extended
// form to compare equal after the round trip.
uint64_t of(int32_t value) {
    return bits_as<uint64_t>(int64_t{value});
}
uint64_t of(int64_t value) {
    return bits_as<uint64_t>(value);
}

// Sets just the field that row.kind selects, so a fresh message serialises no other field.
void set(zelpeer::Scalars &m, const ScalarRow &row) {
    switch (row.kind) {
    case Scalar::kInt32:
        m.set_i32(i32(row.bits));
        break;
    case Scalar::kInt64:
        m.set_i64(i64(row.bits));
        break;
    case Scalar::kSint32:
        m.set_s32(i32(row.bits));
        break;
    case Scalar::kSint64:
        m.set_s64(i64(row.bits));
        break;
    case Scalar::kSfixed32:
        m.set_sf32(i32(row.bits));
        break;
    case Scalar::kSfixed64:
        m.set_sf64(i64(row.bits));
        break;
    case Scalar::kFloat:
        m.set_f(bits_as<float>(static_cast<uint32_t>(row.bits)));
        break;
    case Scalar::kDouble:
        m.set_d(bits_as<double>(row.bits));
        break;
    }
}

// The inverse of set: it brings the field back to the 64-bit form that rows use, so values are
// compared as bits and not as numbers.
uint64_t get(const zelpeer::Scalars &m, Scalar kind) {
    switch (kind) {
    case Scalar::kInt32:
        return of(m.i32());
    case Scalar::kInt64:
        return of(m.i64());
    case Scalar::kSint32:
        return of(m.s32());
    case Scalar::kSint64:
        return of(m.s64());
    case Scalar::kSfixed32:
        return of(m.sf32());
    case Scalar::kSfixed64:
        return of(m.sf64());
    case Scalar::kFloat:
        // The 32 float bits are zero-extended here, unlike the signed kinds: 1.0f gives
        // 0x000000003F800000. A float row needs its upper half zero.
        return bits_as<uint32_t>(m.f());
    case Scalar::kDouble:
        return bits_as<uint64_t>(m.d());
    }
    // Reached only when kind holds none of the values listed above.
    return 0;
}

TEST(PeerHelpers, LibprotobufWritesAndReadsEachScalarRowAsTheRowSays) {
    for (const ScalarRow &row : zeltest::scalar_rows()) {
        SCOPED_TRACE(row.what);
        zelpeer::Scalars written;
        set(written, row);
        const std::string bytes = written.SerializeAsString();
        EXPECT_EQ(hex(bytes.data(), bytes.size()), hex(row.wire));

        // A separate message, so that the value read can come only from the row's bytes and not
        // from the set call.
        zelpeer::Scalars read;
        // A failed parse ends the whole test here, while a failed EXPECT lets the remaining rows
        // run.
        ASSERT_TRUE(read.ParseFromArray(row.wire.data(), static_cast<int>(row.wire.size())));
        EXPECT_EQ(get(read, row.kind), row.bits);
    }
}

// Appends one element, so the caller's order of calls becomes the order on the wire.
void add(zelpeer::PackedLists &m, List kind, uint64_t bits) {
    switch (kind) {
    case List::kUint32:
        m.add_u32(static_cast<uint32_t>(bits));
        break;
    case List::kUint64:
        m.add_u64(bits);
        break;
    case List::kInt32:
        m.add_i32(i32(bits));
        break;
    case List::kInt64:
        m.add_i64(i64(bits));
        break;
    case List::kSint32:
        m.add_s32(i32(bits));
        break;
    case List::kSint64:
        m.add_s64(i64(bits));
        break;
    case List::kFixed32:
        m.add_f32(static_cast<uint32_t>(bits));
        break;
    case List::kFixed64:
        m.add_f64(bits);
        break;
    case List::kSfixed32:
        m.add_sf32(i32(bits));
        break;
    case List::kSfixed64:
        m.add_sf64(i64(bits));
        break;
    case List::kFloat:
        m.add_f(bits_as<float>(static_cast<uint32_t>(bits)));
        break;
    case List::kDouble:
        m.add_d(bits_as<double>(bits));
        break;
    }
}

// Converts the elements in field order. An empty field gives an empty vector.
template <typename T, typename Convert>
std::vector<uint64_t> all(const google::protobuf::RepeatedField<T> &field, Convert convert) {
    std::vector<uint64_t> out;
    for (const T &value : field) {
        out.push_back(convert(value));
    }
    return out;
}

std::vector<uint64_t> get(const zelpeer::PackedLists &m, List kind) {
    // The uint64_t parameter zero-extends 32-bit unsigned elements: 0xFFFFFFFF stays
    // 0x00000000FFFFFFFF, where signed32 would turn the same bits into sixteen F digits.
    auto same = [](uint64_t v) { return v; };
    auto signed32 = [](int32_t v) { return of(v); };
    auto signed64 = [](int64_t v) { return of(v); };
    switch (kind) {
    case List::kUint32:
        return all(m.u32(), same);
    case List::kUint64:
        return all(m.u64(), same);
    case List::kInt32:
        return all(m.i32(), signed32);
    case List::kInt64:
        return all(m.i64(), signed64);
    case List::kSint32:
        return all(m.s32(), signed32);
    case List::kSint64:
        return all(m.s64(), signed64);
    case List::kFixed32:
        return all(m.f32(), same);
    case List::kFixed64:
        return all(m.f64(), same);
    case List::kSfixed32:
        return all(m.sf32(), signed32);
    case List::kSfixed64:
        return all(m.sf64(), signed64);
    case List::kFloat:
        return all(m.f(), [](float v) { return uint64_t{bits_as<uint32_t>(v)}; });
    case List::kDouble:
        return all(m.d(), [](double v) { return bits_as<uint64_t>(v); });
    }
    return {};
}

TEST(PeerHelpers, LibprotobufPacksAndReadsEachListRowAsTheRowSays) {
    for (const ListRow &row : zeltest::list_rows()) {
        SCOPED_TRACE(row.what);
        // The kind's numeric value serves as the field number, so the enumerators of List must
        // match the numbers in PackedLists.
        const Bytes wire = zeltest::len_field(static_cast<int>(row.kind), row.payload);
        zelpeer::PackedLists written;
        for (uint64_t bits : row.bits) {
            add(written, row.kind, bits);
        }
        const std::string bytes = written.SerializeAsString();
        EXPECT_EQ(hex(bytes.data(), bytes.size()), hex(wire));

        zelpeer::PackedLists read;
        ASSERT_TRUE(read.ParseFromArray(wire.data(), static_cast<int>(wire.size())));
        // Comparing whole vectors checks the number of elements and their order as well as each
        // value.
        EXPECT_EQ(get(read, row.kind), row.bits);
    }
}

} // namespace
