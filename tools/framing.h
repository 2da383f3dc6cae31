// Input and output forms around the messages: base64 text, and the frames of gRPC over
// HTTP/2 (a flag byte and a 4-byte big-endian length before each message).
#ifndef ZELPB_FRAMING_H
#define ZELPB_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelpb {

// Decodes base64 in place: the standard and the URL-safe alphabet alike, padding
// optional, blanks (spaces, tabs, line ends) ignored. False with the line and column of
// the first character that is not base64, and the reason.
bool decode_base64(std::string &text, size_t &line, size_t &column, std::string &reason);

class Output;

// Writes @p size bytes as base64 of the standard alphabet, with padding.
void put_base64(Output &out, const uint8_t *bytes, size_t size);

// The 5 bytes before each message of a gRPC stream.
constexpr size_t kGrpcHeader = 5;

struct GrpcFrame {
    bool compressed = false;
    uint32_t length = 0;
};

// Reads the frame header at @p p, of which @p remaining bytes are left; false when
// fewer than 5 remain.
bool read_grpc_header(const uint8_t *p, size_t remaining, GrpcFrame &frame);

// Appends the header of an uncompressed frame of @p length bytes.
void append_grpc_header(std::string &out, uint32_t length);

} // namespace zelpb

#endif // ZELPB_FRAMING_H
