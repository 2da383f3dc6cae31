// Loading a schema with libprotobuf: a .proto through its compiler's importer, a
// descriptor set through a descriptor database, either way into a descriptor pool whose
// types are then copied into zelpb's own small records.
#include "schema.h"

#include "wire.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace zelpb {
namespace {

namespace pb = google::protobuf;

// The first errors of the importer or the pool, one line each.
class Errors : public pb::compiler::MultiFileErrorCollector,
               public pb::DescriptorPool::ErrorCollector {
  public:
    void AddError(const std::string &file, int line, int column,
                  const std::string &message) override {
        add(file + ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " +
            message);
    }
    void AddError(const std::string &file, const std::string &element, const pb::Message *,
                  ErrorLocation, const std::string &message) override {
        add(file + ": " + element + ": " + message);
    }
    std::string text;

  private:
    void add(const std::string &line) {
        if (!text.empty()) {
            text += "; ";
        }
        text += line;
    }
};

Type type_of(const pb::FieldDescriptor &field) {
    switch (field.type()) {
    case pb::FieldDescriptor::TYPE_DOUBLE:
        return Type::Double;
    case pb::FieldDescriptor::TYPE_FLOAT:
        return Type::Float;
    case pb::FieldDescriptor::TYPE_INT64:
        return Type::Int64;
    case pb::FieldDescriptor::TYPE_UINT64:
        return Type::Uint64;
    case pb::FieldDescriptor::TYPE_INT32:
        return Type::Int32;
    case pb::FieldDescriptor::TYPE_FIXED64:
        return Type::Fixed64;
    case pb::FieldDescriptor::TYPE_FIXED32:
        return Type::Fixed32;
    case pb::FieldDescriptor::TYPE_BOOL:
        return Type::Bool;
    case pb::FieldDescriptor::TYPE_STRING:
        return Type::String;
    case pb::FieldDescriptor::TYPE_GROUP:
        return Type::Group;
    case pb::FieldDescriptor::TYPE_MESSAGE:
        return Type::Message;
    case pb::FieldDescriptor::TYPE_BYTES:
        return Type::Bytes;
    case pb::FieldDescriptor::TYPE_UINT32:
        return Type::Uint32;
    case pb::FieldDescriptor::TYPE_ENUM:
        return Type::Enum;
    case pb::FieldDescriptor::TYPE_SFIXED32:
        return Type::Sfixed32;
    case pb::FieldDescriptor::TYPE_SFIXED64:
        return Type::Sfixed64;
    case pb::FieldDescriptor::TYPE_SINT32:
        return Type::Sint32;
    case pb::FieldDescriptor::TYPE_SINT64:
        return Type::Sint64;
    }
    return Type::Bytes;
}

// Copies a type and every type it reaches, each once, from a list of the types still to
// copy: a schema whose types nest without end takes no stack.
class Copier {
  public:
    Copier(Schema &schema, const pb::DescriptorPool &pool) : schema_(schema), pool_(pool) {}

    const SchemaMessage *copy(const pb::Descriptor &descriptor) {
        const SchemaMessage *root = message(descriptor);
        while (!pending_.empty()) {
            const pb::Descriptor *next = pending_.back();
            pending_.pop_back();
            fill(*next, *messages_[next]);
        }
        return root;
    }

  private:
    // The copy of @p descriptor, its fields still to come.
    SchemaMessage *message(const pb::Descriptor &descriptor) {
        const auto known = messages_.find(&descriptor);
        if (known != messages_.end()) {
            return known->second;
        }
        schema_.messages.emplace_back();
        SchemaMessage &out = schema_.messages.back();
        messages_[&descriptor] = &out;
        out.full_name = descriptor.full_name();
        out.map_entry = descriptor.options().map_entry();
        pending_.push_back(&descriptor);
        return &out;
    }

    void fill(const pb::Descriptor &descriptor, SchemaMessage &out) {
        // The fields, then the extensions the schema declares for the type, which protoc
        // names in brackets: [pkg.name].
        std::vector<const pb::FieldDescriptor *> fields;
        for (int i = 0; i < descriptor.field_count(); ++i) {
            fields.push_back(descriptor.field(i));
        }
        pool_.FindAllExtensions(&descriptor, &fields);
        for (const pb::FieldDescriptor *each : fields) {
            const pb::FieldDescriptor &field = *each;
            const auto number = static_cast<unsigned>(field.number());
            // The standard reading reads them; this library's messages cannot hold them.
            if (number > kMaxFieldNumber) {
                ++high_fields_;
                if (first_high_.empty()) {
                    first_high_ = field.full_name() + " = " + std::to_string(number);
                }
            }
            SchemaField copy;
            copy.name = field.is_extension() ? "[" + field.full_name() + "]" : field.name();
            copy.json_name = field.is_extension() ? copy.name : field.json_name();
            copy.number = number;
            copy.type = type_of(field);
            copy.repeated = field.is_repeated();
            copy.packed = field.is_packed();
            copy.oneof = field.real_containing_oneof() != nullptr
                             ? field.real_containing_oneof()->index()
                             : -1;
            out.fields.push_back(copy);
        }
        // The nested types after the fields, as a type may hold itself.
        for (const pb::FieldDescriptor *each : fields) {
            const pb::FieldDescriptor &field = *each;
            SchemaField *copy = nullptr;
            for (SchemaField &f : out.fields) {
                if (f.number == static_cast<unsigned>(field.number())) {
                    copy = &f;
                }
            }
            if (field.message_type() != nullptr) {
                copy->message = message(*field.message_type());
            }
            if (field.enum_type() != nullptr) {
                copy->enumeration = enumeration(*field.enum_type());
            }
        }
        for (size_t i = 0; i < out.fields.size(); ++i) {
            if (out.fields[i].number < sizeof out.place) {
                out.place[out.fields[i].number] = static_cast<uint8_t>(i + 1);
            }
        }
    }

  public:
    std::string note() const {
        if (high_fields_ == 0) {
            return std::string();
        }
        return "the schema has " + std::to_string(high_fields_) +
               " field(s) numbered 32 or more (the first: " + first_high_ +
               "), which this library's messages cannot hold: a tag is one byte, fields 0 to 31; "
               "the standard reading (other libraries' tags) reads them";
    }

  private:
    const SchemaEnum *enumeration(const pb::EnumDescriptor &descriptor) {
        const auto known = enums_.find(&descriptor);
        if (known != enums_.end()) {
            return known->second;
        }
        schema_.enums.emplace_back();
        SchemaEnum &out = schema_.enums.back();
        enums_[&descriptor] = &out;
        out.full_name = descriptor.full_name();
        for (int i = 0; i < descriptor.value_count(); ++i) {
            out.values.emplace_back(descriptor.value(i)->number(), descriptor.value(i)->name());
        }
        return &out;
    }

    Schema &schema_;
    const pb::DescriptorPool &pool_;
    std::map<const pb::Descriptor *, SchemaMessage *> messages_;
    std::vector<const pb::Descriptor *> pending_;
    std::map<const pb::EnumDescriptor *, const SchemaEnum *> enums_;
    size_t high_fields_ = 0;
    std::string first_high_;
};

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string directory_of(const std::string &file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

bool copy_type(const pb::DescriptorPool &pool, const std::string &type_name, Schema &schema,
               const SchemaMessage *&type, std::string &error) {
    const pb::Descriptor *descriptor = pool.FindMessageTypeByName(type_name);
    if (descriptor == nullptr) {
        error = "the schema has no message type " + type_name +
                " (a full name is wanted, with its package, e.g. pkg.Message)";
        return false;
    }
    Copier copier(schema, pool);
    type = copier.copy(*descriptor);
    schema.note = copier.note();
    return true;
}

} // namespace

SchemaLoad load_schema(const std::string &file, const std::vector<std::string> &include_dirs,
                       const std::string &type_name, Schema &schema, const SchemaMessage *&type,
                       std::string &error) {
    Errors errors;
    if (ends_with(file, ".proto")) {
        pb::compiler::DiskSourceTree tree;
        for (const std::string &dir : include_dirs) {
            tree.MapPath("", dir);
        }
        if (include_dirs.empty()) {
            tree.MapPath("", directory_of(file));
        }
#ifdef ZELPB_PROTO_INCLUDE
        // The well-known types, where protoc finds them.
        tree.MapPath("", ZELPB_PROTO_INCLUDE);
#endif
        std::string virtual_file;
        std::string shadowing;
        if (tree.DiskFileToVirtualFile(file, &virtual_file, &shadowing) !=
            pb::compiler::DiskSourceTree::SUCCESS) {
            error = file + " cannot be read, or lies in none of the -I directories" +
                    (shadowing.empty() ? "" : " (" + shadowing + " shadows it)");
            return SchemaLoad::Failed;
        }
        pb::compiler::Importer importer(&tree, &errors);
        if (importer.Import(virtual_file) == nullptr) {
            error = errors.text.empty() ? file + " cannot be read" : errors.text;
            return SchemaLoad::Failed;
        }
        return copy_type(*importer.pool(), type_name, schema, type, error) ? SchemaLoad::Loaded
                                                                           : SchemaLoad::Failed;
    }
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = file + " cannot be read" + (S_ISDIR(info.st_mode) ? ": it is a directory" : "");
        return SchemaLoad::Failed;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    if (!in) {
        error = file + " cannot be read";
        return SchemaLoad::Failed;
    }
    pb::FileDescriptorSet set;
    // An empty file parses as a set of no files: no schema either.
    if (!set.ParseFromString(data.str()) || set.file_size() == 0) {
        error = file + (info.st_size == 0 ? " is empty: no" : " is not a") +
                " descriptor set (protoc --descriptor_set_out=FILE --include_imports writes "
                "one), nor a file ending in .proto";
        return SchemaLoad::Failed;
    }
    pb::SimpleDescriptorDatabase database;
    for (const pb::FileDescriptorProto &proto : set.file()) {
        if (!database.Add(proto)) {
            error =
                file + ": the descriptor set holds " + proto.name() + " twice, or a broken file";
            return SchemaLoad::Failed;
        }
    }
    // The well-known types that a set written without --include_imports leaves out come
    // from libprotobuf itself.
    pb::DescriptorPoolDatabase builtin(*pb::DescriptorPool::generated_pool());
    pb::MergedDescriptorDatabase merged(&database, &builtin);
    pb::DescriptorPool pool(&merged, &errors);
    if (!copy_type(pool, type_name, schema, type, error)) {
        if (!errors.text.empty()) {
            error = file + ": " + errors.text;
        }
        return SchemaLoad::Failed;
    }
    return SchemaLoad::Loaded;
}

} // namespace zelpb
