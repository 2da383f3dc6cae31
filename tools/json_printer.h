// Printing JSON: one value per message, written as the reader walks the message. Without
// a schema keys are field numbers and a field met more than once is an array; with one,
// protobuf's JSON mapping (JSON names, 64-bit integers as strings, bytes in base64, enums
// by name). The reader hands each field's value here; the commas and brackets are kept
// here.
#ifndef ZELPB_JSON_PRINTER_H
#define ZELPB_JSON_PRINTER_H

#include "output.h"
#include "reading.h"
#include "text_printer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelpb {

class JsonPrinter {
  public:
    JsonPrinter(Output &out, bool offsets) : out_(out), offsets_(offsets) {}

    // An object: a message, or a map's entries.
    void open_object();
    void close_object();
    // An array that is a value of its own (a ListValue's).
    void open_array();
    void close_array();
    // A place for one value that takes no comma (a Value's kind): no output of its own.
    void open_single() {
        filled_.push_back(false);
        arrays_.push_back(false);
    }
    void close_single() {
        filled_.pop_back();
        arrays_.pop_back();
    }
    // The key of field @p number (its JSON name with a schema field); an array follows
    // when @p array, closed by end_key.
    void key(unsigned number, const SchemaField *field, bool array);
    // A map entry's key, which @p text holds already quoted.
    void map_key(const std::string &text);
    // A map entry's key that is a string.
    void map_key_string(const uint8_t *data, size_t size);
    void end_key(bool array);

    // Each value starts with start_value and ends with end_value, which with --offsets
    // wrap it as {"offset": N, "length": L, "value": V}.
    void start_value(const Place &place);
    void end_value();

    // A scalar read as @p type (Uint64 for a raw varint or fixed value); @p schema: the
    // mapping's spellings, of the value as libprotobuf reads it (a bool 2 is true, the
    // varint of an int32 its low 32 bits), a NullValue null.
    void scalar(Type type, uint64_t value, bool schema, const SchemaEnum *enumeration);
    // A schema's string, which is UTF-8 (a NUL in it is \u0000).
    void text(const uint8_t *data, size_t size);
    // A payload as a JSON string when it is UTF-8 (and @p type is not Bytes), else base64.
    void payload(const uint8_t *data, size_t size, Type type);
    // The elements of a packed list, as an array of their own, or into the array open
    // for the field with @p into_array.
    void packed(Type type, const uint8_t *data, size_t size, bool schema,
                const SchemaEnum *enumeration, bool into_array);

    // The text of a scalar as a map key: a JSON string.
    static std::string key_text(Type type, uint64_t value);
    // A Timestamp as RFC 3339 text and a Duration as protobuf's JSON mapping writes them,
    // quoted; false, with nothing written, where the value lies outside the range the
    // mapping allows.
    bool timestamp(int64_t seconds, int32_t nanos);
    bool duration(int64_t seconds, int32_t nanos);
    void null() { out_.put("null", 4); }
    // The value of @p field that the wire leaves out: its type's default.
    void default_value(const SchemaField &field);
    // Ends a line of JSON Lines: one value per message.
    void end_line() { out_.put('\n'); }
    // The line of a message of 0 bytes.
    void empty_line() { out_.put("{}\n", 3); }

  private:
    void separate();

    Output &out_;
    bool offsets_;
    // For each open object or array: whether something is in it already, and which it is.
    std::vector<bool> filled_;
    std::vector<bool> arrays_;
};

} // namespace zelpb

#endif // ZELPB_JSON_PRINTER_H
