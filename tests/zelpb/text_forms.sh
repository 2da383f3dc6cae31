#!/bin/sh
# Each case of a forms file, read by zelpb encode --schema and by protoc --encode, gives
# the same bytes.
#
# text_forms.sh ZELPB PROTOC SCHEMAS FORMS WORK
set -eu
zelpb=$1 protoc=$2 schemas=$3 forms=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
# One file per case: WORK/NAME.TYPE.txt, and WORK/NAME.TYPE.schema with the schema's
# name where the case gives one (kinds without).
awk -v work="$work" '
  /^== / {
    file = work "/" $3 "." $2 ".txt"; printf "" > file
    if ($4 != "") { print $4 > (work "/" $3 "." $2 ".schema") }
    next
  }
  file != "" { print >> file }
' "$forms"
failed=0
for text in "$work"/*.txt; do
    case_name=$(basename "$text" .txt)
    type=zelpb.schema.${case_name#*.}
    schema=kinds
    if [ -f "$work/$case_name.schema" ]; then
        schema=$(cat "$work/$case_name.schema")
    fi
    "$protoc" -I"$schemas" --encode="$type" "$schema.proto" < "$text" > "$text.protoc" 2> "$text.err" ||
        { echo "protoc --encode refuses $case_name: $(cat "$text.err")"; failed=1; continue; }
    if ! "$zelpb" encode --schema "$schemas/$schema.desc" --type "$type" "$text" > "$text.zelpb"; then
        echo "zelpb encode refuses $case_name"
        failed=1
    elif ! cmp -s "$text.protoc" "$text.zelpb"; then
        echo "$case_name: zelpb writes $(od -An -tx1 "$text.zelpb"), protoc $(od -An -tx1 "$text.protoc")"
        failed=1
    fi
done
exit $failed
