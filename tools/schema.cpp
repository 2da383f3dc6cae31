// Looking up what a loaded schema holds; the loading is in schema_protobuf.cpp, or
// schema_none.cpp in a build without libprotobuf.
#include "schema.h"

namespace zelpb {

// The values are searched in the schema's order, so with aliases the one declared first wins. The
// pointer goes into this enum's own list.
const std::string *SchemaEnum::name_of(int32_t number) const {
    for (const auto &value : values) {
        if (value.first == number) {
            return &value.second;
        }
    }
    return nullptr;
}

// On false, the caller's number keeps what it held.
bool SchemaEnum::value_of(const std::string &name, int32_t &number) const {
    for (const auto &value : values) {
        if (value.second == name) {
            number = value.first;
            return true;
        }
    }
    return false;
}

const SchemaField *SchemaMessage::by_number(unsigned number) const {
    // The table's elements are one byte each, so its size in bytes is also its length, 32; from 32
    // on, only the scan can find a field.
    if (number >= sizeof place) {
        for (const SchemaField &field : fields) {
            if (field.number == number) {
                return &field;
            }
        }
        return nullptr;
    }
    if (place[number] == 0) {
        return nullptr;
    }
    // The table counts from one: an entry of 3 means fields[2].
    return &fields[place[number] - 1U];
}

const SchemaField *SchemaMessage::by_name(const std::string &name) const {
    for (const SchemaField &field : fields) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

// The pointer stays good as more types are appended, since a deque does not move its elements
// then.
const SchemaMessage *Schema::find(const std::string &full_name) const {
    for (const SchemaMessage &message : messages) {
        if (message.full_name == full_name) {
            return &message;
        }
    }
    return nullptr;
}

} // namespace zelpb
