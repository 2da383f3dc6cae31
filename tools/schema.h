// A schema as zelpb uses it: message types with their fields by number and by name, and
// enums, copied out of libprotobuf's descriptor pool when the schema is loaded, so that
// nothing else of the tool depends on libprotobuf. Built without libprotobuf, zelpb
// loads no schema and says so.
#ifndef ZELPB_SCHEMA_H
#define ZELPB_SCHEMA_H

#include "values.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelpb {

struct SchemaEnum {
    std::string full_name;
    std::vector<std::pair<int32_t, std::string>> values; // in the schema's order

    // The first name of @p number, or none.
    const std::string *name_of(int32_t number) const;
    bool value_of(const std::string &name, int32_t &number) const;
};

struct SchemaMessage;

struct SchemaField {
    std::string name;
    std::string json_name;
    unsigned number = 0;
    Type type = Type::Uint64;
    bool repeated = false;
    bool packed = false; // a repeated scalar written as one packed field
    int oneof = -1;      // the index of its oneof in the message, whose members exclude each other
    const SchemaMessage *message = nullptr;  // Type::Message
    const SchemaEnum *enumeration = nullptr; // Type::Enum
};

struct SchemaMessage {
    std::string full_name;
    bool map_entry = false;
    // Every field: 0 to 31 are the numbers a one-byte tag carries, the others occur only
    // in the standard reading (other libraries' tags).
    std::vector<SchemaField> fields;
    // For each number 0 to 31, its field's place in @p fields plus one, or 0; the others
    // are looked up in @p fields.
    uint8_t place[32] = {};

    const SchemaField *by_number(unsigned number) const;
    const SchemaField *by_name(const std::string &name) const;
};

// libprotobuf's descriptors of a loaded schema, which JSON is read with
// (schema_protobuf.cpp).
struct SchemaPool;

class Schema {
  public:
    // The message type of @p full_name, or none.
    const SchemaMessage *find(const std::string &full_name) const;
    // The same, copied from the loaded descriptors when the main type does not reach it
    // (the type an Any names), or none.
    const SchemaMessage *resolve(const std::string &full_name);

    std::deque<SchemaMessage> messages;
    std::deque<SchemaEnum> enums;
    // On a schema with fields numbered 32 or more, reachable from the type: one note.
    std::string note;
    std::shared_ptr<SchemaPool> pool;
};

enum class SchemaLoad {
    Loaded,
    Failed,   // the file, or the type in it, is at fault: the reason names the file
    NotBuilt, // this zelpb was built without libprotobuf and reads no schema
};

// Loads the type @p type_name, and every type it reaches, from @p file: a descriptor set
// (what protoc --descriptor_set_out writes) or a .proto file found through
// @p include_dirs (the file's own directory when there are none). Else the reason in
// @p error.
SchemaLoad load_schema(const std::string &file, const std::vector<std::string> &include_dirs,
                       const std::string &type_name, Schema &schema, const SchemaMessage *&type,
                       std::string &error);

// Reads @p json, protobuf's JSON mapping of one message of type @p type_name (loaded into
// @p schema), with libprotobuf's JSON parser, and writes the message in protobuf's text
// format into @p text, which encode --schema reads. False with libprotobuf's reason in
// @p error.
bool json_to_text(const Schema &schema, const std::string &type_name, const std::string &json,
                  std::string &text, std::string &error);

} // namespace zelpb

#endif // ZELPB_SCHEMA_H
