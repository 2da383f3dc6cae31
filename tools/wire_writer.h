// Writing bytes: the tree of fields that encode parsed, and the records that dump read,
// written with the library's encoder.
#ifndef ZELPB_WIRE_WRITER_H
#define ZELPB_WIRE_WRITER_H

#include "fields.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelpb {

struct WriteFailure {
    int code = 0;                 // the failed call's code: an append's, or the encode's
    const Field *field = nullptr; // the field whose append failed, or none
    bool no_memory = false;       // a node or the output block could not be allocated
    std::string reason;
};

// Writes the fields as one message with the library's encoder and hands the encoded
// block to @p emit, before the block is released: a large message is not copied again.
bool write_message(const std::vector<Field> &fields,
                   const std::function<void(const uint8_t *, size_t)> &emit, WriteFailure &failure);

// Writes the fields as one message in standard tags, as every other protocol buffer
// library writes them (standard_writer.cpp, with libprotobuf's CodedOutputStream), and
// hands the bytes to @p emit. A build without libprotobuf refuses, with the reason.
bool write_standard_message(const std::vector<Field> &fields,
                            const std::function<void(const uint8_t *, size_t)> &emit,
                            WriteFailure &failure);

enum class Comparison {
    Same,     // the records encode to the expected bytes
    Differ,   // they do not; the first difference is in the mismatch
    NoMemory, // the encoder could not allocate a node or the output block
    Refused,  // the encoder refused a record; its code is in the mismatch's code
};

struct Mismatch {
    size_t at = 0; // the first differing offset, or the shorter length
    int code = 0;  // for Refused: the append's or the encode's code
};

// Encodes @p count records (at most kMaxFields) as the fields of one message and compares
// the bytes with the @p size bytes at @p expected.
Comparison compare_encoded(const Record *records, size_t count, const uint8_t *expected,
                           size_t size, Mismatch &mismatch);

} // namespace zelpb

#endif // ZELPB_WIRE_WRITER_H
