// JSON values of fields, written straight from the input: a string is escaped as it is
// read and bytes are base64 as they are read, never copied first.
#include "json_printer.h"

#include "framing.h"
#include "schema.h"
#include "values.h"

#include <zelplatform.h>

#include <cmath>
#include <cstring>

namespace zelpb {
namespace {

// Integers beyond 2^53 lose digits as JSON numbers in most readers: they go as strings.
constexpr uint64_t kExactInDouble = uint64_t{1} << 53;

bool is_64_bit(Type type) {
    return type == Type::Int64 || type == Type::Uint64 || type == Type::Sint64 ||
           type == Type::Fixed64 || type == Type::Sfixed64;
}

// A float or a double that JSON has no number for.
const char *special_float(Type type, uint64_t value) {
    double d = 0;
    if (type == Type::Float) {
        float f = 0;
        const auto low = static_cast<uint32_t>(value);
        std::memcpy(&f, &low, sizeof f);
        d = static_cast<double>(f);
    } else {
        std::memcpy(&d, &value, sizeof d);
    }
    if (std::isnan(d)) {
        return "\"NaN\"";
    }
    if (std::isinf(d)) {
        return d < 0 ? "\"-Infinity\"" : "\"Infinity\"";
    }
    return nullptr;
}

// The magnitude of @p value read as @p type, for the 2^53 rule.
uint64_t magnitude(Type type, uint64_t value) {
    int64_t signed_value = 0;
    if (type == Type::Int64 || type == Type::Sfixed64) {
        std::memcpy(&signed_value, &value, sizeof signed_value);
    } else if (type == Type::Sint64) {
        signed_value = unzigzag(value);
    } else {
        return value;
    }
    return signed_value < 0 ? uint64_t{0} - static_cast<uint64_t>(signed_value)
                            : static_cast<uint64_t>(signed_value);
}

void put_json_string(Output &out, const uint8_t *data, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    out.put('"');
    for (size_t i = 0; i < size; ++i) {
        const unsigned byte = data[i];
        switch (byte) {
        case '"':
            out.put("\\\"", 2);
            break;
        case '\\':
            out.put("\\\\", 2);
            break;
        case '\n':
            out.put("\\n", 2);
            break;
        case '\r':
            out.put("\\r", 2);
            break;
        case '\t':
            out.put("\\t", 2);
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                const char text[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
                out.put(text, sizeof text);
            } else {
                out.put(static_cast<char>(byte));
            }
        }
    }
    out.put('"');
}

} // namespace

void JsonPrinter::separate() {
    if (!filled_.empty()) {
        if (filled_.back()) {
            out_.put(',');
        }
        filled_.back() = true;
    }
}

void JsonPrinter::open_object() {
    out_.put('{');
    filled_.push_back(false);
    arrays_.push_back(false);
}

void JsonPrinter::close_object() {
    out_.put('}');
    filled_.pop_back();
    arrays_.pop_back();
}

void JsonPrinter::key(unsigned number, const SchemaField *field, bool array) {
    separate();
    out_.put('"');
    if (field != nullptr) {
        out_.put(field->json_name);
    } else {
        out_.put(std::to_string(number));
    }
    out_.put("\":", 2);
    if (array) {
        out_.put('[');
        filled_.push_back(false);
        arrays_.push_back(true);
    }
}

void JsonPrinter::map_key(const std::string &text) {
    separate();
    out_.put(text);
    out_.put(':');
}

void JsonPrinter::map_key_string(const uint8_t *data, size_t size) {
    separate();
    put_json_string(out_, data, size);
    out_.put(':');
}

void JsonPrinter::end_key(bool array) {
    if (array) {
        out_.put(']');
        filled_.pop_back();
        arrays_.pop_back();
    }
}

void JsonPrinter::start_value(const Place &place) {
    // A value after a key needs no comma; one in an array does.
    if (!arrays_.empty() && arrays_.back()) {
        separate();
    }
    if (offsets_) {
        out_.put("{\"offset\":", 10);
        out_.put(std::to_string(place.offset));
        out_.put(",\"length\":", 10);
        out_.put(std::to_string(place.length));
        out_.put(",\"value\":", 9);
    }
}

void JsonPrinter::end_value() {
    if (offsets_) {
        out_.put('}');
    }
}

void JsonPrinter::scalar(Type type, uint64_t value, bool schema, const SchemaEnum *enumeration) {
    const char *special =
        type == Type::Float || type == Type::Double ? special_float(type, value) : nullptr;
    if (special != nullptr) {
        out_.put(special, std::strlen(special));
        return;
    }
    if (type == Type::Enum && enumeration != nullptr) {
        const auto low = static_cast<int32_t>(static_cast<uint32_t>(value));
        const std::string *name = enumeration->name_of(low);
        if (name != nullptr) {
            out_.put('"');
            out_.put(*name);
            out_.put('"');
            return;
        }
    }
    const bool quoted = schema ? is_64_bit(type) : magnitude(type, value) > kExactInDouble;
    if (quoted) {
        out_.put('"');
    }
    if (!put_value(out_, type, value, Spelling::Schema, nullptr)) {
        put_value(out_, Type::Uint64, value, Spelling::Schema, nullptr);
    }
    if (quoted) {
        out_.put('"');
    }
}

void JsonPrinter::payload(const uint8_t *data, size_t size, Type type) {
    if (type != Type::Bytes && std::memchr(data, 0, size) == nullptr &&
        is_utf8_string_len(data, size) != 0) {
        put_json_string(out_, data, size);
        return;
    }
    out_.put('"');
    put_base64(out_, data, size);
    out_.put('"');
}

void JsonPrinter::packed(Type type, const uint8_t *data, size_t size, bool schema,
                         const SchemaEnum *enumeration, bool into_array) {
    if (!into_array) {
        out_.put('[');
    }
    each_packed(type, data, size, [&](size_t index, uint64_t value) {
        if (index > 0 || (into_array && filled_.back())) {
            out_.put(',');
        }
        if (into_array) {
            filled_.back() = true;
        }
        scalar(type, value, schema, enumeration);
        return true;
    });
    if (!into_array) {
        out_.put(']');
    }
}

std::string JsonPrinter::key_text(Type type, uint64_t value, const SchemaEnum *enumeration) {
    (void)enumeration;
    if (type == Type::Bool) {
        return value != 0 ? "\"true\"" : "\"false\"";
    }
    int64_t signed_value = 0;
    std::memcpy(&signed_value, &value, sizeof signed_value);
    switch (type) {
    case Type::Int32:
    case Type::Sfixed32:
        return "\"" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value))) + "\"";
    case Type::Int64:
    case Type::Sfixed64:
        return "\"" + std::to_string(signed_value) + "\"";
    case Type::Sint32:
    case Type::Sint64:
        return "\"" + std::to_string(unzigzag(value)) + "\"";
    case Type::Uint32:
    case Type::Fixed32:
        return "\"" + std::to_string(static_cast<uint32_t>(value)) + "\"";
    default:
        return "\"" + std::to_string(value) + "\"";
    }
}

} // namespace zelpb
