// Reads zelpb's JSON of a message with libprotobuf's JsonStringToMessage and checks that
// it is the message ParseFromString makes of the bytes: both serialized
// deterministically give the same bytes (a NaN compares equal that way, too).
//
// json_check <descriptor set> <full type name> <message.pb> <message.json>
//
// And the other way, for encode --json: --print writes libprotobuf's MessageToJsonString
// of a message, --bytes checks that JSON read by JsonStringToMessage is the message that
// ParseFromString makes of the bytes of the last argument.
//
// json_check --print <descriptor set> <full type name> <message.pb>
// json_check --bytes <descriptor set> <full type name> <message.json> <message.pb>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace pb = google::protobuf;

namespace {

// A file that cannot be opened gives an empty string, not an error, and libprotobuf parses an
// empty string as a message with no fields set. A missing descriptor set therefore gets past its
// parse and surfaces later as an unknown type.
std::string read_file(const char *name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string deterministic(const pb::Message &message) {
    std::string out;
    pb::io::StringOutputStream stream(&out);
    pb::io::CodedOutputStream coded(&stream);
    // Map entries have no fixed order in memory; this writes them sorted by key, so that equal
    // maps give equal bytes.
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
    // The string stream hands out its buffer in blocks larger than what is written. Trim gives
    // back the unused tail, which would otherwise still be in the string when it is returned.
    coded.Trim();
    return out;
}

// The same message: the same bytes, or (where libprotobuf's JSON parser writes an Any's
// message otherwise than ParseFromString kept it: unpacked, with its zeros) equal field
// for field, an Any by the message it holds.
bool same_message(const pb::Message &a, const pb::Message &b) {
    return deterministic(a) == deterministic(b) || pb::util::MessageDifferencer::Equals(a, b);
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool print = mode == "--print";
    const bool bytes = mode == "--bytes";
    if (print || bytes) {
        --argc;
        ++argv;
    }
    if (argc != (print ? 4 : 5)) {
        std::fprintf(stderr, "usage: json_check [--print|--bytes] <descriptor set> <type> "
                             "<message.pb|message.json> [<message.json>|<message.pb>]\n");
        return 2;
    }
    // --bytes is the check with its files the other way round.
    if (bytes) {
        std::swap(argv[3], argv[4]);
    }
    pb::FileDescriptorSet set;
    if (!set.ParseFromString(read_file(argv[1]))) {
        std::fprintf(stderr, "%s: not a descriptor set\n", argv[1]);
        return 2;
    }
    pb::DescriptorPool pool;
    for (const pb::FileDescriptorProto &file : set.file()) {
        if (pool.BuildFile(file) == nullptr) {
            std::fprintf(stderr, "%s: cannot build %s\n", argv[1], file.name().c_str());
            return 2;
        }
    }
    const pb::Descriptor *type = pool.FindMessageTypeByName(argv[2]);
    if (type == nullptr) {
        std::fprintf(stderr, "no type %s\n", argv[2]);
        return 2;
    }
    pb::DynamicMessageFactory factory(&pool);
    std::unique_ptr<pb::Message> from_bytes(factory.GetPrototype(type)->New());
    std::unique_ptr<pb::Message> from_json(factory.GetPrototype(type)->New());
    if (!from_bytes->ParseFromString(read_file(argv[3]))) {
        std::fprintf(stderr, "%s: ParseFromString fails\n", argv[3]);
        return 1;
    }
    if (print) {
        std::string json;
        const pb::util::Status status = pb::util::MessageToJsonString(*from_bytes, &json);
        if (!status.ok()) {
            std::fprintf(stderr, "%s: MessageToJsonString: %s\n", argv[3],
                         status.ToString().c_str());
            return 1;
        }
        std::printf("%s\n", json.c_str());
        return 0;
    }
    const std::string json = read_file(argv[4]);
    const pb::util::Status status = pb::util::JsonStringToMessage(json, from_json.get());
    if (!status.ok()) {
        std::fprintf(stderr, "%s: JsonStringToMessage: %s\n%s\n", argv[4],
                     status.ToString().c_str(), json.c_str());
        return 1;
    }
    if (!same_message(*from_bytes, *from_json)) {
        std::fprintf(stderr, "%s: the JSON reads as another message:\n%s\nagainst\n%s\n", argv[4],
                     from_json->DebugString().c_str(), from_bytes->DebugString().c_str());
        return 1;
    }
    return 0;
}
