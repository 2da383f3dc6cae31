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
//   encode, protobuf-c   the generated struct filled with pointers to the data,
//                        get_packed_size, a malloc'd buffer of that size, pack;
//   encode, nanopb       the generated struct filled (values copied into its fixed
//                        arrays; callbacks for the deep chain and the blob), then
//                        pb_encode into a buffer the caller holds;
//   decode, zelprotobuf  protobuf_decoder_decode on a decoder registered once,
//                        outside the timing; every value read with a reader;
//   decode, protozero    a pbf_reader loop reading every value with the typed
//                        getters, nested messages through get_message();
//   decode, libprotobuf  a fresh message object, ParseFromArray, then every value
//                        read through the accessors;
//   decode, protobuf-c   unpack (which allocates the message), every value read
//                        from the struct, free_unpacked;
//   decode, nanopb       pb_decode into a zeroed struct on the stack, every value
//                        read from it (the deep chain and the blob in callbacks).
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

#include <pb_decode.h>
#include <pb_encode.h>
#include <protobuf-c/protobuf-c.h>
#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include "bench.pb-c.h"
#include "bench.pb.h"
#include "nanopb/bench.pb.h"
#include "support.h"
#include "zelplatform.h"
#include "zelprotobuf.h"

namespace zelbench {

#define ZB_OK(call) ZB_CHECK((call) == 0)

// A field callback's own code for a field it cannot read: the decode returns it.
constexpr int kUnreadable = 9001;

// ---------------------------------------------------------------------------
// The messages as the benchmark holds them: plain data, members named as the
// fields of bench.proto (and so as the members of protobuf-c's and nanopb's
// structs, and libprotobuf's accessors).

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
// accessors by the field's name into our data, protobuf-c's and nanopb's structs
// (the member of that name) and libprotobuf's message (its methods).

enum class Kind { kBool, kEnum, kUint32, kUint64, kFixed32, kFixed64, kString, kBytes, kMessage };

template <class... Rows> struct List {};

template <class... Rows, class F> constexpr void each_row(List<Rows...>, F &&f) {
    (f(Rows{}), ...);
}

struct NoRow {};

template <int N> constexpr NoRow find_row(List<>) {
    return {};
}
template <int N, class R, class... Rest> constexpr auto find_row(List<R, Rest...>) {
    if constexpr (R::kNumber == N) {
        return R{};
    } else {
        return find_row<N>(List<Rest...>{});
    }
}

template <class T, int N, class F> inline bool visit_row(F &f) {
    using R = decltype(find_row<N>(typename T::Rows{}));
    if constexpr (std::is_same_v<R, NoRow>) {
        return false;
    } else {
        f(R{});
        return true;
    }
}

// Hands the row of a field number to f, through a switch as a reader written by
// hand has it; false for a number the table does not hold. Every table's numbers
// are below 16, where a tag is one byte for every library.
template <class T, class F> inline bool by_number(uint32_t number, F &&f) {
    switch (number) {
    case 1:
        return visit_row<T, 1>(f);
    case 2:
        return visit_row<T, 2>(f);
    case 3:
        return visit_row<T, 3>(f);
    case 4:
        return visit_row<T, 4>(f);
    case 5:
        return visit_row<T, 5>(f);
    case 6:
        return visit_row<T, 6>(f);
    case 7:
        return visit_row<T, 7>(f);
    case 8:
        return visit_row<T, 8>(f);
    case 9:
        return visit_row<T, 9>(f);
    case 10:
        return visit_row<T, 10>(f);
    case 11:
        return visit_row<T, 11>(f);
    case 12:
        return visit_row<T, 12>(f);
    case 13:
        return visit_row<T, 13>(f);
    case 14:
        return visit_row<T, 14>(f);
    case 15:
        return visit_row<T, 15>(f);
    default:
        return false;
    }
}

#define ZB_FIELD(Number, FieldKind, Repeated, Name, Table)                                         \
    struct Name {                                                                                  \
        static constexpr int kNumber = Number;                                                     \
        static_assert(Number >= 1 && Number <= 15, "fields 1 to 15 are one tag byte for all");     \
        static constexpr Kind kKind = Kind::FieldKind;                                             \
        static constexpr bool kRepeated = Repeated;                                                \
        using Sub = Table;                                                                         \
        template <class S> static auto &of(S &s) { return s.Name; }                                \
        template <class S> static auto &pbc_count(S &s) { return s.n_##Name; }                     \
        template <class S> static auto &npb_count(S &s) { return s.Name##_count; }                 \
        template <class S> static auto &npb_has(S &s) { return s.has_##Name; }                     \
        template <class M> static decltype(auto) pb(const M &m) { return m.Name(); }               \
        template <class M> static bool pb_has(const M &m) { return m.has_##Name(); }               \
        template <class M, class V> static void pb_set(M &m, const V &v) { m.set_##Name(v); }      \
        template <class M, class V> static void pb_add(M &m, const V &v) { m.add_##Name(v); }      \
        template <class M> static auto *pb_mutable(M &m) { return m.mutable_##Name(); }            \
    }
#define ZB_SCALAR(Number, FieldKind, Name) ZB_FIELD(Number, FieldKind, false, Name, void)
#define ZB_REPEATED(Number, FieldKind, Name) ZB_FIELD(Number, FieldKind, true, Name, void)
#define ZB_MESSAGE(Number, Name, Table) ZB_FIELD(Number, kMessage, false, Name, Table)

// What a table names besides its rows: our data type, each peer's generated type,
// and how its strings and bytes are read. With `copy_text`, readers copy strings
// and bytes out (read_string, read_bytes, get_string) and every library checks
// strings for UTF-8, the peers that do not by valid_utf8(); without it they are
// read in place. With `by_turns`, the repeated rows are written element by
// element in turns (the first of each, the second of each...); the schema-based
// peers write them grouped by field number whatever the order.
template <class Data_, class Pb_, class Pbc_, class Npb_, bool copy_text = false,
          bool by_turns = false>
struct Table {
    using Data = Data_;
    using Pb = Pb_;
    using Pbc = Pbc_;
    using Npb = Npb_;
    static constexpr bool kCopyText = copy_text;
    static constexpr bool kByTurns = by_turns;
};

struct CountersTable : Table<Counters, peer::Counters, Peer__Counters, peer_Counters> {
    ZB_SCALAR(1, kUint32, received);
    ZB_SCALAR(2, kUint32, sent);
    ZB_SCALAR(3, kUint32, dropped);
    ZB_SCALAR(4, kUint32, retried);
    ZB_SCALAR(5, kUint32, errors);
    using Rows = List<received, sent, dropped, retried, errors>;
    static const ProtobufCMessageDescriptor *pbc() { return &peer__counters__descriptor; }
    static const pb_msgdesc_t *npb() { return peer_Counters_fields; }
};

struct SpanTable : Table<Span, peer::Span, Peer__Span, peer_Span> {
    ZB_SCALAR(1, kFixed64, start);
    ZB_SCALAR(2, kFixed64, end);
    ZB_SCALAR(3, kString, label);
    using Rows = List<start, end, label>;
    static const ProtobufCMessageDescriptor *pbc() { return &peer__span__descriptor; }
    static const pb_msgdesc_t *npb() { return peer_Span_fields; }
};

struct RecordTable : Table<Record, peer::Record, Peer__Record, peer_Record> {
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
    static const ProtobufCMessageDescriptor *pbc() { return &peer__record__descriptor; }
    static const pb_msgdesc_t *npb() { return peer_Record_fields; }
};

struct WideTable : Table<Wide, peer::Wide, Peer__Wide, peer_Wide, false, true> {
    ZB_REPEATED(1, kUint32, small);
    ZB_REPEATED(2, kFixed64, large);
    using Rows = List<small, large>;
    static const ProtobufCMessageDescriptor *pbc() { return &peer__wide__descriptor; }
    static const pb_msgdesc_t *npb() { return peer_Wide_fields; }
};

struct DeepTable : Table<Deep, peer::Deep, Peer__Deep, peer_Deep> {
    ZB_REPEATED(1, kUint32, small);
    ZB_REPEATED(2, kFixed64, large);
    ZB_MESSAGE(3, child, DeepTable);
    using Rows = List<small, large, child>;
    static const ProtobufCMessageDescriptor *pbc() { return &peer__deep__descriptor; }
    static const pb_msgdesc_t *npb() { return peer_Deep_fields; }
};

struct StringsTable : Table<Strings, peer::Strings, Peer__Strings, peer_Strings, true> {
    ZB_REPEATED(1, kString, text);
    using Rows = List<text>;
    static const ProtobufCMessageDescriptor *pbc() { return &peer__strings__descriptor; }
    static const pb_msgdesc_t *npb() { return peer_Strings_fields; }
};

struct BlobTable : Table<Blob, peer::Blob, Peer__Blob, peer_Blob, true> {
    ZB_SCALAR(1, kBytes, payload);
    using Rows = List<payload>;
    static const ProtobufCMessageDescriptor *pbc() { return &peer__blob__descriptor; }
    static const pb_msgdesc_t *npb() { return peer_Blob_fields; }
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
inline std::pair<const void *, size_t> text_of(const char *s) {
    return {s, std::strlen(s)};
}
inline std::pair<const void *, size_t> text_of(const ProtobufCBinaryData &b) {
    return {b.data, b.len};
}
template <class B> // nanopb's bytes arrays, one type per bound
inline auto text_of(const B &b) -> decltype(b.bytes[0], b.size, std::pair<const void *, size_t>{}) {
    return {b.bytes, b.size};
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

template <class X> struct Items {
    const X *first;
    size_t count;
    const X *begin() const { return first; }
    const X *end() const { return first + count; }
};

// How the readers that find the values in a struct reach rows and nested
// messages: our data, libprotobuf's message, protobuf-c's and nanopb's structs.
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
struct PbcAccess {
    template <class R, class M> static const auto &value(const M &m) { return R::of(m); }
    template <class R, class M> static auto items(const M &m) {
        return Items<std::remove_pointer_t<std::decay_t<decltype(R::of(m))>>>{R::of(m),
                                                                              R::pbc_count(m)};
    }
    template <class R, class M> static auto child(const M &m) {
        return static_cast<const typename R::Sub::Pbc *>(R::of(m));
    }
};
struct NpbAccess {
    template <class R, class M> static const auto &value(const M &m) { return R::of(m); }
    template <class R, class M> static auto items(const M &m) {
        return Items<std::remove_extent_t<std::remove_reference_t<decltype(R::of(m))>>>{
            R::of(m), R::npb_count(m)};
    }
    template <class R, class M> static auto child(const M &m) {
        return R::npb_has(m) ? &R::of(m) : nullptr;
    }
};

// nanopb rows that are callbacks, set before encoding or decoding.
template <class R, class M>
constexpr bool kNpbCallback =
    std::is_same_v<std::remove_cv_t<std::remove_reference_t<decltype(R::of(std::declval<M &>()))>>,
                   pb_callback_t>;

template <class A, class R, class M> constexpr bool read_by_callback() {
    if constexpr (std::is_same_v<A, NpbAccess>) {
        return kNpbCallback<R, M>;
    } else {
        return false;
    }
}

// Every value of a message, in table order, nested messages numbered in the
// order they are met (the main message is 0): the readers of the schema-based
// peers, and what every reader must find in our data.
template <class T, class A, class M, class Sink>
inline void walk(const M &m, uint32_t id, uint32_t &next_id, Sink &s) {
    each_row(typename T::Rows{}, [&](auto row) {
        using R = decltype(row);
        const uint32_t k = key(id, R::kNumber);
        if constexpr (read_by_callback<A, R, M>()) {
            return; // read by its callback during pb_decode
        } else if constexpr (R::kKind == Kind::kMessage) {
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
// The tables a message can hold: its own, then those of its nested messages (a
// table that holds itself is listed once). The readers that meet nested messages
// by id (zelprotobuf's field callback) find each message's table by its place here.

template <class... Ts> struct Types {};

template <class... A, class... B> constexpr Types<A..., B...> operator+(Types<A...>, Types<B...>) {
    return {};
}

template <class T> constexpr auto tables_of();

template <class T, class R> constexpr auto tables_below() {
    if constexpr (R::kKind == Kind::kMessage && !std::is_same_v<typename R::Sub, T>) {
        return tables_of<typename R::Sub>();
    } else {
        return Types<>{};
    }
}

template <class T, class... Rows> constexpr auto tables_of(List<Rows...>) {
    return (Types<T>{} + ... + tables_below<T, Rows>());
}

template <class T> constexpr auto tables_of() {
    return tables_of<T>(typename T::Rows{});
}

template <class... Ts> constexpr size_t count(Types<Ts...>) {
    return sizeof...(Ts);
}

template <class T> constexpr bool holds_messages() {
    bool found = false;
    each_row(typename T::Rows{},
             [&](auto row) { found = found || decltype(row)::kKind == Kind::kMessage; });
    return found;
}

template <class T, class... Ts> constexpr uint8_t place_of(Types<Ts...>) {
    size_t place = 0;
    bool found = false;
    ((found = found || std::is_same_v<T, Ts>, place += found ? 0 : 1), ...);
    return static_cast<uint8_t>(place);
}

// ---------------------------------------------------------------------------
// The layout of one message, from its table and its data: the paths the decoder
// registers, the table of each message id, and what verify() counts.

struct Layout {
    static constexpr uint32_t kMessages = PROTOBUF_ENCODER_MAX_DEPTH + 1;
    std::array<uint8_t, kMessages> table{}; // by message id: a place in tables_of<root>()
    struct Nested {
        int32_t id;
        std::vector<int> path; // from the main message's root 0
    };
    std::vector<Nested> nested;
    uint32_t messages = 1;
    int fields = 0;                // leaf values and nested messages
    bool repeated_numbers = false; // which nanopb always writes packed
};

template <class Root, class T>
inline void lay_out(Layout &l, const typename T::Data &d, uint32_t id, std::vector<int> &path) {
    l.table[id] = place_of<T>(tables_of<Root>());
    each_row(typename T::Rows{}, [&](auto row) {
        using R = decltype(row);
        if constexpr (R::kKind == Kind::kMessage) {
            const auto *c = child_of(R::of(d));
            if (c == nullptr) {
                return;
            }
            const uint32_t child = l.messages++;
            ZB_CHECK(child < Layout::kMessages);
            ++l.fields;
            path.push_back(R::kNumber);
            l.nested.push_back({static_cast<int32_t>(child), path});
            lay_out<Root, typename R::Sub>(l, *c, child, path);
            path.pop_back();
        } else if constexpr (R::kRepeated) {
            l.fields += static_cast<int>(R::of(d).size());
            l.repeated_numbers =
                l.repeated_numbers || (R::kKind != Kind::kString && !R::of(d).empty());
        } else {
            ++l.fields;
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

// The field callback's user data: the table of each message id, and the sink.
template <class Sink> struct ZelReading {
    const uint8_t *tables;
    Sink *sink;
};

// One field of a message of table T, through the reader of its kind.
template <class T, class R, class Sink>
inline int zel_read(const protobuf_decoder_field *f, uint32_t k, Sink &s) {
    if constexpr (R::kKind == Kind::kBool) {
        bool v;
        if (protobuf_decoder_read_bool(f, nullptr, &v) != 0) {
            return kUnreadable;
        }
        s.number(k, v ? 1 : 0);
    } else if constexpr (R::kKind == Kind::kEnum) {
        int32_t v;
        if (protobuf_decoder_read_enumval(f, nullptr, &v) != 0) {
            return kUnreadable;
        }
        s.number(k, static_cast<uint32_t>(v));
    } else if constexpr (R::kKind == Kind::kUint32 || R::kKind == Kind::kFixed32) {
        uint32_t v;
        const int rc = R::kKind == Kind::kUint32 ? protobuf_decoder_read_uint32(f, nullptr, &v)
                                                 : protobuf_decoder_read_fixed32(f, nullptr, &v);
        if (rc != 0) {
            return kUnreadable;
        }
        s.number(k, v);
    } else if constexpr (R::kKind == Kind::kUint64 || R::kKind == Kind::kFixed64) {
        uint64_t v;
        const int rc = R::kKind == Kind::kUint64 ? protobuf_decoder_read_uint64(f, nullptr, &v)
                                                 : protobuf_decoder_read_fixed64(f, nullptr, &v);
        if (rc != 0) {
            return kUnreadable;
        }
        s.number(k, v);
    } else if constexpr (R::kKind == Kind::kMessage) {
        return kUnreadable; // a nested message that is not registered
    } else if constexpr (!T::kCopyText) {
        if (f->wire_type != PROTOBUF_WIRE_LEN) {
            return kUnreadable;
        }
        s.text(k, f->data, static_cast<size_t>(f->value));
    } else if constexpr (R::kKind == Kind::kString) {
        char *text = nullptr;
        if (protobuf_decoder_read_string(f, nullptr, &text) != 0) {
            return kUnreadable;
        }
        s.text(k, text, static_cast<size_t>(f->value));
        slab_cbcontext_free(text, __FILE__, __LINE__);
    } else {
        uint8_t *bytes = nullptr;
        uint64_t len = 0;
        if (protobuf_decoder_read_bytes(f, nullptr, &bytes, &len) != 0) {
            return kUnreadable;
        }
        s.text(k, bytes, static_cast<size_t>(len));
        slab_cbcontext_free(bytes, __FILE__, __LINE__);
    }
    return 0;
}

// A field of a message of table T, by its number; one we do not know is refused.
template <class T, class Sink>
inline int zel_read_field(const protobuf_decoder_field *f, uint32_t id, Sink &s) {
    int rc = kUnreadable;
    by_number<T>(f->field_number, [&](auto row) {
        using R = decltype(row);
        rc = zel_read<T, R>(f, key(id, R::kNumber), s);
    });
    return rc;
}

// The table of the field's message by its place, then the field.
template <class Sink, class... Ts, size_t... Places>
inline int zel_read_in(Types<Ts...>, std::index_sequence<Places...>, uint8_t place,
                       const protobuf_decoder_field *f, uint32_t id, Sink &s) {
    int rc = kUnreadable;
    ((place == Places && (rc = zel_read_field<Ts>(f, id, s), true)) || ...);
    return rc;
}

// Every value through a reader, as a caller's callback reads it: by message, then
// by field number.
template <class Root, class Sink>
inline int zel_field(protobuf_decoder *, protobuf_decoder_field *f, void *user_data) {
    const auto &r = *static_cast<const ZelReading<Sink> *>(user_data);
    constexpr auto tables = tables_of<Root>();
    if constexpr (!holds_messages<Root>()) {
        return zel_read_field<Root>(f, 0, *r.sink); // the main message is all there is
    }
    const auto id = static_cast<uint32_t>(f->msg->id);
    if constexpr (std::is_same_v<decltype(tables), const Types<Root>>) {
        return zel_read_field<Root>(f, id, *r.sink);
    } else {
        return zel_read_in(tables, std::make_index_sequence<count(tables)>{}, r.tables[id], f, id,
                           *r.sink);
    }
}

// A decoder registered once: the main message as [0], and every nested message of
// the layout by its path.
template <class Root, class Sink> class ZelDecoder {
  public:
    ZelDecoder(const Layout &layout, Sink &sink) : reading_{layout.table.data(), &sink} {
        ZB_OK(protobuf_decoder_init(&dec_, nullptr, &zel_field<Root, Sink>, &reading_));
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

template <class T, class Sink>
inline void pz_read(protozero::pbf_reader m, uint32_t id, uint32_t &next_id, Sink &s);

// One field of a message of table T, with the typed getter of its kind.
template <class T, class R, class Sink>
inline void pz_get(protozero::pbf_reader &m, uint32_t id, uint32_t &next_id, Sink &s) {
    const uint32_t k = key(id, R::kNumber);
    if constexpr (R::kKind == Kind::kBool) {
        s.number(k, m.get_bool() ? 1 : 0);
    } else if constexpr (R::kKind == Kind::kEnum) {
        s.number(k, static_cast<uint32_t>(m.get_enum()));
    } else if constexpr (R::kKind == Kind::kUint32) {
        s.number(k, m.get_uint32());
    } else if constexpr (R::kKind == Kind::kUint64) {
        s.number(k, m.get_uint64());
    } else if constexpr (R::kKind == Kind::kFixed32) {
        s.number(k, m.get_fixed32());
    } else if constexpr (R::kKind == Kind::kFixed64) {
        s.number(k, m.get_fixed64());
    } else if constexpr (R::kKind == Kind::kMessage) {
        const uint32_t child = ++next_id;
        pz_read<typename R::Sub>(m.get_message(), child, next_id, s);
    } else if constexpr (!T::kCopyText) {
        protozero::data_view v = m.get_view();
        s.text(k, v.data(), v.size());
    } else if constexpr (R::kKind == Kind::kString) {
        std::string text = m.get_string();
        ZB_CHECK(valid_utf8(text.data(), text.size()));
        s.text(k, text.data(), text.size());
    } else {
        std::string bytes = m.get_bytes();
        s.text(k, bytes.data(), bytes.size());
    }
}

// Every value with the typed getters, by field number; nested messages are
// numbered in the order they are met, the main message being 0.
template <class T, class Sink>
inline void pz_read(protozero::pbf_reader m, uint32_t id, uint32_t &next_id, Sink &s) {
    while (m.next()) {
        if (!by_number<T>(m.tag(),
                          [&](auto row) { pz_get<T, decltype(row)>(m, id, next_id, s); })) {
            m.skip();
        }
    }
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
// protobuf-c: the struct points into our data; nested structs come from a block
// on the stack, as a C caller's locals would.

class Arena {
  public:
    template <class X> X *take(size_t count) {
        const size_t at = (used_ + alignof(X) - 1) / alignof(X) * alignof(X);
        ZB_CHECK(at + count * sizeof(X) <= sizeof block_);
        used_ = at + count * sizeof(X);
        return new (block_ + at) X[count];
    }

  private:
    alignas(16) unsigned char block_[4096];
    size_t used_ = 0;
};

template <class T>
inline void pbc_fill(typename T::Pbc &m, const typename T::Data &d, Arena &arena) {
    each_row(typename T::Rows{}, [&](auto row) {
        using R = decltype(row);
        auto &to = R::of(m);
        const auto &v = R::of(d);
        if constexpr (R::kKind == Kind::kMessage) {
            if (const auto *c = child_of(v)) {
                using Sub = typename R::Sub;
                auto *sub = arena.take<typename Sub::Pbc>(1);
                protobuf_c_message_init(Sub::pbc(), sub);
                pbc_fill<Sub>(*sub, *c, arena);
                to = sub;
            }
        } else if constexpr (R::kRepeated && R::kKind == Kind::kString) {
            char **texts = arena.take<char *>(v.size());
            for (size_t i = 0; i < v.size(); ++i) {
                ZB_CHECK(valid_utf8(v[i].data(), v[i].size()));
                texts[i] = const_cast<char *>(v[i].c_str());
            }
            to = texts;
            R::pbc_count(m) = v.size();
        } else if constexpr (R::kRepeated) {
            to = const_cast<std::remove_reference_t<decltype(to)>>(v.data());
            R::pbc_count(m) = v.size();
        } else if constexpr (R::kKind == Kind::kString) {
            if constexpr (T::kCopyText) {
                ZB_CHECK(valid_utf8(v.data(), v.size()));
            }
            to = const_cast<char *>(v.c_str());
        } else if constexpr (R::kKind == Kind::kBytes) {
            to.len = v.size();
            to.data = reinterpret_cast<uint8_t *>(const_cast<char *>(v.data()));
        } else {
            to = static_cast<std::remove_reference_t<decltype(to)>>(v);
        }
    });
}

// ---------------------------------------------------------------------------
// nanopb: values copied into the struct's fixed arrays; callbacks where the data
// has no bound.

template <class T> inline void npb_fill(typename T::Npb &m, const typename T::Data &d);

template <class T, class R>
inline bool npb_encode_callback(pb_ostream_t *stream, const pb_field_t *field, void *const *arg) {
    if (!pb_encode_tag_for_field(stream, field)) {
        return false;
    }
    if constexpr (R::kKind == Kind::kMessage) {
        using Sub = typename R::Sub;
        typename Sub::Npb sub = {};
        npb_fill<Sub>(sub, *static_cast<const typename Sub::Data *>(*arg));
        return pb_encode_submessage(stream, Sub::npb(), &sub);
    } else {
        const auto &v = *static_cast<const std::string *>(*arg);
        return pb_encode_string(stream, reinterpret_cast<const pb_byte_t *>(v.data()), v.size());
    }
}

template <class X, size_t N> inline void npb_copy_text(X (&to)[N], const std::string &v) {
    ZB_CHECK(v.size() < N);
    std::memcpy(to, v.c_str(), v.size() + 1);
}

template <class T> inline void npb_fill(typename T::Npb &m, const typename T::Data &d) {
    each_row(typename T::Rows{}, [&](auto row) {
        using R = decltype(row);
        auto &to = R::of(m);
        const auto &v = R::of(d);
        if constexpr (kNpbCallback<R, typename T::Npb>) {
            if constexpr (R::kKind == Kind::kMessage) {
                if (const auto *c = child_of(v)) {
                    to.funcs.encode = &npb_encode_callback<T, R>;
                    to.arg = const_cast<typename R::Sub::Data *>(c);
                }
            } else {
                to.funcs.encode = &npb_encode_callback<T, R>;
                to.arg = const_cast<std::string *>(&v);
            }
        } else if constexpr (R::kKind == Kind::kMessage) {
            R::npb_has(m) = true;
            npb_fill<typename R::Sub>(to, v);
        } else if constexpr (R::kRepeated) {
            ZB_CHECK(v.size() <= std::extent_v<std::remove_reference_t<decltype(to)>>);
            R::npb_count(m) = static_cast<pb_size_t>(v.size());
            for (size_t i = 0; i < v.size(); ++i) {
                if constexpr (R::kKind == Kind::kString) {
                    ZB_CHECK(valid_utf8(v[i].data(), v[i].size()));
                    npb_copy_text(to[i], v[i]);
                } else {
                    to[i] = v[i];
                }
            }
        } else if constexpr (R::kKind == Kind::kString) {
            if constexpr (T::kCopyText) {
                ZB_CHECK(valid_utf8(v.data(), v.size()));
            }
            npb_copy_text(to, v);
        } else if constexpr (R::kKind == Kind::kBytes) {
            ZB_CHECK(v.size() <= sizeof to.bytes);
            to.size = static_cast<pb_size_t>(v.size());
            std::memcpy(to.bytes, v.data(), v.size());
        } else {
            to = static_cast<std::remove_reference_t<decltype(to)>>(v);
        }
    });
}

// The decode callbacks' argument: where values go, and the message's id.
template <class Sink> struct NpbReading {
    Sink *sink;
    uint32_t *next_id;
    uint32_t id;
};

template <class T, class Sink> inline void npb_arm(typename T::Npb &m, NpbReading<Sink> &r);

template <class T, class R, class Sink>
inline bool npb_decode_callback(pb_istream_t *stream, const pb_field_t *, void **arg) {
    auto &r = *static_cast<NpbReading<Sink> *>(*arg);
    if constexpr (R::kKind == Kind::kMessage) {
        using Sub = typename R::Sub;
        typename Sub::Npb sub = {};
        NpbReading<Sink> inner{r.sink, r.next_id, ++*r.next_id};
        npb_arm<Sub>(sub, inner);
        if (!pb_decode(stream, Sub::npb(), &sub)) {
            return false;
        }
        walk<Sub, NpbAccess>(sub, inner.id, *r.next_id, *r.sink);
        return true;
    } else {
        const size_t len = stream->bytes_left;
        auto *copy = static_cast<pb_byte_t *>(std::malloc(len == 0 ? 1 : len));
        ZB_CHECK(copy != nullptr);
        const bool ok = pb_read(stream, copy, len) &&
                        (R::kKind != Kind::kString || !T::kCopyText || valid_utf8(copy, len));
        if (ok) {
            r.sink->text(key(r.id, R::kNumber), copy, len);
        }
        std::free(copy);
        return ok;
    }
}

template <class T, class Sink> inline void npb_arm(typename T::Npb &m, NpbReading<Sink> &r) {
    each_row(typename T::Rows{}, [&](auto row) {
        using R = decltype(row);
        if constexpr (kNpbCallback<R, typename T::Npb>) {
            R::of(m).funcs.decode = &npb_decode_callback<T, R, Sink>;
            R::of(m).arg = &r;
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
        lay_out<T, T>(layout_, data_, 0, path);
        Captured zel;
        encode_zel(zel);
        input_ = zel.bytes;
        npb_out_.resize(input_.size());
        if (decodes_) {
            zel_dec_ = std::make_unique<ZelDecoder<T, Checksum>>(layout_, sum_);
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
    template <class Use> void encode_pbc(Use &&use) const {
        Arena arena;
        typename T::Pbc message;
        protobuf_c_message_init(T::pbc(), &message);
        pbc_fill<T>(message, data_, arena);
        const size_t size = protobuf_c_message_get_packed_size(&message.base);
        auto *out = static_cast<uint8_t *>(std::malloc(size));
        ZB_CHECK(out != nullptr);
        ZB_CHECK(protobuf_c_message_pack(&message.base, out) == size);
        use(out, size);
        std::free(out);
    }
    template <class Use> void encode_npb(Use &&use) {
        typename T::Npb message = {};
        npb_fill<T>(message, data_);
        pb_ostream_t stream = pb_ostream_from_buffer(npb_out_.data(), npb_out_.size());
        ZB_CHECK(pb_encode(&stream, T::npb(), &message));
        use(npb_out_.data(), stream.bytes_written);
    }

    template <class Sink> void read_pz(const std::string &in, Sink &s) const {
        uint32_t next_id = 0;
        pz_read<T>(protozero::pbf_reader{in}, 0, next_id, s);
    }
    template <class Sink> void read_pb(const std::string &in, Sink &s) const {
        typename T::Pb message;
        ZB_CHECK(message.ParseFromArray(in.data(), static_cast<int>(in.size())));
        uint32_t next_id = 0;
        walk<T, PbAccess>(message, 0, next_id, s);
    }
    template <class Sink> void read_pbc(const std::string &in, Sink &s) const {
        ProtobufCMessage *unpacked = protobuf_c_message_unpack(
            T::pbc(), nullptr, in.size(), reinterpret_cast<const uint8_t *>(in.data()));
        ZB_CHECK(unpacked != nullptr);
        uint32_t next_id = 0;
        walk<T, PbcAccess>(*reinterpret_cast<const typename T::Pbc *>(unpacked), 0, next_id, s);
        protobuf_c_message_free_unpacked(unpacked, nullptr);
    }
    template <class Sink> void read_npb(const std::string &in, Sink &s) const {
        typename T::Npb message = {};
        uint32_t next_id = 0;
        NpbReading<Sink> reading{&s, &next_id, 0};
        npb_arm<T>(message, reading);
        pb_istream_t stream =
            pb_istream_from_buffer(reinterpret_cast<const pb_byte_t *>(in.data()), in.size());
        ZB_CHECK(pb_decode(&stream, T::npb(), &message));
        walk<T, NpbAccess>(message, 0, next_id, s);
    }

    void verify() {
        const size_t live = slab_live_blocks();
        const std::string &zel = input_;

        // Every encoder writes zelprotobuf's bytes, with two exceptions that
        // libprotobuf reads back as the same values: the schema-based peers write
        // repeated fields grouped by field number, so where the case writes them by
        // turns their bytes differ (libprotobuf's and protobuf-c's are as long);
        // nanopb packs every repeated number into one field.
        Captured pz, pz_reused, pb, pbc, npb;
        encode_pz(pz);
        encode_pz_reused(pz_reused);
        encode_pz_reused(pz_reused); // the second use is the one the timing sees
        encode_pb(pb);
        encode_pbc(pbc);
        encode_npb(npb);
        Collector zel_read_back;
        read_pb(zel, zel_read_back);
        for (const auto &[library, bytes] :
             {std::pair{"protozero", &pz.bytes}, std::pair{"protozero_reused", &pz_reused.bytes},
              std::pair{"libprotobuf", &pb.bytes}, std::pair{"protobuf-c", &pbc.bytes},
              std::pair{"nanopb", &npb.bytes}}) {
            const std::string what = name_ + "/encode/" + library;
            const bool packs = std::strcmp(library, "nanopb") == 0 && layout_.repeated_numbers;
            const bool groups = std::strcmp(library, "protozero") != 0 &&
                                std::strcmp(library, "protozero_reused") != 0 && T::kByTurns;
            if (!packs && !groups) {
                check_same_bytes(what.c_str(), zel, *bytes);
                continue;
            }
            if (!packs && zel.size() != bytes->size()) {
                std::fprintf(stderr, "%s: %zu bytes expected, %zu written\n", what.c_str(),
                             zel.size(), bytes->size());
                fail("encoders disagree on the length", __FILE__, __LINE__);
            }
            Collector values;
            read_pb(*bytes, values);
            check_same_values(what.c_str(), zel_read_back, values);
        }

        // Every reader finds every value in what zelprotobuf wrote (which the peers
        // also wrote); zelprotobuf's own decoder where the case decodes with it (16
        // levels are more than its registry can enter).
        Collector expected;
        uint32_t next_id = 0;
        walk<T, OursAccess>(data_, 0, next_id, expected);
        ZB_CHECK(static_cast<int>(expected.items.size() + layout_.nested.size()) == layout_.fields);
        const std::string what = name_ + "/decode/";
        Collector pz_values, pb_values, pbc_values, npb_values;
        read_pz(zel, pz_values);
        read_pb(zel, pb_values);
        read_pbc(zel, pbc_values);
        read_npb(zel, npb_values);
        check_same_values((what + "protozero").c_str(), expected, pz_values);
        check_same_values((what + "libprotobuf").c_str(), expected, pb_values);
        check_same_values((what + "protobuf-c").c_str(), expected, pbc_values);
        check_same_values((what + "nanopb").c_str(), expected, npb_values);
        if (decodes_) {
            Collector zel_values;
            ZelDecoder<T, Collector>(layout_, zel_values).decode(zel);
            check_same_values((what + "zelprotobuf").c_str(), expected, zel_values);

            // The timed readers themselves end with the same checksum.
            Checksum want;
            next_id = 0;
            walk<T, OursAccess>(data_, 0, next_id, want);
            for (auto [library, read] : {std::pair{"zelprotobuf", &Case::decode_zel},
                                         std::pair{"protozero", &Case::decode_pz},
                                         std::pair{"libprotobuf", &Case::decode_pb},
                                         std::pair{"protobuf-c", &Case::decode_pbc},
                                         std::pair{"nanopb", &Case::decode_npb}}) {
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
            r.add(e + "protobuf-c", fields, bytes, [this] { encode_pbc(Discard{&out_total_}); });
            r.add(e + "nanopb", fields, bytes, [this] { encode_npb(Discard{&out_total_}); });
        }
        if (decodes_) {
            const std::string d = name_ + "/decode/";
            r.add(d + "zelprotobuf", fields, bytes, [this] { decode_zel(); });
            r.add(d + "protozero", fields, bytes, [this] { decode_pz(); });
            r.add(d + "libprotobuf", fields, bytes, [this] { decode_pb(); });
            r.add(d + "protobuf-c", fields, bytes, [this] { decode_pbc(); });
            r.add(d + "nanopb", fields, bytes, [this] { decode_npb(); });
        }
    }

    // What the timings leave behind, so that none of it is dead code.
    uint64_t residue() const { return sum_.sum + out_total_; }

  protected:
    void decode_zel() { zel_dec_->decode(input_); }
    void decode_pz() { read_pz(input_, sum_); }
    void decode_pb() { read_pb(input_, sum_); }
    void decode_pbc() { read_pbc(input_, sum_); }
    void decode_npb() { read_npb(input_, sum_); }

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

    std::unique_ptr<ZelDecoder<T, Checksum>> zel_dec_;
    std::string reused_;
    std::vector<uint8_t> npb_out_; // nanopb writes into a buffer its caller holds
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
