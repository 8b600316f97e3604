#!/usr/bin/env bash
# Whole-process benchmark: one run of `vexla receipt` on a batch of JSON Lines receipts,
# printed on the text device into /dev/null. Prints receipts per second and the peak memory.
#   bench/cli_batch.sh [RECEIPTS] [BUILD_DIR]
set -euo pipefail
count=${1:-1000}
build=${2:-build}
vexla="$build/vexla"
[ -x "$vexla" ] || { echo "no $vexla: run make build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[Drukarka]\nParagony=Bench,text,/dev/null\n' > "$work/vexla.ini"
: > "$work/win.ini"
for ((i = 0; i < count; i++)); do
  echo '{"items":[{"name":"Chleb żytni","quantity":2,"price":2.35,"class":"C"},{"name":"Woda","price":1.99,"class":"B"},{"name":"Gazeta","price":3,"class":"E"}],"discount":5,"footer":["Dziękujemy!"]}'
done > "$work/batch.jsonl"

export VEXLA_WIN_INI="$work/win.ini" CUPS_SERVER="$work/no-cups.sock"
start=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$work/rss" "$vexla" --settings "$work/vexla.ini" receipt "$work/batch.jsonl" > /dev/null
end=$(date +%s.%N)
awk -v n="$count" -v s="$start" -v e="$end" -v rss="$(cat "$work/rss")" \
  'BEGIN { printf "%d receipts in %.3f s: %.0f receipts/s, peak memory %d KiB\n", n, e - s, n / (e - s), rss }'
