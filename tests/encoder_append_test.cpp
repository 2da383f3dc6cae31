// Setting up, appending to and releasing an encoder: the nodes each call creates,
// and every result code of every append call with the state it leaves.
#include "encoder_helpers.h"

#include <cstring>
#include <iterator>

namespace {

using zeltest::EncoderImage;
using zeltest::EncoderTest;
using zeltest::NodeImage;

// These three kinds get names of their own because the tests branch on them. kEnd never appears as
// the kind of a node here: in the tables it marks a row whose call must leave the list alone.
constexpr uint32_t kMain = PROTOBUF_ENCODER_KIND_MAIN_MSG;
constexpr uint32_t kStart = PROTOBUF_ENCODER_KIND_SUBMSG_START;
constexpr uint32_t kEnd = PROTOBUF_ENCODER_KIND_SUBMSG_END;

// The varint bytes expected later follow from these values. 150 is 1 * 128 + 22, so its low seven
// bits with the continuation bit give 96 and the rest gives 01.
const uint32_t kU32 = 150;
// 300 is 2 * 128 + 44: 44 with the continuation bit is AC, then 02.
const uint64_t kU64 = 300;
// A fixed-width node points at the caller's value instead of holding its bytes, so this and kF64
// must outlive the encoders that refer to them. Constants at namespace scope do.
const uint32_t kF32 = 0x12345678;
const uint64_t kF64 = 0x0102030405060708;
const uint8_t kBlob[] = {1, 2, 3};
const char kText[] = "hello";

// Every append call but the main message's, each with a usable value.
struct Appender {
    uint32_t kind; // the kind of node it creates; kEnd creates none
    // A plain function pointer is enough because the lambdas capture nothing; the values they pass
    // are namespace constants.
    int (*append)(protobuf_encoder *);
};

// With a main message and one open submessage in place, every row is a valid call, the end
// included. Tests that want a refusal for one particular reason rely on this, as no other reason
// can then get in the way.
const Appender kAppenders[] = {
    {kStart, [](protobuf_encoder *enc) { return protobuf_encoder_append_submsg_start(enc, 3); }},
    {kEnd, [](protobuf_encoder *enc) { return protobuf_encoder_append_submsg_end(enc); }},
    {PROTOBUF_ENCODER_KIND_BOOL,
     [](protobuf_encoder *enc) { return protobuf_encoder_append_bool(enc, 1, nullptr, true); }},
    {PROTOBUF_ENCODER_KIND_ENUMVAL,
     [](protobuf_encoder *enc) { return protobuf_encoder_append_enumval(enc, 2, nullptr, 7); }},
    {PROTOBUF_ENCODER_KIND_UINT32,
     [](protobuf_encoder *enc) { return protobuf_encoder_append_uint32(enc, 3, nullptr, &kU32); }},
    {PROTOBUF_ENCODER_KIND_UINT64,
     [](protobuf_encoder *enc) { return protobuf_encoder_append_uint64(enc, 4, nullptr, &kU64); }},
    {PROTOBUF_ENCODER_KIND_FIXED32,
     [](protobuf_encoder *enc) { return protobuf_encoder_append_fixed32(enc, 5, nullptr, &kF32); }},
    {PROTOBUF_ENCODER_KIND_FIXED64,
     [](protobuf_encoder *enc) { return protobuf_encoder_append_fixed64(enc, 6, nullptr, &kF64); }},
    {PROTOBUF_ENCODER_KIND_STRING,
     [](protobuf_encoder *enc) { return protobuf_encoder_append_string(enc, 7, nullptr, kText); }},
    {PROTOBUF_ENCODER_KIND_BYTES,
     [](protobuf_encoder *enc) {
         return protobuf_encoder_append_bytes(enc, 8, nullptr, kBlob, sizeof kBlob);
     }},
};

// Kept out of kAppenders because its rule is the reverse of theirs: it succeeds only on an encoder
// that has no main message yet, while the others need one.
int append_main(protobuf_encoder *enc) {
    return protobuf_encoder_append_main_msg(enc);
}

TEST_F(EncoderTest, InitEmptiesEveryField) {
    protobuf_encoder enc;
    // The filler makes each field start out non-zero, so one that init leaves unset shows up.
    // Without it, stack memory that happened to be zero could hide the omission.
    std::memset(&enc, 0x5a, sizeof enc);
    ASSERT_EQ(protobuf_encoder_init(&enc), PROTOBUF_ENCODER_OK);
    EXPECT_EQ(enc.deepest_depth, 0);
    EXPECT_EQ(enc.depth, 0);
    EXPECT_EQ(enc.count, 0);
    EXPECT_EQ(enc.head, nullptr);
    EXPECT_EQ(enc.tail, nullptr);
    EXPECT_EQ(protobuf_encoder_init(nullptr), PROTOBUF_ENCODER_ERR_INVALID);
}

// There is no result to compare: the test passes if the call returns.
TEST_F(EncoderTest, ExitOfNullDoesNothing) {
    protobuf_encoder_exit(nullptr);
}

TEST_F(EncoderTest, ExitReleasesEveryNodeAndTheEncoderCanBeUsedAgain) {
    // Counts are compared with this baseline, so blocks that were already live before the test do
    // not matter.
    const size_t live_before = slab_live_blocks();
    zeltest::Script script;
    script.main_msg().start(1).start(2).uint32(1, 5).end().string(2, "x").end().boolean(3, true);
    script.run_all(&enc_);
    // Main message, two starts, uint32, string and boolean make six nodes; the two ends add none.
    ASSERT_EQ(enc_.count, 6);
    EXPECT_EQ(slab_live_blocks(), live_before + 6);

    protobuf_encoder_exit(&enc_);
    EXPECT_EQ(slab_live_blocks(), live_before);
    EXPECT_EQ(enc_.deepest_depth, 0);
    EXPECT_EQ(enc_.depth, 0);
    EXPECT_EQ(enc_.count, 0);
    EXPECT_EQ(enc_.head, nullptr);
    EXPECT_EQ(enc_.tail, nullptr);

    // A second exit finds nothing to release.
    protobuf_encoder_exit(&enc_);
    EXPECT_EQ(slab_live_blocks(), live_before);

    // No init comes between the exit and this call: exit has to leave the same empty state that
    // init does.
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc_), 0);
    ASSERT_EQ(protobuf_encoder_append_uint32(&enc_, 1, nullptr, &kU32), 0);
    // 08 is the key of field 1 with wire type 0 (1 << 3 | 0), and 96 01 is 150. Nothing of the
    // released message may show up in front.
    EXPECT_EQ(encoded(&enc_), "08 96 01");
}

// What each call stores in its node. Rows run in order on one encoder, so the rows
// after a start show the nested depth and an end creates no node.
struct NodeCase {
    const char *name;
    std::function<int(protobuf_encoder *)> append;
    // With kEnd, the columns below are not looked at.
    uint32_t kind;
    uint8_t field_number;
    // A start's node carries the depth it opens, not the one it was called at: the first start,
    // called at depth 0, has 1 here.
    uint8_t depth;
    // Counts the bytes that data points at. It is 0 for bool, enum, uint32 and uint64, whose value
    // sits in the varint itself.
    uint64_t payload_len;
    // The address expected in the node, null where the node needs nothing from the caller's
    // memory.
    const void *data;
    // The expected varint as two-digit hex bytes with one space between them, empty for a node
    // without one. The test depends on this exact spacing to split it. For strings and bytes it
    // holds the payload length.
    const char *varint;
};

// The empty and accented texts are named arrays so that the call and the expected data column give
// the same address. Two equal string literals need not share one.
const char kEmptyText[] = "";
// The accented letter takes two bytes, C3 A9, so five characters give a length of 6: lengths count
// bytes, not characters.
const char kAccented[] = "h\xC3\xA9llo";
const uint8_t kOneByte[] = {0xEE};

// Each row appends to what the rows before it left, so moving or inserting a start or an end
// changes the depth that later rows must expect.
TEST_F(EncoderTest, NodeFieldsPerKind) {
    // The long varints show the seven-bit split: INT32_MAX has 31 bits, four full groups of FF and
    // three bits left over, 07. UINT32_MAX has one bit more, so its last byte is 0F.
    const NodeCase cases[] = {
        {"main", append_main, kMain, 0, 0, 0, nullptr, ""},
        {"bool true", [](auto *e) { return protobuf_encoder_append_bool(e, 1, nullptr, true); },
         PROTOBUF_ENCODER_KIND_BOOL, 1, 0, 0, nullptr, "01"},
        {"bool false", [](auto *e) { return protobuf_encoder_append_bool(e, 2, nullptr, false); },
         PROTOBUF_ENCODER_KIND_BOOL, 2, 0, 0, nullptr, "00"},
        {"enum 0", [](auto *e) { return protobuf_encoder_append_enumval(e, 3, nullptr, 0); },
         PROTOBUF_ENCODER_KIND_ENUMVAL, 3, 0, 0, nullptr, "00"},
        {"enum max",
         [](auto *e) { return protobuf_encoder_append_enumval(e, 3, nullptr, INT32_MAX); },
         PROTOBUF_ENCODER_KIND_ENUMVAL, 3, 0, 0, nullptr, "FF FF FF FF 07"},
        {"uint32", [](auto *e) { return protobuf_encoder_append_uint32(e, 4, nullptr, &kU32); },
         PROTOBUF_ENCODER_KIND_UINT32, 4, 0, 0, nullptr, "96 01"},
        {"uint64", [](auto *e) { return protobuf_encoder_append_uint64(e, 5, nullptr, &kU64); },
         PROTOBUF_ENCODER_KIND_UINT64, 5, 0, 0, nullptr, "AC 02"},
        {"fixed32", [](auto *e) { return protobuf_encoder_append_fixed32(e, 6, nullptr, &kF32); },
         PROTOBUF_ENCODER_KIND_FIXED32, 6, 0, 4, &kF32, ""},
        {"fixed64", [](auto *e) { return protobuf_encoder_append_fixed64(e, 7, nullptr, &kF64); },
         PROTOBUF_ENCODER_KIND_FIXED64, 7, 0, 8, &kF64, ""},
        {"string", [](auto *e) { return protobuf_encoder_append_string(e, 8, nullptr, kText); },
         PROTOBUF_ENCODER_KIND_STRING, 8, 0, 5, kText, "05"},
        {"empty string",
         [](auto *e) { return protobuf_encoder_append_string(e, 8, nullptr, kEmptyText); },
         PROTOBUF_ENCODER_KIND_STRING, 8, 0, 0, kEmptyText, "00"},
        {"two-byte UTF-8",
         [](auto *e) { return protobuf_encoder_append_string(e, 8, nullptr, kAccented); },
         PROTOBUF_ENCODER_KIND_STRING, 8, 0, 6, kAccented, "06"},
        {"bytes", [](auto *e) { return protobuf_encoder_append_bytes(e, 9, nullptr, kBlob, 3); },
         PROTOBUF_ENCODER_KIND_BYTES, 9, 0, 3, kBlob, "03"},
        {"no bytes",
         [](auto *e) { return protobuf_encoder_append_bytes(e, 9, nullptr, nullptr, 0); },
         PROTOBUF_ENCODER_KIND_BYTES, 9, 0, 0, nullptr, "00"},
        // The largest length a message can carry; the bytes are not read before the encode.
        {"bytes of 2^32-1",
         [](auto *e) { return protobuf_encoder_append_bytes(e, 9, nullptr, kOneByte, UINT32_MAX); },
         PROTOBUF_ENCODER_KIND_BYTES, 9, 0, UINT32_MAX, kOneByte, "FF FF FF FF 0F"},
        {"start", [](auto *e) { return protobuf_encoder_append_submsg_start(e, 10); }, kStart, 10,
         1, 0, nullptr, ""},
        {"nested uint32",
         [](auto *e) { return protobuf_encoder_append_uint32(e, 1, nullptr, &kU32); },
         PROTOBUF_ENCODER_KIND_UINT32, 1, 1, 0, nullptr, "96 01"},
        {"nested start", [](auto *e) { return protobuf_encoder_append_submsg_start(e, 2); }, kStart,
         2, 2, 0, nullptr, ""},
        {"end", [](auto *e) { return protobuf_encoder_append_submsg_end(e); }, kEnd, 0, 0, 0,
         nullptr, ""},
        {"after one end",
         [](auto *e) { return protobuf_encoder_append_fixed32(e, 3, nullptr, &kF32); },
         PROTOBUF_ENCODER_KIND_FIXED32, 3, 1, 4, &kF32, ""},
        {"end", [](auto *e) { return protobuf_encoder_append_submsg_end(e); }, kEnd, 0, 0, 0,
         nullptr, ""},
        {"back at depth 0",
         [](auto *e) { return protobuf_encoder_append_bool(e, 11, nullptr, true); },
         PROTOBUF_ENCODER_KIND_BOOL, 11, 0, 0, nullptr, "01"},
    };
    // The count the encoder should show, kept separately from it and raised only for rows that
    // create a node.
    uint16_t nodes = 0;
    for (const NodeCase &row : cases) {
        SCOPED_TRACE(zeltest::kind_name(row.kind));
        // Taken before the call, as the link from the old tail to the new node can only be checked
        // with the old address.
        const protobuf_encoder_node *old_tail = enc_.tail;
        // A failed row ends the test, since the depth and count of the rows after it would no
        // longer hold.
        ASSERT_EQ(row.append(&enc_), PROTOBUF_ENCODER_OK);
        if (row.kind == kEnd) {
            EXPECT_EQ(enc_.tail, old_tail);
            EXPECT_EQ(enc_.count, nodes);
            continue;
        }
        ++nodes;
        EXPECT_EQ(enc_.count, nodes);
        ASSERT_NE(enc_.tail, old_tail);
        // Only the first row finds an empty list; its node must become head and tail at once.
        // Later nodes must hang off the previous tail.
        if (old_tail != nullptr) {
            EXPECT_EQ(old_tail->next, enc_.tail);
        } else {
            EXPECT_EQ(enc_.head, enc_.tail);
        }
        EXPECT_EQ(enc_.tail->next, nullptr);

        // Value initialisation zeroes what is not set below, so next is expected to be null.
        protobuf_encoder_node expected{};
        expected.kind = row.kind;
        expected.payload_len = row.payload_len;
        expected.field_number = row.field_number;
        expected.depth = row.depth;
        expected.data = row.data;
        const std::string bytes = row.varint;
        // n bytes are written as 3n - 1 characters, so adding one and dividing by three gives n:
        // "96 01" has 5 characters and gives 2, while an empty text gives 1 / 3 = 0.
        expected.varint_len = static_cast<uint8_t>((bytes.size() + 1) / 3);
        for (size_t i = 0; i < expected.varint_len; ++i) {
            // Byte i starts at character 3 * i, past the earlier digit pairs and their spaces: for
            // "96 01", i = 1 reads "01".
            expected.varint[i] =
                static_cast<uint8_t>(std::stoul(bytes.substr(3 * i, 2), nullptr, 16));
        }
        EXPECT_EQ(NodeImage(*enc_.tail), NodeImage(expected));
        // The bytes of the varint area beyond those in use stay as allocated.
        for (size_t i = enc_.tail->varint_len; i < sizeof enc_.tail->varint; ++i) {
            EXPECT_EQ(enc_.tail->varint[i], 0) << "varint byte " << i;
        }
    }
    // The rows hold two starts and two ends, so the depth is back at 0, while the deepest depth
    // keeps the 2 of the nested start.
    EXPECT_EQ(enc_.depth, 0);
    EXPECT_EQ(enc_.deepest_depth, 2);
}

// Text the UTF-8 check refuses is replaced by a fixed 15-byte text, and the call succeeds.
TEST_F(EncoderTest, InvalidUtf8IsReplaced) {
    // Each text breaks a different rule. ED A0 80 would decode to U+D800 and F4 90 80 80 to
    // U+110000, one past the last code point; E2 announces three bytes but only two are there. No
    // text contains a zero byte, so strlen sees the whole of it.
    const char *const texts[] = {
        "\xFF",             // never a UTF-8 byte
        "abc\x80",          // a continuation byte alone
        "\xC0\x80",         // an overlong NUL
        "\xED\xA0\x80",     // a surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "ok\xE2\x82",       // a sequence cut short
    };
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc_), 0);
    const void *replacement = nullptr;
    for (const char *text : texts) {
        // Traced as hex because these bytes may not print as text.
        SCOPED_TRACE(zeltest::hex(reinterpret_cast<const uint8_t *>(text), std::strlen(text)));
        ASSERT_EQ(protobuf_encoder_append_string(&enc_, 2, nullptr, text), PROTOBUF_ENCODER_OK);
        const protobuf_encoder_node *node = enc_.tail;
        EXPECT_EQ(node->kind, PROTOBUF_ENCODER_KIND_STRING);
        // The length must be that of the replacement. Keeping the length of the caller's text
        // would cut the replacement short, as the texts here have at most five bytes.
        EXPECT_EQ(node->payload_len, 15u);
        EXPECT_EQ(zeltest::hex(node->varint, node->varint_len), "0F");
        ASSERT_NE(node->data, nullptr);
        EXPECT_NE(node->data, text);
        EXPECT_EQ(std::string(static_cast<const char *>(node->data), 15), "<invalid utf-8>");
        // One text serves every replacement; nothing is allocated for it.
        if (replacement != nullptr) {
            EXPECT_EQ(node->data, replacement);
        }
        // Null in the first round, so the comparison starts with the second text.
        replacement = node->data;
    }
    // One main message and one string node per text: a replaced string still counts as an ordinary
    // node.
    EXPECT_EQ(enc_.count, 1 + std::size(texts));
}

TEST_F(EncoderTest, EveryCallRefusesANullEncoder) {
    EXPECT_EQ(protobuf_encoder_append_main_msg(nullptr), PROTOBUF_ENCODER_ERR_INVALID);
    for (const Appender &row : kAppenders) {
        EXPECT_EQ(row.append(nullptr), PROTOBUF_ENCODER_ERR_INVALID)
            << zeltest::kind_name(row.kind);
    }
}

// The rows share one encoder, which works because a refused call leaves it empty for the next row.
TEST_F(EncoderTest, NothingComesBeforeTheMainMessage) {
    for (const Appender &row : kAppenders) {
        SCOPED_TRACE(zeltest::kind_name(row.kind));
        // Counting calls is stricter than counting live blocks: a block allocated and released
        // again before the refusal would show here as well.
        const size_t calls = slab_alloc_calls();
        EXPECT_EQ(row.append(&enc_), PROTOBUF_ENCODER_ERR_INVALID);
        EXPECT_EQ(slab_alloc_calls(), calls);
        EXPECT_EQ(EncoderImage(enc_), EncoderImage(protobuf_encoder{}));
    }
}

TEST_F(EncoderTest, ASecondMainMessageIsRefused) {
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc_), 0);
    // The state to compare with after the refusal, which must change nothing.
    const EncoderImage one_node(enc_);
    EXPECT_EQ(protobuf_encoder_append_main_msg(&enc_), PROTOBUF_ENCODER_ERR_INVALID);
    EXPECT_EQ(EncoderImage(enc_), one_node);

    // The same refusal again inside an open submessage, so it does not depend on the depth being
    // 0.
    ASSERT_EQ(protobuf_encoder_append_submsg_start(&enc_, 1), 0);
    const EncoderImage nested(enc_);
    EXPECT_EQ(protobuf_encoder_append_main_msg(&enc_), PROTOBUF_ENCODER_ERR_INVALID);
    EXPECT_EQ(EncoderImage(enc_), nested);
}

// Values the encoder cannot write, or pointers it would have to follow to nothing.
TEST_F(EncoderTest, UnusableValuesAreRefused) {
    struct Case {
        const char *name;
        int (*append)(protobuf_encoder *);
    };
    // Several rows sit just past a limit that NodeFieldsPerKind accepts: enum 0 passes and -1
    // fails, a length of 2^32 - 1 passes and 2^32 fails, and null bytes pass with length 0 but
    // fail with length 1.
    const Case cases[] = {
        {"enum -1", [](auto *e) { return protobuf_encoder_append_enumval(e, 1, nullptr, -1); }},
        {"enum min",
         [](auto *e) { return protobuf_encoder_append_enumval(e, 1, nullptr, INT32_MIN); }},
        {"uint32 NULL",
         [](auto *e) { return protobuf_encoder_append_uint32(e, 1, nullptr, nullptr); }},
        {"uint64 NULL",
         [](auto *e) { return protobuf_encoder_append_uint64(e, 1, nullptr, nullptr); }},
        {"fixed32 NULL",
         [](auto *e) { return protobuf_encoder_append_fixed32(e, 1, nullptr, nullptr); }},
        {"fixed64 NULL",
         [](auto *e) { return protobuf_encoder_append_fixed64(e, 1, nullptr, nullptr); }},
        {"string NULL",
         [](auto *e) { return protobuf_encoder_append_string(e, 1, nullptr, nullptr); }},
        {"bytes NULL, length 1",
         [](auto *e) { return protobuf_encoder_append_bytes(e, 1, nullptr, nullptr, 1); }},
        {"bytes NULL, length max",
         [](auto *e) { return protobuf_encoder_append_bytes(e, 1, nullptr, nullptr, UINT64_MAX); }},
        {"bytes of 2^32",
         [](auto *e) {
             // The braces make the shift a 64-bit one; shifting a plain int by 32 would be
             // undefined.
             return protobuf_encoder_append_bytes(e, 1, nullptr, kBlob, uint64_t{1} << 32);
         }},
        {"bytes of 2^64-1",
         [](auto *e) { return protobuf_encoder_append_bytes(e, 1, nullptr, kBlob, UINT64_MAX); }},
    };
    zeltest::Script script;
    // Main message, open submessage and a field give a non-zero depth and a list of three nodes,
    // so a refusal that changed any of it would be noticed.
    script.main_msg().start(1).uint32(1, 1);
    script.run_all(&enc_);
    const EncoderImage before(enc_);
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const size_t calls = slab_alloc_calls();
        EXPECT_EQ(row.append(&enc_), PROTOBUF_ENCODER_ERR_INVALID);
        EXPECT_EQ(slab_alloc_calls(), calls);
        EXPECT_EQ(EncoderImage(enc_), before);
        // With both the encoder and the value unusable the result is the same, so this holds
        // whichever is checked first.
        EXPECT_EQ(row.append(nullptr), PROTOBUF_ENCODER_ERR_INVALID);
    }
}

TEST_F(EncoderTest, SixteenLevelsAndNoMore) {
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc_), 0);
    // The main message is at depth 0, so the first start opens level 1 and the last one allowed
    // opens level 16. The level also serves as the field number.
    for (int level = 1; level <= PROTOBUF_ENCODER_MAX_DEPTH; ++level) {
        ASSERT_EQ(protobuf_encoder_append_submsg_start(&enc_, level), 0) << level;
        EXPECT_EQ(enc_.tail->depth, level);
        EXPECT_EQ(enc_.depth, level);
        EXPECT_EQ(enc_.deepest_depth, level);
    }
    const EncoderImage full_depth(enc_);
    const size_t calls = slab_alloc_calls();
    // Unlike a start that fails for lack of memory, this one must not raise the deepest depth: the
    // limit is checked before anything is changed, and the comparison below includes that field.
    EXPECT_EQ(protobuf_encoder_append_submsg_start(&enc_, 17), PROTOBUF_ENCODER_ERR_TOO_DEEP);
    EXPECT_EQ(slab_alloc_calls(), calls);
    EXPECT_EQ(EncoderImage(enc_), full_depth);

    // Fields still go in at the deepest level.
    ASSERT_EQ(protobuf_encoder_append_uint32(&enc_, 1, nullptr, &kU32), 0);
    EXPECT_EQ(enc_.tail->depth, PROTOBUF_ENCODER_MAX_DEPTH);
    // Closing all sixteen levels shows that the refused start did not count as one; otherwise the
    // depths here would be off by one.
    for (int level = PROTOBUF_ENCODER_MAX_DEPTH; level >= 1; --level) {
        ASSERT_EQ(protobuf_encoder_append_submsg_end(&enc_), 0) << level;
        EXPECT_EQ(enc_.depth, level - 1);
    }
    // Ends lower only the current depth.
    EXPECT_EQ(enc_.deepest_depth, PROTOBUF_ENCODER_MAX_DEPTH);
}

TEST_F(EncoderTest, AnEndAtDepthZeroIsRefused) {
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc_), 0);
    const EncoderImage main_only(enc_);
    // This code is distinct from the ERR_INVALID that an end gets when there is no main message at
    // all.
    EXPECT_EQ(protobuf_encoder_append_submsg_end(&enc_), PROTOBUF_ENCODER_ERR_NOT_NESTED);
    EXPECT_EQ(EncoderImage(enc_), main_only);

    // A submessage that was opened and closed again leaves nothing to end, just as if there had
    // been none.
    ASSERT_EQ(protobuf_encoder_append_submsg_start(&enc_, 1), 0);
    ASSERT_EQ(protobuf_encoder_append_submsg_end(&enc_), 0);
    const EncoderImage closed(enc_);
    EXPECT_EQ(protobuf_encoder_append_submsg_end(&enc_), PROTOBUF_ENCODER_ERR_NOT_NESTED);
    EXPECT_EQ(EncoderImage(enc_), closed);
}

TEST_F(EncoderTest, DeepestDepthIsTheLargestDepthANodeWasCreatedAt) {
    zeltest::Script script;
    // The depth goes 1, 2, 1, 0 and then 1 again with the last start, where the boolean is added.
    // The second branch is shallower than the first and must not lower the deepest depth.
    script.main_msg().start(1).start(2).end().end().start(3).boolean(1, true);
    script.run_all(&enc_);
    EXPECT_EQ(enc_.depth, 1);
    EXPECT_EQ(enc_.deepest_depth, 2);
}

// The list holds 65535 nodes at most, the main one included. From then on every call
// is refused with PROTOBUF_ENCODER_ERR_FULL, an end too, although it would create
// nothing; a second main message and unusable values are still
// PROTOBUF_ENCODER_ERR_INVALID, as those are checked first.
TEST_F(EncoderTest, AFullListRefusesEveryCall) {
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc_), 0);
    // Left open so that an end would be valid here; its refusal below can then only come from the
    // full list.
    ASSERT_EQ(protobuf_encoder_append_submsg_start(&enc_, 1), 0);
    // Stops one short of the limit, so that the append after the loop proves the last place can
    // still be used.
    while (enc_.count < PROTOBUF_ENCODER_MAX_NODES - 1) {
        ASSERT_EQ(protobuf_encoder_append_bool(&enc_, 1, nullptr, true), 0);
    }
    ASSERT_EQ(protobuf_encoder_append_uint32(&enc_, 2, nullptr, &kU32), 0) << "the last node";
    ASSERT_EQ(enc_.count, PROTOBUF_ENCODER_MAX_NODES);

    // The record and the tail node are what a refusal could disturb; the other
    // nodes are out of its reach.
    const EncoderImage record(enc_, false);
    // Taken once the list is full; each refusal below is compared with this same image.
    const NodeImage last(*enc_.tail);
    auto unchanged = [&] {
        EXPECT_EQ(EncoderImage(enc_, false), record);
        EXPECT_EQ(NodeImage(*enc_.tail), last);
        EXPECT_EQ(enc_.tail->next, nullptr);
    };
    for (const Appender &row : kAppenders) {
        SCOPED_TRACE(zeltest::kind_name(row.kind));
        const size_t calls = slab_alloc_calls();
        EXPECT_EQ(row.append(&enc_), PROTOBUF_ENCODER_ERR_FULL);
        EXPECT_EQ(slab_alloc_calls(), calls);
        unchanged();
    }
    // These two calls are wrong in themselves and meet a full list too, so their result shows
    // which check comes first.
    EXPECT_EQ(protobuf_encoder_append_main_msg(&enc_), PROTOBUF_ENCODER_ERR_INVALID);
    EXPECT_EQ(protobuf_encoder_append_enumval(&enc_, 1, nullptr, -1), PROTOBUF_ENCODER_ERR_INVALID);
    unchanged();
}

// The list is only ever made of nodes that were allocated, filled and linked: a
// failed allocation leaves the encoder as it was (a start's depth raise undone),
// but for the deepest depth, which has already taken the new node's depth.
TEST_F(EncoderTest, AFailedNodeAllocationLeavesTheEncoderAsItWas) {
    for (const Appender &row : kAppenders) {
        SCOPED_TRACE(zeltest::kind_name(row.kind));
        // Every attempt starts from a fresh encoder at depth 1 with two nodes. A failed ASSERT
        // inside the lambda leaves only the lambda, not the test.
        auto set_up = [](protobuf_encoder *enc) {
            protobuf_encoder_init(enc);
            ASSERT_EQ(protobuf_encoder_append_main_msg(enc), 0);
            ASSERT_EQ(protobuf_encoder_append_submsg_start(enc, 1), 0);
        };
        protobuf_encoder probe;
        set_up(&probe);
        // A trial run on a separate encoder finds out how many allocations the call makes, so that
        // each of them can then be made to fail in turn. An end makes none, so it has no failure
        // to try.
        const size_t allocations = zeltest::count_allocations([&] { row.append(&probe); });
        protobuf_encoder_exit(&probe);
        EXPECT_EQ(allocations, row.kind == kEnd ? 0u : 1u) << "one block per node";

        zeltest::for_each_allocation_failure(allocations, [&](size_t k) {
            protobuf_encoder enc;
            set_up(&enc);
            const EncoderImage before(enc);
            const size_t live = slab_live_blocks();
            // Armed only after the set-up, so that k counts the allocations of the tested call and
            // not those of the main message and the start.
            slab_fail_nth(k);
            EXPECT_EQ(row.append(&enc), PROTOBUF_ENCODER_ERR_NO_MEMORY);
            EXPECT_EQ(slab_live_blocks(), live);
            EncoderImage after(enc);
            // A start called at depth 1 would have opened level 2. The other kinds stay at depth
            // 1, which the set-up had already reached.
            EXPECT_EQ(after.deepest_depth, row.kind == kStart ? 2 : 1);
            // Evens out the one field that may differ, so that the rest can be compared as a
            // whole.
            after.deepest_depth = before.deepest_depth;
            EXPECT_EQ(after, before);

            // Once the failure has passed, the same call goes through.
            EXPECT_EQ(row.append(&enc), PROTOBUF_ENCODER_OK);
            // Holds for every row that gets here, as an end does not.
            EXPECT_EQ(enc.count, before.count + 1);
            protobuf_encoder_exit(&enc);
        });
    }

    // The main message alone, into an empty encoder.
    slab_fail_nth(1);
    // Even the deepest depth is unchanged here, because a main message sits at depth 0. The whole
    // record must equal an empty one, and the next call must succeed on it.
    EXPECT_EQ(protobuf_encoder_append_main_msg(&enc_), PROTOBUF_ENCODER_ERR_NO_MEMORY);
    EXPECT_EQ(EncoderImage(enc_), EncoderImage(protobuf_encoder{}));
    EXPECT_EQ(protobuf_encoder_append_main_msg(&enc_), PROTOBUF_ENCODER_OK);
}

// A start that fails raises the deepest depth to the level it would have opened.
TEST_F(EncoderTest, AFailedStartKeepsTheDeepestDepthItReached) {
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc_), 0);
    ASSERT_EQ(protobuf_encoder_append_submsg_start(&enc_, 1), 0);
    slab_fail_nth(1);
    EXPECT_EQ(protobuf_encoder_append_submsg_start(&enc_, 2), PROTOBUF_ENCODER_ERR_NO_MEMORY);
    // The depth goes back to 1 because level 2 was never opened. Were it left raised, a later end
    // would close a submessage that has no start node.
    EXPECT_EQ(enc_.depth, 1);
    EXPECT_EQ(enc_.deepest_depth, 2);
    // The main message and the first start; the failed one is not counted.
    EXPECT_EQ(enc_.count, 2);
}

// A record whose tail was lost: the new node cannot be linked, so it is released.
TEST_F(EncoderTest, AHeadWithoutATailIsRefused) {
    for (const Appender &row : kAppenders) {
        if (row.kind == kEnd) {
            continue; // creates no node, so never looks at the list
        }
        SCOPED_TRACE(zeltest::kind_name(row.kind));
        protobuf_encoder enc;
        protobuf_encoder_init(&enc);
        ASSERT_EQ(protobuf_encoder_append_main_msg(&enc), 0);
        ASSERT_EQ(protobuf_encoder_append_submsg_start(&enc, 1), 0);
        // Kept for two reasons: to check that the old last node was not linked to anything, and to
        // repair the record at the end.
        protobuf_encoder_node *const tail = enc.tail;
        // The head stays set, so the list is neither empty nor complete, and there is no node to
        // attach a new one to.
        enc.tail = nullptr;
        const EncoderImage before(enc);
        const size_t live = slab_live_blocks();
        const size_t calls = slab_alloc_calls();

        // The broken list is noticed only after the node has been allocated, which is why one more
        // allocation is expected although the call is refused. The live count shows that the block
        // was given back.
        EXPECT_EQ(row.append(&enc), PROTOBUF_ENCODER_ERR_BROKEN_LIST);
        EXPECT_EQ(slab_alloc_calls(), calls + 1) << "allocated, then released";
        EXPECT_EQ(slab_live_blocks(), live);
        EncoderImage after(enc);
        EXPECT_EQ(after.deepest_depth, row.kind == kStart ? 2 : 1);
        after.deepest_depth = before.deepest_depth;
        EXPECT_EQ(after, before);
        // This node can still be reached from the head. A link to the released node would leave a
        // dangling pointer in the list.
        EXPECT_EQ(tail->next, nullptr);

        // The tail is put back first, so that exit works on a consistent record.
        enc.tail = tail;
        protobuf_encoder_exit(&enc);
    }
}

} // namespace
