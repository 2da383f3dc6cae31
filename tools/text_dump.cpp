// The text display of a dump: each field the reader hands over, shown in the text form
// through text_printer.h, by its pin or schema type where the bytes fit it, else raw
// after a comment with the reason; a payload as a nested message where it reads as one.
#include "dump.h"

#include "reading.h"
#include "schema.h"
#include "text_printer.h"
#include "wire.h"

#include <cinttypes>

namespace zelpb {

void show_unfit(Dump &dump, size_t depth, const Record &record, size_t offset,
                const std::string &reason) {
    const std::string line =
        format("offset %" PRIu64 ": ", dump.at(offset)) + reason +
        format("; field %u is shown as bytes", static_cast<unsigned>(record.number));
    print_comment(dump.out, depth, line);
    print_payload(dump.out, depth, record.number, record.data, static_cast<size_t>(record.value),
                  false, shown_place(dump, record), dump.options.print);
    if (!dump.result.malformed) {
        dump.result.malformed = true;
        dump.result.reason = short_reason(line);
    }
}

// A varint, fixed64 or fixed32 in the raw form.
void Body::show_scalar(const Record &record) {
    const Place place = shown_place(dump_, record);
    const PrintOptions &print = dump_.options.print;
    if (record.wire_type == PROTOBUF_WIRE_VARINT) {
        print_varint(dump_.out, depth_, record.number, record.value, place, print);
    } else if (record.wire_type == PROTOBUF_WIRE_FIXED64) {
        print_fixed(dump_.out, depth_, record.number, Kind::Fixed64, record.value, place, print);
    } else {
        print_fixed(dump_.out, depth_, record.number, Kind::Fixed32, record.value32, place, print);
    }
}

// A field with a pinned reading or a schema's type: shown so where the bytes fit it,
// else raw after a comment with the reason.
bool Body::show_chosen(const Record &record, const Reading *pin, const SchemaField *field) {
    const size_t size =
        record.wire_type == PROTOBUF_WIRE_LEN ? static_cast<size_t>(record.value) : 0;
    const Choice choice = choose(record.number, record.wire_type, record.data, size, pin, field);
    const Place place = shown_place(dump_, record);
    const PrintOptions &print = dump_.options.print;
    if (choice.misfit.empty() && choice.shape == Shape::Message) {
        const std::string what = field != nullptr ? "the schema's message field " + field->name
                                                  : "the pinned reading message";
        return show_message(record, field != nullptr ? field->message : nullptr, what,
                            field != nullptr ? &field->name : nullptr);
    }
    const uint64_t value =
        record.wire_type == PROTOBUF_WIRE_FIXED32 ? record.value32 : record.value;
    if (choice.misfit.empty() && print_chosen(dump_.out, depth_, record.number, choice, value,
                                              record.data, size, place, print)) {
        return !dump_.stopped();
    }
    if (!choice.misfit.empty() && record.wire_type == PROTOBUF_WIRE_LEN) {
        show_unfit(dump_, depth_, record, record.offset, choice.misfit);
        return !dump_.stopped();
    }
    if (!choice.misfit.empty()) {
        dump_.misfit(depth_, record.offset, choice.misfit);
    } else {
        print_comment(dump_.out, depth_,
                      format("field %u: no %s spelling gives back its bytes; shown raw",
                             record.number, reading_name(choice.reading).c_str()));
    }
    if (record.wire_type == PROTOBUF_WIRE_LEN) {
        print_payload(dump_.out, depth_, record.number, record.data, size, false, place, print);
    } else {
        show_scalar(record);
    }
    return !dump_.stopped();
}

// A payload pinned or typed as a message: read whole first, then shown; one that does not
// read as a message is shown as bytes after a comment with the offset and the reason.
bool Body::show_message(const Record &record, const SchemaMessage *type, const std::string &what,
                        const std::string *name) {
    const Place place = shown_place(dump_, record);
    const size_t size = static_cast<size_t>(record.value);
    const size_t start = static_cast<size_t>(record.data - dump_.input);
    const PrintOptions &print = dump_.options.print;
    path_.push_back(static_cast<int>(record.number));
    std::string why;
    if (depth_ + 1 > kMaxDepth) {
        // As without a reading: what the library cannot read is shown as bytes.
        print_comment(dump_.out, depth_,
                      format("field %u: a message here would nest deeper than %zu levels, which "
                             "the library does not read; shown as bytes",
                             record.number, kMaxDepth));
        print_payload(dump_.out, depth_, record.number, record.data, size, false, place, print);
        path_.pop_back();
        return !dump_.stopped();
    }
    size_t why_at = record.offset;
    if (size == 1) {
        why = format("field %u, %s, has ", record.number, what.c_str()) + one_byte_body();
    } else if (size > 0) {
        Body pin(dump_, start, start + size, depth_ + 1, Mode::Check, path_, &record, type);
        if (!pin.run()) {
            if (dump_.stopped()) {
                path_.pop_back();
                return false;
            }
            why =
                format("field %u, %s, does not read as a message: ", record.number, what.c_str()) +
                pin.unfit_reason();
            why_at = pin.unfit_offset();
        }
    }
    bool ok = true;
    if (!why.empty()) {
        show_unfit(dump_, depth_, record, why_at, why);
    } else {
        print_open(dump_.out, depth_, record.number, record.data, size, place, print, name);
        if (size > 0) {
            Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record, type);
            ok = body.run();
        }
        print_close(dump_.out, depth_);
    }
    path_.pop_back();
    return ok && !dump_.stopped();
}

// Registered payloads are messages where they read as one, and bytes with the reason
// where not; without --msg, a payload is shown as a nested message when it reads back
// as one exactly and is not printable text (both forms give back the same bytes, and
// text is what a reader expects to see there).
bool Body::show_payload(const Record &record) {
    const Place place = shown_place(dump_, record);
    const size_t size = static_cast<size_t>(record.value);
    const size_t start = static_cast<size_t>(record.data - dump_.input);
    const PrintOptions &print = dump_.options.print;
    path_.push_back(static_cast<int>(record.number));
    const bool guess = dump_.options.msg_paths.empty();
    const bool is_registered = !guess && dump_.registered(path_);
    bool message = false;
    bool unfit = false;
    size_t unfit_offset = 0;
    std::string unfit_reason;
    if (is_registered && size > 0 && size < kMinMessageSize) {
        // The decoder reads no message of one byte, as it would refuse it in a program.
        unfit = true;
        unfit_offset = record.offset;
        unfit_reason = format("field %u, registered as a message, has ", record.number) +
                       one_byte_body() + format(" (decoder code %d)", PROTOBUF_DECODER_ERR_INVALID);
    } else if (is_registered && size > 0) {
        Body pin(dump_, start, start + size, depth_ + 1, Mode::Check, path_, &record);
        message = pin.run();
        unfit = !message && !dump_.stopped();
        unfit_offset = pin.unfit_offset();
        unfit_reason = pin.unfit_reason();
    } else if (is_registered) {
        message = true;
    } else if (guess &&
               !(is_plain_text(record.data, size) && is_string_payload(record.data, size)) &&
               depth_ + 1 <= kMaxDepth && size >= kMinMessageSize) {
        Body trial(dump_, start, start + size, depth_ + 1, Mode::Check, path_, &record, nullptr,
                   kGuess);
        message = trial.run();
    }
    bool ok = true;
    if (dump_.stopped()) {
        ok = false;
    } else if (unfit) {
        show_unfit(dump_, depth_, record, unfit_offset, unfit_reason);
    } else if (!message) {
        // The string rule reads the whole payload: it is asked only of what is shown as one.
        print_payload(dump_.out, depth_, record.number, record.data, size,
                      is_string_payload(record.data, size), place, print);
    } else {
        print_open(dump_.out, depth_, record.number, record.data, size, place, print);
        if (size > 0) {
            Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record);
            ok = body.run();
        }
        print_close(dump_.out, depth_);
    }
    path_.pop_back();
    return ok && !dump_.stopped();
}

// A group of the standard reading: a block of its fields one level deeper, of the
// group's type when the schema has one for it. A pin or a schema field that is no group
// does not fit: a comment, then the group as without them.
bool Body::show_group(const Record &record, const Reading *pin, const SchemaField *field) {
    const SchemaMessage *type = nullptr;
    if (pin != nullptr || field != nullptr) {
        const Choice choice = choose(record.number, record.wire_type, nullptr, 0, pin, field);
        if (!choice.misfit.empty()) {
            dump_.misfit(depth_, record.offset, choice.misfit);
        } else if (pin == nullptr) {
            type = field->message;
        }
    }
    // protoc shows a group by the name of its type, an extension by its own full name.
    std::string name;
    if (type != nullptr && field->name.compare(0, 1, "[") == 0) {
        name = field->name;
    } else if (type != nullptr) {
        const size_t dot = type->full_name.rfind('.');
        name = dot == std::string::npos ? type->full_name : type->full_name.substr(dot + 1);
    }
    print_group_open(dump_.out, depth_, record.number, shown_place(dump_, record),
                     dump_.options.print, type != nullptr ? &name : nullptr);
    const auto start = static_cast<size_t>(record.data - dump_.input);
    const auto size = static_cast<size_t>(record.value);
    path_.push_back(static_cast<int>(record.number));
    bool ok = true;
    if (size > 0) {
        Body body(dump_, start, start + size, depth_ + 1, Mode::Trusted, path_, &record, type);
        ok = body.run();
    }
    path_.pop_back();
    print_close(dump_.out, depth_);
    return ok && !dump_.stopped();
}

} // namespace zelpb
