#!/usr/bin/env bash
# vexla and receiptline side by side on the same receipt, alternating in one run: every
# round runs each measure of both once (COUNT receipts, the median of one taken in process),
# and the table shows the median over the rounds and the ratio vexla / peer.
#   bench/peers/run.sh [BUILD_DIR] [ROUNDS] [COUNT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
rounds=${2:-7}
count=${3:-200}
vexla="$build/bench/vexla_peer_receipts"
[ -x "$vexla" ] || { echo "no $vexla: build the project first" >&2; exit 1; }
[ -d "$here/node_modules/receiptline" ] || { echo "run npm ci in $here first" >&2; exit 1; }

out=$(mktemp -d /dev/shm/vexla-peers-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$out"' EXIT
peer() { node "$here/receiptline_render.js" "$1" "$count" "$out/receipt.$1"; }

# measure name | vexla command | peer command
measures=(
  "receipt to the text device (booked, tmpfs) vs receiptline text to a file|$vexla text tmpfs $count|peer text"
  "receipt to a PDF journal on a roll (booked, tmpfs) vs receiptline SVG to a file|$vexla pdf tmpfs $count|peer svg"
  "receipt to PNG on a roll (booked, tmpfs) vs receiptline SVG to a file|$vexla png tmpfs $count|peer svg"
  "receipt to an ESC/POS printer's file (booked, tmpfs) vs receiptline ESC/POS to a file|$vexla escpos tmpfs $count|peer escpos"
  "through the register service: text device (booked, tmpfs) vs receiptline text|$vexla text tmpfs $count service|peer text"
  "through the register service: PDF journal on a roll vs receiptline SVG|$vexla pdf tmpfs $count service|peer svg"
  "through the register service: PNG on a roll vs receiptline SVG|$vexla png tmpfs $count service|peer svg"
  "through the register service: ESC/POS printer's file vs receiptline ESC/POS|$vexla escpos tmpfs $count service|peer escpos"
  "booked receipt on the disk (text device) vs bare durable replace on the disk|$vexla text disk $count|$vexla replace disk $count"
  "through the register service: booked on the disk vs bare durable replace|$vexla text disk $count service|$vexla replace disk $count"
  "booked receipt on tmpfs (text device) vs bare durable replace on tmpfs|$vexla text tmpfs $count|$vexla replace tmpfs $count"
)
for ((round = 1; round <= rounds; round++)); do
  for i in "${!measures[@]}"; do
    IFS='|' read -r _ ours theirs <<< "${measures[$i]}"
    # Which side goes first alternates from round to round.
    if (( round % 2 )); then
      a=$($ours); b=$($theirs)
    else
      b=$($theirs); a=$($ours)
    fi
    echo "$i $a $b" >> "$out/samples"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-82s %10s %10s %7s\n' "measure ($rounds rounds, median of $count each)" "vexla µs" "other µs" "ratio"
for i in "${!measures[@]}"; do
  IFS='|' read -r name _ _ <<< "${measures[$i]}"
  a=$(awk -v i="$i" '$1 == i { print $2 }' "$out/samples" | median)
  b=$(awk -v i="$i" '$1 == i { print $3 }' "$out/samples" | median)
  printf '%-82s %10.1f %10.1f %7.2f\n' "$name" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')"
done
# The bytes one receipt costs on an ESC/POS printer, both sides on the PC852 table with a cut.
ours=$("$vexla" escpos-bytes tmpfs 1)
peer escpos > /dev/null
theirs=$(stat -c %s "$out/receipt.escpos")
printf '%-82s %10d %10d %7.2f\n' "bytes of one receipt on an ESC/POS printer (vexla vs receiptline)" \
  "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
