// The decoder's registry: init, registration of the main and nested messages by
// path with every result code, and exit.
#include "support.h"
#include "zelprotobuf.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Every element beyond a row's own arguments is this value: above the largest
// element, so a registration that read past the point where it should have
// stopped would answer PROTOBUF_DECODER_ERR_PATH_ELEMENT instead.
constexpr int kUnreadElement = 200;
// The longest list in this file has 18 entries, 17 path elements and their terminator, so at least
// two filler values follow any list. A longer list needs a larger count here and more arguments in
// the call inside append.
constexpr size_t kMaxArguments = 20;

// Passes `elements` as the variadic path of one registration.
int append(protobuf_decoder *dec, int32_t id, std::vector<int> elements) {
    // Pads a short list and would cut one longer than kMaxArguments. {0, -1} becomes 0, -1 and
    // eighteen times 200, so going on after the -1 would meet an element that is out of range.
    elements.resize(kMaxArguments, kUnreadElement);
    const int *a = elements.data();
    // All twenty values are passed on each call, because the number of variadic arguments is fixed
    // when the call is compiled. The decoder has to find the end of the path from the values
    // themselves.
    return protobuf_decoder_append_msg(dec, id, nullptr, a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                       a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15],
                                       a[16], a[17], a[18], a[19]);
}

// Prints all bytes of the stored path, including those behind the end byte, so a comparison also
// covers the zero fill. Each number is followed by a space, the last one too, and expected strings
// need that trailing space.
std::string path_bytes(const protobuf_decoder_msg &msg) {
    std::string out;
    for (int8_t b : msg.path) {
        out += std::to_string(b) + " ";
    }
    return out;
}

// The decoder and every descriptor in its list, as text that compares whole.
std::string snapshot(const protobuf_decoder &dec) {
    // snprintf cuts a line that does not fit instead of writing past the array, so a longer format
    // needs a larger buffer to keep its tail in the comparison.
    char line[128];
    // Function pointers have no printf conversion, so the callbacks show up as set or not set,
    // while the data pointers are compared by address.
    std::snprintf(line, sizeof line, "msg_cb=%d field_cb=%d current=%p msgs=%p user=%p\n",
                  dec.msg_cb != nullptr, dec.field_cb != nullptr,
                  static_cast<const void *>(dec.current), static_cast<const void *>(dec.msgs),
                  dec.user_data);
    std::string out = line;
    // Follows the links from the newest registration to the oldest. With the addresses in the
    // text, a descriptor that was replaced, reordered or relinked changes the snapshot even if its
    // id and path stay equal.
    for (const protobuf_decoder_msg *m = dec.msgs; m != nullptr; m = m->next) {
        std::snprintf(line, sizeof line,
                      "%p id=%d main=%u next=%p path=", static_cast<const void *>(m), m->id,
                      m->is_main, static_cast<const void *>(m->next));
        out += line + path_bytes(*m) + "\n";
    }
    return out;
}

int ignore_msg(protobuf_decoder *, const protobuf_decoder_msg *, void *) {
    return 0;
}
int ignore_field(protobuf_decoder *, protobuf_decoder_field *, void *) {
    return 0;
}

// Message ids entered during a decode, in order.
int record_msg(protobuf_decoder *, const protobuf_decoder_msg *msg, void *user) {
    // The cast holds only if init was given a std::vector<int32_t> as user pointer; the fixture
    // passes entered_. Returning 0 lets the decode go on.
    static_cast<std::vector<int32_t> *>(user)->push_back(msg->id);
    return 0;
}

// Gives each test an initialised decoder with nothing registered, whose entered message ids land
// in entered_. Tests add the main message themselves, since the first registration is often what
// they check.
class DecoderRegistry : public zeltest::LeakChecked {
  protected:
    void SetUp() override {
        LeakChecked::SetUp();
        ASSERT_EQ(protobuf_decoder_init(&dec_, record_msg, ignore_field, &entered_), 0);
    }
    void TearDown() override {
        // Releases the registrations before the base class finishes, the reverse order of SetUp.
        // It also runs after tests that have already called exit, so exit has to accept a decoder
        // that was emptied before.
        protobuf_decoder_exit(&dec_);
        LeakChecked::TearDown();
    }
    // For input that decodes without error: the result code is expected to be 0. Clearing the list
    // first keeps ids from an earlier decode in the same test out of the answer.
    std::vector<int32_t> decode(std::vector<uint8_t> bytes) {
        entered_.clear();
        EXPECT_EQ(protobuf_decoder_decode(&dec_, bytes.data(), static_cast<uint32_t>(bytes.size())),
                  0);
        return entered_;
    }

    protobuf_decoder dec_{};
    std::vector<int32_t> entered_;
};

TEST_F(DecoderRegistry, InitNeedsADecoderAndOneCallback) {
    protobuf_decoder dec{};
    int user = 0;
    EXPECT_EQ(protobuf_decoder_init(nullptr, ignore_msg, ignore_field, nullptr),
              PROTOBUF_DECODER_ERR_INVALID);

    // Plants a pointer that differs from the null passed to the refused call, so a write to
    // user_data before the argument check would show.
    dec.user_data = &user;
    EXPECT_EQ(protobuf_decoder_init(&dec, nullptr, nullptr, nullptr), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(dec.user_data, &user) << "a refused init leaves the decoder as it was";

    // Either callback is enough. The two calls set opposite ones on the same decoder, so the null
    // msg_cb checked below shows that the second init replaced the callback stored by the first.
    EXPECT_EQ(protobuf_decoder_init(&dec, ignore_msg, nullptr, &user), 0);
    EXPECT_EQ(protobuf_decoder_init(&dec, nullptr, ignore_field, &user), 0);
    EXPECT_EQ(dec.msg_cb, nullptr);
    EXPECT_EQ(dec.field_cb, ignore_field);
    EXPECT_EQ(dec.current, nullptr);
    EXPECT_EQ(dec.msgs, nullptr);
    EXPECT_EQ(dec.user_data, &user);
}

// One registration that must fail. The terminator is part of elements where there is one; append
// fills the rest with kUnreadElement.
struct FailingRegistration {
    const char *name;
    bool main_registered; // whether the main message [0] is there before the call
    int32_t id;
    std::vector<int> elements;
    int expected;
};

TEST_F(DecoderRegistry, EveryRefusalLeavesTheRegistryAsItWas) {
    // Several rows fix the order of the checks. {0, 128} as main path breaks two rules, and the
    // range error wins. The sixteen-element row has no terminator: reading one more value would
    // meet 200 and give the element error, not the length error. 1 << 30 has a low byte of 0, so
    // it would pass if it were narrowed before the range check.
    const std::vector<FailingRegistration> rows = {
        {"first registration with id 5", false, 5, {0, -1}, PROTOBUF_DECODER_ERR_INVALID},
        {"first registration with id -1", false, -1, {0, -1}, PROTOBUF_DECODER_ERR_INVALID},
        {"main path of two elements", false, 0, {0, 1, -1}, PROTOBUF_DECODER_ERR_MAIN_PATH},
        {"main path element 128", false, 0, {128, -1}, PROTOBUF_DECODER_ERR_PATH_ELEMENT},
        {"main path: 128 is seen before the count",
         false,
         0,
         {0, 128},
         PROTOBUF_DECODER_ERR_PATH_ELEMENT},
        {"empty main path", false, 0, {-1}, PROTOBUF_DECODER_ERR_PATH_EMPTY},
        {"element 128", true, 1, {0, 128, -1}, PROTOBUF_DECODER_ERR_PATH_ELEMENT},
        {"huge element", true, 1, {0, 1 << 30, -1}, PROTOBUF_DECODER_ERR_PATH_ELEMENT},
        {"empty path", true, 1, {-1}, PROTOBUF_DECODER_ERR_PATH_EMPTY},
        {"empty path ended by -7", true, 1, {-7}, PROTOBUF_DECODER_ERR_PATH_EMPTY},
        {"16 elements, refused before a terminator is read",
         true,
         1,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         PROTOBUF_DECODER_ERR_PATH_TOO_LONG},
        {"17 elements",
         true,
         1,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -1},
         PROTOBUF_DECODER_ERR_PATH_TOO_LONG},
    };
    for (const FailingRegistration &row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the decoder of the previous row's registrations before init starts over, so each
        // row sees just the messages it asks for.
        protobuf_decoder_exit(&dec_);
        ASSERT_EQ(protobuf_decoder_init(&dec_, record_msg, ignore_field, &entered_), 0);
        // Two registrations make the list head differ from the current message, so the snapshot
        // would show a change to either pointer or to the link between them.
        if (row.main_registered) {
            ASSERT_EQ(append(&dec_, 0, {0, -1}), 0);
            ASSERT_EQ(append(&dec_, 3, {0, 3, -1}), 0);
        }
        const std::string before = snapshot(dec_);
        // Counted after the setup, so a difference below can only come from the refused call.
        const size_t live = slab_live_blocks();
        EXPECT_EQ(append(&dec_, row.id, row.elements), row.expected);
        EXPECT_EQ(snapshot(dec_), before);
        EXPECT_EQ(slab_live_blocks(), live) << "the descriptor is released";
    }
}

TEST_F(DecoderRegistry, NullDecoderIsRefused) {
    EXPECT_EQ(protobuf_decoder_append_msg(nullptr, 0, nullptr, 0, -1),
              PROTOBUF_DECODER_ERR_INVALID);
}

TEST_F(DecoderRegistry, WrongFirstIdIsRefusedBeforeAnyAllocation) {
    // With nothing registered, an id other than 0 can be refused without looking at the path. The
    // counter of allocation calls shows this; a count of live blocks would miss a block taken and
    // given back.
    const size_t calls = slab_alloc_calls();
    EXPECT_EQ(protobuf_decoder_append_msg(&dec_, 5, nullptr, 0, -1), PROTOBUF_DECODER_ERR_INVALID);
    EXPECT_EQ(slab_alloc_calls(), calls);
}

TEST_F(DecoderRegistry, AllocationFailureLeavesTheRegistryAsItWas) {
    // The first registration and a later one; the path is read only after the
    // allocation, so a bad path still gives PROTOBUF_DECODER_ERR_NO_MEMORY when the
    // allocation fails.
    for (bool main_registered : {false, true}) {
        SCOPED_TRACE(main_registered ? "nested message" : "main message");
        protobuf_decoder_exit(&dec_);
        ASSERT_EQ(protobuf_decoder_init(&dec_, record_msg, ignore_field, &entered_), 0);
        if (main_registered) {
            ASSERT_EQ(append(&dec_, 0, {0, -1}), 0);
        }
        // The first registration must have id 0. The nested pass uses 4, which is accepted only
        // once the main message is there.
        const int32_t id = main_registered ? 4 : 0;
        const std::vector<int> path =
            main_registered ? std::vector<int>{0, 3, -1} : std::vector<int>{0, -1};
        const std::string before = snapshot(dec_);
        const size_t live = slab_live_blocks();
        // The second path would be refused for its element 128 if memory were available, so
        // getting the memory error for both shows which step comes first.
        for (const std::vector<int> &elements : {path, std::vector<int>{128, -1}}) {
            // Armed again for each attempt, so that the first allocation of that one registration
            // fails.
            slab_fail_nth(1);
            EXPECT_EQ(append(&dec_, id, elements), PROTOBUF_DECODER_ERR_NO_MEMORY);
            EXPECT_EQ(snapshot(dec_), before);
            EXPECT_EQ(slab_live_blocks(), live);
        }
        // Turns the failure off before the same registration is repeated with its good path.
        slab_fail_nth(0);
        const size_t calls = slab_alloc_calls();
        EXPECT_EQ(append(&dec_, id, path), 0) << "works again once memory is there";
        EXPECT_EQ(slab_alloc_calls() - calls, 1u) << "one allocation, the one failed above";
    }
}

TEST_F(DecoderRegistry, FirstRegistrationIsTheCurrentMainMessage) {
    ASSERT_EQ(protobuf_decoder_append_msg(&dec_, 0, nullptr, 7, -1), 0);
    // With a single registration the list head is the main message. The pointer is kept to compare
    // with current and next after a second one has taken over the head.
    const protobuf_decoder_msg *main = dec_.msgs;
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(dec_.current, main);
    EXPECT_EQ(main->id, 0);
    EXPECT_EQ(main->is_main, 1);
    EXPECT_EQ(main->next, nullptr);
    // One element, the end byte -1 and fourteen zeros make up the 16 bytes. The main path is
    // stored as given, here with 7 instead of the usual 0.
    EXPECT_EQ(path_bytes(*main), "7 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ");

    ASSERT_EQ(protobuf_decoder_append_msg(&dec_, 4, nullptr, 7, 3, -1), 0);
    const protobuf_decoder_msg *nested = dec_.msgs;
    EXPECT_EQ(dec_.current, main) << "later registrations do not become current";
    EXPECT_EQ(nested->next, main) << "newest first";
    EXPECT_EQ(nested->id, 4);
    EXPECT_EQ(nested->is_main, 0);
    EXPECT_EQ(path_bytes(*nested), "7 3 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 ");
}

TEST_F(DecoderRegistry, TheRootIsWhateverTheMainPathSays) {
    ASSERT_EQ(protobuf_decoder_append_msg(&dec_, 0, nullptr, 7, -1), 0);
    ASSERT_EQ(protobuf_decoder_append_msg(&dec_, 4, nullptr, 7, 3, -1), 0);
    // Registered last, so it stands first in the list. A lookup that ignored the root and compared
    // just the 3 would find this one and enter 5 instead of 4.
    ASSERT_EQ(protobuf_decoder_append_msg(&dec_, 5, nullptr, 0, 3, -1), 0);
    // Field 3 holding field 1 = 1: entered through [7, 3], never through [0, 3].
    EXPECT_EQ(decode({0x1A, 0x02, 0x08, 0x01}), (std::vector<int32_t>{0, 4}));
}

TEST_F(DecoderRegistry, RegistrationsAreNotComparedWithEachOther) {
    ASSERT_EQ(append(&dec_, 0, {0, -1}), 0);
    EXPECT_EQ(append(&dec_, 0, {0, -1}), 0) << "a second id 0";
    EXPECT_EQ(append(&dec_, -3, {0, 2, -1}), 0) << "a negative id";
    EXPECT_EQ(append(&dec_, 9, {5, 3, -1}), 0) << "a path not under the root";
    EXPECT_EQ(append(&dec_, 10, {0, 1, 2, -1}), 0) << "a path whose parent is not registered";
    EXPECT_EQ(dec_.current->is_main, 1);
    EXPECT_EQ(dec_.current->next, nullptr) << "the first registration stays current";
    // [5, 3] and [0, 1, 2] are never entered: only -3 in field 2 is.
    EXPECT_EQ(decode({0x1A, 0x02, 0x08, 0x01, 0x0A, 0x02, 0x12, 0x00, 0x12, 0x00}),
              (std::vector<int32_t>{0, -3}));
}

TEST_F(DecoderRegistry, SamePathTwiceTheNewerIsEntered) {
    ASSERT_EQ(append(&dec_, 0, {0, -1}), 0);
    ASSERT_EQ(append(&dec_, 1, {0, 3, -1}), 0);
    ASSERT_EQ(append(&dec_, 2, {0, 3, -1}), 0);
    // The list holds the newest registration first, and the first match is taken: id 2 hides id 1
    // without removing it.
    EXPECT_EQ(decode({0x1A, 0x02, 0x08, 0x01}), (std::vector<int32_t>{0, 2}));
}

TEST_F(DecoderRegistry, PathLimits) {
    ASSERT_EQ(append(&dec_, 0, {0, -1}), 0);
    // 127 is the largest value an int8_t path byte can hold; 128 would turn negative there and
    // look like an end byte.
    ASSERT_EQ(append(&dec_, 127, {0, 127, -1}), 0);
    EXPECT_EQ(path_bytes(*dec_.msgs), "0 127 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 ");
    EXPECT_EQ(append(&dec_, 128, {0, 128, -1}), PROTOBUF_DECODER_ERR_PATH_ELEMENT);

    // [0, 1], [0, 1, 2], ... up to 15 elements, each with its length as id.
    std::vector<int> path = {0};
    // Element count, id and last field number move together: the first pass registers [0, 1] as id
    // 2, the last one [0, 1, ..., 14] as id 15.
    for (int32_t elements = 2; elements <= PROTOBUF_DECODER_MAX_PATH; ++elements) {
        path.push_back(elements - 1);
        std::vector<int> terminated = path;
        terminated.push_back(-1);
        ASSERT_EQ(append(&dec_, elements, terminated), 0);
    }
    // Fifteen elements and the end byte fill the 16 bytes exactly, which is why the limit is 15.
    EXPECT_EQ(path_bytes(*dec_.msgs), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 -1 ");

    // The 15-element message sits 14 levels below the main message and is
    // entered there: field k of level k - 1 holds level k.
    std::vector<uint8_t> bytes = {0x08, 0x01};
    // Builds from the inside out: field 14 is wrapped around 08 01 first and gives 72 02 08 01,
    // then field 13 goes around that, and field 1 ends up outermost.
    for (int level = 14; level >= 1; --level) {
        bytes = zeltest::len_field(level, bytes);
    }
    // Entering goes from the outside in, so the ids rise from 2 to 15 after the main message. Id
    // 127 is absent because the bytes hold no field 127.
    std::vector<int32_t> expected = {0};
    for (int32_t id = 2; id <= PROTOBUF_DECODER_MAX_PATH; ++id) {
        expected.push_back(id);
    }
    EXPECT_EQ(decode(bytes), expected);
}

TEST_F(DecoderRegistry, RootOf127) {
    ASSERT_EQ(append(&dec_, 0, {127, -1}), 0);
    ASSERT_EQ(append(&dec_, 1, {127, 3, -1}), 0);
    // The root number does not appear in the bytes. It is just the first element of each path
    // looked up, so field 3 is searched as [127, 3].
    EXPECT_EQ(decode({0x1A, 0x02, 0x08, 0x01}), (std::vector<int32_t>{0, 1}));
}

TEST_F(DecoderRegistry, SixteenElementsWithoutTerminatorAreRefused) {
    ASSERT_EQ(protobuf_decoder_append_msg(&dec_, 0, nullptr, 0, -1), 0);
    const std::string before = snapshot(dec_);
    // Called directly, without the filler that append adds: there is no seventeenth argument, so
    // the refusal has to come from the sixteen values alone.
    EXPECT_EQ(protobuf_decoder_append_msg(&dec_, 1, nullptr, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                          12, 13, 14, 15),
              PROTOBUF_DECODER_ERR_PATH_TOO_LONG);
    EXPECT_EQ(snapshot(dec_), before);
}

// The header's array form passes exactly `count` elements, however many the array holds.
TEST_F(DecoderRegistry, ArrayFormCountsItsElements) {
    const int path[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    ASSERT_EQ(protobuf_decoder_append_msg_array(&dec_, 0, path, 1), 0);
    const struct {
        size_t count;
        int rc;
    } rows[] = {{0, PROTOBUF_DECODER_ERR_PATH_EMPTY},
                {16, PROTOBUF_DECODER_ERR_PATH_TOO_LONG},
                {20, PROTOBUF_DECODER_ERR_PATH_TOO_LONG},
                {15, PROTOBUF_DECODER_OK},
                {2, PROTOBUF_DECODER_OK}};
    for (const auto &row : rows) {
        EXPECT_EQ(protobuf_decoder_append_msg_array(&dec_, 7, path, row.count), row.rc)
            << row.count;
    }
    // A null array is allowed with a count of 0 and gives the same code as an empty path.
    EXPECT_EQ(protobuf_decoder_append_msg_array(&dec_, 8, nullptr, 0),
              PROTOBUF_DECODER_ERR_PATH_EMPTY);
    // The newest descriptor is still the one from count 2: two elements of the twenty, and the
    // refused null array added nothing.
    EXPECT_EQ(path_bytes(*dec_.msgs), "0 1 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 ");
}

TEST_F(DecoderRegistry, ExitReleasesEverythingButTheUserData) {
    protobuf_decoder_exit(nullptr);

    ASSERT_EQ(append(&dec_, 0, {0, -1}), 0);
    ASSERT_EQ(append(&dec_, 1, {0, 1, -1}), 0);
    ASSERT_EQ(append(&dec_, 2, {0, 1, 2, -1}), 0);
    const size_t live = slab_live_blocks();
    protobuf_decoder_exit(&dec_);
    // One block for each of the three registrations; the decoder itself is a member of the fixture
    // and is not released.
    EXPECT_EQ(slab_live_blocks(), live - 3);
    EXPECT_EQ(dec_.msg_cb, nullptr);
    EXPECT_EQ(dec_.field_cb, nullptr);
    EXPECT_EQ(dec_.current, nullptr);
    EXPECT_EQ(dec_.msgs, nullptr);
    EXPECT_EQ(dec_.user_data, &entered_);

    uint8_t bytes[] = {0x08, 0x01};
    EXPECT_EQ(protobuf_decoder_decode(&dec_, bytes, sizeof bytes), PROTOBUF_DECODER_ERR_INVALID)
        << "nothing registered any more";
    // A second exit finds an empty list and changes nothing. TearDown adds a third one.
    protobuf_decoder_exit(&dec_);
    EXPECT_EQ(dec_.user_data, &entered_);
}

// Filled by the callbacks through their user pointer. The null defaults make a callback that was
// not called fail the comparisons.
struct Seen {
    void *msg_user = nullptr;
    void *field_user = nullptr;
    protobuf_decoder *msg_dec = nullptr;
    protobuf_decoder *field_dec = nullptr;
};

TEST_F(DecoderRegistry, UserDataReachesBothCallbacks) {
    Seen seen;
    protobuf_decoder dec{};
    // The lambdas capture nothing, which lets them convert to plain function pointers; the user
    // pointer is their only way to reach seen.
    ASSERT_EQ(protobuf_decoder_init(
                  &dec,
                  [](protobuf_decoder *d, const protobuf_decoder_msg *, void *user) {
                      static_cast<Seen *>(user)->msg_user = user;
                      static_cast<Seen *>(user)->msg_dec = d;
                      return 0;
                  },
                  [](protobuf_decoder *d, protobuf_decoder_field *, void *user) {
                      static_cast<Seen *>(user)->field_user = user;
                      static_cast<Seen *>(user)->field_dec = d;
                      return 0;
                  },
                  &seen),
              0);
    ASSERT_EQ(append(&dec, 0, {0, -1}), 0);
    uint8_t bytes[] = {0x08, 0x01};
    EXPECT_EQ(protobuf_decoder_decode(&dec, bytes, sizeof bytes), 0);
    EXPECT_EQ(seen.msg_user, &seen);
    EXPECT_EQ(seen.field_user, &seen);
    EXPECT_EQ(seen.msg_dec, &dec);
    EXPECT_EQ(seen.field_dec, &dec);
    // This decoder is local to the test, so TearDown does not release its registration.
    protobuf_decoder_exit(&dec);
}

} // namespace
