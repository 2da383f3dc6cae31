// Choosing a field's reading and checking that its bytes fit: a pin that does not fit is
// never dropped silently; the field is shown raw with the reason, and the dump goes on.
#include "reading.h"

#include "wire.h"

#include <zelplatform.h>
#include <zelprotobuf.h>

#include <cstring>

namespace zelpb {
namespace {

// Tells choose which repeated fields may arrive as one packed payload. Strings, bytes and messages
// cannot: each of their elements has a length-delimited field of its own.
bool is_scalar(Type type) {
    return type != Type::String && type != Type::Bytes && type != Type::Message &&
           type != Type::Group;
}

std::string wire_misfit(unsigned number, unsigned wire_type, const std::string &what,
                        unsigned wanted) {
    return "field " + std::to_string(number) + " has wire type " + std::to_string(wire_type) +
           " (" + wire_type_name(wire_type) + "), where " + what + " takes " +
           std::to_string(wanted) + " (" + wire_type_name(wanted) + ")";
}

std::string no_string(unsigned number) {
    return "field " + std::to_string(number) + " is no string: its bytes are not UTF-8 without NUL";
}

// The shape of a payload read as @p reading, or the misfit.
void choose_payload(Choice &choice, unsigned number, const uint8_t *data, size_t size,
                    const std::string &what) {
    const Reading &reading = choice.reading;
    if (reading.packed) {
        // packed_misfit returns an empty text when the bytes fit. Otherwise the shape stays Raw
        // and the reason goes into misfit, so the caller can still show the field.
        const std::string why = packed_misfit(reading.type, data, size);
        if (!why.empty()) {
            choice.misfit = "field " + std::to_string(number) + " is no " + what + ": " + why;
            return;
        }
        choice.shape = Shape::Packed;
        return;
    }
    choice.shape = reading.type == Type::Message ? Shape::Message : Shape::Text;
}

} // namespace

bool parse_field_path(const std::string &text, std::vector<int> &path, std::string &error) {
    path.clear();
    size_t i = 0;
    for (;;) {
        const size_t start = i;
        // In 64 bits: ten times the largest field number does not fit 32.
        uint64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (value <= kMaxStandardFieldNumber) {
                value = value * 10 + static_cast<unsigned>(text[i] - '0');
            }
            ++i;
        }
        if (i == start || (i < text.size() && text[i] != '.') ||
            (i + 1 == text.size() && text[i] == '.')) {
            error = "a path is field numbers joined by dots, e.g. 3 or 3.2";
            return false;
        }
        if (value > kMaxStandardFieldNumber) {
            error = "field numbers run from 0 to " + std::to_string(kMaxStandardFieldNumber) +
                    " (standard tags; 31 in this library's one-byte tags)";
            return false;
        }
        path.push_back(static_cast<int>(value));
        if (i == text.size()) {
            break;
        }
        ++i;
    }
    if (path.size() > kMaxMsgPath) {
        error = "a path has at most " + std::to_string(kMaxMsgPath) +
                " elements below the main message";
        return false;
    }
    return true;
}

bool parse_pin(const std::string &text, Pin &pin, std::string &error) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error = "a pin is PATH=READING, e.g. 3=string or 3.2=packed-sint";
        return false;
    }
    if (!parse_field_path(text.substr(0, equals), pin.path, error)) {
        return false;
    }
    if (!reading_named(text.substr(equals + 1), pin.reading)) {
        error = "unknown reading '" + text.substr(equals + 1) +
                "' (string, bytes, message, int, sint, float, double, packed-varint, "
                "packed-int, packed-sint, packed-fixed32, packed-fixed64, packed-float, "
                "packed-double, sfixed32, sfixed64)";
        return false;
    }
    return true;
}

Choice choose(unsigned number, unsigned wire_type, const uint8_t *data, size_t size,
              const Reading *pin, const SchemaField *field) {
    Choice choice;
    if (pin != nullptr) {
        choice.reading = *pin;
        const std::string what = "the pinned reading " + reading_name(*pin);
        // A group is a message between two tags: the reading message (a path below it
        // pins it so) fits it.
        if (wire_type == kGroupStartWireType && pin->type == Type::Message) {
            choice.shape = Shape::Message;
            return choice;
        }
        const unsigned wanted = wire_type_of(*pin);
        if (wanted != wire_type) {
            choice.misfit = wire_misfit(number, wire_type, what, wanted);
            return choice;
        }
        if (wire_type != PROTOBUF_WIRE_LEN) {
            choice.shape = Shape::Value;
            return choice;
        }
        if (pin->type == Type::String && !pin->packed && !is_string_payload(data, size)) {
            choice.misfit = no_string(number);
            return choice;
        }
        choose_payload(choice, number, data, size, reading_name(*pin));
        return choice;
    }
    if (field == nullptr) {
        return choice;
    }
    choice.field = field;
    choice.reading.type = field->type;
    const std::string what =
        "the schema's " + reading_name(choice.reading) + " field " + field->name;
    if (field->type == Type::Group) {
        // Only the standard reading hands over groups.
        if (wire_type == kGroupStartWireType) {
            choice.shape = Shape::Message;
        } else {
            choice.misfit = wire_misfit(number, wire_type, what, kGroupStartWireType);
        }
        return choice;
    }
    if (is_scalar(field->type) && field->repeated && wire_type == PROTOBUF_WIRE_LEN) {
        choice.reading.packed = true;
        // A packed list of a field that the schema does not pack: shown by number, as
        // encode writes a list by name on such a field as a field per element.
        choice.by_number = !field->packed;
        choose_payload(choice, number, data, size, reading_name(choice.reading));
        return choice;
    }
    const unsigned wanted = wire_type_of(choice.reading);
    if (wanted != wire_type) {
        choice.misfit = wire_misfit(number, wire_type, what, wanted);
        return choice;
    }
    if (field->type == Type::String && !is_string_payload(data, size)) {
        // A string is text, as the encoder's string appender writes it and JSON holds it
        // (a map's keys among them); bytes that are not are no string.
        choice.misfit = no_string(number);
        return choice;
    }
    if (wire_type != PROTOBUF_WIRE_LEN) {
        choice.shape = Shape::Value;
        // An element of a packed field written on its own: shown by number, as encode
        // gathers the lines of a packed field into one list.
        choice.by_number = field->packed;
        return choice;
    }
    choose_payload(choice, number, data, size, reading_name(choice.reading));
    return choice;
}

} // namespace zelpb
