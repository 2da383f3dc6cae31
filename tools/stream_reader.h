// Reading a stream of messages (each after its length as a varint, or its gRPC frame
// header) from a file or memory as it comes, each message printed as dump_input prints
// one.
#ifndef ZELPB_STREAM_READER_H
#define ZELPB_STREAM_READER_H

#include "output.h"
#include "wire_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zelpb {

// Where a stream comes from: @p file read as it goes when set, else the bytes in memory.
struct StreamInput {
    FILE *file = nullptr;
    const uint8_t *bytes = nullptr;
    size_t size = 0;
};

// Prints the stream of messages (each after its length as a varint, or its gRPC frame
// header with DumpOptions::grpc) as dump_input
// prints one, reading one message at a time: a stream of any length takes the memory of
// its largest message and a few MiB. Offsets are the stream's.
void dump_stream(const StreamInput &input, const DumpOptions &options, Output &out,
                 DumpResult &result);

} // namespace zelpb

#endif // ZELPB_STREAM_READER_H
