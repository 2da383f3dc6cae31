// The walk over a buffer: which callbacks come in which order with which
// records, every malformed-input code, callbacks that change the record or stop
// the decode, and the current message restored on every way out.
#include "support.h"
#include "zelprotobuf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Names the callback an event came from, and in an Action also selects which of the recorder's two
// counters nth refers to.
enum class Kind { Msg, Field };

// One callback as the test saw it. For a message: only the id counts.
struct Event {
    Kind kind;
    int field_number;
    uint32_t wire_type;
    uint64_t value;
    // Offsets are taken from Recorder::base, so a row can state them without knowing the heap
    // address. In "0A 02 61 62" the payload starts at 2.
    long data_offset; // -1 for a null data pointer
    int32_t msg_id;

    // Comparing all six members also works for messages, because M() sets the unused ones to 0 and
    // only msg_id can then differ.
    bool operator==(const Event &o) const {
        return kind == o.kind && field_number == o.field_number && wire_type == o.wire_type &&
               value == o.value && data_offset == o.data_offset && msg_id == o.msg_id;
    }
};

// GoogleTest finds this operator when an event comparison fails. It prints events as the M() and
// F() calls of the tables, so actual output can be compared with a row directly.
std::ostream &operator<<(std::ostream &os, const Event &e) {
    if (e.kind == Kind::Msg) {
        return os << "M(" << e.msg_id << ")";
    }
    return os << "F(" << e.field_number << ", " << e.wire_type << ", " << e.value << ", "
              << e.data_offset << ", " << e.msg_id << ")";
}

Event M(int32_t id) {
    return {Kind::Msg, 0, 0, 0, 0, id};
}
// What value means depends on the wire type: for a varint it is the decoded number and the offset
// is -1; for wire types 1, 2 and 5 it is the number of data bytes (8, the payload length, 4) and
// the offset points at the first of them.
Event F(int field_number, uint32_t wire_type, uint64_t value, long data_offset, int32_t msg_id) {
    return {Kind::Field, field_number, wire_type, value, data_offset, msg_id};
}

// What a callback does at its n-th call (counted per kind, from 1) besides
// recording it. Scribble writes into every member of the record but its value.
struct Action {
    enum class Op { SetValue, Scribble, Return };
    Kind on;
    size_t nth;
    Op op;
    // Holds the new value for SetValue or the return code for Return; Scribble ignores it.
    uint64_t arg;
};

Action set_value(size_t nth_field, uint64_t value) {
    return {Kind::Field, nth_field, Action::Op::SetValue, value};
}
Action scribble(size_t nth_field) {
    return {Kind::Field, nth_field, Action::Op::Scribble, 0};
}
// A negative code survives the trip through the unsigned arg: -1000 becomes 0xFFFFFFFFFFFFFC18,
// and the cast back to int in act() gives -1000 again.
Action field_returns(size_t nth_field, int rc) {
    return {Kind::Field, nth_field, Action::Op::Return, static_cast<uint64_t>(rc)};
}
// The main message counts as the first call, so the first nested message entered is number 2.
Action msg_returns(size_t nth_msg, int rc) {
    return {Kind::Msg, nth_msg, Action::Op::Return, static_cast<uint64_t>(rc)};
}

// Passed to the decoder as the user pointer, from which the two static callbacks get back to the
// object. Each callback records what it was given first and only then lets act() change the record
// or choose the return code.
struct Recorder {
    // A descriptor of no decoder, for a callback to write into its record.
    static const protobuf_decoder_msg stranger;

    // Has to point at the buffer being decoded before a field with data arrives, since on_field
    // subtracts it from the data pointer. It may stay null where the input yields nothing but
    // varints, whose data pointer is null.
    const uint8_t *base = nullptr;
    std::vector<Action> actions;
    std::vector<Event> events;
    size_t msgs = 0;
    size_t fields = 0;
    // Callbacks that saw another current message than the decoder should have:
    // the parent while a nested message is entered, the field's own message
    // while its fields are read.
    size_t wrong_current = 0;

    // Applies the matching actions in list order and returns 0, which lets the decode go on,
    // unless one of them is a Return. A Return ends the loop at once, so a value change for the
    // same call has to stand before it. For messages field is null, so Return is the one operation
    // usable there.
    int act(Kind kind, size_t nth, protobuf_decoder_field *field) {
        for (const Action &a : actions) {
            if (a.on != kind || a.nth != nth) {
                continue;
            }
            if (a.op == Action::Op::Return) {
                return static_cast<int>(a.arg);
            }
            // The members get values that no row expects, such as field number 30 and the
            // stranger's id 99, so anything left over in a later record shows up as a wrong event.
            // The value is spared because it steers how far the decoder skips.
            if (a.op == Action::Op::Scribble) {
                field->field_number = 30;
                field->wire_type = PROTOBUF_WIRE_FIXED64;
                field->msg = &stranger;
                field->data = base;
                continue;
            }
            field->value = a.arg;
        }
        return 0;
    }

    static int on_msg(protobuf_decoder *dec, const protobuf_decoder_msg *msg, void *user) {
        auto *self = static_cast<Recorder *>(user);
        self->events.push_back(M(msg->id));
        // Adds 1 when the two conditions disagree. The main message must already be current when
        // its callback runs (true against true adds 0), while a nested message must not be current
        // yet (false against false adds 0). Comparing is_main with 0 first makes both sides bool.
        self->wrong_current += (dec->current == msg) != (msg->is_main != 0);
        return self->act(Kind::Msg, ++self->msgs, nullptr);
    }

    static int on_field(protobuf_decoder *dec, protobuf_decoder_field *field, void *user) {
        auto *self = static_cast<Recorder *>(user);
        // This check and the event below must come before act(), because a Scribble replaces
        // field->msg, the data pointer and the field's numbers in the same record.
        self->wrong_current += dec->current != field->msg;
        const long offset = field->data == nullptr ? -1 : field->data - self->base;
        self->events.push_back(
            F(field->field_number, field->wire_type, field->value, offset, field->msg->id));
        // The counter is raised before the call, so the first field is number 1. It runs on across
        // nested messages and is not restarted for each of them.
        return self->act(Kind::Field, ++self->fields, field);
    }
};

// Its path is [0, 9] with -1 as the end byte. No test registers id 99, so an event carrying it
// means that a record kept the pointer written by a Scribble.
const protobuf_decoder_msg Recorder::stranger = {99, 0, {0, 9, -1}, nullptr};

// "1A 03 08" -> bytes.
std::vector<uint8_t> hex(const std::string &text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) {
        out.push_back(static_cast<uint8_t>(std::strtoul(byte.c_str(), nullptr, 16)));
    }
    return out;
}

// The space at both ends lets the result be joined to neighbours without separators: "08" +
// times(2, "FF") + "01" reads as the four bytes 08 FF FF 01.
std::string times(int n, const std::string &byte) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += " " + byte;
    }
    return out + " ";
}

struct Registration {
    int32_t id;
    // Root first, then the field number at each level: {0, 3, 2} is the message in field 2 of the
    // message in field 3 of main message [0].
    std::vector<int> path; // without the terminator
};

// The path length goes in separately, so the vector needs no end marker. The decoder must have
// been initialised before.
int append(protobuf_decoder *dec, const Registration &r) {
    return protobuf_decoder_append_msg_array(dec, r.id, r.path.data(), r.path.size());
}

struct Case {
    // Not owned: the string has to outlive the run() call that takes the row.
    const char *name;
    std::vector<Registration> nested; // registered after the main message [0]
    std::string bytes;
    std::vector<Action> actions;
    std::vector<Event> events;
    // Either 0, one of the decoder's error codes, or the nonzero value a callback returned.
    int result;
};

// The decode's codes, short enough for a row of a table.
constexpr int kInvalid = PROTOBUF_DECODER_ERR_INVALID;
constexpr int kVarintTruncated = PROTOBUF_DECODER_ERR_VARINT_TRUNCATED;
constexpr int kLengthTruncated = PROTOBUF_DECODER_ERR_LENGTH_TRUNCATED;
// Reported before the field callback, so a row with this code has no event for the offending
// field. The SKIP codes below come after the callback, when the value it left in the record would
// lead past the end, so there the event is present.
constexpr int kLengthPastEnd = PROTOBUF_DECODER_ERR_LENGTH_PAST_END;
constexpr int kLengthSkipPastEnd = PROTOBUF_DECODER_ERR_LENGTH_SKIP_PAST_END;
constexpr int kFixed32Truncated = PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED;
constexpr int kFixed32SkipPastEnd = PROTOBUF_DECODER_ERR_FIXED32_SKIP_PAST_END;
constexpr int kFixed64Truncated = PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED;
constexpr int kFixed64SkipPastEnd = PROTOBUF_DECODER_ERR_FIXED64_SKIP_PAST_END;

// Entered through the tag byte 1A, which is field 3 with wire type 2 (3 * 8 + 2 = 26).
const Registration kIn3{4, {0, 3}};
// Reached only from inside kIn3, through the tag byte 12 (2 * 8 + 2 = 18).
const Registration kIn3In2{5, {0, 3, 2}};

// One more than 32 bits can hold, and 0 once cut to them, so it tells a full 64-bit read from a
// truncated one.
const uint64_t k2To32 = uint64_t{1} << 32;

class DecoderWalk : public zeltest::LeakChecked {
  protected:
    // The decoder gives up what it holds before the base class's TearDown runs.
    void TearDown() override {
        protobuf_decoder_exit(&dec_);
        LeakChecked::TearDown();
    }

    // Decodes the row's bytes from a block of exactly their size, so that a read
    // past the end is a heap overflow for the sanitizers and valgrind.
    void run(const Case &c) {
        // All rows fail on the same source lines, so the name and the bytes are what identify the
        // row in a failure message.
        SCOPED_TRACE(std::string(c.name) + ": " + c.bytes);
        // Ends the previous row's decoder before init sets up a new one. On the first row this
        // runs on the zeroed dec_, which is why that member is value-initialised.
        protobuf_decoder_exit(&dec_);
        recorder_ = Recorder{};
        recorder_.actions = c.actions;
        // A failed ASSERT leaves only run(), not the test: the caller's loop carries on with its
        // next row.
        ASSERT_EQ(protobuf_decoder_init(&dec_, Recorder::on_msg, Recorder::on_field, &recorder_),
                  0);
        // The main message goes in first, so it is there before any nested path that starts with
        // its 0.
        ASSERT_EQ(append(&dec_, {0, {0}}), 0);
        for (const Registration &r : c.nested) {
            ASSERT_EQ(append(&dec_, r), 0);
        }
        const std::vector<uint8_t> bytes = hex(c.bytes);
        // Copied out of the vector because a vector's capacity may exceed its size, which could
        // hide a read just past the end.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), buf.get());
        recorder_.base = buf.get();

        // Both pointers are noted before the decode and compared after it, whatever the result. An
        // error or a stop deep inside nested messages must leave the decoder as ready for the next
        // buffer as a success does.
        protobuf_decoder_msg *const main = dec_.current;
        protobuf_decoder_msg *const newest = dec_.msgs;
        EXPECT_EQ(protobuf_decoder_decode(&dec_, buf.get(), static_cast<uint32_t>(bytes.size())),
                  c.result);
        EXPECT_EQ(recorder_.events, c.events);
        EXPECT_EQ(recorder_.wrong_current, 0u);
        EXPECT_EQ(dec_.current, main) << "the main message is current again";
        EXPECT_EQ(dec_.msgs, newest);
    }

    protobuf_decoder dec_{};
    Recorder recorder_;
};

// With kIn3 registered, "1A 03 08 96 01" enters message 4 and reads 08 as field 1, varint, with
// value 0x16 + (1 << 7) = 150; field 3 itself gets no field event. Without the registration the
// same bytes give one field 3 with length 3 and data at offset 2. A registration counts only if
// each level above it is registered too: [0, 3, 2] alone enters nothing.
TEST_F(DecoderWalk, CallbacksInOrder) {
    // A tag is a single byte here, the field number in its upper five bits and the wire type in
    // the lower three: 80 is field 16 as a varint, FD is field 31 as a fixed32. Numbers above 31
    // cannot occur. A nested message is announced before its size is judged, so a one-byte payload
    // gives M(4) and then the invalid code, while an empty one is accepted.
    const std::vector<Case> cases = {
        {"a varint", {}, "08 96 01", {}, {M(0), F(1, 0, 150, -1, 0)}, 0},
        {"a registered nested message",
         {kIn3},
         "1A 03 08 96 01",
         {},
         {M(0), M(4), F(1, 0, 150, -1, 4)},
         0},
        {"the same bytes without the registration",
         {},
         "1A 03 08 96 01",
         {},
         {M(0), F(3, 2, 3, 2, 0)},
         0},
        {"the parent goes on after the nested message",
         {kIn3},
         "1A 02 08 01 10 02",
         {},
         {M(0), M(4), F(1, 0, 1, -1, 4), F(2, 0, 2, -1, 0)},
         0},
        {"two levels",
         {kIn3, kIn3In2},
         "1A 04 12 02 08 01 18 05",
         {},
         {M(0), M(4), M(5), F(1, 0, 1, -1, 5), F(3, 0, 5, -1, 0)},
         0},
        {"a deeper registration alone enters nothing",
         {kIn3In2},
         "1A 03 12 01 00",
         {},
         {M(0), F(3, 2, 3, 2, 0)},
         0},
        {"a registered field number with a varint is a field",
         {kIn3},
         "18 05",
         {},
         {M(0), F(3, 0, 5, -1, 0)},
         0},
        {"the same nested message twice", {kIn3}, "1A 00 1A 00", {}, {M(0), M(4), M(4)}, 0},
        {"an empty registered payload", {kIn3}, "1A 00", {}, {M(0), M(4)}, 0},
        {"a one-byte registered payload",
         {kIn3},
         "1A 01 08",
         {},
         {M(0), M(4)},
         PROTOBUF_DECODER_ERR_INVALID},
        {"a one-byte payload two levels down",
         {kIn3, kIn3In2},
         "1A 03 12 01 08",
         {},
         {M(0), M(4), M(5)},
         kInvalid},
        {"every wire type",
         {},
         "08 01 11 01 02 03 04 05 06 07 08 1A 01 41 25 01 00 00 00",
         {},
         {M(0), F(1, 0, 1, -1, 0), F(2, 1, 8, 3, 0), F(3, 2, 1, 13, 0), F(4, 5, 4, 15, 0)},
         0},
        {"a length that is exactly what remains",
         {},
         "0A 02 61 62",
         {},
         {M(0), F(1, 2, 2, 2, 0)},
         0},
        {"an empty payload at the very end",
         {},
         "08 01 0A 00",
         {},
         {M(0), F(1, 0, 1, -1, 0), F(1, 2, 0, 4, 0)},
         0},
        {"wire types 3, 4, 6, 7 are a tag alone",
         {},
         "0B 0C 0E 0F 08 01 FF",
         {},
         {M(0), F(1, 0, 1, -1, 0)},
         0},
        {"a tag alone before a varint", {}, "0B 08 96 01", {}, {M(0), F(1, 0, 150, -1, 0)}, 0},
        {"nothing but tags alone", {}, "0B 0C", {}, {M(0)}, 0},
        {"field 0", {}, "00 05", {}, {M(0), F(0, 0, 5, -1, 0)}, 0},
        {"field 16 in one tag byte", {}, "80 01", {}, {M(0), F(16, 0, 1, -1, 0)}, 0},
        {"field 31, fixed32", {}, "FD 01 02 03 04", {}, {M(0), F(31, 5, 4, 1, 0)}, 0},
        {"a nested message in field 20",
         {{6, {0, 20}}},
         "A2 02 08 01",
         {},
         {M(0), M(6), F(1, 0, 1, -1, 6)},
         0},
        {"a registration under another root is never entered",
         {{7, {1, 3}}},
         "1A 02 08 01",
         {},
         {M(0), F(3, 2, 2, 2, 0)},
         0},
    };
    for (const Case &c : cases) {
        run(c);
    }
}

// A varint's bytes as the hex of a row, each followed by a space.
std::string varint_hex(uint64_t value) {
    std::string hex;
    char byte[4];
    // The loop body runs at least once, so 0 yields one byte, "00 ".
    do {
        const auto group = static_cast<unsigned>(value & 0x7F);
        // Shifted before the byte is printed, because the continuation bit depends on whether
        // anything is left. 150 gives group 0x16 with 1 remaining, hence 96, then 01.
        value >>= 7;
        std::snprintf(byte, sizeof byte, "%02X ", group | (value != 0 ? 0x80u : 0u));
        hex += byte;
    } while (value != 0);
    return hex;
}

TEST_F(DecoderWalk, VarintsOfEveryLength) {
    // Every value at a boundary of its 7-bit groups, and at the 32-bit one, read
    // by both readers, which gather the value in two 32-bit halves: with a fixed64
    // after it, so that ten bytes or more remain where the varint starts, and as
    // the message's last field, where fewer remain (each byte then in bounds).
    std::vector<uint64_t> values = {0xFFFFFFFFu, uint64_t{1} << 32, 0x8000000080000000u,
                                    0x123456789ABCDEF0u, UINT64_MAX};
    // For each group count this adds the largest value that fits and the first that needs one byte
    // more: 127 is 7F and 128 is 80 01. The last round, 63 bits, adds 2^63 - 1 with nine bytes and
    // 2^63 with ten.
    for (int bits = 7; bits < 64; bits += 7) {
        values.push_back((uint64_t{1} << bits) - 1);
        values.push_back(uint64_t{1} << bits);
    }
    for (uint64_t value : values) {
        const std::string varint = varint_hex(value);
        // Each varint byte takes three characters of hex text. Around the varint stand the tag 08
        // and the tag 11, so for 128 the fixed64 data starts at 1 + 2 + 1 = 4.
        const auto fixed_at = static_cast<long>(1 + varint.size() / 3 + 1);
        const std::string name = "the value " + std::to_string(value);
        // Even a one-byte varint has ten bytes from its start here: itself, the tag 11 and eight
        // data bytes.
        run({name.c_str(),
             {},
             "08 " + varint + "11" + times(8, "00"),
             {},
             {M(0), F(1, 0, value, -1, 0), F(2, 1, 8, fixed_at, 0)},
             0});
        // The temporary string behind c_str() lives until the end of this full expression, so the
        // row's name stays valid throughout run().
        run({(name + " at the end").c_str(), {}, "08 " + varint, {}, {M(0), F(1, 0, value, -1, 0)}, 0});
    }
}

// Nine bytes supply 63 bits, so only the lowest bit of the tenth still fits: 7F there sets bit 63
// and 7E adds nothing. Bytes after the tenth add nothing either but are consumed up to the first
// one without its high bit. The field 2 that follows in those rows proves the position is right,
// since a reader that stopped early would take leftover bytes for tags.
TEST_F(DecoderWalk, Varints) {
    // The overlong length 81 80 80 80 00 takes five bytes and still means 1, so its payload starts
    // at offset 6. The incomplete rows have their last byte with the high bit set, and end in the
    // same code whether fewer than, exactly or more than ten bytes were there.
    const std::vector<Case> cases = {
        {"127 and 128",
         {},
         "08 7F 08 80 01",
         {},
         {M(0), F(1, 0, 127, -1, 0), F(1, 0, 128, -1, 0)},
         0},
        {"ten bytes: the largest value",
         {},
         "08" + times(9, "FF") + "01",
         {},
         {M(0), F(1, 0, UINT64_MAX, -1, 0)},
         0},
        {"ten bytes: the tenth gives bit 63 only",
         {},
         "08" + times(9, "80") + "7F",
         {},
         {M(0), F(1, 0, uint64_t{1} << 63, -1, 0)},
         0},
        {"ten bytes: a tenth byte with its low bit clear adds nothing",
         {},
         "08" + times(9, "FF") + "7E",
         {},
         {M(0), F(1, 0, UINT64_MAX >> 1, -1, 0)},
         0},
        {"eleven bytes: consumed whole, the eleventh adds nothing",
         {},
         "08" + times(10, "FF") + "7F 10 01",
         {},
         {M(0), F(1, 0, UINT64_MAX, -1, 0), F(2, 0, 1, -1, 0)},
         0},
        {"twelve bytes",
         {},
         "08" + times(11, "80") + "00 10 01",
         {},
         {M(0), F(1, 0, 0, -1, 0), F(2, 0, 1, -1, 0)},
         0},
        {"a long length varint", {}, "0A 81 80 80 80 00 41", {}, {M(0), F(1, 2, 1, 6, 0)}, 0},
        {"incomplete with fewer than ten bytes left", {}, "08 FF FF", {}, {M(0)}, kVarintTruncated},
        {"incomplete with exactly ten bytes left",
         {},
         "08" + times(10, "FF"),
         {},
         {M(0)},
         kVarintTruncated},
        {"incomplete beyond the tenth byte",
         {},
         "08" + times(14, "FF"),
         {},
         {M(0)},
         kVarintTruncated},
    };
    for (const Case &c : cases) {
        run(c);
    }
}

// A length is judged in full 64 bits. 80 80 80 80 10 is 0x10 << 28 = 2^32, which would pass as 0
// if it were cut to 32 bits first. For 2^32 - 1 the danger is in the addition: the payload would
// start at 6, and 6 + 4294967295 wraps to 5 in 32 bits, which looks like a position inside the
// seven-byte buffer. A nested message's own length is checked before it is entered, so "1A 05 08
// 01" gives no M(4).
TEST_F(DecoderWalk, MalformedInput) {
    // Each code at the start, after a good field, and inside a registered nested
    // message (whose parent must be current again afterwards).
    const std::vector<Case> cases = {
        {"a varint cut short at the start", {}, "08 80", {}, {M(0)}, kVarintTruncated},
        {"a varint cut short in the middle",
         {},
         "08 01 10 FF FF",
         {},
         {M(0), F(1, 0, 1, -1, 0)},
         kVarintTruncated},
        {"a varint cut short nested", {kIn3}, "1A 02 08 80", {}, {M(0), M(4)}, kVarintTruncated},
        {"a varint cut short right after the last tag",
         {},
         "08 01 08",
         {},
         {M(0), F(1, 0, 1, -1, 0)},
         kVarintTruncated},
        {"a length cut short at the start", {}, "0A 80", {}, {M(0)}, kLengthTruncated},
        {"a length cut short in the middle",
         {},
         "08 01 12 FF",
         {},
         {M(0), F(1, 0, 1, -1, 0)},
         kLengthTruncated},
        {"a length cut short nested", {kIn3}, "1A 02 0A 80", {}, {M(0), M(4)}, kLengthTruncated},
        {"a length cut short right after the last tag",
         {},
         "08 01 0A",
         {},
         {M(0), F(1, 0, 1, -1, 0)},
         kLengthTruncated},
        {"a length past the end at the start", {}, "0A 05 01", {}, {M(0)}, kLengthPastEnd},
        {"a length past the end one past what remains",
         {},
         "0A 03 61 62",
         {},
         {M(0)},
         kLengthPastEnd},
        {"a length past the end in the middle",
         {},
         "08 01 12 02 00",
         {},
         {M(0), F(1, 0, 1, -1, 0)},
         kLengthPastEnd},
        {"a length past the end nested",
         {kIn3},
         "1A 03 0A 05 01",
         {},
         {M(0), M(4)},
         kLengthPastEnd},
        {"a length past the end for a nested message's own length",
         {kIn3},
         "1A 05 08 01",
         {},
         {M(0)},
         kLengthPastEnd},
        {"a length past the end for 2^32, which is 0 in 32 bits",
         {},
         "0A 80 80 80 80 10 00 00",
         {},
         {M(0)},
         kLengthPastEnd},
        {"a length past the end for 2^32 + 1",
         {},
         "0A 81 80 80 80 10 00",
         {},
         {M(0)},
         kLengthPastEnd},
        {"a length past the end for 2^32 nested",
         {kIn3},
         "1A 07 0A 80 80 80 80 10 00",
         {},
         {M(0), M(4)},
         kLengthPastEnd},
        {"a length past the end for 2^32 - 1, the most 32 bits hold",
         {},
         "0A FF FF FF FF 0F 00",
         {},
         {M(0)},
         kLengthPastEnd},
        {"a length past the end for the largest length",
         {},
         "0A" + times(9, "FF") + "01 00",
         {},
         {M(0)},
         kLengthPastEnd},
        {"a fixed32 cut short at the start", {}, "0D 01 02", {}, {M(0)}, kFixed32Truncated},
        {"a fixed32 cut short in the middle",
         {},
         "08 01 15 01 02 03",
         {},
         {M(0), F(1, 0, 1, -1, 0)},
         kFixed32Truncated},
        {"a fixed32 cut short nested",
         {kIn3},
         "1A 04 0D 01 02 03",
         {},
         {M(0), M(4)},
         kFixed32Truncated},
        {"a fixed32 cut short right after the last tag",
         {},
         "08 01 0D",
         {},
         {M(0), F(1, 0, 1, -1, 0)},
         kFixed32Truncated},
        {"a fixed64 cut short at the start", {}, "09 01", {}, {M(0)}, kFixed64Truncated},
        {"a fixed64 cut short in the middle",
         {},
         "08 01 11 01 02 03 04 05 06 07",
         {},
         {M(0), F(1, 0, 1, -1, 0)},
         kFixed64Truncated},
        {"a fixed64 cut short nested",
         {kIn3},
         "1A 08 09 01 02 03 04 05 06 07",
         {},
         {M(0), M(4)},
         kFixed64Truncated},
        {"a fixed64 cut short right after the last tag",
         {},
         "08 01 09",
         {},
         {M(0), F(1, 0, 1, -1, 0)},
         kFixed64Truncated},
    };
    for (const Case &c : cases) {
        run(c);
    }
}

// After the callback the decoder moves on by the value now in the record, not by the length it
// read. With "0A 02 08 05" and the value set to 0 it stays at the payload and reads 08 05 as field
// 1 with value 5. A varint has already been consumed when its callback runs, so changing its value
// moves nothing.
TEST_F(DecoderWalk, CallbacksThatChangeTheValue) {
    // The nested rows put more bytes after the nested message, so that its own end is what counts.
    // In "1A 05 0D 01 02 03 04 08 01" a skip of 6 from offset 3 would just fit the whole buffer,
    // but message 4 ends after 4 bytes and the skip is refused. The same holds for 2 in the length
    // row and 10 in the fixed64 row.
    const std::vector<Case> cases = {
        {"a length set to 0 reads the payload as fields",
         {},
         "0A 02 08 05",
         {set_value(1, 0)},
         {M(0), F(1, 2, 2, 2, 0), F(1, 0, 5, -1, 0)},
         0},
        {"only the low 32 bits count: 2^32 skips nothing",
         {},
         "0A 02 08 05",
         {set_value(1, k2To32)},
         {M(0), F(1, 2, 2, 2, 0), F(1, 0, 5, -1, 0)},
         0},
        {"a length raised to the end skips the rest",
         {},
         "0A 01 00 08 01",
         {set_value(1, 3)},
         {M(0), F(1, 2, 1, 2, 0)},
         0},
        {"a length raised past the end at the start",
         {},
         "0A 01 00",
         {set_value(1, 2)},
         {M(0), F(1, 2, 1, 2, 0)},
         kLengthSkipPastEnd},
        {"a length raised past the end in the middle",
         {},
         "08 01 0A 01 00",
         {set_value(2, 2)},
         {M(0), F(1, 0, 1, -1, 0), F(1, 2, 1, 4, 0)},
         kLengthSkipPastEnd},
        {"a length raised past the end nested",
         {kIn3},
         "1A 03 0A 01 00 08 01",
         {set_value(1, 2)},
         {M(0), M(4), F(1, 2, 1, 4, 4)},
         kLengthSkipPastEnd},
        {"a length raised past the end for 2^32 - 1",
         {},
         "0A 01 00",
         {set_value(1, UINT32_MAX)},
         {M(0), F(1, 2, 1, 2, 0)},
         kLengthSkipPastEnd},
        {"a fixed32 set to 0 reads its bytes as fields",
         {},
         "0D 08 01 10 02",
         {set_value(1, 0)},
         {M(0), F(1, 5, 4, 1, 0), F(1, 0, 1, -1, 0), F(2, 0, 2, -1, 0)},
         0},
        {"a fixed32 raised within the buffer",
         {},
         "0D 01 02 03 04 08",
         {set_value(1, 5)},
         {M(0), F(1, 5, 4, 1, 0)},
         0},
        {"a fixed32 raised past the end at the start",
         {},
         "0D 01 02 03 04",
         {set_value(1, 5)},
         {M(0), F(1, 5, 4, 1, 0)},
         kFixed32SkipPastEnd},
        {"a fixed32 raised past the end in the middle",
         {},
         "08 01 0D 01 02 03 04",
         {set_value(2, 5)},
         {M(0), F(1, 0, 1, -1, 0), F(1, 5, 4, 3, 0)},
         kFixed32SkipPastEnd},
        {"a fixed32 raised past the end nested",
         {kIn3},
         "1A 05 0D 01 02 03 04 08 01",
         {set_value(1, 6)},
         {M(0), M(4), F(1, 5, 4, 3, 4)},
         kFixed32SkipPastEnd},
        {"a fixed64 lowered to 0",
         {},
         "09 08 01 10 02 18 03 20 04",
         {set_value(1, 0)},
         {M(0), F(1, 1, 8, 1, 0), F(1, 0, 1, -1, 0), F(2, 0, 2, -1, 0), F(3, 0, 3, -1, 0),
          F(4, 0, 4, -1, 0)},
         0},
        {"a fixed64 raised past the end at the start",
         {},
         "09 01 02 03 04 05 06 07 08",
         {set_value(1, 9)},
         {M(0), F(1, 1, 8, 1, 0)},
         kFixed64SkipPastEnd},
        {"a fixed64 raised past the end in the middle",
         {},
         "08 01 09 01 02 03 04 05 06 07 08",
         {set_value(2, 9)},
         {M(0), F(1, 0, 1, -1, 0), F(1, 1, 8, 3, 0)},
         kFixed64SkipPastEnd},
        {"a fixed64 raised past the end nested",
         {kIn3},
         "1A 09 09 01 02 03 04 05 06 07 08 08 01",
         {set_value(1, 10)},
         {M(0), M(4), F(1, 1, 8, 3, 4)},
         kFixed64SkipPastEnd},
        {"a varint's change has no effect",
         {},
         "08 05 10 06",
         {set_value(1, 100)},
         {M(0), F(1, 0, 5, -1, 0), F(2, 0, 6, -1, 0)},
         0},
    };
    for (const Case &c : cases) {
        run(c);
    }
}

// The record is filled afresh for every field: whatever a callback writes into
// it besides the value reaches no later field, nested or not.
TEST_F(DecoderWalk, CallbacksThatWriteIntoTheRecord) {
    // A scribbled record is followed by a field whose members all have other expected values. If
    // the data pointer written into a varint's record stayed, a following varint would show offset
    // 0 instead of -1. In the nested row calls 1 and 2 are both inside message 4, so field 3 also
    // shows that the parent's descriptor is put back into the record.
    const std::vector<Case> cases = {
        {"a varint, then a fixed32",
         {},
         "08 96 01 15 01 02 03 04",
         {scribble(1)},
         {M(0), F(1, 0, 150, -1, 0), F(2, 5, 4, 4, 0)},
         0},
        {"a string, then a varint",
         {},
         "12 01 41 08 07",
         {scribble(1)},
         {M(0), F(2, 2, 1, 2, 0), F(1, 0, 7, -1, 0)},
         0},
        {"a fixed64, then a string",
         {},
         "09 01 02 03 04 05 06 07 08 12 00",
         {scribble(1)},
         {M(0), F(1, 1, 8, 1, 0), F(2, 2, 0, 11, 0)},
         0},
        {"inside a nested message, then after it",
         {kIn3},
         "1A 04 08 01 10 05 18 02",
         {scribble(1), scribble(2)},
         {M(0), M(4), F(1, 0, 1, -1, 4), F(2, 0, 5, -1, 4), F(3, 0, 2, -1, 0)},
         0},
        {"before a nested message",
         {kIn3},
         "08 01 1A 02 10 05",
         {scribble(1)},
         {M(0), F(1, 0, 1, -1, 0), M(4), F(2, 0, 5, -1, 4)},
         0},
    };
    for (const Case &c : cases) {
        run(c);
    }
}

// A nonzero return comes out of the decode unchanged from any depth, positive or negative, and no
// further callback runs. In the two-level row the 10 01 behind the nested messages is therefore
// never reported.
TEST_F(DecoderWalk, CallbacksThatStopTheDecode) {
    // The string row sets the value to 50, far past the end, and then returns 3. Getting 3 rather
    // than the skip code shows that the return code is looked at before the skip. The set_value
    // must come first in the list, as act() stops at the Return.
    const std::vector<Case> cases = {
        {"a field callback's 7",
         {},
         "08 01 10 02",
         {field_returns(1, 7)},
         {M(0), F(1, 0, 1, -1, 0)},
         7},
        {"a field callback's -1000 in the middle",
         {},
         "08 01 10 02 18 03",
         {field_returns(2, -1000)},
         {M(0), F(1, 0, 1, -1, 0), F(2, 0, 2, -1, 0)},
         -1000},
        {"a field callback's 7 nested",
         {kIn3},
         "1A 02 08 01 10 01",
         {field_returns(1, 7)},
         {M(0), M(4), F(1, 0, 1, -1, 4)},
         7},
        {"a field callback's 7 two levels down",
         {kIn3, kIn3In2},
         "1A 04 12 02 08 01 10 01",
         {field_returns(1, 7)},
         {M(0), M(4), M(5), F(1, 0, 1, -1, 5)},
         7},
        {"a stop on a string ends before the skip check",
         {},
         "0A 01 00",
         {set_value(1, 50), field_returns(1, 3)},
         {M(0), F(1, 2, 1, 2, 0)},
         3},
        {"the main message's callback", {}, "08 01", {msg_returns(1, 9)}, {M(0)}, 9},
        {"a nested message's callback",
         {kIn3},
         "1A 02 08 01 10 01",
         {msg_returns(2, -55)},
         {M(0), M(4)},
         -55},
        {"a nested message's callback for an empty payload",
         {kIn3},
         "1A 00 10 01",
         {msg_returns(2, 5)},
         {M(0), M(4)},
         5},
    };
    for (const Case &c : cases) {
        run(c);
    }
}

// Calls the decoder directly because run() always registers a main message and passes a usable
// buffer. Each rejected call must return before the first callback, so one check of the empty
// event list covers them all.
TEST_F(DecoderWalk, UnusableArgumentsCallNothing) {
    Recorder recorder;
    ASSERT_EQ(protobuf_decoder_init(&dec_, Recorder::on_msg, Recorder::on_field, &recorder), 0);
    const uint8_t bytes[] = {0x08, 0x01};
    EXPECT_EQ(protobuf_decoder_decode(&dec_, bytes, 2), PROTOBUF_DECODER_ERR_INVALID)
        << "no main message";
    ASSERT_EQ(append(&dec_, {0, {0}}), 0);
    EXPECT_EQ(protobuf_decoder_decode(nullptr, bytes, 2), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_decode(&dec_, nullptr, 2), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(protobuf_decoder_decode(&dec_, bytes, 0), PROTOBUF_DECODER_ERR_INVALID);
    // One byte is refused up front, before even the main message's callback.
    EXPECT_EQ(protobuf_decoder_decode(&dec_, bytes, 1), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_TRUE(recorder.events.empty());
    // The rejected calls must leave the decoder usable: the same object now decodes the same
    // bytes.
    EXPECT_EQ(protobuf_decoder_decode(&dec_, bytes, 2), 0);
    EXPECT_EQ(recorder.events, (std::vector<Event>{M(0), F(1, 0, 1, -1, 0)}));
}

TEST_F(DecoderWalk, OneCallbackAlone) {
    const uint8_t bytes[] = {0x1A, 0x03, 0x08, 0x96, 0x01};
    for (bool with_msg_cb : {false, true}) {
        SCOPED_TRACE(with_msg_cb ? "message callback only" : "field callback only");
        Recorder recorder;
        recorder.base = bytes;
        // Each round sets up dec_ afresh, so the earlier decoder has to be ended first; in the
        // first round it is still zeroed.
        protobuf_decoder_exit(&dec_);
        ASSERT_EQ(protobuf_decoder_init(&dec_, with_msg_cb ? Recorder::on_msg : nullptr,
                                        with_msg_cb ? nullptr : Recorder::on_field, &recorder),
                  0);
        ASSERT_EQ(append(&dec_, {0, {0}}), 0);
        ASSERT_EQ(append(&dec_, kIn3), 0);
        EXPECT_EQ(protobuf_decoder_decode(&dec_, bytes, sizeof bytes), 0);
        // A missing message callback does not stop a registered message from being entered: the
        // field still arrives with id 4 and not as field 3 of the main message.
        const std::vector<Event> expected =
            with_msg_cb ? std::vector<Event>{M(0), M(4)} : std::vector<Event>{F(1, 0, 150, -1, 4)};
        EXPECT_EQ(recorder.events, expected);
    }
}

TEST_F(DecoderWalk, DecodesAgainAndAgain) {
    Recorder recorder;
    ASSERT_EQ(protobuf_decoder_init(&dec_, Recorder::on_msg, Recorder::on_field, &recorder), 0);
    ASSERT_EQ(append(&dec_, {0, {0}}), 0);
    ASSERT_EQ(append(&dec_, kIn3), 0);
    const uint8_t bad[] = {0x1A, 0x02, 0x08, 0x80};
    const uint8_t good[] = {0x1A, 0x02, 0x08, 0x01};
    // The error strikes inside message 4. Were that message still current afterwards, the next
    // decode would look up field 3 below [0, 3] and not enter message 4.
    EXPECT_EQ(protobuf_decoder_decode(&dec_, bad, sizeof bad), kVarintTruncated);
    // Only the events are cleared. The call counters run on, which does not matter without
    // actions.
    recorder.events.clear();
    EXPECT_EQ(protobuf_decoder_decode(&dec_, good, sizeof good), 0);
    EXPECT_EQ(recorder.events, (std::vector<Event>{M(0), M(4), F(1, 0, 1, -1, 4)}));
}

TEST_F(DecoderWalk, APathWithoutItsEndByteNeitherOverrunsNorMatches) {
    // Only a descriptor changed by hand can lack the end byte; the lookup must
    // still stay inside the 16 bytes of every path, at every depth.
    Recorder recorder;
    ASSERT_EQ(protobuf_decoder_init(&dec_, Recorder::on_msg, Recorder::on_field, &recorder), 0);
    ASSERT_EQ(append(&dec_, {0, {0}}), 0);
    // [0, 1], [0, 1, 2], ... [0, 1, ..., 14], each with its length as id.
    std::vector<int> path = {0};
    // The path grows by one element per round and is registered each time, so every level of the
    // chain can be entered from the one above.
    for (int32_t elements = 2; elements <= PROTOBUF_DECODER_MAX_PATH; ++elements) {
        path.push_back(elements - 1);
        ASSERT_EQ(append(&dec_, {elements, path}), 0);
    }
    // Registers the longest path a second time under id 16. Being the newest, it is the one
    // dec_.msgs points at in the next line.
    ASSERT_EQ(append(&dec_, {16, path}), 0);
    // Overwrites the end byte, so all 16 bytes now read 0 to 15. That is just what a message in
    // field 15 of the 15-element message would have as its path, which makes it the tempting false
    // match.
    dec_.msgs->path[15] = 15;

    // Fourteen levels down, in the 15-element message, a field 15 of wire type 2.
    std::vector<uint8_t> bytes = {0x7A, 0x00};
    // Wrapped from the inside out: level 14 goes around the innermost field first and level 1 ends
    // up outermost, matching the order of the path from the root.
    for (int level = 14; level >= 1; --level) {
        bytes = zeltest::len_field(level, bytes);
    }
    std::vector<Event> expected = {M(0)};
    for (int32_t id = 2; id <= PROTOBUF_DECODER_MAX_PATH; ++id) {
        expected.push_back(M(id));
    }
    // The payload is empty and ends the buffer, so its offset equals the buffer's size. The id 15
    // shows it was reported as a plain field of the deepest message instead of entering descriptor
    // 16.
    expected.push_back(F(15, 2, 0, static_cast<long>(bytes.size()), 15));
    recorder.base = bytes.data();
    EXPECT_EQ(protobuf_decoder_decode(&dec_, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    EXPECT_EQ(recorder.events, expected);

    // The same descriptor made current: its children would need a 17th byte.
    protobuf_decoder_msg *main = dec_.current;
    // The decode starts from whatever message is current. Here that is descriptor 16, for which no
    // message event is expected, only the field with its id.
    dec_.current = dec_.msgs;
    recorder.events.clear();
    const uint8_t field15[] = {0x7A, 0x00};
    recorder.base = field15;
    EXPECT_EQ(protobuf_decoder_decode(&dec_, field15, sizeof field15), 0);
    EXPECT_EQ(recorder.events, (std::vector<Event>{F(15, 2, 0, 2, 16)}));
    // The pointer switched by hand is put back before TearDown passes the decoder to
    // protobuf_decoder_exit.
    dec_.current = main;
}

} // namespace
