// A zelpb built without libprotobuf (the cross builds for the device) has no standard
// reading: it reads this library's one-byte tags only.
#include "dump.h"

namespace zelpb {

bool standard_reading_built(std::string &why) {
    why = "this zelpb was built without the standard reading (libprotobuf was not found when "
          "it was built), so it reads this library's one-byte tags only";
    return false;
}

bool Body::read_standard() {
    std::string why;
    standard_reading_built(why);
    return fail(start_, why);
}

} // namespace zelpb
