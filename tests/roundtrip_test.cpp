// Whatever the encoder writes, the decoder reads back value for value: random
// messages of every field type, field numbers 0 to 31, nested messages down to
// the 14 levels a registered path can reach.
#include "support.h"
#include "zelprotobuf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A field's type is its kind; a nested message's is the start of one.
using Type = protobuf_encoder_kind;
constexpr Type kNested = PROTOBUF_ENCODER_KIND_SUBMSG_START;
using zeltest::kValueKinds;
using zeltest::wire_type_of;

// In the protobuf wire format a tag is the field number shifted left by three plus the wire type,
// so 15 still fits one byte and 16 gives 128, which needs two. The range 0 to 31 meets both tag
// lengths, and a set of these numbers fits the bits of numbers_seen.
constexpr int kMaxFieldNumber = 31;
// A registered path starts with the main message's own element, which leaves one element fewer for
// nested field numbers.
constexpr int kMaxNestedDepth = PROTOBUF_DECODER_MAX_PATH - 1; // levels below the main message

// One shape serves the main message, nested messages and plain fields; type decides which of the
// value members counts, and the rest keep their defaults. Encoder and Checker both hold pointers
// into the tree, so it must not change or move while either is in use.
struct Node {
    Type type = PROTOBUF_ENCODER_KIND_BOOL;
    int field_number = 0;
    uint64_t number = 0;  // bool, enum, uint32, uint64
    uint32_t fixed32 = 0; // read by the encoder at encode time: must stay put until then
    uint64_t fixed64 = 0;
    std::string text; // string (valid UTF-8, no NUL) or bytes
    int32_t id = 0;   // a nested message's registered id
    std::vector<Node> fields;
};

using Path = std::vector<int>;

// Builds one random message tree from a seed. Draws use the raw engine and a modulo, not a library
// distribution, so a seed names the same message under each standard library. Adding, removing or
// reordering a draw changes the messages that all seeds give.
class Generator {
  public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    // The main message, and every nested path it uses with the id registered for it.
    Node message(int root, std::map<Path, int32_t> *paths) {
        paths_ = paths;
        // The budget, 1 to 200, is shared by the whole tree and keeps it from growing without end.
        // The last message to draw on it may take it below zero: with 1 left, a draw of 7 leaves
        // -6, which counts as spent.
        budget_ = static_cast<int>(below(200)) + 1;
        // Messages at a depth less than spine_ must hold a nested one. With 14, depths 0 to 13
        // each get a child, so the tree reaches level 14; with 0, nesting is left to chance.
        spine_ = static_cast<int>(below(kMaxNestedDepth + 1));
        Node main;
        main.type = kNested;
        fill(&main, Path{root}, 0);
        // An empty list means no nested numbers were decided either, since the first of those is
        // built whatever the budget. A string or bytes field may therefore use field number 1
        // here.
        if (main.fields.empty()) {
            main.fields.push_back(scalar(1, {}));
        }
        return main;
    }

  private:
    // n must not be zero. The slight bias of the modulo does not matter for test data.
    uint64_t below(uint64_t n) { return rng_() % n; }
    bool one_in(uint64_t n) { return below(n) == 0; }

    // Values of every size a varint or fixed field can take, edges included.
    uint64_t any_u64() {
        static const uint64_t edges[] = {
            0, 1, 127, 128, 16383, 16384, UINT32_MAX, uint64_t{1} << 32, UINT64_MAX};
        if (one_in(3)) {
            return edges[below(sizeof edges / sizeof edges[0])];
        }
        // The shift of 0 to 63 spreads the values over all bit lengths. Unshifted, nearly all of
        // them would need a nine- or ten-byte varint.
        return rng_() >> below(64);
    }

    std::string utf8_text() {
        // Each piece is a complete UTF-8 sequence, so any row of them is valid text. None holds a
        // NUL, because the string goes to the encoder as a C string and would end there.
        static const char *const pieces[] = {
            "a",    "Z",       "0", " ", "~", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
            "\x7F", "\xDF\xBF"};
        std::string out;
        const uint64_t n = one_in(10) ? 100 + below(200) : below(20);
        for (uint64_t i = 0; i < n; ++i) {
            out += pieces[below(sizeof pieces / sizeof pieces[0])];
        }
        return out;
    }

    std::string raw_bytes() {
        std::string out;
        // The long case, 128 to 427 bytes, needs a two-byte length prefix; the short one, 0 to 23
        // bytes, includes the empty field.
        const uint64_t n = one_in(10) ? 128 + below(300) : below(24);
        for (uint64_t i = 0; i < n; ++i) {
            out += static_cast<char>(below(256));
        }
        return out;
    }

    // A field of a random scalar type in a random field number; strings and bytes
    // keep out of the field numbers that hold registered messages here.
    Node scalar(int field_number, const std::vector<int> &nested_numbers) {
        Node n;
        n.type = kValueKinds[below(std::size(kValueKinds))];
        n.field_number = field_number;
        const bool length_delimited =
            n.type == PROTOBUF_ENCODER_KIND_STRING || n.type == PROTOBUF_ENCODER_KIND_BYTES;
        // A string or bytes field has the same wire type as a nested message, so under a
        // registered number it could not be told from one. The redraw ends because fill decides on
        // two nested numbers at most, out of 32.
        while (length_delimited && std::find(nested_numbers.begin(), nested_numbers.end(),
                                             n.field_number) != nested_numbers.end()) {
            n.field_number = static_cast<int>(below(kMaxFieldNumber + 1));
        }
        switch (n.type) {
        case PROTOBUF_ENCODER_KIND_BOOL:
            n.number = below(2);
            break;
        case PROTOBUF_ENCODER_KIND_ENUMVAL:
            // Keeps the value from 0 to INT32_MAX. It travels as int32_t and Checker::read widens
            // it back to 64 bits: 0xFFFFFFFF would become -1 and return as UINT64_MAX, which no
            // longer equals number.
            n.number = any_u64() & INT32_MAX;
            break;
        case PROTOBUF_ENCODER_KIND_UINT32:
            n.number = any_u64() & UINT32_MAX;
            break;
        case PROTOBUF_ENCODER_KIND_UINT64:
            n.number = any_u64();
            break;
        case PROTOBUF_ENCODER_KIND_FIXED32:
            n.fixed32 = static_cast<uint32_t>(any_u64());
            break;
        case PROTOBUF_ENCODER_KIND_FIXED64:
            n.fixed64 = any_u64();
            break;
        case PROTOBUF_ENCODER_KIND_STRING:
            n.text = utf8_text();
            break;
        case PROTOBUF_ENCODER_KIND_BYTES:
            n.text = raw_bytes();
            break;
        default:
            break;
        }
        return n;
    }

    // Fills one message and, by recursion, those below it. path is the message's full path with
    // the root first, so depth is one less than its length.
    void fill(Node *msg, const Path &path, int depth) {
        // The field numbers that hold nested messages, decided at the first
        // message with this path: every message with the same path is read with
        // the same registrations, so none may hold a string or bytes there. On
        // the spine there is at least one, so that some messages reach the
        // deepest level.
        auto decided = nested_at_.find(path);
        if (decided == nested_at_.end()) {
            std::vector<int> numbers;
            if (depth < kMaxNestedDepth) {
                // On the spine one or two nested numbers, elsewhere one in a third of the cases.
                // Two draws may give the same number; both children then share one path and one
                // id.
                const uint64_t count = depth < spine_ ? 1 + below(2) : (one_in(3) ? 1 : 0);
                for (uint64_t i = 0; i < count; ++i) {
                    numbers.push_back(static_cast<int>(below(kMaxFieldNumber + 1)));
                }
            }
            decided = nested_at_.emplace(path, numbers).first;
        }
        const std::vector<int> nested_numbers = decided->second;
        // Once the budget is spent, messages get no more scalar fields, only the nested ones still
        // owed.
        const uint64_t scalars = budget_ > 0 ? below(8) : 0;
        budget_ -= static_cast<int>(scalars);
        std::vector<Node> fields;
        for (uint64_t i = 0; i < scalars; ++i) {
            fields.push_back(scalar(static_cast<int>(below(kMaxFieldNumber + 1)), nested_numbers));
        }
        for (size_t i = 0; i < nested_numbers.size(); ++i) {
            // The first nested field is built even with the budget spent, or a spine would end
            // before its planned depth. Only a second one is dropped.
            if (i > 0 && budget_ <= 0) {
                break;
            }
            Node child;
            child.type = kNested;
            child.field_number = nested_numbers[i];
            Path child_path = path;
            child_path.push_back(child.field_number);
            // Ids count up from 1, which leaves 0 to the main message. emplace keeps an entry that
            // is already there: the first path gets 1, the next new one 2, and the first path met
            // again still gives 1.
            auto found = paths_->emplace(child_path, static_cast<int32_t>(paths_->size()) + 1);
            child.id = found.first->second;
            // The child must be complete before it goes into fields, since the insertion copies
            // it.
            fill(&child, child_path, depth + 1);
            // Now and then the same nested message twice, at a random place.
            fields.insert(fields.begin() + static_cast<long>(below(fields.size() + 1)), child);
            if (one_in(8)) {
                // The repeat goes at the end and keeps its id, so the decoder has to enter the
                // same registered message twice.
                fields.push_back(child);
            }
        }
        msg->fields = std::move(fields);
    }

    std::mt19937_64 rng_;
    std::map<Path, int32_t> *paths_ = nullptr;
    // The nested field numbers decided for each path. An empty list is a decision too, and holds
    // for later messages with that path.
    std::map<Path, std::vector<int>> nested_at_;
    int budget_ = 0;
    int spine_ = 0;
};

// Appends the fields in list order, and a nested message's fields between its start and end calls.
// It returns void because ASSERT_EQ and FAIL leave the function with a plain return.
void encode_fields(protobuf_encoder *enc, const Node &msg) {
    // The reference matters: the fixed32 and fixed64 appends get addresses inside the node, and a
    // copy would be gone before the encode.
    for (const Node &f : msg.fields) {
        const int n = f.field_number;
        int rc = 0;
        switch (f.type) {
        case PROTOBUF_ENCODER_KIND_BOOL:
            rc = protobuf_encoder_append_bool(enc, n, nullptr, f.number != 0);
            break;
        case PROTOBUF_ENCODER_KIND_ENUMVAL:
            rc = protobuf_encoder_append_enumval(enc, n, nullptr, static_cast<int32_t>(f.number));
            break;
        case PROTOBUF_ENCODER_KIND_UINT32: {
            // This local ends with the case, so the append has to take the value before it
            // returns, unlike fixed32, whose pointer must stay good until the encode.
            const uint32_t v = static_cast<uint32_t>(f.number);
            rc = protobuf_encoder_append_uint32(enc, n, nullptr, &v);
            break;
        }
        case PROTOBUF_ENCODER_KIND_UINT64:
            rc = protobuf_encoder_append_uint64(enc, n, nullptr, &f.number);
            break;
        case PROTOBUF_ENCODER_KIND_FIXED32:
            rc = protobuf_encoder_append_fixed32(enc, n, nullptr, &f.fixed32);
            break;
        case PROTOBUF_ENCODER_KIND_FIXED64:
            rc = protobuf_encoder_append_fixed64(enc, n, nullptr, &f.fixed64);
            break;
        case PROTOBUF_ENCODER_KIND_STRING:
            rc = protobuf_encoder_append_string(enc, n, nullptr, f.text.c_str());
            break;
        case PROTOBUF_ENCODER_KIND_BYTES:
            rc = protobuf_encoder_append_bytes(enc, n, nullptr, f.text.data(), f.text.size());
            break;
        case kNested:
            ASSERT_EQ(protobuf_encoder_append_submsg_start(enc, n), 0);
            encode_fields(enc, f);
            rc = protobuf_encoder_append_submsg_end(enc);
            break;
        default:
            FAIL() << "no field of kind " << zeltest::kind_name(f.type);
        }
        ASSERT_EQ(rc, 0) << "field " << n;
    }
}

// What the callbacks expect next, in the order of the bytes: a message entered
// (its id), or a field of the message with the given id.
struct Expected {
    bool entered;
    int32_t msg_id;
    const Node *node;
};

// Lists the callbacks in the order encode_fields writes. A main message with field 3, then a
// nested message of id 1 holding field 2, gives: entered 0, field 3 in 0, entered 1, field 2 in 1.
// Leaving a message adds no entry.
void flatten(const Node &msg, int32_t id, std::vector<Expected> *out) {
    out->push_back({true, id, &msg});
    for (const Node &f : msg.fields) {
        if (f.type == kNested) {
            flatten(f, f.id, out);
        } else {
            out->push_back({false, id, &f});
        }
    }
}

// Holds the state the callbacks share, passed to them as the user pointer. next moves on only
// after a match, so after a failure it still points at the entry that differed.
struct Checker {
    std::vector<Expected> expected;
    size_t next = 0;
    std::string failure;

    // Stops the decode at the first difference, with a note of what it was.
    int fail(const std::string &what) {
        std::ostringstream os;
        os << "callback " << next << ": " << what;
        failure = os.str();
        return 1;
    }

    static int on_msg(protobuf_decoder *, const protobuf_decoder_msg *msg, void *user) {
        auto *self = static_cast<Checker *>(user);
        if (self->next >= self->expected.size()) {
            return self->fail("one message too many");
        }
        const Expected &e = self->expected[self->next];
        if (!e.entered || e.msg_id != msg->id) {
            return self->fail("entered message " + std::to_string(msg->id));
        }
        ++self->next;
        return 0;
    }

    static int on_field(protobuf_decoder *, protobuf_decoder_field *field, void *user) {
        auto *self = static_cast<Checker *>(user);
        if (self->next >= self->expected.size()) {
            return self->fail("one field too many");
        }
        const Expected &e = self->expected[self->next];
        if (e.entered) {
            return self->fail("a field where message " + std::to_string(e.msg_id) +
                              " was expected");
        }
        const Node &n = *e.node;
        // The wire carries only a wire type, and bool, enum, uint32 and uint64 share one. The
        // exact type therefore comes from the expected node, which also picks the reader.
        if (field->field_number != n.field_number || field->wire_type != wire_type_of(n.type) ||
            field->msg->id != e.msg_id) {
            return self->fail("field " + std::to_string(field->field_number) + " wire type " +
                              std::to_string(field->wire_type) + " in message " +
                              std::to_string(field->msg->id) + ", expected field " +
                              std::to_string(n.field_number) + " in message " +
                              std::to_string(e.msg_id));
        }
        const std::string got = self->read(field, n);
        if (!got.empty()) {
            return self->fail("field " + std::to_string(n.field_number) + ": " + got);
        }
        ++self->next;
        return 0;
    }

    // Reads the field with the reader of its type; empty when it matched.
    std::string read(const protobuf_decoder_field *field, const Node &n) {
        int rc = 0;
        uint64_t value = 0;
        switch (n.type) {
        case PROTOBUF_ENCODER_KIND_BOOL: {
            bool b = false;
            rc = protobuf_decoder_read_bool(field, nullptr, &b);
            value = b ? 1 : 0;
            break;
        }
        case PROTOBUF_ENCODER_KIND_ENUMVAL: {
            int32_t v = 0;
            rc = protobuf_decoder_read_enumval(field, nullptr, &v);
            value = static_cast<uint64_t>(v);
            break;
        }
        case PROTOBUF_ENCODER_KIND_UINT32: {
            uint32_t v = 0;
            rc = protobuf_decoder_read_uint32(field, nullptr, &v);
            value = v;
            break;
        }
        case PROTOBUF_ENCODER_KIND_UINT64:
            rc = protobuf_decoder_read_uint64(field, nullptr, &value);
            break;
        case PROTOBUF_ENCODER_KIND_FIXED32: {
            uint32_t v = 0;
            rc = protobuf_decoder_read_fixed32(field, nullptr, &v);
            // Fixed values are compared here because they live in members of their own; the check
            // at the end of the function looks at number.
            if (rc == 0 && v != n.fixed32) {
                return "fixed32 " + std::to_string(v);
            }
            return rc == 0 ? "" : "rc " + std::to_string(rc);
        }
        case PROTOBUF_ENCODER_KIND_FIXED64: {
            uint64_t v = 0;
            rc = protobuf_decoder_read_fixed64(field, nullptr, &v);
            if (rc == 0 && v != n.fixed64) {
                return "fixed64 " + std::to_string(v);
            }
            return rc == 0 ? "" : "rc " + std::to_string(rc);
        }
        case PROTOBUF_ENCODER_KIND_STRING: {
            char *text = nullptr;
            rc = protobuf_decoder_read_string(field, nullptr, &text);
            if (rc != 0) {
                return "rc " + std::to_string(rc);
            }
            const bool same = std::strlen(text) == n.text.size() && n.text == text;
            // The reader hands over a block that is released here, after the comparison and before
            // either result is returned.
            slab_cbcontext_free(text, __FILE__, __LINE__);
            return same ? "" : "another string";
        }
        case PROTOBUF_ENCODER_KIND_BYTES: {
            uint8_t *block = nullptr;
            uint64_t length = 0;
            rc = protobuf_decoder_read_bytes(field, nullptr, &block, &length);
            if (rc != 0) {
                return "rc " + std::to_string(rc);
            }
            // The length is compared first because std::equal takes its count from the expected
            // text and would otherwise read past a shorter block. The cast is needed where char is
            // signed: byte FF would be -1 on one side and 255 on the other.
            const bool same =
                length == n.text.size() &&
                std::equal(n.text.begin(), n.text.end(), block,
                           [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
            slab_cbcontext_free(block, __FILE__, __LINE__);
            return same ? "" : "other bytes";
        }
        default:
            return "a nested message reached the field callback";
        }
        if (rc != 0) {
            return "rc " + std::to_string(rc);
        }
        return value == n.number ? "" : "value " + std::to_string(value);
    }
};

int append_path(protobuf_decoder *dec, int32_t id, const Path &path) {
    return protobuf_decoder_append_msg_array(dec, id, path.data(), path.size());
}

// Counts the levels below msg: 0 without nested messages, 2 for a nested message inside a nested
// one.
int deepest(const Node &msg) {
    int d = 0;
    for (const Node &f : msg.fields) {
        if (f.type == kNested) {
            d = std::max(d, 1 + deepest(f));
        }
    }
    return d;
}

using RoundTrip = zeltest::LeakChecked;

TEST_F(RoundTrip, EveryMessageTheEncoderWritesReadsBack) {
    constexpr uint64_t kSeed = 20240611;
    constexpr int kMessages = 400;
    int deepest_seen = 0;
    uint64_t types_seen = 0;   // bit per kind
    uint64_t numbers_seen = 0; // bit per field number
    for (int i = 0; i < kMessages; ++i) {
        // Each message has its own seed, shown in the trace, so a failing one can be built again
        // alone.
        const uint64_t seed = kSeed + static_cast<uint64_t>(i);
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        Generator gen(seed);
        std::map<Path, int32_t> paths;
        const int root = static_cast<int>(seed % (PROTOBUF_DECODER_MAX_ELEMENT + 1));
        // main has to outlive both halves: the encoder reads from it until the encode, and the
        // Checker's entries point into it during the decode.
        const Node main = gen.message(root, &paths);
        deepest_seen = std::max(deepest_seen, deepest(main));

        protobuf_encoder enc;
        ASSERT_EQ(protobuf_encoder_init(&enc), 0);
        ASSERT_EQ(protobuf_encoder_append_main_msg(&enc), 0);
        encode_fields(&enc, main);
        uint8_t *bytes = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(protobuf_encoder_encode(&enc, &bytes, &length), 0);
        // The encoded bytes are used after the encoder is gone and released separately once
        // decoded.
        protobuf_encoder_exit(&enc);

        Checker checker;
        flatten(main, 0, &checker.expected);
        for (const Expected &e : checker.expected) {
            // Leaves out just the main message's own entry. It has no field number on the wire,
            // and its default of 0 would mark number 0 as covered when no field had used it.
            if (e.msg_id != 0 || !e.entered) {
                types_seen |= uint64_t{1} << static_cast<int>(e.node->type);
                numbers_seen |= uint64_t{1} << e.node->field_number;
            }
        }
        protobuf_decoder dec;
        ASSERT_EQ(protobuf_decoder_init(&dec, Checker::on_msg, Checker::on_field, &checker), 0);
        // The root alone, under the id 0 that flatten gave the main message.
        ASSERT_EQ(append_path(&dec, 0, Path{root}), 0);
        // Registered in a shuffled order: the registry does not care.
        std::vector<std::pair<Path, int32_t>> order(paths.begin(), paths.end());
        std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
        for (const auto &[path, id] : order) {
            ASSERT_EQ(append_path(&dec, id, path), 0);
        }

        EXPECT_EQ(protobuf_decoder_decode(&dec, bytes, length), 0) << checker.failure;
        // A decode that stopped early yet returned 0 would pass the callbacks' checks; only this
        // count shows the entries never reached.
        EXPECT_EQ(checker.next, checker.expected.size()) << "every field read";
        protobuf_decoder_exit(&dec);
        slab_cbcontext_free(bytes, __FILE__, __LINE__);
        // Stops at the first bad seed, after the cleanup, so that its messages are not buried
        // under those of later seeds.
        if (HasFailure()) {
            break;
        }
    }
    // The generator covers what it claims to.
    EXPECT_EQ(deepest_seen, kMaxNestedDepth);
    // The nested kind is added by hand, as nested messages come from fill and not from the
    // kValueKinds draw.
    uint64_t every_type = uint64_t{1} << kNested;
    for (Type t : kValueKinds) {
        every_type |= uint64_t{1} << t;
    }
    EXPECT_EQ(types_seen, every_type);
    // The 64-bit one is needed: the shift is by 32, and subtracting 1 then leaves bits 0 to 31
    // set, one for each field number.
    EXPECT_EQ(numbers_seen, (uint64_t{1} << (kMaxFieldNumber + 1)) - 1);
}

} // namespace
