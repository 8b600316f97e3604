#!/bin/bash
# Checks vexla as a user gets it: installed with `cmake --install` from BUILD_DIR under a
# prefix chosen at install time (not the configured one), or the Debian packages DEB...
# unpacked, in a scratch root. Builds and runs a register program against the installed files
# through pkg-config and through find_package, each receipt through the register service of
# that tree, runs the installed `vexla demo`, reads the manual pages with man and imports the
# Python binding.
#   installed_tree_test.sh BUILD_DIR [DEB...]
set -euo pipefail

build=$(realpath "$1")
shift
here=$(dirname "$(realpath "$0")")
# shellcheck source=/dev/null
source "$build/installed-layout.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
if [ $# -gt 0 ]; then
  for deb in "$@"; do dpkg -x "$deb" "$root"; done
  tree=$root$prefix
  # The packages' library lies in a folder the loader searches on the system they are made for.
  export LD_LIBRARY_PATH=$tree/$libdir
else
  # Somewhere else than the configured prefix: the tree finds its parts from its own places.
  moved=/opt/vexla-moved
  [ "$moved" != "$prefix" ] || moved=/opt/vexla-moved-again
  DESTDIR=$root cmake --install "$build" --prefix "$moved" >/dev/null
  tree=$root$moved
fi
lib=$tree/$libdir
fail() { echo "installed tree: $*" >&2; exit 1; }
# Nothing names the service or the library: the tree finds its own.
unset VEXLA_INI VEXLA_LIBRARY VEXLA_SERVICE VEXLA_SERVICE_PROGRAM
service=$tree/$bindir/vexla-registerd
test -x "$service" || fail "no register service $service"

test -d "$root$(dirname "$state_file")" || fail "no state folder $(dirname "$state_file")"
test -L "$lib/libvexla.so.1" || fail "no libvexla.so.1 in $lib"
test -f "$tree/$moduledir/libvexla-devices.so" ||
  fail "no printers' module libvexla-devices.so in $tree/$moduledir"
[ ! -e "$lib/libvexla-devices.so" ] || fail "the printers' module lies in the public library folder"
completion=$tree/share/bash-completion/completions/vexla
"$here/completion_test.sh" "$completion" >/dev/null || fail "the installed completion $completion"

# A register program, run with the scratch root's library. Its receipt must be the expected
# one byte for byte; before it chooses its books it checks where the library placed them.
# The receipt goes through the register service of this tree, which the library found.
run_consumer() {
  local name=$1 program=$2 out started
  out=$(LD_LIBRARY_PATH=$lib CONSUMER_BOOKS=$work/$name.ini "$program" "$state_file" \
    "$work/$name-paper.txt") || fail "$name: the register program failed"
  cmp "$here/consumer/receipt.txt" "$work/$name-paper.txt" || fail "$name: another receipt"
  started=$(sed -n 's/^service //p' <<<"$out")
  [ "$(realpath -m "$started")" = "$(realpath "$service")" ] ||
    fail "$name: the library started the service $started, not its tree's $service"
}

export PKG_CONFIG_LIBDIR=$lib/pkgconfig
[ "$(pkg-config --modversion vexla)" = "$version" ] || fail "pkg-config gives another version"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$here/consumer/consumer.c" $(pkg-config --cflags --libs vexla) \
  -o "$work/pkg-config-consumer"
run_consumer pkg-config "$work/pkg-config-consumer"

cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$tree" >/dev/null
grep -q "^vexla_DIR:PATH=$root" "$work/cmake/CMakeCache.txt" ||
  fail "find_package found a vexla outside the scratch root"
cmake --build "$work/cmake" >/dev/null
run_consumer find_package "$work/cmake/consumer"

# The installed program finds its own library (unpacked packages: through LD_LIBRARY_PATH).
vexla=$tree/$bindir/vexla
[ "$("$vexla" --version)" = "vexla $version" ] || fail "vexla --version"
"$vexla" demo --dir "$work/demo" | grep -q "^receipt 1 issued" || fail "vexla demo"
# A PDF copy needs the printers' module, which the library loads from its own folder.
"$vexla" demo --dir "$work/demo" --pdf "$work/demo/receipt.pdf" >/dev/null ||
  fail "vexla demo --pdf"
[ "$(head -c 5 "$work/demo/receipt.pdf")" = "%PDF-" ] || fail "vexla demo --pdf wrote no PDF"

# The manual pages render without a warning and name every command of --help.
for page in "$tree/$mandir"/man*/*.gz; do
  warnings=$(MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
vexla_page=$(MANWIDTH=200 MANPAGER=cat man -l "$tree/$mandir/man1/vexla.1.gz" 2>/dev/null)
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
registerd_page=$(MANWIDTH=200 MANPAGER=cat man -l "$tree/$mandir/man8/vexla-registerd.8.gz" 2>/dev/null)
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
PYTHONPATH=$tree/$pythondir /usr/bin/python3 -c "import vexla" || fail "import vexla"
answer=$(PYTHONPATH=$tree/$pythondir VEXLA_LIBRARY=$lib/libvexla.so.1 \
  /usr/bin/python3 -c "import vexla; print(vexla.library_version())")
[ "$answer" = "$version" ] || fail "the binding's library answers $answer"
echo "installed tree: all checks passed"
