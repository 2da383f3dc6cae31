// Parsing text: the text form (see text_printer.cpp) into the tree of fields that encode
// hands to the encoder, refusing here, with the line and column, what the encoder would
// refuse or write otherwise than the text says; and the hex digits of dump --hex.
#include "text_parser.h"

#include "wire.h"

#include "reading.h"
#include "schema.h"
#include "values.h"

#include <zelplatform.h>
#include <zelprotobuf.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace zelpb {
namespace {

// Unicode ends at U+10FFFF. parse_escape tests against this twice: while it gathers digits, to
// stop shifting, and once at the end, to refuse the value.
constexpr unsigned kMaxCodePoint = 0x10FFFF;

// Returns 0 to 15, or -1 for anything else. The -1 that Cursor::peek gives at the end of the text
// also yields -1, so callers need no separate test for the end.
int hex_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_name_start(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Signs and dots count as token characters so that a number such as -1.5e+3 is read whole. A
// malformed mix such as 1-2 is also one token, and it is left to the value parser to judge.
bool is_token_char(int c) {
    return is_name_start(c) || is_digit(c) || c == '.' || c == '-' || c == '+';
}

// How a character is named in a message: itself when printable, else its byte value.
std::string describe_char(int c) {
    char text[32];
    if (c < 0) {
        return "the end of the text";
    }
    if (c > 0x20 && c < 0x7F) {
        std::snprintf(text, sizeof text, "'%c'", c);
    } else if (c == '\n') {
        return "the end of the line";
    } else {
        // Blanks, control characters and bytes from 0x7F up come here, since they would be
        // invisible or broken in a message: a tab reads "the byte 0x09".
        std::snprintf(text, sizeof text, "the byte 0x%02x", static_cast<unsigned>(c));
    }
    return text;
}

// A quoted value unescaped over the text it is read from: no escape is shorter than the
// bytes it stands for, so the writing never overtakes the reading, and a value of any
// length takes no memory beyond the text.
class InPlace {
  public:
    explicit InPlace(char *at) : start_(at), end_(at) {}
    InPlace &operator+=(char c) {
        *end_++ = c;
        return *this;
    }
    // The value is not copied out: the pointer leads into the parsed text and is good only while
    // that string lives unchanged.
    char *data() const { return start_; }
    // The length leaves out the NUL that terminate writes. It must travel with the pointer,
    // because a bytes value may hold NULs of its own.
    size_t size() const { return static_cast<size_t>(end_ - start_); }
    // Once the closing quote is read: a NUL after the value, for the encoder's strings.
    void terminate() { *end_ = '\0'; }

  private:
    char *start_;
    char *end_;
};

// Writes cp as one to four bytes, lead byte first, six bits in each byte after it. U+00E9 gives
// 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. Surrogates and values above kMaxCodePoint are not
// tested here; parse_escape refuses them before calling.
void append_utf8(InPlace &out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Thrown from deep inside the parser; caught at its entry, never let out.
struct Failure {
    TextFailure where;
};

// A position in the text with its line and column; columns count characters, not bytes.
class Cursor {
  public:
    explicit Cursor(const std::string &text) : text_(text) {}

    // Returns the byte as 0 to 255, or -1 past the end. The cast to unsigned char matters: with a
    // signed char the byte 0xFF would become -1 and look like the end of the text.
    int peek(size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
    }
    bool at_end() const { return pos_ >= text_.size(); }
    size_t pos() const { return pos_; }
    // Must be called only when a character is left, since it reads without testing. UTF-8
    // continuation bytes (10xxxxxx) leave the column alone, so a two-byte character moves it by
    // one.
    void advance() {
        const auto byte = static_cast<unsigned char>(text_[pos_++]);
        if (byte == '\n') {
            ++line_;
            column_ = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column_;
        }
    }
    size_t line() const { return line_; }
    size_t column() const { return column_; }
    // Takes the position from the caller, so that an error found after reading a token can still
    // point at where the token began. Callers save line and column before they read.
    [[noreturn]] void fail(size_t line, size_t column, const std::string &reason) const {
        throw Failure{TextFailure{line, column, reason}};
    }
    [[noreturn]] void fail_here(const std::string &reason) const { fail(line_, column_, reason); }

  private:
    // Refers to the same string that the quoted values rewrite. This works because they write only
    // to bytes the cursor has already passed, or put back the very byte it stands on.
    const std::string &text_;
    size_t pos_ = 0;
    size_t line_ = 1;
    size_t column_ = 1;
};

class Parser {
  public:
    Parser(std::string &text, const SchemaMessage *type, Schema *schema)
        : text_(text), in_(text), type_(type), schema_(schema) {
        // A byte order mark some editors put first is not part of the message.
        if (in_.peek() == 0xEF && in_.peek(1) == 0xBB && in_.peek(2) == 0xBF) {
            in_.advance();
            in_.advance();
            in_.advance();
        }
    }

    // Parses one message; true when a separator "---" ended it (with @p delimited).
    bool parse(std::vector<Field> &fields, bool delimited) {
        delimited_ = delimited;
        count_ = 0;
        separated_ = false;
        lines_ = TagLines();
        parse_fields(fields, 0, nullptr, type_);
        return separated_;
    }

    // True once the text holds nothing but blanks and comments.
    bool at_end() {
        skip_blanks();
        return in_.at_end();
    }

  private:
    void skip_blanks() {
        for (;;) {
            const int c = in_.peek();
            if (c >= 0 && is_space(c)) {
                in_.advance();
            } else if (c == '#') {
                std::string comment;
                while (!in_.at_end() && in_.peek() != '\n') {
                    if (comment.size() < sizeof kStandardTagsLine) {
                        comment += static_cast<char>(in_.peek());
                    }
                    in_.advance();
                }
                if (comment.compare(0, sizeof kStandardTagsLine - 1, kStandardTagsLine) == 0) {
                    lines_.standard = true;
                }
                if (comment.compare(0, sizeof kOwnTagsLine - 1, kOwnTagsLine) == 0) {
                    lines_.own = true;
                }
            } else {
                return;
            }
        }
    }

    // How many characters of blanks and comments come next, left unread.
    size_t blanks_ahead() const {
        size_t n = 0;
        for (;;) {
            const int c = in_.peek(n);
            if (c >= 0 && is_space(c)) {
                ++n;
            } else if (c == '#') {
                while (in_.peek(n) >= 0 && in_.peek(n) != '\n') {
                    ++n;
                }
            } else {
                return n;
            }
        }
    }

  public:
    const TagLines &lines() const { return lines_; }

  private:
    // After a value comes a blank, a comment, a closing brace or angle bracket, one of
    // the separators ; and , that protoc's text format allows, or the end.
    void expect_separator(const char *what) {
        const int c = in_.peek();
        if (c < 0 || is_space(c) || c == '#' || c == '}' || c == '>' || c == ';' || c == ',') {
            return;
        }
        in_.fail_here("unexpected " + describe_char(c) + " after " + what);
    }

    // The fields of a message up to @p close, the '}' or '>' that matches its opening.
    void parse_fields(std::vector<Field> &fields, size_t depth, const Field *holder,
                      const SchemaMessage *type, char close = '}') {
        for (;;) {
            skip_blanks();
            const int c = in_.peek();
            if (c < 0) {
                if (holder != nullptr) {
                    in_.fail(holder->line, holder->column,
                             "the message in field " + std::to_string(holder->number) +
                                 " opened here is never closed (missing '" + close + "')");
                }
                return;
            }
            if (c == '}' || c == '>') {
                if (holder == nullptr) {
                    in_.fail_here(describe_char(c) + " closes no open message");
                }
                if (c != close) {
                    in_.fail_here(describe_char(c) + " where '" + close +
                                  "' closes the message in field " +
                                  std::to_string(holder->number) + " opened at line " +
                                  std::to_string(holder->line));
                }
                in_.advance();
                return;
            }
            if (c == '-' && in_.peek(1) == '-' && in_.peek(2) == '-') {
                if (!delimited_) {
                    in_.fail_here("'---' separates messages only with --delimited");
                }
                if (holder != nullptr) {
                    in_.fail_here("'---' inside the message in field " +
                                  std::to_string(holder->number) + " opened at line " +
                                  std::to_string(holder->line) + " (missing '}')");
                }
                in_.advance();
                in_.advance();
                in_.advance();
                expect_separator("'---'");
                separated_ = true;
                return;
            }
            fields.push_back(Field());
            if (!parse_field(fields.back(), depth, type)) {
                fields.pop_back();
                --count_;
            }
            // A list [{...}, {...}] or ["a", "b"], or [1, 2] on a field that the schema
            // does not pack, gives a field per element.
            for (Field &element : elements_) {
                fields.push_back(std::move(element));
            }
            elements_.clear();
            skip_blanks();
            if (in_.peek() == ';' || in_.peek() == ',') {
                in_.advance();
            }
            // Lines of one packed field in a row are one list, as protoc writes them.
            const size_t n = fields.size();
            if (n > 1 && fields[n - 1].gather && fields[n - 2].gather &&
                fields[n - 1].number == fields[n - 2].number) {
                fields[n - 2].payload += fields[n - 1].payload;
                fields.pop_back();
                --count_;
            }
        }
    }

    // One field at its name or number; false when it writes none (an empty list []).
    bool parse_field(Field &field, size_t depth, const SchemaMessage *type) {
        field.line = in_.line();
        field.column = in_.column();
        const int c = in_.peek();
        if (type != nullptr && (is_name_start(c) || c == '[')) {
            return parse_named_field(field, depth, *type);
        }
        if (!is_digit(c)) {
            in_.fail_here("expected a field number, found " + describe_char(c) +
                          (is_name_start(c) ? " (field names need --schema and --type)" : ""));
        }
        uint64_t number = 0;
        std::string digits;
        while (is_digit(in_.peek())) {
            if (number <= kMaxStandardFieldNumber) {
                number = number * 10 + static_cast<unsigned>(in_.peek() - '0');
            }
            digits += static_cast<char>(in_.peek());
            in_.advance();
        }
        if (number > kMaxStandardFieldNumber) {
            constexpr size_t kShown = 24;
            if (digits.size() > kShown) {
                digits = digits.substr(0, kShown) + "...";
            }
            in_.fail(field.line, field.column,
                     "field number " + digits + " is out of range 0.." +
                         std::to_string(kMaxStandardFieldNumber) +
                         " (0..31 in this library's one-byte tags, up to 29 bits in standard "
                         "ones)");
        }
        field.number = static_cast<uint32_t>(number);
        // The encoder's node limit; standard tags are written without it.
        if (++count_ > kMaxFields && !lines_.standard) {
            in_.fail(field.line, field.column,
                     "too many fields: one encoder holds at most " +
                         std::to_string(PROTOBUF_ENCODER_MAX_NODES) +
                         " nodes, the main message and " + std::to_string(kMaxFields) +
                         " fields and nested messages");
        }
        const int after = in_.peek();
        if (after >= 0 && !is_space(after) && after != ':' && after != '{' && after != '<' &&
            after != '#') {
            in_.fail_here("unexpected " + describe_char(after) + " after the field number");
        }
        skip_blanks();
        // "N (group) {": a group of the standard tags, as dump shows one.
        static const char kGroupWord[] = "(group)";
        if (in_.peek() == '(') {
            for (const char *p = kGroupWord; *p != '\0'; ++p) {
                if (in_.peek() != *p) {
                    in_.fail_here("expected \"(group) {\" after field " + std::to_string(number));
                }
                in_.advance();
            }
            skip_blanks();
            if (in_.peek() != '{') {
                in_.fail_here("expected '{' after \"(group)\", found " + describe_char(in_.peek()));
            }
            open_block(field, depth, Kind::Group, nullptr);
            return true;
        }
        bool colon = false;
        if (in_.peek() == ':') {
            colon = true;
            in_.advance();
            skip_blanks();
        }
        if (in_.peek() == '{' || in_.peek() == '<') {
            open_block(field, depth, Kind::Message, nullptr);
            return true;
        }
        if (!colon) {
            in_.fail_here("expected ':' or '{' after field " + std::to_string(number) + ", found " +
                          describe_char(in_.peek()));
        }
        parse_value(field);
        return true;
    }

    // A nested message or group at '{' (or '<', which '>' closes), of @p type (or none).
    void open_block(Field &field, size_t depth, Kind kind, const SchemaMessage *type) {
        // A text in standard tags nests as deep as the standard reading reads.
        const size_t most = lines_.standard ? kMaxStandardDepth : kMaxDepth;
        if (depth + 1 > most) {
            in_.fail_here("messages nest deeper than " + std::to_string(most) + " levels, the " +
                          (lines_.standard ? "standard reading's" : "encoder's") + " limit");
        }
        const char close = in_.peek() == '<' ? '>' : '}';
        in_.advance();
        field.kind = kind;
        parse_fields(field.fields, depth + 1, &field, type, close);
    }

    // An Any as protoc expands it, [type.googleapis.com/pkg.Type] {...}: its type URL as
    // field 1, and the message of that type as field 2, whose bytes are the message's.
    void parse_expanded_any(Field &field, size_t depth) {
        in_.advance(); // [
        const size_t start = in_.pos();
        while (!in_.at_end() && in_.peek() != ']' && !is_space(in_.peek())) {
            in_.advance();
        }
        const size_t end = in_.pos();
        if (in_.peek() != ']') {
            in_.fail_here("expected ']' after the type URL of the Any, found " +
                          describe_char(in_.peek()));
        }
        const std::string url = text_.substr(start, end - start);
        const size_t slash = url.rfind('/');
        const SchemaMessage *held = slash == std::string::npos || schema_ == nullptr
                                        ? nullptr
                                        : schema_->resolve(url.substr(slash + 1));
        if (held == nullptr) {
            in_.fail(field.line, field.column,
                     "the Any's type URL " + url + " names no message type of the schema" +
                         (slash == std::string::npos ? " (a URL ends in /pkg.Type)" : ""));
        }
        in_.advance(); // ]
        // The URL stays where it lies, a NUL in place of the ] after it.
        text_[end] = '\0';
        field.number = 1;
        field.kind = Kind::String;
        field.text_value = &text_[start];
        field.text_size = end - start;
        count_up(field);
        skip_blanks();
        if (in_.peek() == ':') {
            in_.advance();
            skip_blanks();
        }
        if (in_.peek() != '{' && in_.peek() != '<') {
            in_.fail_here("expected '{' after the Any's type URL, found " +
                          describe_char(in_.peek()));
        }
        Field value;
        value.number = 2;
        value.line = in_.line();
        value.column = in_.column();
        count_up(value);
        open_block(value, depth, Kind::Message, held);
        elements_.clear();
        elements_.push_back(std::move(value));
    }

    // [a, b, c] on a repeated field whose elements are fields of their own (messages,
    // strings, bytes, and scalars that the schema does not pack), each read by @p element
    // as the field's single form: the first into @p field, the others into elements_,
    // which the caller adds after it. False for an empty list [], which writes no field,
    // as protoc reads it.
    template <typename Element>
    bool parse_element_list(Field &field, const SchemaField &known, const Element &element) {
        in_.advance(); // [
        skip_blanks();
        if (in_.peek() == ']') {
            in_.advance();
            expect_separator("the list");
            return false;
        }
        std::vector<Field> rest;
        for (size_t count = 0;; ++count) {
            skip_blanks();
            Field &next = count == 0 ? field : (rest.emplace_back(), rest.back());
            if (count > 0) {
                next.line = in_.line();
                next.column = in_.column();
                next.number = known.number;
                count_up(next);
            }
            element(next);
            skip_blanks();
            if (in_.peek() == ',') {
                in_.advance();
                continue;
            }
            if (in_.peek() != ']') {
                in_.fail_here("expected ',' or ']' in the list, found " +
                              describe_char(in_.peek()));
            }
            break;
        }
        in_.advance(); // ]
        expect_separator("the list");
        elements_ = std::move(rest);
        return true;
    }

    // A string or bytes field's quoted value: the same bytes either way; the encoder's
    // strings are UTF-8 without NUL.
    void parse_typed_quoted(Field &field, const std::string &what) {
        if (in_.peek() != '"' && in_.peek() != '\'') {
            in_.fail_here("expected a quoted value for " + what + ", found " +
                          describe_char(in_.peek()));
        }
        parse_quoted(field);
        field.kind =
            is_string_payload(field.text_value, field.text_size) ? Kind::String : Kind::Bytes;
    }

    void count_up(const Field &field) {
        // The encoder's node limit; standard tags are written without it.
        if (++count_ > kMaxFields && !lines_.standard) {
            in_.fail(field.line, field.column,
                     "too many fields: one encoder holds at most " +
                         std::to_string(PROTOBUF_ENCODER_MAX_NODES) +
                         " nodes, the main message and " + std::to_string(kMaxFields) +
                         " fields and nested messages");
        }
    }

    // A group field of @p type named as protoc names it: by its type's name.
    static const SchemaField *group_by_type_name(const SchemaMessage &type,
                                                 const std::string &name) {
        for (const SchemaField &field : type.fields) {
            if (field.type == Type::Group && field.message != nullptr) {
                const std::string &full = field.message->full_name;
                const size_t dot = full.rfind('.');
                if ((dot == std::string::npos ? full : full.substr(dot + 1)) == name) {
                    return &field;
                }
            }
        }
        return nullptr;
    }

    // With a schema: a field by name, its value read as its type says; false when it
    // writes none (an empty list []).
    bool parse_named_field(Field &field, size_t depth, const SchemaMessage &type) {
        std::string name;
        if (in_.peek() == '[' && type.full_name == "google.protobuf.Any") {
            parse_expanded_any(field, depth);
            return true;
        }
        if (in_.peek() == '[') {
            // An extension, by its full name in brackets.
            while (!in_.at_end() && in_.peek() != ']' && in_.peek() != '\n') {
                name += static_cast<char>(in_.peek());
                in_.advance();
            }
            if (in_.peek() == ']') {
                name += ']';
                in_.advance();
            }
        } else {
            name = read_token();
        }
        const SchemaField *known = type.by_name(name);
        if (known == nullptr) {
            known = group_by_type_name(type, name);
        }
        if (known == nullptr) {
            in_.fail(field.line, field.column,
                     "message " + type.full_name + " has no field '" + name + "'");
        }
        field.number = known->number;
        // The encoder's node limit; standard tags are written without it.
        if (++count_ > kMaxFields && !lines_.standard) {
            in_.fail(field.line, field.column,
                     "too many fields: one encoder holds at most 65535 nodes, the main message "
                     "and 65534 fields and nested messages");
        }
        skip_blanks();
        const bool colon = in_.peek() == ':';
        if (colon) {
            in_.advance();
            skip_blanks();
        }
        const std::string what =
            "field " + name + " (" + reading_name(Reading{known->type, false}) + ")";
        if (known->type == Type::Message || known->type == Type::Group) {
            const Kind kind = known->type == Type::Group ? Kind::Group : Kind::Message;
            const auto message = [&](Field &element) {
                if (in_.peek() != '{' && in_.peek() != '<') {
                    in_.fail_here("expected '{' or '<' in the list of " + what + ", found " +
                                  describe_char(in_.peek()));
                }
                open_block(element, depth, kind, known->message);
            };
            if (in_.peek() == '[' && known->repeated) {
                return parse_element_list(field, *known, message);
            }
            if (in_.peek() != '{' && in_.peek() != '<') {
                in_.fail_here("expected '{' after " + what + ", found " +
                              describe_char(in_.peek()));
            }
            open_block(field, depth, kind, known->message);
            return true;
        }
        if (!colon) {
            in_.fail_here("expected ':' after " + what + ", found " + describe_char(in_.peek()));
        }
        if (known->type == Type::String || known->type == Type::Bytes) {
            if (in_.peek() == '[') {
                if (!known->repeated) {
                    in_.fail_here("a list [...] for " + what + ", which is not repeated");
                }
                return parse_element_list(
                    field, *known, [&](Field &element) { parse_typed_quoted(element, what); });
            }
            parse_typed_quoted(field, what);
            expect_separator("the value");
            return true;
        }
        if (known->type == Type::Group) {
            in_.fail(field.line, field.column, "expected '{' after " + what);
        }
        const std::string quoted =
            "a quoted value in the list of " + what + ", which takes no quoted value";
        if (in_.peek() == '[') {
            if (!known->repeated) {
                in_.fail_here("a list [...] for " + what + ", which is not repeated");
            }
            if (!known->packed) {
                // A field the schema does not pack takes a field per element, as protoc
                // writes the list.
                return parse_element_list(field, *known, [&](Field &element) {
                    if (is_quote_ahead()) {
                        in_.fail_here(quoted);
                    }
                    set_value(element, read_typed_value(*known, what));
                });
            }
            field.kind = Kind::Bytes;
            parse_list(
                field,
                [&](const std::string &token, WireValue &value, std::string &error) {
                    return parse_typed_value(token, known->type, known->enumeration, value, error);
                },
                quoted);
            return true;
        }
        const WireValue value = read_typed_value(*known, what);
        expect_separator("the value");
        if (known->packed) {
            field.kind = Kind::Bytes;
            field.gather = true;
            append_element(field.payload, value);
            return true;
        }
        set_value(field, value);
        return true;
    }

    // One value of the scalar field @p known, as its type spells it; refused with the
    // field's name and type.
    WireValue read_typed_value(const SchemaField &known, const std::string &what) {
        const size_t line = in_.line();
        const size_t column = in_.column();
        WireValue value;
        std::string error;
        if (!parse_typed_value(read_token(), known.type, known.enumeration, value, error)) {
            in_.fail(line, column, what + ": " + error);
        }
        return value;
    }

    // True at a quoted value: "...", '...' or b"...".
    bool is_quote_ahead() const {
        return in_.peek() == '"' || in_.peek() == '\'' || (in_.peek() == 'b' && in_.peek(1) == '"');
    }

    // [a, b, c]: a packed list, its elements read by @p parse; a quoted element is
    // refused with @p quoted.
    template <typename Parse>
    void parse_list(Field &field, const Parse &parse, const std::string &quoted) {
        in_.advance(); // [
        unsigned wire_type = 0;
        size_t count = 0;
        for (;;) {
            skip_blanks();
            if (in_.peek() == ']' && count == 0) {
                break;
            }
            if (is_quote_ahead()) {
                in_.fail_here(quoted);
            }
            const size_t line = in_.line();
            const size_t column = in_.column();
            WireValue value;
            std::string error;
            if (!parse(read_token(), value, error)) {
                in_.fail(line, column, error);
            }
            if (count > 0 && value.wire_type != wire_type) {
                in_.fail(line, column,
                         "a packed list holds elements of one wire type: varints, "
                         "fixed32 or fixed64 values");
            }
            wire_type = value.wire_type;
            append_element(field.payload, value);
            ++count;
            skip_blanks();
            if (in_.peek() == ',') {
                in_.advance();
                continue;
            }
            if (in_.peek() != ']') {
                in_.fail_here("expected ',' or ']' in the list, found " +
                              describe_char(in_.peek()));
            }
            break;
        }
        in_.advance(); // ]
        expect_separator("the list");
    }

    // A number, a name or a word: what stands for one value.
    std::string read_token() {
        // Returns an empty string, consuming nothing, when no token character is next; the callers
        // pass it on to the lookup or value parser, which decides about it.
        std::string token;
        while (is_token_char(in_.peek())) {
            token += static_cast<char>(in_.peek());
            in_.advance();
        }
        return token;
    }

    // Only fixed32 uses value32; the other two kinds share the 64-bit value. Any wire type other
    // than the two fixed ones is stored as a varint.
    static void set_value(Field &field, const WireValue &value) {
        if (value.wire_type == PROTOBUF_WIRE_FIXED32) {
            field.kind = Kind::Fixed32;
            field.value32 = static_cast<uint32_t>(value.value);
        } else {
            field.kind = value.wire_type == PROTOBUF_WIRE_FIXED64 ? Kind::Fixed64 : Kind::Varint;
            field.value = value.value;
        }
    }

    void parse_value(Field &field) {
        const size_t line = in_.line();
        const size_t column = in_.column();
        const int c = in_.peek();
        if (c == '[') {
            field.kind = Kind::Bytes;
            // Which of string, bytes or a message a quoted value stands for is the
            // schema's to say, and a list by number is already one packed field.
            const std::string n = std::to_string(field.number);
            parse_list(
                field,
                [](const std::string &token, WireValue &value, std::string &error) {
                    return parse_raw_value(token, value, error);
                },
                "a list by field number is one packed field of numbers, and holds no quoted "
                "value: write the field once per value (" +
                    n + ": \"a\" " + n + ": \"b\")" +
                    (type_ == nullptr ? ", or by name with --schema" : ""));
            return;
        }
        if (is_digit(c) || c == '-' || c == '.' || c == 'n' || c == 'i') {
            WireValue value;
            std::string error;
            if (!parse_raw_value(read_token(), value, error)) {
                in_.fail(line, column, error);
            }
            set_value(field, value);
            expect_separator("the value");
            return;
        }
        if (c == '"') {
            field.kind = Kind::String;
            parse_quoted(field);
            if (type_ != nullptr && !is_string_payload(field.text_value, field.text_size)) {
                // protoc --decode quotes the fields the schema does not know alike.
                field.kind = Kind::Bytes;
                expect_separator("the string");
                return;
            }
            if (!is_string_payload(field.text_value, field.text_size)) {
                in_.fail(line, column,
                         std::memchr(field.text_value, '\0', field.text_size) != nullptr
                             ? "a string cannot hold a NUL byte (the encoder's string ends at "
                               "it); write it as bytes: b\"...\""
                             : "the string is not valid UTF-8 (the encoder would write "
                               "\"<invalid utf-8>\" instead); write it as bytes: b\"...\"");
            }
            expect_separator("the string");
            return;
        }
        if (c == 'b' && in_.peek(1) == '"') {
            in_.advance();
            field.kind = Kind::Bytes;
            parse_quoted(field);
            expect_separator("the bytes");
            return;
        }
        in_.fail_here("expected a value after '" + std::to_string(field.number) +
                      ":' (a number, 0x and 8 or 16 hex digits, \"string\", b\"bytes\" or '{'), "
                      "found " +
                      describe_char(c));
    }

    // A quoted value, in ' or " quotes; quoted values one after the other, with blanks
    // and comments between, are one value, as protoc reads them.
    void parse_quoted(Field &field) {
        size_t line = in_.line();
        size_t column = in_.column();
        int quote = in_.peek();
        in_.advance(); // the opening quote
        InPlace out(&text_[in_.pos()]);
        for (;;) {
            const int c = in_.peek();
            if (c < 0) {
                in_.fail(line, column, "the quoted value opened here has no closing '\"'");
            }
            if (c == '\n') {
                in_.fail_here("end of line inside a quoted value (write a newline as \\n)");
            }
            if (c == quote) {
                in_.advance();
                const size_t ahead = blanks_ahead();
                if (in_.peek(ahead) == '"' || in_.peek(ahead) == '\'') {
                    skip_blanks();
                    line = in_.line();
                    column = in_.column();
                    quote = in_.peek();
                    in_.advance();
                    continue;
                }
                out.terminate();
                field.text_value = out.data();
                field.text_size = out.size();
                return;
            }
            if (c == '\\') {
                parse_escape(out);
                continue;
            }
            out += static_cast<char>(c);
            in_.advance();
        }
    }

    // Entered with the cursor on the backslash, whose position is kept for the messages. Most
    // cases leave the cursor on the last character of the escape for the shared advance at the
    // end.
    void parse_escape(InPlace &out) {
        const size_t line = in_.line();
        const size_t column = in_.column();
        in_.advance(); // the backslash
        const int c = in_.peek();
        switch (c) {
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        case '\\':
        case '\'':
        case '"':
        case '?':
            out += static_cast<char>(c);
            break;
        case 'x': {
            in_.advance();
            const int high = hex_value(in_.peek());
            // The second digit is looked at only if the first is valid, and neither is consumed
            // until both are. \x41 gives 4 * 16 + 1 = 65, the letter A.
            const int low = high < 0 ? -1 : hex_value(in_.peek(1));
            if (low < 0) {
                in_.fail(line, column, "\\x takes exactly two hex digits");
            }
            in_.advance();
            out += static_cast<char>(high * 16 + low);
            break;
        }
        case 'u':
        case 'U': {
            const size_t digits = c == 'u' ? 4 : 8;
            unsigned cp = 0;
            for (size_t i = 0; i < digits; ++i) {
                in_.advance();
                const int d = hex_value(in_.peek());
                if (d < 0) {
                    in_.fail(line, column,
                             std::string("\\") + static_cast<char>(c) + " takes exactly " +
                                 std::to_string(digits) + " hex digits");
                }
                // Stops shifting once the value is too large, so eight digits cannot overflow it;
                // the remaining digits are still checked. For \UFFFFFFFF the value sticks at
                // 0xFFFFFF after six digits and is refused below.
                if (cp > kMaxCodePoint) {
                    continue;
                }
                cp = (cp << 4) | static_cast<unsigned>(d);
            }
            if (cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) {
                in_.fail(line, column, "the escape names no Unicode character");
            }
            append_utf8(out, cp);
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                unsigned value = 0;
                // Takes one to three digits and stops at the first that is not octal. \101 gives
                // 65, while \400 would be 256 and no longer fit a byte.
                for (size_t i = 0; i < 3 && in_.peek() >= '0' && in_.peek() <= '7'; ++i) {
                    value = value * 8 + static_cast<unsigned>(in_.peek() - '0');
                    in_.advance();
                }
                if (value > 0xFF) {
                    in_.fail(line, column, "the octal escape is above \\377");
                }
                out += static_cast<char>(value);
                // Returns instead of breaking, because the loop has already passed the last digit
                // and the shared advance would swallow the character after it.
                return;
            }
            in_.fail(line, column,
                     c < 0 ? std::string("the text ends inside an escape")
                           : "unknown escape \\" +
                                 (c > 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                                                       : describe_char(c)) +
                                 " (known: \\n \\t \\r \\\" \\\\ \\xHH \\ooo \\uXXXX and the "
                                 "other C escapes)");
        }
        in_.advance();
    }

    std::string &text_; // read through in_, written behind it by the quoted values
    Cursor in_;
    const SchemaMessage *type_;
    Schema *schema_;
    size_t count_ = 0;
    bool delimited_ = false;
    bool separated_ = false;
    TagLines lines_;              // the lines on tags in the message's text
    std::vector<Field> elements_; // a list of messages' elements after its first
};

} // namespace

bool needs_standard_tags(const std::vector<Field> &fields) {
    for (const Field &field : fields) {
        if (field.number > kMaxFieldNumber || field.kind == Kind::Group ||
            needs_standard_tags(field.fields)) {
            return true;
        }
    }
    return false;
}

bool holds_field_zero(const std::vector<Field> &fields) {
    for (const Field &field : fields) {
        if (field.number == 0 || holds_field_zero(field.fields)) {
            return true;
        }
    }
    return false;
}

bool parse_messages(std::string &text, bool delimited, const SchemaMessage *type,
                    const std::function<bool(std::vector<Field> &)> &sink, TextFailure &failure,
                    TagLines *lines, Schema *schema) {
    try {
        Parser parser(text, type, schema);
        // A stream may hold no message at all: a text of nothing but blanks, as dump
        // prints it. A comment alone is one empty message, as dump prints that.
        if (delimited && text.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
            return true;
        }
        for (;;) {
            std::vector<Field> fields;
            const bool more = parser.parse(fields, delimited);
            if (lines != nullptr) {
                *lines = parser.lines();
            }
            if (!sink(fields) || !more) {
                return true;
            }
        }
    } catch (const Failure &f) {
        failure = f.where;
        return false;
    }
}

// Blanks and comments may stand anywhere, even between the two digits of a byte: '4 1' gives 0x41.
// An empty text is a success with no bytes.
bool parse_hex(const std::string &text, std::vector<uint8_t> &bytes, TextFailure &failure) {
    bytes.clear();
    Cursor in(text);
    try {
        size_t line = 0;
        size_t column = 0;
        int high = -1;
        for (;;) {
            const int c = in.peek();
            if (c < 0) {
                break;
            }
            if (is_space(c)) {
                in.advance();
                continue;
            }
            if (c == '#') {
                while (!in.at_end() && in.peek() != '\n') {
                    in.advance();
                }
                continue;
            }
            const int digit = hex_value(c);
            if (digit < 0) {
                in.fail_here(describe_char(c) + " is not a hex digit");
            }
            // high is -1 while no digit waits for a partner. The first digit of a pair is kept
            // with its position, so that an odd count is reported at the digit left over and not
            // at the end of the text.
            if (high < 0) {
                high = digit;
                line = in.line();
                column = in.column();
            } else {
                bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
                high = -1;
            }
            in.advance();
        }
        if (high >= 0) {
            in.fail(line, column, "odd number of hex digits: this one has no partner");
        }
        return true;
    } catch (const Failure &f) {
        failure = f.where;
        // Drops the bytes decoded before the error, so a caller never sees half a result.
        bytes.clear();
        return false;
    }
}

} // namespace zelpb
