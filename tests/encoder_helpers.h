// What the encoder suites share: a script of append calls that keeps the values
// the encoder borrows, and a picture of the encoder's state for "unchanged" checks.
// The wire pieces they compare with come from wire_model.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

namespace zeltest {

// A sequence of append calls. The values the encoder borrows (fixed values, text,
// bytes) live in the script, at addresses that stay put while it grows; the script
// is therefore neither copied nor moved.
class Script {
  public:
    using Step = std::function<int(protobuf_encoder *)>;

    Script() = default;
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    Script &main_msg() {
        return add(PROTOBUF_ENCODER_KIND_MAIN_MSG,
                   [](protobuf_encoder *enc) { return protobuf_encoder_append_main_msg(enc); });
    }
    Script &start(int field) {
        return add(PROTOBUF_ENCODER_KIND_SUBMSG_START, [field](protobuf_encoder *enc) {
            return protobuf_encoder_append_submsg_start(enc, field);
        });
    }
    Script &end() {
        return add(PROTOBUF_ENCODER_KIND_SUBMSG_END,
                   [](protobuf_encoder *enc) { return protobuf_encoder_append_submsg_end(enc); });
    }
    Script &boolean(int field, bool value) {
        return add(PROTOBUF_ENCODER_KIND_BOOL, [field, value](protobuf_encoder *enc) {
            return protobuf_encoder_append_bool(enc, field, nullptr, value);
        });
    }
    Script &enumval(int field, int32_t value) {
        return add(PROTOBUF_ENCODER_KIND_ENUMVAL, [field, value](protobuf_encoder *enc) {
            return protobuf_encoder_append_enumval(enc, field, nullptr, value);
        });
    }
    Script &uint32(int field, uint32_t value) {
        const uint32_t *kept = &u32_.emplace_back(value);
        return add(PROTOBUF_ENCODER_KIND_UINT32, [field, kept](protobuf_encoder *enc) {
            return protobuf_encoder_append_uint32(enc, field, nullptr, kept);
        });
    }
    Script &uint64(int field, uint64_t value) {
        const uint64_t *kept = &u64_.emplace_back(value);
        return add(PROTOBUF_ENCODER_KIND_UINT64, [field, kept](protobuf_encoder *enc) {
            return protobuf_encoder_append_uint64(enc, field, nullptr, kept);
        });
    }
    Script &fixed32(int field, uint32_t value) {
        const uint32_t *kept = &u32_.emplace_back(value);
        return add(PROTOBUF_ENCODER_KIND_FIXED32, [field, kept](protobuf_encoder *enc) {
            return protobuf_encoder_append_fixed32(enc, field, nullptr, kept);
        });
    }
    Script &fixed64(int field, uint64_t value) {
        const uint64_t *kept = &u64_.emplace_back(value);
        return add(PROTOBUF_ENCODER_KIND_FIXED64, [field, kept](protobuf_encoder *enc) {
            return protobuf_encoder_append_fixed64(enc, field, nullptr, kept);
        });
    }
    Script &string(int field, std::string text) {
        const std::string *kept = &texts_.emplace_back(std::move(text));
        return add(PROTOBUF_ENCODER_KIND_STRING, [field, kept](protobuf_encoder *enc) {
            return protobuf_encoder_append_string(enc, field, nullptr, kept->c_str());
        });
    }
    Script &bytes(int field, Bytes payload) {
        const Bytes *kept = &blobs_.emplace_back(std::move(payload));
        return add(PROTOBUF_ENCODER_KIND_BYTES, [field, kept](protobuf_encoder *enc) {
            return protobuf_encoder_append_bytes(enc, field, nullptr, kept->data(), kept->size());
        });
    }

    size_t size() const { return steps_.size(); }
    // The kind of node step i appends (an end's, which makes none, included).
    protobuf_encoder_kind kind(size_t i) const { return kinds_[i]; }
    const char *name(size_t i) const { return kind_name(kinds_[i]); }
    int run(size_t i, protobuf_encoder *enc) const { return steps_[i](enc); }

    // Runs every step, each expected to succeed.
    void run_all(protobuf_encoder *enc) const {
        for (size_t i = 0; i < steps_.size(); ++i) {
            ASSERT_EQ(run(i, enc), PROTOBUF_ENCODER_OK) << "step " << i << " (" << name(i) << ")";
        }
    }

  private:
    Script &add(protobuf_encoder_kind kind, Step step) {
        kinds_.push_back(kind);
        steps_.push_back(std::move(step));
        return *this;
    }

    std::deque<uint32_t> u32_;
    std::deque<uint64_t> u64_;
    std::deque<std::string> texts_;
    std::deque<Bytes> blobs_;
    std::vector<protobuf_encoder_kind> kinds_;
    std::vector<Step> steps_;
};

// Every field of a node but its link, as the encoder left it.
struct NodeImage {
    uint32_t kind;
    uint64_t payload_len;
    uint8_t field_number;
    uint8_t depth;
    std::string varint; // hex of the bytes in use
    uint8_t varint_len;
    const void *data;

    explicit NodeImage(const protobuf_encoder_node &node)
        : kind(node.kind), payload_len(node.payload_len), field_number(node.field_number),
          depth(node.depth), varint(hex(node.varint, node.varint_len)), varint_len(node.varint_len),
          data(node.data) {}

    bool operator==(const NodeImage &other) const {
        return kind == other.kind && payload_len == other.payload_len &&
               field_number == other.field_number && depth == other.depth &&
               varint == other.varint && varint_len == other.varint_len && data == other.data;
    }
};

inline std::ostream &operator<<(std::ostream &os, const NodeImage &node) {
    return os << "{kind " << node.kind << ", payload_len " << node.payload_len << ", field "
              << unsigned{node.field_number} << ", depth " << unsigned{node.depth} << ", varint ["
              << node.varint << "] len " << unsigned{node.varint_len} << ", data " << node.data
              << "}";
}

// The encoder's record and every node hanging from it.
struct EncoderImage {
    uint8_t deepest_depth;
    uint8_t depth;
    uint16_t count;
    const protobuf_encoder_node *head;
    const protobuf_encoder_node *tail;
    std::vector<const protobuf_encoder_node *> links;
    std::vector<NodeImage> nodes;

    // `with_nodes` false keeps the record alone, for lists too long to copy often.
    explicit EncoderImage(const protobuf_encoder &enc, bool with_nodes = true)
        : deepest_depth(enc.deepest_depth), depth(enc.depth), count(enc.count), head(enc.head),
          tail(enc.tail) {
        for (const protobuf_encoder_node *node = with_nodes ? enc.head : nullptr; node != nullptr;
             node = node->next) {
            links.push_back(node);
            nodes.emplace_back(*node);
        }
    }

    bool operator==(const EncoderImage &other) const {
        return deepest_depth == other.deepest_depth && depth == other.depth &&
               count == other.count && head == other.head && tail == other.tail &&
               links == other.links && nodes == other.nodes;
    }
};

inline std::ostream &operator<<(std::ostream &os, const EncoderImage &image) {
    os << "{deepest " << unsigned{image.deepest_depth} << ", depth " << unsigned{image.depth}
       << ", count " << image.count << ", head " << image.head << ", tail " << image.tail << ", "
       << image.nodes.size() << " nodes";
    if (image.nodes.size() <= 8) {
        for (const NodeImage &node : image.nodes) {
            os << "\n  " << node;
        }
    }
    return os << "}";
}

// An encoder set up for each test and released after it, before the leak check.
class EncoderTest : public LeakChecked {
  protected:
    void SetUp() override {
        LeakChecked::SetUp();
        ASSERT_EQ(protobuf_encoder_init(&enc_), PROTOBUF_ENCODER_OK);
    }
    void TearDown() override {
        protobuf_encoder_exit(&enc_);
        LeakChecked::TearDown();
    }

    // Encodes `enc` and hands back its bytes, the block released; a failed encode
    // is a test failure and gives no bytes.
    static Bytes encoded_bytes(protobuf_encoder *enc) {
        uint8_t *out = nullptr;
        uint32_t out_len = 0;
        const int rc = protobuf_encoder_encode(enc, &out, &out_len);
        EXPECT_EQ(rc, PROTOBUF_ENCODER_OK);
        if (rc != PROTOBUF_ENCODER_OK) {
            return {};
        }
        Bytes bytes(out, out + out_len);
        slab_cbcontext_free(out, __FILE__, __LINE__);
        return bytes;
    }

    // The same, as hex text.
    static std::string encoded(protobuf_encoder *enc) { return hex(encoded_bytes(enc)); }

    protobuf_encoder enc_{};
};

} // namespace zeltest
