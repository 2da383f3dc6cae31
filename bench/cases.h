// The benchmark cases. Each case is a message held as plain data (the structs
// below) and described once by a table of its fields; every library's writer and
// reader is derived from that table, in the form a caller of that library would
// write it. verify() runs every variant once and stops the program unless they all
// agree; ops() hands the variants to a registrar (Google Benchmark, or the
// instruction-count driver) under names of the form <case>/<direction>/<library>.
//
// What one operation includes:
//   encode, zelprotobuf  init, every append, encode, release of the block, exit;
//   encode, protozero    a fresh std::string per message (or, "_reused", one string
//                        cleared each time), the writer, every add;
//   encode, libprotobuf  a fresh message object, every setter, ByteSizeLong, a new
//                        buffer of that size, SerializeToArray;
//   decode, zelprotobuf  protobuf_decoder_decode on a decoder registered once,
//                        outside the timing; every value read with a reader;
//   decode, protozero    a pbf_reader loop reading every value with the typed
//                        getters, nested messages through get_message();
//   decode, libprotobuf  a fresh message object, ParseFromArray, then every value
//                        read through the accessors.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include "bench.pb.h"
#include "support.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

namespace zelbench {

#define ZB_OK(call) ZB_CHECK((call) == 0)

// A field callback's own code for a field it cannot read: the decode returns it.
constexpr int kUnreadable = 9001;

// ---------------------------------------------------------------------------
// The messages as the benchmark holds them: plain data, members named as the
// fields of bench.proto (and so as libprotobuf's accessors).

struct Counters {
    uint32_t received, sent, dropped, retried, errors;
};

struct Span {
    uint64_t start, end;
    std::string label;
};

struct Record {
    bool active;
    int32_t kind;
    uint32_t id;
    uint64_t serial;
    uint32_t address;
    uint64_t stamp;
    std::string name;
    std::string token;
    Counters counters;
    Span first, second;
};

struct Wide {
    std::vector<uint32_t> small;
    std::vector<uint64_t> large;
};

struct Deep {
    std::vector<uint32_t> small;
    std::vector<uint64_t> large;
    std::unique_ptr<Deep> child; // none at the last level
};

struct Strings {
    std::vector<std::string> text;
};

struct Blob {
    std::string payload;
};

// ---------------------------------------------------------------------------
// The tables. A row is a field: its number, its kind, whether it repeats, and
// accessors by the field's name into our data (the member of that name) and
// libprotobuf's message (its methods).

enum class Kind { kBool, kEnum, kUint32, kUint64, kFixed32, kFixed64, kString, kBytes, kMessage };

template <class... Rows> struct List {};

template <class... Rows, class F> inline void each_row(List<Rows...>, F &&f) {
    (f(Rows{}), ...);
}

#define ZB_FIELD(Number, FieldKind, Repeated, Name, Table)                                         \
    struct Name {                                                                                  \
        static constexpr int kNumber = Number;                                                     \
        static constexpr Kind kKind = Kind::FieldKind;                                             \
        static constexpr bool kRepeated = Repeated;                                                \
        using Sub = Table;                                                                         \
        template <class S> static auto &of(S &s) { return s.Name; }                                \
        template <class M> static decltype(auto) pb(const M &m) { return m.Name(); }               \
        template <class M> static bool pb_has(const M &m) { return m.has_##Name(); }               \
        template <class M, class V> static void pb_set(M &m, const V &v) { m.set_##Name(v); }      \
        template <class M, class V> static void pb_add(M &m, const V &v) { m.add_##Name(v); }      \
        template <class M> static auto *pb_mutable(M &m) { return m.mutable_##Name(); }            \
    }
#define ZB_SCALAR(Number, FieldKind, Name) ZB_FIELD(Number, FieldKind, false, Name, void)
#define ZB_REPEATED(Number, FieldKind, Name) ZB_FIELD(Number, FieldKind, true, Name, void)
#define ZB_MESSAGE(Number, Name, Table) ZB_FIELD(Number, kMessage, false, Name, Table)

// What a table names besides its rows: our data type, libprotobuf's generated
// type, and how its strings and bytes are read. With `copy_text`, readers copy
// strings and bytes out (read_string, read_bytes, get_string) and every library
// checks strings for UTF-8, protozero by valid_utf8(); without it they are read in
// place. With `by_turns`, the repeated rows are written element by element in
// turns (the first of each, the second of each...); libprotobuf writes them
// grouped by field number whatever the order.
template <class Data_, class Pb_, bool copy_text = false, bool by_turns = false> struct Table {
    using Data = Data_;
    using Pb = Pb_;
    static constexpr bool kCopyText = copy_text;
    static constexpr bool kByTurns = by_turns;
};

struct CountersTable : Table<Counters, peer::Counters> {
    ZB_SCALAR(1, kUint32, received);
    ZB_SCALAR(2, kUint32, sent);
    ZB_SCALAR(3, kUint32, dropped);
    ZB_SCALAR(4, kUint32, retried);
    ZB_SCALAR(5, kUint32, errors);
    using Rows = List<received, sent, dropped, retried, errors>;
};

struct SpanTable : Table<Span, peer::Span> {
    ZB_SCALAR(1, kFixed64, start);
    ZB_SCALAR(2, kFixed64, end);
    ZB_SCALAR(3, kString, label);
    using Rows = List<start, end, label>;
};

struct RecordTable : Table<Record, peer::Record> {
    ZB_SCALAR(1, kBool, active);
    ZB_SCALAR(2, kEnum, kind);
    ZB_SCALAR(3, kUint32, id);
    ZB_SCALAR(4, kUint64, serial);
    ZB_SCALAR(5, kFixed32, address);
    ZB_SCALAR(6, kFixed64, stamp);
    ZB_SCALAR(7, kString, name);
    ZB_SCALAR(8, kBytes, token);
    ZB_MESSAGE(9, counters, CountersTable);
    ZB_MESSAGE(10, first, SpanTable);
    ZB_MESSAGE(11, second, SpanTable);
    using Rows =
        List<active, kind, id, serial, address, stamp, name, token, counters, first, second>;
};

struct WideTable : Table<Wide, peer::Wide, false, true> {
    ZB_REPEATED(1, kUint32, small);
    ZB_REPEATED(2, kFixed64, large);
    using Rows = List<small, large>;
};

struct DeepTable : Table<Deep, peer::Deep> {
    ZB_REPEATED(1, kUint32, small);
    ZB_REPEATED(2, kFixed64, large);
    ZB_MESSAGE(3, child, DeepTable);
    using Rows = List<small, large, child>;
};

struct StringsTable : Table<Strings, peer::Strings, true> {
    ZB_REPEATED(1, kString, text);
    using Rows = List<text>;
};

struct BlobTable : Table<Blob, peer::Blob, true> {
    ZB_SCALAR(1, kBytes, payload);
    using Rows = List<payload>;
};

// ---------------------------------------------------------------------------
// Values, whichever library holds them.

// A nested message of our data: a member (always there) or a unique_ptr.
template <class T> inline const T *child_of(const T &v) {
    return &v;
}
template <class T> inline const T *child_of(const std::unique_ptr<T> &v) {
    return v.get();
}

inline std::pair<const void *, size_t> text_of(const std::string &s) {
    return {s.data(), s.size()};
}

// One value handed to a sink, as every reader hands it.
template <Kind K, class Sink, class V> inline void feed(Sink &s, uint32_t k, const V &v) {
    if constexpr (K == Kind::kBool) {
        s.number(k, v ? 1 : 0);
    } else if constexpr (K == Kind::kEnum) {
        s.number(k, static_cast<uint32_t>(static_cast<int32_t>(v)));
    } else if constexpr (K == Kind::kString || K == Kind::kBytes) {
        const auto [data, len] = text_of(v);
        s.text(k, data, len);
    } else {
        s.number(k, static_cast<uint64_t>(v));
    }
}

// How the readers that find the values in a struct reach rows and nested
// messages: our data, libprotobuf's message.
struct OursAccess {
    template <class R, class M> static const auto &value(const M &m) { return R::of(m); }
    template <class R, class M> static const auto &items(const M &m) { return R::of(m); }
    template <class R, class M> static auto child(const M &m) { return child_of(R::of(m)); }
};
struct PbAccess {
    template <class R, class M> static decltype(auto) value(const M &m) { return R::pb(m); }
    template <class R, class M> static decltype(auto) items(const M &m) { return R::pb(m); }
    template <class R, class M> static auto child(const M &m) {
        return R::pb_has(m) ? &R::pb(m) : nullptr;
    }
};
// Every value of a message, in table order, nested messages numbered in the
// order they are met (the main message is 0): libprotobuf's reader, and what
// every reader must find in our data.
template <class T, class A, class M, class Sink>
inline void walk(const M &m, uint32_t id, uint32_t &next_id, Sink &s) {
    each_row(typename T::Rows{}, [&](auto row) {
        using R = decltype(row);
        const uint32_t k = key(id, R::kNumber);
        if constexpr (R::kKind == Kind::kMessage) {
            if (const auto *c = A::template child<R>(m)) {
                const uint32_t child_id = ++next_id;
                walk<typename R::Sub, A>(*c, child_id, next_id, s);
            }
        } else if constexpr (R::kRepeated) {
            for (const auto &v : A::template items<R>(m)) {
                feed<R::kKind>(s, k, v);
            }
        } else {
            feed<R::kKind>(s, k, A::template value<R>(m));
        }
    });
}

// ---------------------------------------------------------------------------
// The layout of one message, from its table and its data: what the schema-less
// readers (zelprotobuf's field callback, protozero's loop) look up by key, and the
// paths the decoder registers.

enum class Read : uint8_t {
    kUnknown,
    kBool,
    kEnum,
    kUint32,
    kUint64,
    kFixed32,
    kFixed64,
    kInPlace,    // a string or bytes, read where it lies
    kStringCopy, // checked for UTF-8 and copied out
    kBytesCopy,
    kMessage,
};

constexpr Read read_of(Kind kind, bool copy_text) {
    switch (kind) {
    case Kind::kBool:
        return Read::kBool;
    case Kind::kEnum:
        return Read::kEnum;
    case Kind::kUint32:
        return Read::kUint32;
    case Kind::kUint64:
        return Read::kUint64;
    case Kind::kFixed32:
        return Read::kFixed32;
    case Kind::kFixed64:
        return Read::kFixed64;
    case Kind::kString:
        return copy_text ? Read::kStringCopy : Read::kInPlace;
    case Kind::kBytes:
        return copy_text ? Read::kBytesCopy : Read::kInPlace;
    case Kind::kMessage:
        return Read::kMessage;
    }
    return Read::kUnknown;
}

struct Layout {
    static constexpr uint32_t kMessages = PROTOBUF_ENCODER_MAX_DEPTH + 1;
    std::array<Read, kMessages * 32> reads{};    // by key(message, field)
    std::array<uint8_t, kMessages * 32> child{}; // the id of the message in that field
    struct Nested {
        int32_t id;
        std::vector<int> path; // from the main message's root 0
    };
    std::vector<Nested> nested;
    uint32_t messages = 1;
    int fields = 0; // leaf values and nested messages
};

template <class T>
inline void lay_out(Layout &l, const typename T::Data &d, uint32_t id, std::vector<int> &path) {
    each_row(typename T::Rows{}, [&](auto row) {
        using R = decltype(row);
        const uint32_t k = key(id, R::kNumber);
        if constexpr (R::kKind == Kind::kMessage) {
            const auto *c = child_of(R::of(d));
            if (c == nullptr) {
                return;
            }
            const uint32_t child = l.messages++;
            ZB_CHECK(child < Layout::kMessages);
            l.reads[k] = Read::kMessage;
            l.child[k] = static_cast<uint8_t>(child);
            ++l.fields;
            path.push_back(R::kNumber);
            l.nested.push_back({static_cast<int32_t>(child), path});
            lay_out<typename R::Sub>(l, *c, child, path);
            path.pop_back();
        } else {
            l.reads[k] = read_of(R::kKind, T::kCopyText);
            if constexpr (R::kRepeated) {
                l.fields += static_cast<int>(R::of(d).size());
            } else {
                ++l.fields;
            }
        }
    });
}

// The elements each repeated row of a table written by turns holds: all alike.
template <class T> inline size_t turns(const typename T::Data &d) {
    size_t count = 0;
    bool first = true;
    each_row(typename T::Rows{}, [&](auto row) {
        using R = decltype(row);
        static_assert(R::kRepeated, "a table written by turns holds only repeated rows");
        ZB_CHECK(first || R::of(d).size() == count);
        count = R::of(d).size();
        first = false;
    });
    return count;
}

// ---------------------------------------------------------------------------
// zelprotobuf.

template <class T> inline void zel_write(protobuf_encoder &e, const typename T::Data &d);

template <class R, class V> inline void zel_put(protobuf_encoder &e, const V &v) {
    constexpr int n = R::kNumber;
    if constexpr (R::kKind == Kind::kBool) {
        ZB_OK(protobuf_encoder_append_bool(&e, n, nullptr, v));
    } else if constexpr (R::kKind == Kind::kEnum) {
        ZB_OK(protobuf_encoder_append_enumval(&e, n, nullptr, v));
    } else if constexpr (R::kKind == Kind::kUint32) {
        ZB_OK(protobuf_encoder_append_uint32(&e, n, nullptr, &v));
    } else if constexpr (R::kKind == Kind::kUint64) {
        ZB_OK(protobuf_encoder_append_uint64(&e, n, nullptr, &v));
    } else if constexpr (R::kKind == Kind::kFixed32) {
        ZB_OK(protobuf_encoder_append_fixed32(&e, n, nullptr, &v));
    } else if constexpr (R::kKind == Kind::kFixed64) {
        ZB_OK(protobuf_encoder_append_fixed64(&e, n, nullptr, &v));
    } else if constexpr (R::kKind == Kind::kString) {
        ZB_OK(protobuf_encoder_append_string(&e, n, nullptr, v.c_str()));
    } else if constexpr (R::kKind == Kind::kBytes) {
        ZB_OK(protobuf_encoder_append_bytes(&e, n, nullptr, v.data(), v.size()));
    } else if (const auto *c = child_of(v)) {
        ZB_OK(protobuf_encoder_append_submsg_start(&e, n));
        zel_write<typename R::Sub>(e, *c);
        ZB_OK(protobuf_encoder_append_submsg_end(&e));
    }
}

template <class T> inline void zel_write(protobuf_encoder &e, const typename T::Data &d) {
    if constexpr (T::kByTurns) {
        const size_t count = turns<T>(d);
        for (size_t i = 0; i < count; ++i) {
            each_row(typename T::Rows{}, [&](auto row) {
                using R = decltype(row);
                zel_put<R>(e, R::of(d)[i]);
            });
        }
    } else {
        each_row(typename T::Rows{}, [&](auto row) {
            using R = decltype(row);
            if constexpr (R::kRepeated) {
                for (const auto &v : R::of(d)) {
                    zel_put<R>(e, v);
                }
            } else {
                zel_put<R>(e, R::of(d));
            }
        });
    }
}

// The whole life of an encoder, as a caller lives it.
template <class T, class Use> inline void zel_encode(const typename T::Data &d, Use &&use) {
    protobuf_encoder enc;
    ZB_OK(protobuf_encoder_init(&enc));
    ZB_OK(protobuf_encoder_append_main_msg(&enc));
    zel_write<T>(enc, d);
    uint8_t *out = nullptr;
    uint32_t len = 0;
    ZB_OK(protobuf_encoder_encode(&enc, &out, &len));
    use(out, size_t{len});
    slab_cbcontext_free(out, __FILE__, __LINE__);
    protobuf_encoder_exit(&enc);
}

// The field callback's user data: the layout's kinds to look fields up in, and the
// sink.
template <class Sink> struct ZelReading {
    const Read *reads;
    Sink *sink;
};

// Every value through a reader: the kind of each field by its key.
template <class Sink>
inline int zel_field(protobuf_decoder *, protobuf_decoder_field *f, void *user_data) {
    const auto &r = *static_cast<const ZelReading<Sink> *>(user_data);
    Sink &s = *r.sink;
    const uint32_t k = key(static_cast<uint32_t>(f->msg->id), f->field_number);
    switch (r.reads[k]) {
    case Read::kBool: {
        bool v;
        if (protobuf_decoder_read_bool(f, nullptr, &v) != 0) {
            return kUnreadable;
        }
        s.number(k, v ? 1 : 0);
        return 0;
    }
    case Read::kEnum: {
        int32_t v;
        if (protobuf_decoder_read_enumval(f, nullptr, &v) != 0) {
            return kUnreadable;
        }
        s.number(k, static_cast<uint32_t>(v));
        return 0;
    }
    case Read::kUint32: {
        uint32_t v;
        if (protobuf_decoder_read_uint32(f, nullptr, &v) != 0) {
            return kUnreadable;
        }
        s.number(k, v);
        return 0;
    }
    case Read::kUint64: {
        uint64_t v;
        if (protobuf_decoder_read_uint64(f, nullptr, &v) != 0) {
            return kUnreadable;
        }
        s.number(k, v);
        return 0;
    }
    case Read::kFixed32: {
        uint32_t v;
        if (protobuf_decoder_read_fixed32(f, nullptr, &v) != 0) {
            return kUnreadable;
        }
        s.number(k, v);
        return 0;
    }
    case Read::kFixed64: {
        uint64_t v;
        if (protobuf_decoder_read_fixed64(f, nullptr, &v) != 0) {
            return kUnreadable;
        }
        s.number(k, v);
        return 0;
    }
    case Read::kInPlace:
        if (f->wire_type != PROTOBUF_WIRE_LEN) {
            return kUnreadable;
        }
        s.text(k, f->data, static_cast<size_t>(f->value));
        return 0;
    case Read::kStringCopy: {
        char *text = nullptr;
        if (protobuf_decoder_read_string(f, nullptr, &text) != 0) {
            return kUnreadable;
        }
        s.text(k, text, static_cast<size_t>(f->value));
        slab_cbcontext_free(text, __FILE__, __LINE__);
        return 0;
    }
    case Read::kBytesCopy: {
        uint8_t *bytes = nullptr;
        uint64_t len = 0;
        if (protobuf_decoder_read_bytes(f, nullptr, &bytes, &len) != 0) {
            return kUnreadable;
        }
        s.text(k, bytes, static_cast<size_t>(len));
        slab_cbcontext_free(bytes, __FILE__, __LINE__);
        return 0;
    }
    default: // a nested message that is not registered, or a field we do not know
        return kUnreadable;
    }
}

// A decoder registered once: the main message as [0], and every nested message of
// the layout by its path.
template <class Sink> class ZelDecoder {
  public:
    ZelDecoder(const Layout &layout, Sink &sink) : reading_{layout.reads.data(), &sink} {
        ZB_OK(protobuf_decoder_init(&dec_, nullptr, &zel_field<Sink>, &reading_));
        const int root = 0;
        ZB_OK(protobuf_decoder_append_msg_array(&dec_, 0, &root, 1));
        for (const Layout::Nested &n : layout.nested) {
            ZB_OK(protobuf_decoder_append_msg_array(&dec_, n.id, n.path.data(), n.path.size()));
        }
    }
    ~ZelDecoder() { protobuf_decoder_exit(&dec_); }
    ZelDecoder(const ZelDecoder &) = delete;
    ZelDecoder &operator=(const ZelDecoder &) = delete;

    void decode(const std::string &in) {
        ZB_OK(protobuf_decoder_decode(&dec_, reinterpret_cast<const uint8_t *>(in.data()),
                                      static_cast<uint32_t>(in.size())));
    }

  private:
    protobuf_decoder dec_;
    ZelReading<Sink> reading_;
};

// ---------------------------------------------------------------------------
// protozero.

template <class T> inline void pz_write(protozero::pbf_writer &w, const typename T::Data &d);

template <class T, class R, class V> inline void pz_put(protozero::pbf_writer &w, const V &v) {
    constexpr auto n = static_cast<protozero::pbf_tag_type>(R::kNumber);
    if constexpr (R::kKind == Kind::kBool) {
        w.add_bool(n, v);
    } else if constexpr (R::kKind == Kind::kEnum) {
        w.add_enum(n, v);
    } else if constexpr (R::kKind == Kind::kUint32) {
        w.add_uint32(n, v);
    } else if constexpr (R::kKind == Kind::kUint64) {
        w.add_uint64(n, v);
    } else if constexpr (R::kKind == Kind::kFixed32) {
        w.add_fixed32(n, v);
    } else if constexpr (R::kKind == Kind::kFixed64) {
        w.add_fixed64(n, v);
    } else if constexpr (R::kKind == Kind::kString) {
        if constexpr (T::kCopyText) {
            ZB_CHECK(valid_utf8(v.data(), v.size()));
        }
        w.add_string(n, v);
    } else if constexpr (R::kKind == Kind::kBytes) {
        w.add_bytes(n, v);
    } else if (const auto *c = child_of(v)) {
        protozero::pbf_writer sub{w, n};
        pz_write<typename R::Sub>(sub, *c);
    }
}

template <class T> inline void pz_write(protozero::pbf_writer &w, const typename T::Data &d) {
    if constexpr (T::kByTurns) {
        const size_t count = turns<T>(d);
        for (size_t i = 0; i < count; ++i) {
            each_row(typename T::Rows{}, [&](auto row) {
                using R = decltype(row);
                pz_put<T, R>(w, R::of(d)[i]);
            });
        }
    } else {
        each_row(typename T::Rows{}, [&](auto row) {
            using R = decltype(row);
            if constexpr (R::kRepeated) {
                for (const auto &v : R::of(d)) {
                    pz_put<T, R>(w, v);
                }
            } else {
                pz_put<T, R>(w, R::of(d));
            }
        });
    }
}

// Every value with the typed getters, the kind of each field by its key.
template <class Sink>
inline void pz_read(protozero::pbf_reader m, uint32_t id, const Layout &l, Sink &s) {
    while (m.next()) {
        const uint32_t tag = m.tag();
        const uint32_t k = key(id, tag);
        switch (tag < 32 ? l.reads[k] : Read::kUnknown) {
        case Read::kBool:
            s.number(k, m.get_bool() ? 1 : 0);
            break;
        case Read::kEnum:
            s.number(k, static_cast<uint32_t>(m.get_enum()));
            break;
        case Read::kUint32:
            s.number(k, m.get_uint32());
            break;
        case Read::kUint64:
            s.number(k, m.get_uint64());
            break;
        case Read::kFixed32:
            s.number(k, m.get_fixed32());
            break;
        case Read::kFixed64:
            s.number(k, m.get_fixed64());
            break;
        case Read::kInPlace: {
            protozero::data_view v = m.get_view();
            s.text(k, v.data(), v.size());
            break;
        }
        case Read::kStringCopy: {
            std::string text = m.get_string();
            ZB_CHECK(valid_utf8(text.data(), text.size()));
            s.text(k, text.data(), text.size());
            break;
        }
        case Read::kBytesCopy: {
            std::string bytes = m.get_bytes();
            s.text(k, bytes.data(), bytes.size());
            break;
        }
        case Read::kMessage:
            pz_read(m.get_message(), l.child[k], l, s);
            break;
        default:
            m.skip();
        }
    }
}

template <class Sink> inline void pz_read(const std::string &in, const Layout &l, Sink &s) {
    pz_read(protozero::pbf_reader{in}, 0, l, s);
}

// ---------------------------------------------------------------------------
// libprotobuf.

template <class T> inline void pb_write(typename T::Pb &m, const typename T::Data &d) {
    each_row(typename T::Rows{}, [&](auto row) {
        using R = decltype(row);
        const auto &v = R::of(d);
        if constexpr (R::kKind == Kind::kMessage) {
            if (const auto *c = child_of(v)) {
                pb_write<typename R::Sub>(*R::pb_mutable(m), *c);
            }
        } else if constexpr (R::kRepeated) {
            for (const auto &x : v) {
                R::pb_add(m, x);
            }
        } else if constexpr (R::kKind == Kind::kEnum) {
            R::pb_set(m, static_cast<decltype(R::pb(m))>(v));
        } else {
            R::pb_set(m, v);
        }
    });
}

// ---------------------------------------------------------------------------
// One case: a message, its table, every library writing and reading it.

// The encoders' results as strings, for the comparison before timing.
struct Captured {
    std::string bytes;
    void operator()(const uint8_t *p, size_t n) {
        bytes.assign(reinterpret_cast<const char *>(p), n);
    }
};

// What a timed encode does with its output: makes it observable, nothing more.
struct Discard {
    uint64_t *total;
    void operator()(const uint8_t *p, size_t n) const {
        keep(p);
        *total += n;
    }
};

template <class T> class Case {
  public:
    using Data = typename T::Data;

    Case(std::string name, Data data, bool encodes, bool decodes)
        : name_(std::move(name)), data_(std::move(data)), encodes_(encodes), decodes_(decodes) {
        std::vector<int> path{0};
        lay_out<T>(layout_, data_, 0, path);
        Captured zel;
        encode_zel(zel);
        input_ = zel.bytes;
        if (decodes_) {
            zel_dec_ = std::make_unique<ZelDecoder<Checksum>>(layout_, sum_);
        }
    }
    Case(const Case &) = delete;
    Case &operator=(const Case &) = delete;

    const std::string &name() const { return name_; }

    template <class Use> void encode_zel(Use &&use) const { zel_encode<T>(data_, use); }
    template <class Use> void encode_pz(Use &&use) const {
        std::string buffer;
        encode_pz_into(buffer, use);
    }
    template <class Use> void encode_pz_reused(Use &&use) {
        reused_.clear();
        encode_pz_into(reused_, use);
    }
    template <class Use> void encode_pb(Use &&use) const {
        typename T::Pb message;
        pb_write<T>(message, data_);
        const size_t size = message.ByteSizeLong();
        std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
        ZB_CHECK(message.SerializeToArray(out.get(), static_cast<int>(size)));
        use(out.get(), size);
    }
    template <class Sink> void read_pz(const std::string &in, Sink &s) const {
        pz_read(in, layout_, s);
    }
    template <class Sink> void read_pb(const std::string &in, Sink &s) const {
        typename T::Pb message;
        ZB_CHECK(message.ParseFromArray(in.data(), static_cast<int>(in.size())));
        uint32_t next_id = 0;
        walk<T, PbAccess>(message, 0, next_id, s);
    }
    void verify() {
        const size_t live = slab_live_blocks();
        const std::string &zel = input_;

        // Every encoder writes zelprotobuf's bytes. libprotobuf writes repeated
        // fields grouped by field number: where the case writes them by turns, its
        // bytes must be as long and read back as the same values.
        Captured pz, pz_reused, pb;
        encode_pz(pz);
        encode_pz_reused(pz_reused);
        encode_pz_reused(pz_reused); // the second use is the one the timing sees
        encode_pb(pb);
        check_same_bytes((name_ + "/encode/protozero").c_str(), zel, pz.bytes);
        check_same_bytes((name_ + "/encode/protozero_reused").c_str(), zel, pz_reused.bytes);
        if (!T::kByTurns) {
            check_same_bytes((name_ + "/encode/libprotobuf").c_str(), zel, pb.bytes);
        } else {
            ZB_CHECK(zel.size() == pb.bytes.size());
            Collector a, b;
            read_pb(zel, a);
            read_pb(pb.bytes, b);
            check_same_values((name_ + "/encode/libprotobuf").c_str(), a, b);
        }

        // Every reader finds every value in what zelprotobuf wrote (which the peers
        // also wrote); zelprotobuf's own decoder where the case decodes with it (16
        // levels are more than its registry can enter).
        Collector expected;
        uint32_t next_id = 0;
        walk<T, OursAccess>(data_, 0, next_id, expected);
        ZB_CHECK(static_cast<int>(expected.items.size() + layout_.nested.size()) == layout_.fields);
        const std::string what = name_ + "/decode/";
        Collector pz_values, pb_values;
        read_pz(zel, pz_values);
        read_pb(zel, pb_values);
        check_same_values((what + "protozero").c_str(), expected, pz_values);
        check_same_values((what + "libprotobuf").c_str(), expected, pb_values);
        if (decodes_) {
            Collector zel_values;
            ZelDecoder<Collector>(layout_, zel_values).decode(zel);
            check_same_values((what + "zelprotobuf").c_str(), expected, zel_values);

            // The timed readers themselves end with the same checksum.
            Checksum want;
            next_id = 0;
            walk<T, OursAccess>(data_, 0, next_id, want);
            for (auto [library, read] : {std::pair{"zelprotobuf", &Case::decode_zel},
                                         std::pair{"protozero", &Case::decode_pz},
                                         std::pair{"libprotobuf", &Case::decode_pb}}) {
                sum_.sum = 0;
                (this->*read)();
                check_same_sum((what + library).c_str(), want.sum, sum_.sum);
            }
        }
        ZB_CHECK(slab_live_blocks() == live);
        std::fprintf(stderr, "verified %-8s %5d fields, %8zu bytes: same bytes, same values\n",
                     name_.c_str(), layout_.fields, zel.size());
    }

    template <class R> void ops(R &r) {
        const size_t bytes = input_.size();
        const int fields = layout_.fields;
        if (encodes_) {
            const std::string e = name_ + "/encode/";
            r.add(e + "zelprotobuf", fields, bytes, [this] { encode_zel(Discard{&out_total_}); });
            r.add(e + "protozero", fields, bytes, [this] { encode_pz(Discard{&out_total_}); });
            r.add(e + "protozero_reused", fields, bytes,
                  [this] { encode_pz_reused(Discard{&out_total_}); });
            r.add(e + "libprotobuf", fields, bytes, [this] { encode_pb(Discard{&out_total_}); });
        }
        if (decodes_) {
            const std::string d = name_ + "/decode/";
            r.add(d + "zelprotobuf", fields, bytes, [this] { decode_zel(); });
            r.add(d + "protozero", fields, bytes, [this] { decode_pz(); });
            r.add(d + "libprotobuf", fields, bytes, [this] { decode_pb(); });
        }
    }

    // What the timings leave behind, so that none of it is dead code.
    uint64_t residue() const { return sum_.sum + out_total_; }

  protected:
    void decode_zel() { zel_dec_->decode(input_); }
    void decode_pz() { read_pz(input_, sum_); }
    void decode_pb() { read_pb(input_, sum_); }

    std::string name_;
    Data data_;
    bool encodes_;
    bool decodes_;
    Layout layout_;
    Checksum sum_;
    std::string input_;

  private:
    template <class Use> void encode_pz_into(std::string &buffer, Use &&use) const {
        {
            protozero::pbf_writer writer{buffer};
            pz_write<T>(writer, data_);
        }
        use(reinterpret_cast<const uint8_t *>(buffer.data()), buffer.size());
    }

    std::unique_ptr<ZelDecoder<Checksum>> zel_dec_;
    std::string reused_;
    uint64_t out_total_ = 0;
};

// ---------------------------------------------------------------------------
// The messages.

// record: eight top-level fields of every type and three nested messages (5 uint32
// counters; two spans of two fixed64 and a string): 22 fields.
inline Record record_message() {
    return Record{
        true,
        peer::KIND_GATEWAY,
        4711,
        0x00012345'6789ABCDull,
        0xC0A80017,
        1700000000123456789ull,
        "sensor-07/kitchen",
        std::string("\x8a\x00\x13\xfe\x42\x00\x99\x7f\x01\x02\xff\x10\x20\x30\x40\x50", 16),
        {1234, 98765, 7, 2, 300000},
        {1700000000000000000ull, 1700000000250000000ull, "warm-up"},
        {1700000000250000000ull, 1700000003600000000ull, "steady state, Grüße"},
    };
}

// wide: one flat message of 1,000 fields, uint32 in field 1 and fixed64 in field 2
// by turns. The uint32 values have every varint length.
inline Wide wide_message() {
    Wide w;
    Random rnd(1000);
    for (int i = 0; i < 500; ++i) {
        w.small.push_back(rnd.varint32());
        w.large.push_back(rnd.next());
    }
    return w;
}

// deep: a chain of nested messages in field 3, each level holding the same number
// of leaf fields (uint32 in field 1, then fixed64 in field 2) before the next
// level. The same leaves spread over 1 level give the cost per field without the
// depth; with 0 levels they sit in the main message itself.
inline Deep deep_message(int levels, int leaves) {
    Random rnd(static_cast<uint64_t>(levels) * 100 + static_cast<uint64_t>(leaves));
    const int per_level = levels == 0 ? leaves : leaves / levels;
    ZB_CHECK(levels == 0 || per_level * levels == leaves);
    Deep main;
    Deep *level = &main;
    for (int d = 0; d <= levels; ++d) {
        if (d > 0) {
            level->child = std::make_unique<Deep>();
            level = level->child.get();
        }
        if (d == 0 && levels > 0) {
            continue; // the main message holds only the chain
        }
        for (int i = 0; i < per_level / 2; ++i) {
            level->small.push_back(rnd.varint32());
        }
        for (int i = per_level / 2; i < per_level; ++i) {
            level->large.push_back(rnd.next());
        }
    }
    return main;
}

// strings: 200 short UTF-8 strings in field 1, every one checked and copied out by
// every reader, and checked by every writer.
inline Strings strings_message() {
    static const char *const words[] = {
        "alpha",  "Grüße", "naïve", "日本", "Ελλάδα", "😀", "x",     "résumé",
        "Москва", "北京",  "data",  "123",  "café",   "-", "ñandú", "Ω",
    };
    Strings m;
    Random rnd(200);
    for (int i = 0; i < 200; ++i) {
        std::string s;
        for (uint32_t n = 1 + rnd.below(3); n > 0; --n) {
            if (!s.empty()) {
                s += ' ';
            }
            s += words[rnd.below(sizeof words / sizeof words[0])];
        }
        m.text.push_back(s);
    }
    return m;
}

class StringsCase : public Case<StringsTable> {
  public:
    StringsCase() : Case("strings", strings_message(), true, true) {}
    void verify() {
        Case::verify();
        check_validator_matches_platform();
    }
};

// blob: one bytes field, copied out by every reader; its measure is a bare memcpy
// of the payload into a buffer that is already there.
inline Blob blob_message(size_t size) {
    Blob b;
    Random rnd(size);
    b.payload.resize(size);
    for (size_t at = 0; at < size; at += sizeof(uint64_t)) {
        const uint64_t word = rnd.next();
        std::memcpy(&b.payload[at], &word, std::min(sizeof word, size - at));
    }
    return b;
}

class BlobCase : public Case<BlobTable> {
  public:
    BlobCase(std::string name, size_t size)
        : Case(std::move(name), blob_message(size), true, true), copy_(new uint8_t[size]) {}

    // The physical limit: the payload copied once, nothing else.
    void copy() {
        const std::string &payload = data_.payload;
        std::memcpy(copy_.get(), payload.data(), payload.size());
        keep(copy_.get());
        sum_.text(key(0, 1), copy_.get(), payload.size());
    }

    void verify() {
        Case::verify();
        copy();
        ZB_CHECK(std::memcmp(copy_.get(), data_.payload.data(), data_.payload.size()) == 0);
    }
    template <class R> void ops(R &r) {
        Case::ops(r);
        for (const char *direction : {"/encode/", "/decode/"}) {
            r.add(name_ + direction + "memcpy", layout_.fields, input_.size(), [this] { copy(); });
        }
    }

  private:
    std::unique_ptr<uint8_t[]> copy_;
};

// ---------------------------------------------------------------------------
// Every case, built once.

struct Cases {
    Case<RecordTable> record{"record", record_message(), true, true};
    Case<WideTable> wide{"wide", wide_message(), true, true};
    Case<DeepTable> deep_encode{"deep", deep_message(PROTOBUF_ENCODER_MAX_DEPTH, 64), true, false};
    Case<DeepTable> deep1_encode{"deep1", deep_message(1, 64), true, false};
    Case<DeepTable> deep_decode{"deep", deep_message(PROTOBUF_DECODER_MAX_PATH - 1, 56), false,
                                true};
    Case<DeepTable> deep1_decode{"deep1", deep_message(1, 56), false, true};
    Case<DeepTable> deep0_decode{"deep0", deep_message(0, 56), false, true};
    StringsCase strings;
    BlobCase blob64k{"blob64k", size_t{64} << 10};
    BlobCase blob1m{"blob1m", size_t{1} << 20};

    template <class F> void each(F &&f) {
        f(record);
        f(wide);
        f(deep_encode);
        f(deep1_encode);
        f(deep_decode);
        f(deep1_decode);
        f(deep0_decode);
        f(strings);
        f(blob64k);
        f(blob1m);
    }
};

} // namespace zelbench
