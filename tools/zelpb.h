// Internal interfaces of the zelpb tool: the message tree that encode builds from text,
// the compact records that dump reads with the decoder, and the output both print to.
// Built on the public headers only.
#ifndef ZELPB_H
#define ZELPB_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reading.h"

namespace zelpb {

// Largest field number a one-byte tag carries, and the nesting the encoder accepts.
constexpr unsigned kMaxFieldNumber = 31;
constexpr size_t kMaxDepth = 16;
// Fields and nested messages one encoder holds: its node limit less the main node.
constexpr size_t kMaxFields = 65534;
// Field numbers from here on have one-byte tags with the top bit set, which only this
// library writes; a standard reader takes such a byte as the first of a two-byte tag.
constexpr unsigned kFirstOwnTagField = 16;

// ---- standard output, written as it is produced ---------------------------------------

// Buffers what is printed and writes it out in blocks, so that a dump of any size needs
// no more memory than one block. The first failed write is kept and ends all output.
class Output {
  public:
    explicit Output(FILE *file) : file_(file) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void put(char c) {
        if (used_ == kBlock) {
            write_out();
        }
        buf_[used_++] = c;
    }
    void put(const char *text, size_t n) {
        if (n > kBlock - used_) {
            put_long(text, n);
            return;
        }
        std::memcpy(buf_ + used_, text, n);
        used_ += n;
    }
    void put(const std::string &text) { put(text.data(), text.size()); }
    void indent(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            put(' ');
        }
    }

    // Writes what is buffered and flushes the stream; false once any write failed.
    bool flush();
    bool failed() const { return failed_; }
    int error() const { return error_; }

  private:
    static constexpr size_t kBlock = 1 << 16;
    void write_out();
    void put_long(const char *text, size_t n);

    FILE *file_;
    char buf_[kBlock];
    size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

// ---- text to tree: text_format.cpp, for encode -----------------------------------------

enum class Kind {
    Varint,  // wire type 0: bool, enum, uint32, uint64 alike
    Fixed32, // wire type 5
    Fixed64, // wire type 1
    String,  // wire type 2, valid UTF-8 without NUL: what append_string writes unchanged
    Bytes,   // wire type 2, anything else
    Message  // wire type 2, a nested message
};

struct Field {
    uint8_t number = 0;
    Kind kind = Kind::Varint;
    uint64_t value = 0;   // Varint, Fixed64
    uint32_t value32 = 0; // Fixed32; the encoder keeps a pointer to it until it encodes
    std::string payload;  // String, Bytes
    std::vector<Field> fields;
    // Bytes that hold one element of a packed field, which the next line of the same
    // field joins.
    bool gather = false;

    // Where the field came from in the text: its first character.
    size_t line = 0;
    size_t column = 0;
};

struct TextFailure {
    size_t line = 0;
    size_t column = 0;
    std::string reason;
};

// Parses the text form; every field gets its line and column. With @p delimited, a line
// "---" separates messages and each message is handed to @p sink as soon as it is read
// (a message of no fields included); without, the text is one message of at least one
// field. A sink that returns false stops the parse, which then returns true.
struct SchemaMessage;

// With a schema @p type (or none), fields are named and typed as it says, and fields by
// number are read as without one.
bool parse_messages(const std::string &text, bool delimited, const SchemaMessage *type,
                    const std::function<bool(std::vector<Field> &)> &sink, TextFailure &failure);

// Parses hex digits with whitespace and # comments between them.
bool parse_hex(const std::string &text, std::vector<uint8_t> &bytes, TextFailure &failure);

// Appends the bytes as lower-case hex, 16 to a line.
void print_hex(const uint8_t *bytes, size_t size, std::string &out);

// ---- tree to bytes: wire_writer.cpp ----------------------------------------------------

struct WriteFailure {
    int code = 0;                 // the encoder's result code
    const Field *field = nullptr; // the field whose append failed, or none
    std::string reason;
};

// Writes the fields as one message with the library's encoder and hands the encoded
// block to @p emit, before the block is released: a large message is not copied again.
bool write_message(const std::vector<Field> &fields,
                   const std::function<void(const uint8_t *, size_t)> &emit, WriteFailure &failure);

// One field as the decoder handed it to dump, with the place where the encoder would
// write its tag. Payloads stay in the input.
struct Record {
    size_t offset = 0;             // the tag byte
    const uint8_t *data = nullptr; // wire types 1, 2 and 5: the first payload byte
    uint64_t value = 0;            // wire type 0: the varint; 1: the fixed64; 2: the length
    uint32_t value32 = 0;          // wire type 5: the fixed32
    uint8_t number = 0;
    uint8_t wire_type = 0;
};

// Encodes @p count records (at most kMaxFields) as the fields of one message and compares
// the bytes with the @p size bytes at @p expected. Returns 0 when they are the same, 1
// when they differ, with the first differing offset (or the shorter length) in
// @p mismatch, or the encoder's negative code.
int compare_encoded(const Record *records, size_t count, const uint8_t *expected, size_t size,
                    size_t &mismatch);

// ---- text of one field: text_format.cpp, for dump --------------------------------------

struct PrintOptions {
    bool offsets = false;  // each field's offset and length as a comment
    bool annotate = false; // what a schema could make of each value, as a comment
};

// A varint read by the decoder's rule: bits at or beyond bit 64 are dropped, every byte
// up to the first without the continuation bit is consumed. For what the decoder gives
// no answer to: why a field failed, the framing of a stream, a packed reading.
struct Varint {
    uint64_t value = 0;
    size_t length = 0; // bytes consumed
    bool complete = false;
};
Varint read_varint(const uint8_t *p, size_t remaining);

// True when the bytes hold no control character but tab, newline and carriage return:
// text a reader expects to see as text.
bool is_plain_text(const uint8_t *data, size_t size);

// Where a field lies in the input, for --offsets.
struct Place {
    size_t offset = 0;
    size_t length = 0;
};

// One line per call, indented by @p depth levels, in the form encode reads.
void print_varint(Output &out, size_t depth, unsigned number, uint64_t value, const Place &place,
                  const PrintOptions &options);
void print_fixed32(Output &out, size_t depth, unsigned number, uint32_t value, const Place &place,
                   const PrintOptions &options);
void print_fixed64(Output &out, size_t depth, unsigned number, uint64_t value, const Place &place,
                   const PrintOptions &options);
// A payload as a quoted string (@p is_string: valid UTF-8 without NUL) or bytes.
void print_payload(Output &out, size_t depth, unsigned number, const uint8_t *data, size_t size,
                   bool is_string, const Place &place, const PrintOptions &options);
// The first line of a nested message whose payload is @p data, and the closing brace.
// With @p name (a schema's), the field is shown by it.
void print_open(Output &out, size_t depth, unsigned number, const uint8_t *data, size_t size,
                const Place &place, const PrintOptions &options, const std::string *name = nullptr);
struct Choice;
// A field in the reading @p choice gives it (a scalar @p value, or a payload of @p size
// bytes at @p data); false, with nothing printed, when its spelling would not give back
// the bytes, and the caller prints the raw form.
bool print_chosen(Output &out, size_t depth, unsigned number, const Choice &choice, uint64_t value,
                  const uint8_t *data, size_t size, const Place &place,
                  const PrintOptions &options);
void print_close(Output &out, size_t depth);
// "# text" on a line of its own, and bytes as lines of hex comments.
void print_comment(Output &out, size_t depth, const std::string &text);
void print_hex_comment(Output &out, size_t depth, const uint8_t *bytes, size_t size);

// ---- bytes to text: wire_reader.cpp ----------------------------------------------------

struct Pin;
struct SchemaMessage;

struct DumpOptions {
    // Paths below the main message (e.g. {3, 2}) to read as nested messages. When empty,
    // length-delimited payloads that read back losslessly as messages are shown as
    // messages.
    std::vector<std::vector<int>> msg_paths;
    bool own_tags = false;  // the input uses this library's one-byte tags: no note on them
    bool delimited = false; // a stream of messages, each after its varint length
    bool grpc = false;      // a stream of gRPC frames
    std::vector<Pin> pins;  // --as: readings by path; the prefixes of each read as messages
    const SchemaMessage *schema = nullptr; // the main message's type, or none
    PrintOptions print;
};

struct DumpResult {
    bool malformed = false; // @p reason says where and why the input stopped making sense
    bool no_memory = false;
    std::string reason; // "offset N: ..." for a malformed input
    std::string note;   // on success: what the reader should know, or empty
    // Readings that did not fit the bytes (the fields were shown raw), and the first as
    // "offset N: ...".
    size_t misfits = 0;
    std::string misfit;
};

// Prints the message (or stream of messages) in the @p size bytes at @p input to @p out
// as it reads it. On malformed input what was read is printed, then a comment with the
// offset and the reason, then the bytes not shown as hex comments. Output failures are
// left in @p out.
void dump_input(const uint8_t *input, size_t size, const DumpOptions &options, Output &out,
                DumpResult &result);

} // namespace zelpb

#endif // ZELPB_H
