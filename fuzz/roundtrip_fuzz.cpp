// Whatever the encoder is asked to write, it writes the wire bytes the format
// gives for it, and the decoder reads them back value for value.
//
// The input is a sequence of encoder calls (see message_ops.h): every type, nested
// messages up to the encoder's depth limit and one past it, field numbers 0 to 31
// and beyond, values changed by the caller after the append, and misuse the
// encoder must refuse. Checked:
//   - every call gives the code its contract names and leaves the encoder's count,
//     depth, deepest depth and newest node as described;
//   - the encode gives exactly the bytes of an independent model, and a second
//     encode the same bytes again;
//   - the decoder, with every nested path registered that its registry reaches,
//     calls back for exactly the model's fields in order, and the typed readers
//     give back each appended value; messages deeper than the registry reaches
//     arrive as payloads holding exactly their bytes;
//   - nothing stays allocated.
#include "fuzz_support.h"
#include "message_ops.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zelfuzz;

// A misused op keeps the default kind, the main message, so kind_name alone would report the wrong
// call.
const char *call_name(const Op &op) {
    return op.misused ? "misuse" : kind_name(op.kind);
}

// The newest node holds what the append was given.
void check_node(const protobuf_encoder &enc, const EncoderModel::Node &want, const Op &op) {
    // Runs after apply, when the caller's value may already have changed, so varints are compared
    // with the number the model took before the append.
    const protobuf_encoder_node *n = enc.tail;
    ZF_CHECK(n != nullptr && n->next == nullptr, "no tail after an append");
    ZF_CHECK(n->kind == want.kind, "%s appended as kind %u", kind_name(want.kind), n->kind);
    // The node keeps 8 bits of the number, not the 5 that reach the wire: field -1 must be stored
    // as 255, though the decoder will later report 31.
    ZF_CHECK(n->field_number == stored_field(want.field) && n->depth == want.depth,
             "%s node holds field %u depth %u, not %u and %u", kind_name(want.kind),
             n->field_number, n->depth, stored_field(want.field), want.depth);
    // Holds the value for varint kinds and the payload length for strings and bytes: uint32 300
    // gives ac 02, a 5-byte string gives 05. It stays empty for fixed32 and fixed64, whose nodes
    // must then have a varint_len of 0.
    std::vector<uint8_t> varint;
    switch (want.kind) {
    case PROTOBUF_ENCODER_KIND_BOOL:
    case PROTOBUF_ENCODER_KIND_ENUMVAL:
    case PROTOBUF_ENCODER_KIND_UINT32:
    case PROTOBUF_ENCODER_KIND_UINT64:
        put_varint(varint, want.number);
        break;
    case PROTOBUF_ENCODER_KIND_STRING:
    case PROTOBUF_ENCODER_KIND_BYTES:
        put_varint(varint, want.payload.size());
        ZF_CHECK(n->payload_len == want.payload.size(), "%s node payload length %llu",
                 kind_name(want.kind), static_cast<unsigned long long>(n->payload_len));
        break;
    case PROTOBUF_ENCODER_KIND_FIXED32:
        // Compares the pointer, not the number: the node has to refer to the caller's variable so
        // that a later change shows up in the encoded bytes.
        ZF_CHECK(n->data == op.u32 && n->payload_len == 4, "fixed32 node does not keep the value");
        break;
    case PROTOBUF_ENCODER_KIND_FIXED64:
        ZF_CHECK(n->data == op.u64 && n->payload_len == 8, "fixed64 node does not keep the value");
        break;
    default:
        break;
    }
    // A start's length depends on fields not appended yet, and the main message has no length
    // prefix, so neither has a varint to compare here.
    if (want.kind != PROTOBUF_ENCODER_KIND_SUBMSG_START &&
        want.kind != PROTOBUF_ENCODER_KIND_MAIN_MSG) {
        // The lengths are compared before the bytes, and the dump is capped at kVarintMaxBytes so
        // that a corrupt varint_len cannot stretch the read made for the failure text.
        ZF_CHECK(n->varint_len == varint.size() && same(n->varint, varint.data(), varint.size()),
                 "%s node varint %s, expected %s", kind_name(want.kind),
                 hex(n->varint, n->varint_len <= kVarintMaxBytes ? n->varint_len : kVarintMaxBytes)
                     .c_str(),
                 hex(varint).c_str());
    }
}

// What the field callback must see, in order.
struct Expected {
    bool is_msg;
    int32_t id; // the message entered, or the one holding the field
    // The 5-bit number from the wire: a field appended as 129 is expected back as 1.
    unsigned field_number;
    uint32_t wire;
    protobuf_encoder_kind kind; // how to read it; a start for a nested message read as bytes
    uint64_t number;
    // The fixed32 or fixed64 value as it stands once all calls are made; number, by contrast, was
    // captured at append time.
    uint64_t fixed;
    std::vector<uint8_t> payload;
};

// Flattens the model's tree, depth first, into the order in which the decoder should call back. It
// keeps references to the model and the id map, so both must outlive it, and the map must be
// complete before construction because the constructor does the whole walk.
class Expectation {
  public:
    Expectation(const EncoderModel &model, const std::map<std::vector<int>, int32_t> &ids)
        : model_(model), ids_(ids) {
        // The main message is the root, with path {0} and id 0. It gets no event of its own;
        // on_msg handles it separately.
        walk(0, {0}, 0);
    }
    std::vector<Expected> events;

  private:
    // Recursion goes only into registered messages, and its depth is bounded because the model
    // refuses starts beyond PROTOBUF_ENCODER_MAX_DEPTH.
    void walk(size_t index, const std::vector<int> &path, int32_t id) {
        for (size_t child : model_.nodes[index].children) {
            const EncoderModel::Node &n = model_.nodes[child];
            // The wire type starts as 0, varint, which is right for bool, enum, uint32 and uint64;
            // the other kinds overwrite it below.
            Expected e{false, id, wire_field(n.field), 0, n.kind, n.number, 0, {}};
            switch (n.kind) {
            case PROTOBUF_ENCODER_KIND_SUBMSG_START: {
                std::vector<int> p = path;
                p.push_back(static_cast<int>(wire_field(n.field)));
                // The path is built from wire numbers, as the ids were, so repeated messages share
                // an id, and so do siblings numbered 1 and 129.
                auto it = ids_.find(p);
                if (it != ids_.end()) {
                    events.push_back(
                        {true, it->second, 0, 0, PROTOBUF_ENCODER_KIND_SUBMSG_START, 0, 0, {}});
                    // The message event must precede those of its contents. The continue then
                    // skips the push at the end of the loop, which would add a field event for the
                    // same node.
                    walk(child, p, it->second);
                    continue;
                }
                // An unregistered message arrives as one length-delimited field, so its contents
                // become a single payload and nothing inside it gets an event.
                e.wire = 2;
                e.payload = model_.contents(child);
                break;
            }
            case PROTOBUF_ENCODER_KIND_FIXED32:
                e.wire = 5;
                // Reads through the caller's pointer now, after every append, and so picks up the
                // changed value that the encoder also reads at encode time.
                e.fixed = *n.fixed32;
                break;
            case PROTOBUF_ENCODER_KIND_FIXED64:
                e.wire = 1;
                e.fixed = *n.fixed64;
                break;
            case PROTOBUF_ENCODER_KIND_STRING:
            case PROTOBUF_ENCODER_KIND_BYTES:
                e.wire = 2;
                e.payload = n.payload;
                break;
            default:
                break;
            }
            events.push_back(std::move(e));
        }
    }

    const EncoderModel &model_;
    const std::map<std::vector<int>, int32_t> &ids_;
};

struct Reading {
    // Has no initial value: decode_back must set it before decoding starts.
    const std::vector<Expected> *events;
    size_t next = 0;
};

// Takes the next expected event and advances, so the messages here and in the callbacks use next -
// 1 for the current one. The reference stays valid because the event list no longer changes once
// built.
const Expected &next_event(Reading &r, bool is_msg) {
    ZF_CHECK(r.next < r.events->size(), "callback number %zu beyond the %zu expected", r.next,
             r.events->size());
    const Expected &e = (*r.events)[r.next++];
    ZF_CHECK(e.is_msg == is_msg, "callback %zu is a %s callback, expected a %s one", r.next - 1,
             is_msg ? "message" : "field", e.is_msg ? "message" : "field");
    return e;
}

int on_msg(protobuf_decoder *, const protobuf_decoder_msg *msg, void *user_data) {
    Reading &r = *static_cast<Reading *>(user_data);
    if (msg->is_main) {
        // The main message does not advance next, so this requires its callback to come before any
        // event has been consumed.
        ZF_CHECK(r.next == 0, "main message entered twice");
        return 0;
    }
    const Expected &e = next_event(r, true);
    ZF_CHECK(msg->id == e.id, "entered message %d, expected %d", static_cast<int>(msg->id),
             static_cast<int>(e.id));
    return 0;
}

int on_field(protobuf_decoder *, protobuf_decoder_field *field, void *user_data) {
    Reading &r = *static_cast<Reading *>(user_data);
    const Expected &e = next_event(r, false);
    // Checked before the value is read, so that a field out of order is reported as such and not
    // as a wrong value from the typed reader.
    ZF_CHECK(field->msg->id == e.id && field->field_number == e.field_number &&
                 field->wire_type == e.wire,
             "field %zu: message %d number %u wire %u, expected %d %u %u (%s)", r.next - 1,
             static_cast<int>(field->msg->id), field->field_number, field->wire_type,
             static_cast<int>(e.id), e.field_number, e.wire, kind_name(e.kind));
    switch (e.kind) {
    case PROTOBUF_ENCODER_KIND_BOOL: {
        // Starts as the opposite of the expected value, so a reader that returns 0 without storing
        // anything fails the check. The integer readers below use the complement for the same
        // purpose.
        bool b = !e.number;
        ZF_CHECK(protobuf_decoder_read_bool(field, nullptr, &b) == 0 && b == (e.number != 0),
                 "bool read back wrong");
        break;
    }
    case PROTOBUF_ENCODER_KIND_ENUMVAL: {
        // The model refuses negative enum values, so -1 can never be the expected result.
        int32_t v = -1;
        ZF_CHECK(protobuf_decoder_read_enumval(field, nullptr, &v) == 0 &&
                     v == static_cast<int32_t>(e.number),
                 "enum %llu read back as %d", static_cast<unsigned long long>(e.number),
                 static_cast<int>(v));
        break;
    }
    case PROTOBUF_ENCODER_KIND_UINT32: {
        uint32_t v = ~static_cast<uint32_t>(e.number);
        ZF_CHECK(protobuf_decoder_read_uint32(field, nullptr, &v) == 0 && v == e.number,
                 "uint32 %llu read back as %u", static_cast<unsigned long long>(e.number), v);
        break;
    }
    case PROTOBUF_ENCODER_KIND_UINT64: {
        uint64_t v = ~e.number;
        ZF_CHECK(protobuf_decoder_read_uint64(field, nullptr, &v) == 0 && v == e.number,
                 "uint64 %llu read back as %llu", static_cast<unsigned long long>(e.number),
                 static_cast<unsigned long long>(v));
        break;
    }
    case PROTOBUF_ENCODER_KIND_FIXED32: {
        uint32_t v = ~static_cast<uint32_t>(e.fixed);
        ZF_CHECK(protobuf_decoder_read_fixed32(field, nullptr, &v) == 0 && v == e.fixed,
                 "fixed32 %llx read back as %x", static_cast<unsigned long long>(e.fixed), v);
        break;
    }
    case PROTOBUF_ENCODER_KIND_FIXED64: {
        uint64_t v = ~e.fixed;
        ZF_CHECK(protobuf_decoder_read_fixed64(field, nullptr, &v) == 0 && v == e.fixed,
                 "fixed64 read back wrong");
        break;
    }
    case PROTOBUF_ENCODER_KIND_STRING: {
        char *text = nullptr;
        int rc = protobuf_decoder_read_string(field, nullptr, &text);
        ZF_CHECK(rc == 0 && text != nullptr, "string read back with %d", rc);
        // The payload never contains a NUL, since the script cuts text at the first one, so strlen
        // must match its size exactly. For text that was not valid UTF-8 the payload is the
        // 15-byte replacement "<invalid utf-8>".
        ZF_CHECK(std::strlen(text) == e.payload.size() &&
                     same(text, e.payload.data(), e.payload.size()),
                 "string read back as \"%s\", expected %s", text, hex(e.payload).c_str());
        // The text belongs to this callback once read; without the free it would count as a leak
        // at the end of the run.
        slab_cbcontext_free(text, __FILE__, __LINE__);
        break;
    }
    // Reached by bytes fields and by nested messages that were not registered. An empty payload
    // must still give a non-null pointer, with length 0.
    default: {
        uint8_t *bytes = nullptr;
        uint64_t len = 0;
        int rc = protobuf_decoder_read_bytes(field, nullptr, &bytes, &len);
        ZF_CHECK(rc == 0 && bytes != nullptr, "bytes read back with %d", rc);
        ZF_CHECK(len == e.payload.size() && same(bytes, e.payload.data(), e.payload.size()),
                 "%s payload read back as %s, expected %s", kind_name(e.kind),
                 hex(bytes, static_cast<size_t>(len)).c_str(), hex(e.payload).c_str());
        slab_cbcontext_free(bytes, __FILE__, __LINE__);
        break;
    }
    }
    return 0;
}

// Registers the main message, then every reachable path, and only then builds the expectation,
// because the ids decide which nested messages are entered and which arrive as bytes.
void decode_back(const EncoderModel &model, const uint8_t *msg, uint32_t len) {
    std::vector<std::vector<int>> paths = registrable_paths(model);
    std::map<std::vector<int>, int32_t> ids;
    Reading reading;
    protobuf_decoder dec;
    ZF_CHECK(protobuf_decoder_init(&dec, on_msg, on_field, &reading) == 0, "decoder init");
    ZF_CHECK(register_path(&dec, 0, {0}) == 0, "main registration");
    // The paths come with each parent ahead of its children, so a parent is already registered
    // when its child is.
    for (const std::vector<int> &p : paths) {
        // Id 0 is the main message, so nested paths get 1, 2, 3 and so on; the size is read before
        // the new entry is added.
        int32_t id = static_cast<int32_t>(ids.size() + 1);
        int rc = register_path(&dec, id, p);
        ZF_CHECK(rc == 0, "registration of a path of %zu elements returned %d", p.size(), rc);
        ids[p] = id;
    }
    Expectation expectation(model, ids);
    reading.events = &expectation.events;
    int rc = protobuf_decoder_decode(&dec, msg, len);
    ZF_CHECK(rc == 0, "decode of the encoder's %u bytes returned %d: %s", len, rc,
             hex(msg, len).c_str());
    // The callbacks catch surplus or misplaced events; this catches ones that never came.
    ZF_CHECK(reading.next == expectation.events.size(), "%zu callbacks, expected %zu", reading.next,
             expectation.events.size());
    protobuf_decoder_exit(&dec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Taken before any encoder or decoder call, so the final comparison does not depend on blocks
    // that were already live.
    const size_t live_at_start = slab_live_blocks();
    Input in(data, size);
    // Owns the values that the ops, the model and the fixed32 and fixed64 nodes point to, so it
    // has to outlive every encode and the decode.
    Script script(in);

    protobuf_encoder enc;
    // Fills the struct with non-zero bytes so that init has to clear each checked field itself.
    std::memset(&enc, 0x5a, sizeof enc);
    ZF_CHECK(protobuf_encoder_init(&enc) == 0 && enc.head == nullptr && enc.tail == nullptr &&
                 enc.count == 0 && enc.depth == 0 && enc.deepest_depth == 0,
             "init left the encoder dirty");
    ZF_CHECK(protobuf_encoder_init(nullptr) == PROTOBUF_ENCODER_ERR_INVALID,
             "init of a null encoder");
    uint32_t one = 1;
    // The refusal must leave the encoder empty, or the main message, always the script's first
    // call, would no longer be accepted.
    ZF_CHECK(protobuf_encoder_append_uint32(&enc, 1, nullptr, &one) ==
                     PROTOBUF_ENCODER_ERR_INVALID &&
                 enc.count == 0,
             "a field before the main message was taken");

    int rc = 0;
    EncoderModel model;
    bool tried_open = false;
    for (size_t i = 0; i < script.ops.size(); ++i) {
        const Op &op = script.ops[i];
        const protobuf_encoder before = enc;
        const size_t nodes_before = model.nodes.size();
        // The model must step before the call is applied, because apply may overwrite the value.
        // For a uint32 of 5 changed to 9 the model has to record 5; for a fixed32 it keeps the
        // pointer and later reads 9.
        int want = model.step(op);
        rc = apply(&enc, op);
        ZF_CHECK(rc == want, "call %zu (%s, field %d) returned %d, expected %d", i, call_name(op),
                 op.field, rc, want);
        ZF_CHECK(enc.depth == model.depth() && enc.deepest_depth == model.deepest,
                 "after call %zu (%s): depth %u deepest %u, expected %u and %u", i, call_name(op),
                 enc.depth, enc.deepest_depth, model.depth(), model.deepest);
        ZF_CHECK(enc.count == model.nodes.size(), "after call %zu (%s): %u nodes, expected %zu", i,
                 call_name(op), enc.count, model.nodes.size());
        // Refused calls and successful ends add no node, so for them the list's head and tail must
        // be unchanged.
        if (model.nodes.size() > nodes_before) {
            check_node(enc, model.nodes.back(), op);
        } else {
            ZF_CHECK(enc.head == before.head && enc.tail == before.tail,
                     "call %zu (%s) changed the list without a node", i, call_name(op));
        }
        ZF_CHECK(enc.head != nullptr && enc.head->kind == PROTOBUF_ENCODER_KIND_MAIN_MSG,
                 "the head is not the main node");
        // Tried once per input, at the first call that leaves a message open. The length of 7
        // shows whether the refused encode wrote its outputs, and the calls that follow show that
        // the encoder still works after it.
        if (!tried_open && model.depth() > 0) {
            tried_open = true;
            uint8_t *open = nullptr;
            uint32_t open_len = 7;
            rc = protobuf_encoder_encode(&enc, &open, &open_len);
            ZF_CHECK(rc == PROTOBUF_ENCODER_ERR_INCOMPLETE && open == nullptr && open_len == 7,
                     "encode with a nested message open returned %d", rc);
        }
    }

    uint8_t *out = nullptr;
    // A marker value: the refused encodes below must leave it alone, which the incomplete case
    // checks afterwards.
    uint32_t out_len = 0xdeadbeefu;
    ZF_CHECK(protobuf_encoder_encode(nullptr, &out, &out_len) == PROTOBUF_ENCODER_ERR_INVALID &&
                 protobuf_encoder_encode(&enc, nullptr, &out_len) == PROTOBUF_ENCODER_ERR_INVALID &&
                 protobuf_encoder_encode(&enc, &out, nullptr) == PROTOBUF_ENCODER_ERR_INVALID,
             "encode took a null argument");
    uint8_t taken = 0;
    uint8_t *busy = &taken;
    ZF_CHECK(protobuf_encoder_encode(&enc, &busy, &out_len) == PROTOBUF_ENCODER_ERR_INVALID &&
                 busy == &taken,
             "encode wrote over a buffer pointer that was not null");

    // Worked out only after the last call, so that it includes the changed fixed32 and fixed64
    // values.
    const std::vector<uint8_t> want = model.contents(0);
    rc = protobuf_encoder_encode(&enc, &out, &out_len);
    // A main message without fields counts as incomplete: an empty input leaves just one node, and
    // the encode must fail with both outputs untouched.
    if (model.nodes.size() < 2 || model.depth() != 0) {
        ZF_CHECK(rc == PROTOBUF_ENCODER_ERR_INCOMPLETE && out == nullptr && out_len == 0xdeadbeefu,
                 "encode of %zu nodes at depth %u returned %d", model.nodes.size(), model.depth(),
                 rc);
    } else {
        ZF_CHECK(rc == 0 && out != nullptr, "encode returned %d", rc);
        if (out_len != want.size() || !same(out, want.data(), want.size())) {
            fail("encoded %u bytes %s\nexpected %zu bytes %s", out_len, hex(out, out_len).c_str(),
                 want.size(), hex(want).c_str());
        }
        // Encoding must not use up the nodes, so a second pass into a fresh pointer has to give
        // the same bytes.
        uint8_t *again = nullptr;
        uint32_t again_len = 0;
        rc = protobuf_encoder_encode(&enc, &again, &again_len);
        ZF_CHECK(rc == 0 && again_len == out_len && same(again, out, out_len),
                 "a second encode gave %d and %u other bytes: %s", rc, again_len,
                 hex(again, again_len).c_str());
        slab_cbcontext_free(again, __FILE__, __LINE__);
        decode_back(model, out, out_len);
        slab_cbcontext_free(out, __FILE__, __LINE__);
    }

    protobuf_encoder_exit(&enc);
    ZF_CHECK(enc.head == nullptr && enc.tail == nullptr && enc.count == 0 && enc.depth == 0 &&
                 enc.deepest_depth == 0,
             "exit left the encoder dirty");
    protobuf_encoder_exit(nullptr);
    // Both encoded buffers and the decoder's copies have been freed and both objects exited by
    // now, so any difference from the starting count is a leak.
    ZF_CHECK(slab_live_blocks() == live_at_start, "%zu blocks leaked",
             slab_live_blocks() - live_at_start);
    return 0;
}
