#!/usr/bin/env bash
# The API reference against the export table: the Markdown in docs/api is what the build wrote
# from library/exports.ref, and the writer refuses a table and a text that disagree.
# Usage: reference_check.sh WRITER SOURCE_DIR WRITTEN_MD_DIR
# A cross build's writer runs under NORVANE_EMULATOR (the words that start one of its programs
# here, e.g. qemu-arm -L /).
set -euo pipefail
writer=$1 src=$2 written=$3
read -r -a run <<< "${NORVANE_EMULATOR:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== docs/api is the written reference"
diff -r "$written" "$src/docs/api"

# Each row: a label, a sed edit of the map, one of the reference text, and what the refusal says.
rows=(
  "new export without a page|/family peripheral/a\\    NewExport;  /* BOOL (DWORD on) */||export NewExport has no entry"
  "page of no export|s/^\\[export GetUUID\\]/[export GetUUIDs]/|s/^\\[export GetUUID\\]/[export GetUUIDs]/|GetUUIDs is not an export"
  "argument the signature lacks||s/^arg on: 1 switches the radio on/arg enable: 1 switches the radio on/|WLanTurnon has no parameter 'enable'"
  "parameter without its argument||/^arg ac: seconds of idle time on external power/d|'ac' has no 'arg ac:' line"
  "error block never defined||0,/^errors: driver store/s//errors: driver stores/|no [block stores]"
)
for row in "${rows[@]}"; do
  IFS='|' read -r label mapEdit refEdit expect <<< "$row"
  cp "$src/library/exports.map" "$work/exports.map"
  cp "$src/library/exports.ref" "$work/exports.ref"
  [[ -z $mapEdit ]] || sed -i -e "$mapEdit" "$work/exports.map"
  [[ -z $refEdit ]] || sed -i -e "$refEdit" "$work/exports.ref"
  if "${run[@]}" "$writer" "$work/exports.map" "$work/exports.ref" 0 "$work/man" "$work/md" 2> "$work/err"; then
    echo "FAIL $label: the writer accepted it"; exit 1
  fi
  if ! grep -qF -- "$expect" "$work/err"; then
    echo "FAIL $label: expected '$expect', got:"; cat "$work/err"; exit 1
  fi
  echo "ok   $label: $(cat "$work/err")"
done

echo "== every export of the table has its page and manual page"
"${run[@]}" "$writer" "$src/library/exports.map" "$src/library/exports.ref" 0 "$work/man" "$work/md"
for name in $(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\); *\/\*.*/\1/p' "$src/library/exports.map"); do
  [[ -s $work/man/$name.3 && -s $work/md/$name.md ]] || { echo "FAIL: no page for $name"; exit 1; }
done
echo "ok   $(ls "$work/man" | wc -l) manual pages"
