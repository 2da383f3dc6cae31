// The readings of a field and their spellings, both ways. A spelling is written only
// when reading it back gives the same bytes; where it would not (a NaN with a payload, an
// int32 field whose varint is not an int32's), put_value says so and the caller writes
// the raw form, which always does.
#include "values.h"

#include "output.h"
#include "schema.h"
#include "wire.h"

#include <zelprotobuf.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zelpb {
namespace {

// The quiet NaNs that nan and -nan read as, the only NaNs that spell losslessly.
constexpr uint32_t kFloatNan = 0x7FC00000;
// Parsing the word nan yields this bit pattern, so spells_value lets through only a NaN that
// equals it once the sign is masked off.
constexpr uint64_t kDoubleNan = 0x7FF8000000000000;
constexpr uint32_t kFloatSign = 0x80000000;
// Kept apart from the NaN pattern so that parsing can OR the sign in for -nan, and spells_value
// can mask it out to accept both signs with one comparison.
constexpr uint64_t kDoubleSign = 0x8000000000000000;

// A row of the table below: the word a user gives and the reading it selects, whose second member
// says whether the field is a packed list.
struct Named {
    const char *name;
    Reading reading;
};

// What --as takes, and what each is called.
const Named kReadings[] = {
    {"string", {Type::String, false}},         {"bytes", {Type::Bytes, false}},
    {"message", {Type::Message, false}},       {"int", {Type::Int64, false}},
    {"sint", {Type::Sint64, false}},           {"float", {Type::Float, false}},
    {"double", {Type::Double, false}},         {"packed-varint", {Type::Uint64, true}},
    {"packed-int", {Type::Int64, true}},       {"packed-sint", {Type::Sint64, true}},
    {"packed-fixed32", {Type::Fixed32, true}}, {"packed-fixed64", {Type::Fixed64, true}},
    {"packed-float", {Type::Float, true}},     {"packed-double", {Type::Double, true}},
    {"sfixed32", {Type::Sfixed32, false}},     {"sfixed64", {Type::Sfixed64, false}},
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a Type is added; the question mark is reached only by a value outside the cases. The names go
// into error messages and reading_name.
const char *type_name(Type type) {
    switch (type) {
    case Type::Uint64:
        return "uint64";
    case Type::Int64:
        return "int64";
    case Type::Int32:
        return "int32";
    case Type::Uint32:
        return "uint32";
    case Type::Sint64:
        return "sint64";
    case Type::Sint32:
        return "sint32";
    case Type::Bool:
        return "bool";
    case Type::Enum:
        return "enum";
    case Type::Fixed32:
        return "fixed32";
    case Type::Sfixed32:
        return "sfixed32";
    case Type::Float:
        return "float";
    case Type::Fixed64:
        return "fixed64";
    case Type::Sfixed64:
        return "sfixed64";
    case Type::Double:
        return "double";
    case Type::String:
        return "string";
    case Type::Bytes:
        return "bytes";
    case Type::Message:
        return "message";
    case Type::Group:
        return "group";
    }
    return "?";
}

// The wire type of one element of this type, whether it stands alone or in a packed list;
// wire_type_of adds the packed case. Types not listed fall to varint, so a new fixed or
// length-delimited type needs a case here.
unsigned scalar_wire_type(Type type) {
    switch (type) {
    case Type::Fixed32:
    case Type::Sfixed32:
    case Type::Float:
        return PROTOBUF_WIRE_FIXED32;
    case Type::Fixed64:
    case Type::Sfixed64:
    case Type::Double:
        return PROTOBUF_WIRE_FIXED64;
    case Type::String:
    case Type::Bytes:
    case Type::Message:
        return PROTOBUF_WIRE_LEN;
    default:
        return PROTOBUF_WIRE_VARINT;
    }
}

// The shortest of %.Ng that reads back as the same value, then ".0" where the digits
// alone would read as a whole number.
template <typename T> size_t spell_floating(char *text, size_t room, T value) {
    // For a float the loop tries 6 to 9 digits, for a double 15 to 17. The upper bound is enough
    // to tell any two finite values apart, so the loop ends with text that reads back exactly. The
    // float 16777216 fails at 6 and 7 digits and succeeds at 8.
    const int first = std::numeric_limits<T>::digits10;
    const int last = std::numeric_limits<T>::max_digits10;
    int n = 0;
    for (int digits = first; digits <= last; ++digits) {
        n = std::snprintf(text, room, "%.*g", digits, static_cast<double>(value));
        // A float is read back with strtof, the way parse_floating reads it; going through strtod
        // and narrowing would round twice and could accept digits that the real parser turns into
        // another value.
        const T back = sizeof(T) == sizeof(float) ? static_cast<T>(std::strtof(text, nullptr))
                                                  : static_cast<T>(std::strtod(text, nullptr));
        // 0.0 == -0.0 holds, so the sign is compared as well.
        if (back == value && std::signbit(back) == std::signbit(value)) {
            break;
        }
    }
    // Without this the double 1 would print as 1, which parse_raw_value takes for a varint. Text
    // such as 1e+06 already has an e and stays as it is.
    if (std::strpbrk(text, ".eni") == nullptr) {
        // Three bytes are copied to move the terminating NUL along, but the length grows by two.
        std::memcpy(text + n, ".0", 3);
        n += 2;
    }
    return static_cast<size_t>(n);
}

// A float or double, or nothing for a NaN that nan would not give back.
bool put_floating(Output &out, uint64_t bits, bool is_float, Spelling spelling) {
    char text[48];
    size_t n = 0;
    const bool raw = spelling == Spelling::Raw;
    const double value = is_float ? static_cast<double>(float_of(bits)) : double_of(bits);
    // put_value has called spells first, so a NaN that gets here is one of the two that nan and
    // -nan stand for.
    if (std::isnan(value)) {
        n = static_cast<size_t>(
            std::snprintf(text, sizeof text, std::signbit(value) ? "-nan" : "nan"));
    } else if (std::isinf(value)) {
        n = static_cast<size_t>(std::snprintf(text, sizeof text, value < 0 ? "-inf" : "inf"));
    } else if (is_float) {
        n = spell_floating(text, sizeof text, float_of(bits));
    } else {
        n = spell_floating(text, sizeof text, double_of(bits));
    }
    out.put(text, n);
    // In raw text the suffix alone tells a float from a double: 1.5f is four bytes on the wire,
    // 1.5 is eight. With a schema the field's type says which it is, so no suffix is written.
    if (raw && is_float) {
        out.put('f');
    }
    return true;
}

// The longest values, such as -9223372036854775808, take 20 characters, so 24 are enough. to_chars
// writes no NUL, hence the length taken from the end pointer.
template <typename T> void put_integer(Output &out, T value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.put(text, static_cast<size_t>(end - text));
}

// The digits argument counts hex digits, two for each byte of the value. parse_raw_value tells
// fixed32 from fixed64 by that count alone.
void put_hex(Output &out, uint64_t value, size_t digits) {
    char text[kFixedHexRoom];
    out.put(text, fixed_hex(text, value, digits));
}

// An int32 goes on the wire sign-extended to 64 bits, so the low half must give back the whole
// value when extended. All 64 bits set is -1 and fits; 0xFFFFFFFF does not, since its low half is
// also -1 but extends to 64 set bits.
bool fits_int32(uint64_t value) {
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(value));
    return as_unsigned(low) == value;
}

// ---- reading text -----------------------------------------------------------------------

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An unsigned integer in decimal, 0x hex or 0 octal, as protoc's text format takes it.
bool parse_unsigned(const std::string &text, size_t start, uint64_t &value) {
    int base = 10;
    size_t i = start;
    // A lone 0 matches neither prefix and is read as decimal. 010 is octal 8, and 08 is refused
    // because 8 is no octal digit.
    if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (text.size() - i > 1 && text[i] == '0') {
        base = 8;
        i += 1;
    }
    if (i == text.size()) {
        return false;
    }
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value, base);
    // Both tests are needed: from_chars stops quietly at the first character that is no digit, and
    // reports overflow past 64 bits only through ec.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// A signed integer in decimal, hex or octal; @p magnitude holds the absolute value.
bool parse_integer(const std::string &text, bool &negative, uint64_t &magnitude) {
    // The sign is split off here because from_chars takes no minus for an unsigned type; this also
    // makes a second minus an error.
    negative = !text.empty() && text[0] == '-';
    return parse_unsigned(text, negative ? 1 : 0, magnitude);
}

// Joins sign and magnitude into a value, refusing what lies outside the range. max_positive is
// INT32_MAX or INT64_MAX, and the negative side reaches one further, as in two's complement.
bool signed_in(bool negative, uint64_t magnitude, uint64_t max_positive, int64_t &value) {
    if (negative) {
        if (magnitude > max_positive + 1) {
            return false;
        }
        // Negating 2^63 directly would overflow int64_t. Subtracting one first gives INT64_MAX,
        // whose negation less one is INT64_MIN.
        value = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
        return true;
    }
    if (magnitude > max_positive) {
        return false;
    }
    value = static_cast<int64_t>(magnitude);
    return true;
}

// Changes ASCII letters only and does not depend on the locale.
std::string lower_case(const std::string &text) {
    std::string lower;
    for (const char c : text) {
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lower;
}

// These words are tested before a trailing f is taken as the float suffix, because the f of inf
// belongs to the word. inff is not in the list, so it loses one f and becomes a float infinity.
bool is_infinity_word(const std::string &lower) {
    return lower == "inf" || lower == "-inf" || lower == "infinity" || lower == "-infinity";
}

// nan, inf, infinity and numbers, with a trailing f as protoc's text format allows; a
// float is read as a float, not as a double then narrowed, so that the shortest digits
// dump prints give back the same bits.
bool parse_floating(const std::string &token, bool is_float, uint64_t &bits) {
    std::string text = lower_case(token);
    if (!text.empty() && text.back() == 'f' && !is_infinity_word(text)) {
        text.pop_back();
    }
    const bool negative = !text.empty() && text[0] == '-';
    const std::string word = text.substr(negative ? 1 : 0);
    double wide = 0;
    if (word == "nan") {
        // -nan as protoc reads it: the quiet NaN with its sign bit set. The bits are
        // set directly: a soft-float narrowing of a NaN need not keep its sign (the
        // ARM size build's does not).
        bits = is_float ? kFloatNan | (negative ? kFloatSign : 0u)
                        : kDoubleNan | (negative ? kDoubleSign : uint64_t{0});
        return true;
    }
    if (word == "inf" || word == "infinity") {
        wide = negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    } else {
        // strtod alone would also take hex floats, leading blanks and a leading plus. The first
        // character must therefore be a digit or a point, and the rest must come from this small
        // set, where plus serves exponents such as 1e+06.
        if (word.empty() || !(is_digit(word[0]) || word[0] == '.') ||
            text.find_first_not_of("-+.0123456789e") != std::string::npos) {
            return false;
        }
        char *end = nullptr;
        if (is_float) {
            const float narrow = std::strtof(text.c_str(), &end);
            bits = bits_of(narrow);
        } else {
            bits = bits_of(std::strtod(text.c_str(), &end));
        }
        // The character set still lets through shapes like 1.2.3, which strtod reads only in part.
        // The bits are already written by then, so a caller must not use them after false.
        return end == text.c_str() + text.size();
    }
    bits = is_float ? bits_of(static_cast<float>(wide)) : bits_of(wide);
    return true;
}

// True when put_value has a spelling of @p value that gives back its bytes.
bool spells_value(Type type, uint64_t value) {
    // Each case mirrors what parsing can produce for the type. A bool holding 2 would print as
    // true and come back as 1, and a uint32 above 32 bits would be refused on reading, so both are
    // left to the raw form.
    switch (type) {
    case Type::Int32:
    case Type::Enum:
        return fits_int32(value);
    case Type::Uint32:
    case Type::Sint32:
        return value <= UINT32_MAX;
    case Type::Bool:
        return value <= 1;
    case Type::Float:
        return !std::isnan(float_of(value)) ||
               (static_cast<uint32_t>(value) & ~kFloatSign) == kFloatNan;
    case Type::Double:
        return !std::isnan(double_of(value)) || (value & ~kDoubleSign) == kDoubleNan;
    // Payloads have no scalar spelling; print_payload and print_chosen quote them instead.
    case Type::String:
    case Type::Bytes:
    case Type::Message:
    case Type::Group:
        return false;
    default:
        return true;
    }
}

} // namespace

// A packed list is one length-delimited payload whatever its elements are, so the element type
// matters only when the reading is not packed.
unsigned wire_type_of(const Reading &reading) {
    return reading.packed ? static_cast<unsigned>(PROTOBUF_WIRE_LEN)
                          : scalar_wire_type(reading.type);
}

// The match is exact and case-sensitive; for an unknown name the reading is left untouched.
bool reading_named(const std::string &name, Reading &reading) {
    for (const Named &named : kReadings) {
        if (name == named.name) {
            reading = named.reading;
            return true;
        }
    }
    return false;
}

// Meant for display, not for reading back: the reading chosen as packed-int is shown as packed
// int64, which reading_named does not know.
std::string reading_name(const Reading &reading) {
    return reading.packed ? std::string("packed ") + type_name(reading.type)
                          : type_name(reading.type);
}

// The low bit is the sign: negated, it becomes a mask of all zeros or all ones. For 13 the half is
// 6 and the mask is all ones, which gives -7.
int64_t unzigzag(uint64_t value) {
    return as_signed((value >> 1) ^ (~(value & 1) + 1));
}

// The inverse of unzigzag, done on unsigned bits so that the shift cannot overflow: -7 becomes 13.
// It serves sint32 too, since an int32 value gives the same result as in 32 bits: -2147483648
// becomes 4294967295.
uint64_t zigzag(int64_t value) {
    const uint64_t bits = as_unsigned(value);
    return (bits << 1) ^ (value < 0 ? ~uint64_t{0} : 0);
}

bool spells(Type type, uint64_t value) {
    return spells_value(type, value);
}

// Returns false before writing anything when the value has no lossless spelling, so the caller can
// still print the raw form on the same line. Raw spellings carry their wire type in a suffix or in
// the hex width; schema spellings leave it to the field's type.
bool put_value(Output &out, Type type, uint64_t value, Spelling spelling,
               const SchemaEnum *enumeration) {
    const bool raw = spelling == Spelling::Raw;
    if (!spells(type, value)) {
        return false;
    }
    switch (type) {
    case Type::Uint64:
        put_integer(out, value);
        return true;
    case Type::Int64:
        put_integer(out, as_signed(value));
        return true;
    case Type::Int32:
        put_integer(out, as_signed(value));
        return true;
    case Type::Uint32:
        put_integer(out, value);
        return true;
    case Type::Sint32:
    case Type::Sint64:
        put_integer(out, unzigzag(value));
        // The z marks a zigzag varint: 13 on the wire prints as -7z, while a plain -7 would be
        // read back as a ten-byte varint.
        if (raw) {
            out.put('z');
        }
        return true;
    case Type::Bool:
        out.put(value == 1 ? "true" : "false");
        return true;
    case Type::Enum: {
        const auto number = static_cast<int32_t>(as_signed(value));
        // A number the enum has no name for is still printed, as a number, which parse_typed_value
        // accepts for an enum.
        const std::string *name = enumeration != nullptr ? enumeration->name_of(number) : nullptr;
        if (name != nullptr) {
            out.put(*name);
        } else {
            put_integer(out, number);
        }
        return true;
    }
    case Type::Fixed32:
        // Raw hex of 8 digits reads back as a fixed32; in decimal it would be taken for a varint.
        if (raw) {
            put_hex(out, value, 2 * kFixed32Size);
        } else {
            put_integer(out, static_cast<uint32_t>(value));
        }
        return true;
    case Type::Sfixed32:
        // Without a schema the suffix says the width: -5i32 is a fixed32, -5 a varint.
        put_integer(out, static_cast<int32_t>(static_cast<uint32_t>(value)));
        if (raw) {
            out.put("i32");
        }
        return true;
    case Type::Fixed64:
        if (raw) {
            put_hex(out, value, 2 * kFixed64Size);
        } else {
            put_integer(out, value);
        }
        return true;
    case Type::Sfixed64:
        put_integer(out, as_signed(value));
        if (raw) {
            out.put("i64");
        }
        return true;
    case Type::Float:
        return put_floating(out, value, true, spelling);
    case Type::Double:
        return put_floating(out, value, false, spelling);
    default:
        return false;
    }
}

// Returns why the payload cannot be a packed list of this type, or an empty string when it can. An
// empty payload is a list of no elements and passes for each type that can be packed.
std::string packed_misfit(Type type, const uint8_t *data, size_t size) {
    const unsigned wire_type = scalar_wire_type(type);
    if (wire_type == PROTOBUF_WIRE_FIXED32 || wire_type == PROTOBUF_WIRE_FIXED64) {
        const size_t each = wire_type == PROTOBUF_WIRE_FIXED32 ? kFixed32Size : kFixed64Size;
        if (size % each != 0) {
            return std::to_string(size) + " bytes are not whole " + std::to_string(each) +
                   "-byte elements";
        }
        return std::string();
    }
    if (wire_type != PROTOBUF_WIRE_VARINT) {
        return std::string("a ") + type_name(type) + " cannot be packed";
    }
    // Walks the varints one after another, stopping at the first fault; the byte offsets in the
    // messages count from the start of the payload.
    for (size_t i = 0; i < size;) {
        const Varint v = read_varint(data + i, size - i);
        const VarintFault fault = varint_fault(data + i, v);
        if (fault == VarintFault::Cut) {
            return "the payload ends inside the varint at byte " + std::to_string(i);
        }
        if (fault != VarintFault::None) {
            return "the varint at byte " + std::to_string(i) + " " + varint_fault_reason(fault, v);
        }
        i += v.length;
    }
    return std::string();
}

namespace {

// Calls @p visit with each element of a packed list that packed_misfit accepted; stops
// at the first visit that returns false.
template <typename Visit>
bool each_element(Type type, const uint8_t *data, size_t size, const Visit &visit) {
    const unsigned wire_type = scalar_wire_type(type);
    for (size_t i = 0, count = 0; i < size; ++count) {
        uint64_t value = 0;
        size_t length = 0;
        if (wire_type == PROTOBUF_WIRE_VARINT) {
            const Varint v = read_varint(data + i, size - i);
            value = v.value;
            length = v.length;
        } else {
            length = wire_type == PROTOBUF_WIRE_FIXED32 ? kFixed32Size : kFixed64Size;
            for (size_t k = 0; k < length; ++k) {
                // Fixed values are little-endian on the wire. Assembling them by shifts works on
                // any host: 2a 00 00 00 becomes 42.
                value |= static_cast<uint64_t>(data[i + k]) << (8 * k);
            }
        }
        if (!visit(count, value)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

// For callers outside this file, who must have had the payload accepted by packed_misfit or
// packed_spells first, since nothing is checked here. Whether a visit stopped the walk is not
// reported.
void each_packed(Type type, const uint8_t *data, size_t size,
                 const std::function<bool(size_t, uint64_t)> &visit) {
    each_element(type, data, size, visit);
}

// Checks the shape of the list first, then each element, and leaves the first obstacle in why. It
// prints nothing, which lets print_chosen decide before it writes the field's name. Element
// numbers in the message start at 0.
bool packed_spells(Type type, const uint8_t *data, size_t size, std::string &why) {
    why = packed_misfit(type, data, size);
    if (!why.empty()) {
        return false;
    }
    return each_element(type, data, size, [&](size_t count, uint64_t value) {
        if (!spells_value(type, value)) {
            why = "element " + std::to_string(count) + " has no " + type_name(type) +
                  " spelling that gives back its bytes";
            return false;
        }
        return true;
    });
}

bool put_packed(Output &out, Type type, const uint8_t *data, size_t size, Spelling spelling,
                const SchemaEnum *enumeration, std::string &why) {
    // The whole list is checked before the bracket goes out: a bad element found halfway would
    // leave a torn line in the output. After this check put_value does not fail for any element.
    if (!packed_spells(type, data, size, why)) {
        return false;
    }
    out.put('[');
    each_element(type, data, size, [&](size_t count, uint64_t value) {
        if (count > 0) {
            out.put(", ", 2);
        }
        return put_value(out, type, value, spelling, enumeration);
    });
    out.put(']');
    return true;
}

namespace {

// "-5i32", "7i64": a signed fixed value, its width after the digits.
bool ends_with_width(const std::string &token) {
    // More than three characters are required, so that at least one stands before the suffix.
    return token.size() > 3 && (token.compare(token.size() - 3, 3, "i32") == 0 ||
                                token.compare(token.size() - 3, 3, "i64") == 0);
}

} // namespace

// Reads a value with no schema, so the spelling itself must give the wire type. The order of the
// tests matters: each form is recognised by a mark that a later test could misread. After false
// only the error has a meaning; the value may be partly written.
bool parse_raw_value(const std::string &token, WireValue &value, std::string &error) {
    if (token.empty()) {
        error = "expected a value";
        return false;
    }
    const char last = token.back();
    // Hex comes first because its digits may end in f: 0x0000000f is a fixed32, not a float.
    const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
    if (hex) {
        const size_t digits = token.size() - 2;
        uint64_t bits = 0;
        if ((digits != 2 * kFixed32Size && digits != 2 * kFixed64Size) ||
            !parse_unsigned(token, 0, bits)) {
            error = "0x takes exactly 8 hex digits (fixed32) or 16 (fixed64), not " +
                    std::to_string(digits) + "; a varint is written in decimal";
            return false;
        }
        value.wire_type = digits == 2 * kFixed32Size ? static_cast<unsigned>(PROTOBUF_WIRE_FIXED32)
                                                     : static_cast<unsigned>(PROTOBUF_WIRE_FIXED64);
        value.value = bits;
        return true;
    }
    if (last == 'z') {
        bool negative = false;
        uint64_t magnitude = 0;
        int64_t number = 0;
        const std::string digits = token.substr(0, token.size() - 1);
        // parse_integer would also accept 0x, so only a minus and decimal digits are let through
        // to it.
        if (digits.empty() || digits.find_first_not_of("-0123456789") != std::string::npos ||
            !parse_integer(digits, negative, magnitude) ||
            !signed_in(negative, magnitude, INT64_MAX, number)) {
            error = "a zigzag value is a whole number from -9223372036854775808 to "
                    "9223372036854775807 followed by z, e.g. -7z";
            return false;
        }
        value.wire_type = PROTOBUF_WIRE_VARINT;
        value.value = zigzag(number);
        return true;
    }
    // Must come before the floating test, which looks for an i and would refuse -5i32 as a bad
    // number.
    if (ends_with_width(token)) {
        const bool narrow = token.compare(token.size() - 3, 3, "i32") == 0;
        bool negative = false;
        uint64_t magnitude = 0;
        int64_t number = 0;
        const std::string digits = token.substr(0, token.size() - 3);
        const uint64_t max = narrow ? uint64_t{INT32_MAX} : uint64_t{INT64_MAX};
        if (digits.empty() || digits.find_first_not_of("-0123456789") != std::string::npos ||
            !parse_integer(digits, negative, magnitude) ||
            !signed_in(negative, magnitude, max, number)) {
            error = narrow ? "an sfixed32 is a whole number from -2147483648 to 2147483647 "
                             "followed by i32, e.g. -5i32"
                           : "an sfixed64 is a whole number from -9223372036854775808 to "
                             "9223372036854775807 followed by i64, e.g. -5i64";
            return false;
        }
        value.wire_type = narrow ? static_cast<unsigned>(PROTOBUF_WIRE_FIXED32)
                                 : static_cast<unsigned>(PROTOBUF_WIRE_FIXED64);
        // The cast to 32 bits keeps the sign extension out of the upper half: -5i32 is stored as
        // 0xFFFFFFFB.
        value.value = narrow ? uint64_t{static_cast<uint32_t>(number)} : as_unsigned(number);
        return true;
    }
    const std::string lower = lower_case(token);
    if (lower.find_first_of(".ein") != std::string::npos || last == 'f') {
        // A float says so with its f; inf alone is a double's.
        const bool is_float = last == 'f' && !is_infinity_word(lower);
        if (!parse_floating(token, is_float, value.value)) {
            error = "'" + token +
                    "' is no number (a float is written 1.5f, nanf, inff; a double "
                    "1.5, 1e300, nan, inf)";
            return false;
        }
        value.wire_type = is_float ? static_cast<unsigned>(PROTOBUF_WIRE_FIXED32)
                                   : static_cast<unsigned>(PROTOBUF_WIRE_FIXED64);
        return true;
    }
    const bool negative = token[0] == '-';
    uint64_t magnitude = 0;
    const char *digits = token.data() + (negative ? 1 : 0);
    const char *end = token.data() + token.size();
    // from_chars is called directly, not through parse_unsigned, to tell a number that is too
    // large from text that is no number. A leading zero has no meaning here: 010 is ten.
    const auto result = std::from_chars(digits, end, magnitude);
    // The test for an empty rest comes first, as a lone minus leaves no digit to look at. On
    // overflow from_chars still moves past all the digits, so trailing junk is reported as no
    // number even then.
    if (digits == end || !is_digit(*digits) || result.ptr != end ||
        (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
        error = "'" + token + "' is no number";
        return false;
    }
    int64_t number = 0;
    if (result.ec != std::errc() || (negative && !signed_in(true, magnitude, INT64_MAX, number))) {
        error = negative ? "value too small for a varint (at least -9223372036854775808)"
                         : "value too large for a varint (at most 18446744073709551615)";
        return false;
    }
    value.wire_type = PROTOBUF_WIRE_VARINT;
    // A negative varint is its 64-bit two's complement: -1 is stored as 18446744073709551615,
    // while the positive side may use the full unsigned range.
    value.value = negative ? as_unsigned(number) : magnitude;
    return true;
}

// Reads a value whose type the schema gives, so the text needs no suffix, and numbers may be
// decimal, hex or octal. The wire type is set before the token is checked and says nothing about
// success.
bool parse_typed_value(const std::string &token, Type type, const SchemaEnum *enumeration,
                       WireValue &value, std::string &error) {
    value.wire_type = scalar_wire_type(type);
    bool negative = false;
    uint64_t magnitude = 0;
    int64_t number = 0;
    // Tried for each type up front. A failure is no error yet, since bools, enum names and floats
    // are judged by their own cases below.
    const bool integer = parse_integer(token, negative, magnitude);
    const auto range = [&](const char *limits) {
        error = "'" + token + "' is out of range for " + type_name(type) + " (" + limits + ")";
        return false;
    };
    switch (type) {
    case Type::Uint64:
    case Type::Fixed64:
        // The sign alone is enough to refuse, so -0 is out of range for an unsigned type as well.
        if (!integer || negative) {
            return range("0 to 18446744073709551615");
        }
        value.value = magnitude;
        return true;
    case Type::Uint32:
    case Type::Fixed32:
        if (!integer || negative || magnitude > UINT32_MAX) {
            return range("0 to 4294967295");
        }
        value.value = magnitude;
        return true;
    case Type::Int64:
    case Type::Sfixed64:
    case Type::Sint64:
        if (!integer || !signed_in(negative, magnitude, INT64_MAX, number)) {
            return range("-9223372036854775808 to 9223372036854775807");
        }
        value.value = type == Type::Sint64 ? zigzag(number) : as_unsigned(number);
        return true;
    case Type::Int32:
    case Type::Sfixed32:
    case Type::Sint32:
        if (!integer || !signed_in(negative, magnitude, INT32_MAX, number)) {
            return range("-2147483648 to 2147483647");
        }
        // One number, three encodings: -1 becomes 1 as a sint32, 0xFFFFFFFF as an sfixed32, and 64
        // set bits as an int32, the sign-extended form that fits_int32 expects.
        value.value = type == Type::Sint32     ? zigzag(number)
                      : type == Type::Sfixed32 ? static_cast<uint32_t>(number)
                                               : as_unsigned(number);
        return true;
    case Type::Bool:
        if (token == "true" || token == "True" || token == "t" || token == "1") {
            value.value = 1;
            return true;
        }
        if (token == "false" || token == "False" || token == "f" || token == "0") {
            value.value = 0;
            return true;
        }
        error = "'" + token + "' is no bool (true or false)";
        return false;
    case Type::Enum: {
        int32_t known = 0;
        // Numbers are taken without asking the enum, so a value it does not list can be read back,
        // and so can one printed when no enum was at hand.
        if (integer) {
            if (!signed_in(negative, magnitude, INT32_MAX, number)) {
                return range("-2147483648 to 2147483647");
            }
            value.value = as_unsigned(number);
            return true;
        }
        if (enumeration == nullptr || !enumeration->value_of(token, known)) {
            error = "'" + token + "' is no value of enum " +
                    (enumeration != nullptr ? enumeration->full_name : std::string("?"));
            return false;
        }
        value.value = as_unsigned(known);
        return true;
    }
    case Type::Float:
    case Type::Double:
        if (!parse_floating(token, type == Type::Float, value.value)) {
            error = "'" + token + "' is no " + type_name(type);
            return false;
        }
        return true;
    default:
        error = std::string("a ") + type_name(type) + " takes no such value";
        return false;
    }
}

// Adds one element without a tag, in the layout that each_element reads. A wire type that is
// neither varint nor fixed32 is written as eight bytes, so the caller must pass scalar values
// only.
void append_element(std::string &payload, const WireValue &value) {
    if (value.wire_type == PROTOBUF_WIRE_VARINT) {
        append_varint(payload, value.value);
        return;
    }
    const size_t size = value.wire_type == PROTOBUF_WIRE_FIXED32 ? kFixed32Size : kFixed64Size;
    for (size_t k = 0; k < size; ++k) {
        // The lowest byte goes first, by shifts, so the result does not depend on the host's byte
        // order: a fixed32 of 42 is appended as 2a 00 00 00.
        payload += static_cast<char>((value.value >> (8 * k)) & 0xFF);
    }
}

} // namespace zelpb
