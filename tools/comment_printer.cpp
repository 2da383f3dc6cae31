// The trailing comments of the text form: offsets and annotations.
#include "comment_printer.h"

#include "text_printer.h"
#include "values.h"

#include <cstring>

namespace zelpb {
namespace {

// A reading of an annotation, in the spelling a schema's value has; a NaN with a
// payload, which has none, by its name.
void put_reading(Output &out, const char *name, Type type, uint64_t value) {
    out.put(name, std::strlen(name));
    if (!put_value(out, type, value, Spelling::Schema)) {
        out.put("NaN with a payload", 18);
    }
}

// Values of a packed list shown before the count.
constexpr size_t kShownValues = 16;

// A long payload reads as thousands of varints (any text does); the first few tell
// whether the reading makes sense, and the count says how long the list would be.
size_t put_varint_list(Output &out, const uint8_t *data, size_t size, Type type) {
    size_t count = 0;
    each_packed(Type::Uint64, data, size, [&](size_t, uint64_t value) {
        if (count++ < kShownValues) {
            out.put(' ');
            put_value(out, type, value, Spelling::Schema);
        }
        return true;
    });
    if (count > kShownValues) {
        out.put(" ...", 4);
    }
    return count;
}

// The list as unsigned varints, then as int64 and as zigzag (sint64) values.
void put_packed_varints(Output &out, const uint8_t *data, size_t size) {
    out.put("packed varints:", 15);
    const size_t count = put_varint_list(out, data, size, Type::Uint64);
    out.put("; int64:", 8);
    put_varint_list(out, data, size, Type::Int64);
    out.put("; zigzag:", 9);
    put_varint_list(out, data, size, Type::Sint64);
    if (count > kShownValues) {
        out.put(" (", 2);
        put_value(out, Type::Uint64, count, Spelling::Raw);
        out.put(" in all)", 8);
    }
}

} // namespace

void annotate_varint(Comment &comment, uint64_t value, const PrintOptions &options) {
    if (options.annotate) {
        Output &o = comment.part();
        put_reading(o, "int64 ", Type::Int64, value);
        put_reading(o, ", zigzag ", Type::Sint64, value);
    }
}

void annotate_fixed(Comment &comment, bool narrow, uint64_t value, const PrintOptions &options) {
    if (options.annotate) {
        Output &o = comment.part();
        put_reading(o, narrow ? "int32 " : "int64 ", narrow ? Type::Sfixed32 : Type::Sfixed64,
                    value);
        put_reading(o, narrow ? ", float " : ", double ", narrow ? Type::Float : Type::Double,
                    value);
    }
}

// Printable text reads as text; a packed list only where a payload is not that.
void annotate_payload(Comment &comment, const uint8_t *data, size_t size, bool is_string,
                      const PrintOptions &options) {
    if (options.annotate && !(is_string && is_plain_text(data, size)) && size > 0 &&
        packed_misfit(Type::Uint64, data, size).empty()) {
        put_packed_varints(comment.part(), data, size);
    }
}

} // namespace zelpb
