// Loading a schema with libprotobuf: a .proto through its compiler's importer, a
// descriptor set through a descriptor database, either way into a descriptor pool whose
// types are then copied into zelpb's own small records.
#include "schema.h"

#include "wire.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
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
    // The pool calls this one while it builds a file's descriptors; it knows the element at fault
    // but no position.
    void AddError(const std::string &file, const std::string &element, const pb::Message *,
                  ErrorLocation, const std::string &message) override {
        add(file + ": " + element + ": " + message);
    }
    // Only grows. An empty text means that nothing has been reported, which load_schema tests
    // before it chooses its own wording.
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
    // Reached only by a type value that has no case above.
    return Type::Bytes;
}

// Copies a type and every type it reaches, each once, from a list of the types still to
// copy: a schema whose types nest without end takes no stack.
class Copier {
  public:
    Copier(Schema &schema, const pb::DescriptorPool &pool) : schema_(schema), pool_(pool) {}

    // Entering the root puts it on the pending list; each fill may put more there, and the loop
    // ends when a fill finds no new type. The root's address is taken before any of this and still
    // holds afterwards, because schema_.messages is a deque and only grows at its end.
    const SchemaMessage *copy(const pb::Descriptor &descriptor) {
        const SchemaMessage *root = message(descriptor);
        while (!pending_.empty()) {
            const pb::Descriptor *next = pending_.back();
            // Taken off before the fill, which itself appends to the list: popping afterwards
            // could remove a type just added and leave it without fields.
            pending_.pop_back();
            fill(*next, *messages_[next]);
        }
        return root;
    }

  private:
    // The copy of @p descriptor, its fields still to come.
    SchemaMessage *message(const pb::Descriptor &descriptor) {
        // A type met again gets the record it already has. This ends the copying for types that
        // hold themselves or each other, and makes two fields of one type share one record.
        const auto known = messages_.find(&descriptor);
        if (known != messages_.end()) {
            return known->second;
        }
        schema_.messages.emplace_back();
        SchemaMessage &out = schema_.messages.back();
        // Known from here on, though still without fields: a field may point to the record now, as
        // the loop in copy fills it before copy returns.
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
        // Appends to the list and leaves the plain fields in front, so both kinds go through the
        // same loops below.
        pool_.FindAllExtensions(&descriptor, &fields);
        for (const pb::FieldDescriptor *each : fields) {
            const pb::FieldDescriptor &field = *each;
            const auto number = static_cast<unsigned>(field.number());
            // The standard reading reads them; this library's messages cannot hold them.
            if (number > kMaxFieldNumber) {
                // Only counted for the note: the field is still copied like the others, and
                // by_number finds it by its scan.
                ++high_fields_;
                if (first_high_.empty()) {
                    first_high_ = field.full_name() + " = " + std::to_string(number);
                }
            }
            SchemaField copy;
            // The brackets are part of the stored name, so by_name finds an extension only when
            // asked with them, and an extension cannot be taken for a plain field of the same
            // name.
            copy.name = field.is_extension() ? "[" + field.full_name() + "]" : field.name();
            copy.json_name = field.is_extension() ? copy.name : field.json_name();
            copy.number = number;
            copy.type = type_of(field);
            copy.repeated = field.is_repeated();
            copy.packed = field.is_packed();
            // A proto3 optional field sits in a oneof that the compiler makes up for it. The real
            // one leaves that out, so such a field gets -1 and excludes no other.
            copy.oneof = field.real_containing_oneof() != nullptr
                             ? field.real_containing_oneof()->index()
                             : -1;
            out.fields.push_back(copy);
        }
        // The nested types after the fields, as a type may hold itself.
        for (const pb::FieldDescriptor *each : fields) {
            const pb::FieldDescriptor &field = *each;
            SchemaField *copy = nullptr;
            // Matched by number, which is unique in a type, its extensions included. The first
            // loop copied each field of the same list, so the search finds one.
            for (SchemaField &f : out.fields) {
                if (f.number == static_cast<unsigned>(field.number())) {
                    copy = &f;
                }
            }
            // Set for groups as well as messages, as libprotobuf describes a group's content as a
            // message type. The call may only enter the type as pending; its fields come in a
            // later turn of the loop in copy.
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
    // Speaks for all types this copier has filled, so it is complete only after copy has returned.
    // The first field it names is the first in copying order, which need not be the schema's
    // order.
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
    // Filled at once, without a pending list, as an enum leads to no further types. Aliases are
    // kept as separate pairs in declaration order, on which name_of relies.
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
    // Keyed by the descriptor's address, which identifies a type within one pool. The map lives as
    // long as the copier: a later copier starts empty and makes its own records of the types it
    // reaches.
    std::map<const pb::Descriptor *, SchemaMessage *> messages_;
    // Types that have a record but no fields yet. Only message() adds to it, and only when it
    // makes a record, so a type is filled once.
    std::vector<const pb::Descriptor *> pending_;
    std::map<const pb::EnumDescriptor *, const SchemaEnum *> enums_;
    size_t high_fields_ = 0;
    std::string first_high_;
};

bool ends_with(const std::string &text, const std::string &end) {
    // The length is compared first, because the subtraction is unsigned and would wrap around for
    // a text shorter than the ending.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string directory_of(const std::string &file) {
    const size_t slash = file.rfind('/');
    // "a/b.proto" gives "a", "b.proto" gives ".", and "/b.proto" gives "/", where cutting at the
    // slash would leave an empty name.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// The full names of the message types in @p file and the files it imports, each file
// once, whose last parts are @p short_name ("Point", or "Shape.Point").
void types_named(const pb::FileDescriptor &file, const std::string &short_name,
                 std::set<const pb::FileDescriptor *> &seen, std::set<std::string> &names) {
    // Files often import the same file by several ways; the set, shared over the whole search,
    // lets the first visit do the work and the others return.
    if (!seen.insert(&file).second) {
        return;
    }
    std::vector<const pb::Descriptor *> types;
    for (int i = 0; i < file.message_type_count(); ++i) {
        types.push_back(file.message_type(i));
    }
    while (!types.empty()) {
        const pb::Descriptor *type = types.back();
        types.pop_back();
        // The dot makes the match begin at a whole name part: "Point" finds "geo.Point" but not
        // "geo.MidPoint". A type named just "Point", without a package, is not matched here, but
        // copy_type's exact look-up has already tried that name.
        if (ends_with(type->full_name(), "." + short_name)) {
            names.insert(type->full_name());
        }
        for (int i = 0; i < type->nested_type_count(); ++i) {
            types.push_back(type->nested_type(i));
        }
    }
    for (int i = 0; i < file.dependency_count(); ++i) {
        types_named(*file.dependency(i), short_name, seen, names);
    }
}

// The one full name of @p files' types that @p type_name ends, or empty.
std::string full_name_of(const pb::DescriptorPool &pool, const std::vector<std::string> &files,
                         const std::string &type_name) {
    std::set<const pb::FileDescriptor *> seen;
    std::set<std::string> names;
    for (const std::string &name : files) {
        const pb::FileDescriptor *file = pool.FindFileByName(name);
        // A file the pool cannot build comes back as null and adds no names.
        if (file != nullptr) {
            types_named(*file, type_name, seen, names);
        }
    }
    // With two or more candidates, such as "a.Point" and "b.Point", nothing tells which was meant,
    // so none is suggested.
    return names.size() == 1 ? *names.begin() : std::string();
}

bool copy_type(const pb::DescriptorPool &pool, const std::vector<std::string> &files,
               const std::string &type_name, Schema &schema, const SchemaMessage *&type,
               std::string &error) {
    // Looks for the exact full name. A unique match on the last parts only goes into the error as
    // a suggestion and is never loaded in its place.
    const pb::Descriptor *descriptor = pool.FindMessageTypeByName(type_name);
    if (descriptor == nullptr) {
        const std::string full_name = full_name_of(pool, files, type_name);
        error =
            "the schema has no message type " + type_name +
            (full_name.empty() ? " (a full name is wanted, with its package, e.g. pkg.Message)"
                               : " (a full name is wanted, with its package: did you mean --type " +
                                     full_name + "?)");
        return false;
    }
    Copier copier(schema, pool);
    type = copier.copy(*descriptor);
    schema.note = copier.note();
    return true;
}

// A descriptor set that imports files it does not hold (and libprotobuf does not hold
// either) was written without --include_imports: what it lacks and the hint, or empty.
std::string missing_imports(const pb::FileDescriptorSet &set, pb::DescriptorPoolDatabase &builtin) {
    // All names are gathered before any import is checked, so the order of the files in the set
    // does not matter.
    std::set<std::string> held;
    for (const pb::FileDescriptorProto &proto : set.file()) {
        held.insert(proto.name());
    }
    for (const pb::FileDescriptorProto &proto : set.file()) {
        for (const std::string &dependency : proto.dependency()) {
            pb::FileDescriptorProto builtin_file;
            // The set is asked first, then the files compiled into the program, such as the
            // well-known types where they are linked in. Only an import that neither has is
            // reported, and the first one ends the search.
            if (held.count(dependency) == 0 && !builtin.FindFileByName(dependency, &builtin_file)) {
                return proto.name() + " imports " + dependency +
                       ", which the set does not hold (hint: protoc writes the imports into "
                       "the set with --include_imports --descriptor_set_out=FILE)";
            }
        }
    }
    return std::string();
}

} // namespace

// A loaded schema's descriptors and what they are read from, for as long as the schema.
struct SchemaPool {
    // The order of the members matters. The importer keeps pointers to the tree and the errors,
    // the merged database to the two databases, and the own pool to the merged database and the
    // errors. Members are destroyed in reverse order, so each user goes before what it uses.
    Errors errors;
    pb::compiler::DiskSourceTree tree;
    std::unique_ptr<pb::compiler::Importer> importer;
    pb::SimpleDescriptorDatabase database;
    pb::DescriptorPoolDatabase builtin{*pb::DescriptorPool::generated_pool()};
    std::unique_ptr<pb::MergedDescriptorDatabase> merged;
    std::unique_ptr<pb::DescriptorPool> own_pool;
    // Not owned: the importer's pool for a .proto file, or own_pool for a descriptor set, so that
    // resolve and json_to_text need not know which it was.
    const pb::DescriptorPool *pool = nullptr;
};

SchemaLoad load_schema(const std::string &file, const std::vector<std::string> &include_dirs,
                       const std::string &type_name, Schema &schema, const SchemaMessage *&type,
                       std::string &error) {
    // What the pool reads from stays with the schema, for JSON (json_to_text).
    auto held = std::make_shared<SchemaPool>();
    // Held by this call alone until a route succeeds and hands it to schema.pool; on failure it
    // goes away with the call, and the reason has been copied into the error.
    Errors &errors = held->errors;
    if (ends_with(file, ".proto")) {
        pb::compiler::DiskSourceTree &tree = held->tree;
        for (const std::string &dir : include_dirs) {
            // All directories are mapped to the same empty prefix, and the tree searches them in
            // the order they are mapped. The include directories therefore come before the ones
            // added below.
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
        // The importer knows files only by their path below a mapped directory: with "protos"
        // mapped, "protos/a/b.proto" becomes "a/b.proto". This fails also when an earlier
        // directory holds a file of the same virtual name, which is then named as shadowing.
        if (tree.DiskFileToVirtualFile(file, &virtual_file, &shadowing) !=
            pb::compiler::DiskSourceTree::SUCCESS) {
            error = file + " cannot be read, or lies in none of the -I directories" +
                    (shadowing.empty() ? "" : " (" + shadowing + " shadows it)");
            return SchemaLoad::Failed;
        }
        held->importer = std::make_unique<pb::compiler::Importer>(&tree, &errors);
        if (held->importer->Import(virtual_file) == nullptr) {
            // The collected errors say more than the file name does; the plain sentence is for an
            // import that failed without reporting any.
            error = errors.text.empty() ? file + " cannot be read" : errors.text;
            return SchemaLoad::Failed;
        }
        held->pool = held->importer->pool();
        // The one file is enough for the name suggestion, as types_named follows its imports.
        if (!copy_type(*held->pool, {virtual_file}, type_name, schema, type, error)) {
            return SchemaLoad::Failed;
        }
        schema.pool = held;
        return SchemaLoad::Loaded;
    }
    // Zeroed, so that after a failed stat the mode is 0 and the directory test below is false
    // rather than a reading of unset memory.
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = file + " cannot be read" + (S_ISDIR(info.st_mode) ? ": it is a directory" : "");
        return SchemaLoad::Failed;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    // This tests the file's stream, not the copy. Inserting an empty file sets the fail bit on the
    // string stream only, so an empty file gets past here and is reported below with its own
    // wording.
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
    pb::SimpleDescriptorDatabase &database = held->database;
    std::vector<std::string> files;
    for (const pb::FileDescriptorProto &proto : set.file()) {
        if (!database.Add(proto)) {
            error =
                file + ": the descriptor set holds " + proto.name() + " twice, or a broken file";
            return SchemaLoad::Failed;
        }
        files.push_back(proto.name());
    }
    // The well-known types that a set written without --include_imports leaves out come
    // from libprotobuf itself.
    pb::DescriptorPoolDatabase &builtin = held->builtin;
    // The earlier database takes precedence: a file that the set holds itself is used even when
    // libprotobuf has one of the same name.
    held->merged = std::make_unique<pb::MergedDescriptorDatabase>(&database, &builtin);
    held->own_pool = std::make_unique<pb::DescriptorPool>(held->merged.get(), &errors);
    pb::DescriptorPool &pool = *held->own_pool;
    held->pool = &pool;
    // The pool builds the type's files on this first look-up: their errors are those.
    pool.FindMessageTypeByName(type_name);
    // A copy, taken before copy_type: when the type is missing, its search for a suggestion looks
    // up each file of the set, and that can add errors which have nothing to do with the type
    // asked for.
    const std::string build_errors = errors.text;
    if (!copy_type(pool, files, type_name, schema, type, error)) {
        // The more telling reason replaces copy_type's: first a missing import, since the build
        // errors may be mere consequences of it, then the build errors. With neither, the message
        // about the unknown type stands.
        const std::string hint = missing_imports(set, builtin);
        if (!hint.empty()) {
            error = file + ": " + hint;
        } else if (!build_errors.empty()) {
            error = file + ": " + build_errors;
        }
        return SchemaLoad::Failed;
    }
    schema.pool = held;
    return SchemaLoad::Loaded;
}

const SchemaMessage *Schema::resolve(const std::string &full_name) {
    const SchemaMessage *known = find(full_name);
    // Without a pool there is nothing to copy from, so what find returned is the answer, null
    // included.
    if (known != nullptr || !pool) {
        return known;
    }
    const pb::Descriptor *descriptor = pool->pool->FindMessageTypeByName(full_name);
    if (descriptor == nullptr) {
        return nullptr;
    }
    // Appends to the same deques, so records handed out earlier keep their addresses. The schema's
    // note is left as load_schema set it.
    Copier copier(*this, *pool->pool);
    return copier.copy(*descriptor);
}

namespace {

// The first group field of @p descriptor or of a message it holds, as "Type.field", or
// empty: libprotobuf's JSON parser fails on a group with a message of its own.
std::string first_group(const pb::Descriptor *descriptor,
                        std::vector<const pb::Descriptor *> &seen) {
    // A type already visited either has no group or is still being searched further up, so it adds
    // nothing; without this test a type that holds itself would recurse without end.
    if (std::find(seen.begin(), seen.end(), descriptor) != seen.end()) {
        return std::string();
    }
    seen.push_back(descriptor);
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const pb::FieldDescriptor *field = descriptor->field(i);
        if (field->type() == pb::FieldDescriptor::TYPE_GROUP) {
            return descriptor->full_name() + "." + field->name();
        }
        if (field->message_type() != nullptr) {
            const std::string inside = first_group(field->message_type(), seen);
            if (!inside.empty()) {
                return inside;
            }
        }
    }
    return std::string();
}

} // namespace

// Expects a schema that load_schema has loaded and a type its pool knows, as both are used at
// once. The message is built at run time from the descriptor, filled from the JSON, then printed
// as text.
bool json_to_text(const Schema &schema, const std::string &type_name, const std::string &json,
                  std::string &text, std::string &error) {
    const pb::Descriptor *descriptor = schema.pool->pool->FindMessageTypeByName(type_name);
    // Declared before the message so that it is destroyed after it: a dynamic message relies on
    // its factory for as long as it lives.
    pb::DynamicMessageFactory factory(schema.pool->pool);
    std::unique_ptr<pb::Message> message(factory.GetPrototype(descriptor)->New());
    const pb::util::Status status = pb::util::JsonStringToMessage(json, message.get());
    if (!status.ok()) {
        // The reason alone: libprotobuf marks the place on lines after it.
        error = std::string(status.message());
        // Without a line break, find gives npos and the whole message is kept.
        error = error.substr(0, error.find('\n'));
        std::vector<const pb::Descriptor *> seen;
        // Looked for only after a failure, and worded as a condition: the type having a group does
        // not show that this JSON used it.
        const std::string group = first_group(descriptor, seen);
        if (!group.empty()) {
            error += " (if the JSON holds " + group +
                     ": a group, which libprotobuf's JSON parser does not read; give that "
                     "message as text to encode --schema)";
        }
        return false;
    }
    // An Any stays as its type URL and bytes, which the text form reads without a look-up.
    pb::TextFormat::Printer printer;
    printer.SetExpandAny(false);
    // Text outside ASCII stays readable: "é" is written as itself, not as \303\251.
    printer.SetUseUtf8StringEscaping(true);
    return printer.PrintToString(*message, &text);
}

} // namespace zelpb
