/* UTF-8 by RFC 3629, for the peers that do not check text themselves: no overlong
 * forms, no surrogates, nothing above U+10FFFF, no truncated sequence; a NUL is a
 * character like any other. The same rules as the platform's
 * is_utf8_string_len(), which check.c confirms. */
#include "cases.h"

bool valid_utf8(const void *bytes, size_t len) {
    const uint8_t *p = bytes;
    size_t i = 0;
    while (i < len) {
        const uint8_t lead = p[i];
        size_t follow;
        uint8_t low = 0x80, high = 0xBF; /* the first continuation byte's range */
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (len - i - 1 < follow || p[i + 1] < low || p[i + 1] > high) {
            return false;
        }
        for (size_t k = 2; k <= follow; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += follow + 1;
    }
    return true;
}
