// Dumping a message: read with the library's decoder and printed as text or JSON as it
// is read (a stream of them: stream_reader.h). DumpOptions is what the command line
// builds for the walk.
#ifndef ZELPB_WIRE_READER_H
#define ZELPB_WIRE_READER_H

#include "output.h"
#include "reading.h"
#include "text_printer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelpb {

struct DumpOptions {
    // Paths below the main message (e.g. {3, 2}) to read as nested messages. When empty,
    // length-delimited payloads that read back losslessly as messages are shown as
    // messages.
    std::vector<std::vector<int>> msg_paths;
    bool own_tags = false;      // the input uses this library's one-byte tags: no note on them
    bool standard_tags = false; // the input uses standard tags, as other libraries write them
    bool delimited = false;     // a stream of messages (dump_stream), each after its varint length
    bool grpc = false;          // a stream of gRPC frames (dump_stream)
    bool json = false;          // one JSON value per message instead of the text form
    std::vector<Pin> pins;      // --as: readings by path; the prefixes of each read as messages
    const SchemaMessage *schema_type = nullptr; // with --schema: the main message's type
    Schema *schema = nullptr;                   // and the schema, for the types Any names
    PrintOptions print;
};

struct DumpResult {
    // @p reason says where and why the input stopped making sense, or the first field
    // whose pin or schema type the bytes did not fit
    bool malformed = false;
    bool no_memory = false;
    int read_error = 0; // a stream's file could not be read: the errno
    std::string reason; // "offset N: ..." for a malformed input
    std::string note;   // on success: what the reader should know, or empty
    // Options that had no effect on the whole input read, one line each.
    std::vector<std::string> warnings;
};

// Prints the one message in the @p size bytes at @p input to @p out as it reads it (a
// stream goes through dump_stream). On malformed input what was read is printed, then a
// comment with the offset and the reason, then the bytes not shown as hex comments.
// Output failures are left in @p out.
void dump_input(const uint8_t *input, size_t size, const DumpOptions &options, Output &out,
                DumpResult &result);

} // namespace zelpb

#endif // ZELPB_WIRE_READER_H
