// protozero: a pbf_writer appends each field to a std::string as it comes, a
// nested message through a pbf_writer of its own; a pbf_reader loop reads each
// field by its tag with the typed getters. protozero checks no text, so the
// caller checks UTF-8 itself.
#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include <string>

#include "cases.h"

namespace {

// Hands on a view of the string's own buffer, so data must be complete by now: a nested writer
// still open would not have filled in its length yet.
void emit(struct output *out, const std::string &data) {
    bench_emit(out, reinterpret_cast<const uint8_t *>(data.data()), data.size());
}

bool add_text(protozero::pbf_writer &writer, uint32_t field, const char *text) {
    const size_t len = std::strlen(text);
    // A text that fails the check adds nothing to the message, not even its tag; the caller learns
    // of it by the result alone.
    if (!valid_utf8(text, len)) {
        return false;
    }
    writer.add_string(field, text, len);
    return true;
}

bool add_span(protozero::pbf_writer &parent, uint32_t field, const span &s) {
    // Opens a submessage inside the parent's string. Its length is known and written when this
    // writer is destroyed at the return, so the parent must not be written to before then.
    protozero::pbf_writer writer{parent, field};
    writer.add_fixed64(1, s.start);
    writer.add_fixed64(2, s.end);
    return add_text(writer, 3, s.label);
}

int encode_record(const void *message, struct output *out) {
    const auto &m = *static_cast<const record *>(message);
    std::string data;
    // Turned false by a refused text, but encoding goes on: &= still runs each later call, and the
    // data is emitted before the function returns 1.
    bool ok = true;
    {
        protozero::pbf_writer writer{data};
        writer.add_bool(1, m.active);
        writer.add_enum(2, m.kind);
        writer.add_uint32(3, m.id);
        writer.add_uint64(4, m.serial);
        writer.add_fixed32(5, m.address);
        writer.add_fixed64(6, m.stamp);
        ok &= add_text(writer, 7, m.name);
        writer.add_bytes(8, reinterpret_cast<const char *>(m.token), m.token_len);
        {
            // The block around this writer matters: its end closes the counters and sets their
            // length, which must happen before the spans are added to the parent.
            protozero::pbf_writer counters{writer, 9};
            counters.add_uint32(1, m.counters.received);
            counters.add_uint32(2, m.counters.sent);
            counters.add_uint32(3, m.counters.dropped);
            counters.add_uint32(4, m.counters.retried);
            counters.add_uint32(5, m.counters.errors);
        }
        ok &= add_span(writer, 10, m.first);
        ok &= add_span(writer, 11, m.second);
    }
    emit(out, data);
    return ok ? 0 : 1;
}

int encode_wide(const void *message, struct output *out) {
    const auto &m = *static_cast<const wide *>(message);
    std::string data;
    // Each add writes a tag and a value straight to data, and no submessage is opened, so the
    // string is complete without closing the writer first.
    protozero::pbf_writer writer{data};
    for (uint32_t i = 0; i < m.n_small; ++i) {
        writer.add_uint32(1, m.small[i]);
    }
    for (uint32_t i = 0; i < m.n_large; ++i) {
        writer.add_fixed64(2, m.large[i]);
    }
    emit(out, data);
    return 0;
}

// Writes level d and, through recursion, the ones below it; d must be less than n_levels. The
// child is written while this writer is still open and so ends up inside this level, after its
// lists.
void add_levels(protozero::pbf_writer &parent, const deep &m, uint32_t d) {
    protozero::pbf_writer writer{parent, 3};
    const deep_level &level = m.level[d];
    for (uint32_t i = 0; i < level.n_small; ++i) {
        writer.add_uint32(1, level.small[i]);
    }
    for (uint32_t i = 0; i < level.n_large; ++i) {
        writer.add_fixed64(2, level.large[i]);
    }
    // With n_levels 3, the calls for d 0 and 1 go deeper and the one for 2 stops. The lengths are
    // then filled in from the innermost level outwards as the calls return.
    if (d + 1 < m.n_levels) {
        add_levels(writer, m, d + 1);
    }
}

int encode_deep(const void *message, struct output *out) {
    const auto &m = *static_cast<const deep *>(message);
    std::string data;
    {
        protozero::pbf_writer writer{data};
        // add_levels opens a submessage and reads its level before testing the count, so a chain
        // without levels must not get there.
        if (m.n_levels > 0) {
            add_levels(writer, m, 0);
        }
    }
    emit(out, data);
    return 0;
}

int encode_strings(const void *message, struct output *out) {
    const auto &m = *static_cast<const strings *>(message);
    std::string data;
    bool ok = true;
    {
        protozero::pbf_writer writer{data};
        for (uint32_t i = 0; i < m.n_text; ++i) {
            // A refused text is left out while the ones after it are still added; the result is 1
            // all the same.
            ok &= add_text(writer, 1, m.text[i]);
        }
    }
    emit(out, data);
    return ok ? 0 : 1;
}

// Takes the reader by reference, because get_view moves it past the value; on a copy, the caller's
// reader would still stand before it.
bool read_text(protozero::pbf_reader &reader, char *to, size_t size) {
    const protozero::data_view text = reader.get_view();
    // The view points into the input and has no terminator, so one byte of the buffer is kept for
    // it: a buffer of 8 takes at most 7 bytes of text.
    if (text.size() >= size || !valid_utf8(text.data(), text.size())) {
        return false;
    }
    std::memcpy(to, text.data(), text.size());
    to[text.size()] = '\0';
    return true;
}

// Works on a reader limited to the span's own bytes, so next() turns false at the end of the span,
// not of the record. Passing it by value is enough, as get_message has already moved the outer
// reader on.
bool read_span(protozero::pbf_reader reader, span &s) {
    while (reader.next()) {
        switch (reader.tag()) {
        case 1:
            s.start = reader.get_fixed64();
            break;
        case 2:
            s.end = reader.get_fixed64();
            break;
        case 3:
            if (!read_text(reader, s.label, sizeof s.label)) {
                return false;
            }
            break;
        default:
            // After next(), a field has to be read or skipped before the following next(); an
            // unknown one would otherwise leave the reader in front of its value.
            reader.skip();
        }
    }
    return true;
}

// Has no result to give, since a counter has no size limit to check here. A counter absent from
// the bytes keeps its former value.
void read_counters(protozero::pbf_reader reader, counters &c) {
    while (reader.next()) {
        switch (reader.tag()) {
        case 1:
            c.received = reader.get_uint32();
            break;
        case 2:
            c.sent = reader.get_uint32();
            break;
        case 3:
            c.dropped = reader.get_uint32();
            break;
        case 4:
            c.retried = reader.get_uint32();
            break;
        case 5:
            c.errors = reader.get_uint32();
            break;
        default:
            reader.skip();
        }
    }
}

// protozero throws on malformed input; the bytes here are the checked ones.
int decode_record(const uint8_t *bytes, size_t len, void *message) {
    // Fields are taken in whatever order they come, and a repeated plain field leaves its last
    // value. Nothing is cleared first, so absent fields keep what the struct held.
    auto &m = *static_cast<record *>(message);
    protozero::pbf_reader reader{reinterpret_cast<const char *>(bytes), len};
    bool ok = true;
    // A refused text, token or span clears ok and ends the loop before another field is read.
    while (ok && reader.next()) {
        switch (reader.tag()) {
        case 1:
            m.active = reader.get_bool();
            break;
        case 2:
            m.kind = reader.get_enum();
            break;
        case 3:
            m.id = reader.get_uint32();
            break;
        case 4:
            m.serial = reader.get_uint64();
            break;
        case 5:
            m.address = reader.get_fixed32();
            break;
        case 6:
            m.stamp = reader.get_fixed64();
            break;
        case 7:
            ok = read_text(reader, m.name, sizeof m.name);
            break;
        // The braces give token its own scope; without them, the later case labels would jump past
        // its initialisation, which C++ does not allow.
        case 8: {
            const protozero::data_view token = reader.get_view();
            ok = token.size() <= sizeof m.token;
            if (ok) {
                std::memcpy(m.token, token.data(), token.size());
                m.token_len = static_cast<uint32_t>(token.size());
            }
            break;
        }
        case 9:
            read_counters(reader.get_message(), m.counters);
            break;
        case 10:
            ok = read_span(reader.get_message(), m.first);
            break;
        case 11:
            ok = read_span(reader.get_message(), m.second);
            break;
        default:
            reader.skip();
        }
    }
    return ok ? 0 : 1;
}

int decode_wide(const uint8_t *bytes, size_t len, void *message) {
    auto &m = *static_cast<wide *>(message);
    protozero::pbf_reader reader{reinterpret_cast<const char *>(bytes), len};
    // The lists are filled from these counts, so leftovers from an earlier decode would shift the
    // values or fill the lists too soon.
    m.n_small = m.n_large = 0;
    while (reader.next()) {
        switch (reader.tag()) {
        case 1:
            // Tested before the slot is taken, so WIDE_EACH elements fit and the next one makes
            // the decode fail instead of writing past the array.
            if (m.n_small == WIDE_EACH) {
                return 1;
            }
            m.small[m.n_small++] = reader.get_uint32();
            break;
        case 2:
            if (m.n_large == WIDE_EACH) {
                return 1;
            }
            m.large[m.n_large++] = reader.get_fixed64();
            break;
        default:
            reader.skip();
        }
    }
    return 0;
}

// The levels one inside the other, as the bytes hold them.
int decode_level(protozero::pbf_reader reader, deep &m) {
    // Also bounds the recursion: once DEEP_LEVELS levels are taken, a further nested message is
    // refused before its fields are read.
    if (m.n_levels == DEEP_LEVELS) {
        return 1;
    }
    // Claims the next entry before reading, so an outer level comes before its child in level[].
    // The reference stays on this entry while deeper calls raise n_levels, and fields after the
    // child still go to the right level.
    deep_level &level = m.level[m.n_levels++];
    level.n_small = level.n_large = 0;
    while (reader.next()) {
        switch (reader.tag()) {
        case 1:
            if (level.n_small == DEEP_EACH) {
                return 1;
            }
            level.small[level.n_small++] = reader.get_uint32();
            break;
        case 2:
            if (level.n_large == DEEP_EACH) {
                return 1;
            }
            level.large[level.n_large++] = reader.get_fixed64();
            break;
        case 3:
            // A failure further down is passed up through each level, so the whole decode returns
            // 1.
            if (decode_level(reader.get_message(), m) != 0) {
                return 1;
            }
            break;
        default:
            reader.skip();
        }
    }
    return 0;
}

int decode_deep(const uint8_t *bytes, size_t len, void *message) {
    auto &m = *static_cast<deep *>(message);
    protozero::pbf_reader reader{reinterpret_cast<const char *>(bytes), len};
    m.n_levels = 0;
    while (reader.next()) {
        // The main message holds nothing but the chain in field 3; other fields are skipped.
        // decode_level counts the levels from the 0 set above.
        if (reader.tag() == 3) {
            if (decode_level(reader.get_message(), m) != 0) {
                return 1;
            }
        } else {
            reader.skip();
        }
    }
    return 0;
}

int decode_strings(const uint8_t *bytes, size_t len, void *message) {
    auto &m = *static_cast<strings *>(message);
    protozero::pbf_reader reader{reinterpret_cast<const char *>(bytes), len};
    m.n_text = 0;
    while (reader.next()) {
        // The order of the tests matters: n_text++ is reached only for field 1 and with a slot
        // free, so text[STRINGS_COUNT] is not touched. An unknown field fails here instead of
        // being skipped, as it does in on_strings_field in ours.c.
        if (reader.tag() != 1 || m.n_text == STRINGS_COUNT ||
            !read_text(reader, m.text[m.n_text++], STRINGS_SIZE)) {
            return 1;
        }
    }
    return 0;
}

} // namespace

// A const object at namespace scope is otherwise local to its file in C++; extern "C" makes it
// visible to the linker under its plain C name, like the tables defined in the C files.
extern "C" const struct library protozero_library = {
    "protozero",
    {encode_record, encode_wide, encode_deep, encode_strings},
    {decode_record, decode_wide, decode_deep, decode_strings},
};
