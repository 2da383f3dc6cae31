// A zelpb built without libprotobuf (the cross builds for the device) reads no schema.
#include "schema.h"

namespace zelpb {

SchemaLoad load_schema(const std::string &, const std::vector<std::string> &, const std::string &,
                       Schema &, const SchemaMessage *&, std::string &error) {
    error = "this zelpb was built without schema support (libprotobuf and libprotoc were not "
            "found when it was built)";
    return SchemaLoad::NotBuilt;
}

const SchemaMessage *Schema::resolve(const std::string &full_name) {
    return find(full_name);
}

bool json_to_text(const Schema &, const std::string &, const std::string &, std::string &,
                  std::string &error) {
    error = "this zelpb was built without schema support";
    return false;
}

} // namespace zelpb
