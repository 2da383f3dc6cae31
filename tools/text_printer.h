// The text form of one field at a time, as dump prints it and encode reads it back
// (text_printer.cpp shows the form).
#ifndef ZELPB_TEXT_PRINTER_H
#define ZELPB_TEXT_PRINTER_H

#include "fields.h"
#include "output.h"
#include "reading.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelpb {

struct PrintOptions {
    bool offsets = false;  // each field's offset and length as a comment
    bool annotate = false; // what a schema could make of each value, as a comment
};

// Where a field lies in the input, for --offsets.
struct Place {
    uint64_t offset = 0; // in the input, which as a stream may be larger than memory
    size_t length = 0;
};

// One line per call, indented by @p depth levels, in the form encode reads.
void print_varint(Output &out, size_t depth, unsigned number, uint64_t value, const Place &place,
                  const PrintOptions &options);
// A fixed32 (@p kind Kind::Fixed32, the value in the low 32 bits) or a fixed64.
void print_fixed(Output &out, size_t depth, unsigned number, Kind kind, uint64_t value,
                 const Place &place, const PrintOptions &options);
// A payload as a quoted string (@p is_string: valid UTF-8 without NUL) or bytes.
void print_payload(Output &out, size_t depth, unsigned number, const uint8_t *data, size_t size,
                   bool is_string, const Place &place, const PrintOptions &options);
// The first line of a nested message whose payload is @p data, and the closing brace.
// With @p name (a schema's), the field is shown by it.
void print_open(Output &out, size_t depth, unsigned number, const uint8_t *data, size_t size,
                const Place &place, const PrintOptions &options, const std::string *name = nullptr);
// A field in the reading @p choice gives it (a scalar @p value, or a payload of @p size
// bytes at @p data); false, with nothing printed, when its spelling would not give back
// the bytes: the caller then prints the raw form.
bool print_chosen(Output &out, size_t depth, unsigned number, const Choice &choice, uint64_t value,
                  const uint8_t *data, size_t size, const Place &place,
                  const PrintOptions &options);
// The first line of a group (standard tags only): "N (group) {", or its type's name
// @p name as protoc shows it. print_close closes it.
void print_group_open(Output &out, size_t depth, unsigned number, const Place &place,
                      const PrintOptions &options, const std::string *name = nullptr);
void print_close(Output &out, size_t depth);
// The line between two messages of a stream.
void print_separator(Output &out);
// "# text" on a line of its own, and bytes as lines of hex comments.
void print_comment(Output &out, size_t depth, const std::string &text);
void print_hex_comment(Output &out, size_t depth, const uint8_t *bytes, size_t size);

// True when the bytes hold no control character but tab, newline and carriage return:
// text a reader expects to see as text.
bool is_plain_text(const uint8_t *data, size_t size);

// Appends the bytes as lower-case hex, 16 to a line: what encode --hex writes.
void print_hex(const uint8_t *bytes, size_t size, Output &out);

} // namespace zelpb

#endif // ZELPB_TEXT_PRINTER_H
