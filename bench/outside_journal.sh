#!/usr/bin/env bash
# The text receipt's time outside the journal: the receipts are sampled by perf (with their
# call stacks) and each sample inside a receipt call is counted as the journal's when the
# journal or SQLite is on its stack, else as the rest's, and the rest's split into the
# program's own time and the kernel's. The shares, times the median of a run of COUNT
# receipts made just before, give the microseconds of each part.
#   bench/outside_journal.sh [BUILD_DIR] [COUNT] [service]    (needs perf: linux-perf)
set -euo pipefail
build=${1:-build}
count=${2:-1000}
mode=${3:-}
program="$build/bench/vexla_peer_receipts"
[ -x "$program" ] || { echo "no $program: build the project first" >&2; exit 1; }
command -v perf > /dev/null || { echo "perf is not installed (apt-get install linux-perf)" >&2; exit 1; }
[ -z "$mode" ] || { echo "through the service the receipt runs in the service's process; sample it there" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median=$("$program" text tmpfs "$count")
perf record -q -F 10000 --call-graph dwarf,16384 -o "$work/perf.data" \
  "$program" text tmpfs "$count" > /dev/null 2> "$work/log"
perf script -i "$work/perf.data" -F ip,sym 2> /dev/null | awk -v median="$median" '
  BEGIN { RS = "" }
  /receipt::(NowyParagon|Pozycja|KlientPlaci)/ {
    ++inside
    if ($0 ~ /journal::Journal::|sqlite3/) { ++journal; next }
    if ($1 ~ /^ffffffff/) ++kernel; else ++own
  }
  END {
    if (inside == 0) { print "no samples inside a receipt call" > "/dev/stderr"; exit 1 }
    printf "receipt (median of the run before): %.1f us; %d samples inside its calls\n", median, inside
    printf "the journal and SQLite:             %.1f us (%.0f%%)\n", median * journal / inside, 100 * journal / inside
    printf "the rest, in the program:           %.1f us (%.0f%%)\n", median * own / inside, 100 * own / inside
    printf "the rest, in the kernel:            %.1f us (%.0f%%)\n", median * kernel / inside, 100 * kernel / inside
  }'
