#!/bin/sh
# Each case of a forms file, read by zelpb encode --schema and by protoc --encode, gives
# the same bytes.
#
# text_forms.sh ZELPB PROTOC SCHEMAS FORMS WORK
set -eu
zelpb=$1 protoc=$2 schemas=$3 forms=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
# One file per case: WORK/NAME.TYPE.txt
awk -v work="$work" '
  /^== / { file = work "/" $3 "." $2 ".txt"; printf "" > file; next }
  file != "" { print >> file }
' "$forms"
failed=0
for text in "$work"/*.txt; do
    case_name=$(basename "$text" .txt)
    type=zelpb.schema.${case_name#*.}
    "$protoc" -I"$schemas" --encode="$type" kinds.proto < "$text" > "$text.protoc" 2> "$text.err" ||
        { echo "protoc --encode refuses $case_name: $(cat "$text.err")"; failed=1; continue; }
    if ! "$zelpb" encode --schema "$schemas/kinds.desc" --type "$type" "$text" > "$text.zelpb"; then
        echo "zelpb encode refuses $case_name"
        failed=1
    elif ! cmp -s "$text.protoc" "$text.zelpb"; then
        echo "$case_name: zelpb writes $(od -An -tx1 "$text.zelpb"), protoc $(od -An -tx1 "$text.protoc")"
        failed=1
    fi
done
exit $failed
