#!/bin/bash
# Checks vexla as a user gets it: installed with `cmake --install` from BUILD_DIR, or the
# Debian package DEB unpacked, into a scratch root. Builds and runs a register program
# against the installed files through pkg-config and through find_package, runs the
# installed `vexla demo`, reads the manual pages with man and imports the Python binding.
#   installed_tree_test.sh BUILD_DIR [DEB]
set -euo pipefail

build=$(realpath "$1")
deb=${2:-}
here=$(dirname "$(realpath "$0")")
# shellcheck source=/dev/null
source "$build/installed-layout.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
if [ -n "$deb" ]; then
  dpkg -x "$deb" "$root"
  depends=$(dpkg-deb -f "$deb" Depends)
  for needed in libc6 libcairo2 libcups2 libfontconfig1 fonts-dejavu-core; do
    grep -q "\b$needed\b" <<<"$depends" || { echo "package: no $needed in: $depends" >&2; exit 1; }
  done
  dpkg-deb -e "$deb" "$work/control"
  [ -x "$work/control/postinst" ] && sh -n "$work/control/postinst" ||
    { echo "package: no valid postinst" >&2; exit 1; }
  grep -q "groupadd --system $group" "$work/control/postinst" &&
    grep -q "chgrp $group $(dirname "$state_file")" "$work/control/postinst" ||
    { echo "package: postinst does not hand the state folder to $group" >&2; exit 1; }
else
  DESTDIR=$root cmake --install "$build" >/dev/null
fi
lib=$root$prefix/$libdir
fail() { echo "installed tree: $*" >&2; exit 1; }
unset VEXLA_INI VEXLA_LIBRARY
# An unpacked tree lies elsewhere than where it was built for: name its register service.
export VEXLA_SERVICE_PROGRAM=$root$prefix/$bindir/vexla-registerd
test -x "$VEXLA_SERVICE_PROGRAM" || fail "no register service $VEXLA_SERVICE_PROGRAM"

test -d "$root$(dirname "$state_file")" || fail "no state folder $(dirname "$state_file")"
test -L "$lib/libvexla.so.1" || fail "no libvexla.so.1 in $lib"
test -f "$lib/libvexla-devices.so" || fail "no printers' module libvexla-devices.so in $lib"
completion=$root$prefix/share/bash-completion/completions/vexla
bash -n "$completion" 2>/dev/null || fail "no bash completion at $completion"

# A register program, run with the scratch root's library. Its receipt must be the expected
# one byte for byte; before it chooses its books it checks where the library placed them.
run_consumer() {
  local name=$1 program=$2
  LD_LIBRARY_PATH=$lib CONSUMER_BOOKS=$work/$name.ini "$program" "$state_file" \
    "$work/$name-paper.txt" >/dev/null || fail "$name: the register program failed"
  cmp "$here/consumer/receipt.txt" "$work/$name-paper.txt" || fail "$name: another receipt"
}

export PKG_CONFIG_LIBDIR=$lib/pkgconfig
[ "$(pkg-config --modversion vexla)" = "$version" ] || fail "pkg-config gives another version"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$here/consumer/consumer.c" $(pkg-config --cflags --libs vexla) \
  -o "$work/pkg-config-consumer"
run_consumer pkg-config "$work/pkg-config-consumer"

cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$root$prefix" >/dev/null
grep -q "^vexla_DIR:PATH=$root" "$work/cmake/CMakeCache.txt" ||
  fail "find_package found a vexla outside the scratch root"
cmake --build "$work/cmake" >/dev/null
run_consumer find_package "$work/cmake/consumer"

# The installed program finds its own library without help.
vexla=$root$prefix/$bindir/vexla
[ "$("$vexla" --version)" = "vexla $version" ] || fail "vexla --version"
"$vexla" demo --dir "$work/demo" | grep -q "^receipt 1 issued" || fail "vexla demo"
# A PDF copy needs the printers' module, which the library loads from its own folder.
"$vexla" demo --dir "$work/demo" --pdf "$work/demo/receipt.pdf" >/dev/null ||
  fail "vexla demo --pdf"
[ "$(head -c 5 "$work/demo/receipt.pdf")" = "%PDF-" ] || fail "vexla demo --pdf wrote no PDF"

# The manual pages render without a warning and name every command of --help.
for page in "$root$prefix/$mandir"/man*/*.gz; do
  warnings=$(MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
vexla_page=$(MANWIDTH=200 MANPAGER=cat man -l "$root$prefix/$mandir/man1/vexla.1.gz" 2>/dev/null)
commands=$("$vexla" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "vexla --help lists no commands"
for command in $commands; do
  grep -q "^ *$command\b" <<<"$vexla_page" || fail "vexla(1) does not describe $command"
done
config_commands=$("$vexla" config --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
for command in $config_commands; do
  grep -q "^ *config $command\b" <<<"$vexla_page" || fail "vexla(1) does not describe config $command"
done
# The service's page names its options.
registerd_page=$(MANWIDTH=200 MANPAGER=cat man -l "$root$prefix/$mandir/man8/vexla-registerd.8.gz" 2>/dev/null)
for option in --settings --ready-fd VEXLA_SERVICE_IDLE_MS; do
  grep -q -- "$option" <<<"$registerd_page" || fail "vexla-registerd(8) does not describe $option"
done
options=$(for command in "" $commands $(printf 'config %s\n' $config_commands | tr ' ' '+'); do
  command=${command//+/ }
  # shellcheck disable=SC2086
  "$vexla" $command --help; done | grep -o -- ' --[a-z][a-z-]*' | sort -u)
for option in $options; do
  grep -q -- "$option" <<<"$vexla_page" || fail "vexla(1) does not describe $option"
done

# The Python binding imports from the scratch root and talks to its library.
cd "$work"
PYTHONPATH=$root$prefix/$pythondir /usr/bin/python3 -c "import vexla" || fail "import vexla"
answer=$(PYTHONPATH=$root$prefix/$pythondir VEXLA_LIBRARY=$lib/libvexla.so.1 \
  /usr/bin/python3 -c "import vexla; print(vexla.library_version())")
[ "$answer" = "$version" ] || fail "the binding's library answers $answer"
echo "installed tree: all checks passed"
