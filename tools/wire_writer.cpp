// Writing bytes, through the library's encoder as any caller would use it. An append's
// result is read against the append codes, the encode's against the encode codes: the
// two families share numbers.
#include "wire_writer.h"

#include "wire.h"

#include <zelplatform.h>
#include <zelprotobuf.h>

#include <cstring>

namespace zelpb {

namespace {

// Releases the encoder's nodes and the output block however the write ends.
class EncoderGuard {
  public:
    // The constructor initializes the encoder before enc() can hand it out, so both writers below
    // can start appending at once and return early without cleanup of their own.
    EncoderGuard() { protobuf_encoder_init(&enc_); }
    ~EncoderGuard() {
        slab_cbcontext_free(block_, __FILE__, __LINE__);
        protobuf_encoder_exit(&enc_);
    }
    // A copy would hold the same block pointer and encoder nodes, and its destructor would release
    // them a second time.
    EncoderGuard(const EncoderGuard &) = delete;
    EncoderGuard &operator=(const EncoderGuard &) = delete;

    protobuf_encoder *enc() { return &enc_; }
    // The encode call stores its output pointer through this address, which makes the guard the
    // block's owner. Pointers taken from it are good only while the guard lives.
    uint8_t **block() { return &block_; }

  private:
    protobuf_encoder enc_{};
    uint8_t *block_ = nullptr;
};

// Why an append call failed with @p code.
std::string append_reason(int code) {
    switch (code) {
    case PROTOBUF_ENCODER_ERR_INVALID:
        return "the encoder refused the value";
    case PROTOBUF_ENCODER_ERR_FULL:
        return "too many fields: one encoder holds at most " +
               std::to_string(PROTOBUF_ENCODER_MAX_NODES) + " nodes, the main message included";
    case PROTOBUF_ENCODER_ERR_TOO_DEEP:
        return "messages nest deeper than " + std::to_string(kMaxDepth) +
               " levels, the encoder's limit";
    case PROTOBUF_ENCODER_ERR_NOT_NESTED:
        return "a nested message closed that was never opened";
    case PROTOBUF_ENCODER_ERR_NO_MEMORY:
        return "out of memory";
    case PROTOBUF_ENCODER_ERR_BROKEN_LIST:
        return "the encoder's node list is damaged";
    default:
        return "the encoder failed";
    }
}

// Why the encode call failed with @p code.
std::string encode_reason(int code) {
    // write_message gets here with an empty field list; compare_encoded handles zero records
    // without calling the encoder.
    if (code == PROTOBUF_ENCODER_ERR_INCOMPLETE) {
        return "no fields: the encoder writes a message of at least one field";
    }
    if (code == PROTOBUF_ENCODER_ERR_OUTPUT) {
        return "the message does not fit: out of memory, or more than " +
               std::to_string(UINT32_MAX) + " bytes";
    }
    return "the encoder failed";
}

// Appends one field without its children. The values are passed as addresses inside the field
// itself, not in a local copy, because the encoder reads fixed values and texts only at the
// encode.
int append_field(protobuf_encoder *enc, const Field &field) {
    const auto number = static_cast<int>(field.number);
    switch (field.kind) {
    case Kind::Varint:
        return protobuf_encoder_append_uint64(enc, number, nullptr, &field.value);
    case Kind::Fixed32:
        return protobuf_encoder_append_fixed32(enc, number, nullptr, &field.value32);
    case Kind::Fixed64:
        return protobuf_encoder_append_fixed64(enc, number, nullptr, &field.value);
    case Kind::String:
        return protobuf_encoder_append_string(enc, number, nullptr, field.value_data());
    case Kind::Bytes:
        return protobuf_encoder_append_bytes(enc, number, nullptr, field.value_data(),
                                             field.value_size());
    // This only opens the nested message. append_fields must then append the children and close
    // it.
    case Kind::Message:
        return protobuf_encoder_append_submsg_start(enc, number);
    case Kind::Group:
        break;
    }
    return PROTOBUF_ENCODER_ERR_INVALID;
}

// Appends the fields in wire order; the values stay where they are in the tree, which is
// not touched again before the encode reads the fixed values and the texts.
bool append_fields(protobuf_encoder *enc, const std::vector<Field> &fields, WriteFailure &failure) {
    for (const Field &field : fields) {
        // Checked before the encoder is called, so that the failure carries a reason specific to
        // the field instead of the general text of append_reason. It also keeps the cast to int in
        // append_field within range.
        if (field.kind == Kind::Group || field.number > kMaxFieldNumber) {
            // Points into the caller's tree, so it can be used only as long as that tree is alive
            // and unchanged.
            failure.field = &field;
            failure.code = PROTOBUF_ENCODER_ERR_INVALID;
            failure.reason = field.kind == Kind::Group
                                 ? "a group, which this library's one-byte tags cannot hold; "
                                   "standard tags can (without --own-tags)"
                                 : "a field number above " + std::to_string(kMaxFieldNumber) +
                                       ", which a one-byte tag cannot carry; standard tags "
                                       "can (without --own-tags)";
            return false;
        }
        int rc = append_field(enc, field);
        if (rc == PROTOBUF_ENCODER_OK && field.kind == Kind::Message) {
            // The children must go between the start and the end call: a field 1 holding a varint
            // field 2 becomes start(1), uint64(2), end. On failure the inner call has already
            // filled in the innermost field and reason, so they are passed up untouched.
            if (!append_fields(enc, field.fields, failure)) {
                return false;
            }
            rc = protobuf_encoder_append_submsg_end(enc);
        }
        // Catches a failed append as well as a failed close of a nested message; the latter is
        // reported against the message field itself.
        if (rc != PROTOBUF_ENCODER_OK) {
            failure.code = rc;
            failure.field = &field;
            failure.no_memory = rc == PROTOBUF_ENCODER_ERR_NO_MEMORY;
            failure.reason = append_reason(rc);
            return false;
        }
    }
    return true;
}

// Records are flat: a length-delimited one is appended as plain bytes, with value as its payload
// length, so nested content is carried over as it stands and never re-encoded.
int append_record(protobuf_encoder *enc, const Record &record) {
    const auto number = static_cast<int>(record.number);
    switch (record.wire_type) {
    case PROTOBUF_WIRE_VARINT:
        return protobuf_encoder_append_uint64(enc, number, nullptr, &record.value);
    case PROTOBUF_WIRE_FIXED64:
        return protobuf_encoder_append_fixed64(enc, number, nullptr, &record.value);
    case PROTOBUF_WIRE_FIXED32:
        return protobuf_encoder_append_fixed32(enc, number, nullptr, &record.value32);
    case PROTOBUF_WIRE_LEN:
        return protobuf_encoder_append_bytes(enc, number, nullptr, record.data, record.value);
    default:
        return PROTOBUF_ENCODER_ERR_INVALID;
    }
}

// The comparison an append's failure with @p code ends in.
Comparison append_failed(int code, Mismatch &mismatch) {
    mismatch.code = code;
    return code == PROTOBUF_ENCODER_ERR_NO_MEMORY ? Comparison::NoMemory : Comparison::Refused;
}

// The comparison the encode's failure with @p code ends in.
Comparison encode_failed(int code, Mismatch &mismatch) {
    mismatch.code = code;
    // As in write_message, an output failure counts as memory, whether the block could not be
    // allocated or the message was too large.
    return code == PROTOBUF_ENCODER_ERR_OUTPUT ? Comparison::NoMemory : Comparison::Refused;
}

} // namespace

// Calls emit at most once, and only after the whole message has been encoded, so a failure leaves
// nothing half written. Failures of the main message or the encode leave failure.field alone,
// since no single field is to blame.
bool write_message(const std::vector<Field> &fields,
                   const std::function<void(const uint8_t *, size_t)> &emit,
                   WriteFailure &failure) {
    EncoderGuard guard;
    int rc = protobuf_encoder_append_main_msg(guard.enc());
    if (rc != PROTOBUF_ENCODER_OK) {
        failure.code = rc;
        failure.no_memory = rc == PROTOBUF_ENCODER_ERR_NO_MEMORY;
        failure.reason = append_reason(rc);
        return false;
    }
    if (!append_fields(guard.enc(), fields, failure)) {
        return false;
    }
    uint32_t length = 0;
    rc = protobuf_encoder_encode(guard.enc(), guard.block(), &length);
    if (rc != PROTOBUF_ENCODER_OK) {
        failure.code = rc;
        // The output block could not be allocated, or the message is 4 GiB or more, a
        // size the tool does not hold in memory either: both count as memory.
        failure.no_memory = rc == PROTOBUF_ENCODER_ERR_OUTPUT;
        failure.reason = encode_reason(rc);
        return false;
    }
    // The guard frees the block on return, so emit must use or copy the bytes before it comes
    // back.
    emit(*guard.block(), length);
    return true;
}

// Encodes the records again and compares the result with the expected bytes. The mismatch gets a
// code when the encoder fails and an offset when the bytes differ.
Comparison compare_encoded(const Record *records, size_t count, const uint8_t *expected,
                           size_t size, Mismatch &mismatch) {
    uint32_t length = 0;
    const uint8_t *block = nullptr;
    EncoderGuard guard;
    // The encoder refuses a message without fields, so zero records stand for zero bytes: length
    // stays 0 and block null, which is Same for an empty input and Differ at offset 0 for any
    // other.
    if (count > 0) {
        int rc = protobuf_encoder_append_main_msg(guard.enc());
        for (size_t i = 0; rc == PROTOBUF_ENCODER_OK && i < count; ++i) {
            rc = append_record(guard.enc(), records[i]);
        }
        if (rc != PROTOBUF_ENCODER_OK) {
            return append_failed(rc, mismatch);
        }
        rc = protobuf_encoder_encode(guard.enc(), guard.block(), &length);
        if (rc != PROTOBUF_ENCODER_OK) {
            return encode_failed(rc, mismatch);
        }
        block = *guard.block();
    }
    const size_t shorter = length < size ? length : size;
    // The size test comes first so that memcmp is not handed the null block of an empty message.
    if (length == size && (size == 0 || std::memcmp(block, expected, size) == 0)) {
        return Comparison::Same;
    }
    size_t at = 0;
    // Stops at the first differing byte, or at the shorter length when one side is a prefix of the
    // other: 08 96 01 against 08 97 01 gives 1, 08 01 against 08 01 10 gives 2.
    while (at < shorter && block[at] == expected[at]) {
        ++at;
    }
    mismatch.at = at;
    return Comparison::Differ;
}

} // namespace zelpb
