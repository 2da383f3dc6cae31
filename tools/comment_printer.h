// The trailing comments of the text form: a field's offset and length (--offsets), and
// what a schema could make of its value (--annotate), after "  # " on the field's line.
#ifndef ZELPB_COMMENT_PRINTER_H
#define ZELPB_COMMENT_PRINTER_H

#include "output.h"
#include "text_printer.h"
#include "values.h"

#include <cstddef>
#include <cstdint>

namespace zelpb {

// The trailing comment of a field: with --offsets its place, then the parts its caller
// adds (an annotation, a note), joined by "; ".
class Comment {
  public:
    Comment(Output &out, const Place &place, const PrintOptions &options) : out_(out) {
        if (options.offsets) {
            start();
            out_.put("offset ", 7);
            put_value(out_, Type::Uint64, place.offset, Spelling::Raw);
            out_.put(", length ", 9);
            put_value(out_, Type::Uint64, place.length, Spelling::Raw);
        }
    }
    // Starts the next part of the comment.
    Output &part() {
        start();
        return out_;
    }

  private:
    void start() {
        if (open_) {
            out_.put("; ", 2);
        } else {
            out_.put("  # ", 4);
            open_ = true;
        }
    }

    Output &out_;
    bool open_ = false;
};

// With --annotate: a varint as int64 and as zigzag.
void annotate_varint(Comment &comment, uint64_t value, const PrintOptions &options);
// With --annotate: a fixed32 (@p narrow) as int32 and float, a fixed64 as int64 and double.
void annotate_fixed(Comment &comment, bool narrow, uint64_t value, const PrintOptions &options);
// With --annotate: a payload that reads whole as varints, and is not printable text, as a
// packed list of unsigned, int64 and zigzag values.
void annotate_payload(Comment &comment, const uint8_t *data, size_t size, bool is_string,
                      const PrintOptions &options);

} // namespace zelpb

#endif // ZELPB_COMMENT_PRINTER_H
