// base64 and gRPC frames.
#include "framing.h"

#include "output.h"

#include <cstdio>

namespace zelpb {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned kSixBits = 0x3F;

// The value of a base64 character in either alphabet, or -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    // The standard and the URL alphabet differ only in 62 and 63. Both pairs are taken everywhere,
    // so one text may mix them.
    if (c == '+' || c == '-') {
        return 62;
    }
    if (c == '/' || c == '_') {
        return 63;
    }
    return -1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

// Decodes in place: four characters read make at most three bytes written, so the write position
// never overtakes the read position. On failure the text is already partly overwritten, and line
// and column (both from 1, the column in bytes) point at the offending character, or at the end of
// the text if the last group is too short.
bool decode_base64(std::string &text, size_t &line, size_t &column, std::string &reason) {
    size_t out = 0;
    unsigned bits = 0;
    size_t count = 0; // sextets in the current group of four
    size_t padding = 0;
    line = 1;
    column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (is_blank(c)) {
            continue;
        }
        if (c == '=') {
            ++padding;
            // Padding may only fill up a group that already has two or three characters: "QQ=="
            // passes, while a third '=' makes 2 + 3 and is refused, as is '=' after a complete
            // group, where count is back to 0. Missing padding is accepted, since nothing later
            // demands it.
            if (count + padding > 4 || count < 2) {
                reason = "'=' where no padding belongs";
                return false;
            }
            continue;
        }
        const int value = sextet(c);
        // Once padding was seen only blanks and further '=' may follow, so two padded texts joined
        // together are refused.
        if (value < 0 || padding > 0) {
            const auto byte = static_cast<unsigned char>(c);
            char name[8];
            std::snprintf(name, sizeof name, byte > 0x20 && byte < 0x7F ? "'%c'" : "0x%02x", byte);
            reason = padding > 0 ? std::string("base64 after its padding")
                                 : std::string(name) + " is not base64 (either alphabet; blanks "
                                                       "are skipped)";
            return false;
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        // "TWFu" gives 19, 22, 5 and 46, together 0x4D616E, written out as the bytes of "Man".
        if (++count == 4) {
            text[out++] = static_cast<char>((bits >> 16) & 0xFF);
            text[out++] = static_cast<char>((bits >> 8) & 0xFF);
            text[out++] = static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // One character carries 6 bits, too few for a byte.
    if (count == 1) {
        reason = "the base64 ends with a single character of a group, which holds no byte";
        return false;
    }
    if (count >= 2) {
        // Shifts the short group up to where a full one would lie, so the same byte positions
        // apply: "TWE" becomes 0x4D6100 and yields 4D 61. The bits left below the last whole byte
        // are dropped, whatever they hold.
        bits <<= 6 * (4 - count);
        text[out++] = static_cast<char>((bits >> 16) & 0xFF);
        if (count == 3) {
            text[out++] = static_cast<char>((bits >> 8) & 0xFF);
        }
    }
    text.resize(out);
    return true;
}

void put_base64(Output &out, const uint8_t *bytes, size_t size) {
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned bits =
            (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
        const char text[4] = {kAlphabet[(bits >> 18) & kSixBits],
                              kAlphabet[(bits >> 12) & kSixBits], kAlphabet[(bits >> 6) & kSixBits],
                              kAlphabet[bits & kSixBits]};
        out.put(text, sizeof text);
    }
    // One or two bytes remain. The absent ones count as zero bits and '=' stands for the
    // characters they would have filled: the single byte 41 becomes "QQ==".
    if (i < size) {
        const bool two = i + 1 < size;
        const unsigned bits = (unsigned{bytes[i]} << 16) | (two ? unsigned{bytes[i + 1]} << 8 : 0U);
        const char text[4] = {kAlphabet[(bits >> 18) & kSixBits],
                              kAlphabet[(bits >> 12) & kSixBits],
                              two ? kAlphabet[(bits >> 6) & kSixBits] : '=', '='};
        out.put(text, sizeof text);
    }
}

bool read_grpc_header(const uint8_t *p, size_t remaining, GrpcFrame &frame) {
    // The frame is left untouched when the header is incomplete. True vouches for the header
    // alone; whether the message's bytes follow in full is for the caller to compare with the
    // length.
    if (remaining < kGrpcHeader) {
        return false;
    }
    frame.compressed = p[0] != 0;
    // The length is big-endian, unlike the fixed values of the messages themselves: 00 00 01 2C is
    // 300.
    frame.length = (uint32_t{p[1]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 8) | p[4];
    return true;
}

void append_grpc_header(std::string &out, uint32_t length) {
    // The flag byte for an uncompressed message. Appended as a char it becomes a real byte of the
    // string; as a string literal it would add nothing.
    out += '\0';
    out += static_cast<char>((length >> 24) & 0xFF);
    out += static_cast<char>((length >> 16) & 0xFF);
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
}

} // namespace zelpb
