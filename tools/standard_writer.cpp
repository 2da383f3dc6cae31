// Writing the tree of fields that encode parsed in standard tags (wire_writer.h):
// the tags and values through the scanner's tag writer and libprotobuf's
// CodedOutputStream, a nested message's bytes written first so that its length is known.
#include "wire_writer.h"

#include "standard_scanner.h"
#include "wire.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <new>

namespace zelpb {
namespace {

namespace io = google::protobuf::io;

// Appends the fields to out in their given order, recursing into a fresh string for each nested
// one. The streams trim out to its exact size only when they are destroyed on return, so read it
// only after the call; on false it may hold earlier fields.
bool write_fields(const std::vector<Field> &fields, std::string &out, WriteFailure &failure) {
    io::StringOutputStream stream(&out);
    io::CodedOutputStream coded(&stream);
    for (const Field &field : fields) {
        if (field.number == 0) {
            // Points into the caller's tree, so it must not outlive it; a refusal in a nested
            // message names the inner field.
            failure.field = &field;
            failure.reason = "field 0 has no standard tag (standard field numbers start at 1)";
            return false;
        }
        switch (field.kind) {
        case Kind::Varint:
            write_standard_tag(coded, field.number, StandardWireType::Varint);
            coded.WriteVarint64(field.value);
            break;
        case Kind::Fixed32:
            write_standard_tag(coded, field.number, StandardWireType::Fixed32);
            coded.WriteLittleEndian32(field.value32);
            break;
        case Kind::Fixed64:
            write_standard_tag(coded, field.number, StandardWireType::Fixed64);
            coded.WriteLittleEndian64(field.value);
            break;
        case Kind::String:
        case Kind::Bytes:
            write_standard_tag(coded, field.number, StandardWireType::Len);
            coded.WriteVarint64(field.value_size());
            coded.WriteRaw(field.value_data(), static_cast<int>(field.value_size()));
            break;
        case Kind::Message: {
            std::string inner;
            if (!write_fields(field.fields, inner, failure)) {
                return false;
            }
            // Field 3 holding field 1 as varint 5: inner is 08 05, and out gets 1a 02 08 05. An
            // empty message still writes its tag and length 0.
            write_standard_tag(coded, field.number, StandardWireType::Len);
            coded.WriteVarint64(inner.size());
            coded.WriteRaw(inner.data(), static_cast<int>(inner.size()));
            break;
        }
        case Kind::Group: {
            std::string inner;
            if (!write_fields(field.fields, inner, failure)) {
                return false;
            }
            // No length is written: the end tag with the same number closes the group, so field 1
            // gives 0b, the inner bytes, 0c.
            write_group_start(coded, field.number);
            coded.WriteRaw(inner.data(), static_cast<int>(inner.size()));
            write_group_end(coded, field.number);
            break;
        }
        }
    }
    return true;
}

} // namespace

// Builds the whole message before calling emit once, so a refused field emits nothing; an empty
// list emits size 0.
bool write_standard_message(const std::vector<Field> &fields,
                            const std::function<void(const uint8_t *, size_t)> &emit,
                            WriteFailure &failure) {
    try {
        std::string out;
        if (!write_fields(fields, out, failure)) {
            return false;
        }
        emit(reinterpret_cast<const uint8_t *>(out.data()), out.size());
        return true;
    } catch (const std::bad_alloc &) {
        // Also reached when emit itself throws bad_alloc; failure.field stays as the caller set
        // it.
        failure.no_memory = true;
        failure.reason = "out of memory";
        return false;
    }
}

} // namespace zelpb
