// Turning the node list into one block: the bytes, the sizes left in the nodes,
// every result code of the encode, and allocation failures along a whole message.
#include "encoder_helpers.h"

#include <cstring>

namespace {

using zeltest::Bytes;
using zeltest::cat;
using zeltest::EncoderImage;
using zeltest::EncoderTest;
using zeltest::hex;
using zeltest::len_field;
using zeltest::NodeImage;
using zeltest::Script;
using zeltest::varint;
using zeltest::varint_field;

// One row of a table-driven test. build is a plain function pointer, so the lambdas in the rows
// cannot capture anything. bytes is the expected block as hex text; the table of incomplete
// messages sets it to nullptr because those rows never get a block to compare.
struct MessageCase {
    const char *name;
    void (*build)(Script &);
    const char *bytes;
};

// The expected bytes are written out by hand, so they do not depend on the helpers that other
// tests build their expectations with. Several rows exist for the order of starts and ends,
// because a nested length has to be counted for the right parent.
const MessageCase kMessages[] = {
    {"a uint32, then bytes in a nested message",
     [](Script &s) {
         // 150 is 1 * 128 + 22, so its varint is 96 01: the low seven bits with the continuation
         // bit set, then the rest. The key 1A is field 3 with wire type 2, and its length 05
         // covers 12 03 01 02 03.
         s.main_msg().uint32(1, 150).start(3).bytes(2, {1, 2, 3}).end();
     },
     "08 96 01 1A 05 12 03 01 02 03"},
    {"an empty nested message", [](Script &s) { s.main_msg().start(1).end(); }, "0A 00"},
    {"one field of each kind",
     [](Script &s) {
         // 300 becomes AC 02, and 2^32 needs four 80 bytes for its 28 low zero bits before the
         // final 10. The fixed values come out lowest byte first. The empty bytes field is still
         // written, as the key 42 with length 00.
         s.main_msg()
             .boolean(1, true)
             .enumval(2, 3)
             .uint32(3, 300)
             .uint64(4, uint64_t{1} << 32)
             .fixed32(5, 0x12345678)
             .fixed64(6, 0x0102030405060708)
             .string(7, "hi")
             .bytes(8, {});
     },
     "08 01 10 03 18 AC 02 20 80 80 80 80 10 2D 78 56 34 12 31 08 07 06 05 04 03 02 01 "
     "3A 02 68 69 42 00"},
    {"sibling messages get sizes of their own",
     [](Script &s) { s.main_msg().start(1).uint32(1, 1).end().start(2).string(1, "ab").end(); },
     "0A 02 08 01 12 04 0A 02 61 62"},
    {"siblings one level down, then a field of their parent",
     [](Script &s) {
         // The field after the two closed siblings belongs to their parent again. The parent holds
         // 4 + 4 + 2 = 10 bytes, hence 0A, while the last field 28 09 lies outside that length.
         s.main_msg()
             .start(1)
             .start(2)
             .uint32(1, 5)
             .end()
             .start(3)
             .boolean(1, true)
             .end()
             .uint32(4, 7)
             .end()
             .uint32(5, 9);
     },
     "0A 0A 12 02 08 05 1A 02 08 01 20 07 28 09"},
    {"a shallow message after three deep ones close",
     [](Script &s) {
         // The last message opens at depth 1 after depths 2 and 3 have been used and closed. Its
         // size must be 0 and its two bytes must go to the main message; a size or parent left
         // over from the deep chain would change the 06 or the final 00.
         s.main_msg().start(1).start(2).start(3).boolean(1, true).end().end().end().start(4).end();
     },
     "0A 06 12 04 1A 02 08 01 22 00"},
    {"empty messages down to depth 3, then a field",
     [](Script &s) { s.main_msg().start(1).start(2).start(3).end().end().end().uint32(1, 1); },
     "0A 04 12 02 1A 00 08 01"},
    {"text that is not UTF-8", [](Script &s) { s.main_msg().string(1, "\xFF"); },
     "0A 0F 3C 69 6E 76 61 6C 69 64 20 75 74 66 2D 38 3E"},
    {"fields 16 and 31 in a nested message",
     [](Script &s) { s.main_msg().start(16).uint32(31, 1).end(); }, "82 02 F8 01"},
};

TEST_F(EncoderTest, Messages) {
    for (const MessageCase &row : kMessages) {
        SCOPED_TRACE(row.name);
        // The script is declared before the encoder and outlives the encode. That order matters,
        // because texts and byte arrays are read only when the block is written, not when they are
        // appended.
        Script script;
        row.build(script);
        protobuf_encoder enc;
        protobuf_encoder_init(&enc);
        script.run_all(&enc);
        EXPECT_EQ(encoded(&enc), row.bytes);
        protobuf_encoder_exit(&enc);
    }
}

// The sizes settled by the encode, read back from the nodes: each start holds its
// contents' size and its varint, the main node the whole message's.
TEST_F(EncoderTest, TheNodesKeepTheSizes) {
    // Ends create no node, so the list is main, uint32, start 3, bytes, start 4, at indexes 0 to
    // 4. Start 3 holds 5 bytes of field 2 and 2 bytes of the empty message, 7 in all; the main
    // node holds 3 + 1 + 1 + 7 = 12.
    Script script;
    script.main_msg().uint32(1, 150).start(3).bytes(2, {1, 2, 3}).start(4).end().end();
    script.run_all(&enc_);
    const EncoderImage before(enc_);
    EXPECT_EQ(encoded(&enc_), "08 96 01 1A 07 12 03 01 02 03 22 00");

    const EncoderImage after(enc_);
    // Fatal on a mismatch, because the lines below index the nodes directly.
    ASSERT_EQ(after.nodes.size(), 5u);
    EXPECT_EQ(after.nodes[0].payload_len, 12u);
    EXPECT_EQ(after.nodes[0].varint, "0C");
    EXPECT_EQ(after.nodes[2].payload_len, 7u);
    EXPECT_EQ(after.nodes[2].varint, "07");
    EXPECT_EQ(after.nodes[4].payload_len, 0u);
    EXPECT_EQ(after.nodes[4].varint, "00");
    // Nothing else changes.
    EXPECT_EQ(after.nodes[1], before.nodes[1]);
    // Ordinary fields carry no size that the encode has to settle, so their nodes must compare
    // equal as a whole, like the links and the counters.
    EXPECT_EQ(after.nodes[3], before.nodes[3]);
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(after.count, before.count);
    EXPECT_EQ(after.depth, before.depth);
    EXPECT_EQ(after.deepest_depth, before.deepest_depth);
}

// The sizes start from zero on every call: a second encode writes the same
// lengths, not twice them.
TEST_F(EncoderTest, EncodingTwiceGivesTheSameBytes) {
    Script script;
    script.main_msg().start(1).start(2).string(1, "abc").end().fixed32(2, 7).end().uint64(3, 1);
    script.run_all(&enc_);
    const std::string first = encoded(&enc_);
    // The image is taken after the first encode, since that call does change the sizes in the
    // starts and the main node. From then on a further encode must leave the nodes exactly as they
    // are.
    const EncoderImage settled(enc_);
    EXPECT_EQ(first, "0A 0C 12 05 0A 03 61 62 63 15 07 00 00 00 18 01");
    EXPECT_EQ(encoded(&enc_), first);
    EXPECT_EQ(EncoderImage(enc_), settled);
    EXPECT_EQ(encoded(&enc_), first);
}

// Lengths whose varint needs a second or third byte, in the message itself and in
// each parent that counts it.
TEST_F(EncoderTest, LengthVarintsThatGrow) {
    // The sizes sit on both sides of the steps in varint length: 127 takes one byte and 128 two,
    // 16383 takes two and 16384 three. At depth 3 the step can also fall in a parent: 127 bytes
    // inside give the next level 1 + 1 + 127 = 129, which already needs two.
    const size_t contents[] = {127, 128, 16383, 16384};
    const int depths[] = {1, 3};
    for (int depth : depths) {
        for (size_t size : contents) {
            SCOPED_TRACE(::testing::Message() << size << " bytes at depth " << depth);
            // One bytes field fills the innermost message exactly.
            size_t payload = size - 2;
            while (1 + varint(payload).size() + payload > size) {
                --payload;
            }
            // Not every size can be reached with one field. For 130, a payload of 127 gives 129
            // and one of 128 gives 131. This stops the test if a size added to the list falls into
            // such a gap.
            ASSERT_EQ(1 + varint(payload).size() + payload, size);
            const Bytes body(payload, 0x5A);

            Script script;
            script.main_msg();
            for (int level = 1; level <= depth; ++level) {
                script.start(level);
            }
            script.bytes(9, body);
            for (int level = 1; level <= depth; ++level) {
                script.end();
            }
            script.uint32(1, 1); // a field after the nested messages, at depth 0
            protobuf_encoder enc;
            protobuf_encoder_init(&enc);
            script.run_all(&enc);

            // The expectation is built from the inside out, so each length is known before it is
            // wrapped. The encoder's list runs the other way, from the outermost start inwards.
            Bytes expected = len_field(9, body);
            for (int level = depth; level >= 1; --level) {
                expected = len_field(level, expected);
            }
            expected = cat({expected, varint_field(1, 1)});
            EXPECT_EQ(hex(encoded_bytes(&enc)), hex(expected));

            // Walk the starts from the innermost out: each holds what it contains.
            std::vector<const protobuf_encoder_node *> starts;
            // The walk begins after the head, because the main node is checked separately below.
            // Nodes are linked in the order they were appended, so starts ends up ordered from the
            // outermost message to the innermost.
            for (const protobuf_encoder_node *node = enc.head->next; node != nullptr;
                 node = node->next) {
                if (node->kind == PROTOBUF_ENCODER_KIND_SUBMSG_START) {
                    starts.push_back(node);
                }
            }
            ASSERT_EQ(starts.size(), static_cast<size_t>(depth));
            uint64_t inner = size;
            for (auto node = starts.rbegin(); node != starts.rend(); ++node) {
                EXPECT_EQ((*node)->payload_len, inner);
                EXPECT_EQ(hex((*node)->varint, (*node)->varint_len), hex(varint(inner)));
                // Each parent here contains nothing but the next message, so its contents are one
                // key byte, the child's length varint and the child's contents. From 127 this
                // gives 129, then 1 + 2 + 129 = 132.
                inner = 1 + varint(inner).size() + inner;
            }
            // The main node also counts the trailing uint32, so it is compared with the whole
            // block rather than with inner. Its varint is settled too, although the block itself
            // begins with the first field and carries no length of its own.
            EXPECT_EQ(enc.head->payload_len, expected.size());
            EXPECT_EQ(hex(enc.head->varint, enc.head->varint_len), hex(varint(expected.size())));
            protobuf_encoder_exit(&enc);
        }
    }
}

// Payloads of every short length, where the copy takes its different paths, each
// at the end of the block and followed by a field whose varint ends it.
TEST_F(EncoderTest, PayloadsOfEveryShortLength) {
    for (size_t length = 0; length <= 40; ++length) {
        SCOPED_TRACE(::testing::Message() << length << " bytes");
        Bytes payload(length);
        for (size_t i = 0; i < length; ++i) {
            // The bytes run from A0 to at most C7, all different within one payload, so a byte
            // that is dropped, repeated or copied to the wrong place shows up in the comparison.
            payload[i] = static_cast<uint8_t>(0xA0 + i);
        }
        const std::string text(payload.size(), 'a');
        // With last set, the text is the final thing in the block and its copy ends exactly at the
        // block's end. Otherwise a varint follows, and a copy that wrote too much or advanced too
        // little would disturb it.
        for (bool last : {true, false}) {
            Script script;
            script.main_msg().bytes(1, payload).string(2, text);
            if (!last) {
                // The largest 64-bit value takes ten varint bytes, the longest form there is.
                script.uint64(3, UINT64_MAX);
            }
            protobuf_encoder enc;
            protobuf_encoder_init(&enc);
            script.run_all(&enc);
            Bytes expected =
                cat({len_field(1, payload), len_field(2, Bytes(text.begin(), text.end()))});
            if (!last) {
                expected = cat({expected, varint_field(3, UINT64_MAX)});
            }
            EXPECT_EQ(encoded(&enc), hex(expected));
            protobuf_encoder_exit(&enc);
        }
    }
}

TEST_F(EncoderTest, SixteenLevelsDeep) {
    Script script;
    script.main_msg();
    // The main message is at depth 0, so exactly PROTOBUF_ENCODER_MAX_DEPTH starts can be open at
    // once. This puts a message on the last permitted level and checks that its size travels all
    // the way up to the head.
    for (int level = 1; level <= PROTOBUF_ENCODER_MAX_DEPTH; ++level) {
        script.start(level);
    }
    script.uint32(1, 150);
    for (int level = 1; level <= PROTOBUF_ENCODER_MAX_DEPTH; ++level) {
        script.end();
    }
    script.run_all(&enc_);
    ASSERT_EQ(enc_.deepest_depth, PROTOBUF_ENCODER_MAX_DEPTH);

    Bytes expected = varint_field(1, 150);
    for (int level = PROTOBUF_ENCODER_MAX_DEPTH; level >= 1; --level) {
        expected = len_field(level, expected);
    }
    EXPECT_EQ(encoded(&enc_), hex(expected));
    EXPECT_EQ(enc_.head->payload_len, expected.size());
}

// The largest list: 65535 nodes, the main one included, with a nested message
// whose length needs three bytes.
TEST_F(EncoderTest, AFullListEncodes) {
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc_), 0);
    ASSERT_EQ(protobuf_encoder_append_submsg_start(&enc_, 1), 0);
    // Stops one short of the limit to leave room for the last field. The end adds no node, so the
    // list becomes full with the bool appended after it.
    while (enc_.count < PROTOBUF_ENCODER_MAX_NODES - 1) {
        ASSERT_EQ(protobuf_encoder_append_bool(&enc_, 2, nullptr, true), 0);
    }
    ASSERT_EQ(protobuf_encoder_append_submsg_end(&enc_), 0);
    ASSERT_EQ(protobuf_encoder_append_bool(&enc_, 3, nullptr, false), 0);
    ASSERT_EQ(enc_.count, PROTOBUF_ENCODER_MAX_NODES);

    Bytes contents;
    // Three nodes are not repeated bools: the main one, the start and the last field. That leaves
    // 65532 bools of two bytes, 131064 bytes in all, whose varint is F8 FF 07.
    for (int i = 0; i < PROTOBUF_ENCODER_MAX_NODES - 3; ++i) {
        contents.insert(contents.end(), {0x10, 0x01});
    }
    const Bytes expected = cat({len_field(1, contents), {0x18, 0x00}});
    const Bytes actual = encoded_bytes(&enc_);
    // The size is checked first, and the contents with a plain true or false, so a mismatch does
    // not print more than a hundred thousand bytes.
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
    EXPECT_EQ(hex(enc_.head->next->varint, enc_.head->next->varint_len), "F8 FF 07");
}

// A uint32 is read when it is appended; a fixed value, a text and bytes when the
// message is encoded.
TEST_F(EncoderTest, WhenTheCallersValuesAreRead) {
    uint32_t number = 1;
    uint32_t fixed32 = 0x11111111;
    uint64_t fixed64 = 0x2222222222222222;
    char text[] = "abc";
    uint8_t blob[] = {1, 2};
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc_), 0);
    ASSERT_EQ(protobuf_encoder_append_uint32(&enc_, 1, nullptr, &number), 0);
    ASSERT_EQ(protobuf_encoder_append_fixed32(&enc_, 2, nullptr, &fixed32), 0);
    ASSERT_EQ(protobuf_encoder_append_fixed64(&enc_, 3, nullptr, &fixed64), 0);
    ASSERT_EQ(protobuf_encoder_append_string(&enc_, 4, nullptr, text), 0);
    ASSERT_EQ(protobuf_encoder_append_bytes(&enc_, 5, nullptr, blob, sizeof blob), 0);

    // The variables change between append and encode. Field 1 still comes out as 1, while the
    // other fields show the new values, so a caller must keep what those pointers refer to alive
    // and settled until the encode returns.
    number = 0x7f;
    fixed32 = 0x04030201;
    fixed64 = 0x0807060504030201;
    // The new text has the same length as the old one and keeps its terminator. Only the contents
    // change here, not the lengths.
    std::memcpy(text, "xyz", 3);
    blob[1] = 9;
    EXPECT_EQ(encoded(&enc_), "08 01 15 01 02 03 04 19 01 02 03 04 05 06 07 08 "
                              "22 03 78 79 7A 2A 02 01 09");
}

// Fixed values may sit anywhere: they are read and written byte by byte.
TEST_F(EncoderTest, FixedValuesAtOddAddresses) {
    // The alignment makes offsets 1 and 9 certain to be odd addresses; without it the array could
    // start anywhere, and the offsets might happen to be aligned. The second value ends at byte
    // 17, inside the array.
    alignas(8) uint8_t storage[24] = {};
    uint32_t value32 = 0xA1B2C3D4;
    uint64_t value64 = 0x0102030405060708;
    std::memcpy(storage + 1, &value32, sizeof value32);
    std::memcpy(storage + 9, &value64, sizeof value64);
    ASSERT_EQ(protobuf_encoder_append_main_msg(&enc_), 0);
    ASSERT_EQ(protobuf_encoder_append_fixed32(&enc_, 1, nullptr,
                                              reinterpret_cast<const uint32_t *>(storage + 1)),
              0);
    ASSERT_EQ(protobuf_encoder_append_fixed64(&enc_, 2, nullptr,
                                              reinterpret_cast<const uint64_t *>(storage + 9)),
              0);
    EXPECT_EQ(encoded(&enc_), "0D D4 C3 B2 A1 11 08 07 06 05 04 03 02 01");
}

TEST_F(EncoderTest, UnusableArgumentsAreRefused) {
    // The message is complete and would encode, so a refusal can come only from the arguments.
    Script script;
    script.main_msg().uint32(1, 1);
    script.run_all(&enc_);
    uint8_t placeholder = 0;
    // Each row spoils exactly one argument. out_set stands for a caller's pointer that is not null
    // on entry, which the encode refuses instead of overwriting it.
    struct Case {
        const char *name;
        bool null_encoder, null_out, null_len, out_set;
    };
    const Case cases[] = {
        {"no encoder", true, false, false, false},
        {"no place for the block", false, true, false, false},
        {"no place for the length", false, false, true, false},
        {"a block already in the place", false, false, false, true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        uint8_t *out = row.out_set ? &placeholder : nullptr;
        // 77 is a marker: no failing call may write the length, so the value must still be there
        // afterwards.
        uint32_t out_len = 77;
        const size_t calls = slab_alloc_calls();
        EXPECT_EQ(protobuf_encoder_encode(row.null_encoder ? nullptr : &enc_,
                                          row.null_out ? nullptr : &out,
                                          row.null_len ? nullptr : &out_len),
                  PROTOBUF_ENCODER_ERR_INVALID);
        EXPECT_EQ(out, row.out_set ? &placeholder : nullptr);
        EXPECT_EQ(out_len, 77u);
        EXPECT_EQ(slab_alloc_calls(), calls);
    }
}

TEST_F(EncoderTest, IncompleteMessagesAreRefused) {
    // A main node without fields counts as incomplete, although an empty nested message is
    // accepted elsewhere. In the last two rows a message is still open when the encode is called.
    const MessageCase cases[] = {
        {"nothing appended", [](Script &) {}, nullptr},
        {"the main node alone", [](Script &s) { s.main_msg(); }, nullptr},
        {"a start without its end", [](Script &s) { s.main_msg().start(1); }, nullptr},
        {"one end short", [](Script &s) { s.main_msg().start(1).start(2).uint32(1, 1).end(); },
         nullptr},
    };
    for (const MessageCase &row : cases) {
        SCOPED_TRACE(row.name);
        Script script;
        row.build(script);
        protobuf_encoder enc;
        protobuf_encoder_init(&enc);
        script.run_all(&enc);
        const EncoderImage before(enc);
        uint8_t *out = nullptr;
        uint32_t out_len = 77;
        const size_t calls = slab_alloc_calls();
        EXPECT_EQ(protobuf_encoder_encode(&enc, &out, &out_len), PROTOBUF_ENCODER_ERR_INCOMPLETE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(out_len, 77u);
        EXPECT_EQ(slab_alloc_calls(), calls);
        // The refusal comes before any size is settled, so even the sizes in the nodes are
        // unchanged. This differs from a message that is too large, where the sums remain in the
        // nodes.
        EXPECT_EQ(EncoderImage(enc), before);
        protobuf_encoder_exit(&enc);
    }
}

// Messages of 4 GiB and more cannot be described by the 32-bit length. They are
// refused before the block is allocated or a byte of the data is read: the bytes
// fields below claim lengths far beyond the one byte they point at.
TEST_F(EncoderTest, MessagesOverFourGibibytesAreRefused) {
    static const uint8_t one_byte = 0xEE;
    // The rows call the encoder directly, because a length can then be claimed without a buffer of
    // that size behind it. An ASSERT inside build leaves only that lambda, not the test. total is
    // the size the main node must hold after the refusal.
    struct Case {
        const char *name;
        void (*build)(protobuf_encoder *);
        uint64_t total;
    };
    const Case cases[] = {
        {"one field of 2^32-1 bytes",
         [](protobuf_encoder *e) {
             ASSERT_EQ(protobuf_encoder_append_bytes(e, 1, nullptr, &one_byte, UINT32_MAX), 0);
         },
         1 + 5 + uint64_t{UINT32_MAX}},
        {"two halves whose sum cut to 32 bits would be 6",
         [](protobuf_encoder *e) {
             // Each length is 2^31 - 3 and takes a five-byte varint, so one field is 2^31 + 3
             // bytes. Two of them make 2^32 + 6, which would look like a tiny message if the sum
             // were kept in 32 bits.
             ASSERT_EQ(protobuf_encoder_append_bytes(e, 1, nullptr, &one_byte, 2147483645), 0);
             ASSERT_EQ(protobuf_encoder_append_bytes(e, 2, nullptr, &one_byte, 2147483645), 0);
         },
         uint64_t{4294967302}},
        {"a nested message that fits, in a message that does not",
         [](protobuf_encoder *e) {
             ASSERT_EQ(protobuf_encoder_append_submsg_start(e, 1), 0);
             // The nested contents are 1 + 5 + 4294967289 = 2^32 - 1, the largest length that
             // still fits. Only the nested message's own key and length push the main message over
             // the limit.
             ASSERT_EQ(protobuf_encoder_append_bytes(e, 1, nullptr, &one_byte, 4294967289), 0);
             ASSERT_EQ(protobuf_encoder_append_submsg_end(e), 0);
         },
         1 + 5 + uint64_t{UINT32_MAX}},
        {"eight of the largest fields, two levels down",
         [](protobuf_encoder *e) {
             ASSERT_EQ(protobuf_encoder_append_submsg_start(e, 1), 0);
             ASSERT_EQ(protobuf_encoder_append_submsg_start(e, 2), 0);
             for (int i = 0; i < 8; ++i) {
                 ASSERT_EQ(protobuf_encoder_append_bytes(e, 3, nullptr, &one_byte, UINT32_MAX), 0);
             }
             ASSERT_EQ(protobuf_encoder_append_submsg_end(e), 0);
             ASSERT_EQ(protobuf_encoder_append_submsg_end(e), 0);
         },
         [] {
             // The inner message is 8 * (2^32 + 5) = 2^35 + 40 bytes, so its own length is already
             // past 32 bits and its varint takes six bytes. Each of the two levels above adds 1 +
             // 6 bytes, which makes the total 2^35 + 54.
             const uint64_t inner = 8 * (1 + 5 + uint64_t{UINT32_MAX});
             const uint64_t middle = 1 + varint(inner).size() + inner;
             return 1 + varint(middle).size() + middle;
         }()},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        protobuf_encoder enc;
        protobuf_encoder_init(&enc);
        ASSERT_EQ(protobuf_encoder_append_main_msg(&enc), 0);
        row.build(&enc);
        uint8_t *out = nullptr;
        uint32_t out_len = 77;
        const size_t calls = slab_alloc_calls();
        slab_reset_largest_request();
        // The second attempt starts from nodes that still hold the sums of the refused one. It
        // must give the same result and the same total, not one that has been added up twice.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(protobuf_encoder_encode(&enc, &out, &out_len), PROTOBUF_ENCODER_ERR_OUTPUT);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(out_len, 77u);
            EXPECT_EQ(slab_alloc_calls(), calls) << "nothing allocated";
            EXPECT_EQ(slab_largest_request(), 0u);
            // The sizes are added up in 64 bits, also where they are refused.
            EXPECT_EQ(enc.head->payload_len, row.total);
        }
        protobuf_encoder_exit(&enc);
    }
}

// A record of every kind, nested, in the order a caller would build it.
void build_record(Script &s) {
    // This makes 16 nodes: the main one, eight plain fields, three starts and the four fields
    // inside them. The allocation test relies on that number, so a field added here changes the
    // count it asserts.
    s.main_msg()
        .boolean(1, true)
        .enumval(2, 2)
        .uint32(3, 150)
        .uint64(4, 1ull << 40)
        .fixed32(5, 0xCAFEBABE)
        .fixed64(6, 0x0123456789ABCDEF)
        .string(7, "name")
        .bytes(8, {0, 1, 2})
        .start(9)
        .uint32(1, 1)
        .uint32(2, 2)
        .start(3)
        .string(1, "\xC3\xA9t\xC3\xA9")
        .end()
        .end()
        .start(10)
        .fixed64(1, 1)
        .end();
}

// Fails each allocation of a whole message in turn, the encode's included: the call
// that meets the failure reports it and leaves the encoder as it was, nothing leaks,
// and once the failure has passed, the same call goes through and the message comes
// out as from an undisturbed run.
TEST_F(EncoderTest, AllocationFailuresAlongAWholeMessage) {
    Script script;
    build_record(script);
    std::string undisturbed;
    // A first run without failures yields both the reference bytes and the number of allocations,
    // which sets how many failure positions are tried afterwards.
    const size_t allocations = zeltest::count_allocations([&] {
        protobuf_encoder enc;
        protobuf_encoder_init(&enc);
        script.run_all(&enc);
        undisturbed = encoded(&enc);
        protobuf_encoder_exit(&enc);
    });
    // One block per node and one for the output; ends create nothing.
    ASSERT_EQ(allocations, 16u + 1u);

    zeltest::for_each_allocation_failure(allocations, [&](size_t k) {
        protobuf_encoder enc;
        protobuf_encoder_init(&enc);
        size_t failures = 0;
        // Armed after the init, so the count starts with the first append. Failures 1 to 16 hit a
        // step of the script, and number 17 hits the output block.
        slab_fail_nth(k);
        for (size_t i = 0; i < script.size(); ++i) {
            const EncoderImage before(enc);
            const size_t live = slab_live_blocks();
            const int rc = script.run(i, &enc);
            if (rc == PROTOBUF_ENCODER_OK) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << "step " << i << " (" << script.name(i) << ")");
            ++failures;
            EXPECT_EQ(rc, PROTOBUF_ENCODER_ERR_NO_MEMORY);
            EXPECT_EQ(slab_live_blocks(), live);
            EncoderImage after(enc);
            // A failed start may already have raised deepest_depth to the depth it was about to
            // open. That is the one change allowed, so the mark is checked here and then put back
            // before the images are compared.
            if (script.kind(i) == PROTOBUF_ENCODER_KIND_SUBMSG_START) {
                EXPECT_GE(after.deepest_depth, before.depth + 1);
            }
            after.deepest_depth = before.deepest_depth;
            EXPECT_EQ(after, before);
            // The same step is repeated, since the rest of the script needs its node. The injected
            // failure happens once, so this call has to succeed.
            ASSERT_EQ(script.run(i, &enc), PROTOBUF_ENCODER_OK);
        }

        uint8_t *out = nullptr;
        uint32_t out_len = 77;
        const EncoderImage before(enc);
        const size_t live = slab_live_blocks();
        int rc = protobuf_encoder_encode(&enc, &out, &out_len);
        if (rc != PROTOBUF_ENCODER_OK) {
            ++failures;
            // The encode reports a failed allocation with the same code as a message that is too
            // large, unlike the appends, which return the no-memory code.
            EXPECT_EQ(rc, PROTOBUF_ENCODER_ERR_OUTPUT);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(out_len, 77u);
            EXPECT_EQ(slab_live_blocks(), live);
            // out can be passed again as it is, because the failed call left it null and the
            // encode insists on that.
            rc = protobuf_encoder_encode(&enc, &out, &out_len);
            ASSERT_EQ(rc, PROTOBUF_ENCODER_OK);
        }
        // Exactly one call may fail in each run, whether an append or the encode. Zero would mean
        // the failure was swallowed or never reached, and two that it was not over after one call.
        EXPECT_EQ(failures, 1u);
        EXPECT_EQ(hex(out, out_len), undisturbed);
        // The block belongs to the caller once the encode succeeds, and exiting the encoder does
        // not replace this release.
        slab_cbcontext_free(out, __FILE__, __LINE__);
        (void)before;
        protobuf_encoder_exit(&enc);
    });
}

// Abandoning a message at any point releases what it holds.
TEST_F(EncoderTest, ExitAfterAFailedAppendReleasesEverything) {
    const size_t live = slab_live_blocks();
    Script script;
    script.main_msg().start(1).uint32(1, 1);
    script.run_all(&enc_);
    // The next allocation fails, which is the node for the string. The three nodes appended before
    // it remain in the list, and the exit has to release them.
    slab_fail_nth(1);
    EXPECT_EQ(protobuf_encoder_append_string(&enc_, 2, nullptr, "x"),
              PROTOBUF_ENCODER_ERR_NO_MEMORY);
    protobuf_encoder_exit(&enc_);
    EXPECT_EQ(slab_live_blocks(), live);
    // After the exit the encoder looks like a zeroed one, with no links, counts or depths left
    // from the abandoned message.
    EXPECT_EQ(EncoderImage(enc_), EncoderImage(protobuf_encoder{}));
}

} // namespace
