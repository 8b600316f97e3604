#!/usr/bin/env bash
# Instructions per receipt, counted by callgrind: steady where timings on a shared machine
# are not. Runs the sample receipt COUNT and 2 x COUNT times and divides the difference by
# COUNT, so start-up and the first receipt's set-up cancel out.
#   bench/instructions.sh [BUILD_DIR] [COUNT] [DEVICES]     DEVICES: "text" by default
set -euo pipefail
build=${1:-build}
count=${2:-50}
devices=${3:-text}
program="$build/bench/vexla_peer_receipts"
[ -x "$program" ] || { echo "no $program: build the project first" >&2; exit 1; }
command -v valgrind > /dev/null || { echo "valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$program" "$1" tmpfs "$2" \
    > /dev/null 2> "$work/log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/log"
}
for device in $devices; do
  once=$(instructions "$device" "$count")
  twice=$(instructions "$device" $((2 * count)))
  echo "$device: $(( (twice - once) / count )) instructions per receipt (books on tmpfs)"
done
