#!/usr/bin/env bash
# Whole-process benchmark: one run of `vexla receipt` on a batch of JSON Lines receipts of
# 20 items each, printed on the text device (into /dev/null) and on the PDF device (a journal
# folder), books on tmpfs when there is one, with the register in the program (embedded) and
# in the register service, the batch read from its file or from standard input (which the
# program first copies into a temporary file of its own). Prints receipts per second and the
# peak memory of the program.
#   bench/cli_batch.sh [RECEIPTS] [BUILD_DIR] [DEVICES] [MODES] [SOURCES]
#   DEVICES: "text pdf" by default; MODES: "embedded service" by default;
#   SOURCES: "file" by default, "file stdin" for both
set -euo pipefail
count=${1:-1000}
build=${2:-build}
devices=${3:-text pdf}
modes=${4:-embedded service}
sources=${5:-file}
vexla="$build/vexla"
[ -x "$vexla" ] || { echo "no $vexla: run make build first" >&2; exit 1; }

work=$(mktemp -d /dev/shm/vexla-batch-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
item='{"name":"Chleb żytni","quantity":2,"price":2.35,"class":"C"}'
items=$item
for ((i = 1; i < 20; i++)); do
  case $((i % 4)) in
    0) items+=",$item" ;;
    1) items+=',{"name":"Woda","price":1.99,"class":"B"}' ;;
    2) items+=',{"name":"Gazeta","price":3,"class":"E"}' ;;
    3) items+=',{"name":"Jabłka","quantity":1.25,"price":4.2,"class":"D"}' ;;
  esac
done
line="{\"items\":[$items],\"discount\":5,\"footer\":[\"Dziękujemy!\"]}"
for ((i = 0; i < count; i++)); do echo "$line"; done > "$work/batch.jsonl"

export VEXLA_WIN_INI="$work/win.ini" CUPS_SERVER="$work/no-cups.sock"
: > "$work/win.ini"
for mode in $modes; do
  case $mode in
    embedded) service=off ;;
    service) service=on ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
  esac
  for device in $devices; do
    case $device in
      text) port=/dev/null ;;
      pdf) port="$work/journal"; mkdir -p "$port" ;;
      *) echo "unknown device $device" >&2; exit 2 ;;
    esac
    printf '[Drukarka]\nParagony=Bench,%s,%s\n' "$device" "$port" > "$work/vexla.ini"
    for source in $sources; do
      case $source in
        file) input="$work/batch.jsonl"; stdin=/dev/null ;;
        stdin) input=-; stdin="$work/batch.jsonl" ;;
        *) echo "unknown source $source" >&2; exit 2 ;;
      esac
      start=$(date +%s.%N)
      VEXLA_SERVICE=$service /usr/bin/time -f '%M' -o "$work/rss" \
        "$vexla" --settings "$work/vexla.ini" receipt "$input" < "$stdin" > /dev/null
      end=$(date +%s.%N)
      awk -v m="$mode" -v d="$device" -v src="$source" -v n="$count" -v s="$start" -v e="$end" \
        -v rss="$(cat "$work/rss")" \
        'BEGIN { printf "%-8s %-4s %-5s %6d receipts of 20 items in %7.3f s: %6.0f receipts/s, peak memory %d KiB\n", m, d, src, n, e - s, n / (e - s), rss }'
    done
    [ "$device" = pdf ] && rm -rf "$port"
  done
done
