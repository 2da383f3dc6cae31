// Internal interfaces of the zelpb tool: the message tree that both directions share,
// and the four steps between bytes and text. Built on the public headers only.
#ifndef ZELPB_H
#define ZELPB_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelpb {

// Largest field number a one-byte tag carries, and the nesting the encoder accepts.
constexpr unsigned kMaxFieldNumber = 31;
constexpr size_t kMaxDepth = 16;
// Fields and nested messages one encoder holds: its node limit less the main node.
constexpr size_t kMaxFields = 65534;

enum class Kind {
    Varint,  // wire type 0: bool, enum, uint32, uint64 alike
    Fixed32, // wire type 5
    Fixed64, // wire type 1
    String,  // wire type 2, valid UTF-8 without NUL: what append_string writes unchanged
    Bytes,   // wire type 2, anything else
    Message, // wire type 2, a nested message
    Payload  // wire type 2 as read, before it is told apart as one of the three above
};

struct Field {
    uint8_t number = 0;
    Kind kind = Kind::Varint;
    uint64_t value = 0;   // Varint, Fixed64
    uint32_t value32 = 0; // Fixed32; the encoder keeps a pointer to it until it encodes
    std::string payload;  // String, Bytes, Payload
    std::vector<Field> fields;

    // Where the field came from: its tag byte and first payload byte in the input of a
    // dump, its first character in the text of an encode.
    size_t offset = 0;
    size_t payload_offset = 0;
    size_t line = 0;
    size_t column = 0;
};

// Fields in a list, nested ones included.
size_t count_fields(const std::vector<Field> &fields);

// ---- bytes to tree: wire_reader.cpp -------------------------------------------------

struct ReadOptions {
    // Paths below the main message (e.g. {3, 2}) to register as nested messages. When
    // empty, length-delimited payloads that read back losslessly as messages are shown
    // as messages.
    std::vector<std::vector<int>> msg_paths;
};

struct ReadFailure {
    size_t offset = 0;
    std::string reason;
};

// Reads a whole message with the library's decoder. On success every field is String,
// Bytes, Message or a scalar, and the tree encodes back to exactly @p input (unless it
// holds more fields than one encoder can, which sets @p note). On failure @p failure
// says where and why.
bool read_message(const std::vector<uint8_t> &input, const ReadOptions &options,
                  std::vector<Field> &fields, ReadFailure &failure, std::string &note);

// ---- tree to bytes: wire_writer.cpp -------------------------------------------------

struct WriteFailure {
    int code = 0;                 // the encoder's result code
    const Field *field = nullptr; // the field whose append failed, or none
    std::string reason;
};

// Writes the fields as one message with the library's encoder.
bool write_message(const std::vector<Field> &fields, std::vector<uint8_t> &out,
                   WriteFailure &failure);

// ---- tree and text: text_format.cpp ---------------------------------------------------

struct TextFailure {
    size_t line = 0;
    size_t column = 0;
    std::string reason;
};

// Appends the text form of the fields to @p out.
void print_message(const std::vector<Field> &fields, std::string &out);

// Parses the text form; every field gets its line and column.
bool parse_message(const std::string &text, std::vector<Field> &fields, TextFailure &failure);

// Parses hex digits with whitespace and # comments between them.
bool parse_hex(const std::string &text, std::vector<uint8_t> &bytes, TextFailure &failure);

// Appends the bytes as lower-case hex, 16 to a line.
void print_hex(const std::vector<uint8_t> &bytes, std::string &out);

} // namespace zelpb

#endif // ZELPB_H
