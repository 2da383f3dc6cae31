#!/bin/sh
# Time and peak memory of zelpb dump beside protoc --decode_raw on one large input: map
# tile-like messages (layers of features with packed tags and geometry, keys, values),
# fields 1 to 15 only, about 80 MiB; and with their schema (tests/zelpb/schema/tile.proto),
# zelpb dump --schema and --json beside protoc --decode. Not part of the tests: the
# figures go to docs/benchmarks.md.
#
# measure.sh <zelpb> <work directory> [MiB]
set -eu
zelpb=$1
work=$2
mib=${3:-80}
schema=$(cd "$(dirname "$0")/schema" && pwd)
mkdir -p "$work"
cd "$work"

# One tile as zelpb text: a layer (field 3) of features (field 2) with an id, packed tags,
# a type and a packed geometry, then the layer's keys, values, extent and version.
tile() {
    awk -v seed="$1" 'function varints(n, top,   s, i, v) {
        s = ""
        for (i = 0; i < n; i++) {
            v = int(rand() * top)
            while (v >= 128) { s = s sprintf("\\x%02x", v % 128 + 128); v = int(v / 128) }
            s = s sprintf("\\x%02x", v)
        }
        return s
    }
    BEGIN {
        srand(seed)
        print "3 {"
        print "  1: \"layer " seed "\""
        n = 200 + int(rand() * 1800)
        for (f = 0; f < n; f++) {
            print "  2 {"
            printf "    1: %.0f\n", int(rand() * 1099511627776)
            print "    2: b\"" varints(2 + int(rand() * 10), 60) "\""
            print "    3: " 1 + int(rand() * 3)
            print "    4: b\"" varints(3 + int(rand() * 117), 8000) "\""
            print "  }"
        }
        split("name class type admin_level ref oneway surface", keys, " ")
        for (k = 1; k <= 7; k++) print "  3: \"" keys[k] "\""
        for (v = 0; v < 30; v++) print "  4 { 1: \"value " v "\" }"
        print "  5: 4096"
        print "  15: 2"
        print "}"
    }'
}

: > tiles.pb
seed=1
while [ "$(wc -c < tiles.pb)" -lt $((mib * 1048576)) ]; do
    tile $seed | "$zelpb" encode >> tiles.pb
    seed=$((seed + 1))
done
echo "input: $(wc -c < tiles.pb) bytes, $((seed - 1)) tiles"
# The tiles one after another are one message of repeated layers: a Tile.
tile=zelpb.schema.Tile
for run in 1 2 3; do
    /usr/bin/time -f "protoc --decode_raw: %e s, %M KiB peak" protoc --decode_raw < tiles.pb > /dev/null
    /usr/bin/time -f "zelpb dump: %e s, %M KiB peak" "$zelpb" dump tiles.pb > /dev/null
    /usr/bin/time -f "protoc --decode: %e s, %M KiB peak" \
        protoc -I "$schema" --decode=$tile tile.proto < tiles.pb > /dev/null
    /usr/bin/time -f "zelpb dump --schema: %e s, %M KiB peak" \
        "$zelpb" dump --schema "$schema/tile.proto" --type $tile tiles.pb > /dev/null
    /usr/bin/time -f "zelpb dump --schema --json: %e s, %M KiB peak" \
        "$zelpb" dump --json --schema "$schema/tile.proto" --type $tile tiles.pb > /dev/null
done
