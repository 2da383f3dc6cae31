// Any bytes through `zelpb dump --schema`, and any text through `zelpb encode --schema`,
// with the schema fuzz/tool_schema_fuzz.proto (type zelfuzz.Fuzzed: maps with string and
// integer keys, packed fields, a oneof, well-known types). The input:
//
//   byte 0   bit 0: --json; bits 1-2: the framing (1 --delimited, 2 --grpc, else one
//            message); bit 3: --offsets (text only); bit 4: the rest is text, encoded
//            with the schema first and then dumped
//   rest     the bytes dumped, or the text
//
// Checked: no memory error nor undefined behaviour (the sanitizers); whatever the text
// dump prints with exit status 0 encodes back with the schema to the bytes dumped; every
// line of the JSON dump is JSON; text is encoded or refused with a reason and a place.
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
    options.json = (flags & 1u) != 0;
    const Framing framing = framing_of(flags >> 1u);
    options.print.offsets = (flags & 8u) != 0 && !options.json;
    std::vector<uint8_t> message = in.bytes(in.remaining());

    if ((flags & 16u) != 0) {
        std::string bytes;
        std::string reason;
        if (!encode_text(std::string(message.begin(), message.end()), framing, type, bytes,
                         reason)) {
            return 0;
        }
        message.assign(bytes.begin(), bytes.end());
    }
    const Dumped dumped = dump_bytes(message.data(), message.size(), options, framing);
    if (options.json) {
        check_json_lines(dumped, message.data(), message.size());
    } else {
        check_text_round_trip(dumped, message.data(), message.size(), framing, type);
    }
    return 0;
}
