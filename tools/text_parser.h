// Parsing text: the text form that dump prints (text_printer.cpp shows it) read back
// into the tree that encode writes, and the hex digits that dump --hex reads.
#ifndef ZELPB_TEXT_PARSER_H
#define ZELPB_TEXT_PARSER_H

#include "fields.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelpb {

struct TextFailure {
    size_t line = 0;
    size_t column = 0;
    std::string reason;
};

// Parses the text form; every field gets its line and column. With @p delimited, a line
// "---" separates messages and each message is handed to @p sink as soon as it is read
// (a message of no fields included; a text of nothing but blanks is no message);
// without, the text is one message, of no fields if it holds none. A sink that returns
// false stops the parse, which then returns true.
// Quoted values are unescaped in place in @p text, and the fields point there.
// With a schema @p type (or none), fields are named and typed as it says, and fields by
// number are read as without one.
struct SchemaMessage;
// The lines of a message's text that say in which tags it is written (wire.h).
struct TagLines {
    bool standard = false; // kStandardTagsLine
    bool own = false;      // kOwnTagsLine
};

// Before each message goes to @p sink, @p lines (when given) says which of the lines on
// tags its text holds.
// @p schema (when given) holds the types that an Any's expanded form
// ([type.googleapis.com/pkg.Type] {...}) names.
class Schema;
bool parse_messages(std::string &text, bool delimited, const SchemaMessage *type,
                    const std::function<bool(std::vector<Field> &)> &sink, TextFailure &failure,
                    TagLines *lines = nullptr, Schema *schema = nullptr);

// True when the fields need standard tags: a field number above 31, or a group.
bool needs_standard_tags(const std::vector<Field> &fields);

// True when a field numbered 0, which no standard tag carries, is among the fields.
bool holds_field_zero(const std::vector<Field> &fields);

// Whether encode writes a message in standard tags: unless @p own_tags or the line of
// one-byte tags, when its text has the line of standard tags, when its fields need them,
// or when it was read with a schema (as protoc writes it) and holds no field 0.
inline bool writes_standard_tags(const std::vector<Field> &fields, const TagLines &lines,
                                 bool schema, bool own_tags) {
    return !own_tags && !lines.own &&
           (lines.standard || needs_standard_tags(fields) || (schema && !holds_field_zero(fields)));
}

// Parses hex digits with whitespace and # comments between them.
bool parse_hex(const std::string &text, std::vector<uint8_t> &bytes, TextFailure &failure);

} // namespace zelpb

#endif // ZELPB_TEXT_PARSER_H
