// A zelpb built without libprotobuf (the cross builds for the device) has no standard
// reading: it reads this library's one-byte tags only.
#include "dump.h"
#include "wire_writer.h"

namespace zelpb {

bool standard_reading_built(std::string &why) {
    why = "this zelpb was built without the standard reading (libprotobuf was not found when "
          "it was built), so it reads this library's one-byte tags only";
    return false;
}

bool write_standard_message(const std::vector<Field> &,
                            const std::function<void(const uint8_t *, size_t)> &,
                            WriteFailure &failure) {
    standard_reading_built(failure.reason);
    return false;
}

// Only the one-byte reading is there to choose.
void choose_reading(Dump &, size_t, size_t) {}

bool Body::read_standard() {
    std::string why;
    standard_reading_built(why);
    return fail(start_, why);
}

} // namespace zelpb
