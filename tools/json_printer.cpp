// JSON values of fields, written straight from the input: a string is escaped as it is
// read and bytes are base64 as they are read, never copied first.
#include "json_printer.h"

#include "framing.h"
#include "schema.h"
#include "values.h"
#include "wire.h"

#include <zelplatform.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zelpb {
namespace {

// Integers beyond 2^53 lose digits as JSON numbers in most readers: they go as strings.
constexpr uint64_t kExactInDouble = uint64_t{1} << 53;

// These are the types that scalar quotes under a schema, however small the value; without a
// schema, magnitude decides instead.
bool is_64_bit(Type type) {
    return type == Type::Int64 || type == Type::Uint64 || type == Type::Sint64 ||
           type == Type::Fixed64 || type == Type::Sfixed64;
}

// A float or a double that JSON has no number for.
const char *special_float(Type type, uint64_t value) {
    const double d = type == Type::Float ? static_cast<double>(float_of(value)) : double_of(value);
    if (std::isnan(d)) {
        return "\"NaN\"";
    }
    if (std::isinf(d)) {
        return d < 0 ? "\"-Infinity\"" : "\"Infinity\"";
    }
    return nullptr;
}

// The magnitude of @p value read as @p type, for the 2^53 rule; a float or a double is a
// JSON number whatever its bits.
uint64_t magnitude(Type type, uint64_t value) {
    int64_t signed_value = 0;
    if (type == Type::Float || type == Type::Double) {
        return 0;
    }
    if (type == Type::Int64 || type == Type::Sfixed64) {
        signed_value = as_signed(value);
    } else if (type == Type::Sint64) {
        signed_value = unzigzag(value);
    } else {
        return value;
    }
    // The negation is done in unsigned arithmetic, since negating the lowest int64 as a signed
    // number would overflow; here it gives 2^63.
    return signed_value < 0 ? uint64_t{0} - static_cast<uint64_t>(signed_value)
                            : static_cast<uint64_t>(signed_value);
}

// A varint of a 32-bit type or a bool as libprotobuf reads it: the low 32 bits (an int32
// or an enum sign-extended), a bool true for any value but 0.
uint64_t as_read(Type type, uint64_t value) {
    const auto low = static_cast<uint32_t>(value);
    switch (type) {
    case Type::Bool:
        return value != 0 ? 1 : 0;
    case Type::Int32:
    case Type::Enum:
        // Low bits 0xFFFFFFFE become 0xFFFFFFFFFFFFFFFE, which is -2 at 64 bits too.
        return as_unsigned(int64_t{static_cast<int32_t>(low)});
    case Type::Uint32:
    case Type::Sint32:
        // A Sint32 keeps its zigzag form here; decoding is left to whoever prints it, as key_text
        // does.
        return low;
    default:
        return value;
    }
}

// A null enumeration is simply not a NullValue, so callers need no check of their own.
bool is_null_value(const SchemaEnum *enumeration) {
    return enumeration != nullptr && enumeration->full_name == "google.protobuf.NullValue";
}

// Bytes from 0x80 up pass through unchanged, which keeps UTF-8 sequences whole but means the input
// must be UTF-8 for the output to be valid JSON.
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

// The first item in a container only sets the flag, and each later one gets a comma. At the
// outermost level nothing is open, so nothing is written.
void JsonPrinter::separate() {
    if (!filled_.empty()) {
        if (filled_.back()) {
            out_.put(',');
        }
        filled_.back() = true;
    }
}

// No comma is written here: whatever places the object, key or start_value, has already dealt with
// it. Both stacks grow and shrink together, so each open needs its matching close.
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

void JsonPrinter::open_array() {
    out_.put('[');
    filled_.push_back(false);
    arrays_.push_back(true);
}

void JsonPrinter::close_array() {
    out_.put(']');
    filled_.pop_back();
    arrays_.pop_back();
}

// With an array, the bracket opened here has its own level on both stacks, so end_key must get the
// same flag or the levels no longer match the output.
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
    // The wrapper's own commas are fixed text and leave the stacks alone, so end_value has only
    // the brace to write.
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
    // NaN and the infinities come with their quotes, so they must leave before the quoting below
    // adds a second pair.
    const char *special =
        type == Type::Float || type == Type::Double ? special_float(type, value) : nullptr;
    if (special != nullptr) {
        out_.put(special, std::strlen(special));
        return;
    }
    if (schema) {
        value = as_read(type, value);
    }
    if (type == Type::Enum && is_null_value(enumeration)) {
        // The mapping's one spelling of a NullValue, whatever its number.
        null();
        return;
    }
    if (type == Type::Enum && enumeration != nullptr) {
        // Cutting to 32 bits turns the sign-extended 0xFFFFFFFFFFFFFFFF back into -1, so negative
        // enum numbers find their names. A number without a name falls through and is printed as a
        // number.
        const auto low = static_cast<int32_t>(static_cast<uint32_t>(value));
        const std::string *name = enumeration->name_of(low);
        if (name != nullptr) {
            out_.put('"');
            out_.put(*name);
            out_.put('"');
            return;
        }
    }
    // With a schema an int64 of 1 is quoted. Without one, 9007199254740992 (2^53) is still a bare
    // number and 9007199254740993 is quoted.
    const bool quoted = schema ? is_64_bit(type) : magnitude(type, value) > kExactInDouble;
    if (quoted) {
        out_.put('"');
    }
    // When put_value returns false the value is printed as a Uint64, which reads right only if the
    // refused call wrote nothing.
    if (!put_value(out_, type, value, Spelling::Schema, nullptr)) {
        put_value(out_, Type::Uint64, value, Spelling::Schema, nullptr);
    }
    if (quoted) {
        out_.put('"');
    }
}

void JsonPrinter::text(const uint8_t *data, size_t size) {
    put_json_string(out_, data, size);
}

void JsonPrinter::payload(const uint8_t *data, size_t size, Type type) {
    if (type != Type::Bytes && is_string_payload(data, size)) {
        put_json_string(out_, data, size);
        return;
    }
    // The base64 alphabet has no character that JSON must escape, so the text goes between the
    // quotes directly.
    out_.put('"');
    put_base64(out_, data, size);
    out_.put('"');
}

// Elements go straight to scalar, not through start_value, so they get no offset wrapper and their
// commas are handled here. With into_array the field's array must already be open, as filled_ is
// read without a check.
void JsonPrinter::packed(Type type, const uint8_t *data, size_t size, bool schema,
                         const SchemaEnum *enumeration, bool into_array) {
    if (!into_array) {
        out_.put('[');
    }
    each_packed(type, data, size, [&](size_t index, uint64_t value) {
        // The flag carries over between lists of one field: 1,2 followed by 3 in a second list
        // gives 1,2,3. An array opened here is not on the stacks, so the index alone decides.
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

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int32_t kNanosPerSecond = 1000000000;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z, the range of a Timestamp.
constexpr int64_t kFirstSecond = -62135596800;
constexpr int64_t kLastSecond = 253402300799;
// A Duration's range: about 10,000 years.
constexpr int64_t kMaxDurationSeconds = 315576000000;

// The fraction of a second in 0, 3, 6 or 9 digits, as the mapping writes it.
std::string fraction(int32_t nanos) {
    if (nanos == 0) {
        return std::string();
    }
    char text[16];
    // 500000000 gives .500, 1000 gives .000001 and 1500 gives .000001500. The value must not be
    // negative, or a minus would land after the point.
    if (nanos % 1000000 == 0) {
        std::snprintf(text, sizeof text, ".%03d", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
        std::snprintf(text, sizeof text, ".%06d", nanos / 1000);
    } else {
        std::snprintf(text, sizeof text, ".%09d", nanos);
    }
    return text;
}

} // namespace

bool JsonPrinter::timestamp(int64_t seconds, int32_t nanos) {
    if (seconds < kFirstSecond || seconds > kLastSecond || nanos < 0 || nanos >= kNanosPerSecond) {
        return false;
    }
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    // Division rounds toward zero, so times before 1970 need a step back: -1 second gives rest
    // 86399 on day -1, which is 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    // The civil date of a day count from 1970-01-01, by eras of 400 years.
    days += 719468;
    // Days now count from 0000-03-01, and 146097 is the number of days in 400 years. Starting
    // years in March puts the leap day last. For 1970-01-01, 719468 days give era 4 and day 135080
    // of it.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    // The divisions take out the leap days before dividing by 365: day 135080 gives (135080 - 92 +
    // 3 - 0) / 365 = 369.
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March as 0. Day 306 of the year gives month 10, which is January, and day
    // 1.
    const int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    // January and February belong to the year that began the March before, hence the 1: 369 + 1600
    // + 1 = 1970.
    const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    char text[160];
    std::snprintf(text, sizeof text, "\"%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    out_.put(text + fraction(nanos) + "Z\"");
    return true;
}

bool JsonPrinter::duration(int64_t seconds, int32_t nanos) {
    // Seconds and nanos must not have opposite signs; with 0 seconds, nanos may have either.
    if (seconds < -kMaxDurationSeconds || seconds > kMaxDurationSeconds ||
        nanos <= -kNanosPerSecond || nanos >= kNanosPerSecond || (seconds > 0 && nanos < 0) ||
        (seconds < 0 && nanos > 0)) {
        return false;
    }
    // The sign is written separately because whole cannot show it when seconds is 0: 0 and
    // -500000000 give "-0.500s".
    const bool negative = seconds < 0 || nanos < 0;
    const uint64_t whole =
        negative ? uint64_t{0} - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
    out_.put(std::string("\"") + (negative ? "-" : "") + std::to_string(whole) +
             fraction(negative ? -nanos : nanos) + "s\"");
    return true;
}

void JsonPrinter::default_value(const SchemaField &field) {
    switch (field.type) {
    case Type::Message:
        out_.put("{}", 2);
        break;
    case Type::String:
    case Type::Bytes:
        out_.put("\"\"", 2);
        break;
    case Type::Bool:
        out_.put("false", 5);
        break;
    case Type::Enum:
        // The default of an enum is its first listed value, which need not be 0. Going through
        // scalar gives its name, or null for a NullValue.
        if (field.enumeration != nullptr && !field.enumeration->values.empty()) {
            scalar(Type::Enum, static_cast<uint32_t>(field.enumeration->values[0].first), true,
                   field.enumeration);
            break;
        }
        out_.put('0');
        break;
    default:
        // Zero takes the same path as a value that was read, so an int64 default comes out quoted.
        scalar(field.type, 0, true, nullptr);
        break;
    }
}

// The digits and words made here need no escaping, and the quotes are included because map_key
// writes its text as it is.
std::string JsonPrinter::key_text(Type type, uint64_t value) {
    value = as_read(type, value);
    if (type == Type::Bool) {
        return value != 0 ? "\"true\"" : "\"false\"";
    }
    const int64_t signed_value = as_signed(value);
    switch (type) {
    case Type::Int32:
    case Type::Sfixed32:
        // An Sfixed32 was not sign-extended by as_read, so the cast supplies the sign: 0xFFFFFFFF
        // gives "-1".
        return "\"" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value))) + "\"";
    case Type::Int64:
    case Type::Sfixed64:
        return "\"" + std::to_string(signed_value) + "\"";
    case Type::Sint32:
    case Type::Sint64:
        // Zigzag is undone only here: 3 gives "-2".
        return "\"" + std::to_string(unzigzag(value)) + "\"";
    case Type::Uint32:
    case Type::Fixed32:
        return "\"" + std::to_string(static_cast<uint32_t>(value)) + "\"";
    default:
        return "\"" + std::to_string(value) + "\"";
    }
}

} // namespace zelpb
