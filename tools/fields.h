// The two forms of a field in the zelpb tool: the tree that encode builds from text and
// hands to the encoder, and the compact records that dump reads with the decoder.
#ifndef ZELPB_FIELDS_H
#define ZELPB_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelpb {

// What a field of the text form holds.
enum class Kind {
    Varint,  // wire type 0: bool, enum, uint32, uint64 alike
    Fixed32, // wire type 5
    Fixed64, // wire type 1
    String,  // wire type 2, valid UTF-8 without NUL: what append_string writes unchanged
    Bytes,   // wire type 2, anything else
    Message, // wire type 2, a nested message
    Group    // wire types 3 and 4 around its fields: standard tags only
};

struct Field {
    uint32_t number = 0; // above 31 only in standard tags
    Kind kind = Kind::Varint;
    uint64_t value = 0;   // Varint, Fixed64
    uint32_t value32 = 0; // Fixed32; the encoder keeps a pointer to it until it encodes
    // String, Bytes: the value where it lies in the text it was read from, unescaped in
    // place there (a string with a NUL after it); else, when null, the value is payload.
    const char *text_value = nullptr;
    size_t text_size = 0;
    std::string payload;
    std::vector<Field> fields;
    // Bytes that hold one element of a packed field, which the next line of the same
    // field joins.
    bool gather = false;

    const char *value_data() const { return text_value != nullptr ? text_value : payload.c_str(); }
    size_t value_size() const { return text_value != nullptr ? text_size : payload.size(); }

    // Where the field came from in the text: its first character.
    size_t line = 0;
    size_t column = 0;
};

// One field as the decoder handed it to dump, with the place where the encoder would
// write its tag. Payloads stay in the input.
struct Record {
    size_t offset = 0;             // the tag byte
    const uint8_t *data = nullptr; // wire types 1, 2, 3 and 5: the first payload byte
    // wire type 0: the varint; 1: the fixed64; 2: the length; 3: the length of a group's
    // fields, between its start and end tags (the standard reading hands over a group
    // whole, as one record)
    uint64_t value = 0;
    uint32_t value32 = 0;  // wire type 5: the fixed32
    uint32_t number = 0;   // up to 31 in one-byte tags, 536,870,911 in standard ones
    uint8_t tag_size = 1;  // a standard tag takes 1 to 5 bytes
    uint8_t wire_type = 0; // an enum protobuf_wire_type, or 3: a group
};

} // namespace zelpb

#endif // ZELPB_FIELDS_H
