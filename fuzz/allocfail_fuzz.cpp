// Allocation failure at any point of an encode and decode. The input is
//
//   byte 0     1 + (b % 4) failures
//   then       two bytes each (little-endian): which allocation of the undisturbed
//              run fails, modulo the number of allocations it makes
//   rest       a sequence of encoder calls (message_ops.h)
//
// The run is made twice: once undisturbed, counting the allocations of every
// operation (each append, the encode, each registration, each read_string and
// read_bytes in the decode of the message) and noting its result; then again with
// the chosen allocations failing. An operation whose allocation fails must give its
// documented code (PROTOBUF_ENCODER_ERR_NO_MEMORY for an append,
// PROTOBUF_ENCODER_ERR_OUTPUT for the encode, PROTOBUF_DECODER_ERR_NO_MEMORY for a
// registration, PROTOBUF_DECODER_ERR_STRING_NO_MEMORY for read_string and
// PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY for read_bytes), leave its record and outputs
// as they were (an append may raise the deepest depth to the depth of its node, as
// documented) and leak nothing; made again, it gives the undisturbed result. The encoder must
// then write the same bytes, and the decode make the same callbacks, as the
// undisturbed run.
#include "fuzz_support.h"
#include "message_ops.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zelfuzz;

class Ledger {
  public:
    explicit Ledger(bool reference) : reference_(reference) {}

    // Runs one operation. `failing` names the code a failed allocation must give,
    // `unchanged` checks the records after it.
    template <class Operation, class Unchanged>
    int run(const char *what, int failing, Operation op, Unchanged unchanged) {
        // Reference run: the operation runs once, undisturbed. Its allocation count is the
        // difference of the global counter, and count and code are stored at the position the
        // replay will look up with index_.
        if (reference_) {
            size_t calls = slab_alloc_calls();
            int rc = op();
            allocations_.push_back(slab_alloc_calls() - calls);
            codes_.push_back(rc);
            total_ += allocations_.back();
            return rc;
        }
        // Also keeps the lookups below inside the vectors, should the replay take another course
        // than the reference run.
        ZF_CHECK(index_ < allocations_.size(), "%s: more operations than the undisturbed run made",
                 what);
        const size_t count = allocations_[index_];
        // position_ is the number of undisturbed allocations before this operation, so the
        // operation owns the range from position_ to position_ + count - 1. The first chosen index
        // at or after position_ is the only candidate; an operation with count 0 can never match.
        auto p = failures_.lower_bound(position_);
        if (p != failures_.end() && *p < position_ + count) {
            // Turns the index over the whole run into a 1-based one within the operation. If
            // earlier operations made 2 allocations and this one makes 2, chosen index 3 gives nth
            // = 2. A second chosen index in the same operation is passed over, since position_
            // moves past it.
            const size_t nth = *p - position_ + 1;
            const size_t live = slab_live_blocks();
            const size_t calls = slab_alloc_calls();
            slab_fail_nth(nth);
            int rc = op();
            // Disarmed at once, so that neither the checks nor the repeated call below meets a
            // failure that was not reached.
            slab_fail_nth(0);
            // Fewer allocations than nth would mean the failure was never triggered, and the
            // checks after it would prove nothing.
            ZF_CHECK(slab_alloc_calls() - calls >= nth,
                     "%s made %zu allocations, %zu in the undisturbed run", what,
                     slab_alloc_calls() - calls, count);
            ZF_CHECK(rc == failing, "%s with allocation %zu of %zu failing returned %d, not %d",
                     what, nth, count, rc, failing);
            ZF_CHECK(slab_live_blocks() == live, "%s left %zu blocks behind after failing", what,
                     slab_live_blocks() - live);
            unchanged();
            ++fired_;
        }
        // Runs in every replay, after a failed attempt as well as without one. The caller
        // therefore gets the undisturbed result and the script goes on from the same state.
        int rc = op();
        ZF_CHECK(rc == codes_[index_], "%s gave %d once the failure had passed, %d undisturbed",
                 what, rc, codes_[index_]);
        // Advances by the recorded count, not by the allocations really made: the failed attempt
        // adds calls that would shift the later indices.
        position_ += count;
        ++index_;
        return rc;
    }

    // Turns the input's numbers into allocations of the undisturbed run.
    void choose(const Ledger &reference, const std::vector<uint16_t> &picks) {
        // The replay needs the reference run's counts and codes, so this comes after that run is
        // complete and before the first operation of the replay.
        allocations_ = reference.allocations_;
        codes_ = reference.codes_;
        for (uint16_t pick : picks) {
            if (reference.total_) {
                // Duplicates collapse in the set: with 10 allocations, picks 3 and 13 both choose
                // index 3 and one failure remains. A run without allocations chooses none, which
                // also avoids a division by zero.
                failures_.insert(pick % reference.total_);
            }
        }
    }

    size_t fired() const { return fired_; }
    size_t total() const { return total_; }

  private:
    bool reference_;
    std::vector<size_t> allocations_;
    std::vector<int> codes_;
    size_t total_ = 0;
    std::set<size_t> failures_;
    size_t index_ = 0;
    size_t position_ = 0;
    size_t fired_ = 0;
};

struct Outcome {
    std::vector<uint8_t> message;
    int encode_rc = 0;
    int decode_rc = 0;
    std::vector<std::string> callbacks;
};

struct DecodeRun {
    Ledger *ledger;
    Outcome *outcome;
};

int on_msg(protobuf_decoder *, const protobuf_decoder_msg *msg, void *user_data) {
    DecodeRun &run = *static_cast<DecodeRun *>(user_data);
    run.outcome->callbacks.push_back("msg " + std::to_string(msg->id));
    return 0;
}

int on_field(protobuf_decoder *, protobuf_decoder_field *field, void *user_data) {
    DecodeRun &run = *static_cast<DecodeRun *>(user_data);
    std::string seen = "field " + std::to_string(field->msg->id) + " " +
                       std::to_string(field->field_number) + " " +
                       std::to_string(field->wire_type) + " " + std::to_string(field->value);
    if (field->wire_type == 2) {
        // The address of a local serves as a non-null start value, so a failed call that stores
        // even a null pointer is noticed.
        char marker = 0;
        char *text = &marker;
        int rc = run.ledger->run(
            "read_string", PROTOBUF_DECODER_ERR_STRING_NO_MEMORY,
            [&] { return protobuf_decoder_read_string(field, nullptr, &text); },
            [&] { ZF_CHECK(text == &marker, "a failed read_string wrote its output"); });
        // The code becomes part of the callback's text, so a payload refused as a string is not an
        // error here; it only has to be refused alike in both runs.
        seen += " string " + std::to_string(rc);
        if (rc == 0) {
            seen += " " + hex(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
            slab_cbcontext_free(text, __FILE__, __LINE__);
        }

        uint8_t byte_marker = 0;
        uint8_t *bytes = &byte_marker;
        uint64_t len = 0x0123456789abcdefull;
        rc = run.ledger->run(
            "read_bytes", PROTOBUF_DECODER_ERR_BYTES_NO_MEMORY,
            [&] { return protobuf_decoder_read_bytes(field, nullptr, &bytes, &len); },
            [&] {
                ZF_CHECK(bytes == &byte_marker && len == 0x0123456789abcdefull,
                         "a failed read_bytes wrote its outputs");
            });
        seen += " bytes " + std::to_string(rc);
        if (rc == 0) {
            seen += " " + hex(bytes, static_cast<size_t>(len));
            slab_cbcontext_free(bytes, __FILE__, __LINE__);
        }
    }
    // Returns 0 even when a read was refused, so the decode goes on and both runs reach the same
    // later operations.
    run.outcome->callbacks.push_back(seen);
    return 0;
}

// Every nested path of the message, as far as the registry reaches.
std::vector<std::vector<int>> nested_paths(const Script &script) {
    std::vector<std::vector<int>> out;
    std::set<std::vector<int>> seen;
    std::vector<int> path{0};
    for (const Op &op : script.ops) {
        // The path has one element more than there are open submessages, so this admits a start
        // only up to the encoder's maximum depth. A start beyond it leaves the path alone.
        if (op.kind == PROTOBUF_ENCODER_KIND_SUBMSG_START &&
            path.size() <= PROTOBUF_ENCODER_MAX_DEPTH) {
            path.push_back(static_cast<int>(wire_field(op.field)));
            // Paths too long for the registry are still followed, so that later ends pop the right
            // element, but not collected. For start 3, start 5, end, end, start 3 the result is
            // {0, 3} and {0, 3, 5}; the second {0, 3} is already in seen.
            if (path.size() <= PROTOBUF_DECODER_MAX_PATH && seen.insert(path).second) {
                out.push_back(path);
            }
        } else if (op.kind == PROTOBUF_ENCODER_KIND_SUBMSG_END && path.size() > 1) {
            path.pop_back();
        }
    }
    return out;
}

Outcome run_once(Ledger &ledger, const Script &script) {
    Outcome outcome;
    protobuf_encoder enc;
    protobuf_encoder_init(&enc);
    for (const Op &op : script.ops) {
        // A shallow copy: it keeps the head and tail pointers for comparison and owns no nodes.
        const protobuf_encoder before = enc;
        // A submessage start puts its node one level deeper than the current depth, other kinds
        // stay on it. The check below allows deepest_depth to rise to exactly this value.
        const uint8_t node_depth = static_cast<uint8_t>(
            op.kind == PROTOBUF_ENCODER_KIND_SUBMSG_START ? enc.depth + 1 : enc.depth);
        ledger.run(
            "append", PROTOBUF_ENCODER_ERR_NO_MEMORY, [&] { return apply(&enc, op); },
            [&] {
                ZF_CHECK(enc.count == before.count && enc.depth == before.depth &&
                             enc.head == before.head && enc.tail == before.tail &&
                             (enc.tail == nullptr || enc.tail->next == nullptr),
                         "a failed append changed the list");
                ZF_CHECK(enc.deepest_depth == before.deepest_depth ||
                             enc.deepest_depth == std::max(before.deepest_depth, node_depth),
                         "a failed append set the deepest depth to %u (was %u, node depth %u)",
                         enc.deepest_depth, before.deepest_depth, node_depth);
            });
    }

    uint8_t *out = nullptr;
    uint32_t out_len = 0xdeadbeefu;
    const protobuf_encoder before = enc;
    outcome.encode_rc = ledger.run(
        "encode", PROTOBUF_ENCODER_ERR_OUTPUT,
        [&] { return protobuf_encoder_encode(&enc, &out, &out_len); },
        [&] {
            ZF_CHECK(out == nullptr && out_len == 0xdeadbeefu, "a failed encode wrote its outputs");
            ZF_CHECK(enc.count == before.count && enc.depth == before.depth &&
                         enc.head == before.head && enc.tail == before.tail,
                     "a failed encode changed the list");
        });
    if (outcome.encode_rc == 0) {
        // The message is copied out and its block released at once, so the leak check in the entry
        // point sees only what the library lost.
        outcome.message.assign(out, out + out_len);
        slab_cbcontext_free(out, __FILE__, __LINE__);
    }
    protobuf_encoder_exit(&enc);

    DecodeRun run{&ledger, &outcome};
    protobuf_decoder dec;
    ZF_CHECK(protobuf_decoder_init(&dec, on_msg, on_field, &run) == 0, "decoder init");
    std::vector<std::vector<int>> paths = nested_paths(script);
    // The main message has to be registered first and under id 0; inserting its path in front
    // makes the index i serve as the id for all of them.
    paths.insert(paths.begin(), std::vector<int>{0});
    for (size_t i = 0; i < paths.size(); ++i) {
        protobuf_decoder_msg *msgs = dec.msgs;
        protobuf_decoder_msg *current = dec.current;
        int rc = ledger.run(
            "registration", PROTOBUF_DECODER_ERR_NO_MEMORY,
            [&] { return register_path(&dec, static_cast<int32_t>(i), paths[i]); },
            [&] {
                ZF_CHECK(dec.msgs == msgs && dec.current == current,
                         "a failed registration changed the registry");
            });
        ZF_CHECK(rc == 0, "registration of %zu elements returned %d", paths[i].size(), rc);
    }
    if (!outcome.message.empty()) {
        // Not wrapped in the ledger itself: on_field wraps its reads one by one, and a ledger run
        // inside another would move index_ and position_ under the outer one. An empty message is
        // not decoded and leaves decode_rc at 0.
        outcome.decode_rc = protobuf_decoder_decode(&dec, outcome.message.data(),
                                                    static_cast<uint32_t>(outcome.message.size()));
    }
    protobuf_decoder_exit(&dec);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t live_at_start = slab_live_blocks();
    Input in(data, size);
    std::vector<uint16_t> picks(1u + in.byte() % 4u);
    for (uint16_t &pick : picks) {
        pick = static_cast<uint16_t>(in.little_endian(2));
    }
    // Copied before the first Script reads from in, so both scripts come from the same bytes.
    Input again = in;
    const Script undisturbed_script(in);
    const Script failing_script(again);

    Ledger undisturbed(true);
    const Outcome want = run_once(undisturbed, undisturbed_script);
    ZF_CHECK(slab_live_blocks() == live_at_start, "the undisturbed run leaked %zu blocks",
             slab_live_blocks() - live_at_start);

    Ledger failing(false);
    failing.choose(undisturbed, picks);
    const Outcome got = run_once(failing, failing_script);
    slab_fail_nth(0);
    ZF_CHECK(slab_live_blocks() == live_at_start, "the run with failures leaked %zu blocks",
             slab_live_blocks() - live_at_start);
    // There is at least one pick, and it is reduced modulo the total, so a run that allocates has
    // a failure inside its range and must reach it.
    ZF_CHECK(undisturbed.total() == 0 || failing.fired() > 0, "no allocation was failed");

    ZF_CHECK(got.encode_rc == want.encode_rc, "encode gave %d, %d undisturbed", got.encode_rc,
             want.encode_rc);
    if (got.message != want.message) {
        fail("the encoder wrote %s after failures, %s undisturbed", hex(got.message).c_str(),
             hex(want.message).c_str());
    }
    ZF_CHECK(got.decode_rc == want.decode_rc, "decode gave %d, %d undisturbed", got.decode_rc,
             want.decode_rc);
    if (got.callbacks != want.callbacks) {
        std::string a;
        std::string b;
        for (const std::string &s : got.callbacks) {
            a += "  " + s + "\n";
        }
        for (const std::string &s : want.callbacks) {
            b += "  " + s + "\n";
        }
        fail("callbacks after failures:\n%sundisturbed:\n%s", a.c_str(), b.c_str());
    }
    return 0;
}
