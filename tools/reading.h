// Which reading a field of dump gets: the one pinned for its path with --as, the one its
// schema type says, or none (dump guesses), and whether the bytes fit it.
#ifndef ZELPB_READING_H
#define ZELPB_READING_H

#include "schema.h"
#include "values.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelpb {

// --as PATH=READING: the field at PATH (field numbers below the main message) read so.
struct Pin {
    std::vector<int> path;
    Reading reading;
};

// Reads a path of field numbers joined by dots ("3.2") as --msg and --as take it; false
// with the reason in @p error.
bool parse_field_path(const std::string &text, std::vector<int> &path, std::string &error);

// Reads "3.2=sint" into @p pin; false with the reason in @p error.
bool parse_pin(const std::string &text, Pin &pin, std::string &error);

// How a field is shown.
enum class Shape : uint8_t {
    Raw,     // as without a reading: varint, 0x hex, string or bytes, or a guessed message
    Value,   // one scalar in its reading's spelling
    Packed,  // a list [a, b, c]
    Text,    // a payload quoted: a string, or bytes
    Message, // a nested message, of the schema's type if there is one
};

struct Choice {
    Shape shape = Shape::Raw;
    Reading reading;
    const SchemaField *field = nullptr; // with a schema: the field's name and type
    bool by_number = false;             // a schema field shown by its number (see choose)
    // A reading the bytes do not fit: the field is shown raw, after a comment with this
    // reason, and the dump exits with status 1.
    std::string misfit;
};

// The choice for a field of @p number and @p wire_type whose payload (wire type 2) is
// @p data, @p size bytes: by @p pin when there is one, else by @p field of the schema
// when the schema knows the field, else raw. Whether a payload reads as a message is
// for the caller to find out.
Choice choose(unsigned number, unsigned wire_type, const uint8_t *data, size_t size,
              const Reading *pin, const SchemaField *field);

} // namespace zelpb

#endif // ZELPB_READING_H
