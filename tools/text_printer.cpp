// Printing text: each field as one line of the text form, in the manner of protoc
// --decode_raw, made exact enough to be read back:
//
//   1: 150                  varint (bool, enum, uint32 and uint64 look alike on the wire)
//   2: 0x0000002a           fixed32: 0x and exactly 8 hex digits
//   3: 0x000000000000002a   fixed64: 0x and exactly 16 hex digits
//   4: "text"               string: UTF-8 without NUL, C escapes
//   5: b"\x00\xff"          bytes: any bytes, C escapes
//   6 {                     nested message
//     1: 1
//   }
//   # comment to the end of the line
//
// \x takes exactly two hex digits, so "\x41B" is "AB". text_parser.cpp reads the form.
#include "text_printer.h"

#include "comment_printer.h"
#include "reading.h"
#include "schema.h"
#include "values.h"
#include "wire.h"

#include <zelplatform.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace zelpb {
namespace {

constexpr size_t kIndent = 2;
constexpr size_t kHexPerLine = 16;

constexpr char kDigits[] = "0123456789abcdef";

void put_unsigned(Output &out, uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.put(text, static_cast<size_t>(end - text));
}

// A field's number, or its name from a schema.
void put_number(Output &out, size_t depth, unsigned number, const std::string *name = nullptr) {
    out.indent(depth * kIndent);
    if (name != nullptr) {
        out.put(*name);
    } else {
        put_unsigned(out, number);
    }
}

// Code points that print as nothing or move text around; shown escaped so that what a
// reader sees is what the field holds.
bool is_invisible(unsigned cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

// Length and code point of the UTF-8 sequence at @p i of a payload already known to be
// valid UTF-8.
size_t utf8_sequence(const uint8_t *s, size_t size, size_t i, unsigned &cp) {
    const unsigned lead = s[i];
    size_t n = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    cp = lead & (0x7Fu >> n);
    for (size_t k = 1; k < n && i + k < size; ++k) {
        cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    return n;
}

// Bytes that stand for themselves inside quotes.
bool is_plain(unsigned byte) {
    return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

// The quoted text of a payload goes through a small buffer of its own, with room for
// the longest escape checked once a byte: most payloads that are not text come out as
// escapes of four characters a byte.
class Quoted {
  public:
    explicit Quoted(Output &out) : out_(out) {}
    Quoted(const Quoted &) = delete;
    Quoted &operator=(const Quoted &) = delete;
    ~Quoted() { out_.put(buf_, used_); }

    // A place for up to kRoom characters.
    char *room() {
        if (sizeof buf_ - used_ < kRoom) {
            out_.put(buf_, used_);
            used_ = 0;
        }
        return buf_ + used_;
    }
    void wrote(size_t n) { used_ += n; }

  private:
    static constexpr size_t kRoom = 16;
    Output &out_;
    char buf_[8192];
    size_t used_ = 0;
};

// How each byte appears between quotes: itself, a two-character escape or \xHH. Written
// by table, as most payloads that are not text are mostly escapes.
struct Escapes {
    char text[256][4];
    uint8_t length[256];

    Escapes() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            char *p = text[byte];
            if (is_plain(byte)) {
                p[0] = static_cast<char>(byte);
                length[byte] = 1;
                continue;
            }
            const char *named = byte == '"'    ? "\\\""
                                : byte == '\\' ? "\\\\"
                                : byte == '\n' ? "\\n"
                                : byte == '\r' ? "\\r"
                                : byte == '\t' ? "\\t"
                                               : nullptr;
            if (named != nullptr) {
                p[0] = named[0];
                p[1] = named[1];
                length[byte] = 2;
                continue;
            }
            p[0] = '\\';
            p[1] = 'x';
            p[2] = kDigits[byte >> 4];
            p[3] = kDigits[byte & 0xF];
            length[byte] = 4;
        }
    }
};

const Escapes kEscapes;

// @p is_string: UTF-8 shown as it is; @p marked: bytes that are not get their b.
void put_quoted(Output &output, const uint8_t *payload, size_t size, bool is_string,
                bool marked = true) {
    Quoted out(output);
    char *p = out.room();
    size_t n = 0;
    if (!is_string && marked) {
        p[n++] = 'b';
    }
    p[n++] = '"';
    out.wrote(n);
    for (size_t i = 0; i < size; ++i) {
        const unsigned byte = payload[i];
        p = out.room();
        if (byte < 0x80 || !is_string) {
            std::memcpy(p, kEscapes.text[byte], sizeof kEscapes.text[byte]);
            out.wrote(kEscapes.length[byte]);
            continue;
        }
        unsigned cp = 0;
        n = utf8_sequence(payload, size, i, cp);
        if (is_invisible(cp)) {
            out.wrote(static_cast<size_t>(std::snprintf(p, 16, "\\u%04x", cp)));
        } else {
            std::memcpy(p, payload + i, n);
            out.wrote(n);
        }
        i += n - 1;
    }
    p = out.room();
    *p = '"';
    out.wrote(1);
}

// The type whose raw spelling gives back a schema field's value by number: a bool or an
// enum is its varint, an sfixed32 or sfixed64 its bits in hex, as protoc shows an
// unknown field.
Type raw_type(Type type) {
    if (type == Type::Bool || type == Type::Enum || type == Type::Int32 || type == Type::Uint32) {
        return Type::Int64;
    }
    if (type == Type::Sfixed32) {
        return Type::Fixed32;
    }
    return type == Type::Sfixed64 ? Type::Fixed64 : type;
}

} // namespace

void print_varint(Output &out, size_t depth, unsigned number, uint64_t value, const Place &place,
                  const PrintOptions &options) {
    put_number(out, depth, number);
    out.put(": ", 2);
    put_unsigned(out, value);
    Comment comment(out, place, options);
    annotate_varint(comment, value, options);
    out.put('\n');
}

void print_fixed(Output &out, size_t depth, unsigned number, Kind kind, uint64_t value,
                 const Place &place, const PrintOptions &options) {
    const bool narrow = kind == Kind::Fixed32;
    put_number(out, depth, number);
    out.put(": ", 2);
    // The raw spelling of a fixed value is its bits in hex.
    put_value(out, narrow ? Type::Fixed32 : Type::Fixed64, value, Spelling::Raw);
    Comment comment(out, place, options);
    annotate_fixed(comment, narrow, value, options);
    out.put('\n');
}

void print_payload(Output &out, size_t depth, unsigned number, const uint8_t *data, size_t size,
                   bool is_string, const Place &place, const PrintOptions &options) {
    put_number(out, depth, number);
    out.put(": ", 2);
    put_quoted(out, data, size, is_string);
    Comment comment(out, place, options);
    annotate_payload(comment, data, size, is_string, options);
    out.put('\n');
}

void print_open(Output &out, size_t depth, unsigned number, const uint8_t *data, size_t size,
                const Place &place, const PrintOptions &options, const std::string *name) {
    put_number(out, depth, number, name);
    out.put(" {", 2);
    Comment comment(out, place, options);
    annotate_payload(comment, data, size, false, options);
    out.put('\n');
}

bool print_chosen(Output &out, size_t depth, unsigned number, const Choice &choice, uint64_t value,
                  const uint8_t *data, size_t size, const Place &place,
                  const PrintOptions &options) {
    const SchemaField *field = choice.field;
    const Spelling spelling = field != nullptr ? Spelling::Schema : Spelling::Raw;
    const SchemaEnum *enumeration = field != nullptr ? field->enumeration : nullptr;
    const Type type = choice.reading.type;
    std::string why;
    if ((choice.shape == Shape::Value && !spells(type, value)) ||
        (choice.shape == Shape::Packed && !packed_spells(type, data, size, why))) {
        return false;
    }
    put_number(out, depth, number, field != nullptr && !choice.by_number ? &field->name : nullptr);
    out.put(": ", 2);
    switch (choice.shape) {
    case Shape::Value:
        if (choice.by_number) {
            put_value(out, raw_type(type), value, Spelling::Raw);
        } else {
            put_value(out, type, value, spelling, enumeration);
        }
        break;
    case Shape::Packed:
        if (choice.by_number) {
            put_packed(out, raw_type(type), data, size, Spelling::Raw, nullptr, why);
        } else {
            put_packed(out, type, data, size, spelling, enumeration, why);
        }
        break;
    default: {
        put_quoted(out, data, size, is_string_payload(data, size) && type != Type::Bytes,
                   spelling == Spelling::Raw);
        break;
    }
    }
    Comment comment(out, place, options);
    if (choice.by_number) {
        comment.part().put(field->name +
                           (choice.shape == Shape::Packed
                                ? ", a packed list on a field that the schema does not pack"
                                : ", an element outside the packed list"));
    }
    out.put('\n');
    return true;
}

void print_separator(Output &out) {
    out.put("---\n", 4);
}

void print_group_open(Output &out, size_t depth, unsigned number, const Place &place,
                      const PrintOptions &options, const std::string *name) {
    put_number(out, depth, number, name);
    if (name == nullptr) {
        out.put(" (group)", 8);
    }
    out.put(" {", 2);
    Comment comment(out, place, options);
    out.put('\n');
}

void print_close(Output &out, size_t depth) {
    out.indent(depth * kIndent);
    out.put("}\n", 2);
}

void print_comment(Output &out, size_t depth, const std::string &text) {
    out.indent(depth * kIndent);
    out.put("# ", 2);
    out.put(text);
    out.put('\n');
}

void print_hex_comment(Output &out, size_t depth, const uint8_t *bytes, size_t size) {
    for (size_t i = 0; i < size; i += kHexPerLine) {
        out.indent(depth * kIndent);
        out.put('#');
        for (size_t k = i; k < size && k < i + kHexPerLine; ++k) {
            const char text[3] = {' ', kDigits[bytes[k] >> 4], kDigits[bytes[k] & 0xF]};
            out.put(text, sizeof text);
        }
        out.put('\n');
    }
}

bool is_plain_text(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if ((data[i] < 0x20 && data[i] != '\t' && data[i] != '\n' && data[i] != '\r') ||
            data[i] == 0x7F) {
            return false;
        }
    }
    return true;
}

void print_hex(const uint8_t *bytes, size_t size, Output &out) {
    for (size_t i = 0; i < size; ++i) {
        const char text[3] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0xF],
                              (i + 1) % kHexPerLine == 0 || i + 1 == size ? '\n' : ' '};
        out.put(text, sizeof text);
    }
}

} // namespace zelpb
