#!/bin/bash
# The bash completion of vexla, driven as readline drives it: the words of a command line in
# COMP_WORDS and COMP_CWORD, the completion function called, COMPREPLY read. What it asks of
# readline through compopt is recorded: "-o filenames" is what gives a folder its "/" instead
# of a space and quotes a name with blanks as one word.
#   completion_test.sh COMPLETION_FILE
set -euo pipefail

# shellcheck source=/dev/null
source "$1"
[ "$(complete -p vexla)" = "complete -F _vexla vexla" ] || { echo "no completion of vexla" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir "shop books" pictures
touch "day one.json" notes.txt pictures/receipt.png

asked=""
compopt() { asked+=" $*"; }

failures=0
# check "WORDS OF THE LINE" "FILENAMES or WORDS" EXPECTED... : the line's last word is the one
# completed; EXPECTED are the completions, in any order.
check() {
  local line=$1 kind=$2
  shift 2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  asked=""
  _vexla vexla "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local expected got
  expected=$(printf '[%s]\n' "$@" | sort | tr -d '\n')
  got=$( ((${#COMPREPLY[@]})) && printf '[%s]\n' "${COMPREPLY[@]}" | sort | tr -d '\n')
  if [ "$got" != "$expected" ]; then
    echo "'$line': completes $got, expected $expected" >&2
    failures=$((failures + 1))
  fi
  if [ "$kind" = FILENAMES ] && [[ $asked != *"-o filenames"* ]]; then
    echo "'$line': the completions are not given to readline as file names" >&2
    failures=$((failures + 1))
  elif [ "$kind" = WORDS ] && [[ $asked == *"-o filenames"* ]]; then
    echo "'$line': words are given to readline as file names" >&2
    failures=$((failures + 1))
  fi
}

check "vexla demo --dir sh" FILENAMES "shop books"
check "vexla demo --png p" FILENAMES pictures
check "vexla receipt d" FILENAMES "day one.json"
check "vexla --settings shop" FILENAMES "shop books"
check "vexla receipt " FILENAMES "day one.json" notes.txt pictures "shop books"
check "vexla demo --pdf pictures/" FILENAMES pictures/receipt.png
check "vexla ca" WORDS cash
check "vexla config pr" WORDS printer prices
check "vexla receipt --r" WORDS --rates --register
check "vexla --register 2 sh" WORDS shift-report

[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases passed"
