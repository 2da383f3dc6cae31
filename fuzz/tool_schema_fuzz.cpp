// Any bytes through `zelpb dump --schema`, and any text through `zelpb encode --schema`,
// with the schema fuzz/tool_schema_fuzz.proto (type zelfuzz.Fuzzed: maps with string and
// integer keys, packed fields, a oneof, well-known types). The input:
//
//   byte 0   bits 0-1: the framing (1 --delimited, 2 --grpc, else one message);
//            bit 2: --offsets (the text dump only); bit 3: the rest is text, encoded
//            with the schema first
//   rest     the bytes dumped, as text and with --json; or the text
//
// Checked: no memory error nor undefined behaviour (the sanitizers); the text dump is
// UTF-8 with no control character but the line end, and what it prints with exit
// status 0 encodes back with the schema to the bytes dumped; every line of the JSON dump
// is JSON, with no name twice in an object; both dumps end with the same exit status;
// text is encoded or refused with a reason and a place.
#include "tool_support.h"

#include <google/protobuf/stubs/common.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace zeltool;

const zelpb::SchemaMessage *fuzzed_type() {
    static zelpb::Schema schema;
    static const zelpb::SchemaMessage *type = [] {
        const zelpb::SchemaMessage *loaded = nullptr;
        std::string error;
        if (zelpb::load_schema(ZEL_FUZZ_SCHEMA, {}, "zelfuzz.Fuzzed", schema, loaded, error) !=
            zelpb::SchemaLoad::Loaded) {
            fail("the schema %s does not load: %s", ZEL_FUZZ_SCHEMA, error.c_str());
        }
        // libprotobuf keeps the descriptors it builds for the well-known types until
        // it is shut down; without that, memcheck counts them as possibly lost.
        std::atexit([] { google::protobuf::ShutdownProtobufLibrary(); });
        return loaded;
    }();
    return type;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const zelpb::SchemaMessage *type = fuzzed_type();
    zelfuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    zelpb::DumpOptions options;
    options.schema_type = type;
    const Framing framing = framing_of(flags);
    options.print.offsets = (flags & 4u) != 0;
    std::vector<uint8_t> message = in.bytes(in.remaining());

    if ((flags & 8u) != 0) {
        std::string bytes;
        std::string reason;
        if (!encode_text(std::string(message.begin(), message.end()), framing, type, bytes,
                         reason)) {
            return 0;
        }
        message.assign(bytes.begin(), bytes.end());
    }
    check_dumps(message.data(), message.size(), options, framing);
    return 0;
}
