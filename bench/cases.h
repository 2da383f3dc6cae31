// The benchmark cases. Each case holds one message as plain data and writes it, or
// reads it back, with zelprotobuf, protozero and libprotobuf's generated code, the
// way a caller of each library would. verify() runs every variant once and stops
// the program unless they all agree; ops() hands the variants to a registrar
// (Google Benchmark, or the instruction-count driver) under names of the form
// <case>/<direction>/<library>.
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
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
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
// The three ways of writing a message, shared by every case.

// The whole life of a zelprotobuf encoder, as a caller lives it.
template <class Fill, class Use> inline void zel_encode(Fill &&fill, Use &&use) {
    protobuf_encoder enc;
    ZB_OK(protobuf_encoder_init(&enc));
    ZB_OK(protobuf_encoder_append_main_msg(&enc));
    fill(enc);
    uint8_t *out = nullptr;
    uint32_t len = 0;
    ZB_OK(protobuf_encoder_encode(&enc, &out, &len));
    use(out, size_t{len});
    slab_cbcontext_free(out, __FILE__, __LINE__);
    protobuf_encoder_exit(&enc);
}

template <class Fill, class Use>
inline void pz_encode(std::string &buffer, Fill &&fill, Use &&use) {
    {
        protozero::pbf_writer writer{buffer};
        fill(writer);
    }
    use(reinterpret_cast<const uint8_t *>(buffer.data()), buffer.size());
}

template <class Fill, class Use> inline void pz_encode_fresh(Fill &&fill, Use &&use) {
    std::string buffer;
    pz_encode(buffer, fill, use);
}

template <class Fill, class Use>
inline void pz_encode_reused(std::string &buffer, Fill &&fill, Use &&use) {
    buffer.clear();
    pz_encode(buffer, fill, use);
}

template <class Message, class Fill, class Use> inline void pb_encode(Fill &&fill, Use &&use) {
    Message message;
    fill(message);
    const size_t size = message.ByteSizeLong();
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    ZB_CHECK(message.SerializeToArray(out.get(), static_cast<int>(size)));
    use(out.get(), size);
}

template <class Message, class Walk> inline void pb_decode(const std::string &in, Walk &&walk) {
    Message message;
    ZB_CHECK(message.ParseFromArray(in.data(), static_cast<int>(in.size())));
    walk(message);
}

// A zelprotobuf decoder registered once: the main message as [0], and nested ones
// by their paths below it.
class ZelDecoder {
  public:
    ZelDecoder(protobuf_decoder_field_cb field_cb, void *user_data) {
        ZB_OK(protobuf_decoder_init(&dec_, nullptr, field_cb, user_data));
        ZB_OK(protobuf_decoder_append_msg(&dec_, 0, nullptr, 0, -1));
    }
    ~ZelDecoder() { protobuf_decoder_exit(&dec_); }
    ZelDecoder(const ZelDecoder &) = delete;
    ZelDecoder &operator=(const ZelDecoder &) = delete;

    // `path` starts below the root: {9} is the message in field 9 of the main one.
    void add(int32_t id, std::initializer_list<int> path) { add(id, std::vector<int>(path)); }
    void add(int32_t id, const std::vector<int> &path) {
        // The path goes in as a fixed run of arguments; the first negative one ends it.
        std::array<int, PROTOBUF_DECODER_MAX_PATH> a;
        a.fill(-1);
        ZB_CHECK(path.size() < a.size());
        a[0] = 0;
        std::copy(path.begin(), path.end(), a.begin() + 1);
        ZB_OK(protobuf_decoder_append_msg(&dec_, id, nullptr, a[0], a[1], a[2], a[3], a[4], a[5],
                                          a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14],
                                          -1));
    }
    void decode(const std::string &in) {
        ZB_OK(protobuf_decoder_decode(&dec_, reinterpret_cast<const uint8_t *>(in.data()),
                                      static_cast<uint32_t>(in.size())));
    }

  private:
    protobuf_decoder dec_;
};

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

// One message encoded by every variant must give the bytes of zelprotobuf's.
// libprotobuf writes repeated fields grouped by field number: where the case
// interleaves them (`grouped` false), its bytes must be as long and read back as
// the same values instead.
template <class ReadBack>
inline void check_encoders(const char *name, const std::string &zel,
                           const std::vector<std::pair<const char *, std::string>> &peers,
                           bool grouped, ReadBack &&read_back) {
    for (const auto &peer : peers) {
        std::string what = std::string(name) + "/encode/" + peer.first;
        bool reorders = !grouped && std::strcmp(peer.first, "libprotobuf") == 0;
        if (!reorders) {
            check_same_bytes(what.c_str(), zel, peer.second);
            continue;
        }
        ZB_CHECK(zel.size() == peer.second.size());
        Collector a, b;
        read_back(zel, a);
        read_back(peer.second, b);
        check_same_values(what.c_str(), a, b);
    }
}

// ---------------------------------------------------------------------------
// What every case does with its message. A case C provides:
//   using Message (its libprotobuf type); kGrouped (false when it interleaves field
//   numbers, which libprotobuf writes grouped);
//   fill(protobuf_encoder &), fill(protozero::pbf_writer &), fill(Message &);
//   expected(Sink &): the values every reader must find;
//   register_messages(ZelDecoder &): the nested messages its decoder enters;
//   zel_field<Sink>: its field callback; pz_read<Sink>(bytes, sink) and
//   pb_read<Sink>(message, sink): the peers' reading loops;
// and may add extra_verify() and extra_ops(R &).

template <class C> class Case {
  public:
    Case(std::string name, int fields, bool encodes, bool decodes)
        : name_(std::move(name)), fields_(fields), encodes_(encodes), decodes_(decodes) {}
    Case(const Case &) = delete;
    Case &operator=(const Case &) = delete;

    const std::string &name() const { return name_; }

    // The decoder registers once, outside any timing, and reads what zelprotobuf
    // writes; the comparison makes sure that every library writes the same.
    void setup() {
        if (decodes_) {
            zel_dec_ = std::make_unique<ZelDecoder>(&C::template zel_field<Checksum>, &sum_);
            self().register_messages(*zel_dec_);
        }
        Captured zel;
        encode_zel(zel);
        input_ = zel.bytes;
    }

    template <class Use> void encode_zel(Use &&use) const {
        zel_encode([this](protobuf_encoder &e) { self().fill(e); }, use);
    }
    template <class Use> void encode_pz(Use &&use) const {
        pz_encode_fresh([this](protozero::pbf_writer &w) { self().fill(w); }, use);
    }
    template <class Use> void encode_pz_reused(Use &&use) {
        pz_encode_reused(
            reused_, [this](protozero::pbf_writer &w) { self().fill(w); }, use);
    }
    template <class Use> void encode_pb(Use &&use) const {
        pb_encode<typename C::Message>([this](typename C::Message &m) { self().fill(m); }, use);
    }

    void decode_zel() { zel_dec_->decode(input_); }
    void decode_pz() { C::pz_read(input_, sum_); }
    void decode_pb() {
        pb_decode<typename C::Message>(
            input_, [this](const typename C::Message &m) { C::pb_read(m, sum_); });
    }

    void verify() {
        const size_t live = slab_live_blocks();
        const std::string &zel = input_;

        Captured pz, pz_reused, pb;
        encode_pz(pz);
        encode_pz_reused(pz_reused);
        encode_pz_reused(pz_reused); // the second use is the one the timing sees
        encode_pb(pb);
        check_encoders(name_.c_str(), zel,
                       {{"protozero", pz.bytes},
                        {"protozero_reused", pz_reused.bytes},
                        {"libprotobuf", pb.bytes}},
                       C::kGrouped, [](const std::string &in, Collector &c) { C::pz_read(in, c); });

        // Every reader, zelprotobuf's through a decoder of its own, finds every value.
        // Every reader finds every value in what zelprotobuf wrote (which the peers
        // also wrote); zelprotobuf's own decoder where the case decodes with it (16
        // levels are more than its registry can enter).
        Collector expected, pz_values, pb_values;
        self().expected(expected);
        ZB_CHECK(static_cast<int>(expected.items.size()) + self().submessages() == fields_);
        C::pz_read(zel, pz_values);
        pb_decode<typename C::Message>(
            zel, [&](const typename C::Message &m) { C::pb_read(m, pb_values); });
        const std::string what = name_ + "/decode/";
        check_same_values((what + "protozero").c_str(), expected, pz_values);
        check_same_values((what + "libprotobuf").c_str(), expected, pb_values);
        if (decodes_) {
            Collector zel_values;
            {
                ZelDecoder d(&C::template zel_field<Collector>, &zel_values);
                self().register_messages(d);
                d.decode(zel);
            }
            check_same_values((what + "zelprotobuf").c_str(), expected, zel_values);

            // The timed readers themselves end with the same checksum.
            Checksum want;
            self().expected(want);
            for (auto [library, read] : {std::pair{"zelprotobuf", &Case::decode_zel},
                                         std::pair{"protozero", &Case::decode_pz},
                                         std::pair{"libprotobuf", &Case::decode_pb}}) {
                sum_.sum = 0;
                (this->*read)();
                check_same_sum((what + library).c_str(), want.sum, sum_.sum);
            }
        }
        self().extra_verify();
        ZB_CHECK(slab_live_blocks() == live);
        std::fprintf(stderr, "verified %-8s %5d fields, %8zu bytes: same bytes, same values\n",
                     name_.c_str(), fields_, zel.size());
    }

    template <class R> void ops(R &r) {
        const size_t bytes = input_.size();
        if (encodes_) {
            const std::string e = name_ + "/encode/";
            r.add(e + "zelprotobuf", fields_, bytes, [this] { encode_zel(Discard{&out_total_}); });
            r.add(e + "protozero", fields_, bytes, [this] { encode_pz(Discard{&out_total_}); });
            r.add(e + "protozero_reused", fields_, bytes,
                  [this] { encode_pz_reused(Discard{&out_total_}); });
            r.add(e + "libprotobuf", fields_, bytes, [this] { encode_pb(Discard{&out_total_}); });
        }
        if (decodes_) {
            const std::string d = name_ + "/decode/";
            r.add(d + "zelprotobuf", fields_, bytes, [this] { decode_zel(); });
            r.add(d + "protozero", fields_, bytes, [this] { decode_pz(); });
            r.add(d + "libprotobuf", fields_, bytes, [this] { decode_pb(); });
        }
        self().extra_ops(r);
    }

    // What the timings leave behind, so that none of it is dead code.
    uint64_t residue() const { return sum_.sum + out_total_; }

    // Hooks a case may hide with its own.
    void extra_verify() {}
    template <class R> void extra_ops(R &) {}
    // Nested messages count as fields of their parent: the field count of a case
    // is its leaf values plus its nested messages.
    int submessages() const { return 0; }

  protected:
    std::string name_;
    int fields_;
    bool encodes_;
    bool decodes_;
    Checksum sum_;
    std::string input_;

  private:
    C &self() { return static_cast<C &>(*this); }
    const C &self() const { return static_cast<const C &>(*this); }

    std::unique_ptr<ZelDecoder> zel_dec_;
    std::string reused_;
    uint64_t out_total_ = 0;
};

// ---------------------------------------------------------------------------
// record: the 22-field record, eight top-level fields of every type and three
// nested messages (5 uint32 counters; two spans of two fixed64 and a string).

class RecordCase : public Case<RecordCase> {
  public:
    using Message = zelbench::Record;
    static constexpr bool kGrouped = true;
    // Message ids on the decoder side are the field numbers the messages sit in.
    enum : uint32_t { kMain = 0, kCounters = 9, kFirst = 10, kSecond = 11 };

    struct Span {
        uint64_t start;
        uint64_t end;
        std::string label;
    };

    RecordCase() : Case("record", 22, true, true) { setup(); }
    int submessages() const { return 3; }

    // The values, written as a caller of each library writes them.
    void fill(protobuf_encoder &e) const {
        ZB_OK(protobuf_encoder_append_bool(&e, 1, nullptr, active_));
        ZB_OK(protobuf_encoder_append_enumval(&e, 2, nullptr, kind_));
        ZB_OK(protobuf_encoder_append_uint32(&e, 3, nullptr, &id_));
        ZB_OK(protobuf_encoder_append_uint64(&e, 4, nullptr, &serial_));
        ZB_OK(protobuf_encoder_append_fixed32(&e, 5, nullptr, &address_));
        ZB_OK(protobuf_encoder_append_fixed64(&e, 6, nullptr, &stamp_));
        ZB_OK(protobuf_encoder_append_string(&e, 7, nullptr, name_.c_str()));
        ZB_OK(protobuf_encoder_append_bytes(&e, 8, nullptr, token_.data(), token_.size()));
        ZB_OK(protobuf_encoder_append_submsg_start(&e, 9));
        for (int i = 0; i < 5; ++i) {
            ZB_OK(protobuf_encoder_append_uint32(&e, i + 1, nullptr, &counters_[i]));
        }
        ZB_OK(protobuf_encoder_append_submsg_end(&e));
        fill_span(e, 10, first_);
        fill_span(e, 11, second_);
    }
    static void fill_span(protobuf_encoder &e, int field, const Span &s) {
        ZB_OK(protobuf_encoder_append_submsg_start(&e, field));
        ZB_OK(protobuf_encoder_append_fixed64(&e, 1, nullptr, &s.start));
        ZB_OK(protobuf_encoder_append_fixed64(&e, 2, nullptr, &s.end));
        ZB_OK(protobuf_encoder_append_string(&e, 3, nullptr, s.label.c_str()));
        ZB_OK(protobuf_encoder_append_submsg_end(&e));
    }

    void fill(protozero::pbf_writer &w) const {
        w.add_bool(1, active_);
        w.add_enum(2, kind_);
        w.add_uint32(3, id_);
        w.add_uint64(4, serial_);
        w.add_fixed32(5, address_);
        w.add_fixed64(6, stamp_);
        w.add_string(7, name_);
        w.add_bytes(8, token_);
        {
            protozero::pbf_writer c{w, 9};
            for (uint32_t i = 0; i < 5; ++i) {
                c.add_uint32(i + 1, counters_[i]);
            }
        }
        fill_span(w, 10, first_);
        fill_span(w, 11, second_);
    }
    static void fill_span(protozero::pbf_writer &w, protozero::pbf_tag_type field, const Span &s) {
        protozero::pbf_writer sub{w, field};
        sub.add_fixed64(1, s.start);
        sub.add_fixed64(2, s.end);
        sub.add_string(3, s.label);
    }

    void fill(zelbench::Record &m) const {
        m.set_active(active_);
        m.set_kind(static_cast<zelbench::Kind>(kind_));
        m.set_id(id_);
        m.set_serial(serial_);
        m.set_address(address_);
        m.set_stamp(stamp_);
        m.set_name(name_);
        m.set_token(token_);
        zelbench::Counters *c = m.mutable_counters();
        c->set_received(counters_[0]);
        c->set_sent(counters_[1]);
        c->set_dropped(counters_[2]);
        c->set_retried(counters_[3]);
        c->set_errors(counters_[4]);
        fill_span(m.mutable_first(), first_);
        fill_span(m.mutable_second(), second_);
    }
    static void fill_span(zelbench::Span *m, const Span &s) {
        m->set_start(s.start);
        m->set_end(s.end);
        m->set_label(s.label);
    }

    // What every reader must find.
    template <class Sink> void expected(Sink &s) const {
        s.number(key(kMain, 1), active_ ? 1 : 0);
        s.number(key(kMain, 2), static_cast<uint32_t>(kind_));
        s.number(key(kMain, 3), id_);
        s.number(key(kMain, 4), serial_);
        s.number(key(kMain, 5), address_);
        s.number(key(kMain, 6), stamp_);
        s.text(key(kMain, 7), name_.data(), name_.size());
        s.text(key(kMain, 8), token_.data(), token_.size());
        for (uint32_t i = 0; i < 5; ++i) {
            s.number(key(kCounters, i + 1), counters_[i]);
        }
        for (const auto &[id, span] : {std::pair{kFirst, &first_}, std::pair{kSecond, &second_}}) {
            s.number(key(id, 1), span->start);
            s.number(key(id, 2), span->end);
            s.text(key(id, 3), span->label.data(), span->label.size());
        }
    }

    static void register_messages(ZelDecoder &d) {
        d.add(kCounters, {9});
        d.add(kFirst, {10});
        d.add(kSecond, {11});
    }

    // Every value through a reader; strings and bytes stay in the buffer.
    template <class Sink>
    static int zel_field(protobuf_decoder *, protobuf_decoder_field *f, void *user_data) {
        Sink &s = *static_cast<Sink *>(user_data);
        const uint32_t k = key(static_cast<uint32_t>(f->msg->id), f->field_number);
        switch (k) {
        case key(kMain, 1): {
            bool v;
            if (protobuf_decoder_read_bool(f, nullptr, &v) != 0) {
                return kUnreadable;
            }
            s.number(k, v ? 1 : 0);
            return 0;
        }
        case key(kMain, 2): {
            int32_t v;
            if (protobuf_decoder_read_enumval(f, nullptr, &v) != 0) {
                return kUnreadable;
            }
            s.number(k, static_cast<uint32_t>(v));
            return 0;
        }
        case key(kMain, 3):
        case key(kCounters, 1):
        case key(kCounters, 2):
        case key(kCounters, 3):
        case key(kCounters, 4):
        case key(kCounters, 5): {
            uint32_t v;
            if (protobuf_decoder_read_uint32(f, nullptr, &v) != 0) {
                return kUnreadable;
            }
            s.number(k, v);
            return 0;
        }
        case key(kMain, 4): {
            uint64_t v;
            if (protobuf_decoder_read_uint64(f, nullptr, &v) != 0) {
                return kUnreadable;
            }
            s.number(k, v);
            return 0;
        }
        case key(kMain, 5): {
            uint32_t v;
            if (protobuf_decoder_read_fixed32(f, nullptr, &v) != 0) {
                return kUnreadable;
            }
            s.number(k, v);
            return 0;
        }
        case key(kMain, 6):
        case key(kFirst, 1):
        case key(kFirst, 2):
        case key(kSecond, 1):
        case key(kSecond, 2): {
            uint64_t v;
            if (protobuf_decoder_read_fixed64(f, nullptr, &v) != 0) {
                return kUnreadable;
            }
            s.number(k, v);
            return 0;
        }
        case key(kMain, 7):
        case key(kMain, 8):
        case key(kFirst, 3):
        case key(kSecond, 3):
            if (f->wire_type != PROTOBUF_WIRE_LEN) {
                return kUnreadable;
            }
            s.text(k, f->data, static_cast<size_t>(f->value));
            return 0;
        default:
            return kUnreadable;
        }
    }

    template <class Sink> static void pz_read(const std::string &in, Sink &s) {
        protozero::pbf_reader m{in};
        while (m.next()) {
            const uint32_t tag = m.tag();
            switch (tag) {
            case 1:
                s.number(key(kMain, 1), m.get_bool() ? 1 : 0);
                break;
            case 2:
                s.number(key(kMain, 2), static_cast<uint32_t>(m.get_enum()));
                break;
            case 3:
                s.number(key(kMain, 3), m.get_uint32());
                break;
            case 4:
                s.number(key(kMain, 4), m.get_uint64());
                break;
            case 5:
                s.number(key(kMain, 5), m.get_fixed32());
                break;
            case 6:
                s.number(key(kMain, 6), m.get_fixed64());
                break;
            case 7:
            case 8: {
                protozero::data_view v = m.get_view();
                s.text(key(kMain, tag), v.data(), v.size());
                break;
            }
            case 9: {
                protozero::pbf_reader c = m.get_message();
                while (c.next()) {
                    const uint32_t t = c.tag();
                    if (t >= 1 && t <= 5) {
                        s.number(key(kCounters, t), c.get_uint32());
                    } else {
                        c.skip();
                    }
                }
                break;
            }
            case 10:
            case 11:
                pz_read_span(m.get_message(), tag, s);
                break;
            default:
                m.skip();
            }
        }
    }
    template <class Sink> static void pz_read_span(protozero::pbf_reader m, uint32_t id, Sink &s) {
        while (m.next()) {
            switch (m.tag()) {
            case 1:
                s.number(key(id, 1), m.get_fixed64());
                break;
            case 2:
                s.number(key(id, 2), m.get_fixed64());
                break;
            case 3: {
                protozero::data_view v = m.get_view();
                s.text(key(id, 3), v.data(), v.size());
                break;
            }
            default:
                m.skip();
            }
        }
    }

    template <class Sink> static void pb_read(const zelbench::Record &m, Sink &s) {
        s.number(key(kMain, 1), m.active() ? 1 : 0);
        s.number(key(kMain, 2), static_cast<uint32_t>(m.kind()));
        s.number(key(kMain, 3), m.id());
        s.number(key(kMain, 4), m.serial());
        s.number(key(kMain, 5), m.address());
        s.number(key(kMain, 6), m.stamp());
        s.text(key(kMain, 7), m.name().data(), m.name().size());
        s.text(key(kMain, 8), m.token().data(), m.token().size());
        const zelbench::Counters &c = m.counters();
        s.number(key(kCounters, 1), c.received());
        s.number(key(kCounters, 2), c.sent());
        s.number(key(kCounters, 3), c.dropped());
        s.number(key(kCounters, 4), c.retried());
        s.number(key(kCounters, 5), c.errors());
        pb_read_span(m.first(), kFirst, s);
        pb_read_span(m.second(), kSecond, s);
    }
    template <class Sink> static void pb_read_span(const zelbench::Span &m, uint32_t id, Sink &s) {
        s.number(key(id, 1), m.start());
        s.number(key(id, 2), m.end());
        s.text(key(id, 3), m.label().data(), m.label().size());
    }

  private:
    bool active_ = true;
    int32_t kind_ = zelbench::KIND_GATEWAY;
    uint32_t id_ = 4711;
    uint64_t serial_ = 0x00012345'6789ABCDull;
    uint32_t address_ = 0xC0A80017;
    uint64_t stamp_ = 1700000000123456789ull;
    std::string name_ = "sensor-07/kitchen";
    std::string token_ =
        std::string("\x8a\x00\x13\xfe\x42\x00\x99\x7f\x01\x02\xff\x10\x20\x30\x40\x50", 16);
    uint32_t counters_[5] = {1234, 98765, 7, 2, 300000};
    Span first_ = {1700000000000000000ull, 1700000000250000000ull, "warm-up"};
    Span second_ = {1700000000250000000ull, 1700000003600000000ull, "steady state, Grüße"};
};

// ---------------------------------------------------------------------------
// wide: one flat message of 1,000 fields, uint32 in field 1 and fixed64 in field 2
// by turns. The uint32 values have every varint length.

class WideCase : public Case<WideCase> {
  public:
    using Message = zelbench::Wide;
    static constexpr bool kGrouped = false;
    static constexpr int kPairs = 500;

    WideCase() : Case("wide", 2 * kPairs, true, true) {
        Random rnd(1000);
        for (int i = 0; i < kPairs; ++i) {
            small_.push_back(rnd.varint32());
            large_.push_back(rnd.next());
        }
        setup();
    }

    void fill(protobuf_encoder &e) const {
        for (size_t i = 0; i < small_.size(); ++i) {
            ZB_OK(protobuf_encoder_append_uint32(&e, 1, nullptr, &small_[i]));
            ZB_OK(protobuf_encoder_append_fixed64(&e, 2, nullptr, &large_[i]));
        }
    }
    void fill(protozero::pbf_writer &w) const {
        for (size_t i = 0; i < small_.size(); ++i) {
            w.add_uint32(1, small_[i]);
            w.add_fixed64(2, large_[i]);
        }
    }
    void fill(Message &m) const {
        for (size_t i = 0; i < small_.size(); ++i) {
            m.add_small(small_[i]);
            m.add_large(large_[i]);
        }
    }

    template <class Sink> void expected(Sink &s) const {
        for (size_t i = 0; i < small_.size(); ++i) {
            s.number(key(0, 1), small_[i]);
            s.number(key(0, 2), large_[i]);
        }
    }

    static void register_messages(ZelDecoder &) {}

    template <class Sink>
    static int zel_field(protobuf_decoder *, protobuf_decoder_field *f, void *user_data) {
        Sink &s = *static_cast<Sink *>(user_data);
        switch (f->field_number) {
        case 1: {
            uint32_t v;
            if (protobuf_decoder_read_uint32(f, nullptr, &v) != 0) {
                return kUnreadable;
            }
            s.number(key(0, 1), v);
            return 0;
        }
        case 2: {
            uint64_t v;
            if (protobuf_decoder_read_fixed64(f, nullptr, &v) != 0) {
                return kUnreadable;
            }
            s.number(key(0, 2), v);
            return 0;
        }
        default:
            return kUnreadable;
        }
    }

    template <class Sink> static void pz_read(const std::string &in, Sink &s) {
        protozero::pbf_reader m{in};
        while (m.next()) {
            switch (m.tag()) {
            case 1:
                s.number(key(0, 1), m.get_uint32());
                break;
            case 2:
                s.number(key(0, 2), m.get_fixed64());
                break;
            default:
                m.skip();
            }
        }
    }

    template <class Sink> static void pb_read(const Message &m, Sink &s) {
        for (uint32_t v : m.small()) {
            s.number(key(0, 1), v);
        }
        for (uint64_t v : m.large()) {
            s.number(key(0, 2), v);
        }
    }

  private:
    std::vector<uint32_t> small_;
    std::vector<uint64_t> large_;
};

// ---------------------------------------------------------------------------
// deep: a chain of nested messages in field 3, each level holding the same number
// of leaf fields (uint32 in field 1, then fixed64 in field 2) before the next
// level. The same leaves spread over 1 level give the cost per field without the
// depth; with 0 levels they sit in the main message itself.

class DeepCase : public Case<DeepCase> {
  public:
    using Message = zelbench::Deep;
    static constexpr bool kGrouped = true;
    static constexpr int kChild = 3;

    // `levels` nested messages below the main one, `leaves` leaf fields in all.
    DeepCase(std::string name, int levels, int leaves, bool encodes, bool decodes)
        : Case(std::move(name), leaves + levels, encodes, decodes),
          levels_(static_cast<size_t>(levels) + 1) {
        Random rnd(static_cast<uint64_t>(levels) * 100 + static_cast<uint64_t>(leaves));
        const int per_level = levels == 0 ? leaves : leaves / levels;
        ZB_CHECK(levels == 0 || per_level * levels == leaves);
        for (size_t d = levels == 0 ? 0 : 1; d < levels_.size(); ++d) {
            for (int i = 0; i < per_level / 2; ++i) {
                levels_[d].small.push_back(rnd.varint32());
            }
            for (int i = per_level / 2; i < per_level; ++i) {
                levels_[d].large.push_back(rnd.next());
            }
        }
        setup();
    }
    int submessages() const { return static_cast<int>(levels_.size()) - 1; }

    void fill(protobuf_encoder &e) const {
        for (size_t d = 0; d < levels_.size(); ++d) {
            if (d > 0) {
                ZB_OK(protobuf_encoder_append_submsg_start(&e, kChild));
            }
            for (const uint32_t &v : levels_[d].small) {
                ZB_OK(protobuf_encoder_append_uint32(&e, 1, nullptr, &v));
            }
            for (const uint64_t &v : levels_[d].large) {
                ZB_OK(protobuf_encoder_append_fixed64(&e, 2, nullptr, &v));
            }
        }
        for (size_t d = 1; d < levels_.size(); ++d) {
            ZB_OK(protobuf_encoder_append_submsg_end(&e));
        }
    }
    void fill(protozero::pbf_writer &w) const { fill_level(w, 0); }
    void fill_level(protozero::pbf_writer &w, size_t d) const {
        for (uint32_t v : levels_[d].small) {
            w.add_uint32(1, v);
        }
        for (uint64_t v : levels_[d].large) {
            w.add_fixed64(2, v);
        }
        if (d + 1 < levels_.size()) {
            protozero::pbf_writer child{w, kChild};
            fill_level(child, d + 1);
        }
    }
    void fill(Message &m) const {
        Message *level = &m;
        for (size_t d = 0; d < levels_.size(); ++d) {
            if (d > 0) {
                level = level->mutable_child();
            }
            for (uint32_t v : levels_[d].small) {
                level->add_small(v);
            }
            for (uint64_t v : levels_[d].large) {
                level->add_large(v);
            }
        }
    }

    template <class Sink> void expected(Sink &s) const {
        for (size_t d = 0; d < levels_.size(); ++d) {
            const auto id = static_cast<uint32_t>(d);
            for (uint32_t v : levels_[d].small) {
                s.number(key(id, 1), v);
            }
            for (uint64_t v : levels_[d].large) {
                s.number(key(id, 2), v);
            }
        }
    }

    // Every level is registered, by its id = its depth.
    void register_messages(ZelDecoder &dec) const {
        std::vector<int> path;
        for (size_t d = 1; d < levels_.size(); ++d) {
            path.push_back(kChild);
            dec.add(static_cast<int32_t>(d), path);
        }
    }

    template <class Sink>
    static int zel_field(protobuf_decoder *, protobuf_decoder_field *f, void *user_data) {
        Sink &s = *static_cast<Sink *>(user_data);
        const auto id = static_cast<uint32_t>(f->msg->id);
        switch (f->field_number) {
        case 1: {
            uint32_t v;
            if (protobuf_decoder_read_uint32(f, nullptr, &v) != 0) {
                return kUnreadable;
            }
            s.number(key(id, 1), v);
            return 0;
        }
        case 2: {
            uint64_t v;
            if (protobuf_decoder_read_fixed64(f, nullptr, &v) != 0) {
                return kUnreadable;
            }
            s.number(key(id, 2), v);
            return 0;
        }
        default:
            return kUnreadable;
        }
    }

    template <class Sink> static void pz_read(const std::string &in, Sink &s) {
        pz_read_level(protozero::pbf_reader{in}, 0, s);
    }
    template <class Sink> static void pz_read_level(protozero::pbf_reader m, uint32_t id, Sink &s) {
        while (m.next()) {
            switch (m.tag()) {
            case 1:
                s.number(key(id, 1), m.get_uint32());
                break;
            case 2:
                s.number(key(id, 2), m.get_fixed64());
                break;
            case kChild:
                pz_read_level(m.get_message(), id + 1, s);
                break;
            default:
                m.skip();
            }
        }
    }

    template <class Sink> static void pb_read(const Message &m, Sink &s) {
        const Message *level = &m;
        for (uint32_t id = 0;; ++id) {
            for (uint32_t v : level->small()) {
                s.number(key(id, 1), v);
            }
            for (uint64_t v : level->large()) {
                s.number(key(id, 2), v);
            }
            if (!level->has_child()) {
                break;
            }
            level = &level->child();
        }
    }

  private:
    struct Level {
        std::vector<uint32_t> small;
        std::vector<uint64_t> large;
    };
    std::vector<Level> levels_;
};

// ---------------------------------------------------------------------------
// strings: 200 short UTF-8 strings in field 1, every one checked and copied out by
// every reader: read_string, libprotobuf's proto3 string, protozero's get_string
// followed by a check as strict as the platform's. Writers check them as well:
// zelprotobuf and libprotobuf do it themselves, protozero is given the same check.

class StringsCase : public Case<StringsCase> {
  public:
    using Message = zelbench::Strings;
    static constexpr bool kGrouped = true;
    static constexpr int kCount = 200;

    StringsCase() : Case("strings", kCount, true, true) {
        static const char *const words[] = {
            "alpha",  "Grüße", "naïve", "日本", "Ελλάδα", "😀", "x",     "résumé",
            "Москва", "北京",  "data",  "123",  "café",   "-", "ñandú", "Ω",
        };
        Random rnd(200);
        for (int i = 0; i < kCount; ++i) {
            std::string s;
            for (uint32_t n = 1 + rnd.below(3); n > 0; --n) {
                if (!s.empty()) {
                    s += ' ';
                }
                s += words[rnd.below(sizeof words / sizeof words[0])];
            }
            texts_.push_back(s);
        }
        setup();
    }

    void fill(protobuf_encoder &e) const {
        for (const std::string &t : texts_) {
            ZB_OK(protobuf_encoder_append_string(&e, 1, nullptr, t.c_str()));
        }
    }
    void fill(protozero::pbf_writer &w) const {
        for (const std::string &t : texts_) {
            ZB_CHECK(valid_utf8(t.data(), t.size()));
            w.add_string(1, t);
        }
    }
    void fill(Message &m) const {
        for (const std::string &t : texts_) {
            m.add_text(t);
        }
    }

    template <class Sink> void expected(Sink &s) const {
        for (const std::string &t : texts_) {
            s.text(key(0, 1), t.data(), t.size());
        }
    }

    static void register_messages(ZelDecoder &) {}

    template <class Sink>
    static int zel_field(protobuf_decoder *, protobuf_decoder_field *f, void *user_data) {
        Sink &s = *static_cast<Sink *>(user_data);
        if (f->field_number != 1) {
            return kUnreadable;
        }
        char *text = nullptr;
        if (protobuf_decoder_read_string(f, nullptr, &text) != 0) {
            return kUnreadable;
        }
        s.text(key(0, 1), text, static_cast<size_t>(f->value));
        slab_cbcontext_free(text, __FILE__, __LINE__);
        return 0;
    }

    template <class Sink> static void pz_read(const std::string &in, Sink &s) {
        protozero::pbf_reader m{in};
        while (m.next(1, protozero::pbf_wire_type::length_delimited)) {
            std::string text = m.get_string();
            ZB_CHECK(valid_utf8(text.data(), text.size()));
            s.text(key(0, 1), text.data(), text.size());
        }
    }

    template <class Sink> static void pb_read(const Message &m, Sink &s) {
        for (const std::string &t : m.text()) {
            s.text(key(0, 1), t.data(), t.size());
        }
    }

    void extra_verify() { check_validator_matches_platform(); }

  private:
    std::vector<std::string> texts_;
};

// ---------------------------------------------------------------------------
// blob: one bytes field, written from the caller's bytes and read out with
// read_bytes; its measure is a bare memcpy of the payload into a buffer that is
// already there.

class BlobCase : public Case<BlobCase> {
  public:
    using Message = zelbench::Blob;
    static constexpr bool kGrouped = true;

    BlobCase(std::string name, size_t size)
        : Case(std::move(name), 1, true, true), copy_(new uint8_t[size]) {
        Random rnd(size);
        payload_.resize(size);
        for (size_t at = 0; at < size; at += sizeof(uint64_t)) {
            const uint64_t word = rnd.next();
            std::memcpy(&payload_[at], &word, std::min(sizeof word, size - at));
        }
        setup();
    }

    void fill(protobuf_encoder &e) const {
        ZB_OK(protobuf_encoder_append_bytes(&e, 1, nullptr, payload_.data(), payload_.size()));
    }
    void fill(protozero::pbf_writer &w) const { w.add_bytes(1, payload_); }
    void fill(Message &m) const { m.set_payload(payload_); }

    template <class Sink> void expected(Sink &s) const {
        s.text(key(0, 1), payload_.data(), payload_.size());
    }

    static void register_messages(ZelDecoder &) {}

    template <class Sink>
    static int zel_field(protobuf_decoder *, protobuf_decoder_field *f, void *user_data) {
        Sink &s = *static_cast<Sink *>(user_data);
        if (f->field_number != 1) {
            return kUnreadable;
        }
        uint8_t *bytes = nullptr;
        uint64_t len = 0;
        if (protobuf_decoder_read_bytes(f, nullptr, &bytes, &len) != 0) {
            return kUnreadable;
        }
        s.text(key(0, 1), bytes, static_cast<size_t>(len));
        slab_cbcontext_free(bytes, __FILE__, __LINE__);
        return 0;
    }

    template <class Sink> static void pz_read(const std::string &in, Sink &s) {
        protozero::pbf_reader m{in};
        while (m.next(1, protozero::pbf_wire_type::length_delimited)) {
            std::string bytes = m.get_bytes();
            s.text(key(0, 1), bytes.data(), bytes.size());
        }
    }

    template <class Sink> static void pb_read(const Message &m, Sink &s) {
        s.text(key(0, 1), m.payload().data(), m.payload().size());
    }

    // The physical limit: the payload copied once, nothing else.
    void copy() {
        std::memcpy(copy_.get(), payload_.data(), payload_.size());
        keep(copy_.get());
        sum_.text(key(0, 1), copy_.get(), payload_.size());
    }

    void extra_verify() {
        copy();
        ZB_CHECK(std::memcmp(copy_.get(), payload_.data(), payload_.size()) == 0);
    }
    template <class R> void extra_ops(R &r) {
        for (const char *direction : {"/encode/", "/decode/"}) {
            r.add(name_ + direction + "memcpy", fields_, input_.size(), [this] { copy(); });
        }
    }

  private:
    std::string payload_;
    std::unique_ptr<uint8_t[]> copy_;
};

// ---------------------------------------------------------------------------
// Every case, built once.

struct Cases {
    RecordCase record;
    WideCase wide;
    DeepCase deep_encode{"deep", PROTOBUF_ENCODER_MAX_DEPTH, 64, true, false};
    DeepCase deep1_encode{"deep1", 1, 64, true, false};
    DeepCase deep_decode{"deep", PROTOBUF_DECODER_MAX_PATH - 1, 56, false, true};
    DeepCase deep1_decode{"deep1", 1, 56, false, true};
    DeepCase deep0_decode{"deep0", 0, 56, false, true};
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
