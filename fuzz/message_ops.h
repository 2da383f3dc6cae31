// A sequence of encoder calls read from fuzz input, shared by the round-trip and
// allocation-failure harnesses, with an independent model of the bytes the
// encoder must write for it.
//
// Each call starts with a byte o; o % 11 picks the call, and o >= 0x80 asks for
// the caller's value to change right after the append (the encoder must write the
// old one for uint32 and uint64, read at append time, and the new one for fixed32
// and fixed64, read at encode time). Then, for all but the end and the misuse:
//   a field byte: below 0x80 the field number f & 31; 0x80 to 0xf7 the number
//   itself (its high bits are lost on the wire); 0xf8 and up -1 to -8.
// and the value:
//   0 bool       a byte (bit 0)
//   1 enum       4 bytes, signed (negative ones are refused)
//   2 uint32     a byte k % 5, then k bytes little-endian (then 4 more if changed)
//   3 uint64     a byte k % 9, then k bytes (then 8 more if changed)
//   4 fixed32    4 bytes (then 4 more if changed)
//   5 fixed64    8 bytes (then 8 more if changed)
//   6 string     a length byte n, then n bytes of text, cut at the first NUL
//   7 bytes      a length byte n (n >= 0x80: ((n & 0x7f) << 8) | next byte), then n
//   8 start      nothing more
//   9 end        (no field byte)
//  10 misuse     (no field byte) a byte picking a call the encoder must refuse
//
// The node limit is left to the unit tests: a list of 65535 nodes takes the
// fuzzer a hundred times as long as any other input.
#pragma once

#include "fuzz_support.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zelfuzz {

enum class Misuse {
    SecondMain,
    NullText,
    NullBytes,
    NullUint32,
    NullUint64,
    NullFixed32,
    NullFixed64,
    HugeBytes,
    NullEncoder,
    Count
};

// A call is named by the kind of node it appends (an end by SUBMSG_END, though it
// makes none); a misuse is a call the encoder must refuse, whatever its kind.
struct Op {
    protobuf_encoder_kind kind = PROTOBUF_ENCODER_KIND_MAIN_MSG;
    bool misused = false;
    int field = 0;
    bool flag = false;
    int32_t enumval = 0;
    uint32_t *u32 = nullptr;
    uint64_t *u64 = nullptr;
    bool change = false;
    uint64_t later = 0;
    const std::string *text = nullptr;
    const std::vector<uint8_t> *bytes = nullptr;
    Misuse misuse = Misuse::SecondMain;
};

// The field number's 8 bits as stored, and the 5 the decoder gives back.
inline uint8_t stored_field(int field) {
    return static_cast<uint8_t>(field);
}
inline unsigned wire_field(int field) {
    return stored_field(field) & 31u;
}

class Script {
  public:
    // Reads calls until the input ends; the main message comes first, and every
    // nested message left open is closed at the end.
    explicit Script(Input &in, size_t max_ops = 60000) {
        Op main;
        main.kind = PROTOBUF_ENCODER_KIND_MAIN_MSG;
        ops.push_back(main);
        int depth = 0;
        while (!in.empty() && ops.size() < max_ops) {
            uint8_t o = in.byte();
            Op op;
            op.change = o >= 0x80;
            switch (o % 11) {
            case 9:
                op.kind = PROTOBUF_ENCODER_KIND_SUBMSG_END;
                if (depth > 0) {
                    --depth;
                }
                ops.push_back(op);
                continue;
            case 10:
                op.misused = true;
                op.misuse = static_cast<Misuse>(in.byte() % static_cast<unsigned>(Misuse::Count));
                ops.push_back(op);
                continue;
            default:
                break;
            }
            uint8_t f = in.byte();
            op.field = f < 0x80 ? (f & 31) : f < 0xf8 ? f : -((f & 7) + 1);
            switch (o % 11) {
            case 0:
                op.kind = PROTOBUF_ENCODER_KIND_BOOL;
                op.flag = (in.byte() & 1) != 0;
                break;
            case 1:
                op.kind = PROTOBUF_ENCODER_KIND_ENUMVAL;
                op.enumval = static_cast<int32_t>(static_cast<uint32_t>(in.little_endian(4)));
                break;
            case 2:
                op.kind = PROTOBUF_ENCODER_KIND_UINT32;
                u32s_.push_back(static_cast<uint32_t>(in.little_endian(in.byte() % 5u)));
                op.u32 = &u32s_.back();
                if (op.change) {
                    op.later = in.little_endian(4);
                }
                break;
            case 3:
                op.kind = PROTOBUF_ENCODER_KIND_UINT64;
                u64s_.push_back(in.little_endian(in.byte() % 9u));
                op.u64 = &u64s_.back();
                if (op.change) {
                    op.later = in.little_endian(8);
                }
                break;
            case 4:
                op.kind = PROTOBUF_ENCODER_KIND_FIXED32;
                u32s_.push_back(static_cast<uint32_t>(in.little_endian(4)));
                op.u32 = &u32s_.back();
                if (op.change) {
                    op.later = in.little_endian(4);
                }
                break;
            case 5:
                op.kind = PROTOBUF_ENCODER_KIND_FIXED64;
                u64s_.push_back(in.little_endian(8));
                op.u64 = &u64s_.back();
                if (op.change) {
                    op.later = in.little_endian(8);
                }
                break;
            case 6: {
                op.kind = PROTOBUF_ENCODER_KIND_STRING;
                std::vector<uint8_t> raw = in.bytes(in.byte());
                std::string text;
                for (uint8_t c : raw) {
                    if (c == 0) {
                        break;
                    }
                    text.push_back(static_cast<char>(c));
                }
                texts_.push_back(text);
                op.text = &texts_.back();
                break;
            }
            case 7: {
                op.kind = PROTOBUF_ENCODER_KIND_BYTES;
                size_t n = in.byte();
                if (n >= 0x80) {
                    n = ((n & 0x7f) << 8) | in.byte();
                }
                blobs_.push_back(in.bytes(n));
                op.bytes = &blobs_.back();
                break;
            }
            default:
                op.kind = PROTOBUF_ENCODER_KIND_SUBMSG_START;
                if (depth < PROTOBUF_ENCODER_MAX_DEPTH) {
                    ++depth;
                }
                break;
            }
            ops.push_back(op);
        }
        for (; depth > 0; --depth) {
            Op end;
            end.kind = PROTOBUF_ENCODER_KIND_SUBMSG_END;
            ops.push_back(end);
        }
    }

    std::vector<Op> ops;

  private:
    std::deque<uint32_t> u32s_;
    std::deque<uint64_t> u64s_;
    std::deque<std::string> texts_;
    std::deque<std::vector<uint8_t>> blobs_;
};

// A call the encoder must refuse.
inline int misuse(protobuf_encoder *enc, Misuse which) {
    static const uint8_t some[4] = {1, 2, 3, 4};
    switch (which) {
    case Misuse::SecondMain:
        return protobuf_encoder_append_main_msg(enc);
    case Misuse::NullText:
        return protobuf_encoder_append_string(enc, 1, nullptr, nullptr);
    case Misuse::NullBytes:
        return protobuf_encoder_append_bytes(enc, 1, nullptr, nullptr, 3);
    case Misuse::NullUint32:
        return protobuf_encoder_append_uint32(enc, 1, nullptr, nullptr);
    case Misuse::NullUint64:
        return protobuf_encoder_append_uint64(enc, 1, nullptr, nullptr);
    case Misuse::NullFixed32:
        return protobuf_encoder_append_fixed32(enc, 1, nullptr, nullptr);
    case Misuse::NullFixed64:
        return protobuf_encoder_append_fixed64(enc, 1, nullptr, nullptr);
    case Misuse::HugeBytes:
        return protobuf_encoder_append_bytes(enc, 1, nullptr, some, uint64_t{1} << 32);
    case Misuse::NullEncoder:
    case Misuse::Count:
        return protobuf_encoder_append_submsg_start(nullptr, 1);
    }
    return 0;
}

// Makes the call; the value change that the op asks for follows a successful
// append, as a caller would make it.
inline int apply(protobuf_encoder *enc, const Op &op) {
    if (op.misused) {
        return misuse(enc, op.misuse);
    }
    int rc = 0;
    switch (op.kind) {
    case PROTOBUF_ENCODER_KIND_MAIN_MSG:
        return protobuf_encoder_append_main_msg(enc);
    case PROTOBUF_ENCODER_KIND_SUBMSG_START:
        return protobuf_encoder_append_submsg_start(enc, op.field);
    case PROTOBUF_ENCODER_KIND_SUBMSG_END:
        return protobuf_encoder_append_submsg_end(enc);
    case PROTOBUF_ENCODER_KIND_BOOL:
        return protobuf_encoder_append_bool(enc, op.field, nullptr, op.flag);
    case PROTOBUF_ENCODER_KIND_ENUMVAL:
        return protobuf_encoder_append_enumval(enc, op.field, nullptr, op.enumval);
    case PROTOBUF_ENCODER_KIND_UINT32:
        rc = protobuf_encoder_append_uint32(enc, op.field, nullptr, op.u32);
        break;
    case PROTOBUF_ENCODER_KIND_UINT64:
        rc = protobuf_encoder_append_uint64(enc, op.field, nullptr, op.u64);
        break;
    case PROTOBUF_ENCODER_KIND_FIXED32:
        rc = protobuf_encoder_append_fixed32(enc, op.field, nullptr, op.u32);
        break;
    case PROTOBUF_ENCODER_KIND_FIXED64:
        rc = protobuf_encoder_append_fixed64(enc, op.field, nullptr, op.u64);
        break;
    case PROTOBUF_ENCODER_KIND_STRING:
        return protobuf_encoder_append_string(enc, op.field, nullptr, op.text->c_str());
    case PROTOBUF_ENCODER_KIND_BYTES:
        return protobuf_encoder_append_bytes(enc, op.field, nullptr,
                                             op.bytes->empty() ? nullptr : op.bytes->data(),
                                             op.bytes->size());
    default:
        break;
    }
    if (rc == 0 && op.change) {
        if (op.u32) {
            *op.u32 = static_cast<uint32_t>(op.later);
        } else {
            *op.u64 = op.later;
        }
    }
    return rc;
}

// The encoder as its contract describes it, call by call: the code each call must
// give, and the message as a tree that the wire bytes are worked out from.
class EncoderModel {
  public:
    struct Node {
        protobuf_encoder_kind kind;
        int field;
        uint8_t depth;   // the encoder's node depth (contents' depth for a start)
        uint64_t number; // varint value: bool, enum, uint32, uint64
        const uint32_t *fixed32;
        const uint64_t *fixed64;
        std::vector<uint8_t> payload; // string (as written) and bytes
        std::vector<size_t> children;
    };

    // The code `op` must give on the encoder's current state; on success the tree
    // takes the node.
    int step(const Op &op) {
        if (op.misused) {
            return PROTOBUF_ENCODER_ERR_INVALID;
        }
        if (op.kind == PROTOBUF_ENCODER_KIND_MAIN_MSG) {
            if (!nodes.empty()) {
                return PROTOBUF_ENCODER_ERR_INVALID;
            }
            nodes.push_back(
                Node{PROTOBUF_ENCODER_KIND_MAIN_MSG, 0, 0, 0, nullptr, nullptr, {}, {}});
            open_.push_back(0);
            return 0;
        }
        if (nodes.empty()) {
            return PROTOBUF_ENCODER_ERR_INVALID;
        }
        if (op.kind == PROTOBUF_ENCODER_KIND_ENUMVAL && op.enumval < 0) {
            return PROTOBUF_ENCODER_ERR_INVALID;
        }
        if (nodes.size() >= PROTOBUF_ENCODER_MAX_NODES) {
            return PROTOBUF_ENCODER_ERR_FULL;
        }
        if (op.kind == PROTOBUF_ENCODER_KIND_SUBMSG_END) {
            if (depth() == 0) {
                return PROTOBUF_ENCODER_ERR_NOT_NESTED;
            }
            open_.pop_back();
            return 0;
        }
        if (op.kind == PROTOBUF_ENCODER_KIND_SUBMSG_START &&
            depth() == PROTOBUF_ENCODER_MAX_DEPTH) {
            return PROTOBUF_ENCODER_ERR_TOO_DEEP;
        }
        Node n{op.kind, op.field, depth(), 0, nullptr, nullptr, {}, {}};
        switch (op.kind) {
        case PROTOBUF_ENCODER_KIND_SUBMSG_START:
            n.depth = static_cast<uint8_t>(depth() + 1);
            break;
        case PROTOBUF_ENCODER_KIND_BOOL:
            n.number = op.flag ? 1 : 0;
            break;
        case PROTOBUF_ENCODER_KIND_ENUMVAL:
            n.number = static_cast<uint64_t>(op.enumval);
            break;
        case PROTOBUF_ENCODER_KIND_UINT32:
            n.number = *op.u32;
            break;
        case PROTOBUF_ENCODER_KIND_UINT64:
            n.number = *op.u64;
            break;
        case PROTOBUF_ENCODER_KIND_FIXED32:
            n.fixed32 = op.u32;
            break;
        case PROTOBUF_ENCODER_KIND_FIXED64:
            n.fixed64 = op.u64;
            break;
        case PROTOBUF_ENCODER_KIND_STRING: {
            const uint8_t *t = reinterpret_cast<const uint8_t *>(op.text->data());
            if (utf8_valid(t, op.text->size())) {
                n.payload.assign(t, t + op.text->size());
            } else {
                static const char kInvalid[] = "<invalid utf-8>";
                n.payload.assign(kInvalid, kInvalid + sizeof kInvalid - 1);
            }
            break;
        }
        case PROTOBUF_ENCODER_KIND_BYTES:
            n.payload = *op.bytes;
            break;
        default:
            break;
        }
        if (n.depth > deepest) {
            deepest = n.depth;
        }
        nodes.push_back(std::move(n));
        nodes[open_.back()].children.push_back(nodes.size() - 1);
        if (op.kind == PROTOBUF_ENCODER_KIND_SUBMSG_START) {
            open_.push_back(nodes.size() - 1);
        }
        return 0;
    }

    uint8_t depth() const { return open_.empty() ? 0 : static_cast<uint8_t>(open_.size() - 1); }

    // The bytes of a node's contents (the whole message for the main node).
    std::vector<uint8_t> contents(size_t index) const {
        std::vector<uint8_t> out;
        for (size_t child : nodes[index].children) {
            write(out, child);
        }
        return out;
    }

    // Appends the node's tag, length and payload as the wire format has them.
    void write(std::vector<uint8_t> &out, size_t index) const {
        const Node &n = nodes[index];
        switch (n.kind) {
        case PROTOBUF_ENCODER_KIND_SUBMSG_START: {
            std::vector<uint8_t> inner = contents(index);
            out.push_back(tag(n.field, PROTOBUF_WIRE_LEN));
            put_varint(out, inner.size());
            out.insert(out.end(), inner.begin(), inner.end());
            break;
        }
        case PROTOBUF_ENCODER_KIND_BOOL:
        case PROTOBUF_ENCODER_KIND_ENUMVAL:
        case PROTOBUF_ENCODER_KIND_UINT32:
        case PROTOBUF_ENCODER_KIND_UINT64:
            out.push_back(tag(n.field, PROTOBUF_WIRE_VARINT));
            put_varint(out, n.number);
            break;
        case PROTOBUF_ENCODER_KIND_FIXED32:
            out.push_back(tag(n.field, PROTOBUF_WIRE_FIXED32));
            put_little_endian(out, *n.fixed32, 4);
            break;
        case PROTOBUF_ENCODER_KIND_FIXED64:
            out.push_back(tag(n.field, PROTOBUF_WIRE_FIXED64));
            put_little_endian(out, *n.fixed64, 8);
            break;
        case PROTOBUF_ENCODER_KIND_STRING:
        case PROTOBUF_ENCODER_KIND_BYTES:
            out.push_back(tag(n.field, PROTOBUF_WIRE_LEN));
            put_varint(out, n.payload.size());
            out.insert(out.end(), n.payload.begin(), n.payload.end());
            break;
        default:
            break;
        }
    }

    std::vector<Node> nodes;
    uint8_t deepest = 0;

  private:
    std::vector<size_t> open_;
};

// The nested messages a decoder can register for the message: every path of a
// nested message that lies within the registry's reach, whose parent is
// registered too, and that no string or bytes field shares (such a field would be
// entered as a message). Paths start with the root 0.
inline std::vector<std::vector<int>> registrable_paths(const EncoderModel &model) {
    std::set<std::vector<int>> leaves;
    std::map<std::vector<int>, bool> starts;
    std::vector<std::vector<int>> order;
    std::vector<std::vector<int>> paths(model.nodes.size());
    if (model.nodes.empty()) {
        return {};
    }
    paths[0] = {0};
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        for (size_t child : model.nodes[i].children) {
            const EncoderModel::Node &c = model.nodes[child];
            if (c.kind != PROTOBUF_ENCODER_KIND_SUBMSG_START &&
                c.kind != PROTOBUF_ENCODER_KIND_STRING && c.kind != PROTOBUF_ENCODER_KIND_BYTES) {
                continue; // only length-delimited fields can be taken for messages
            }
            paths[child] = paths[i];
            paths[child].push_back(static_cast<int>(wire_field(c.field)));
            if (c.kind == PROTOBUF_ENCODER_KIND_STRING || c.kind == PROTOBUF_ENCODER_KIND_BYTES) {
                leaves.insert(paths[child]);
            } else if (c.kind == PROTOBUF_ENCODER_KIND_SUBMSG_START &&
                       !starts.count(paths[child])) {
                starts[paths[child]] = true;
                order.push_back(paths[child]);
            }
        }
    }
    std::set<std::vector<int>> chosen;
    std::vector<std::vector<int>> out;
    for (const std::vector<int> &p : order) {
        std::vector<int> parent(p.begin(), p.end() - 1);
        if (p.size() <= PROTOBUF_DECODER_MAX_PATH && !leaves.count(p) &&
            (parent.size() == 1 || chosen.count(parent))) {
            chosen.insert(p);
            out.push_back(p);
        }
    }
    return out;
}

} // namespace zelfuzz
