#!/bin/bash
# Fails when an ELF file under any FOLDER has an empty entry in its run path (RUNPATH or
# RPATH): the loader takes an empty entry for the working folder, so a program would load
# libraries from wherever it was started.
#   runpath_test.sh FOLDER...
set -euo pipefail

checked=0
bad=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  checked=$((checked + 1))
  paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*: \[\(.*\)\]$/\2/p')
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    if [[ $path == :* || $path == *: || $path == *::* ]]; then
      echo "empty run path entry in $file: [$path]" >&2
      bad=$((bad + 1))
    fi
  done <<<"$paths"
done < <(find "$@" -type f -print0)
[ "$checked" -gt 0 ] || { echo "no ELF file under $*" >&2; exit 1; }
[ "$bad" -eq 0 ] || exit 1
echo "run paths: $checked ELF files, none with an empty entry"
