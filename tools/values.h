// What a field's bytes are read as, and how each reading is spelled in the text form:
// the one reading code behind --annotate, --as and --schema, for dump and encode alike.
// Built on the public headers only.
#ifndef ZELPB_VALUES_H
#define ZELPB_VALUES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zelpb {

class Output;
struct SchemaEnum;

// The scalar types of a schema; --as names some of them.
enum class Type : uint8_t {
    Uint64, // a varint as it is: also what dump shows without a reading
    Int64,
    Int32,
    Uint32,
    Sint64,
    Sint32,
    Bool,
    Enum,
    Fixed32,
    Sfixed32,
    Float,
    Fixed64,
    Sfixed64,
    Double,
    String,
    Bytes,
    Message,
    Group // a schema's group: this library's wire has none
};

// A field read as @p type, or as a packed list of @p type.
struct Reading {
    Type type = Type::Uint64;
    bool packed = false;
};

// The wire type a reading takes: a packed list, a string, bytes and a message are
// length-delimited.
unsigned wire_type_of(const Reading &reading);
// The name --as takes for a reading ("sint", "packed-float"); false for a name it does
// not know.
bool reading_named(const std::string &name, Reading &reading);
// What a reading is called in messages ("sint64", "packed float").
std::string reading_name(const Reading &reading);

// How a value is spelled. Without a schema a spelling says its wire type: -7 and 150
// are varints, -7z zigzag, 1.5f a float (fixed32), 1.5 a double (fixed64), 0x and 8
// or 16 hex digits the bits of a fixed32 or fixed64. With a schema the field's type
// says it, and values are spelled as protoc prints them: -7, 1.5, nan, an enum's name.
enum class Spelling : uint8_t { Raw, Schema };

// Writes a scalar @p value (a varint, or the bits of a fixed32 or fixed64) read as
// @p type; false, with nothing written, when the spelling would not give back the same
// bytes (an int32 whose varint is not one, a NaN with a payload): the caller then
// writes the raw form.
bool put_value(Output &out, Type type, uint64_t value, Spelling spelling,
               const SchemaEnum *enumeration = nullptr);

// True when put_value writes a spelling of @p value.
bool spells(Type type, uint64_t value);
// True when put_packed writes the payload as a list; else the reason in @p why.
bool packed_spells(Type type, const uint8_t *data, size_t size, std::string &why);

// Reads a packed list of @p type from a payload and writes it as [a, b, c]. False,
// with nothing written and the reason in @p why, when the payload is not whole
// elements of the type in the form the encoder writes them, or an element's spelling
// would not give its bytes back.
bool put_packed(Output &out, Type type, const uint8_t *data, size_t size, Spelling spelling,
                const SchemaEnum *enumeration, std::string &why);

// Calls @p visit with the index and value of each element of a packed list that
// packed_misfit accepts, until a visit returns false.
void each_packed(Type type, const uint8_t *data, size_t size,
                 const std::function<bool(size_t, uint64_t)> &visit);

// Why a payload is not a packed list of @p type, or empty when it is one.
std::string packed_misfit(Type type, const uint8_t *data, size_t size);

// A value read from the text, as the wire holds it.
struct WireValue {
    unsigned wire_type = 0; // PROTOBUF_WIRE_VARINT, _FIXED32 or _FIXED64
    uint64_t value = 0;     // the varint, or the bits of the fixed value
};

// Reads a number of the text form without a schema ("150", "-7", "7z", "0x0000002a",
// "1.5f", "-inf"). False with the reason in @p error.
bool parse_raw_value(const std::string &token, WireValue &value, std::string &error);
// Reads @p token as a value of the scalar @p type, as protoc's text format spells it
// (decimal, 0x hex and 0 octal integers, true and false, an enum's name or number,
// nan and inf). False with the reason in @p error: a value out of the type's range, a
// name the enum does not know.
bool parse_typed_value(const std::string &token, Type type, const SchemaEnum *enumeration,
                       WireValue &value, std::string &error);
// Appends one element of a packed list as its bytes: a varint, 4 or 8 bytes.
void append_element(std::string &payload, const WireValue &value);

// The value of a varint read as a zigzag (sint64) number, and back.
int64_t unzigzag(uint64_t value);
uint64_t zigzag(int64_t value);

} // namespace zelpb

#endif // ZELPB_VALUES_H
