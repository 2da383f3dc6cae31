// The state of one dump, shared by the walk of message bodies (wire_reader.cpp) and the
// reading of streams (stream_reader.cpp), which hands the walk one message at a time.
// Internal to those two files.
#ifndef ZELPB_DUMP_H
#define ZELPB_DUMP_H

#include "json_printer.h"
#include "output.h"
#include "reading.h"
#include "wire_reader.h"

#include <cstddef>
#include <cstdint>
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

    bool failed = false;   // the message in hand: malformed input reported, or out of memory
    bool reported = false; // a malformed message reported: its reason is the dump's
    bool high_field = false;
    uint64_t high_offset = 0; // in the input
    std::string high_reading;
    size_t shown = 0; // fields and nested messages shown in the current message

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
    struct Reading;
    Reading &reading(size_t depth);
    std::vector<std::unique_ptr<Reading>> readings;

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

    const zelpb::Reading *pin(const std::vector<int> &path) const;
    bool registered(const std::vector<int> &path) const;
};

// Shows one message of the bytes in hand, [start, end); false when the dump stopped.
bool dump_message(Dump &dump, size_t start, size_t end);

// The note on a message (@p what) of more fields than zelpb encode writes back.
void note_size(Dump &dump, const char *what);

// The notes that the whole dump gathered, into the result.
void finish(Dump &dump);

} // namespace zelpb

#endif // ZELPB_DUMP_H
