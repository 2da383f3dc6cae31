#!/bin/sh
# Writes the binary fixtures from their text with protoc. They are kept in the tree so
# that the tests need no protoc; run this only when a .txtpb or the .proto changes.
set -eu
cd "$(dirname "$0")"
encode() {
    protoc --encode="zelpb.test.$1" interop.proto < "$2.txtpb" > "$2.pb"
}
encode Everything everything_small
encode Everything everything_extremes
encode Everything text_and_bytes
encode Repeated repeated
encode WithGroup group
encode HighField high_field
encode Wide wide
: > empty.pb # every field unset: protoc writes no byte at all
