// The standard-tag scanner of zelpb (tools/standard_scanner.h), beside libprotobuf:
//
//  - a table of messages with the fields the scanner reports, offsets and values;
//  - a table of malformed messages with the failure, its offset and the fields seen;
//  - the tag writer, one row per tag length, read back by the scanner;
//  - the nesting bound, a visitor that stops, and offsets from a base;
//  - the messages protoc wrote in tests/zelpb/standard: read, and written back exact;
//  - random messages that libprotobuf writes (UnknownFieldSet): scanning and writing back
//    gives the same bytes; and mangled, whatever the scanner accepts libprotobuf parses
//    and writes back as the same bytes too.
#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>

#include "standard_scanner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace pb = google::protobuf;
using zelpb::StandardError;
using zelpb::StandardField;
using zelpb::StandardScanOptions;
using zelpb::StandardScanResult;
using zelpb::StandardWireType;

using Bytes = std::vector<uint8_t>;

// Spaces are dropped first and the remaining digits are read in pairs, so "08 96 01" gives three
// bytes and "" gives an empty message. An odd digit at the end is left out, and std::stoul throws
// on a pair that does not begin with a number.
Bytes from_hex(const std::string &text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string to_hex(const uint8_t *p, size_t n) {
    std::string out;
    // Room for the separating space, two digits and the terminating NUL.
    char byte[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, "%s%02x", i == 0 ? "" : " ", p[i]);
        out += byte;
    }
    return out;
}

// Each event as one line: "@offset number kind value", groups as "N{" and "}N".
class Recorder : public zelpb::StandardVisitor {
  public:
    // Builds the line the tables compare against: for the bytes 08 96 01 it is "@0 1 varint 150".
    // Groups come through group_start and group_end, so the default branch is the length-delimited
    // case.
    bool field(const StandardField &f) override {
        std::string line = "@" + std::to_string(f.tag_offset) + " " + std::to_string(f.number);
        switch (f.wire_type) {
        case StandardWireType::Varint:
            line += " varint " + std::to_string(f.value);
            break;
        case StandardWireType::Fixed64:
            line += " fixed64 " + std::to_string(f.value);
            break;
        case StandardWireType::Fixed32:
            line += " fixed32 " + std::to_string(f.value);
            break;
        default:
            // The payload's offset is printed beside its bytes, so a row checks both where the
            // scanner found the payload and what it holds: "7a 00" gives "len @2 []".
            line += " len @" + std::to_string(f.payload_offset) + " [" +
                    to_hex(f.payload, f.payload_size) + "]";
            break;
        }
        return add(line, f);
    }
    bool group_start(const StandardField &f) override {
        return add("@" + std::to_string(f.tag_offset) + " " + std::to_string(f.number) + "{", f);
    }
    // The end tag's line also names the offset of the start tag it closes, which shows in nested
    // groups of the same number which one was matched.
    bool group_end(const StandardField &f) override {
        return add("@" + std::to_string(f.tag_offset) + " }" + std::to_string(f.number) +
                       " from @" + std::to_string(f.group_offset),
                   f);
    }

    // The lines of all events so far, joined by "; ".
    std::string events;
    // Copies of the events in scan order. Their payload pointers lead into the scanned input, so
    // they may be followed only while that input is alive.
    std::vector<StandardField> fields;
    // The count of events after which the recorder tells the scanner to stop; at SIZE_MAX it lets
    // the scan run on.
    size_t stop_after = SIZE_MAX;

  private:
    // The event is stored before the count is compared, so the one that stops the scan is itself
    // recorded: with stop_after 1 the first call returns false and fields holds one entry.
    bool add(const std::string &line, const StandardField &f) {
        events += events.empty() ? line : "; " + line;
        fields.push_back(f);
        return fields.size() < stop_after;
    }
};

// Writes back each field as the scanner reports it.
class Rewriter : public zelpb::StandardVisitor {
  public:
    // Each stream keeps a pointer to the one before it, which ties a Rewriter to its place in
    // memory: the chain runs from out_ through stream_ into bytes.
    Rewriter() : stream_(&bytes), out_(&stream_) {}
    bool field(const StandardField &f) override { return write(f); }
    bool group_start(const StandardField &f) override { return write(f); }
    bool group_end(const StandardField &f) override { return write(f); }
    // StringOutputStream grows the string ahead of what is written, so bytes can hold unused room
    // at its end until Trim gives it back. Read the result through this call and not from bytes
    // directly.
    std::string finish() {
        out_.Trim();
        return bytes;
    }

    std::string bytes;

  private:
    // Tags, values, payloads and both ends of a group take the same path. The answer is always
    // true, so a scan with this visitor ends only at the end of the input or at an error.
    bool write(const StandardField &f) {
        zelpb::write_standard_field(out_, f);
        return true;
    }
    // Members are built in the order of declaration and destroyed in reverse. bytes must therefore
    // stand before stream_, and stream_ before out_, because out_ still flushes into them when it
    // is destroyed.
    pb::io::StringOutputStream stream_;
    pb::io::CodedOutputStream out_;
};

// The visitor gets pointers into input, so a caller that passes a temporary must not follow
// recorded payloads after the statement ends.
StandardScanResult scan(const Bytes &input, zelpb::StandardVisitor &visitor,
                        const StandardScanOptions &options = StandardScanOptions()) {
    return zelpb::scan_standard(input.data(), input.size(), visitor, options);
}

// Scans and writes back in one pass. When the scan fails, the string holds just the fields
// reported before the failure, so it means something only together with an ok result; callers that
// cannot be sure of one pass the result pointer.
std::string rewritten(const Bytes &input, StandardScanResult *result = nullptr) {
    Rewriter rewriter;
    StandardScanResult r = scan(input, rewriter);
    if (result != nullptr) {
        *result = r;
    }
    return rewriter.finish();
}

// Built from the range, so NUL bytes are kept and the length stays that of the input.
std::string as_string(const Bytes &b) {
    return std::string(b.begin(), b.end());
}

// ---------------------------------------------------------------------------
// Messages read whole

struct ReadRow {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char *name;
    const char *hex;
    const char *events;
};

// Values can be checked by hand. In "08 96 01" the varint is 0x16 + (1 << 7) = 150. The tag "da
// 10" is 0x5a + (0x10 << 7) = 2138, which is field 2138 >> 3 = 267 with wire type 2138 & 7 = 2.
// The fixed64 bytes 01 to 08 are least significant first, hence 0x0807060504030201.
const ReadRow kReadRows[] = {
    {"empty", "", ""},
    {"one_byte_tag", "08 96 01", "@0 1 varint 150"},
    {"empty_payload", "7a 00", "@0 15 len @2 []"},
    // The bytes of issue 24: fields 79, 80 and 267 in two-byte tags.
    {"two_byte_tags", "48 2a 78 89 01 f8 04 01 80 05 0c da 10 09 6c 61 6c 61 61 6c 61 6c 61",
     "@0 9 varint 42; @2 15 varint 137; @5 79 varint 1; @8 80 varint 12; "
     "@11 267 len @14 [6c 61 6c 61 61 6c 61 6c 61]"},
    // protoc's bytes for small -5, sixteen 16, mode 1, thirty_one 7.
    {"fields_16_to_31", "08 fb ff ff ff ff ff ff ff ff 01 80 01 10 88 01 01 fd 01 07 00 00 00",
     "@0 1 varint 18446744073709551611; @11 16 varint 16; @14 17 varint 1; @17 31 fixed32 7"},
    {"largest_varint", "08 ff ff ff ff ff ff ff ff ff 01", "@0 1 varint 18446744073709551615"},
    {"fixed64", "11 01 02 03 04 05 06 07 08", "@0 2 fixed64 578437695752307201"},
    {"largest_field", "fd ff ff ff 0f 01 00 00 00", "@0 536870911 fixed32 1"},
    {"empty_group", "0b 0c", "@0 1{; @1 }1 from @0"},
    {"group", "0b 10 01 0c 18 02", "@0 1{; @1 2 varint 1; @3 }1 from @0; @4 3 varint 2"},
    {"nested_groups", "0b 13 0b 0c 14 0c",
     "@0 1{; @1 2{; @2 1{; @3 }1 from @2; @4 }2 from @1; @5 }1 from @0"},
    // Field 2048 takes three bytes in its start and end tags; inside, a payload.
    {"high_group", "83 80 01 0a 01 ff 84 80 01", "@0 2048{; @3 1 len @5 [ff]; @6 }2048 from @0"},
    {"largest_group", "fb ff ff ff 0f fc ff ff ff 0f", "@0 536870911{; @5 }536870911 from @0"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadRow. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const ReadRow &row, std::ostream *os) {
    *os << row.name;
}

class ScanReads : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ScanReads, ReportsEveryFieldAndWritesBackTheSameBytes) {
    const ReadRow &row = GetParam();
    const Bytes input = from_hex(row.hex);
    Recorder recorder;
    StandardScanResult result = scan(input, recorder);
    // Stops here on a refused message, since the counts and the rewritten bytes below would cover
    // just a part of it.
    ASSERT_TRUE(result.ok()) << zelpb::describe_standard_error(result);
    EXPECT_EQ(recorder.events, row.events);
    // Start and end tags of a group count as one field each in result.fields, as they do in the
    // recorder.
    EXPECT_EQ(result.fields, recorder.fields.size());
    EXPECT_EQ(rewritten(input), as_string(input));
}

INSTANTIATE_TEST_SUITE_P(Table, ScanReads, ::testing::ValuesIn(kReadRows),
                         [](const auto &info) { return std::string(info.param.name); });

// Each field's parts tile the input: the tag, then the value (a payload after its length).
TEST(ScanParts, SizesAndOffsetsCoverTheInput) {
    // Five events in 19 bytes: field 16 at 0, field 267 at 3 with two payload bytes, the start of
    // group 2048 at 8, a fixed32 at 11 and the end tag at 16.
    const Bytes input = from_hex("80 01 05 da 10 02 61 62 83 80 01 0d 01 00 00 00 84 80 01");
    Recorder recorder;
    ASSERT_TRUE(scan(input, recorder).ok());
    ASSERT_EQ(recorder.fields.size(), 5u);
    size_t at = 0;
    for (const StandardField &f : recorder.fields) {
        EXPECT_EQ(f.tag_offset, at);
        EXPECT_EQ(f.tag_size, zelpb::standard_tag_size(f.number));
        EXPECT_EQ(f.value_offset, at + f.tag_size);
        // The sum works for every wire type here: value_size is the length varint of a
        // length-delimited field and zero for a group tag, and payload_size is zero where there is
        // no payload. Field 267 gives 5 + 1 + 2 = 8, the next tag's offset.
        at = f.value_offset + f.value_size + f.payload_size;
        if (f.wire_type == StandardWireType::Len) {
            EXPECT_EQ(f.payload_offset, f.value_offset + f.value_size);
            EXPECT_EQ(f.payload, input.data() + f.payload_offset);
        }
    }
    // Equality at the end shows that no byte after the last field went unreported.
    EXPECT_EQ(at, input.size());
    EXPECT_EQ(recorder.fields[3].depth, 1u); // inside group 2048
    EXPECT_EQ(recorder.fields[4].depth, 0u); // its end tag is outside again
}

// ---------------------------------------------------------------------------
// Malformed messages

struct FailRow {
    const char *name;
    const char *hex;
    StandardError error;
    // Where the failing part begins: the tag, the value or length after it, or, for a group left
    // open, that group's start tag.
    size_t offset;
    // The field the failing tag names, or 0 where the tag itself could not be read. For a group
    // mismatch it is the number in the end tag.
    uint32_t number;
    // Its meaning goes with the error: the bytes taken by a long varint, the whole value of an
    // overflowing tag, the wire type, the bytes a fixed value needs, the length that runs past the
    // end, or the number of the group that is open at a mismatch. It is 0 where there is nothing
    // to add.
    uint64_t detail;
    size_t fields; // reported before the failure
};

// The rows pin which error wins. A tenth byte with its continuation bit set is too long even where
// the input ends there, while a tenth byte of 02 overflows, since only bit 63 is left. "96 81 00"
// is 150 again with a zero byte on top, so it is refused as long. "80 80 80 80 10" is 0x10 << 28 =
// 0x100000000, one past 32 bits. With two groups open at the end, the inner one is named.
const FailRow kFailRows[] = {
    {"field_zero", "00", StandardError::FieldZero, 0, 0, 0, 0},
    {"field_zero_len", "08 01 02 00", StandardError::FieldZero, 2, 0, 2, 1},
    {"tag_truncated", "80", StandardError::TruncatedVarint, 0, 0, 0, 0},
    {"tag_truncated_long", "80 80 80 80", StandardError::TruncatedVarint, 0, 0, 0, 0},
    {"value_missing", "08", StandardError::TruncatedVarint, 1, 1, 0, 0},
    {"value_truncated", "08 01 10 80", StandardError::TruncatedVarint, 3, 2, 0, 1},
    {"length_truncated", "0a 80", StandardError::TruncatedVarint, 1, 1, 0, 0},
    {"tag_eleven_bytes", "80 80 80 80 80 80 80 80 80 80 01", StandardError::VarintTooLong, 0, 0, 0,
     0},
    {"value_eleven_bytes", "08 ff ff ff ff ff ff ff ff ff ff 01", StandardError::VarintTooLong, 1,
     1, 0, 0},
    {"value_ten_continued", "08 ff ff ff ff ff ff ff ff ff ff", StandardError::VarintTooLong, 1, 1,
     0, 0},
    {"tenth_byte_2", "08 ff ff ff ff ff ff ff ff ff 02", StandardError::VarintOverflow, 1, 1, 0, 0},
    {"tenth_byte_7f", "08 ff ff ff ff ff ff ff ff ff 7f", StandardError::VarintOverflow, 1, 1, 0,
     0},
    {"long_value", "08 96 81 00", StandardError::LongVarint, 1, 1, 3, 0},
    {"long_zero", "08 80 00", StandardError::LongVarint, 1, 1, 2, 0},
    {"long_tag", "88 00 01", StandardError::LongVarint, 0, 0, 2, 0},
    {"long_length", "0a 82 00 41 42", StandardError::LongVarint, 1, 1, 2, 0},
    {"long_ten_bytes", "08 80 80 80 80 80 80 80 80 80 00", StandardError::LongVarint, 1, 1, 10, 0},
    {"tag_33_bits", "80 80 80 80 10", StandardError::TagOverflow, 0, 0, 0x100000000, 0},
    {"tag_35_bits", "f8 ff ff ff 7f 00", StandardError::TagOverflow, 0, 0, 0x7fffffff8, 0},
    {"wire_type_6", "0e", StandardError::BadWireType, 0, 1, 6, 0},
    {"wire_type_7", "08 01 ff 01", StandardError::BadWireType, 2, 31, 7, 1},
    {"fixed32_short", "0d 01 02 03", StandardError::TruncatedFixed, 1, 1, 4, 0},
    {"fixed64_short", "09 01 02 03 04 05 06 07", StandardError::TruncatedFixed, 1, 1, 8, 0},
    {"length_one_past", "0a 02 61", StandardError::LengthPastEnd, 1, 1, 2, 0},
    {"length_4_gib", "0a 80 80 80 80 10", StandardError::LengthPastEnd, 1, 1, 0x100000000, 0},
    {"length_largest", "0a ff ff ff ff ff ff ff ff ff 01", StandardError::LengthPastEnd, 1, 1,
     UINT64_MAX, 0},
    {"stray_end", "0c", StandardError::StrayGroupEnd, 0, 1, 0, 0},
    {"stray_end_after", "08 01 0c", StandardError::StrayGroupEnd, 2, 1, 0, 1},
    {"end_of_other_group", "0b 14", StandardError::GroupMismatch, 1, 2, 1, 1},
    {"end_of_outer_group", "0b 13 0c", StandardError::GroupMismatch, 2, 1, 2, 2},
    {"group_open", "0b 08 01", StandardError::GroupNotClosed, 0, 1, 0, 2},
    {"inner_group_open", "0b 13 14 13", StandardError::GroupNotClosed, 3, 2, 0, 4},
    {"group_cut_in_tag", "83 80 01 84 80", StandardError::TruncatedVarint, 3, 0, 0, 1},
};

void PrintTo(const FailRow &row, std::ostream *os) {
    *os << row.name;
}

class ScanRefuses : public ::testing::TestWithParam<FailRow> {};

TEST_P(ScanRefuses, SaysWhereAndWhy) {
    const FailRow &row = GetParam();
    const Bytes input = from_hex(row.hex);
    Recorder recorder;
    StandardScanResult result = scan(input, recorder);
    EXPECT_EQ(result.error, row.error) << zelpb::describe_standard_error(result);
    EXPECT_EQ(result.offset, row.offset);
    EXPECT_EQ(result.number, row.number);
    EXPECT_EQ(result.detail, row.detail);
    // Fields before the failure must have reached the visitor, so a caller cannot take a reported
    // field as a sign that the whole message is well formed.
    EXPECT_EQ(recorder.fields.size(), row.fields);
    EXPECT_EQ(result.fields, row.fields);
    const std::string text = zelpb::describe_standard_error(result);
    // rfind with position 0 tries the start of the text alone, so 0 means that the description
    // begins with the offset and any other result fails.
    EXPECT_EQ(text.rfind("offset " + std::to_string(row.offset) + ": ", 0), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, ScanRefuses, ::testing::ValuesIn(kFailRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ScanDescribes, TheFailuresInWords) {
    // The texts are compared whole, so a change of wording in describe_standard_error has to be
    // made here as well.
    const struct {
        const char *hex;
        const char *text;
    } rows[] = {
        {"08 96 81 00", "offset 1: the value of field 1 takes 3 bytes where 2 suffice (a "
                        "longer form than the encoder writes), and no writer gives it back"},
        {"0a 82 00 41 42", "offset 1: the length of field 1 takes 2 bytes where 1 suffice (a "
                           "longer form than the encoder writes), and no writer gives it back"},
        {"0a 05 01", "offset 1: field 1 (length-delimited): the length 5 runs past the end of "
                     "the input"},
        {"0b 14", "offset 1: the end of group 2, where group 1 is open"},
        {"00", "offset 0: the tag names field 0 (wire type 0), which no message has"},
        {"80 80", "offset 0: the input ends inside the tag"},
    };
    for (const auto &row : rows) {
        Recorder recorder;
        EXPECT_EQ(zelpb::describe_standard_error(scan(from_hex(row.hex), recorder)), row.text);
    }
    Recorder recorder;
    // A scan without an error is described by the empty string.
    EXPECT_EQ(zelpb::describe_standard_error(scan(from_hex("08 01"), recorder)), "");
}

// ---------------------------------------------------------------------------
// Nesting, stopping, offsets from a base

Bytes nested_groups(unsigned levels) {
    // 0x0b and 0x0c are the start and end tags of group 1: (1 << 3) | 3 and (1 << 3) | 4. Two
    // levels give 0b 0b 0c 0c. Each start tag is one byte, so its offset equals the number of
    // groups open before it, which the depth test relies on.
    Bytes input(levels, 0x0b);
    input.insert(input.end(), levels, 0x0c);
    return input;
}

TEST(ScanDepth, GroupsNestUpToTheBound) {
    const struct {
        unsigned levels;
        unsigned depth;     // levels open around the body
        unsigned max_depth; // 0: the default
        bool ok;
    } rows[] = {
        {zelpb::kDefaultStandardDepth, 0, 0, true},
        {zelpb::kDefaultStandardDepth + 1, 0, 0, false},
        {1, zelpb::kDefaultStandardDepth - 1, 0, true},
        {2, zelpb::kDefaultStandardDepth - 1, 0, false},
        {3, 0, 3, true},
        {4, 0, 3, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.levels << " levels in " << row.depth);
        StandardScanOptions options;
        options.depth = row.depth;
        if (row.max_depth != 0) {
            options.max_depth = row.max_depth;
        }
        const Bytes input = nested_groups(row.levels);
        Recorder recorder;
        StandardScanResult result = scan(input, recorder, options);
        EXPECT_EQ(result.ok(), row.ok) << zelpb::describe_standard_error(result);
        if (!row.ok) {
            // With a bound of 3 and four groups, the starts at offsets 0, 1 and 2 are reported and
            // the one at offset 3 is refused, so the same number serves as the offset and as the
            // count of events.
            const unsigned allowed = options.max_depth - options.depth;
            EXPECT_EQ(result.error, StandardError::TooDeep);
            EXPECT_EQ(result.offset, allowed); // the first group start past the bound
            EXPECT_EQ(recorder.fields.size(), allowed);
        } else {
            // The last event is the end tag of the outermost group, which is back at the depth the
            // scan began with.
            EXPECT_EQ(recorder.fields.back().depth, row.depth);
            // The first half of the events are the start tags, so index levels - 1 is the
            // innermost: for three levels from depth 0 it has depth 2.
            EXPECT_EQ(recorder.fields[row.levels - 1].depth, row.depth + row.levels - 1);
        }
    }
}

TEST(ScanStops, WhereTheVisitorSays) {
    // The tags stand at 0, 2, 3, 5 and 6, so stopping after 1, 2, 3 or 4 events gives the offsets
    // 2, 3, 5 and 6. After 2 or 3 events group 1 is still open, and the result must be Stopped all
    // the same, not an unclosed group.
    const Bytes input = from_hex("08 01 0b 10 02 0c 18 03");
    for (size_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(::testing::Message() << "stop after " << n);
        Recorder recorder;
        recorder.stop_after = n;
        StandardScanResult result = scan(input, recorder);
        EXPECT_EQ(result.error, StandardError::Stopped);
        EXPECT_EQ(recorder.fields.size(), n);
        const StandardField &last = recorder.fields.back();
        // The offset points just past the last reported field, payload included, which is where
        // the next tag begins.
        EXPECT_EQ(result.offset, last.value_offset + last.value_size + last.payload_size);
    }
}

TEST(ScanOffsets, CountFromTheBase) {
    // A payload scanned on its own, as a caller reads a nested message.
    const Bytes input = from_hex("0b 12 01 61 0c 00");
    StandardScanOptions options;
    // The base is added to each reported offset, that of a group's start and of an error among
    // them, while reading still begins at the first byte of the input: the zero tag at index 5 is
    // reported at 105.
    options.base_offset = 100;
    Recorder recorder;
    StandardScanResult result = scan(input, recorder, options);
    EXPECT_EQ(recorder.events, "@100 1{; @101 2 len @103 [61]; @104 }1 from @100");
    EXPECT_EQ(result.error, StandardError::FieldZero);
    EXPECT_EQ(result.offset, 105u);

    Recorder open;
    // A failure found only at the end of the input carries the base too: the start tag of group 2
    // at index 0 becomes 100.
    result = scan(from_hex("13 08 01"), open, options);
    EXPECT_EQ(result.error, StandardError::GroupNotClosed);
    EXPECT_EQ(result.offset, 100u);
}

// ---------------------------------------------------------------------------
// The tag writer: one row per boundary of a tag's length, both directions

TEST(TagWriter, WritesTheStandardTagsAndReadsThemBack) {
    // A tag of n bytes has 7n bits, three of them for the wire type, so one byte reaches field 15,
    // two 2047, three 262143 and four 33554431. The rows take the last number of each length and
    // the first of the next, up to the largest field number.
    const struct {
        uint32_t number;
        StandardWireType wire_type;
        const char *hex;
    } rows[] = {
        {1, StandardWireType::Varint, "08"},
        {15, StandardWireType::Fixed32, "7d"},
        {16, StandardWireType::Varint, "80 01"},
        {31, StandardWireType::Fixed32, "fd 01"},
        {2047, StandardWireType::Len, "fa 7f"},
        {2048, StandardWireType::Fixed64, "81 80 01"},
        {262143, StandardWireType::Varint, "f8 ff 7f"},
        {262144, StandardWireType::Len, "82 80 80 01"},
        {33554431, StandardWireType::Fixed32, "fd ff ff 7f"},
        {33554432, StandardWireType::Varint, "80 80 80 80 01"},
        {zelpb::kMaxStandardFieldNumber, StandardWireType::Len, "fa ff ff ff 0f"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.number);
        std::string bytes;
        {
            // The inner scope matters: out gives its unused buffer back when it is destroyed, and
            // until then bytes may be longer than the tag.
            pb::io::StringOutputStream stream(&bytes);
            pb::io::CodedOutputStream out(&stream);
            zelpb::write_standard_tag(out, row.number, row.wire_type);
        }
        const Bytes tag = from_hex(row.hex);
        EXPECT_EQ(bytes, as_string(tag));
        EXPECT_EQ(zelpb::standard_tag_size(row.number), tag.size());

        // The tag with an empty value of its wire type reads back as the same field.
        Bytes message = tag;
        // Indexed by the wire type's number: a one-byte varint, eight bytes, a length of zero,
        // nothing for either group tag, four bytes. A row with a group tag would not work here, as
        // a lone start tag is refused as unclosed.
        const size_t value_bytes[] = {1, 8, 1, 0, 0, 4};
        message.insert(message.end(), value_bytes[static_cast<unsigned>(row.wire_type)], 0);
        Recorder recorder;
        ASSERT_TRUE(scan(message, recorder).ok());
        ASSERT_EQ(recorder.fields.size(), 1u);
        EXPECT_EQ(recorder.fields[0].number, row.number);
        EXPECT_EQ(recorder.fields[0].wire_type, row.wire_type);
        EXPECT_EQ(recorder.fields[0].tag_size, tag.size());
    }
}

TEST(TagWriter, WritesGroupsAsLibprotobufDoes) {
    pb::UnknownFieldSet set;
    pb::UnknownFieldSet *outer = set.AddGroup(2048);
    // AddGroup returns the nested set, which its parent owns, so the calls can be chained and
    // nothing is freed here.
    outer->AddGroup(1)->AddVarint(536870911, 7);
    std::string expected;
    ASSERT_TRUE(set.SerializeToString(&expected));

    std::string bytes;
    {
        pb::io::StringOutputStream stream(&bytes);
        pb::io::CodedOutputStream out(&stream);
        // The caller keeps the pairing: groups are ended in reverse order with the numbers they
        // were started with, or the scanner would refuse the result as a mismatch.
        zelpb::write_group_start(out, 2048);
        zelpb::write_group_start(out, 1);
        zelpb::write_standard_tag(out, 536870911, StandardWireType::Varint);
        out.WriteVarint64(7);
        zelpb::write_group_end(out, 1);
        zelpb::write_group_end(out, 2048);
    }
    // Compared as hex text so that a failure shows readable bytes.
    EXPECT_EQ(to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
              to_hex(reinterpret_cast<const uint8_t *>(expected.data()), expected.size()));
}

// ---------------------------------------------------------------------------
// Messages protoc wrote from our .proto files

Bytes read_file(const std::string &path) {
    // A file that cannot be opened gives an empty vector and no error, so the caller has to check
    // for that.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names come in the order readdir gives them, without the directory. If the directory cannot be
// opened the list is empty, and both fixture tests then fail instead of passing over nothing.
std::vector<std::string> fixtures() {
    std::vector<std::string> names;
    if (DIR *dir = opendir(ZELPB_STANDARD_FIXTURES)) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".pb") == 0) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// Top-level fields as libprotobuf counts them: a group is one field.
size_t top_level(const Recorder &recorder) {
    size_t n = 0;
    for (const StandardField &f : recorder.fields) {
        // The end tag of a top-level group has depth 0 as well, so it must be left out or the
        // group would count twice. "0b 10 01 0c 18 02" has four events and two top-level fields.
        if (f.depth == 0 && f.wire_type != StandardWireType::GroupEnd) {
            ++n;
        }
    }
    return n;
}

TEST(ScanFixtures, ProtocMessagesReadWholeAndWriteBackExact) {
    const std::vector<std::string> names = fixtures();
    ASSERT_GE(names.size(), 7u) << "fixtures in " << ZELPB_STANDARD_FIXTURES;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const Bytes input = read_file(std::string(ZELPB_STANDARD_FIXTURES) + "/" + name);
        ASSERT_FALSE(input.empty());
        Recorder recorder;
        StandardScanResult result = scan(input, recorder);
        ASSERT_TRUE(result.ok()) << zelpb::describe_standard_error(result);
        EXPECT_EQ(rewritten(input), as_string(input));

        pb::UnknownFieldSet set;
        ASSERT_TRUE(set.ParseFromArray(input.data(), static_cast<int>(input.size())));
        // An independent count: libprotobuf parses the same bytes without a schema, so a field the
        // scanner missed or split would show even if the bytes were written back unchanged.
        EXPECT_EQ(top_level(recorder), static_cast<size_t>(set.field_count()));
    }
}

// Every tag length and every wire type turns up among the fixtures, groups past 15 too.
TEST(ScanFixtures, CoverEveryTagLengthAndGroups) {
    // Index 0 stays unused, as a tag has one to five bytes. The scanner refuses wire types 6 and 7
    // and tags beyond 32 bits, which keeps both indexes below within bounds.
    bool tag_sizes[6] = {};
    bool wire_types[6] = {};
    bool high_group = false;
    for (const std::string &name : fixtures()) {
        const Bytes input = read_file(std::string(ZELPB_STANDARD_FIXTURES) + "/" + name);
        Recorder recorder;
        ASSERT_TRUE(scan(input, recorder).ok()) << name;
        for (const StandardField &f : recorder.fields) {
            tag_sizes[f.tag_size] = true;
            wire_types[static_cast<unsigned>(f.wire_type)] = true;
            // A start tag of five bytes means a group number of 33554432 or more, far beyond what
            // a one-byte tag can hold.
            high_group |= f.wire_type == StandardWireType::GroupStart && f.tag_size == 5;
        }
    }
    for (size_t size = 1; size <= 5; ++size) {
        EXPECT_TRUE(tag_sizes[size]) << "no tag of " << size << " bytes";
    }
    for (size_t type = 0; type < 6; ++type) {
        EXPECT_TRUE(wire_types[type]) << "no field of wire type " << type;
    }
    EXPECT_TRUE(high_group);
}

// ---------------------------------------------------------------------------
// Random messages that libprotobuf writes

// Every random test starts from this seed, printed so that a failure can be replayed;
// ZELTEST_SEED overrides it to explore further.
constexpr uint64_t kDefaultSeed = 0x57a9da2d2024ULL;

uint64_t test_seed() {
    const char *text = std::getenv("ZELTEST_SEED");
    // Base 0 lets the variable be decimal or, with 0x, hexadecimal as it is printed below. Text
    // that is no number reads as seed 0.
    uint64_t seed = text != nullptr ? std::strtoull(text, nullptr, 0) : kDefaultSeed;
    std::printf("random seed 0x%llx (set ZELTEST_SEED to change)\n",
                static_cast<unsigned long long>(seed));
    return seed;
}

// The standard fixes the sequence of mt19937_64 but not the results of its distributions. Taking
// remainders directly makes a seed give the same draws with every standard library. A change in
// the number or order of draws changes all the messages after it.
class Random {
  public:
    explicit Random(uint64_t seed) : engine_(seed) {}
    // From 0 to bound - 1. The bound must not be 0, which would divide by zero.
    uint64_t below(uint64_t bound) { return engine_() % bound; }
    // Of every width, so that each varint length from 1 to 10 bytes turns up.
    uint64_t value() {
        const unsigned width = static_cast<unsigned>(below(65));
        const uint64_t bits = engine_();
        // Width 64 is handled apart because shifting a 64-bit value by 64 is undefined. Width 0
        // gives 0, width 8 at most 255.
        return width == 64 ? bits : bits & ((uint64_t{1} << width) - 1);
    }
    // Of every tag length, the bounds of each among them.
    int field_number() {
        // The largest field number for each tag length from one to five bytes. Choosing among
        // these first makes short tags as likely to be tried as long ones; a plain draw over all
        // numbers would hardly ever give one.
        static const uint32_t tops[] = {15, 2047, 262143, 33554431, zelpb::kMaxStandardFieldNumber};
        const uint32_t top = tops[below(5)];
        switch (below(3)) {
        case 0:
            return static_cast<int>(top);
        case 1:
            return static_cast<int>(top == 15 ? 1 : top / 128 + 1);
        default:
            // Adding 1 moves the draw to 1 through top, so field 0, which the scanner refuses,
            // cannot come out.
            return static_cast<int>(1 + below(top));
        }
    }

  private:
    std::mt19937_64 engine_;
};

// Adds up to 11 fields at the top and up to 4 in each group, or none, so empty messages and empty
// groups are tried as well.
void fill(pb::UnknownFieldSet &set, Random &random, unsigned depth) {
    const uint64_t count = random.below(depth == 0 ? 12 : 5);
    for (uint64_t i = 0; i < count; ++i) {
        const int number = random.field_number();
        // Case 4, the group, can be drawn only while depth is below 4. That ends the recursion and
        // holds the nesting to four groups.
        switch (random.below(depth < 4 ? 5 : 4)) {
        case 0:
            set.AddVarint(number, random.value());
            break;
        case 1:
            set.AddFixed32(number, static_cast<uint32_t>(random.value()));
            break;
        case 2:
            set.AddFixed64(number, random.value());
            break;
        case 3: {
            // Zero to 19 bytes of any value, so the length is a single byte and the payload can
            // look like tags or broken varints, which must be passed over unread.
            std::string payload(random.below(20), '\0');
            for (char &c : payload) {
                c = static_cast<char>(random.below(256));
            }
            set.AddLengthDelimited(number, payload);
            break;
        }
        default:
            fill(*set.AddGroup(number), random, depth + 1);
            break;
        }
    }
}

TEST(ScanProperty, WhatLibprotobufWritesIsWrittenBackExact) {
    // One engine runs through all the rounds, so replaying a failing round means running the
    // earlier ones from the same seed.
    Random random(test_seed());
    for (int round = 0; round < 2000; ++round) {
        pb::UnknownFieldSet set;
        fill(set, random, 0);
        std::string bytes;
        ASSERT_TRUE(set.SerializeToString(&bytes));
        const Bytes input(bytes.begin(), bytes.end());
        StandardScanResult result;
        const std::string back = rewritten(input, &result);
        // Checked before the bytes, since after a refusal back holds only a part of the message
        // and the comparison would hide the actual reason.
        ASSERT_TRUE(result.ok()) << round << ": " << zelpb::describe_standard_error(result) << "\n"
                                 << to_hex(input.data(), input.size());
        ASSERT_EQ(back, bytes) << round;
    }
}

// Mangled messages: a byte changed, inserted, dropped or the input cut. Whatever the
// scanner accepts, it writes back exact, and libprotobuf parses and writes back exact too.
TEST(ScanProperty, WhatItAcceptsOfMangledInputIsExact) {
    // The shifted seed gives this test other messages than the one above, while one printed seed
    // still replays both.
    Random random(test_seed() + 1);
    size_t accepted = 0;
    for (int round = 0; round < 5000; ++round) {
        pb::UnknownFieldSet set;
        fill(set, random, 0);
        std::string bytes;
        ASSERT_TRUE(set.SerializeToString(&bytes));
        // There is no position to change in an empty message, and below(0) would divide by zero.
        if (bytes.empty()) {
            continue;
        }
        const size_t at = random.below(bytes.size());
        switch (random.below(4)) {
        case 0:
            // The new byte may happen to equal the old one. The message is then still valid and
            // has to pass like any other.
            bytes[at] = static_cast<char>(random.below(256));
            break;
        case 1:
            bytes.insert(at, 1, static_cast<char>(random.below(256)));
            break;
        case 2:
            bytes.erase(at, 1);
            break;
        default:
            // Keeps the first at bytes and so drops at least one. At position 0 nothing is left,
            // which the scanner accepts as an empty message.
            bytes.resize(at);
            break;
        }
        const Bytes input(bytes.begin(), bytes.end());
        StandardScanResult result;
        const std::string back = rewritten(input, &result);
        // A refusal is a proper outcome for mangled bytes; the claim is only about what gets
        // through.
        if (!result.ok()) {
            continue;
        }
        ++accepted;
        ASSERT_EQ(back, bytes) << to_hex(input.data(), input.size());
        pb::UnknownFieldSet parsed;
        ASSERT_TRUE(parsed.ParseFromArray(input.data(), static_cast<int>(input.size())))
            << to_hex(input.data(), input.size());
        std::string again;
        ASSERT_TRUE(parsed.SerializeToString(&again));
        // This catches input that the scanner should not have let through although libprotobuf
        // reads it. The long varint in "08 96 81 00", for instance, parses as 150 but is written
        // back as "08 96 01".
        ASSERT_EQ(again, bytes) << to_hex(input.data(), input.size());
    }
    // Without an accepted message the checks in the loop would never have run, and the test would
    // pass while showing nothing.
    EXPECT_GT(accepted, 0u);
}

} // namespace
