#!/bin/sh
# Writes the large input of the time bound for standard tags: the tiles of
# tests/zelpb/measure.sh (the same seeds and values) in the shape of tile_standard.proto,
# field numbers past 15 with two- and three-byte tags, each feature a group. protoc
# writes the bytes, one tile at a time, and they are appended as measure.sh appends its
# own: one message of repeated layers, a zelpb.standard.StandardTile. Without a count,
# tiles are added up to the size measure.sh writes (its 80 MiB take 533 tiles of
# one-byte tags, 505 of these); with the count measure.sh printed, the same tiles as
# its input.
#
# make_tiles.sh <output file> [MiB] [tiles]
set -eu
output=$1
mib=${2:-80}
count=${3:-0}
schema=$(cd "$(dirname "$0")" && pwd)

# One tile as protoc's text: measure.sh's tile, drawn from the generator in the same order.
tile() {
    awk -v seed="$1" 'function varints(n, top,   s, i) {
        s = ""
        for (i = 0; i < n; i++) s = s (i ? ", " : "") int(rand() * top)
        return "[" s "]"
    }
    BEGIN {
        srand(seed)
        print "layers {"
        print "  name: \"layer " seed "\""
        n = 200 + int(rand() * 1800)
        for (f = 0; f < n; f++) {
            print "  Feature {"
            printf "    id: %.0f\n", int(rand() * 1099511627776)
            print "    tags: " varints(2 + int(rand() * 10), 60)
            print "    type: " 1 + int(rand() * 3)
            print "    geometry: " varints(3 + int(rand() * 117), 8000)
            print "  }"
        }
        split("name class type admin_level ref oneway surface", keys, " ")
        for (k = 1; k <= 7; k++) print "  keys: \"" keys[k] "\""
        for (v = 0; v < 30; v++) print "  values { string_value: \"value " v "\" }"
        print "  extent: 4096"
        print "  version: 2"
        print "}"
    }'
}

# Another tile is owed: up to the count, or until the size is reached.
owed() {
    if [ "$count" -gt 0 ]; then
        [ "$seed" -le "$count" ]
    else
        [ "$(wc -c < "$output")" -lt $((mib * 1048576)) ]
    fi
}

: > "$output"
seed=1
while owed; do
    tile $seed | protoc -I "$schema" --encode=zelpb.standard.StandardTile tile_standard.proto \
        >> "$output"
    seed=$((seed + 1))
done
echo "$output: $(wc -c < "$output") bytes, $((seed - 1)) tiles"
