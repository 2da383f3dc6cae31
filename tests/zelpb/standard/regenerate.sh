#!/bin/sh
# Writes the binary fixtures from their text with protoc, in the standard tags every
# other library writes. They are kept in the tree so that the tests need no protoc; run
# this when a .txtpb or a .proto changes. With a directory given, the fixtures are
# written there instead (the tests check that protoc still writes the bytes kept).
#
# regenerate.sh [directory]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$(mkdir -p "${1:-$here}" && cd "${1:-$here}" && pwd)
cd "$here"
encode() {
    "${PROTOC:-protoc}" -I. --encode="zelpb.standard.$1" "$2.proto" < "$3.txtpb" > "$out/$3.pb"
}
encode BlockHeader osm_file osm_header_frame
encode Blob osm_file osm_blob
encode FileHeader osm_data osm_header
encode DataBlock osm_data osm_data
encode Kitchen kitchen kitchen
encode Boundaries numbers boundaries
encode telemetry.Report telemetry telemetry
