// Any bytes through `zelpb dump --schema`, and any text through `zelpb encode --schema`,
// with the schema fuzz/tool_schema_fuzz.proto (type zelfuzz.Fuzzed: maps with string and
// integer keys, packed fields, a oneof, well-known types). The input:
//
//   byte 0   bits 0-1: the framing (1 --delimited, 2 --grpc, else one message);
//            bit 2: --offsets (the text dump only); bit 3: the rest is text, encoded
//            with the schema first; bit 4: the rest is JSON, for encode --json
//   rest     the bytes dumped, as text and with --json; or the text; or the JSON
//
// Checked: no memory error nor undefined behaviour (the sanitizers); the text dump is
// UTF-8 with no control character but the line end, and what it prints with exit
// status 0 encodes back with the schema to the bytes dumped; every line of the JSON dump
// is JSON, with no name twice in an object; both dumps end with the same exit status;
// text is encoded or refused with a reason and a place. And where zelpb exits 0 on one
// message and names every field, libprotobuf (loading the schema on its own) reads the
// text dump with its text format parser and the JSON with its JSON parser as one message,
// and the text that encode took, where it reads it and it names every field, as that
// message too. JSON that libprotobuf's JSON parser reads, encode --json --schema writes
// (unless it passes the encoder's limits) as bytes that libprotobuf parses as that message.
#include "tool_support.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zeltool;
namespace pb = google::protobuf;

// Parse errors are the harness's to report, not libprotobuf's to print.
class Quiet : public pb::io::ErrorCollector {
  public:
    void AddError(int, pb::io::ColumnNumber, const std::string &message) override {
        if (first.empty()) {
            first = message;
        }
    }
    std::string first;
};

// libprotobuf's reading of zelpb's two dumps of a message: the text with its text format
// parser, merged as the wire merges a field given twice, and the JSON with its JSON
// parser, both against the same schema, loaded apart from zelpb's.
class Peer {
  public:
    Peer() : pool_(pb::DescriptorPool::generated_pool()), factory_(&pool_) {
        std::ifstream file(ZEL_FUZZ_SCHEMA);
        pb::io::IstreamInputStream stream(&file);
        Quiet errors;
        pb::io::Tokenizer tokenizer(&stream, &errors);
        pb::FileDescriptorProto proto;
        pb::compiler::Parser parser;
        ZF_CHECK(parser.Parse(&tokenizer, &proto), "libprotobuf cannot parse %s: %s",
                 ZEL_FUZZ_SCHEMA, errors.first.c_str());
        proto.set_name("tool_schema_fuzz.proto");
        ZF_CHECK(pool_.BuildFile(proto) != nullptr, "libprotobuf cannot build %s", ZEL_FUZZ_SCHEMA);
        prototype_ = factory_.GetPrototype(pool_.FindMessageTypeByName("zelfuzz.Fuzzed"));
        text_parser_.AllowFieldNumber(true);
        text_parser_.AllowUnknownField(true);
        text_parser_.RecordErrorsTo(&text_errors_);
        names_parser_.RecordErrorsTo(&text_errors_);
    }

    // The message, serialized deterministically, or empty with the reason in @p error.
    // @p beyond: the comparison cannot be made, as the message holds an Any, whose
    // message libprotobuf's JSON parser writes otherwise than the bytes had it (a packed
    // field unpacked, zeros written), or a map key twice, which libprotobuf's dynamic
    // messages keep twice (its own JSON of them has the key twice).
    // With @p names_only, a field given by number or not in the schema is refused.
    std::string from_text(const std::string &text, std::string &error, bool &beyond,
                          bool names_only = false) {
        std::unique_ptr<pb::Message> message(prototype_->New());
        text_errors_.first.clear();
        pb::TextFormat::Parser &parser = names_only ? names_parser_ : text_parser_;
        if (!parser.MergeFromString(text, message.get())) {
            error = text_errors_.first;
            return {};
        }
        null_empty_values(*message);
        std::string json;
        beyond = holds_unmapped(*message) || !pb::util::MessageToJsonString(*message, &json).ok() ||
                 JsonChecker::fault(json) != nullptr;
        return serialized(*message);
    }
    // The message in @p bytes as from_json gives it; @p beyond as from_text says.
    std::string from_bytes(const std::string &bytes, bool &beyond) {
        std::unique_ptr<pb::Message> message(prototype_->New());
        if (!message->ParseFromString(bytes)) {
            return {};
        }
        beyond = holds_unmapped(*message);
        return serialized(*message);
    }
    std::string from_json(const std::string &json, std::string &error) {
        std::unique_ptr<pb::Message> message(prototype_->New());
        const auto status = pb::util::JsonStringToMessage(json, message.get());
        if (!status.ok()) {
            error = status.ToString();
            return {};
        }
        return serialized(*message);
    }

  private:
    static bool holds_unmapped(const pb::Message &message) {
        const std::string &name = message.GetDescriptor()->full_name();
        if (name == "google.protobuf.Any") {
            return true;
        }
        const pb::Reflection &reflection = *message.GetReflection();
        std::vector<const pb::FieldDescriptor *> fields;
        reflection.ListFields(message, &fields);
        for (const pb::FieldDescriptor *field : fields) {
            if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) {
                continue;
            }
            if (!field->is_repeated()) {
                if (holds_unmapped(reflection.GetMessage(message, field))) {
                    return true;
                }
                continue;
            }
            for (int i = 0; i < reflection.FieldSize(message, field); ++i) {
                if (holds_unmapped(reflection.GetRepeatedMessage(message, field, i))) {
                    return true;
                }
            }
        }
        return false;
    }

    // zelpb writes a Value of no kind as null, which protobuf's JSON reads as a Value
    // whose kind is null_value: the text's such Values become that before comparing.
    static void null_empty_values(pb::Message &message) {
        const pb::Reflection &reflection = *message.GetReflection();
        std::vector<const pb::FieldDescriptor *> fields;
        reflection.ListFields(message, &fields);
        if (message.GetDescriptor()->full_name() == "google.protobuf.Value" && fields.empty()) {
            const pb::FieldDescriptor *null_value =
                message.GetDescriptor()->FindFieldByName("null_value");
            reflection.SetEnumValue(&message, null_value, 0);
            return;
        }
        for (const pb::FieldDescriptor *field : fields) {
            if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) {
                continue;
            }
            if (!field->is_repeated()) {
                null_empty_values(*reflection.MutableMessage(&message, field));
                continue;
            }
            for (int i = 0; i < reflection.FieldSize(message, field); ++i) {
                null_empty_values(*reflection.MutableRepeatedMessage(&message, field, i));
            }
        }
    }

    static std::string deterministic(const pb::Message &message) {
        std::string out;
        pb::io::StringOutputStream stream(&out);
        pb::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        message.SerializeToCodedStream(&coded);
        coded.Trim();
        return out;
    }

    static std::string serialized(const pb::Message &message) {
        // A message of no fields serializes to nothing: mark that it was read.
        return "+" + deterministic(message);
    }

    pb::DescriptorPool pool_;
    pb::DynamicMessageFactory factory_;
    const pb::Message *prototype_ = nullptr;
    pb::TextFormat::Parser text_parser_;
    pb::TextFormat::Parser names_parser_;
    Quiet text_errors_;
};

// True when the text shows a field by its number, in zelpb's own spelling: one that the
// schema does not know, or an element of a packed field sent on its own, which protobuf's
// text format has no way to write back as it came.
bool shows_numbers(const std::string &text) {
    bool line_start = true;
    for (const char c : text) {
        if (line_start && c >= '0' && c <= '9') {
            return true;
        }
        line_start = c == '\n' || (line_start && c == ' ');
    }
    return false;
}

// Where zelpb exits 0 on one message and shows every field by its name, libprotobuf reads
// its text and its JSON as the same message; and where that message was encoded from
// @p source (text), as libprotobuf reads the source, if it reads it at all.
void check_with_peer(const Dumps &dumps, const std::vector<uint8_t> &message,
                     const std::string *source) {
    static Peer peer;
    if (dumps.text.status != kExitOk || dumps.json.status != kExitOk ||
        shows_numbers(dumps.text.out)) {
        return;
    }
    std::string text_error;
    std::string json_error;
    bool beyond = false;
    const std::string from_text = peer.from_text(dumps.text.out, text_error, beyond);
    if (beyond) {
        return;
    }
    const std::string from_json = peer.from_json(dumps.json.out, json_error);
    if (from_text.empty() || from_json.empty() || from_text != from_json) {
        fail("libprotobuf reads zelpb's text and JSON of one message otherwise\ntext as "
             "%s\nJSON as %s\ninput %s\ntext:\n%s\nJSON:\n%s",
             from_text.empty() ? text_error.c_str()
                               : zelfuzz::hex(from_text.data() + 1, from_text.size() - 1).c_str(),
             from_json.empty() ? json_error.c_str()
                               : zelfuzz::hex(from_json.data() + 1, from_json.size() - 1).c_str(),
             zelfuzz::hex(message.data(), message.size()).c_str(), dumps.text.out.c_str(),
             dumps.json.out.c_str());
    }
    // A field given by number in the source is read in zelpb's own form, as without a
    // schema, which is not protobuf's text format ([] is one empty packed field there):
    // only a source that names every field is compared.
    if (source == nullptr) {
        return;
    }
    std::string source_error;
    const std::string from_source = peer.from_text(*source, source_error, beyond, true);
    if (!beyond && !from_source.empty() && from_source != from_text) {
        fail("libprotobuf reads the text encode took otherwise than zelpb's dump of what "
             "encode wrote\nsource as %s\ndump as   %s\nsource:\n%s\nencoded %s\ndump:\n%s",
             zelfuzz::hex(from_source.data() + 1, from_source.size() - 1).c_str(),
             zelfuzz::hex(from_text.data() + 1, from_text.size() - 1).c_str(), source->c_str(),
             zelfuzz::hex(message.data(), message.size()).c_str(), dumps.text.out.c_str());
    }
}

// Where libprotobuf's JSON parser reads @p json, zelpb encode --json --schema writes
// bytes of that message; a refusal is for the encoder's limits alone.
void check_json_encode(const std::string &json, const zelpb::SchemaMessage *type,
                       zelpb::Schema &schema) {
    static Peer peer;
    std::string peer_error;
    const std::string expected = peer.from_json(json, peer_error);
    std::string text;
    std::string error;
    const bool read = zelpb::json_to_text(schema, "zelfuzz.Fuzzed", json, text, error);
    if (read != !expected.empty()) {
        fail("libprotobuf's JSON parser %s the JSON, zelpb encode --json %s it (%s)\nJSON:\n%s",
             expected.empty() ? "refuses" : "reads", read ? "reads" : "refuses",
             read ? peer_error.c_str() : error.c_str(), json.c_str());
    }
    if (!read) {
        return;
    }
    std::string bytes;
    std::string reason;
    if (!encode_text(text, Framing::None, type, bytes, reason)) {
        if (reason.find("deeper than") == std::string::npos &&
            reason.find("too many fields") == std::string::npos) {
            fail("encode --json refuses JSON that libprotobuf reads (%s)\nJSON:\n%s\ntext:\n%s",
                 reason.c_str(), json.c_str(), text.c_str());
        }
        return;
    }
    bool beyond = false;
    const std::string got = peer.from_bytes(bytes, beyond);
    if (!beyond && got != expected) {
        fail("encode --json writes another message than libprotobuf reads from the JSON\n"
             "JSON:\n%s\nwritten %s\nparsed as %s\nwhere %s",
             json.c_str(), zelfuzz::hex(bytes.data(), bytes.size()).c_str(),
             got.empty() ? "nothing" : zelfuzz::hex(got.data() + 1, got.size() - 1).c_str(),
             zelfuzz::hex(expected.data() + 1, expected.size() - 1).c_str());
    }
}

zelpb::Schema &fuzzed_schema() {
    static zelpb::Schema schema;
    return schema;
}

const zelpb::SchemaMessage *fuzzed_type() {
    zelpb::Schema &schema = fuzzed_schema();
    static const zelpb::SchemaMessage *type = [&schema] {
        const zelpb::SchemaMessage *loaded = nullptr;
        std::string error;
        if (zelpb::load_schema(ZEL_FUZZ_SCHEMA, {}, "zelfuzz.Fuzzed", schema, loaded, error) !=
            zelpb::SchemaLoad::Loaded) {
            fail("the schema %s does not load: %s", ZEL_FUZZ_SCHEMA, error.c_str());
        }
        // libprotobuf keeps the descriptors it builds for the well-known types until
        // it is shut down; without that, memcheck counts them as possibly lost.
        // The schema's descriptors (kept for the types an Any names) go first.
        std::atexit([] {
            fuzzed_schema().pool.reset();
            google::protobuf::ShutdownProtobufLibrary();
        });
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
    options.schema = &fuzzed_schema();
    const Framing framing = framing_of(flags);
    options.print.offsets = (flags & 4u) != 0;
    std::vector<uint8_t> message = in.bytes(in.remaining());

    const bool from_text = (flags & 8u) != 0;
    const std::string source(message.begin(), message.end());
    if ((flags & 16u) != 0) {
        check_json_encode(source, type, fuzzed_schema());
        return 0;
    }
    if (from_text) {
        std::string bytes;
        std::string reason;
        if (!encode_text(source, framing, type, bytes, reason)) {
            return 0;
        }
        message.assign(bytes.begin(), bytes.end());
    }
    const Dumps dumps = check_dumps(message.data(), message.size(), options, framing);
    if (framing == Framing::None) {
        check_with_peer(dumps, message, from_text ? &source : nullptr);
    }
    return 0;
}
