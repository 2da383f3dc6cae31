// libprotobuf: the generated message set through its setters and serialized to a
// std::string; parsed from the bytes and read through its accessors. proto3
// strings are checked for UTF-8 by libprotobuf itself.
#include <string>

#include "bench.pb.h"
#include "cases.h"

namespace {

// Builds a new peer message in each encode function and passes it here to be serialized;
// bench_emit() is done with the bytes before the local string goes away. Each decode function
// parses into a new message and tests sizes against the caller's fixed arrays before copying into
// them. The functions in the table return 0 or 1, and a decode that returns 1 may leave the
// caller's struct partly written. No message is kept between calls, so every call bears its
// construction and destruction.
int emit(const google::protobuf::MessageLite &message, struct output *out) {
    std::string data;
    if (!message.SerializeToString(&data)) {
        return 1;
    }
    bench_emit(out, reinterpret_cast<const uint8_t *>(data.data()), data.size());
    return 0;
}

// The pointer comes from a mutable_ accessor, so the parent message owns the span and nothing is
// freed here.
void set_span(peer::Span *to, const span &s) {
    to->set_start(s.start);
    to->set_end(s.end);
    to->set_label(s.label);
}

int encode_record(const void *message, struct output *out) {
    const auto &m = *static_cast<const record *>(message);
    peer::Record r;
    r.set_active(m.active);
    r.set_kind(static_cast<peer::Kind>(m.kind));
    r.set_id(m.id);
    r.set_serial(m.serial);
    r.set_address(m.address);
    r.set_stamp(m.stamp);
    r.set_name(m.name);
    // The length is passed explicitly because the token may contain zero bytes, where a plain C
    // string would end.
    r.set_token(m.token, m.token_len);
    // The mutable_ call creates the submessage inside r and marks it present.
    peer::Counters *c = r.mutable_counters();
    c->set_received(m.counters.received);
    c->set_sent(m.counters.sent);
    c->set_dropped(m.counters.dropped);
    c->set_retried(m.counters.retried);
    c->set_errors(m.counters.errors);
    set_span(r.mutable_first(), m.first);
    set_span(r.mutable_second(), m.second);
    return emit(r, out);
}

int encode_wide(const void *message, struct output *out) {
    const auto &m = *static_cast<const wide *>(message);
    peer::Wide w;
    // Appends the whole range in one call; the second pointer is one past the last element used.
    w.mutable_small()->Add(m.small, m.small + m.n_small);
    w.mutable_large()->Add(m.large, m.large + m.n_large);
    return emit(w, out);
}

int encode_deep(const void *message, struct output *out) {
    const auto &m = *static_cast<const deep *>(message);
    peer::Deep main;
    peer::Deep *at = &main;
    for (uint32_t d = 0; d < m.n_levels; ++d) {
        const deep_level &level = m.level[d];
        // Steps down before filling, so level[0] lands in the child of main and main itself
        // carries no numbers. At the end at points to the deepest level, while main owns the whole
        // chain and is what gets serialized.
        at = at->mutable_child();
        at->mutable_small()->Add(level.small, level.small + level.n_small);
        at->mutable_large()->Add(level.large, level.large + level.n_large);
    }
    return emit(main, out);
}

int encode_strings(const void *message, struct output *out) {
    const auto &m = *static_cast<const strings *>(message);
    peer::Strings s;
    for (uint32_t i = 0; i < m.n_text; ++i) {
        s.add_text(m.text[i]);
    }
    return emit(s, out);
}

// Refuses text that would not leave room for the terminator: a label[32] takes 31 bytes, not 32.
// The + 1 copies the terminator that c_str() provides.
bool copy_text(char *to, size_t size, const std::string &text) {
    if (text.size() >= size) {
        return false;
    }
    std::memcpy(to, text.c_str(), text.size() + 1);
    return true;
}

bool span_from(span &to, const peer::Span &s) {
    to.start = s.start();
    to.end = s.end();
    return copy_text(to.label, sizeof to.label, s.label());
}

int decode_record(const uint8_t *bytes, size_t len, void *message) {
    auto &m = *static_cast<record *>(message);
    peer::Record r;
    // The token size is read only after a successful parse and must be tested before the memcpy
    // below. ParseFromArray() takes an int, which a length up to MOST_BYTES fits easily.
    if (!r.ParseFromArray(bytes, static_cast<int>(len)) || r.token().size() > sizeof m.token) {
        return 1;
    }
    m.active = r.active();
    m.kind = r.kind();
    m.id = r.id();
    m.serial = r.serial();
    m.address = r.address();
    m.stamp = r.stamp();
    std::memcpy(m.token, r.token().data(), r.token().size());
    m.token_len = static_cast<uint32_t>(r.token().size());
    const peer::Counters &c = r.counters();
    m.counters = {c.received(), c.sent(), c.dropped(), c.retried(), c.errors()};
    // The copies run in this order and stop at the first text that does not fit; the scalars have
    // been stored by then.
    return copy_text(m.name, sizeof m.name, r.name()) && span_from(m.first, r.first()) &&
                   span_from(m.second, r.second())
               ? 0
               : 1;
}

int decode_wide(const uint8_t *bytes, size_t len, void *message) {
    auto &m = *static_cast<wide *>(message);
    peer::Wide w;
    // std::copy does not know the size of its destination, so both counts are limited here first.
    if (!w.ParseFromArray(bytes, static_cast<int>(len)) || w.small_size() > WIDE_EACH ||
        w.large_size() > WIDE_EACH) {
        return 1;
    }
    m.n_small = static_cast<uint32_t>(w.small_size());
    std::copy(w.small().begin(), w.small().end(), m.small);
    m.n_large = static_cast<uint32_t>(w.large_size());
    std::copy(w.large().begin(), w.large().end(), m.large);
    return 0;
}

int decode_deep(const uint8_t *bytes, size_t len, void *message) {
    auto &m = *static_cast<deep *>(message);
    peer::Deep main;
    if (!main.ParseFromArray(bytes, static_cast<int>(len))) {
        return 1;
    }
    m.n_levels = 0;
    // has_child() ends the walk: child() on a message without one would return the empty default
    // instance instead of failing. Numbers in the main message itself are ignored.
    for (const peer::Deep *d = &main; d->has_child(); d = &d->child()) {
        const peer::Deep &child = d->child();
        // The depth is tested before n_levels is used as an index: with 14 levels stored, a
        // fifteenth child is rejected, not written past the array.
        if (m.n_levels == DEEP_LEVELS || child.small_size() > DEEP_EACH ||
            child.large_size() > DEEP_EACH) {
            return 1;
        }
        deep_level &level = m.level[m.n_levels++];
        level.n_small = static_cast<uint32_t>(child.small_size());
        std::copy(child.small().begin(), child.small().end(), level.small);
        level.n_large = static_cast<uint32_t>(child.large_size());
        std::copy(child.large().begin(), child.large().end(), level.large);
    }
    return 0;
}

int decode_strings(const uint8_t *bytes, size_t len, void *message) {
    auto &m = *static_cast<strings *>(message);
    peer::Strings s;
    if (!s.ParseFromArray(bytes, static_cast<int>(len)) || s.text_size() > STRINGS_COUNT) {
        return 1;
    }
    m.n_text = 0;
    for (const std::string &text : s.text()) {
        // n_text serves as index and count, and the text_size() test above keeps it in range. It
        // has already advanced when a text turns out too long.
        if (!copy_text(m.text[m.n_text++], STRINGS_SIZE, text)) {
            return 1;
        }
    }
    return 0;
}

} // namespace

// A const object in a C++ namespace is local to its file by default; extern "C" gives it the
// linkage that the C files need. The functions stand in the order of enum bench_case, which is how
// callers index them.
extern "C" const struct library libprotobuf_library = {
    "libprotobuf",
    {encode_record, encode_wide, encode_deep, encode_strings},
    {decode_record, decode_wide, decode_deep, decode_strings},
};
