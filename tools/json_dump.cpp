// The JSON display of a dump. JSON names each key once, so a message is not shown in wire
// order as text is: the reader walks a body once to count its fields (and to leave out
// those that do not fit their schema types), then once per field number, and this file
// hands each field's value to the JSON printer, which writes every token. With a schema,
// a field given more than once is shown as protobuf reads it: the last value, a message's
// occurrences merged, the last entry of each map key, the last member of a oneof.
#include "dump.h"

#include "json_printer.h"
#include "reading.h"
#include "schema.h"
#include "wire.h"

#include <zelplatform.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelpb {
namespace {

// A google.protobuf.Value's number_value.
constexpr unsigned kValueNumber = 2;

// A field's reading in JSON: as in text, but a schema's string that holds NUL is still
// text, which JSON spells \u0000 (the text form has no spelling for it).
Choice choose_json(const Record &record, size_t size, const Reading *pin,
                   const SchemaField *field) {
    if (pin == nullptr && field != nullptr && field->type == Type::String &&
        record.wire_type == PROTOBUF_WIRE_LEN && is_utf8_string_len(record.data, size) != 0) {
        Choice choice;
        choice.field = field;
        choice.reading.type = Type::String;
        choice.shape = Shape::Text;
        return choice;
    }
    return choose(record.number, record.wire_type, record.data, size, pin, field);
}

// Why a NullValue field (or a packed list of them) has no JSON spelling, or empty: JSON
// writes null, which reads back as 0.
std::string null_value_misfit(const Record &record, const Choice &choice) {
    uint64_t number = 0;
    if (choice.shape == Shape::Packed) {
        each_packed(Type::Enum, record.data, static_cast<size_t>(record.value),
                    [&](size_t, uint64_t value) {
                        number = value;
                        return value == 0;
                    });
    } else {
        number = record.value;
    }
    if (number == 0) {
        return std::string();
    }
    return format("field %u is no NullValue: its number %" PRId64
                  " has no JSON spelling, which is null for 0 alone",
                  static_cast<unsigned>(record.number), as_signed(number));
}

} // namespace

bool Body::run_json() {
    JsonPrinter &json = *dump_.json;
    if (mode_ == Mode::Print) {
        // Nothing of a message is written before all of it is known to read.
        Body check(dump_, start_, end_, depth_, Mode::Check, path_, holder_, type_);
        if (!check.run()) {
            if (!dump_.stopped()) {
                dump_.report(depth_, check.unfit_offset(), check.unfit_reason(), false);
            }
            return false;
        }
    }
    if (!pass(kCountFields, 0)) {
        return false;
    }
    if (!in_any_) {
        json.open_object();
    }
    // The passes below count again: the numbers of this one are kept.
    const std::map<uint32_t, size_t> counts = pass_.counts.all();
    for (const auto &each : counts) {
        const unsigned number = each.first;
        const size_t count = each.second;
        const SchemaField *field = type_ != nullptr ? type_->by_number(number) : nullptr;
        if (type_ != nullptr && field == nullptr) {
            dump_.left_out(number, start_);
            continue;
        }
        if (field != nullptr && field->oneof >= 0 && !last_of_oneof(*field)) {
            if (!unshown([&] { return show_number(number, field, count); })) {
                return false;
            }
            continue;
        }
        const bool map = field != nullptr && field->message != nullptr && field->message->map_entry;
        const bool array = field != nullptr ? field->repeated && !map : count > 1;
        json.key(number, field, array);
        bool ok = true;
        if (map) {
            json.open_object();
            ok = show_map(number, *field);
            json.close_object();
        } else {
            ok = show_number(number, field, count);
        }
        json.end_key(array);
        if (!ok) {
            return false;
        }
    }
    if (!in_any_) {
        json.close_object();
    }
    return !dump_.stopped();
}

// The fields of @p number in this body, which holds @p count of them: every one without a
// schema or for a repeated field; else the last, as protobuf keeps the last value of a
// field that is not repeated, or for a message all of them merged into one, as protobuf
// merges them.
bool Body::show_number(unsigned number, const SchemaField *field, size_t count) {
    if (field == nullptr || field->repeated) {
        return pass(static_cast<int>(number), 0);
    }
    if (count > 1 && field->type == Type::Message && field->message != nullptr) {
        return show_merged(number, *field);
    }
    return pass(static_cast<int>(number), count - 1);
}

// The fields of @p number in this body that fit their types, in wire order, after @p skip
// of them; @p ok false when the dump stopped.
std::vector<Record> Body::gather(unsigned number, size_t skip, bool &ok) {
    std::vector<Record> records;
    pass_.gathered = &records;
    ok = pass(static_cast<int>(number), skip);
    pass_.gathered = nullptr;
    return records;
}

// True when no other member of @p field's oneof comes after it on the wire: protobuf keeps
// the last member set, and JSON shows that one alone.
bool Body::last_of_oneof(const SchemaField &field) const {
    for (const SchemaField &other : type_->fields) {
        if (other.oneof == field.oneof && other.number != field.number &&
            pass_.counts[other.number] > 0 &&
            pass_.last_at[other.number] > pass_.last_at[field.number]) {
            return false;
        }
    }
    return true;
}

// A message field that is not repeated, met more than once: one value read from all of
// its payloads in turn.
bool Body::show_merged(unsigned number, const SchemaField &field) {
    bool ok = false;
    const std::vector<Record> records = gather(number, 0, ok);
    if (!ok || records.empty()) {
        return ok;
    }
    std::vector<Range> ranges;
    for (const Record &record : records) {
        const auto start = static_cast<size_t>(record.data - dump_.input);
        ranges.push_back({start, start + static_cast<size_t>(record.value)});
    }
    path_.push_back(static_cast<int>(number));
    Body body(dump_, ranges.front().start, ranges.front().end, depth_ + 1, Mode::Trusted, path_,
              nullptr, field.message);
    body.merged_ = &ranges;
    JsonPrinter &json = *dump_.json;
    json.start_value(Place());
    ok = body.show_value(field.message);
    json.end_value();
    path_.pop_back();
    return ok && !dump_.stopped();
}

// Walks what JSON leaves out because a later field replaces it on the wire (a oneof's
// earlier member, the entry of a map key given again) through the same display with its
// output dropped: what in it does not fit its type is a misfit all the same, as in text.
bool Body::unshown(const std::function<bool()> &show) {
    const auto dropped = std::make_unique<Output>(nullptr);
    JsonPrinter quiet(*dropped, false);
    JsonPrinter *const json = dump_.json;
    dump_.json = &quiet;
    const bool ok = show();
    dump_.json = json;
    return ok;
}

// A map's entries as one object: of the entries of one key, the last holds, as protobuf
// reads a map, and the object names each key once.
bool Body::show_map(unsigned number, const SchemaField &field) {
    bool ok = false;
    const std::vector<Record> entries = gather(number, 0, ok);
    std::vector<std::string> keys(entries.size());
    std::unordered_map<std::string, size_t> last;
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        ok = map_key(entries[i], field, keys[i]);
        last[keys[i]] = i;
    }
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        const auto show = [&] { return show_map_entry(entries[i], field, keys[i]); };
        ok = last[keys[i]] == i ? show() : unshown(show);
    }
    return ok && !dump_.stopped();
}

// The key of a map entry: its bytes for a string key, else its JSON text, so that equal
// keys give equal texts. A key that the entry leaves out is the type's default.
bool Body::map_key(const Record &record, const SchemaField &field, std::string &key) {
    const SchemaField *key_field = field.message->by_number(1);
    if (key_field == nullptr) {
        return false;
    }
    const size_t size = static_cast<size_t>(record.value);
    const auto start = static_cast<size_t>(record.data - dump_.input);
    Record kept;
    bool have = false;
    if (size >= kMinMessageSize) {
        path_.push_back(static_cast<int>(record.number));
        Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record,
                  field.message);
        have = body.last_value(1, kept);
        path_.pop_back();
        if (dump_.stopped()) {
            return false;
        }
    }
    if (key_field->type == Type::String) {
        key = have ? std::string(reinterpret_cast<const char *>(kept.data),
                                 static_cast<size_t>(kept.value))
                   : std::string();
        return true;
    }
    const uint64_t value = !have                                     ? 0
                           : kept.wire_type == PROTOBUF_WIRE_FIXED32 ? kept.value32
                                                                     : kept.value;
    key = JsonPrinter::key_text(key_field->type, value);
    return true;
}

// Why a field of this body's schema type does not fit the type, or empty: JSON shows
// it under the schema's name only where it does.
std::string Body::json_misfit(const Record &record) {
    const SchemaField *field = type_->by_number(record.number);
    if (field == nullptr) {
        return std::string();
    }
    const size_t size =
        record.wire_type == PROTOBUF_WIRE_LEN ? static_cast<size_t>(record.value) : 0;
    const Choice choice = choose_json(record, size, nullptr, field);
    if (choice.misfit.empty() && field->enumeration != nullptr &&
        field->enumeration->full_name == "google.protobuf.NullValue") {
        return null_value_misfit(record, choice);
    }
    if (choice.misfit.empty() && type_->full_name == "google.protobuf.Value" &&
        record.number == kValueNumber && record.wire_type == PROTOBUF_WIRE_FIXED64 &&
        !std::isfinite(double_of(record.value))) {
        // The mapping writes a Value's number as a JSON number, which has no NaN or
        // infinity; the string "Infinity" would read back as a Value's string.
        return format("field %u, a Value's number_value, is %s, which a Value cannot hold in "
                      "JSON",
                      static_cast<unsigned>(record.number),
                      std::isnan(double_of(record.value)) ? "NaN" : "infinite");
    }
    if (!choice.misfit.empty() || choice.shape != Shape::Message) {
        return choice.misfit;
    }
    const std::string why = message_misfit(record, field->message);
    if (!why.empty()) {
        return format("field %u, the schema's message field %s, does not read as a message: ",
                      static_cast<unsigned>(record.number), field->name.c_str()) +
               why;
    }
    if (field->message != nullptr && field->message->map_entry && size > 0) {
        // An entry whose key or value does not fit its type is left out of the map.
        const size_t start = static_cast<size_t>(record.data - dump_.input);
        path_.push_back(static_cast<int>(record.number));
        Body entry(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record,
                   field->message);
        const bool read = entry.pass(kCountFields, 0);
        path_.pop_back();
        if (!read || !entry.pass_.misfits.empty()) {
            return format("field %u, an entry of the map %s, does not fit the map's types",
                          static_cast<unsigned>(record.number), field->name.c_str());
        }
    }
    return std::string();
}

// Why a payload does not read as a message of @p type, or empty.
std::string Body::message_misfit(const Record &record, const SchemaMessage *type) {
    const size_t size = static_cast<size_t>(record.value);
    const size_t start = static_cast<size_t>(record.data - dump_.input);
    if (depth_ + 1 > kMaxDepth) {
        return format("a message here would nest deeper than %zu levels", kMaxDepth);
    }
    if (size == 1) {
        return one_byte_body();
    }
    if (size == 0) {
        return std::string();
    }
    path_.push_back(static_cast<int>(record.number));
    Body pin(dump_, start, start + size, depth_ + 1, Mode::Check, path_, &record, type);
    const bool read = pin.run();
    path_.pop_back();
    if (read || dump_.stopped()) {
        return std::string();
    }
    return format("at offset %" PRIu64 ", ", dump_.at(pin.unfit_offset())) + pin.unfit_reason();
}

bool Body::show_json(const Record &record) {
    JsonPrinter &json = *dump_.json;
    const SchemaField *field = type_ != nullptr ? type_->by_number(record.number) : nullptr;
    const Reading *pin = pin_of(record.number);
    const size_t size =
        record.wire_type == PROTOBUF_WIRE_LEN ? static_cast<size_t>(record.value) : 0;
    const uint64_t value =
        record.wire_type == PROTOBUF_WIRE_FIXED32 ? record.value32 : record.value;
    const Place place = shown_place(dump_, record);
    Choice choice;
    if (pin != nullptr || field != nullptr) {
        choice = choose_json(record, size, pin, field);
    }
    if (!choice.misfit.empty()) {
        dump_.misfit(depth_, record.offset, choice.misfit);
        choice = Choice();
    }
    const bool schema = field != nullptr;
    const SchemaEnum *enumeration = field != nullptr ? field->enumeration : nullptr;
    if (record.wire_type == kGroupStartWireType) {
        // A group is an object of its fields, as a message is; of its type only where the
        // schema's field is that group.
        const bool typed = choice.shape == Shape::Message && pin == nullptr;
        return show_json_message(record, typed ? field->message : nullptr,
                                 typed ? "the schema's group field " + field->name : std::string());
    }
    if (choice.shape == Shape::Message) {
        return show_json_message(record, field != nullptr ? field->message : nullptr,
                                 field != nullptr ? "the schema's message field " + field->name
                                                  : "the pinned reading message");
    }
    if (choice.shape == Shape::Packed) {
        // A schema's repeated field: the elements join the field's array.
        const bool into_array = schema && field->repeated && !dump_.options.print.offsets;
        if (!into_array) {
            json.start_value(place);
        }
        json.packed(choice.reading.type, record.data, size, schema, enumeration, into_array);
        if (!into_array) {
            json.end_value();
        }
        return !dump_.stopped();
    }
    if (choice.shape == Shape::Raw && record.wire_type == PROTOBUF_WIRE_LEN &&
        !(is_string_payload(record.data, size) && is_plain_text(record.data, size)) &&
        depth_ + 1 <= kMaxDepth && size >= kMinMessageSize && dump_.options.msg_paths.empty()) {
        // As the text dump guesses: a payload that reads back whole as a message.
        path_.push_back(static_cast<int>(record.number));
        Body trial(dump_, static_cast<size_t>(record.data - dump_.input),
                   static_cast<size_t>(record.data - dump_.input) + size, depth_ + 1, Mode::Check,
                   path_, &record, nullptr, kGuess);
        const bool message = trial.run();
        path_.pop_back();
        if (dump_.stopped()) {
            return false;
        }
        if (message) {
            return show_json_message(record, nullptr, std::string());
        }
    }
    if (choice.shape == Shape::Raw && record.wire_type == PROTOBUF_WIRE_LEN &&
        dump_.registered([&] {
            std::vector<int> path = path_;
            path.push_back(static_cast<int>(record.number));
            return path;
        }())) {
        return show_json_message(record, nullptr, "the path given with --msg");
    }
    json.start_value(place);
    if (schema && choice.shape == Shape::Text && choice.reading.type == Type::String) {
        json.text(record.data, size);
    } else if (record.wire_type == PROTOBUF_WIRE_LEN) {
        json.payload(record.data, size,
                     choice.shape == Shape::Raw ? Type::String : choice.reading.type);
    } else {
        json.scalar(choice.shape == Shape::Raw ? Type::Uint64 : choice.reading.type, value, schema,
                    enumeration);
    }
    json.end_value();
    return !dump_.stopped();
}

// A payload read as a message (checked first unless a guess did that): its object, or
// base64 after a misfit.
bool Body::show_json_message(const Record &record, const SchemaMessage *type,
                             const std::string &what) {
    JsonPrinter &json = *dump_.json;
    const size_t size = static_cast<size_t>(record.value);
    const size_t start = static_cast<size_t>(record.data - dump_.input);
    const Place place = shown_place(dump_, record);
    const std::string why = what.empty() ? std::string() : message_misfit(record, type);
    path_.push_back(static_cast<int>(record.number));
    bool ok = !dump_.stopped();
    json.start_value(place);
    if (!ok) {
    } else if (!why.empty()) {
        dump_.misfit(
            depth_, record.offset,
            format("field %u, %s, does not read as a message: ", record.number, what.c_str()) +
                why);
        json.payload(record.data, size, Type::Bytes);
    } else {
        Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record, type);
        ok = body.show_value(type);
    }
    json.end_value();
    path_.pop_back();
    return ok && !dump_.stopped();
}

// This body as one JSON value: as protobuf's JSON mapping writes a well-known @p type, else
// an object.
bool Body::show_value(const SchemaMessage *type) {
    if (type != nullptr && show_well_known(*type)) {
        return !dump_.stopped();
    }
    if (holds_nothing()) {
        dump_.json->open_object();
        dump_.json->close_object();
        return true;
    }
    return run();
}

// The last value of field @p number of this body, read in a pass of its own.
bool Body::last_value(unsigned number, Record &value) {
    if (holds_nothing() || !pass(kCountFields, 0) || pass_.counts[number] == 0) {
        return false;
    }
    bool ok = false;
    const std::vector<Record> last = gather(number, pass_.counts[number] - 1, ok);
    if (!ok || last.empty()) {
        return false;
    }
    value = last.back();
    return true;
}

// The well-known types that protobuf's JSON mapping writes as one value: a Timestamp as
// an RFC 3339 string, a Duration as seconds with an s, a wrapper as its value. False for
// any other type, which is an object.
bool Body::show_well_known(const SchemaMessage &type) {
    JsonPrinter &json = *dump_.json;
    const std::string &name = type.full_name;
    if (name.compare(0, 16, "google.protobuf.") != 0) {
        return false;
    }
    const std::string local = name.substr(16);
    if (local == "Timestamp" || local == "Duration") {
        Record seconds;
        Record nanos;
        const int64_t s = last_value(1, seconds) ? static_cast<int64_t>(seconds.value) : 0;
        const auto n = last_value(2, nanos) ? static_cast<int32_t>(nanos.value) : 0;
        return local == "Timestamp" ? json.timestamp(s, n) : json.duration(s, n);
    }
    if (local == "FieldMask") {
        return show_field_mask();
    }
    if (local == "Any") {
        return show_any();
    }
    // A Struct is the object of its map, a ListValue the array of its values, a Value
    // the one value it holds (the last of its kinds on the wire; null when none).
    const bool small = holds_nothing();
    if (local == "Struct" || local == "ListValue") {
        const bool list = local == "ListValue";
        const SchemaField *field = type.by_number(1);
        if (list) {
            json.open_array();
        } else {
            json.open_object();
        }
        const bool ok = small || field == nullptr ||
                        (pass(kCountFields, 0) && (list ? pass(1, 0) : show_map(1, *field)));
        if (list) {
            json.close_array();
        } else {
            json.close_object();
        }
        return ok || dump_.stopped();
    }
    if (local == "Value") {
        // The kinds of a Value, fields 1 (null) to 6 (a list), are one oneof: the last
        // member on the wire holds, and the others are checked all the same.
        constexpr unsigned kLastKind = 6;
        unsigned number = 0;
        bool read = !small && pass(kCountFields, 0);
        for (unsigned n = 1; read && n <= kLastKind; ++n) {
            if (pass_.counts[n] > 0 && (number == 0 || pass_.last_at[n] > pass_.last_at[number])) {
                number = n;
            }
        }
        for (unsigned n = 1; read && n <= kLastKind; ++n) {
            if (n != number && pass_.counts[n] > 0) {
                read = unshown([&] { return show_number(n, type.by_number(n), pass_.counts[n]); });
            }
        }
        if (number <= 1) {
            json.null();
            return true;
        }
        json.open_single();
        show_number(number, type.by_number(number), pass_.counts[number]);
        json.close_single();
        return true;
    }
    static const char *const kWrappers[] = {"DoubleValue", "FloatValue",  "Int64Value",
                                            "UInt64Value", "Int32Value",  "UInt32Value",
                                            "BoolValue",   "StringValue", "BytesValue"};
    bool wrapper = false;
    for (const char *w : kWrappers) {
        wrapper = wrapper || local == w;
    }
    const SchemaField *field = type.by_number(1);
    if (!wrapper || field == nullptr) {
        return false;
    }
    Record value;
    if (!last_value(1, value)) {
        json.default_value(*field);
    } else if (value.wire_type == PROTOBUF_WIRE_LEN && field->type == Type::String) {
        json.text(value.data, static_cast<size_t>(value.value));
    } else if (value.wire_type == PROTOBUF_WIRE_LEN) {
        json.payload(value.data, static_cast<size_t>(value.value), field->type);
    } else {
        json.scalar(field->type,
                    value.wire_type == PROTOBUF_WIRE_FIXED32 ? value.value32 : value.value, true,
                    nullptr);
    }
    return true;
}

namespace {

bool is_lower(uint8_t c) {
    return c >= 'a' && c <= 'z';
}

// Why a FieldMask's path has no JSON spelling that libprotobuf reads back as the same path,
// or empty: JSON writes each path in lowerCamelCase, joined by commas, and reads each name
// between dots back on its own, an upper case letter as _ and the letter in lower case,
// except first in a name, and after an upper case letter unless a lower case one follows
// (libprotobuf reads "xAB" as x_ab, "xABc" as x_a_bc).
std::string mask_misfit(const uint8_t *data, size_t size) {
    if (size == 0) {
        return "no name, which JSON leaves out: \"\" reads back as no path, \"a,,b\" as two";
    }
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == ',') {
            return "a comma, which the JSON of a FieldMask puts between its paths";
        }
        if (c >= 'A' && c <= 'Z') {
            return "an upper case letter, which JSON reads back as _ and the lower case one";
        }
        if (c == '_' && (i + 1 == size || !is_lower(data[i + 1]))) {
            return "a _ before no lower case letter, which lowerCamelCase cannot spell";
        }
        if (c == '_' && (i == 0 || data[i - 1] == '.')) {
            return "a _ that begins a name, which JSON reads back without it";
        }
        if (c == '_' && i >= 2 && data[i - 2] == '_' && (i + 2 == size || !is_lower(data[i + 2]))) {
            return "a _ one letter after another and before no lower case letter, which JSON "
                   "reads back without it";
        }
        // libprotobuf's reader gives brackets, parentheses and more a meaning of its own:
        // only what a path of field names holds reads back as it was.
        const bool of_names =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!of_names) {
            return format("the byte 0x%02x, which is no part of a path of field names", data[i]);
        }
    }
    return std::string();
}

} // namespace

// A FieldMask as protobuf's JSON mapping writes it: one string, its paths in
// lowerCamelCase joined by commas. A path that JSON cannot spell is a misfit, shown as
// near as it comes.
bool Body::show_field_mask() {
    bool ok = holds_nothing() || pass(kCountFields, 0);
    std::vector<Record> paths;
    if (ok && !holds_nothing()) {
        paths = gather(1, 0, ok);
    }
    std::string text;
    bool first = true;
    for (const Record &path : paths) {
        const size_t size = static_cast<size_t>(path.value);
        const std::string why = mask_misfit(path.data, size);
        if (!why.empty()) {
            dump_.misfit(depth_, path.offset,
                         "a path of the FieldMask holds " + why + "; it goes out as it is");
        }
        if (!first) {
            text += ',';
        }
        first = false;
        for (size_t i = 0; i < size; ++i) {
            const bool upper = path.data[i] == '_' && i + 1 < size && path.data[i + 1] >= 'a' &&
                               path.data[i + 1] <= 'z';
            if (upper) {
                text += static_cast<char>(path.data[++i] - 'a' + 'A');
            } else {
                text += static_cast<char>(path.data[i]);
            }
        }
    }
    dump_.json->text(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return ok;
}

namespace {

const char kTypeKey[] = "@type";
const char kValueKey[] = "value";

void put_key(JsonPrinter &json, const char *key) {
    json.map_key_string(reinterpret_cast<const uint8_t *>(key), std::strlen(key));
}

// The types that protobuf's JSON mapping writes as one value, which an Any holds under
// "value" rather than as its own fields.
bool is_single_value(const std::string &full_name) {
    static const char *const kTypes[] = {"Any",         "Duration",   "FieldMask",   "Timestamp",
                                         "Struct",      "Value",      "ListValue",   "DoubleValue",
                                         "FloatValue",  "Int64Value", "UInt64Value", "Int32Value",
                                         "UInt32Value", "BoolValue",  "StringValue", "BytesValue"};
    for (const char *type : kTypes) {
        if (full_name == std::string("google.protobuf.") + type) {
            return true;
        }
    }
    return false;
}

} // namespace

// An Any as protobuf's JSON mapping writes it: "@type" and the fields of the message it
// holds, or its one value under "value" for a type that the mapping writes so. A type URL
// that names no type of the schema, or bytes that do not read as that type, keep "@type"
// and the bytes in base64 under "value": a misfit, as libprotobuf reads no such Any.
bool Body::show_any() {
    JsonPrinter &json = *dump_.json;
    Record url;
    Record value;
    const bool has_url = last_value(1, url);
    const bool has_value = last_value(2, value);
    if (dump_.stopped()) {
        return false;
    }
    json.open_object();
    if (!has_url && !has_value) {
        json.close_object();
        return true;
    }
    const std::string type_url = has_url ? std::string(reinterpret_cast<const char *>(url.data),
                                                       static_cast<size_t>(url.value))
                                         : std::string();
    put_key(json, kTypeKey);
    json.text(url.data, has_url ? static_cast<size_t>(url.value) : 0);
    const size_t slash = type_url.rfind('/');
    const SchemaMessage *type = slash == std::string::npos || dump_.options.schema == nullptr
                                    ? nullptr
                                    : dump_.options.schema->resolve(type_url.substr(slash + 1));
    std::string why = type == nullptr
                          ? "its type URL '" + type_url + "' names no message type of the schema"
                          : std::string();
    if (why.empty() && has_value) {
        why = message_misfit(value, type);
        if (why.empty()) {
            why = any_value_misfit(value, *type);
        }
        if (!why.empty()) {
            why = "its value does not read as " + type->full_name + ": " + why;
        }
    }
    bool ok = true;
    if (!why.empty()) {
        dump_.misfit(depth_, has_url ? url.offset : value.offset,
                     "an Any that JSON cannot write: " + why + "; its bytes go out in base64");
        if (has_value) {
            put_key(json, kValueKey);
            json.payload(value.data, static_cast<size_t>(value.value), Type::Bytes);
        }
    } else {
        ok = show_any_value(value, *type);
        if (!has_value && is_single_value(type->full_name)) {
            // No bytes: the type's value of no fields.
            put_key(json, kValueKey);
            Body empty(dump_, start_, start_, depth_ + 1, Mode::Trusted, path_, nullptr, type);
            ok = empty.show_value(type);
        }
    }
    json.close_object();
    return ok && !dump_.stopped();
}

// Why the JSON of the message in an Any's value would leave out a field that does not fit
// its type, or empty: the value shown in a trial dump of its own, whose output is dropped.
// Text shows the value as its bytes, which JSON keeps only by showing them so too.
std::string Body::any_value_misfit(const Record &value, const SchemaMessage &type) {
    if (dump_.any_trial) {
        return std::string();
    }
    const auto dropped = std::make_unique<Output>(nullptr);
    DumpResult result;
    Dump trial(dump_.input, dump_.size, dump_.options, *dropped, result);
    trial.base = dump_.base;
    trial.standard = dump_.standard;
    trial.any_trial = true;
    Body body(trial, start_, end_, depth_, Mode::Trusted, path_, holder_, type_);
    trial.json->open_object(); // the Any's
    body.show_any_value(value, type);
    trial.json->close_object();
    if (result.no_memory) {
        dump_.no_memory();
    }
    if (!result.malformed) {
        return std::string();
    }
    std::string why = result.reason;
    static const char kLeftOut[] = "; left out of the JSON";
    const size_t at = why.rfind(kLeftOut);
    if (at != std::string::npos && at + sizeof kLeftOut - 1 == why.size()) {
        why.erase(at);
    }
    return why;
}

// The message in an Any's value (@p value, which reads as @p type), into the Any's object.
bool Body::show_any_value(const Record &value, const SchemaMessage &type) {
    const size_t size = static_cast<size_t>(value.value);
    if (value.data == nullptr || size == 0) {
        return true;
    }
    const auto start = static_cast<size_t>(value.data - dump_.input);
    path_.push_back(static_cast<int>(value.number));
    Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &value, &type);
    bool ok = true;
    if (is_single_value(type.full_name)) {
        put_key(*dump_.json, kValueKey);
        ok = body.show_value(&type);
    } else {
        body.in_any_ = true;
        ok = body.run();
    }
    path_.pop_back();
    return ok;
}

// A map's entry as "key": value in the map's object.
bool Body::show_map_entry(const Record &record, const SchemaField &field, const std::string &key) {
    JsonPrinter &json = *dump_.json;
    const SchemaMessage &entry = *field.message;
    const SchemaField *key_field = entry.by_number(1);
    const SchemaField *value = entry.by_number(2);
    const size_t size = static_cast<size_t>(record.value);
    const size_t start = static_cast<size_t>(record.data - dump_.input);
    // The count pass found that the entry reads and that its key and value fit.
    path_.push_back(static_cast<int>(record.number));
    Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record, &entry);
    bool ok = key_field != nullptr && value != nullptr;
    if (ok && size > 1) {
        ok = body.pass(kCountFields, 0);
    }
    if (ok) {
        if (key_field->type == Type::String) {
            json.map_key_string(reinterpret_cast<const uint8_t *>(key.data()), key.size());
        } else {
            json.map_key(key);
        }
        if (body.pass_.counts[2] > 0) {
            ok = body.show_number(2, value, body.pass_.counts[2]);
        } else {
            json.default_value(*value);
        }
    }
    path_.pop_back();
    return ok && !dump_.stopped();
}

} // namespace zelpb
