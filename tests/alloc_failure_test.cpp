// Every allocation failed, everywhere.
//
// For each operation that allocates (the main message, a nested start, each of
// the eight typed appends, the encode, a registration of the main and of a nested
// message, read_string and read_bytes), and then for a whole round trip through
// encoder and decoder: count the allocations of an undisturbed run, fail each one
// in turn, and check that the call that meets the failure returns its documented
// code, leaves its records as they were (the deepest depth after a failed start
// aside), leaks nothing, and that once the failure has passed the same call goes
// through and the output is that of the undisturbed run.
//
// The suites of each area fail single calls; this one sweeps every operation in one
// table, follows a failure through a whole exchange, and checks that the sweep
// reaches every allocation call the library's sources make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "encoder_helpers.h"
#include "support.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

namespace {

using zeltest::Bytes;
using zeltest::EncoderImage;
using zeltest::hex;
using zeltest::Script;

// ---------------------------------------------------------------------------
// Allocation sites: the allocator calls in the library's sources, and the ones
// the blocks alive at a moment came from.

const char *const kAllocators[] = {"slab_dcalloc(", "slab_dmalloc(", "slab_dstrndup("};

// "protobuf_encode.cpp:132" for every allocator call in src/, by the line that
// carries its __LINE__.
std::set<std::string> sites_in_source() {
    namespace fs = std::filesystem;
    std::string self = __FILE__;
    fs::path src = fs::path(self.substr(0, self.rfind("/tests/"))) / "src";
    std::set<std::string> sites;
    for (const fs::directory_entry &entry : fs::directory_iterator(src)) {
        if (entry.path().extension() != ".cpp") {
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        bool open_call = false;
        for (int number = 1; std::getline(in, line); ++number) {
            for (const char *name : kAllocators) {
                open_call = open_call || line.find(name) != std::string::npos;
            }
            if (open_call && line.find("__LINE__") != std::string::npos) {
                sites.insert(entry.path().filename().string() + ":" + std::to_string(number));
                open_call = false;
            }
        }
    }
    return sites;
}

// The sites of the blocks alive now, as the allocator lists them ("N bytes,
// /path/file.cpp:line"), reduced to file name and line.
std::set<std::string> live_sites() {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    slab_report_live(out);
    std::fclose(out);
    std::set<std::string> sites;
    std::istringstream lines(std::string(text, size));
    std::free(text);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(", ");
        if (at == std::string::npos) {
            continue;
        }
        std::string where = line.substr(at + 2);
        size_t slash = where.rfind('/');
        sites.insert(slash == std::string::npos ? where : where.substr(slash + 1));
    }
    return sites;
}

// ---------------------------------------------------------------------------
// Pictures of the records, for "left as it was".

// The encoder as EncoderImage sees it, optionally without the deepest depth and
// without the sizes that an encode stores in the main node and the nested starts.
std::string picture(const protobuf_encoder &enc, bool with_deepest = true, bool with_sizes = true) {
    EncoderImage image(enc);
    if (!with_deepest) {
        image.deepest_depth = 0;
    }
    if (!with_sizes) {
        for (zeltest::NodeImage &node : image.nodes) {
            if (node.kind == PROTOBUF_ENCODER_KIND_MAIN_MSG ||
                node.kind == PROTOBUF_ENCODER_KIND_SUBMSG_START) {
                node.payload_len = 0;
                node.varint.clear();
                node.varint_len = 0;
            }
        }
    }
    std::ostringstream os;
    os << image;
    for (const protobuf_encoder_node *link : image.links) {
        os << " " << link;
    }
    return os.str();
}

std::string picture(const protobuf_decoder &dec) {
    std::ostringstream os;
    os << "msg_cb " << (dec.msg_cb != nullptr) << " field_cb " << (dec.field_cb != nullptr)
       << " current " << dec.current << " msgs " << dec.msgs << " user " << dec.user_data;
    for (const protobuf_decoder_msg *m = dec.msgs; m != nullptr; m = m->next) {
        os << "\n  " << m << " id " << m->id << " main " << unsigned{m->is_main} << " next "
           << m->next << " path " << hex(reinterpret_cast<const uint8_t *>(m->path), 16);
    }
    return os.str();
}

// ---------------------------------------------------------------------------
// What the decodes of this file report: every message entered and every field with
// its value, strings and bytes read through the readers.

struct Log {
    std::string text;
    // When set, called instead of the plain reader for strings and bytes, so that a
    // test can fail and retry the reader inside the callback.
    std::function<int(const protobuf_decoder_field *, std::string *)> read_payload;
};

// Strings sit in fields 2, 7 and 12, bytes in the other length-delimited fields.
bool is_string_field(uint8_t number) {
    return number == 2 || number == 7 || number == 12;
}

int plain_read_payload(const protobuf_decoder_field *f, std::string *out) {
    if (is_string_field(f->field_number)) {
        char *text = nullptr;
        int rc = protobuf_decoder_read_string(f, nullptr, &text);
        if (rc == 0) {
            *out = "\"" + std::string(text, static_cast<size_t>(f->value)) + "\"";
            slab_cbcontext_free(text, __FILE__, __LINE__);
        }
        return rc;
    }
    uint8_t *block = nullptr;
    uint64_t length = 0;
    int rc = protobuf_decoder_read_bytes(f, nullptr, &block, &length);
    if (rc == 0) {
        *out = "[" + hex(block, static_cast<size_t>(length)) + "]";
        slab_cbcontext_free(block, __FILE__, __LINE__);
    }
    return rc;
}

int log_msg(protobuf_decoder *, const protobuf_decoder_msg *msg, void *user) {
    static_cast<Log *>(user)->text += "msg " + std::to_string(msg->id) + "; ";
    return 0;
}

int log_field(protobuf_decoder *, protobuf_decoder_field *f, void *user) {
    auto *log = static_cast<Log *>(user);
    std::string value;
    int rc = 0;
    switch (f->wire_type) {
    case PROTOBUF_WIRE_VARINT: {
        uint64_t v = 0;
        rc = protobuf_decoder_read_uint64(f, nullptr, &v);
        value = std::to_string(v);
        break;
    }
    case PROTOBUF_WIRE_FIXED64: {
        uint64_t v = 0;
        rc = protobuf_decoder_read_fixed64(f, nullptr, &v);
        value = std::to_string(v);
        break;
    }
    case PROTOBUF_WIRE_FIXED32: {
        uint32_t v = 0;
        rc = protobuf_decoder_read_fixed32(f, nullptr, &v);
        value = std::to_string(v);
        break;
    }
    default:
        rc = log->read_payload ? log->read_payload(f, &value) : plain_read_payload(f, &value);
        break;
    }
    if (rc != 0) {
        return rc;
    }
    log->text +=
        std::to_string(f->msg->id) + "." + std::to_string(f->field_number) + "=" + value + "; ";
    return 0;
}

// ---------------------------------------------------------------------------
// The message every encoder operation works on, with every type, nesting, an empty
// string, an empty bytes field and a payload long enough for a two-byte length.

const std::string kLong(300, 'z');

void whole_message(Script &s) {
    s.main_msg()
        .boolean(1, true)
        .enumval(2, 150)
        .uint32(3, 0xffffffffu)
        .uint64(4, 0xffffffffffffffffULL)
        .fixed32(5, 0x01020304u)
        .fixed64(6, 0x0102030405060708ULL)
        .string(7, "gr\xc3\xbc\xc3\x9f")
        .bytes(8, {0x00, 0xff})
        .start(9)
        .uint32(1, 150)
        .string(2, "")
        .bytes(3, {})
        .start(4)
        .string(2, kLong)
        .bytes(3, Bytes(130, 0xab))
        .end()
        .end()
        .start(10)
        .end()
        .string(12, "tail");
}

// The registrations that enter every nested message of whole_message().
struct Registration {
    int32_t id;
    std::vector<int> path; // ended by -1
};
const std::vector<Registration> kRegistry = {
    {0, {0, -1}},
    {9, {0, 9, -1}},
    // Never entered: registered before another of the same path, which is found
    // first, and one that leads nowhere.
    {99, {0, 9, 4, -1}},
    {94, {0, 9, 4, -1}},
    {10, {0, 10, -1}},
    {50, {0, 5, 1, -1}}};

int register_one(protobuf_decoder *dec, const Registration &r) {
    return protobuf_decoder_append_msg_array(dec, r.id, r.path.data(), r.path.size());
}

class AllocationFailure : public zeltest::LeakChecked {};

// ---------------------------------------------------------------------------
// One operation at a time.

// Where an operation runs: an encoder, a decoder and the outputs they give.
struct Bench {
    Script script; // whole_message()
    protobuf_encoder enc{};
    protobuf_decoder dec{};
    Log log;
    uint8_t *out = nullptr;
    uint32_t out_len = 0xdeadu;
    size_t next_step = 0;         // of the script
    size_t next_registration = 0; // of kRegistry

    Bench() {
        whole_message(script);
        protobuf_encoder_init(&enc);
        protobuf_decoder_init(&dec, log_msg, log_field, &log);
    }
    ~Bench() {
        protobuf_encoder_exit(&enc);
        protobuf_decoder_exit(&dec);
        slab_cbcontext_free(out, __FILE__, __LINE__);
    }
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    void run_steps_until(size_t end) {
        for (; next_step < end; ++next_step) {
            ASSERT_EQ(script.run(next_step, &enc), 0) << "step " << next_step;
        }
    }
    void register_until(size_t end) {
        for (; next_registration < end; ++next_registration) {
            ASSERT_EQ(register_one(&dec, kRegistry[next_registration]), 0);
        }
    }
    size_t step_of(protobuf_encoder_kind kind, size_t from = 0) const {
        for (size_t i = from; i < script.size(); ++i) {
            if (script.kind(i) == kind) {
                return i;
            }
        }
        ADD_FAILURE() << "no step " << zeltest::kind_name(kind);
        return script.size();
    }
    // The encoded message and the decode of it, as text.
    std::string finish() {
        run_steps_until(script.size());
        if (out == nullptr) {
            EXPECT_EQ(protobuf_encoder_encode(&enc, &out, &out_len), 0);
        }
        register_until(kRegistry.size());
        log.text.clear();
        EXPECT_EQ(protobuf_decoder_decode(&dec, out, out_len), 0);
        return hex(out, out_len) + "\n" + log.text;
    }
};

struct Operation {
    const char *name;
    int documented; // the code when its allocation fails
    // Brings the bench to the operation, runs it, pictures what it must leave alone.
    std::function<void(Bench &)> prepare;
    std::function<int(Bench &)> act;
    std::function<std::string(const Bench &)> picture;
};

Operation append_step(protobuf_encoder_kind kind) {
    const bool is_start = kind == PROTOBUF_ENCODER_KIND_SUBMSG_START;
    // The start opens a level below the deepest one so far: its failure raises the
    // deepest depth, the one change a failed append is allowed.
    auto where = [kind, is_start](const Bench &b) {
        return is_start ? b.step_of(kind, b.step_of(kind) + 1) : b.step_of(kind);
    };
    return {zeltest::kind_name(kind), PROTOBUF_ENCODER_ERR_NO_MEMORY,
            [where](Bench &b) { b.run_steps_until(where(b)); },
            [](Bench &b) {
                int rc = b.script.run(b.next_step, &b.enc);
                b.next_step += rc == 0 ? 1 : 0;
                return rc;
            },
            [is_start](const Bench &b) { return picture(b.enc, !is_start); }};
}

std::vector<Operation> operations() {
    std::vector<Operation> ops;
    ops.push_back(append_step(PROTOBUF_ENCODER_KIND_MAIN_MSG));
    ops.push_back(append_step(PROTOBUF_ENCODER_KIND_SUBMSG_START));
    for (protobuf_encoder_kind kind : zeltest::kValueKinds) {
        ops.push_back(append_step(kind));
    }
    ops.push_back({"encode", PROTOBUF_ENCODER_ERR_OUTPUT,
                   [](Bench &b) { b.run_steps_until(b.script.size()); },
                   [](Bench &b) { return protobuf_encoder_encode(&b.enc, &b.out, &b.out_len); },
                   [](const Bench &b) {
                       return picture(b.enc, true, false) + " out " +
                              std::to_string(reinterpret_cast<uintptr_t>(b.out)) + " " +
                              std::to_string(b.out_len);
                   }});
    for (size_t index : {size_t{0}, size_t{2}}) {
        ops.push_back({index == 0 ? "register the main message" : "register a nested message",
                       PROTOBUF_DECODER_ERR_NO_MEMORY,
                       [index](Bench &b) { b.register_until(index); },
                       [](Bench &b) {
                           int rc = register_one(&b.dec, kRegistry[b.next_registration]);
                           b.next_registration += rc == 0 ? 1 : 0;
                           return rc;
                       },
                       [](const Bench &b) { return picture(b.dec); }});
    }
    return ops;
}

TEST_F(AllocationFailure, EachOperationReportsItAndLeavesItsRecordsAlone) {
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        std::string undisturbed;
        size_t allocations = 0;
        {
            Bench b;
            op.prepare(b);
            allocations = zeltest::count_allocations([&] { EXPECT_EQ(op.act(b), 0); });
            undisturbed = b.finish();
        }
        // Every one of them makes exactly one block.
        EXPECT_EQ(allocations, 1u);

        zeltest::for_each_allocation_failure(allocations, [&](size_t k) {
            Bench b;
            op.prepare(b);
            const std::string before = op.picture(b);
            const size_t live = slab_live_blocks();
            slab_fail_nth(k);
            EXPECT_EQ(op.act(b), op.documented);
            slab_fail_nth(0);
            EXPECT_EQ(slab_live_blocks(), live);
            EXPECT_EQ(op.picture(b), before);
            EXPECT_EQ(op.act(b), 0) << "once the failure has passed";
            EXPECT_EQ(b.finish(), undisturbed);
        });
    }
}

// The deepest depth is the one thing a failed start changes: to the level the
// start would have opened.
TEST_F(AllocationFailure, AFailedStartRaisesTheDeepestDepthAndNothingElse) {
    Bench b;
    const Operation op = append_step(PROTOBUF_ENCODER_KIND_SUBMSG_START);
    op.prepare(b);
    ASSERT_EQ(b.enc.depth, 1);
    ASSERT_EQ(b.enc.deepest_depth, 1);
    slab_fail_nth(1);
    EXPECT_EQ(op.act(b), PROTOBUF_ENCODER_ERR_NO_MEMORY);
    EXPECT_EQ(b.enc.depth, 1);
    EXPECT_EQ(b.enc.deepest_depth, 2);
}

// A failed encode leaves the caller's pointer and length alone, and the encode can
// be called again for the same bytes, after a success too.
TEST_F(AllocationFailure, EncodeAgainAfterAFailureGivesTheSameBytes) {
    Bench b;
    b.run_steps_until(b.script.size());
    slab_fail_nth(1);
    ASSERT_EQ(protobuf_encoder_encode(&b.enc, &b.out, &b.out_len), PROTOBUF_ENCODER_ERR_OUTPUT);
    EXPECT_EQ(b.out, nullptr);
    EXPECT_EQ(b.out_len, 0xdeadu);
    ASSERT_EQ(protobuf_encoder_encode(&b.enc, &b.out, &b.out_len), 0);
    uint8_t *again = nullptr;
    uint32_t again_len = 0;
    ASSERT_EQ(protobuf_encoder_encode(&b.enc, &again, &again_len), 0);
    EXPECT_EQ(hex(again, again_len), hex(b.out, b.out_len));
    slab_cbcontext_free(again, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// The readers, called where a caller calls them: inside a field callback.

struct ReaderCase {
    const char *name;
    Bytes message; // fields 2 (string) and 3 (bytes) of the main message
};

const ReaderCase kReaderCases[] = {
    {"short", {0x12, 0x02, 'h', 'i', 0x1a, 0x03, 0x01, 0x00, 0x02}},
    {"empty", {0x12, 0x00, 0x1a, 0x00}},
    {"long", zeltest::cat({zeltest::len_field(2, Bytes(200, 'q')),
                           zeltest::len_field(3, Bytes(300, 0x5a))})},
};

// Every string and bytes read of a decode fails in turn: the reader returns its
// code, leaves the output place alone and allocates nothing that stays; the same
// read, once the failure has passed, gives what the undisturbed decode gave.
TEST_F(AllocationFailure, ReadersInsideACallbackFailAndRetry) {
    for (const ReaderCase &row : kReaderCases) {
        SCOPED_TRACE(row.name);
        Log log;
        protobuf_decoder dec;
        ASSERT_EQ(protobuf_decoder_init(&dec, log_msg, log_field, &log), 0);
        ASSERT_EQ(protobuf_decoder_append_msg(&dec, 0, nullptr, 0, -1), 0);
        auto decode = [&] {
            log.text.clear();
            EXPECT_EQ(protobuf_decoder_decode(&dec, row.message.data(),
                                              static_cast<uint32_t>(row.message.size())),
                      0);
            return log.text;
        };

        // Each read asks for no more than its payload, and a NUL for a string.
        size_t largest = 0;
        log.read_payload = [&largest](const protobuf_decoder_field *f, std::string *out) {
            slab_reset_largest_request();
            int rc = plain_read_payload(f, out);
            largest = std::max(largest, slab_largest_request());
            EXPECT_LE(slab_largest_request(),
                      f->value + (is_string_field(f->field_number) ? 1u : 0u));
            return rc;
        };
        std::string undisturbed;
        const size_t reads = zeltest::count_allocations([&] { undisturbed = decode(); });
        EXPECT_EQ(reads, 2u);
        EXPECT_GE(largest, row.message.size() > 100 ? 300u : 0u);

        zeltest::for_each_allocation_failure(reads, [&](size_t k) {
            size_t calls = 0;
            int failures = 0;
            log.read_payload = [&](const protobuf_decoder_field *f, std::string *out) {
                const bool is_string = is_string_field(f->field_number);
                char *text = reinterpret_cast<char *>(0x1);
                uint8_t *block = reinterpret_cast<uint8_t *>(0x1);
                uint64_t length = 77;
                const size_t live = slab_live_blocks();
                if (++calls == k) {
                    slab_fail_nth(1);
                }
                int rc = is_string ? protobuf_decoder_read_string(f, nullptr, &text)
                                   : protobuf_decoder_read_bytes(f, nullptr, &block, &length);
                if (rc != 0) {
                    ++failures;
                    EXPECT_EQ(rc, is_string ? PROTOBUF_DECODER_ERR_STRING_NO_MEMORY
                                            : PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY);
                    EXPECT_EQ(text, reinterpret_cast<char *>(0x1));
                    EXPECT_EQ(block, reinterpret_cast<uint8_t *>(0x1));
                    EXPECT_EQ(length, 77u);
                    EXPECT_EQ(slab_live_blocks(), live);
                } else {
                    slab_cbcontext_free(is_string ? static_cast<void *>(text) : block, __FILE__,
                                        __LINE__);
                }
                return plain_read_payload(f, out);
            };
            EXPECT_EQ(decode(), undisturbed);
            EXPECT_EQ(failures, 1);
        });

        // A callback that gives the failure back ends the decode with it, and the
        // decoder is as before the call: also when the failure comes from inside a
        // registered nested message, whose parent must be current again.
        ASSERT_EQ(protobuf_decoder_append_msg(&dec, 9, nullptr, 0, 9, -1), 0);
        const Bytes nested = zeltest::len_field(9, row.message);
        for (const Bytes *message : {&row.message, &nested}) {
            for (size_t k = 1; k <= reads; ++k) {
                SCOPED_TRACE(::testing::Message()
                             << (message == &nested ? "nested, " : "") << "read " << k);
                size_t calls = 0;
                log.read_payload = [&](const protobuf_decoder_field *f, std::string *out) {
                    if (++calls == k) {
                        slab_fail_nth(1);
                    }
                    return plain_read_payload(f, out);
                };
                const std::string before = picture(dec);
                const int expected = k == 1 ? PROTOBUF_DECODER_ERR_STRING_NO_MEMORY
                                            : PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY;
                EXPECT_EQ(protobuf_decoder_decode(&dec, message->data(),
                                                  static_cast<uint32_t>(message->size())),
                          expected);
                slab_fail_nth(0);
                EXPECT_EQ(picture(dec), before);
            }
        }
        protobuf_decoder_exit(&dec);
    }
}

// ---------------------------------------------------------------------------
// A whole exchange: every allocation of encoding whole_message(), registering
// kRegistry and decoding with every string and bytes read, failed in turn.

// Runs `call`; when it fails, checks the code and that `picture` and the live
// blocks are as before, then runs it again, now expected to succeed.
void checked(const char *what, int documented, int *failures, const std::function<int()> &call,
             const std::function<std::string()> &picture_of) {
    const std::string before = picture_of();
    const size_t live = slab_live_blocks();
    int rc = call();
    if (rc == 0) {
        return;
    }
    SCOPED_TRACE(what);
    ++*failures;
    EXPECT_EQ(rc, documented);
    EXPECT_EQ(picture_of(), before);
    EXPECT_EQ(slab_live_blocks(), live);
    EXPECT_EQ(call(), 0) << "once the failure has passed";
}

std::string whole_exchange(size_t fail_at, int *failures) {
    Script script;
    whole_message(script);
    protobuf_encoder enc;
    protobuf_encoder_init(&enc);
    Log log;
    protobuf_decoder dec;
    protobuf_decoder_init(&dec, log_msg, log_field, &log);
    log.read_payload = [failures](const protobuf_decoder_field *f, std::string *out) {
        int rc = 0;
        checked(
            is_string_field(f->field_number) ? "read_string" : "read_bytes",
            is_string_field(f->field_number) ? PROTOBUF_DECODER_ERR_STRING_NO_MEMORY
                                             : PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY,
            failures, [&] { return rc = plain_read_payload(f, out); },
            [] { return std::string(); });
        return rc;
    };

    slab_fail_nth(fail_at);
    for (size_t i = 0; i < script.size(); ++i) {
        const bool is_start = script.kind(i) == PROTOBUF_ENCODER_KIND_SUBMSG_START;
        checked(
            script.name(i), PROTOBUF_ENCODER_ERR_NO_MEMORY, failures,
            [&] { return script.run(i, &enc); }, [&] { return picture(enc, !is_start); });
    }
    uint8_t *out = nullptr;
    uint32_t out_len = 0;
    checked(
        "encode", PROTOBUF_ENCODER_ERR_OUTPUT, failures,
        [&] { return protobuf_encoder_encode(&enc, &out, &out_len); },
        [&] { return picture(enc, true, false) + (out == nullptr ? " null" : " set"); });
    protobuf_encoder_exit(&enc);
    for (const Registration &r : kRegistry) {
        checked(
            "register", PROTOBUF_DECODER_ERR_NO_MEMORY, failures,
            [&] { return register_one(&dec, r); }, [&] { return picture(dec); });
    }
    EXPECT_EQ(protobuf_decoder_decode(&dec, out, out_len), 0);
    slab_fail_nth(0);
    protobuf_decoder_exit(&dec);
    std::string result = hex(out, out_len) + "\n" + log.text;
    slab_cbcontext_free(out, __FILE__, __LINE__);
    return result;
}

TEST_F(AllocationFailure, EveryAllocationOfAWholeExchange) {
    int failures = 0;
    std::string undisturbed;
    const size_t allocations =
        zeltest::count_allocations([&] { undisturbed = whole_exchange(0, &failures); });
    EXPECT_EQ(failures, 0);
    // One block per node (ends make none), one for the message, one per
    // registration, one per string or bytes read: nothing else.
    Script script;
    whole_message(script);
    size_t nodes = 0;
    for (size_t i = 0; i < script.size(); ++i) {
        nodes += script.kind(i) != PROTOBUF_ENCODER_KIND_SUBMSG_END ? 1u : 0u;
    }
    const size_t reads = 7; // fields 7, 8, 12; 2 and 3 in 9 and in 9.4
    EXPECT_EQ(allocations, nodes + 1 + kRegistry.size() + reads);
    std::printf("a whole exchange makes %zu allocations; each fails once in turn\n", allocations);

    zeltest::for_each_allocation_failure(allocations, [&](size_t k) {
        int failed = 0;
        EXPECT_EQ(whole_exchange(k, &failed), undisturbed);
        EXPECT_EQ(failed, 1);
    });
}

// The decode itself allocates nothing: every block of a decode is one a reader
// was asked for.
TEST_F(AllocationFailure, TheDecodeItselfAllocatesNothing) {
    Bench b;
    b.run_steps_until(b.script.size());
    ASSERT_EQ(protobuf_encoder_encode(&b.enc, &b.out, &b.out_len), 0);
    b.register_until(kRegistry.size());
    b.dec.field_cb = nullptr;
    const size_t calls = zeltest::count_allocations(
        [&] { EXPECT_EQ(protobuf_decoder_decode(&b.dec, b.out, b.out_len), 0); });
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(b.log.text, "msg 0; msg 9; msg 94; msg 10; ");
}

// The sweep above reaches every allocator call in the library's sources. Sites are
// compared by their number per source file, so that a source edited after the
// build was made (its lines moved) does not count as a site missed.
std::map<std::string, size_t> per_file(const std::set<std::string> &sites) {
    std::map<std::string, size_t> counts;
    for (const std::string &site : sites) {
        ++counts[site.substr(0, site.rfind(':'))];
    }
    return counts;
}

TEST_F(AllocationFailure, EveryAllocationSiteIsReached) {
    const std::set<std::string> in_source = sites_in_source();
    ASSERT_FALSE(in_source.empty()) << "no allocator call found under src/";
    const std::map<std::string, size_t> source_files = per_file(in_source);
    std::set<std::string> reached;
    auto note = [&] {
        for (const std::string &site : live_sites()) {
            if (source_files.count(site.substr(0, site.rfind(':'))) != 0) {
                reached.insert(site);
            }
        }
    };
    for (const Operation &op : operations()) {
        Bench b;
        op.prepare(b);
        EXPECT_EQ(op.act(b), 0);
        note();
    }
    // The readers' blocks live inside the callback.
    Bench b;
    b.run_steps_until(b.script.size());
    ASSERT_EQ(protobuf_encoder_encode(&b.enc, &b.out, &b.out_len), 0);
    b.register_until(kRegistry.size());
    b.log.read_payload = [&](const protobuf_decoder_field *f, std::string *out) {
        void *copy = nullptr;
        uint64_t length = 0;
        int rc = is_string_field(f->field_number)
                     ? protobuf_decoder_read_string(f, nullptr, reinterpret_cast<char **>(&copy))
                     : protobuf_decoder_read_bytes(f, nullptr, reinterpret_cast<uint8_t **>(&copy),
                                                   &length);
        note();
        slab_cbcontext_free(copy, __FILE__, __LINE__);
        *out = "read";
        return rc;
    };
    EXPECT_EQ(protobuf_decoder_decode(&b.dec, b.out, b.out_len), 0);

    std::string in_source_list, reached_list;
    for (const std::string &site : in_source) {
        in_source_list += " " + site;
    }
    for (const std::string &site : reached) {
        reached_list += " " + site;
    }
    std::printf("allocation sites in src/: %zu:%s\nreached: %zu:%s\n", in_source.size(),
                in_source_list.c_str(), reached.size(), reached_list.c_str());
    EXPECT_EQ(per_file(reached), source_files);
}

} // namespace
