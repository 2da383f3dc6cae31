// The deepest decode there can be, on a small stack. The decoder recurses once per
// registered level, and a path holds at most 15 elements: the main message and 14
// nested ones. Decoded in a thread with a 16 KiB stack (PTHREAD_STACK_MIN on the
// target), with field callbacks that call every reader that fits, it must finish;
// the stack it took from the thread's entry to the deepest callback is printed.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "support.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

namespace {

// AddressSanitizer puts a red zone around every local and keeps its own frames on
// the same stack, so that build gets four times the room; the figure that matters
// is the one of the plain builds, the target's among them.
#if defined(__SANITIZE_ADDRESS__)
#define ZELTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELTEST_ASAN 1
#endif
#endif
#ifdef ZELTEST_ASAN
constexpr size_t kStackBytes = 4 * 16384;
#else
constexpr size_t kStackBytes = 16384;
#endif
constexpr int kLevels = PROTOBUF_DECODER_MAX_PATH; // the main message and 14 nested
constexpr int kNestField = 15;                     // the field each level nests in

// One level's fields, of every type, then the next level.
struct Values {
    std::deque<uint32_t> u32;
    std::deque<uint64_t> u64;
};

void append_level(protobuf_encoder *enc, int level, Values &keep) {
    const uint32_t *u32 = &keep.u32.emplace_back(static_cast<uint32_t>(level) * 1000u);
    const uint64_t *u64 = &keep.u64.emplace_back(uint64_t{1} << 63 | static_cast<uint64_t>(level));
    ASSERT_EQ(protobuf_encoder_append_bool(enc, 1, nullptr, true), 0);
    ASSERT_EQ(protobuf_encoder_append_enumval(enc, 2, nullptr, level), 0);
    ASSERT_EQ(protobuf_encoder_append_uint32(enc, 3, nullptr, u32), 0);
    ASSERT_EQ(protobuf_encoder_append_uint64(enc, 4, nullptr, u64), 0);
    ASSERT_EQ(protobuf_encoder_append_fixed32(enc, 5, nullptr, u32), 0);
    ASSERT_EQ(protobuf_encoder_append_fixed64(enc, 6, nullptr, u64), 0);
    ASSERT_EQ(protobuf_encoder_append_string(enc, 7, nullptr, "\xe2\x82\xac level"), 0);
    static const uint8_t blob[] = {0, 1, 2, 3};
    ASSERT_EQ(protobuf_encoder_append_bytes(enc, 8, nullptr, blob, sizeof blob), 0);
    if (level + 1 < kLevels) {
        ASSERT_EQ(protobuf_encoder_append_submsg_start(enc, kNestField), 0);
        append_level(enc, level + 1, keep);
        ASSERT_EQ(protobuf_encoder_append_submsg_end(enc), 0);
    }
}

std::vector<uint8_t> deepest_message() {
    Values keep;
    protobuf_encoder enc;
    EXPECT_EQ(protobuf_encoder_init(&enc), 0);
    EXPECT_EQ(protobuf_encoder_append_main_msg(&enc), 0);
    append_level(&enc, 0, keep);
    uint8_t *out = nullptr;
    uint32_t out_len = 0;
    EXPECT_EQ(protobuf_encoder_encode(&enc, &out, &out_len), 0);
    protobuf_encoder_exit(&enc);
    std::vector<uint8_t> wire(out, out + out_len);
    slab_cbcontext_free(out, __FILE__, __LINE__);
    return wire;
}

// What the thread does and finds.
struct DeepRun {
    const std::vector<uint8_t> *wire = nullptr;
    int rc = -1;
    int messages = 0;
    int fields = 0;
    int reads_failed = 0;
    int deepest_id = -1;
    uintptr_t entry = 0;  // a local's address at the thread's entry
    uintptr_t lowest = 0; // the lowest local address seen in a callback
};

void note_stack(DeepRun *run) {
    volatile char here = 0;
    auto at = reinterpret_cast<uintptr_t>(&here);
    if (run->lowest == 0 || at < run->lowest) {
        run->lowest = at;
    }
}

int on_msg(protobuf_decoder *, const protobuf_decoder_msg *msg, void *user) {
    auto *run = static_cast<DeepRun *>(user);
    ++run->messages;
    run->deepest_id = msg->id > run->deepest_id ? msg->id : run->deepest_id;
    note_stack(run);
    return 0;
}

// Every reader that fits the wire type, the copies released at once.
int on_field(protobuf_decoder *, protobuf_decoder_field *f, void *user) {
    auto *run = static_cast<DeepRun *>(user);
    ++run->fields;
    note_stack(run);
    int failed = 0;
    switch (f->wire_type) {
    case PROTOBUF_WIRE_VARINT: {
        bool b = false;
        int32_t e = 0;
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        failed += protobuf_decoder_read_bool(f, nullptr, &b) != 0;
        failed += protobuf_decoder_read_enumval(f, nullptr, &e) != 0;
        failed += protobuf_decoder_read_uint32(f, nullptr, &u32) != 0;
        failed += protobuf_decoder_read_uint64(f, nullptr, &u64) != 0;
        break;
    }
    case PROTOBUF_WIRE_FIXED32: {
        uint32_t v = 0;
        failed += protobuf_decoder_read_fixed32(f, nullptr, &v) != 0;
        break;
    }
    case PROTOBUF_WIRE_FIXED64: {
        uint64_t v = 0;
        failed += protobuf_decoder_read_fixed64(f, nullptr, &v) != 0;
        break;
    }
    case PROTOBUF_WIRE_LEN: {
        char *text = nullptr;
        uint8_t *bytes = nullptr;
        uint64_t length = 0;
        if (f->field_number == 7) {
            failed += protobuf_decoder_read_string(f, nullptr, &text) != 0;
        }
        failed += protobuf_decoder_read_bytes(f, nullptr, &bytes, &length) != 0;
        slab_cbcontext_free(text, __FILE__, __LINE__);
        slab_cbcontext_free(bytes, __FILE__, __LINE__);
        break;
    }
    default:
        ++failed;
        break;
    }
    run->reads_failed += failed;
    return 0;
}

void *decode_deepest(void *arg) {
    auto *run = static_cast<DeepRun *>(arg);
    volatile char entry = 0;
    run->entry = reinterpret_cast<uintptr_t>(&entry);

    protobuf_decoder dec;
    if (protobuf_decoder_init(&dec, on_msg, on_field, run) != 0) {
        return nullptr;
    }
    // [0], [0, 15], [0, 15, 15], ... up to 15 elements, each level its own id.
    int p[kLevels];
    for (int level = 0; level < kLevels; ++level) {
        for (int i = 0; i <= level; ++i) {
            p[i] = i == 0 ? 0 : kNestField;
        }
        if (protobuf_decoder_append_msg_array(&dec, level, p, static_cast<size_t>(level) + 1) !=
            0) {
            protobuf_decoder_exit(&dec);
            return nullptr;
        }
    }
    run->rc =
        protobuf_decoder_decode(&dec, run->wire->data(), static_cast<uint32_t>(run->wire->size()));
    protobuf_decoder_exit(&dec);
    return nullptr;
}

class SmallStack : public zeltest::LeakChecked {};

TEST_F(SmallStack, FifteenRegisteredLevelsDecodeIn16KiB) {
    const std::vector<uint8_t> wire = deepest_message();
    DeepRun run;
    run.wire = &wire;

    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kStackBytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, decode_deepest, &run), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);

    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.messages, kLevels);
    EXPECT_EQ(run.deepest_id, kLevels - 1);
    // Eight fields a level; the nested message itself is entered, not a field.
    EXPECT_EQ(run.fields, 8 * kLevels);
    EXPECT_EQ(run.reads_failed, 0);
    ASSERT_NE(run.lowest, 0u);
    std::printf("%d levels, a %zu-byte message: %lu bytes of stack from the thread's entry to "
                "the deepest callback, of %zu\n",
                kLevels, wire.size(), static_cast<unsigned long>(run.entry - run.lowest),
                kStackBytes);
}

} // namespace
