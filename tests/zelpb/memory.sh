#!/bin/sh
# zelpb dump (and encode) under an address-space limit of twice the input plus 32 MiB,
# on inputs that once took 16 to 64 times their size: many tiny fields, tag bytes the
# decoder steps over, nested messages, one large payload, long string lines, and a pipe,
# whose size is not known before it is read.
#
# memory.sh <zelpb> <sample message> <work directory> [stream | standard | schema .proto]
# With "stream": only a stream of 64 MiB through a pipe, dumped with --delimited in the
# memory of its largest message plus 32 MiB (for an optimised build: it takes a while).
# With "standard": only the standard reading, of a sample in standard tags doubled to
# 8 MiB or more and of one group of 4 Mi fields, without a flag, pinned and in JSON.
# With a schema: --schema dumps too.
set -eu
zelpb=$1
sample=$2
work=$3
schema=${4:-}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

if [ "${4:-}" = stream ]; then
    # The sample (of less than 128 bytes) framed as a stream and doubled to 64 MiB or
    # more, then one message of 8 MiB, the largest: 4 Mi fields 1: 8.
    { printf '\112'; cat "$sample"; } > stream.pb
    while [ "$(wc -c < stream.pb)" -lt 67108864 ]; do
        cat stream.pb stream.pb > twice.pb
        mv twice.pb stream.pb
    done
    offset=$(wc -c < stream.pb)
    index=$(( offset / ($(wc -c < "$sample") + 1) ))
    { printf '\200\200\200\004'; head -c 8388608 /dev/zero | tr '\000' '\010'; } >> stream.pb
    limit=$(( (8388608 + 32 * 1048576) / 1024 ))
    (ulimit -v $limit && cat stream.pb | "$zelpb" dump --delimited --own-tags 2> stream.err
        echo $? > stream.status) | grep "^# message $index at offset $offset, length 8388608" \
        > found.txt || true
    if [ "$(cat stream.status)" != 0 ] || [ ! -s found.txt ]; then
        echo "stream: status $(cat stream.status) (expected 0) under ulimit -v $limit:"
        cat stream.err
        exit 1
    fi
    # The same as gRPC frames: a flag byte and a 4-byte big-endian length each.
    { printf "\\000\\000\\000\\000\\$(printf %03o "$(wc -c < "$sample")")"; cat "$sample"; } > grpc.pb
    while [ "$(wc -c < grpc.pb)" -lt 67108864 ]; do
        cat grpc.pb grpc.pb > twice.pb
        mv twice.pb grpc.pb
    done
    offset=$(wc -c < grpc.pb)
    index=$(( offset / ($(wc -c < "$sample") + 5) ))
    { printf '\000\000\200\000\000'; head -c 8388608 /dev/zero | tr '\000' '\010'; } >> grpc.pb
    (ulimit -v $limit && cat grpc.pb | "$zelpb" dump --grpc --own-tags 2> grpc.err
        echo $? > grpc.status) | grep "^# message $index at offset $offset, length 8388608" \
        > found.txt || true
    if [ "$(cat grpc.status)" != 0 ] || [ ! -s found.txt ]; then
        echo "grpc: status $(cat grpc.status) (expected 0) under ulimit -v $limit:"
        cat grpc.err
        exit 1
    fi
    exit 0
fi

size=8388608
if [ "${4:-}" = standard ]; then
    cp "$sample" records.pb
    while [ "$(wc -c < records.pb)" -lt $size ]; do
        cat records.pb records.pb > twice.pb
        mv twice.pb records.pb
    done
    # A group of field 1 around 4 Mi fields 1: 8.
    { printf '\013'; head -c $size /dev/zero | tr '\000' '\010'; printf '\014'; } > group.pb
    failed=0
    for input in records group; do
        limit=$(( (2 * $(wc -c < $input.pb) + 32 * 1048576) / 1024 ))
        for flags in "" --standard-tags --json; do
            status=0
            (ulimit -v $limit && exec "$zelpb" dump $flags $input.pb) > /dev/null 2> err ||
                status=$?
            if [ "$status" != 0 ] || grep -q "out of memory" err; then
                echo "$input $flags: status $status (expected 0) under ulimit -v $limit:"
                cat err
                failed=1
            fi
        done
    done
    exit $failed
fi
head -c $size /dev/zero > zeros.pb
tr '\000' '\377' < zeros.pb > ones.pb
# One field whose payload is 8 MiB of 08 bytes: a nested message of 4 Mi fields 1: 8,
# which the encoder copies once to compare it with the input.
{ printf '\012\200\200\200\004'; tr '\000' '\010' < zeros.pb; } > payload.pb
# The sample again and again: a message of nested messages, strings and all kinds.
cp "$sample" records.pb
while [ "$(wc -c < records.pb)" -lt $size ]; do
    cat records.pb records.pb > twice.pb
    mv twice.pb records.pb
done
limit_kib=$(( (2 * $(wc -c < records.pb) + 32 * 1048576) / 1024 ))
limit=$limit_kib

failed=0
# run <name> <expected status> <stderr fragment> <zelpb arguments...>
run() {
    name=$1
    want=$2
    fragment=$3
    shift 3
    status=0
    (ulimit -v $limit && exec "$zelpb" "$@") > /dev/null 2> "$name.err" || status=$?
    if [ "$status" != "$want" ] || { [ -n "$fragment" ] && ! grep -q -- "$fragment" "$name.err"; } ||
        { [ "$fragment" != "out of memory" ] && grep -q "out of memory" "$name.err"; }; then
        echo "$name: status $status (expected $want) under ulimit -v $limit:"
        cat "$name.err"
        failed=1
    fi
}

run zeros 0 "holds 4194304 fields" dump zeros.pb
run ones 1 "offset 0: tag byte 0xff" dump ones.pb
run payload 0 "holds 4194305 fields" dump payload.pb
run records 0 "" dump --own-tags records.pb
run registered 0 "" dump --own-tags --msg 9.3 records.pb
run delimited 1 "message 0: its length takes more than 10 bytes" dump --delimited ones.pb
# JSON reads each message once to count its fields and once per field number, from the
# input: nothing more is held.
run json 0 "" dump --json --own-tags records.pb
if [ -n "$schema" ]; then
    # The sample is no Loop: each field that does not fit left out with its reason, in
    # the same memory.
    run schema_json 1 "left out of the JSON" dump --json --schema "$schema" --type zelpb.schema.Loop records.pb
fi
# encode of one line with a string of 8 MiB, and of 64 MiB in binary and in hex, where
# the 32 MiB allowance no longer hides a copy: the text (its quoted values unescaped in
# place) and the encoded block, each held once.
{ printf '1: "'; tr '\000' 'a' < zeros.pb; printf '"\n'; } > long.txt
run long_line 0 "" encode long.txt
{ printf '1: "'; for i in 1 2 3 4 5 6 7 8; do tr '\000' 'a' < zeros.pb; done; printf '"\n'; } > long64.txt
limit=$(( (2 * $(wc -c < long64.txt) + 32 * 1048576) / 1024 ))
run long_line_64 0 "" encode long64.txt
run long_line_64_hex 0 "" encode --hex long64.txt
rm long64.txt
limit=$limit_kib
# Too little memory for the input is not the input's fault: exit status 2.
limit=12288
run no_memory 2 "out of memory" dump records.pb
limit=$limit_kib
# The same zeros through a pipe, and one zero more: a tag whose varint never comes.
status=0
(ulimit -v $limit_kib && head -c $((size + 1)) /dev/zero | "$zelpb" dump) > /dev/null 2> pipe.err ||
    status=$?
if [ "$status" != 1 ] || ! grep -q "offset $size: field 0 (varint)" pipe.err; then
    echo "pipe: status $status (expected 1) under ulimit -v $limit_kib:"
    cat pipe.err
    failed=1
fi
exit $failed
