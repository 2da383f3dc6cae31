// Hostile bytes against the decoder. The input describes a registry, what the
// callbacks do, and the message:
//
//   byte 0   bits 0-2: number of path recipes; bit 3: no message callback;
//            bit 4: no field callback
//   byte 1   root of every path (low 7 bits)
//   byte 2   bit 0: rewrite the value at field callback number [3]; bit 1: stop at
//            callback number [4] (message and field callbacks counted together);
//            bit 2: the rewrite lowers the value (to [6..9] modulo value + 1)
//            instead of setting it to [6..9]
//   byte 3   index of the field callback that rewrites the value
//   byte 4   index of the callback that stops the decode
//   byte 5   the stop code (as a signed byte; 0 stands for 7)
//   6..9     the rewritten value, little-endian
//   then     path recipes: a byte s (bits 0-3: elements after the root; bit 4: also
//            register every shorter prefix; bit 5: start from a root that is not the
//            main message's), then one byte per element (below 0xe0: field number
//            0 to 31; 0xe0 to 0xef: 32 to 122, never found; 0xf0 and up: 128 and up,
//            refused)
//   rest     the message
//
// Checked: registration codes and the registry after each one; every callback
// against an independent walk of the same bytes (order, field records, data
// offsets, the result code); every reader, fitting or not, against the field;
// pointers inside the input; strings valid UTF-8; allocations no larger than the
// payload + 1 and all released; the decode itself allocating nothing; current
// message and registry as before; a second decode giving the same. Every payload
// is also walked as a packed list of varints, of fixed32 and of fixed64 values,
// and the header's readers of the schema's types are checked on every field.
#include "fuzz_support.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zelfuzz;

// The first registration must carry this id and a path of just the root; any other id is refused
// for it, as the table of wrong registrations in the entry point checks.
constexpr int kMainId = 0;

// One accepted registration as the model keeps it. The path includes the root, and refused
// registrations are not added, so an entry's index in the list equals its id and entry 0 is the
// main message.
struct Registration {
    int32_t id;
    std::vector<int> path;
};

// What the callbacks do during a decode. The model and the real callbacks both read this one plan,
// so a difference in their results comes from the decoder. Both positions count from 0: rewrite_at
// among field callbacks, stop_at among message and field callbacks together.
struct Plan {
    bool msg_cb = true;
    bool field_cb = true;
    bool rewrite = false;
    bool lower = false;
    size_t rewrite_at = 0;
    uint64_t new_value = 0;
    bool stop = false;
    size_t stop_at = 0;
    int stop_code = 7;

    // Lowering gives a result from 0 to the old value: with value 8 and new_value 20 it is 20 % 9
    // = 2. UINT64_MAX is left out because value + 1 would wrap to 0 and the modulo would divide by
    // zero.
    uint64_t rewritten(uint64_t value) const {
        if (lower && value != UINT64_MAX) {
            return new_value % (value + 1);
        }
        return new_value;
    }
};

// One callback as it was seen. The data pointer is kept as an offset so that the model, which has
// no field records, can produce an equal event. A message event has zeros for the field members
// and -1 for the offset.
struct Event {
    bool is_msg;
    int32_t id; // the message entered, or the one holding the field
    unsigned field_number;
    uint32_t wire_type;
    uint64_t value;
    long offset; // of the data pointer in the buffer; -1 for null

    bool operator==(const Event &o) const {
        return is_msg == o.is_msg && id == o.id && field_number == o.field_number &&
               wire_type == o.wire_type && value == o.value && offset == o.offset;
    }
};

std::string describe(const std::vector<Event> &events) {
    std::string out;
    for (const Event &e : events) {
        char line[128];
        if (e.is_msg) {
            std::snprintf(line, sizeof line, "  msg id %d\n", static_cast<int>(e.id));
        } else {
            std::snprintf(line, sizeof line, "  field in %d: number %u wire %u value %llu at %ld\n",
                          static_cast<int>(e.id), e.field_number, e.wire_type,
                          static_cast<unsigned long long>(e.value), e.offset);
        }
        out += line;
    }
    return out;
}

// The callbacks' counters, shared by the model and the real run so that both act
// at the same calls.
struct Counters {
    // Both are read before they are incremented, so the first call is number 0. A field callback
    // advances both counters, a message callback advances calls alone.
    size_t calls = 0;
    size_t field_calls = 0;
};

// The decode as the wire format and the decoder's contract describe it, written
// independently of the library.
class Model {
  public:
    // The registrations and the plan are held by reference and must outlive the model. The events
    // and counters start empty, so a new model is needed for each decode.
    Model(const std::vector<Registration> &regs, const Plan &plan, const uint8_t *buf)
        : regs_(regs), plan_(plan), buf_(buf) {}

    int decode(uint32_t len) { return walk(0, 0, len, true); }

    std::vector<Event> events;

  private:
    // Registered messages are searched newest first; index 0 is the main message.
    long find(size_t current, unsigned field_number) const {
        // A match must be a direct child: its path is the current one plus the field number. From
        // {1}, field 4 finds {1, 4}, but neither {1, 4, 2} nor {2, 4}. Going backwards lets the
        // newest of two equal paths win. The main message is never found, as its path has one
        // element and a match needs at least two.
        const std::vector<int> &base = regs_[current].path;
        for (size_t i = regs_.size(); i-- > 0;) {
            if (i == current) {
                continue;
            }
            const std::vector<int> &p = regs_[i].path;
            if (p.size() == base.size() + 1 && std::equal(base.begin(), base.end(), p.begin()) &&
                p.back() == static_cast<int>(field_number)) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }

    // Without a message callback nothing is recorded or counted, so stop_at refers to calls that
    // are really made. A non-zero result ends the whole walk and becomes the result of the decode.
    int msg(int32_t id) {
        if (!plan_.msg_cb) {
            return 0;
        }
        events.push_back({true, id, 0, 0, 0, -1});
        size_t n = counters_.calls++;
        return plan_.stop && n == plan_.stop_at ? plan_.stop_code : 0;
    }

    // The value is taken by reference so that a rewrite reaches the walk, which uses it as the
    // distance to skip. The event is recorded first and therefore holds the value as decoded. When
    // rewrite and stop fall on the same call, the stop code ends the walk before the new value is
    // used.
    int field(size_t current, unsigned number, uint32_t wire, uint64_t &value, long offset) {
        if (!plan_.field_cb) {
            return 0;
        }
        events.push_back({false, regs_[current].id, number, wire, value, offset});
        size_t n = counters_.calls++;
        size_t f = counters_.field_calls++;
        if (plan_.rewrite && f == plan_.rewrite_at) {
            value = plan_.rewritten(value);
        }
        return plan_.stop && n == plan_.stop_at ? plan_.stop_code : 0;
    }

    // Walks len bytes from offset start as the message at index current, calling itself for nested
    // ones. A length below 2 is refused at every level, and for the main message this comes before
    // its callback, so a buffer of one byte gives no events. The callback for a nested message is
    // made by the caller; top marks the outermost walk, which has no such caller.
    int walk(size_t current, size_t start, size_t len, bool top) {
        if (len < 2) {
            return PROTOBUF_DECODER_ERR_INVALID;
        }
        if (top) {
            if (int rc = msg(regs_[current].id)) {
                return rc;
            }
        }
        const uint8_t *p = buf_ + start;
        size_t pos = 0;
        while (pos < len) {
            // The tag is one byte, with the wire type in the low 3 bits and the field number in
            // the upper 5: 0x0a is field 1, wire type 2. The high bit is part of the number, not a
            // continuation mark, so 0x88 is field 17, wire type 0, and numbers end at 31.
            uint8_t tag = p[pos++];
            unsigned number = tag >> 3u;
            uint32_t wire = tag & 7u;
            size_t remaining = len - pos;
            uint64_t value = 0;
            size_t used = 0;
            int rc = 0;
            switch (wire) {
            case 0:
                if (!read_varint(p + pos, remaining, value, used)) {
                    return PROTOBUF_DECODER_ERR_VARINT_TRUNCATED;
                }
                // The position moves past the varint before the callback, so a rewritten value
                // does not change where the walk goes on.
                pos += used;
                rc = field(current, number, wire, value, -1);
                if (rc) {
                    return rc;
                }
                break;
            case 1:
            case 5: {
                uint64_t size = wire == 1 ? 8 : 4;
                if (remaining < size) {
                    return wire == 1 ? PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED
                                     : PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED;
                }
                // For fixed-width fields the value is the payload's size, not its contents; a
                // reader has to fetch those through the data pointer.
                value = size;
                rc = field(current, number, wire, value, static_cast<long>(start + pos));
                if (rc) {
                    return rc;
                }
                // The skip uses the value as the callback left it. If a fixed32 field's 4 becomes
                // 3, the last payload byte is read as the next tag. The check below can fail only
                // after a rewrite, because the original size was already compared with the
                // remaining bytes.
                uint32_t skip = static_cast<uint32_t>(value);
                if (skip > remaining) {
                    return wire == 1 ? PROTOBUF_DECODER_ERR_FIXED64_SKIP_PAST_END
                                     : PROTOBUF_DECODER_ERR_FIXED32_SKIP_PAST_END;
                }
                pos += skip;
                break;
            }
            case 2: {
                if (!read_varint(p + pos, remaining, value, used)) {
                    return PROTOBUF_DECODER_ERR_LENGTH_TRUNCATED;
                }
                pos += used;
                remaining = len - pos;
                if (value > remaining) {
                    return PROTOBUF_DECODER_ERR_LENGTH_PAST_END;
                }
                // A registered message is announced through the message callback and then walked;
                // the field callback does not see it as a field. The lookup does not depend on a
                // message callback being set, so its fields are reported under its id either way.
                long nested = find(current, number);
                if (nested >= 0) {
                    size_t index = static_cast<size_t>(nested);
                    rc = msg(regs_[index].id);
                    if (rc) {
                        return rc;
                    }
                    // The length was checked against the remaining bytes of a buffer with a 32-bit
                    // length, so the cast loses nothing. An empty nested message is announced but
                    // not walked, since walk refuses lengths below 2. A nested length of 1 does
                    // reach walk and ends the whole decode with PROTOBUF_DECODER_ERR_INVALID.
                    uint32_t count = static_cast<uint32_t>(value);
                    if (count != 0) {
                        rc = walk(index, start + pos, count, false);
                        if (rc) {
                            return rc;
                        }
                    }
                } else {
                    rc = field(current, number, wire, value, static_cast<long>(start + pos));
                    if (rc) {
                        return rc;
                    }
                }
                // For a nested message this is the length as read, whatever its walk did inside.
                // For a plain field it may have been rewritten: a smaller value makes the rest of
                // the payload parse as further fields, and one beyond the remaining bytes gives
                // the code below.
                uint32_t skip = static_cast<uint32_t>(value);
                if (skip > remaining) {
                    return PROTOBUF_DECODER_ERR_LENGTH_SKIP_PAST_END;
                }
                pos += skip;
                break;
            }
            default:
                break; // wire types 3, 4, 6 and 7: the tag alone
            }
        }
        return 0;
    }

    const std::vector<Registration> &regs_;
    const Plan &plan_;
    const uint8_t *buf_;
    Counters counters_;
};

// The state of one fuzz input, which the callbacks reach through user_data. The plan, decoder and
// buffer stay the same for both decodes; events, counters and reader_allocations are reset by
// run_decode before each.
struct Run {
    Plan plan;
    protobuf_decoder *dec = nullptr;
    const uint8_t *buf = nullptr;
    uint32_t len = 0;
    std::vector<Event> events;
    Counters counters;
    // Allocations made by the reader checks inside the field callback. run_decode subtracts them
    // to see whether the decode itself allocated.
    size_t reader_allocations = 0;
};

// Compares addresses and does not look into msg, so the callbacks can call it before they read
// anything from a descriptor.
bool registered(const protobuf_decoder *dec, const protobuf_decoder_msg *msg) {
    for (const protobuf_decoder_msg *m = dec->msgs; m; m = m->next) {
        if (m == msg) {
            return true;
        }
    }
    return false;
}

// Ordering pointers into different objects with < is unspecified in C++, so range checks compare
// them as integers.
uintptr_t address(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

// The bytes at `p` lie outside the input buffer, so a copy really is a copy.
bool outside(const Run &run, const void *p) {
    return address(p) < address(run.buf) || address(p) >= address(run.buf) + run.len;
}

// Every reader on the field: the ones that fit give the value the record holds,
// the others refuse with PROTOBUF_DECODER_ERR_INVALID and leave their outputs alone.
void check_readers(Run &run, const protobuf_decoder_field *field) {
    // This must run before a rewrite, while the value still describes the payload. The output
    // variables start with marker values, so a refusing reader that writes to its output is
    // noticed.
    const uint32_t wire = field->wire_type;
    const uint64_t v = field->value;
    const size_t live = slab_live_blocks();

    // A bool has no spare value to serve as a marker, so both starting values are tried: a reader
    // that leaves its output alone would otherwise pass whenever the start happened to be right.
    // Any non-zero varint is true, also one such as 256 whose low byte is 0.
    for (bool start : {false, true}) {
        bool b = start;
        int rc = protobuf_decoder_read_bool(field, nullptr, &b);
        if (wire == 0) {
            ZF_CHECK(rc == 0 && b == (v != 0), "read_bool: rc %d, %d for value %llu", rc, b,
                     static_cast<unsigned long long>(v));
        } else {
            ZF_CHECK(rc == PROTOBUF_DECODER_ERR_INVALID && b == start,
                     "read_bool on wire type %u: rc %d", wire, rc);
        }
    }

    int32_t e = 0x5a5a5a5a;
    int rc = protobuf_decoder_read_enumval(field, nullptr, &e);
    if (wire == 0) {
        // The 32-bit readers keep the low half of the varint and do not refuse a larger one: 2^32
        // + 5 reads as 5, and a varint of 64 one bits reads as -1 here.
        ZF_CHECK(rc == 0 && e == static_cast<int32_t>(static_cast<uint32_t>(v)),
                 "read_enumval: rc %d, %d for value %llu", rc, static_cast<int>(e),
                 static_cast<unsigned long long>(v));
    } else {
        ZF_CHECK(rc == PROTOBUF_DECODER_ERR_INVALID && e == 0x5a5a5a5a,
                 "read_enumval on wire type %u: rc %d", wire, rc);
    }

    uint32_t u32 = 0xa5a5a5a5u;
    rc = protobuf_decoder_read_uint32(field, nullptr, &u32);
    if (wire == 0) {
        ZF_CHECK(rc == 0 && u32 == static_cast<uint32_t>(v), "read_uint32: rc %d, %u", rc, u32);
    } else {
        ZF_CHECK(rc == PROTOBUF_DECODER_ERR_INVALID && u32 == 0xa5a5a5a5u,
                 "read_uint32 on wire type %u: rc %d", wire, rc);
    }

    uint64_t u64 = 0x0123456789abcdefull;
    rc = protobuf_decoder_read_uint64(field, nullptr, &u64);
    if (wire == 0) {
        ZF_CHECK(rc == 0 && u64 == v, "read_uint64: rc %d", rc);
    } else {
        ZF_CHECK(rc == PROTOBUF_DECODER_ERR_INVALID && u64 == 0x0123456789abcdefull,
                 "read_uint64 on wire type %u: rc %d", wire, rc);
    }

    uint32_t f32 = 0xa5a5a5a5u;
    rc = protobuf_decoder_read_fixed32(field, nullptr, &f32);
    if (wire == 5) {
        // The expected number comes from the payload bytes in little-endian order; the record's
        // value is 4 here, the size.
        ZF_CHECK(rc == 0 && f32 == static_cast<uint32_t>(load_little_endian(field->data, 4)),
                 "read_fixed32: rc %d, %08x", rc, f32);
    } else {
        ZF_CHECK(rc == PROTOBUF_DECODER_ERR_INVALID && f32 == 0xa5a5a5a5u,
                 "read_fixed32 on wire type %u: rc %d", wire, rc);
    }

    uint64_t f64 = 0x0123456789abcdefull;
    rc = protobuf_decoder_read_fixed64(field, nullptr, &f64);
    if (wire == 1) {
        ZF_CHECK(rc == 0 && f64 == load_little_endian(field->data, 8), "read_fixed64: rc %d", rc);
    } else {
        ZF_CHECK(rc == PROTOBUF_DECODER_ERR_INVALID && f64 == 0x0123456789abcdefull,
                 "read_fixed64 on wire type %u: rc %d", wire, rc);
    }

    char marker = 0;
    // Starting at the address of a local tells three outcomes apart: an untouched output, a null
    // pointer and a new block.
    char *text = &marker;
    size_t calls = slab_alloc_calls();
    slab_reset_largest_request();
    rc = protobuf_decoder_read_string(field, nullptr, &text);
    size_t largest = slab_largest_request();
    if (wire == 2) {
        // on_field has already checked the value against the bytes left in the input, whose length
        // is 32 bits wide, so the cast keeps it whole.
        const size_t n = static_cast<uint32_t>(v);
        const bool valid = utf8_valid(field->data, n);
        // Two validators are compared before the reader's result is judged, so a disagreement
        // about the text is reported as such and not as a wrong code from read_string.
        ZF_CHECK((is_utf8_string_len(field->data, n) != 0) == valid,
                 "is_utf8_string_len disagrees with RFC 3629 (says %d) on %s",
                 is_utf8_string_len(field->data, n), hex(field->data, n).c_str());
        if (valid) {
            ZF_CHECK(rc == 0, "read_string of valid UTF-8 returned %d: %s", rc,
                     hex(field->data, n).c_str());
            ZF_CHECK(text != &marker && text != nullptr && outside(run, text),
                     "read_string gave no copy of its own");
            // The payload is compared by its length, with the terminator checked separately at
            // text[n]. That terminator is the one extra byte the limit on the largest request
            // allows.
            ZF_CHECK(same(text, field->data, n) && text[n] == '\0',
                     "read_string copy differs from the payload of %zu bytes", n);
            ZF_CHECK(largest <= n + 1, "read_string asked for %zu bytes for a payload of %zu",
                     largest, n);
            slab_cbcontext_free(text, __FILE__, __LINE__);
        } else {
            ZF_CHECK(rc == PROTOBUF_DECODER_ERR_NOT_UTF8 && text == &marker,
                     "read_string of invalid UTF-8 returned %d: %s", rc,
                     hex(field->data, n).c_str());
        }
        ZF_CHECK(slab_live_blocks() == live, "read_string left a block behind");
    } else {
        ZF_CHECK(rc == PROTOBUF_DECODER_ERR_INVALID && text == &marker,
                 "read_string on wire type %u: rc %d", wire, rc);
    }
    // A reader that refuses the wire type must do so before it allocates. Wire type 2 is exempt,
    // because a valid string needs its copy; there the check on live blocks covers the refusal of
    // invalid text too.
    ZF_CHECK(wire == 2 || slab_alloc_calls() == calls, "a refusing reader allocated");

    uint8_t byte_marker = 0;
    uint8_t *bytes = &byte_marker;
    uint64_t bytes_len = 0x0123456789abcdefull;
    calls = slab_alloc_calls();
    slab_reset_largest_request();
    rc = protobuf_decoder_read_bytes(field, nullptr, &bytes, &bytes_len);
    largest = slab_largest_request();
    if (wire == 2) {
        const size_t n = static_cast<uint32_t>(v);
        ZF_CHECK(rc == 0, "read_bytes returned %d", rc);
        // An empty payload must give a block as well, not null, so a caller can release the result
        // without a special case. Unlike read_string, this reader accepts bytes that are not
        // UTF-8.
        ZF_CHECK(bytes != &byte_marker && bytes != nullptr && outside(run, bytes),
                 "read_bytes gave no block of its own");
        ZF_CHECK(bytes_len == v, "read_bytes length %llu for value %llu",
                 static_cast<unsigned long long>(bytes_len), static_cast<unsigned long long>(v));
        ZF_CHECK(same(bytes, field->data, n), "read_bytes copy differs from the payload");
        ZF_CHECK(largest <= n + 1, "read_bytes asked for %zu bytes for a payload of %zu", largest,
                 n);
        slab_cbcontext_free(bytes, __FILE__, __LINE__);
        ZF_CHECK(slab_live_blocks() == live, "read_bytes left a block behind");
    } else {
        ZF_CHECK(rc == PROTOBUF_DECODER_ERR_INVALID && bytes == &byte_marker &&
                     bytes_len == 0x0123456789abcdefull,
                 "read_bytes on wire type %u: rc %d", wire, rc);
        ZF_CHECK(slab_alloc_calls() == calls, "a refusing reader allocated");
    }

    // A record without its data pointer is refused where there are payload bytes to
    // read, and reads as empty where there are none.
    protobuf_decoder_field hollow = *field;
    // The pointer is cleared in a copy, as the checks that follow in on_field still need the real
    // record's data. Varint fields are not tried below, because their data pointer is null anyway.
    hollow.data = nullptr;
    if (wire == 1 || wire == 5) {
        uint64_t f = 0x0123456789abcdefull;
        uint32_t g = 0xa5a5a5a5u;
        ZF_CHECK(protobuf_decoder_read_fixed64(&hollow, nullptr, &f) ==
                         PROTOBUF_DECODER_ERR_INVALID &&
                     protobuf_decoder_read_fixed32(&hollow, nullptr, &g) ==
                         PROTOBUF_DECODER_ERR_INVALID &&
                     f == 0x0123456789abcdefull && g == 0xa5a5a5a5u,
                 "a fixed reader took a record without data");
    } else if (wire == 2) {
        const size_t before = slab_live_blocks();
        char *t = &marker;
        uint8_t *d = &byte_marker;
        uint64_t dl = 0x0123456789abcdefull;
        int rs = protobuf_decoder_read_string(&hollow, nullptr, &t);
        int rb = protobuf_decoder_read_bytes(&hollow, nullptr, &d, &dl);
        // With length 0 there is nothing to read through the pointer, so both readers must
        // succeed: the string is an empty terminated copy, and both results have to be released.
        if (static_cast<uint32_t>(v) != 0) {
            ZF_CHECK(rs == PROTOBUF_DECODER_ERR_INVALID && rb == PROTOBUF_DECODER_ERR_INVALID &&
                         t == &marker && d == &byte_marker && dl == 0x0123456789abcdefull,
                     "a reader took %u payload bytes without data: %d %d", static_cast<uint32_t>(v),
                     rs, rb);
        } else {
            ZF_CHECK(rs == 0 && rb == 0 && t != &marker && t[0] == '\0' && dl == 0,
                     "an empty payload without data read as %d %d", rs, rb);
            slab_cbcontext_free(t, __FILE__, __LINE__);
            slab_cbcontext_free(d, __FILE__, __LINE__);
        }
        ZF_CHECK(slab_live_blocks() == before, "a reader on a record without data leaked");
    }

    // Null output places and a null record are refused whatever the wire type.
    uint8_t *unused = nullptr;
    uint64_t unused_len = 0;
    ZF_CHECK(protobuf_decoder_read_uint64(field, nullptr, nullptr) == PROTOBUF_DECODER_ERR_INVALID,
             "null output taken");
    // read_bytes has two outputs and needs both places. When one is missing, the block pointer
    // must stay null, since a block handed out without its length could not be used.
    ZF_CHECK(protobuf_decoder_read_bytes(field, nullptr, &unused, nullptr) ==
                     PROTOBUF_DECODER_ERR_INVALID &&
                 protobuf_decoder_read_bytes(field, nullptr, nullptr, &unused_len) ==
                     PROTOBUF_DECODER_ERR_INVALID &&
                 unused == nullptr,
             "read_bytes took a null output place");
    ZF_CHECK(protobuf_decoder_read_uint64(nullptr, nullptr, &u64) == PROTOBUF_DECODER_ERR_INVALID,
             "null field taken");
}

// The packed walk over the field as each kind of list, element by element against
// the reading rule of wire_model.h: the same elements, and at the first one that
// cannot be read the walk's code, at that element's offset, again and again.
void check_packed(const protobuf_decoder_field *field) {
    // The same payload is walked as each kind of list, whatever it was meant to hold, so lists
    // that break off are tested along with complete ones. A 10-byte payload gives two fixed32
    // elements and then a fault at offset 8, and one fixed64 element with its fault at the same
    // offset.
    for (uint32_t type : {0u, 5u, 1u}) {
        protobuf_decoder_packed walk{};
        int rc = protobuf_decoder_packed_init(&walk, field, type);
        if (field->wire_type != 2) {
            // The walk was zeroed above, so a null data pointer shows that a refused init did not
            // attach it to the payload.
            ZF_CHECK(rc == PROTOBUF_DECODER_ERR_INVALID && walk.data == nullptr,
                     "packed_init on wire type %u: rc %d", field->wire_type, rc);
            continue;
        }
        ZF_CHECK(rc == 0 && walk.offset == 0, "packed_init: rc %d", rc);
        const uint8_t *p = field->data;
        const size_t n = static_cast<uint32_t>(field->value);
        size_t pos = 0;
        for (;;) {
            // A marker that must survive a call which returns no element, both at the end of the
            // list and at a fault.
            uint64_t got = 0x5eed;
            rc = protobuf_decoder_packed_next(&walk, &got);
            // pos is still the offset before the call just made. At the end the walk returns 0 and
            // stays at n; an empty payload ends this way on its first call.
            if (pos == n) {
                ZF_CHECK(rc == 0 && walk.offset == n && got == 0x5eed,
                         "packed walk (type %u) at the end of %zu bytes: rc %d", type, n, rc);
                break;
            }
            uint64_t want = 0;
            size_t used = 0;
            int fault = 0;
            if (type == 0) {
                if (!read_varint(p + pos, n - pos, want, used)) {
                    fault = PROTOBUF_DECODER_ERR_VARINT_TRUNCATED;
                }
            } else {
                used = type == 5 ? 4 : 8;
                if (n - pos < used) {
                    fault = type == 5 ? PROTOBUF_DECODER_ERR_FIXED32_TRUNCATED
                                      : PROTOBUF_DECODER_ERR_FIXED64_TRUNCATED;
                } else {
                    want = load_little_endian(p + pos, static_cast<unsigned>(used));
                }
            }
            if (fault != 0) {
                // The first round checks the call already made, the second a repeated call. The
                // walk must stay at the faulty element and give the same code, so that a caller
                // who calls again neither skips it nor takes the list as complete.
                for (int again = 0; again < 2; ++again) {
                    ZF_CHECK(rc == fault && walk.offset == pos && got == 0x5eed,
                             "packed walk (type %u) of %s: rc %d at %u, expected %d at %zu", type,
                             hex(p, n).c_str(), rc, walk.offset, fault, pos);
                    rc = protobuf_decoder_packed_next(&walk, &got);
                }
                break;
            }
            pos += used;
            ZF_CHECK(rc == 1 && got == want && walk.offset == pos,
                     "packed walk (type %u) of %s: rc %d, element %llu at %u", type,
                     hex(p, n).c_str(), rc, static_cast<unsigned long long>(got), walk.offset);
        }
    }
}

// The readers of the schema's types: the scalar reader of the same wire type and the
// conversion, or a refusal that leaves the output alone.
void check_schema_readers(const protobuf_decoder_field *field) {
    const uint32_t wire = field->wire_type;
    const uint64_t v = field->value;
    int32_t i32 = 0x5a5a5a5a;
    int64_t i64 = 0x5a5a5a5a;
    int rc = protobuf_decoder_read_sint64(field, nullptr, &i64);
    // Zigzag keeps the sign in the lowest bit: 4 gives 2, while 3 gives 1 with all bits inverted,
    // which is -2. The comparison is done unsigned, where the subtraction from 0 wraps to all ones
    // by definition.
    ZF_CHECK(wire == 0 ? rc == 0 && static_cast<uint64_t>(i64) == ((v >> 1) ^ (0 - (v & 1)))
                       : rc == PROTOBUF_DECODER_ERR_INVALID && i64 == 0x5a5a5a5a,
             "read_sint64 on wire type %u: rc %d", wire, rc);
    rc = protobuf_decoder_read_int32(field, nullptr, &i32);
    ZF_CHECK(wire == 0 ? rc == 0 && static_cast<uint32_t>(i32) == static_cast<uint32_t>(v)
                       : rc == PROTOBUF_DECODER_ERR_INVALID && i32 == 0x5a5a5a5a,
             "read_int32 on wire type %u: rc %d", wire, rc);
    float f = 0.5f;
    rc = protobuf_decoder_read_float(field, nullptr, &f);
    uint32_t f_bits = 0;
    // The bits are compared instead of the numbers, because the payload may be a NaN, which does
    // not equal itself. The marker 0.5 is an ordinary number and can be compared directly.
    std::memcpy(&f_bits, &f, sizeof f_bits);
    ZF_CHECK(wire == 5 ? rc == 0 && f_bits == load_little_endian(field->data, 4)
                       : rc == PROTOBUF_DECODER_ERR_INVALID && f == 0.5f,
             "read_float on wire type %u: rc %d", wire, rc);
    double d = 0.5;
    rc = protobuf_decoder_read_double(field, nullptr, &d);
    uint64_t d_bits = 0;
    std::memcpy(&d_bits, &d, sizeof d_bits);
    ZF_CHECK(wire == 1 ? rc == 0 && d_bits == load_little_endian(field->data, 8)
                       : rc == PROTOBUF_DECODER_ERR_INVALID && d == 0.5,
             "read_double on wire type %u: rc %d", wire, rc);
}

// The real counterpart of Model::msg. It must record, count and stop in the same order as the
// model, or the two event lists drift apart without a fault in the decoder.
int on_msg(protobuf_decoder *dec, const protobuf_decoder_msg *msg, void *user_data) {
    Run &run = *static_cast<Run *>(user_data);
    ZF_CHECK(dec == run.dec, "message callback with another decoder");
    ZF_CHECK(msg != nullptr && registered(dec, msg), "message callback with an unknown descriptor");
    run.events.push_back({true, msg->id, 0, 0, 0, -1});
    size_t n = run.counters.calls++;
    return run.plan.stop && n == run.plan.stop_at ? run.plan.stop_code : 0;
}

// The real counterpart of Model::field, with checks on the record added. The record is verified
// first, then written down as an event, then given to the readers, and changed last. The readers
// compare the value with the payload, so a rewrite before them would send them past its end.
int on_field(protobuf_decoder *dec, protobuf_decoder_field *field, void *user_data) {
    Run &run = *static_cast<Run *>(user_data);
    ZF_CHECK(dec == run.dec, "field callback with another decoder");
    ZF_CHECK(field != nullptr, "null field record");
    ZF_CHECK(field->msg != nullptr && registered(dec, field->msg),
             "field record names an unknown message");
    ZF_CHECK(field->msg == dec->current, "field record's message is not the current one");
    ZF_CHECK(field->field_number <= 31, "field number %u", field->field_number);
    const uint32_t wire = field->wire_type;
    ZF_CHECK(wire == 0 || wire == 1 || wire == 2 || wire == 5, "wire type %u reached a callback",
             wire);

    long offset = -1;
    if (wire == 0) {
        ZF_CHECK(field->data == nullptr, "varint field with a data pointer");
    } else {
        // An empty payload at the very end points just past the last byte.
        ZF_CHECK(field->data != nullptr && address(field->data) >= address(run.buf) &&
                     address(field->data) - address(run.buf) <= run.len,
                 "data pointer outside the input (wire type %u)", wire);
        // The check above has shown that the pointer lies from the start of the buffer to just
        // past its end, so neither subtraction can wrap.
        const uint64_t off = address(field->data) - address(run.buf);
        const uint64_t left = run.len - off;
        if (wire == 1) {
            ZF_CHECK(field->value == 8 && left >= 8, "fixed64: value %llu, %llu bytes left",
                     static_cast<unsigned long long>(field->value),
                     static_cast<unsigned long long>(left));
        } else if (wire == 5) {
            ZF_CHECK(field->value == 4 && left >= 4, "fixed32: value %llu, %llu bytes left",
                     static_cast<unsigned long long>(field->value),
                     static_cast<unsigned long long>(left));
        } else {
            // This bounds the payload by the whole input. That it also stays within the enclosing
            // message is shown by the comparison with the model, which applies that narrower
            // limit.
            ZF_CHECK(field->value <= left, "payload of %llu bytes with %llu left in the input",
                     static_cast<unsigned long long>(field->value),
                     static_cast<unsigned long long>(left));
        }
        offset = static_cast<long>(off);
    }
    run.events.push_back({false, field->msg->id, field->field_number, wire, field->value, offset});

    size_t calls = slab_alloc_calls();
    check_readers(run, field);
    // Just the allocations of check_readers are credited. The two checks after it are outside the
    // count, so an allocation by a schema reader or a packed walk would show up in run_decode as
    // one made by the decode.
    run.reader_allocations += slab_alloc_calls() - calls;
    check_schema_readers(field);
    check_packed(field);

    size_t n = run.counters.calls++;
    size_t f = run.counters.field_calls++;
    if (run.plan.rewrite && f == run.plan.rewrite_at) {
        field->value = run.plan.rewritten(field->value);
    }
    return run.plan.stop && n == run.plan.stop_at ? run.plan.stop_code : 0;
}

// The code a registration after the first must give.
int expected_registration(const std::vector<int> &path) {
    // The order of the two tests matters when a path breaks both rules. An element that is too
    // large is reported even at the first position past the limit, but one further on is not
    // reached, as the length has been refused by then.
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] > PROTOBUF_DECODER_MAX_ELEMENT) {
            return PROTOBUF_DECODER_ERR_PATH_ELEMENT;
        }
        if (i + 1 > PROTOBUF_DECODER_MAX_PATH) {
            return PROTOBUF_DECODER_ERR_PATH_TOO_LONG;
        }
    }
    return path.empty() ? PROTOBUF_DECODER_ERR_PATH_EMPTY : 0;
}

void check_descriptor(const protobuf_decoder_msg *m, int32_t id, bool is_main,
                      const std::vector<int> &path) {
    ZF_CHECK(m->id == id && m->is_main == (is_main ? 1 : 0), "descriptor id %d main %u",
             static_cast<int>(m->id), m->is_main);
    // The whole path array is compared, so stale bytes behind the end marker are noticed too: the
    // path {5, 3} must be stored as 5, 3, PROTOBUF_DECODER_PATH_END and then zeros.
    for (size_t i = 0; i < 16; ++i) {
        int want = i < path.size() ? path[i] : (i == path.size() ? PROTOBUF_DECODER_PATH_END : 0);
        ZF_CHECK(m->path[i] == want, "descriptor %d path byte %zu is %d, not %d",
                 static_cast<int>(id), i, m->path[i], want);
    }
}

int element(uint8_t b) {
    // Turns an input byte into a path element, weighted towards numbers a tag can hold. 0x43 gives
    // 3, 0xe2 gives 32 + 2 * 6 = 44, which is valid but beyond a tag's 5 bits, and 0xf1 gives 129,
    // which registration refuses.
    if (b < 0xe0) {
        return b & 0x1f;
    }
    if (b < 0xf0) {
        return 32 + (b & 0x0f) * 6;
    }
    return 128 + (b & 0x0f);
}

void run_decode(protobuf_decoder &dec, Run &run, const std::vector<Registration> &regs,
                const protobuf_decoder_msg *main, const uint8_t *buf, uint32_t len) {
    // Runs one decode and compares it with a fresh model of the same bytes. The registry head and
    // the allocation counts are taken first, and the recorded state is cleared so that a second
    // pass starts like the first.
    protobuf_decoder_msg *head = dec.msgs;
    const size_t live = slab_live_blocks();
    const size_t calls = slab_alloc_calls();
    run.events.clear();
    run.counters = Counters{};
    run.reader_allocations = 0;

    int rc = protobuf_decoder_decode(&dec, buf, len);

    // This must also hold after an error or a stop inside a nested message, where the decoder had
    // another message as its current one.
    ZF_CHECK(dec.current == main, "the current message is not the main one after the decode");
    ZF_CHECK(dec.msgs == head, "the registry changed during the decode");
    ZF_CHECK(slab_live_blocks() == live, "the decode left %zu blocks behind",
             slab_live_blocks() - live);
    ZF_CHECK(slab_alloc_calls() - calls == run.reader_allocations,
             "the decode allocated %zu blocks of its own",
             slab_alloc_calls() - calls - run.reader_allocations);

    Model model(regs, run.plan, buf);
    int want = model.decode(len);
    if (rc != want || run.events != model.events) {
        fail("decode of %s returned %d, expected %d\ncallbacks seen:\n%sexpected:\n%s",
             hex(buf, len).c_str(), rc, want, describe(run.events).c_str(),
             describe(model.events).c_str());
    }
}

} // namespace

// Runs one input from start to end: read the plan, try wrong registrations, register the main
// message and the recipes' paths, decode twice, then release everything. The header bytes are
// consumed in a fixed order, so moving one of the reads below changes the meaning of inputs
// already collected.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    // Many inputs run in one process, so the leak check at the end compares with the count at the
    // start of this input, not with zero.
    const size_t live_at_start = slab_live_blocks();

    uint8_t head = in.byte();
    int root = in.byte() & 0x7f;
    uint8_t action = in.byte();
    Run run;
    run.plan.msg_cb = (head & 0x08) == 0;
    run.plan.field_cb = (head & 0x10) == 0;
    run.plan.rewrite = (action & 1) != 0;
    run.plan.stop = (action & 2) != 0;
    run.plan.lower = (action & 4) != 0;
    run.plan.rewrite_at = in.byte();
    run.plan.stop_at = in.byte();
    int8_t code = static_cast<int8_t>(in.byte());
    // A callback returning 0 lets the decode go on, so a code of 0 would make the planned stop no
    // stop at all. Negative codes are allowed and must come back unchanged as well.
    run.plan.stop_code = code != 0 ? code : 7;
    run.plan.new_value = in.little_endian(4);

    protobuf_decoder dec;
    // The decoder is filled with junk so that init has to set the members itself instead of
    // finding them zero by chance.
    std::memset(&dec, 0xa5, sizeof dec);
    run.dec = &dec;
    int rc = protobuf_decoder_init(&dec, run.plan.msg_cb ? on_msg : nullptr,
                                   run.plan.field_cb ? on_field : nullptr, &run);
    // A decoder without either callback is refused. Nothing has been registered at this point, so
    // there is nothing to release before returning.
    if (!run.plan.msg_cb && !run.plan.field_cb) {
        ZF_CHECK(rc == PROTOBUF_DECODER_ERR_INVALID, "init without callbacks returned %d", rc);
        return 0;
    }
    ZF_CHECK(rc == 0 && dec.current == nullptr && dec.msgs == nullptr && dec.user_data == &run,
             "init returned %d", rc);

    // Registrations the first one must be: id 0 and a path of one element. None of
    // the wrong ones leaves anything behind.
    {
        const size_t live = slab_live_blocks();
        const struct {
            int32_t id;
            std::vector<int> path;
            int code;
        } wrong[] = {{5, {root}, PROTOBUF_DECODER_ERR_INVALID},
                     {0, {root, 1}, PROTOBUF_DECODER_ERR_MAIN_PATH},
                     {0, {}, PROTOBUF_DECODER_ERR_PATH_EMPTY},
                     {0, {128 + root}, PROTOBUF_DECODER_ERR_PATH_ELEMENT}};
        // The same decoder is used for the real registration afterwards, which therefore also
        // shows that these failures did not spoil it.
        for (const auto &w : wrong) {
            rc = register_path(&dec, w.id, w.path);
            ZF_CHECK(rc == w.code && dec.current == nullptr && dec.msgs == nullptr &&
                         slab_live_blocks() == live,
                     "a wrong main registration returned %d, not %d", rc, w.code);
        }
        ZF_CHECK(register_path(nullptr, 0, {root}) == PROTOBUF_DECODER_ERR_INVALID,
                 "registration without a decoder");
        ZF_CHECK(protobuf_decoder_init(nullptr, on_msg, on_field, &run) ==
                     PROTOBUF_DECODER_ERR_INVALID,
                 "init without a decoder");
        protobuf_decoder_exit(nullptr);
    }

    std::vector<Registration> regs;
    // The main message has to be entry 0, because the model starts its walk there.
    regs.push_back({kMainId, {root}});
    rc = register_path(&dec, kMainId, regs[0].path);
    ZF_CHECK(rc == 0 && dec.current != nullptr && dec.msgs == dec.current,
             "main registration returned %d", rc);
    check_descriptor(dec.current, kMainId, true, regs[0].path);
    const protobuf_decoder_msg *main = dec.current;

    const unsigned recipes = head & 7u;
    for (unsigned s = 0; s < recipes; ++s) {
        uint8_t recipe = in.byte();
        // The other root differs from the main one for every value, 127 going round to 0. Paths
        // under it register normally but are never entered, since the search starts from the main
        // message's path.
        std::vector<int> path{(recipe & 0x20) ? (root + 1) & 0x7f : root};
        for (unsigned i = 0; i < (recipe & 0x0fu); ++i) {
            path.push_back(element(in.byte()));
        }
        // With root 1 and elements 4 and 2, bit 4 registers {1, 4} and then {1, 4, 2}. Without it
        // just {1, 4, 2} is added, which cannot be entered unless {1, 4} comes from another
        // recipe. If there are no elements, bit 4 leaves nothing to register.
        size_t shortest = (recipe & 0x10) ? 2 : path.size();
        for (size_t n = shortest; n <= path.size(); ++n) {
            std::vector<int> p(path.begin(), path.begin() + static_cast<long>(n));
            // The id is the index the entry will get in regs. After a refused path the number is
            // used again, so ids have no gaps.
            int32_t id = static_cast<int32_t>(regs.size());
            protobuf_decoder_msg *before = dec.msgs;
            size_t live = slab_live_blocks();
            int want = expected_registration(p);
            rc = register_path(&dec, id, p);
            ZF_CHECK(rc == want, "registration of %zu elements returned %d, expected %d", p.size(),
                     rc, want);
            ZF_CHECK(dec.current == main, "a registration moved the current message");
            if (rc == 0) {
                // The model's newest-first search relies on this order; it decides which of two
                // messages with the same path is entered.
                ZF_CHECK(dec.msgs != before && dec.msgs->next == before,
                         "a new descriptor is not at the front of the list");
                check_descriptor(dec.msgs, id, false, p);
                regs.push_back({id, p});
            } else {
                ZF_CHECK(dec.msgs == before && slab_live_blocks() == live,
                         "a failed registration changed the registry");
            }
        }
    }

    // The message in a block of its own exact size, so that a read past its end is
    // caught even when the input continues.
    const uint32_t len = static_cast<uint32_t>(in.remaining());
    // An empty message still gets a one-byte block, so the decode is given a real pointer and
    // judges the length, not a null buffer.
    uint8_t *buf = new uint8_t[len ? len : 1];
    if (len) {
        std::memcpy(buf, in.here(), len);
    }
    run.buf = buf;
    run.len = len;

    ZF_CHECK(protobuf_decoder_decode(nullptr, buf, len) == PROTOBUF_DECODER_ERR_INVALID,
             "decode without a decoder");
    ZF_CHECK(protobuf_decoder_decode(&dec, nullptr, len) == PROTOBUF_DECODER_ERR_INVALID &&
                 run.events.empty(),
             "decode without a buffer");

    std::vector<Event> first;
    // The second pass uses the same decoder without a new setup, so anything the first decode left
    // behind, also after an error or an early stop, would show as a difference.
    for (int pass = 0; pass < 2; ++pass) {
        run_decode(dec, run, regs, main, buf, len);
        if (pass == 0) {
            first = run.events;
        } else {
            ZF_CHECK(first == run.events, "a second decode of the same bytes differs");
        }
    }
    // The buffer goes before the decoder's exit, which therefore must not depend on the message
    // bytes.
    delete[] buf;

    protobuf_decoder_exit(&dec);
    // Exit releases the registry and clears the callbacks but keeps user_data as the caller set
    // it.
    ZF_CHECK(dec.msg_cb == nullptr && dec.field_cb == nullptr && dec.current == nullptr &&
                 dec.msgs == nullptr && dec.user_data == &run,
             "exit left the decoder in another state");
    ZF_CHECK(slab_live_blocks() == live_at_start, "%zu blocks leaked",
             slab_live_blocks() - live_at_start);
    return 0;
}
