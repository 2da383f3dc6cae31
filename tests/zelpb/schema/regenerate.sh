#!/bin/sh
# Writes the binary fixtures from their text with protoc, which is the oracle of the
# --schema tests. They are kept in the tree; run this only when a .txtpb or a .proto
# changes.
set -eu
cd "$(dirname "$0")"
encode() {
    protoc -I. --encode="zelpb.schema.$1" "${3:-kinds}.proto" < "$2.txtpb" > "$2.pb"
}
encode Scalars scalars_small
encode Scalars scalars_extremes
encode Scalars scalars_floats
encode Lists lists
encode Known known
encode Mapped mapped
encode Base extended extended
protoc -I. --include_imports --descriptor_set_out=kinds.desc kinds.proto
protoc -I. --include_imports --descriptor_set_out=extended.desc extended.proto
# Without --include_imports: the set that lacks colour.proto, for the hint.
protoc -I. --descriptor_set_out=kinds_no_imports.desc kinds.proto
