// The text form of a message, in the manner of protoc --decode_raw, made exact enough
// to be read back:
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
// \x takes exactly two hex digits, so "\x41B" is "AB".
#include "zelpb.h"

#include "reading.h"
#include "schema.h"
#include "values.h"

#include <zelplatform.h>
#include <zelprotobuf.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace zelpb {
namespace {

// Turns messages into an editable text form and reads that text, or plain hex digits, back.
// Printing goes one way: each print function writes a field's number or name, its value, an
// optional trailing comment and a newline into an Output, which gathers bytes and hands them to
// the file in blocks. Reading goes the other way: a Parser moves a Cursor forward through the text
// and builds a tree of Field, recursing at each opening brace. Faults in the text are thrown as
// Failure from any depth and turned into a false result with line and column at parse_messages and
// parse_hex. Both directions share the digit table and the rules for what counts as a string, so a
// printed value can be read again.
constexpr size_t kIndent = 2;
constexpr size_t kFixed32Digits = 8;
constexpr size_t kFixed64Digits = 16;
constexpr unsigned kMaxCodePoint = 0x10FFFF;

// Lower-case digits indexed by a nibble, 0 to 15. Being constexpr, the table is ready before the
// constructor of kEscapes reads it during static initialisation.
constexpr char kDigits[] = "0123456789abcdef";

// std::to_chars writes no terminating NUL, so the length comes from the end pointer. The largest
// uint64_t has 20 digits, which fits the 24 characters.
void put_unsigned(Output &out, uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.put(text, static_cast<size_t>(end - text));
}

// The longest result is -9223372036854775808, 20 characters with its sign, so 24 are enough here
// too.
void put_signed(Output &out, int64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.put(text, static_cast<size_t>(end - text));
}

// 0x and exactly @p digits hex digits.
void put_fixed_hex(Output &out, uint64_t value, size_t digits) {
    // Sized for the longer of the two widths, so digits must not exceed kFixed64Digits.
    char text[2 + kFixed64Digits] = {'0', 'x'};
    for (size_t i = 0; i < digits; ++i) {
        // Takes the highest nibble first, which keeps the leading zeros. With 8 digits the first
        // shift is 28 and the last is 0, so 0x2a comes out as 0x0000002a. The zeros matter,
        // because the number of digits is what tells fixed32 from fixed64 in the text.
        text[2 + i] = kDigits[(value >> (4 * (digits - 1 - i))) & 0xF];
    }
    out.put(text, 2 + digits);
}

// Starts a field's line: the indent, then the name when the caller has one from a schema, else the
// number. The caller writes the colon or the brace that follows.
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
    // Callers pass the index of a lead byte of 0x80 or more; an ASCII byte would be taken for the
    // start of a two-byte sequence.
    const unsigned lead = s[i];
    size_t n = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For E2 80 8B the lead gives 2, the next byte makes 0x80 and the last makes 0x200B.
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
    // Not copyable, because the destructor writes the buffer out and a copy would write the same
    // characters twice.
    Quoted(const Quoted &) = delete;
    Quoted &operator=(const Quoted &) = delete;
    // The last characters reach the output only here. Nothing else may write to the same Output
    // while a Quoted is alive, or the text would come out of order; put_quoted keeps its Quoted
    // local for that reason.
    ~Quoted() { out_.put(buf_, used_); }

    // A place for up to kRoom characters.
    char *room() {
        // Hands the buffer on when fewer than kRoom characters are left. This can move the writing
        // place back to the start, so a pointer from an earlier call must not be used after a new
        // one.
        if (sizeof buf_ - used_ < kRoom) {
            out_.put(buf_, used_);
            used_ = 0;
        }
        return buf_ + used_;
    }
    // Counts what was placed at the last room(). Until this call those characters do not exist for
    // the buffer, so a caller may copy more than it means to keep, up to kRoom.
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
    // Four characters without a NUL, the length of \xHH. The length table beside it says how many
    // of them count.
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
            // These named escapes are all read back by parse_escape, as is the \xHH form used for
            // the other bytes that are not plain.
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

// Built once during static initialisation and constant afterwards, so put_quoted only looks up its
// entries.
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
        // ASCII goes through the table in both forms. A byte of 0x80 or more does so only for
        // bytes, where the table gives \xHH; in a string it starts a UTF-8 sequence, which must be
        // handled whole. The caller must therefore have checked the UTF-8 before passing
        // is_string.
        if (byte < 0x80 || !is_string) {
            // Copies all four characters whatever the real length, a fixed size that needs no
            // loop. The surplus is not counted by wrote() and is overwritten by what comes next.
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
        // The loop adds the last step itself, so a three-byte sequence moves i by two here and by
        // one there.
        i += n - 1;
    }
    p = out.room();
    *p = '"';
    out.wrote(1);
}

// The trailing comment of a field: its place, then what follows from @p readings.
class Comment {
  public:
    // Writes the place at once when offsets are wanted. With neither offsets nor a later part()
    // nothing is written, and the line ends without a comment sign.
    Comment(Output &out, const Place &place, const PrintOptions &options) : out_(out) {
        if (options.offsets) {
            start();
            out_.put("offset ", 7);
            put_unsigned(out_, place.offset);
            out_.put(", length ", 9);
            put_unsigned(out_, place.length);
        }
    }
    // Starts the next part of the comment.
    Output &part() {
        start();
        return out_;
    }

  private:
    void start() {
        // The first part opens the comment and later ones are joined to it. A varint of 150 with
        // offset 0 and length 3 gets "  # offset 0, length 3; int64 150, zigzag 75" when both
        // options are on.
        if (open_) {
            out_.put("; ", 2);
        } else {
            out_.put("  # ", 4);
            open_ = true;
        }
    }

    Output &out_;
    bool open_ = false;
};

// The digits argument counts significant digits: callers pass 9 for a float and 17 for a double,
// enough for the decimal form to give back the same value. The longest such text stays well below
// 40 characters.
void put_double(Output &out, double value, int digits) {
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%.*g", digits, value);
    out.put(text, static_cast<size_t>(n));
}

int64_t as_signed(uint64_t value) {
    int64_t out = 0;
    // Copies the bits rather than converting the number, so 18446744073709551615 becomes -1 with
    // no dependence on how the compiler converts out-of-range values.
    std::memcpy(&out, &value, sizeof out);
    return out;
}

int64_t zigzag(uint64_t value) {
    // The right-hand side is 0 for an even value and all ones for an odd one, so the exclusive or
    // leaves the half as it is or inverts it. 150 gives 75; 3 gives 1 with its bits inverted,
    // which is -2.
    return as_signed((value >> 1) ^ (~(value & 1) + 1));
}

// Each byte of a varint carries 7 bits, so 64 bits need ten bytes: nine hold 63 and the tenth
// holds the last one.
constexpr size_t kMaxVarintBytes = 10;

// True when the payload is a sequence of whole varints of at most 10 bytes each.
bool reads_as_varints(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size;) {
        const Varint v = read_varint(data + i, size - i);
        if (!v.complete || v.length > kMaxVarintBytes) {
            return false;
        }
        i += v.length;
    }
    // An empty payload passes the loop without a step, but there is no list to show, so it does
    // not count as varints.
    return size > 0;
}

// A long payload reads as thousands of varints (any text does); the first few tell
// whether the reading makes sense, and the count says how long the list would be.
void put_packed(Output &out, const uint8_t *data, size_t size) {
    // Data must already have passed reads_as_varints, as annotate_payload sees to: the loop below
    // does not look at whether a varint is complete.
    constexpr size_t kShown = 16;
    out.put("packed varints:", 15);
    size_t count = 0;
    // Goes on past the sixteenth varint without printing, because the total is needed at the end.
    // Twenty elements show the first 16 and then " ... (20 in all)"; exactly 16 show no tail.
    for (size_t i = 0; i < size; ++count) {
        const Varint v = read_varint(data + i, size - i);
        if (count < kShown) {
            out.put(' ');
            put_unsigned(out, v.value);
        }
        i += v.length;
    }
    if (count > kShown) {
        out.put(" ... (", 6);
        put_unsigned(out, count);
        out.put(" in all)", 8);
    }
}

// Printable text reads as text; a packed list only where a payload is not that.
void annotate_payload(Comment &comment, const uint8_t *data, size_t size, bool is_string,
                      const PrintOptions &options) {
    // The bytes of "abc" also read as the varints 97, 98 and 99, a list that would only distract
    // beside readable text. The exception holds for strings alone: print_open passes is_string as
    // false, so a nested message's payload is always tried as varints.
    if (options.annotate && !(is_string && is_plain_text(data, size)) &&
        reads_as_varints(data, size)) {
        put_packed(comment.part(), data, size);
    }
}

// Gives -1 for anything else, including the -1 that Cursor::peek returns at the end of the text,
// so callers need no separate check for the end.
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

// Wide enough for signed numbers, exponents, hex and names alike. It does not decide whether the
// token makes sense; that is left to the function that receives it.
bool is_token_char(int c) {
    return is_name_start(c) || is_digit(c) || c == '.' || c == '-' || c == '+';
}

// The NUL check comes through std::string, which knows its length, so a NUL in the middle is found
// too. Empty content is left to the UTF-8 check to judge.
bool is_string_payload(const std::string &payload) {
    return payload.find('\0') == std::string::npos &&
           is_utf8_string_len(payload.data(), payload.size()) != 0;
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
        std::snprintf(text, sizeof text, "the byte 0x%02x", static_cast<unsigned>(c));
    }
    return text;
}

// Splits the code point into groups of six bits from the low end, with the lead byte telling how
// many bytes follow. U+00E9 becomes C3 A9. Surrogates and values above 0x10FFFF are not checked
// here; parse_escape refuses them first.
void append_utf8(std::string &out, unsigned cp) {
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
    // Keeps a reference, so the text must outlive the cursor.
    explicit Cursor(const std::string &text) : text_(text) {}

    int peek(size_t ahead = 0) const {
        // Goes through unsigned char so that bytes of 0x80 and above stay positive and cannot be
        // mistaken for the -1 that marks the end. A NUL byte in the text is returned as 0 and is
        // not the end.
        return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
    }
    bool at_end() const { return pos_ >= text_.size(); }
    // From just after an opening quote: the bytes up to the closing quote, or to the end
    // of the line. A quoted value unescapes to no more, so its copy is sized once.
    size_t quoted_extent() const {
        size_t i = pos_;
        while (i < text_.size() && text_[i] != '"' && text_[i] != '\n') {
            // Steps over the character after a backslash, so an escaped quote does not end the
            // count. A backslash as the last byte pushes the index past the end, which the next
            // line brings back.
            i += text_[i] == '\\' ? size_t{2} : size_t{1};
        }
        return (i < text_.size() ? i : text_.size()) - pos_;
    }
    void advance() {
        // Does not check for the end: callers move on only after peek() has returned a character.
        const auto byte = static_cast<unsigned char>(text_[pos_++]);
        if (byte == '\n') {
            ++line_;
            // Continuation bytes of UTF-8, which have the form 10xxxxxx, do not move the column,
            // so a two-byte letter counts as one character in a reported position.
            column_ = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column_;
        }
    }
    size_t line() const { return line_; }
    size_t column() const { return column_; }
    [[noreturn]] void fail(size_t line, size_t column, const std::string &reason) const {
        // Throws, so parser code after a call to fail may count on the condition it has just
        // checked.
        throw Failure{TextFailure{line, column, reason}};
    }
    [[noreturn]] void fail_here(const std::string &reason) const { fail(line_, column_, reason); }

  private:
    const std::string &text_;
    size_t pos_ = 0;
    size_t line_ = 1;
    size_t column_ = 1;
};

// Recursive descent over one cursor that never moves back. The same object reads the messages of a
// delimited text one after another, which keeps line numbers counting through the whole text.
class Parser {
  public:
    Parser(const std::string &text, const SchemaMessage *type) : in_(text), type_(type) {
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
        // The field limit holds for each message by itself, so the count starts again here, while
        // the cursor stays where the last message ended.
        count_ = 0;
        separated_ = false;
        parse_fields(fields, 0, nullptr, type_);
        // In a delimited text an empty message is a valid element of the stream, so the refusal
        // applies to a single message only.
        if (fields.empty() && !delimited) {
            in_.fail_here("no fields: the encoder writes a message of at least one field");
        }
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
                while (!in_.at_end() && in_.peek() != '\n') {
                    in_.advance();
                }
            } else {
                return;
            }
        }
    }

    // After a value comes a blank, a comment, a closing brace or the end.
    void expect_separator(const char *what) {
        // Without this check "1: 5x" or two values run together would pass as the end of one value
        // and the start of another. Nothing is consumed here; the caller's next step deals with
        // what follows.
        const int c = in_.peek();
        if (c < 0 || is_space(c) || c == '#' || c == '}') {
            return;
        }
        in_.fail_here("unexpected " + describe_char(c) + " after " + what);
    }

    void parse_fields(std::vector<Field> &fields, size_t depth, const Field *holder,
                      const SchemaMessage *type) {
        // One message ends at the end of the text, at a closing brace or at a separator. The
        // holder is null for the main message, and that decides which of the three are allowed: a
        // nested message must end with its brace.
        for (;;) {
            skip_blanks();
            const int c = in_.peek();
            if (c < 0) {
                if (holder != nullptr) {
                    // Points at the start of the field that opened the message, since the end of
                    // the text would not show which brace is missing.
                    in_.fail(holder->line, holder->column,
                             "the message in field " + std::to_string(holder->number) +
                                 " opened here is never closed (missing '}')");
                }
                return;
            }
            if (c == '}') {
                if (holder == nullptr) {
                    in_.fail_here("'}' closes no open message");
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
            // The reference to the last element stays valid during the call, because the recursion
            // adds to that field's own list and not to this one. The holder pointer used for error
            // messages relies on the same thing.
            parse_field(fields.back(), depth, type);
            // Lines of one packed field in a row are one list, as protoc writes them.
            const size_t n = fields.size();
            // Two lines such as "ids: 1" and "ids: 2" of a packed field become one payload with
            // the bytes 01 02. The merged field keeps its gather mark, so a third line joins as
            // well. A field in between starts a new list, and a bracketed list is never marked, so
            // it stays by itself.
            if (n > 1 && fields[n - 1].gather && fields[n - 2].gather &&
                fields[n - 1].number == fields[n - 2].number) {
                fields[n - 2].payload += fields[n - 1].payload;
                fields.pop_back();
                // The merged line was counted as a field when it was parsed, but the message holds
                // one field less.
                --count_;
            }
        }
    }

    void parse_field(Field &field, size_t depth, const SchemaMessage *type) {
        field.line = in_.line();
        field.column = in_.column();
        const int c = in_.peek();
        // A schema adds names without taking numbers away: a field that starts with a digit is
        // read by the raw rules below even when a type is known.
        if (type != nullptr && is_name_start(c)) {
            parse_named_field(field, depth, *type);
            return;
        }
        if (!is_digit(c)) {
            in_.fail_here("expected a field number, found " + describe_char(c) +
                          (is_name_start(c) ? " (field names need --schema and --type)" : ""));
        }
        uint64_t number = 0;
        std::string digits;
        while (is_digit(in_.peek())) {
            // Stops adding once the number is out of range, so a long run of digits cannot
            // overflow and wrap back to a valid number. 4294967297 stops at 42, which is above 31
            // and is refused, while the digits are still collected for the message.
            if (number <= kMaxFieldNumber) {
                number = number * 10 + static_cast<unsigned>(in_.peek() - '0');
            }
            digits += static_cast<char>(in_.peek());
            in_.advance();
        }
        if (number > kMaxFieldNumber) {
            constexpr size_t kShown = 24;
            // Keeps the error message short when the text holds a very long number.
            if (digits.size() > kShown) {
                digits = digits.substr(0, kShown) + "...";
            }
            in_.fail(field.line, field.column,
                     "field number " + digits +
                         " is out of range 0..31 (a tag is one byte, so larger numbers would "
                         "lose their high bits)");
        }
        field.number = static_cast<uint8_t>(number);
        if (++count_ > kMaxFields) {
            in_.fail(field.line, field.column,
                     "too many fields: one encoder holds at most 65535 nodes, the main message "
                     "and 65534 fields and nested messages");
        }
        // The end of the text is let through here because the check for a colon or brace below
        // reports it better.
        const int after = in_.peek();
        if (after >= 0 && !is_space(after) && after != ':' && after != '{' && after != '#') {
            in_.fail_here("unexpected " + describe_char(after) + " after the field number");
        }
        skip_blanks();
        bool colon = false;
        if (in_.peek() == ':') {
            colon = true;
            in_.advance();
            skip_blanks();
        }
        // The colon before a brace is optional, so both "6 {" and "6: {" open a nested message.
        if (in_.peek() == '{') {
            if (depth + 1 > kMaxDepth) {
                in_.fail_here("messages nest deeper than 16 levels, the encoder's limit");
            }
            in_.advance();
            field.kind = Kind::Message;
            // Passes no type, so the fields inside a message opened by number must be written by
            // number as well.
            parse_fields(field.fields, depth + 1, &field, nullptr);
            return;
        }
        if (!colon) {
            in_.fail_here("expected ':' or '{' after field " + std::to_string(number) + ", found " +
                          describe_char(in_.peek()));
        }
        parse_value(field);
    }

    // With a schema: a field by name, its value read as its type says.
    void parse_named_field(Field &field, size_t depth, const SchemaMessage &type) {
        const std::string name = read_token();
        const SchemaField *known = type.by_name(name);
        if (known == nullptr) {
            in_.fail(field.line, field.column,
                     "message " + type.full_name + " has no field '" + name +
                         "' (or none numbered 0 to 31, which this library's tags carry)");
        }
        field.number = static_cast<uint8_t>(known->number);
        if (++count_ > kMaxFields) {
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
        // The schema decides the form, not the text: a message needs a brace, with the colon
        // optional, and its own type goes down with the recursion so that names work inside it.
        if (known->type == Type::Message) {
            if (in_.peek() != '{') {
                in_.fail_here("expected '{' after " + what + ", found " +
                              describe_char(in_.peek()));
            }
            if (depth + 1 > kMaxDepth) {
                in_.fail_here("messages nest deeper than 16 levels, the encoder's limit");
            }
            in_.advance();
            field.kind = Kind::Message;
            parse_fields(field.fields, depth + 1, &field, known->message);
            return;
        }
        if (!colon) {
            in_.fail_here("expected ':' after " + what + ", found " + describe_char(in_.peek()));
        }
        if (known->type == Type::String || known->type == Type::Bytes) {
            if (in_.peek() != '"' && in_.peek() != '\'') {
                in_.fail_here("expected a quoted value for " + what + ", found " +
                              describe_char(in_.peek()));
            }
            field.payload = parse_quoted();
            // The same bytes either way; the encoder's strings are UTF-8 without NUL.
            field.kind = is_string_payload(field.payload) ? Kind::String : Kind::Bytes;
            expect_separator("the value");
            return;
        }
        if (known->type == Type::Group) {
            in_.fail(field.line, field.column,
                     what + " is a group, which this library's messages cannot hold");
        }
        if (in_.peek() == '[') {
            // Brackets are accepted for a repeated field whether or not the schema says it is
            // packed; the result is one payload either way.
            if (!known->repeated) {
                in_.fail_here("a list [...] for " + what + ", which is not repeated");
            }
            field.kind = Kind::Bytes;
            parse_list(field, [&](const std::string &token, WireValue &value, std::string &error) {
                return parse_typed_value(token, known->type, known->enumeration, value, error);
            });
            return;
        }
        // Taken before the token is read, so that a fault in the value is reported at its first
        // character and not after its last.
        const size_t line = in_.line();
        const size_t column = in_.column();
        WireValue value;
        std::string error;
        if (!parse_typed_value(read_token(), known->type, known->enumeration, value, error)) {
            in_.fail(line, column, what + ": " + error);
        }
        expect_separator("the value");
        // A single value of a packed field is already a list of one element. The mark lets
        // parse_fields join it to its neighbours.
        if (known->packed) {
            field.kind = Kind::Bytes;
            field.gather = true;
            append_element(field.payload, value);
            return;
        }
        set_value(field, value);
    }

    // [a, b, c]: a packed list, its elements read by @p parse.
    template <typename Parse> void parse_list(Field &field, const Parse &parse) {
        in_.advance(); // [
        unsigned wire_type = 0;
        size_t count = 0;
        for (;;) {
            skip_blanks();
            // An empty list is allowed and leaves an empty payload. After a comma the count is no
            // longer zero, so a closing bracket there is not accepted as the end and the element
            // reader gets an empty token.
            if (in_.peek() == ']' && count == 0) {
                break;
            }
            const size_t line = in_.line();
            const size_t column = in_.column();
            WireValue value;
            std::string error;
            if (!parse(read_token(), value, error)) {
                in_.fail(line, column, error);
            }
            // Elements are stored without their wire types, so a list that mixed them could not be
            // split again. The first element sets the type for the rest.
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
        std::string token;
        // Can return an empty token, without moving the cursor, when the next character fits none;
        // the value readers have to judge that.
        while (is_token_char(in_.peek())) {
            token += static_cast<char>(in_.peek());
            in_.advance();
        }
        return token;
    }

    static void set_value(Field &field, const WireValue &value) {
        if (value.wire_type == PROTOBUF_WIRE_FIXED32) {
            field.kind = Kind::Fixed32;
            // A fixed32 value travels in the low half of the 64-bit number, so the narrowing drops
            // nothing that belongs to it. A wire type that is neither fixed32 nor fixed64 is
            // stored as a varint.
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
            parse_list(field, [](const std::string &token, WireValue &value, std::string &error) {
                return parse_raw_value(token, value, error);
            });
            return;
        }
        // Looks at the first character only, to choose the reader. The whole token is then judged
        // by parse_raw_value, whose error is reported at the start of the value.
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
            field.payload = parse_quoted();
            // Unlike a string read by name, which falls back to bytes, an unmarked quoted value is
            // a promise of a string, so content that is none is refused.
            if (field.payload.find('\0') != std::string::npos) {
                in_.fail(line, column,
                         "a string cannot hold a NUL byte (the encoder's string ends at it); "
                         "write it as bytes: b\"...\"");
            }
            if (is_utf8_string_len(field.payload.data(), field.payload.size()) == 0) {
                in_.fail(line, column,
                         "the string is not valid UTF-8 (the encoder would write \"<invalid "
                         "utf-8>\" instead); write it as bytes: b\"...\"");
            }
            expect_separator("the string");
            return;
        }
        // Steps over the b so that parse_quoted starts at the quote. The result takes any bytes,
        // with no check for NUL or UTF-8.
        if (c == 'b' && in_.peek(1) == '"') {
            in_.advance();
            field.kind = Kind::Bytes;
            field.payload = parse_quoted();
            expect_separator("the bytes");
            return;
        }
        in_.fail_here("expected a value after '" + std::to_string(field.number) +
                      ":' (a number, 0x and 8 or 16 hex digits, \"string\", b\"bytes\" or '{'), "
                      "found " +
                      describe_char(c));
    }

    std::string parse_quoted() {
        const size_t line = in_.line();
        const size_t column = in_.column();
        in_.advance(); // the opening quote
        std::string out;
        out.reserve(in_.quoted_extent());
        for (;;) {
            const int c = in_.peek();
            if (c < 0) {
                // An unclosed value is reported where it was opened, because by now the cursor is
                // at the end of the text.
                in_.fail(line, column, "the quoted value opened here has no closing '\"'");
            }
            if (c == '\n') {
                in_.fail_here("end of line inside a quoted value (write a newline as \\n)");
            }
            if (c == '"') {
                in_.advance();
                return out;
            }
            if (c == '\\') {
                parse_escape(out);
                continue;
            }
            out += static_cast<char>(c);
            in_.advance();
        }
    }

    // Most cases leave the cursor on the last character of the escape, and the advance at the end
    // steps over it. The octal case has already moved past its digits and returns early; a new
    // case must follow one of these two ways.
    void parse_escape(std::string &out) {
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
            // Reads the second digit by looking ahead, and only when the first is good, so nothing
            // is consumed before both are known. In \x41B the escape takes 41 and the B stays as
            // ordinary text.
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
                // Once the value is too large it stays so, but the loop goes on to check that the
                // remaining digits are there. \UFFFFFFFF stops growing at 0xFFFFFF and is refused
                // below.
                if (cp > kMaxCodePoint) {
                    continue;
                }
                cp = (cp << 4) | static_cast<unsigned>(d);
            }
            // UTF-8 has no form for the surrogates 0xD800 to 0xDFFF, so a pair of them is not
            // joined but refused at the first one.
            if (cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) {
                in_.fail(line, column, "the escape names no Unicode character");
            }
            append_utf8(out, cp);
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                unsigned value = 0;
                // Takes one to three octal digits and stops early at any other character: \101 is
                // 65, the letter A, and \0 is a NUL. Three digits can reach 511, so the range
                // check after the loop is needed; \400 is 256 and fails.
                for (size_t i = 0; i < 3 && in_.peek() >= '0' && in_.peek() <= '7'; ++i) {
                    value = value * 8 + static_cast<unsigned>(in_.peek() - '0');
                    in_.advance();
                }
                if (value > 0xFF) {
                    in_.fail(line, column, "the octal escape is above \\377");
                }
                out += static_cast<char>(value);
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

    Cursor in_;
    const SchemaMessage *type_;
    size_t count_ = 0;
    bool delimited_ = false;
    bool separated_ = false;
};

} // namespace

bool parse_messages(const std::string &text, bool delimited, const SchemaMessage *type,
                    const std::function<bool(std::vector<Field> &)> &sink, TextFailure &failure) {
    try {
        // One parser serves the whole text. Its constructor skips a byte order mark, which is
        // therefore accepted at the very start only.
        Parser parser(text, type);
        // A stream may hold no message at all: a text of nothing but comments.
        if (delimited && parser.at_end()) {
            return true;
        }
        for (;;) {
            // A fresh list for each message, so a sink may move the fields out of it.
            std::vector<Field> fields;
            const bool more = parser.parse(fields, delimited);
            // A sink that returns false stops the reading, yet the result is still true: false is
            // kept for faults in the text. A separator with nothing after it is followed by one
            // more, empty message. When a later message fails, the sink has already received the
            // earlier ones.
            if (!sink(fields) || !more) {
                return true;
            }
        }
    } catch (const Failure &f) {
        failure = f.where;
        return false;
    }
}

bool parse_hex(const std::string &text, std::vector<uint8_t> &bytes, TextFailure &failure) {
    // Cleared at the start and again on failure, so the caller never sees bytes left from before
    // or half of a faulty text.
    bytes.clear();
    Cursor in(text);
    try {
        size_t line = 0;
        size_t column = 0;
        // Holds the first digit of a pair, or -1 when none is waiting. Blanks and comments do not
        // reset it, so the two digits of a byte may stand apart: "0 8" gives 0x08.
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
            if (high < 0) {
                high = digit;
                // Remembered for the case that this digit stays alone: the fault is known only at
                // the end of the text, far from where it lies.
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
        bytes.clear();
        return false;
    }
}

void print_hex(const uint8_t *bytes, size_t size, std::string &out) {
    constexpr size_t kPerLine = 16;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
        // Puts a newline after every sixteenth byte and after the last, and a space after the
        // others, so no line ends in a space. With no bytes nothing is added, and what the string
        // already held is kept.
        out += (i + 1) % kPerLine == 0 || i + 1 == size ? '\n' : ' ';
    }
}

void Output::write_out() {
    // After the first failure nothing more is written, and the flag is never cleared here. errno
    // is saved at once, before another call can change it.
    if (!failed_ && used_ > 0 && std::fwrite(buf_, 1, used_, file_) != used_) {
        failed_ = true;
        error_ = errno;
    }
    // Emptied after a failure as well, so printing can go on without checks and the bytes are
    // dropped; flush() reports the failure.
    used_ = 0;
}

void Output::put_long(const char *text, size_t n) {
    while (n > 0) {
        // A full block is written only when more text arrives. Text that just fills the block
        // stays in it until the next call or flush().
        if (used_ == kBlock) {
            write_out();
        }
        const size_t part = n < kBlock - used_ ? n : kBlock - used_;
        std::memcpy(buf_ + used_, text, part);
        used_ += part;
        text += part;
        n -= part;
    }
}

bool Output::flush() {
    // The block has to go to the file before std::fflush, which knows only what the file object
    // already holds. The result also covers writes that failed earlier.
    write_out();
    if (!failed_ && std::fflush(file_) != 0) {
        failed_ = true;
        error_ = errno;
    }
    return !failed_;
}

void print_varint(Output &out, size_t depth, unsigned number, uint64_t value, const Place &place,
                  const PrintOptions &options) {
    put_number(out, depth, number);
    out.put(": ", 2);
    put_unsigned(out, value);
    Comment comment(out, place, options);
    // The wire does not say which integer type was meant, so the signed readings stand beside the
    // unsigned value: 1 is shown as int64 1 and zigzag -1.
    if (options.annotate) {
        Output &o = comment.part();
        o.put("int64 ", 6);
        put_signed(o, as_signed(value));
        o.put(", zigzag ", 9);
        put_signed(o, zigzag(value));
    }
    out.put('\n');
}

void print_fixed32(Output &out, size_t depth, unsigned number, uint32_t value, const Place &place,
                   const PrintOptions &options) {
    put_number(out, depth, number);
    out.put(": ", 2);
    put_fixed_hex(out, value, kFixed32Digits);
    Comment comment(out, place, options);
    if (options.annotate) {
        int32_t as_int = 0;
        float as_float = 0;
        // Copies the same four bytes into both types to read them either way. 0x3f800000 is shown
        // as int32 1065353216 and float 1.
        std::memcpy(&as_int, &value, sizeof as_int);
        std::memcpy(&as_float, &value, sizeof as_float);
        Output &o = comment.part();
        o.put("int32 ", 6);
        put_signed(o, as_int);
        o.put(", float ", 8);
        put_double(o, static_cast<double>(as_float), 9);
    }
    out.put('\n');
}

void print_fixed64(Output &out, size_t depth, unsigned number, uint64_t value, const Place &place,
                   const PrintOptions &options) {
    put_number(out, depth, number);
    out.put(": ", 2);
    put_fixed_hex(out, value, kFixed64Digits);
    Comment comment(out, place, options);
    if (options.annotate) {
        double as_double = 0;
        // The same reading of bits as for fixed32, with eight bytes: 0x3ff0000000000000 is shown
        // as double 1.
        std::memcpy(&as_double, &value, sizeof as_double);
        Output &o = comment.part();
        o.put("int64 ", 6);
        put_signed(o, as_signed(value));
        o.put(", double ", 9);
        put_double(o, as_double, 17);
    }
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

// Opens a nested message; the caller prints its fields one level deeper and then calls print_close
// with this same depth. The payload is used for the trailing comment only, to show how it reads as
// packed varints.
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
    // Decided before anything is written, so a false result leaves the output untouched and the
    // caller can print the field in another form. The packed check also fills why, which
    // put_packed receives below.
    if ((choice.shape == Shape::Value && !spells(type, value)) ||
        (choice.shape == Shape::Packed && !packed_spells(type, data, size, spelling, why))) {
        return false;
    }
    // A single element of a packed field is printed by number on purpose of form: read back by
    // name, parse_named_field would turn it into a packed payload, while a numbered line keeps it
    // a plain value.
    put_number(out, depth, number, field != nullptr && !choice.by_number ? &field->name : nullptr);
    out.put(": ", 2);
    switch (choice.shape) {
    case Shape::Value:
        put_value(out, type, value, choice.by_number ? Spelling::Raw : spelling, enumeration);
        break;
    case Shape::Packed:
        put_packed(out, type, data, size, spelling, enumeration, why);
        break;
    default: {
        const bool text =
            std::memchr(data, 0, size) == nullptr && is_utf8_string_len(data, size) != 0;
        // With a schema the b is left off even for bytes, since the field's type tells how to read
        // the quotes. Without one, the mark is what separates bytes from a string.
        put_quoted(out, data, size, text && type != Type::Bytes, spelling == Spelling::Raw);
        break;
    }
    }
    Comment comment(out, place, options);
    if (choice.by_number) {
        comment.part().put(field->name + ", an element outside the packed list");
    }
    out.put('\n');
    return true;
}

void print_close(Output &out, size_t depth) {
    out.indent(depth * kIndent);
    out.put("}\n", 2);
}

// The text must be a single line: whatever followed a newline in it would no longer stand behind
// the comment sign and would be parsed as a field.
void print_comment(Output &out, size_t depth, const std::string &text) {
    out.indent(depth * kIndent);
    out.put("# ", 2);
    out.put(text);
    out.put('\n');
}

void print_hex_comment(Output &out, size_t depth, const uint8_t *bytes, size_t size) {
    constexpr size_t kPerLine = 16;
    for (size_t i = 0; i < size; i += kPerLine) {
        out.indent(depth * kIndent);
        out.put('#');
        // Stops at sixteen bytes or at the end of the data, so the last line may be shorter. The
        // bytes 08 96 01 give "# 08 96 01", and no bytes give no line.
        for (size_t k = i; k < size && k < i + kPerLine; ++k) {
            const char text[3] = {' ', kDigits[bytes[k] >> 4], kDigits[bytes[k] & 0xF]};
            out.put(text, sizeof text);
        }
        out.put('\n');
    }
}

bool is_plain_text(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        // Refuses control characters other than tab, newline and carriage return, and also DEL.
        // Bytes of 0x80 and above pass, so UTF-8 has to be checked separately; empty data counts
        // as plain text.
        if ((data[i] < 0x20 && data[i] != '\t' && data[i] != '\n' && data[i] != '\r') ||
            data[i] == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace zelpb
