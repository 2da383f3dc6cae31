// The field readers: wire-type checks, the conversions, copies of strings and
// bytes, and outputs left alone on every failure. The six scalar readers are the
// header's inline forms here (decoder_readers_exported_test.cpp runs these cases
// on the exports).
#include "support.h"
#include "zelprotobuf.h"

#if !defined(ZELPROTOBUF_NO_INLINE_READERS) && !defined(protobuf_decoder_read_uint32)
#error "the header's inline readers are missing"
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zeltest::wire_type_of;

// A reader is named by the kind of field it reads.
using Reader = protobuf_encoder_kind;

std::string name(Reader r) {
    return std::string("read_") + zeltest::kind_name(r);
}

// Fill byte for the output place of a numeric reader. If all eight bytes still hold it, the place
// counts as not written, so a value made of A5 bytes alone would look untouched.
constexpr unsigned char kUntouched = 0xA5;

// What a reader gave: its result, whether it wrote its output place(s), and
// what it wrote. Copies are released here, after their bytes were taken.
struct Outcome {
    int rc = 0;
    bool touched = false;
    uint64_t number = 0; // the numeric readers; read_bytes: *out_len
    std::string bytes;   // read_string: the copy with its NUL; read_bytes: the block
};

// Runs one reader on field and gathers what it did. The numeric readers write into place and reach
// the byte scan at the end; the string and bytes readers return early, since their writes show in
// text, block and length. field may be null only where the reader refuses it, because the copying
// branches use field->value after a write.
Outcome read(Reader r, const protobuf_decoder_field *field) {
    Outcome o;
    // One buffer serves as bool, int32_t, uint32_t and uint64_t output, so it has the size and
    // alignment of the largest.
    alignas(8) unsigned char place[8];
    std::memset(place, kUntouched, sizeof place);
    // The address of this local is the start value of text and block, so even a null written there
    // shows as a change. It is never passed to slab_cbcontext_free.
    char untouched_text = 0;
    char *text = &untouched_text;
    uint8_t *block = reinterpret_cast<uint8_t *>(&untouched_text);
    uint64_t length = 0xA5A5A5A5A5A5A5A5u;

    switch (r) {
    case PROTOBUF_ENCODER_KIND_BOOL:
        o.rc = protobuf_decoder_read_bool(field, nullptr, reinterpret_cast<bool *>(place));
        o.number = place[0];
        break;
    case PROTOBUF_ENCODER_KIND_ENUMVAL: {
        o.rc = protobuf_decoder_read_enumval(field, nullptr, reinterpret_cast<int32_t *>(place));
        int32_t v;
        std::memcpy(&v, place, sizeof v);
        // Widened with its sign, so an enum of -1 becomes UINT64_MAX, as the Conversions table
        // expects.
        o.number = static_cast<uint64_t>(static_cast<int64_t>(v));
        break;
    }
    case PROTOBUF_ENCODER_KIND_UINT32:
    case PROTOBUF_ENCODER_KIND_FIXED32: {
        auto *out = reinterpret_cast<uint32_t *>(place);
        o.rc = r == PROTOBUF_ENCODER_KIND_UINT32
                   ? protobuf_decoder_read_uint32(field, nullptr, out)
                   : protobuf_decoder_read_fixed32(field, nullptr, out);
        uint32_t v;
        std::memcpy(&v, place, sizeof v);
        o.number = v;
        break;
    }
    case PROTOBUF_ENCODER_KIND_UINT64:
    case PROTOBUF_ENCODER_KIND_FIXED64: {
        auto *out = reinterpret_cast<uint64_t *>(place);
        o.rc = r == PROTOBUF_ENCODER_KIND_UINT64
                   ? protobuf_decoder_read_uint64(field, nullptr, out)
                   : protobuf_decoder_read_fixed64(field, nullptr, out);
        std::memcpy(&o.number, place, sizeof o.number);
        break;
    }
    case PROTOBUF_ENCODER_KIND_STRING:
        o.rc = protobuf_decoder_read_string(field, nullptr, &text);
        o.touched = text != &untouched_text;
        // The copy is taken by length, not up to the first NUL: for a, NUL, b the value 3 gives 4
        // bytes with the closing NUL.
        if (o.touched && text != nullptr) {
            // Every payload byte and the NUL after them.
            o.bytes.assign(text, static_cast<uint32_t>(field->value) + 1);
            slab_cbcontext_free(text, __FILE__, __LINE__);
        }
        return o;
    case PROTOBUF_ENCODER_KIND_BYTES:
        o.rc = protobuf_decoder_read_bytes(field, nullptr, &block, &length);
        // A change in either output counts, so a reader that fails after setting just one of them
        // is caught.
        o.touched =
            block != reinterpret_cast<uint8_t *>(&untouched_text) || length != 0xA5A5A5A5A5A5A5A5u;
        o.number = length;
        if (block != reinterpret_cast<uint8_t *>(&untouched_text) && block != nullptr) {
            // Sized by the record's low 32 bits rather than by length, so a wrong length shows up
            // in o.number instead of causing a read past the block.
            o.bytes.assign(reinterpret_cast<char *>(block), static_cast<uint32_t>(field->value));
            slab_cbcontext_free(block, __FILE__, __LINE__);
        }
        return o;
    default:
        ADD_FAILURE() << "no reader for " << zeltest::kind_name(r);
        return o;
    }
    // One changed byte is enough: a uint32 of 5 changes four bytes and leaves the other four at
    // the fill.
    for (unsigned char b : place) {
        o.touched = o.touched || b != kUntouched;
    }
    return o;
}

// Builds a record by hand, without the decoder. value stands for the number itself in a varint and
// for the payload length otherwise; data is stored as a pointer, so the payload must outlive the
// record.
protobuf_decoder_field make_field(uint32_t wire_type, uint64_t value, const uint8_t *data) {
    protobuf_decoder_field f{};
    f.field_number = 1;
    f.wire_type = wire_type;
    f.value = value;
    f.data = data;
    return f;
}

using DecoderReaders = zeltest::LeakChecked;

TEST_F(DecoderReaders, EachReaderOnEachWireType) {
    // A record that every reader could read if its wire type fitted.
    const uint8_t payload[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    for (Reader r : zeltest::kValueKinds) {
        // These are the eight values that a tag's three low bits can hold; 3, 4, 6 and 7 fit no
        // reader.
        for (uint32_t wire_type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
            SCOPED_TRACE(name(r) + " on wire type " + std::to_string(wire_type));
            // The length fits the type, 4 for fixed32 and 8 for fixed64 and the length-delimited
            // kinds. A varint reads as 8, or as true for bool, so the output changes from the
            // fill.
            const protobuf_decoder_field f = make_field(wire_type, wire_type == 5 ? 4 : 8, payload);
            const Outcome o = read(r, &f);
            if (wire_type == wire_type_of(r)) {
                EXPECT_EQ(o.rc, 0);
                EXPECT_TRUE(o.touched);
            } else {
                EXPECT_EQ(o.rc, PROTOBUF_DECODER_ERR_INVALID);
                EXPECT_FALSE(o.touched);
            }
        }
    }
}

TEST_F(DecoderReaders, NullFieldOrOutputIsRefused) {
    const uint8_t payload[8] = {};
    for (Reader r : zeltest::kValueKinds) {
        SCOPED_TRACE(name(r));
        // The null field goes through read as well, which works because a refusal leaves the
        // outputs unchanged and read then does not look at field->value.
        const Outcome o = read(r, nullptr);
        EXPECT_EQ(o.rc, PROTOBUF_DECODER_ERR_INVALID);
        EXPECT_FALSE(o.touched);
    }
    // Each record has the wire type and value its reader wants, so the missing output is the only
    // ground for refusal.
    const protobuf_decoder_field varint = make_field(0, 1, nullptr);
    const protobuf_decoder_field fixed32 = make_field(5, 4, payload);
    const protobuf_decoder_field fixed64 = make_field(1, 8, payload);
    const protobuf_decoder_field len = make_field(2, 8, payload);
    EXPECT_EQ(protobuf_decoder_read_bool(&varint, nullptr, nullptr), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_read_enumval(&varint, nullptr, nullptr),
              PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_read_uint32(&varint, nullptr, nullptr),
              PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_read_uint64(&varint, nullptr, nullptr),
              PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_read_fixed32(&fixed32, nullptr, nullptr),
              PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_read_fixed64(&fixed64, nullptr, nullptr),
              PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_read_string(&len, nullptr, nullptr), PROTOBUF_DECODER_ERR_INVALID);

    // read_bytes has two outputs; each is left out in turn, and the one that is given must keep
    // its start value.
    uint8_t *block = nullptr;
    uint64_t length = 77;
    EXPECT_EQ(protobuf_decoder_read_bytes(&len, nullptr, nullptr, &length),
              PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(protobuf_decoder_read_bytes(&len, nullptr, &block, nullptr),
              PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(block, nullptr);
}

// One row of the table below. data stays empty for varints, whose number is in value; expected is
// in the widened 64-bit form of Outcome::number.
struct Conversion {
    const char *name;
    Reader reader;
    uint64_t value;
    std::vector<uint8_t> data;
    uint64_t expected;
};

TEST_F(DecoderReaders, Conversions) {
    // 4294967301 has bits in both halves: cut to 32 bits it is 5, while uint64 keeps it whole.
    const uint64_t k2To32Plus5 = (uint64_t{1} << 32) + 5;
    const std::vector<Conversion> rows = {
        {"2^32 + 5 as bool", PROTOBUF_ENCODER_KIND_BOOL, k2To32Plus5, {}, 1},
        {"2^32 as bool: a high bit alone is true",
         PROTOBUF_ENCODER_KIND_BOOL,
         uint64_t{1} << 32,
         {},
         1},
        {"0 as bool", PROTOBUF_ENCODER_KIND_BOOL, 0, {}, 0},
        {"2^32 + 5 as uint32", PROTOBUF_ENCODER_KIND_UINT32, k2To32Plus5, {}, 5},
        {"2^32 + 5 as uint64", PROTOBUF_ENCODER_KIND_UINT64, k2To32Plus5, {}, k2To32Plus5},
        {"the largest uint64", PROTOBUF_ENCODER_KIND_UINT64, UINT64_MAX, {}, UINT64_MAX},
        {"2^32 + 5 as enum", PROTOBUF_ENCODER_KIND_ENUMVAL, k2To32Plus5, {}, 5},
        {"0xFFFFFFFF as enum is -1", PROTOBUF_ENCODER_KIND_ENUMVAL, 0xFFFFFFFFu, {}, UINT64_MAX},
        {"fixed32 01 00 00 00", PROTOBUF_ENCODER_KIND_FIXED32, 4, {0x01, 0x00, 0x00, 0x00}, 1},
        {"fixed32, least significant byte first",
         PROTOBUF_ENCODER_KIND_FIXED32,
         4,
         {0x78, 0x56, 0x34, 0x12},
         0x12345678},
        {"fixed32 FF FF FF FF",
         PROTOBUF_ENCODER_KIND_FIXED32,
         4,
         {0xFF, 0xFF, 0xFF, 0xFF},
         0xFFFFFFFFu},
        {"fixed64, least significant byte first",
         PROTOBUF_ENCODER_KIND_FIXED64,
         8,
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88},
         0x8807060504030201u},
        {"fixed32 reads 4 bytes whatever the value says",
         PROTOBUF_ENCODER_KIND_FIXED32,
         0,
         {0x01, 0x00, 0x00, 0x01},
         0x01000001},
    };
    for (const Conversion &row : rows) {
        SCOPED_TRACE(row.name);
        // One byte in front, so that the fixed payloads are not aligned.
        std::vector<uint8_t> buf(1, 0xEE);
        buf.insert(buf.end(), row.data.begin(), row.data.end());
        // A varint row passes a null data pointer, which also shows that those readers do not need
        // it.
        const protobuf_decoder_field f = make_field(wire_type_of(row.reader), row.value,
                                                    row.data.empty() ? nullptr : buf.data() + 1);
        const Outcome o = read(row.reader, &f);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.number, row.expected);
    }
}

TEST_F(DecoderReaders, TheInlineFormsAgreeWithTheExports) {
    // A parenthesised name or an address reaches the export whatever the header
    // inlines; both must give what the plain call gives, on every wire type.
    const uint8_t payload[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    // 0, 1 and 5 each fit some of the six scalar readers; 2 and 7 fit none, so there all of them
    // must refuse alike.
    for (uint32_t wire_type : {0u, 1u, 2u, 5u, 7u}) {
        // Zero, a small number, bits above the low 32, and all bits set, so that truncation, sign
        // and truth are compared.
        for (uint64_t value : {uint64_t{0}, uint64_t{4}, (uint64_t{1} << 32) + 5, UINT64_MAX}) {
            SCOPED_TRACE("wire type " + std::to_string(wire_type) + ", value " +
                         std::to_string(value));
            const protobuf_decoder_field f = make_field(wire_type, value, payload);
            bool b1 = false, b2 = false;
            // A function-like macro expands only when an opening parenthesis follows its name, so
            // the closing one after the name in the second call keeps the macro out.
            EXPECT_EQ(protobuf_decoder_read_bool(&f, nullptr, &b1),
                      (protobuf_decoder_read_bool)(&f, nullptr, &b2));
            // Both outputs start equal, so after a refusal a changed value from one form alone
            // breaks this.
            EXPECT_EQ(b1, b2);
            int32_t e1 = 0, e2 = 0;
            int (*const read_enumval)(const protobuf_decoder_field *, void *, int32_t *) =
                &protobuf_decoder_read_enumval;
            EXPECT_EQ(protobuf_decoder_read_enumval(&f, nullptr, &e1),
                      read_enumval(&f, nullptr, &e2));
            EXPECT_EQ(e1, e2);
            uint32_t u1 = 0, u2 = 0;
            EXPECT_EQ(protobuf_decoder_read_uint32(&f, nullptr, &u1),
                      (protobuf_decoder_read_uint32)(&f, nullptr, &u2));
            EXPECT_EQ(u1, u2);
            u1 = u2 = 0;
            EXPECT_EQ(protobuf_decoder_read_fixed32(&f, nullptr, &u1),
                      (protobuf_decoder_read_fixed32)(&f, nullptr, &u2));
            EXPECT_EQ(u1, u2);
            uint64_t w1 = 0, w2 = 0;
            EXPECT_EQ(protobuf_decoder_read_uint64(&f, nullptr, &w1),
                      (protobuf_decoder_read_uint64)(&f, nullptr, &w2));
            EXPECT_EQ(w1, w2);
            w1 = w2 = 0;
            EXPECT_EQ(protobuf_decoder_read_fixed64(&f, nullptr, &w1),
                      (protobuf_decoder_read_fixed64)(&f, nullptr, &w2));
            EXPECT_EQ(w1, w2);
        }
    }
}

// One row for the string and bytes readers. rc decides what else is compared: expected and length
// count only when it is 0, and length only for bytes.
struct Copy {
    const char *name;
    Reader reader;
    std::string payload;
    uint64_t value; // the record's value; its low 32 bits give the payload length
    int rc;
    std::string expected; // read_string: with the NUL added
    uint64_t length;      // read_bytes: *out_len
};

TEST_F(DecoderReaders, StringsAndBytes) {
    using namespace std::string_literals;
    const uint64_t k2To32 = uint64_t{1} << 32;
    // The s suffix keeps NULs that a plain literal would lose: "abc\0"s has 4 characters, the text
    // and its closing NUL.
    const std::vector<Copy> rows = {
        {"a string", PROTOBUF_ENCODER_KIND_STRING, "abc", 3, 0, "abc\0"s, 0},
        {"an empty string", PROTOBUF_ENCODER_KIND_STRING, "", 0, 0, "\0"s, 0},
        {"a string with an inner NUL, copied whole", PROTOBUF_ENCODER_KIND_STRING, "a\0b"s, 3, 0,
         "a\0b\0"s, 0},
        {"multi-byte UTF-8", PROTOBUF_ENCODER_KIND_STRING, "\xC3\xA9\xE2\x82\xAC", 5, 0,
         "\xC3\xA9\xE2\x82\xAC\0"s, 0},
        {"the low 32 bits give the length", PROTOBUF_ENCODER_KIND_STRING, "ab", k2To32 + 2, 0,
         "ab\0"s, 0},
        {"FF is not UTF-8", PROTOBUF_ENCODER_KIND_STRING, "\xFF", 1, PROTOBUF_DECODER_ERR_NOT_UTF8,
         "", 0},
        {"a truncated sequence", PROTOBUF_ENCODER_KIND_STRING, "a\xC3", 2,
         PROTOBUF_DECODER_ERR_NOT_UTF8, "", 0},
        {"bytes", PROTOBUF_ENCODER_KIND_BYTES, "\x00\xFF\x01"s, 3, 0, "\x00\xFF\x01"s, 3},
        {"empty bytes", PROTOBUF_ENCODER_KIND_BYTES, "", 0, 0, "", 0},
        {"bytes: the length given out is the low 32 bits, what was copied",
         PROTOBUF_ENCODER_KIND_BYTES, "xyz", k2To32 + 3, 0, "xyz", 3},
    };
    for (const Copy &row : rows) {
        SCOPED_TRACE(row.name);
        // The payload in a block of its own size, so that a read past it shows.
        std::vector<uint8_t> payload(row.payload.begin(), row.payload.end());
        // For the empty rows data() may be null, which the readers must take with length 0.
        const protobuf_decoder_field f = make_field(2, row.value, payload.data());
        const size_t live = slab_live_blocks();
        const Outcome o = read(row.reader, &f);
        // read has already released its copy, so an equal count means that nothing else stayed
        // allocated, on the UTF-8 refusals too.
        EXPECT_EQ(slab_live_blocks(), live);
        EXPECT_EQ(o.rc, row.rc);
        EXPECT_EQ(o.touched, row.rc == 0);
        if (row.rc == 0) {
            EXPECT_EQ(o.bytes, row.expected);
            if (row.reader == PROTOBUF_ENCODER_KIND_BYTES) {
                EXPECT_EQ(o.number, row.length);
            }
        }
    }
}

TEST_F(DecoderReaders, ARecordWithoutDataReadsOnlyWhatNeedsNoBytes) {
    // Only a record made by hand lacks its data pointer; with bytes to read it is
    // refused, with none it still reads as empty.
    for (Reader r : {PROTOBUF_ENCODER_KIND_FIXED32, PROTOBUF_ENCODER_KIND_FIXED64,
                     PROTOBUF_ENCODER_KIND_STRING, PROTOBUF_ENCODER_KIND_BYTES}) {
        SCOPED_TRACE(name(r));
        // For string and bytes the 3 is a length with nothing behind it; the fixed readers need
        // their 4 or 8 bytes whatever the value.
        const protobuf_decoder_field with_bytes = make_field(wire_type_of(r), 3, nullptr);
        const Outcome refused = read(r, &with_bytes);
        EXPECT_EQ(refused.rc, PROTOBUF_DECODER_ERR_INVALID);
        EXPECT_FALSE(refused.touched);
    }
    for (Reader r : {PROTOBUF_ENCODER_KIND_STRING, PROTOBUF_ENCODER_KIND_BYTES}) {
        SCOPED_TRACE(name(r));
        const protobuf_decoder_field empty = make_field(PROTOBUF_WIRE_LEN, 0, nullptr);
        const Outcome o = read(r, &empty);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.bytes,
                  r == PROTOBUF_ENCODER_KIND_STRING ? std::string(1, '\0') : std::string());
    }
}

TEST_F(DecoderReaders, EmptyBytesGiveAReleasableBlock) {
    const uint8_t end = 0;
    // One past end is a valid pointer to hold but not to read, so the reader has to go by the
    // length 0 alone.
    const protobuf_decoder_field f = make_field(2, 0, &end + 1);
    uint8_t *block = nullptr;
    uint64_t length = 9;
    ASSERT_EQ(protobuf_decoder_read_bytes(&f, nullptr, &block, &length), 0);
    // Even with nothing to copy the caller gets a real block, so it can release it as it would a
    // filled one.
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(length, 0u);
    slab_cbcontext_free(block, __FILE__, __LINE__);
}

TEST_F(DecoderReaders, AllocationFailureLeavesTheOutputsAlone) {
    const uint8_t payload[] = {'h', 'i'};
    const protobuf_decoder_field f = make_field(2, 2, payload);
    for (Reader r : {PROTOBUF_ENCODER_KIND_STRING, PROTOBUF_ENCODER_KIND_BYTES}) {
        SCOPED_TRACE(name(r));
        // A successful run first counts the allocations: one per reader, for the copy itself. That
        // count is then handed to the failure loop.
        const size_t n = zeltest::count_allocations([&] { EXPECT_EQ(read(r, &f).rc, 0); });
        EXPECT_EQ(n, 1u);
        zeltest::for_each_allocation_failure(n, [&](size_t k) {
            // Armed right before the read, so that the reader's own allocation is the one that
            // fails.
            slab_fail_nth(k);
            const Outcome o = read(r, &f);
            EXPECT_EQ(o.rc, r == PROTOBUF_ENCODER_KIND_STRING
                                ? PROTOBUF_DECODER_ERR_STRING_NO_MEMORY
                                : PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY);
            EXPECT_FALSE(o.touched);
        });
    }
}

TEST_F(DecoderReaders, InvalidUtf8AllocatesNothing) {
    // The bad byte comes last, after two valid ones, so no allocation here means the whole payload
    // is checked before room for the copy is taken.
    const uint8_t payload[] = {'o', 'k', 0xFF};
    const protobuf_decoder_field f = make_field(2, 3, payload);
    const size_t n = zeltest::count_allocations([&] {
        EXPECT_EQ(read(PROTOBUF_ENCODER_KIND_STRING, &f).rc, PROTOBUF_DECODER_ERR_NOT_UTF8);
    });
    EXPECT_EQ(n, 0u);
}

TEST_F(DecoderReaders, ReadersInsideAFieldCallback) {
    // The records the decoder hands out, read where a caller reads them. Field 4
    // is read by a callback that first leaves bits above the low 32 in the value,
    // which only the low 32 count for: the bytes reader gives out the length of
    // the block it copied, never one that claims more.
    struct Seen {
        uint32_t number = 0;
        uint32_t fixed = 0;
        std::string text;
        std::string bytes;
        uint64_t length = 0;
    } seen;
    protobuf_decoder dec{};
    // The callback captures nothing, as it must to convert to a plain function pointer, and
    // reaches seen through user. Each branch returns its reader's code, so a failed read is passed
    // on to the decoder.
    ASSERT_EQ(protobuf_decoder_init(
                  &dec, nullptr,
                  [](protobuf_decoder *, protobuf_decoder_field *field, void *user) {
                      auto *s = static_cast<Seen *>(user);
                      if (field->field_number == 1) {
                          return protobuf_decoder_read_uint32(field, nullptr, &s->number);
                      }
                      if (field->field_number == 2) {
                          return protobuf_decoder_read_fixed32(field, nullptr, &s->fixed);
                      }
                      if (field->field_number == 4) {
                          // For the three bytes of field 4 the value becomes 0xFFFFFFFF00000003;
                          // its low half is still 3.
                          field->value |= uint64_t{0xFFFFFFFF} << 32;
                          uint8_t *block = nullptr;
                          int rc = protobuf_decoder_read_bytes(field, nullptr, &block, &s->length);
                          if (rc == 0) {
                              s->bytes.assign(reinterpret_cast<char *>(block),
                                              static_cast<uint32_t>(field->value));
                              slab_cbcontext_free(block, __FILE__, __LINE__);
                          }
                          return rc;
                      }
                      char *text = nullptr;
                      int rc = protobuf_decoder_read_string(field, nullptr, &text);
                      if (rc == 0) {
                          s->text = text;
                          slab_cbcontext_free(text, __FILE__, __LINE__);
                      }
                      return rc;
                  },
                  &seen),
              0);
    ASSERT_EQ(protobuf_decoder_append_msg(&dec, 0, nullptr, 0, -1), 0);
    // Four records: tag 08 is field 1 as varint, and 96 01 is 22 + 128 = 150; tag 15 is field 2 as
    // fixed32, four bytes for 1; tags 1A and 22 are fields 3 and 4, each with its length before
    // the bytes.
    const uint8_t bytes[] = {0x08, 0x96, 0x01, 0x15, 0x01, 0x00, 0x00, 0x00, 0x1A,
                             0x02, 'h',  'i',  0x22, 0x03, 'x',  'y',  'z'};
    EXPECT_EQ(protobuf_decoder_decode(&dec, bytes, sizeof bytes), 0);
    EXPECT_EQ(seen.number, 150u);
    EXPECT_EQ(seen.fixed, 1u);
    EXPECT_EQ(seen.text, "hi");
    EXPECT_EQ(seen.bytes, "xyz");
    EXPECT_EQ(seen.length, 3u);

    // The same decoder is used again without a new set-up: field 3, length 1, and a byte that is
    // not UTF-8.
    const uint8_t bad[] = {0x1A, 0x01, 0xFF};
    EXPECT_EQ(protobuf_decoder_decode(&dec, bad, sizeof bad), PROTOBUF_DECODER_ERR_NOT_UTF8)
        << "a reader's code, returned by the callback, ends the decode";
    protobuf_decoder_exit(&dec);
}

} // namespace
