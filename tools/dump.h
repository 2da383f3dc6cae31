// The state of one dump and its reader, internal to the files of the dump:
//
//   wire_reader.cpp    the reader: a Body walks a message through the library's decoder,
//                      checks it a block at a time by writing it again, and hands each
//                      field that compared equal, as a Record, to show();
//   text_dump.cpp      show() for the text form, through text_printer.h;
//   json_dump.cpp      show() for JSON, through json_printer.h, the only writer of JSON;
//   standard_tags.cpp  the hints on the tags that other libraries write otherwise;
//   standard_reader.cpp the second reader: a body walked in standard tags (those of every
//                      other library, groups included) by standard_scanner.h, into the
//                      same Records (standard_none.cpp in a build without libprotobuf);
//   stream_reader.cpp  hands the reader one message of a stream at a time.
//
// The seam between a reader and the displays is Body::take: the reader walks a body and
// hands it each field as a Record (fields.h), in wire order; the Body gathers them into
// blocks, checks them, and shows them, each display choosing the field's reading
// (reading.h's Choice) and calling its printer. This reader is the library's decoder
// (read_range, field_found); a second one, of the standard tags through libprotobuf, is a
// file beside it that walks a body into the same Records for take().
#ifndef ZELPB_DUMP_H
#define ZELPB_DUMP_H

#include "fields.h"
#include "json_printer.h"
#include "output.h"
#include "reading.h"
#include "schema.h"
#include "text_printer.h"
#include "wire.h"
#include "wire_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelpb {

// printf into a string (of at most 511 characters).
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The whole dump: input, options, output, and the one failure and notes it gathers.
struct Dump {
    Dump(const uint8_t *in, size_t n, const DumpOptions &o, Output &output, DumpResult &r);
    ~Dump();

    // The bytes in hand: the whole input, or one message of a stream, which starts at
    // @p base in the input. Offsets within them are local; what is printed is at().
    const uint8_t *input;
    size_t size;
    uint64_t base = 0;
    const DumpOptions &options;
    Output &out;
    DumpResult &result;
    JsonPrinter json_printer;
    JsonPrinter *json = nullptr; // with --json: where the values go

    // The message is read in standard tags (standard_reader.cpp), not the library's
    // one-byte tags.
    bool standard = false;
    std::string reading_note; // how the reading was chosen, where the two part
    bool failed = false;      // the message in hand: malformed input reported, or out of memory
    bool reported = false;    // a malformed message reported: its reason is the dump's
    bool high_field = false;
    bool own_line = false;    // the line of one-byte tags printed for the message in hand
    uint64_t high_offset = 0; // in the input
    std::string high_reading;
    size_t shown = 0; // fields and nested messages shown in the current message
    // A trial of the JSON of an Any's value (any_value_misfit), in which an Any within
    // it is shown as it comes: a misfit in it is the trial's.
    bool any_trial = false;

    // The offset in the input of a local offset.
    uint64_t at(size_t offset) const { return base + offset; }

    // The note on the first field 16 to 31 shown, and the hint on a tag byte with the top
    // bit set: how a reader of standard tags sees the bytes.
    void saw_high_field(unsigned number, size_t offset);
    std::string high_note() const;

    // Reports the first malformed byte: the comment and the rest of the input in the
    // output, at @p depth, and the reason for standard error. What a reader of standard
    // tags makes of the bytes goes in the comment only: the line on standard error
    // stays short.
    void report(size_t depth, size_t offset, const std::string &reason, bool at_tag);

    // Where a tag byte and the bytes after it read as the standard tag of a field above
    // 15, the message likely comes from another library: say how it would be read.
    std::string standard_tag_hint(size_t offset) const;

    void no_memory() {
        failed = true;
        result.no_memory = true;
    }

    bool stopped() const { return failed || out.failed(); }

    // The decoder of the bodies at one depth, made when a body first reaches it.
    struct DepthDecoder;
    DepthDecoder &decoder_at(size_t depth);
    std::vector<std::unique_ptr<DepthDecoder>> decoders;

    // A reading that does not fit the bytes: a comment with the offset and the reason,
    // then (the caller's) the field raw; the dump goes on, and the first such reason is
    // the dump's, as for a --msg field that does not read as a message (show_unfit).
    void misfit(size_t depth, size_t offset, const std::string &reason);

    // With a schema, JSON leaves out a field whose bytes do not fit its type: the first
    // such reason is the dump's, and the exit status 1.
    void left_out_misfit(size_t offset, const std::string &reason);

    // With a schema, JSON leaves out the fields it does not know, with one note.
    void left_out(unsigned number, size_t offset);
    size_t left_out_count = 0;
    std::string left_out_first;

    // The pin of @p path, or null; a pin looked up is one that a field of the input met.
    const Reading *pin(const std::vector<int> &path);
    std::vector<bool> pin_met; // per options.pins
    bool registered(const std::vector<int> &path) const;
};

// The filters of a JSON pass over a body: every field, or a count of each number (else a
// pass shows the fields of one number).
constexpr int kAllFields = -1;
constexpr int kCountFields = -2;

// Why a payload of one byte is no message: "a body of 1 byte; " and shortest_message().
std::string one_byte_body();
// "the decoder reads a message of at least 2 bytes"
std::string shortest_message();
// A reason as the line on standard error gives it: without the output's explanation.
std::string short_reason(std::string reason);

// What a reader of standard two-byte tags makes of the bytes at @p p: "aa 01 as the tag
// of field 21, wire type 2 (length-delimited)" (standard_tags.cpp).
std::string standard_tag(const uint8_t *p, size_t remaining);

// False in a build without libprotobuf, which has no standard reading; @p why says so.
bool standard_reading_built(std::string &why);

// Chooses the reading of the message [start, end) when no flag pins one: sets
// dump.standard, and, where the two readings part, says in dump.reading_note which was
// taken and what the other makes of the first byte where they part.
void choose_reading(Dump &dump, size_t start, size_t end);

// Where a record lies in the bytes in hand, and where in the input, as printed.
Place place_of(const Dump &dump, const Record &record);
Place shown_place(const Dump &dump, const Record &record);

// A field read otherwise than its pin says (a payload registered as a message that does
// not read as one): shown as bytes after a comment with the offset and the reason, and
// the dump goes on; the first such reason is the dump's, and the exit status 1.
void show_unfit(Dump &dump, size_t depth, const Record &record, size_t offset,
                const std::string &reason);

// Where a body lies in the input: [start, end).
struct Range {
    size_t start;
    size_t end;
};

enum class Mode {
    Check,   // read and compare only: does the payload give back its bytes?
    Print,   // compare, then print what compared equal
    Trusted, // print a payload that a check already proved
};

// What a check is for decides its three differences. A guess (does a payload that has no
// reading read back as a message?) wants a yes or a no; a reading (a pin, --msg, or the
// schema's message type) wants the reason of a no, as the dump shows it.
struct CheckRules {
    bool keeps_reason;       // where and why the payload does not read (unfit_reason)
    bool refuses_field_zero; // field 0, which no schema declares: text or bytes to a guess
    bool compares_to_stop;   // on a decoder failure the fields before it are compared
                             // first, so that the reason is the first difference
};
constexpr CheckRules kGuess{false, true, false};
constexpr CheckRules kReading{true, false, true};

// A count (or an offset) for each field number met, in number order: numbers reach
// 536,870,911 in standard tags.
class NumberCounts {
  public:
    size_t operator[](uint32_t number) const {
        const auto it = counts_.find(number);
        return it == counts_.end() ? 0 : it->second;
    }
    size_t &of(uint32_t number) { return counts_[number]; }
    void clear() { counts_.clear(); }
    const std::map<uint32_t, size_t> &all() const { return counts_; }

  private:
    std::map<uint32_t, size_t> counts_;
};

// What the JSON display asks of a walk over a body: the fields of one number (after
// @p skip of them), shown or gathered, or a count of each number.
struct JsonPass {
    int filter = kAllFields;
    size_t skip = 0;
    std::vector<Record> *gathered = nullptr; // the fields of the number kept, not shown
    // What a count pass found: how many fields of each number fit, and where each number
    // comes last; with a schema, the offsets of those that do not fit their types, which
    // JSON leaves out as it leaves out the fields the schema does not know.
    NumberCounts counts;
    NumberCounts last_at;
    std::vector<size_t> misfits;
};

// One message body, [start, end) of the input, read by a decoder of its own.
class Body {
  public:
    Body(Dump &dump, size_t start, size_t end, size_t depth, Mode mode, std::vector<int> &path,
         const Record *holder, const SchemaMessage *type = nullptr, CheckRules rules = kReading)
        : dump_(dump), start_(start), end_(end), depth_(depth), mode_(mode), rules_(rules),
          path_(path), holder_(holder), type_(type), block_start_(start), cursor_(start) {}

    // False when the body did not read back (a check), or the dump stopped.
    bool run();
    // After a check by kReading that failed: where and why the payload does not read as a
    // message.
    size_t unfit_offset() const { return unfit_offset_; }
    const std::string &unfit_reason() const { return unfit_reason_; }

    // The decoder's callback: the field as a Record, placed where the encoder would write
    // it, for take().
    int field_found(protobuf_decoder_field *field) noexcept;
    // The seam between a reader and the displays: each field of the body in wire order,
    // @p misplaced where its bytes do not lie where the encoder would write them (the
    // check then finds why). A pass counts it, skips it or gathers it; else it joins the
    // block, which is checked and shown when it ends. 0 to go on, else a positive code that stops
    // the reader.
    int take(const Record &record, bool misplaced) noexcept;
    // The standard reader's seam: a field that ends at @p end, where the scanner found it.
    // Its bytes are as the scanner's writer gives them back, so no block is compared.
    int take_standard(const Record &record, size_t end) noexcept {
        cursor_ = end;
        return take(record, false);
    }

  private:
    bool prints() const { return mode_ == Mode::Print || mode_ == Mode::Trusted; }

    bool fail(size_t offset, const std::string &reason) {
        if (prints()) {
            dump_.report(depth_, offset, reason, at_tag_);
        } else if (rules_.keeps_reason && !checked_bad_) {
            unfit_offset_ = offset;
            unfit_reason_ = reason;
        }
        checked_bad_ = true;
        return false;
    }

    bool end_block(size_t span_end);
    bool compare_block(size_t span_end, size_t &good, size_t &offset, std::string &reason);
    std::string mismatch_reason(size_t index, size_t at, size_t &offset);
    std::string decoder_reason(int code, size_t &offset);
    std::string where() const;
    bool show(const Record &record);
    const Reading *pin_of(unsigned number);
    bool show_payload(const Record &record);
    void show_scalar(const Record &record);
    bool show_chosen(const Record &record, const Reading *pin, const SchemaField *field);
    bool read_range();
    bool read_standard();
    bool show_group(const Record &record, const Reading *pin, const SchemaField *field);
    bool holds_nothing() const;
    bool run_json();
    bool pass(int filter, size_t skip);
    std::vector<Record> gather(unsigned number, size_t skip, bool &ok);
    bool last_of_oneof(const SchemaField &field) const;
    bool show_number(unsigned number, const SchemaField *field, size_t count);
    bool show_merged(unsigned number, const SchemaField &field);
    bool unshown(const std::function<bool()> &show);
    bool show_map(unsigned number, const SchemaField &field);
    bool map_key(const Record &record, const SchemaField &field, std::string &key);
    std::string json_misfit(const Record &record);
    std::string message_misfit(const Record &record, const SchemaMessage *type);
    bool left_out(const Record &record) const {
        return std::binary_search(pass_.misfits.begin(), pass_.misfits.end(), record.offset);
    }
    bool show_json(const Record &record);
    bool show_json_message(const Record &record, const SchemaMessage *type,
                           const std::string &what);
    bool show_map_entry(const Record &record, const SchemaField &field, const std::string &key);
    bool show_value(const SchemaMessage *type);
    bool show_well_known(const SchemaMessage &type);
    bool show_field_mask();
    bool show_any();
    bool show_any_value(const Record &value, const SchemaMessage &type);
    std::string any_value_misfit(const Record &value, const SchemaMessage &type);
    bool last_value(unsigned number, Record &value);
    bool show_message(const Record &record, const SchemaMessage *type, const std::string &what,
                      const std::string *name);

    Dump &dump_;
    size_t start_;
    size_t end_;
    size_t depth_;
    Mode mode_;
    CheckRules rules_;          // with Mode::Check
    std::vector<int> &path_;    // field numbers from the main message down to this body
    const Record *holder_;      // the field that holds this body; none for a main message
    const SchemaMessage *type_; // the schema's type of this body, or none
    JsonPass pass_;
    // A message field met more than once, which JSON shows as one as protobuf merges it:
    // the payloads of its occurrences, read in turn as one body.
    const std::vector<Range> *merged_ = nullptr;
    // The message an Any holds, whose fields JSON writes into the Any's object, after
    // its "@type".
    bool in_any_ = false;
    std::vector<Record> block_;
    size_t block_start_;
    size_t cursor_; // where the encoder would write the next tag
    bool checked_bad_ = false;
    bool at_tag_ = false; // the failure reported lies at a tag byte
    size_t unfit_offset_ = 0;
    std::string unfit_reason_;
};

// Shows one message of the bytes in hand, [start, end); false when the dump stopped.
bool dump_message(Dump &dump, size_t start, size_t end);

// The note on a message (@p what) of more fields than zelpb encode writes back.
void note_size(Dump &dump, const char *what);

// The notes that the whole dump gathered, into the result.
void finish(Dump &dump);

} // namespace zelpb

#endif // ZELPB_DUMP_H
