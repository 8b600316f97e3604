#!/bin/bash
# The Debian packages installed, upgraded, removed and purged in a Debian 12 chroot made with
# debootstrap, as root there. Two fresh roots:
#  - install: the packages install on a bare system; `vexla demo` and receipts on the system's
#    register work (one from Python, checked to go through the register service); removing
#    keeps the books byte for byte, and so does purging, which says where they are;
#  - upgrade: PREVIOUS_DEB (the package of the previous layout) is installed and books a
#    receipt; the packages upgrade it, keep its books and go on numbering them.
# The base root, with every dependency of the packages, is kept in CACHE_DIR and made again
# only when the dependencies change.
#   package_lifecycle_test.sh CACHE_DIR PREVIOUS_DEB DEB...
set -euo pipefail

cache=$(realpath -m "$1")
previous=$(realpath "$2")
shift 2
debs=()
for deb in "$@"; do debs+=("$(realpath "$deb")"); done
here=$(dirname "$(realpath "$0")")
mirror=${VEXLA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" = 0 ] || { echo "package lifecycle: needs root (chroot, mount)" >&2; exit 1; }

fail() { echo "package lifecycle: $*" >&2; exit 1; }

work=$(mktemp -d)
mounted=()
cleanup() {
  for point in "${mounted[@]}"; do umount "$point" 2>/dev/null || umount -l "$point" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Every package the tested ones depend on or recommend, without versions and without the
# tested ones.
ours=$(for deb in "$previous" "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort -u)
needs=$(for deb in "$previous" "${debs[@]}"; do dpkg-deb -f "$deb" Depends Recommends; done |
  sed 's/^[A-Za-z]*: //' |
  tr ',' '\n' | sed 's/([^)]*)//g; s/|.*//; s/:any//; s/[[:space:]]//g' | grep -v '^$' |
  grep -vxF "$ours" | sort -u | paste -sd, -)
base=$cache/base-$(md5sum <<<"$needs" | cut -c1-16).tar
if [ ! -f "$base" ]; then
  echo "package lifecycle: making a Debian 12 root with $needs"
  mkdir -p "$cache"
  rm -rf "$cache/making"
  debootstrap --variant=minbase --include="$needs" bookworm "$cache/making" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || fail "debootstrap failed, see $cache/debootstrap.log"
  tar -C "$cache/making" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$cache/making"
fi

new_root() {
  root=$work/$1
  mkdir -p "$root"
  tar -C "$root" -xf "$base"
  mount -t proc proc "$root/proc"
  mounted+=("$root/proc")
  mkdir -p "$root/dev/pts"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  mounted+=("$root/dev/pts")
  mkdir -p "$root/tmp/debs"
  cp "${debs[@]}" "$previous" "$here/served_receipt.py" "$root/tmp/debs/"
}
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}
# As an administrator installs them: with apt, from the files (every dependency is in the root).
install_debs() {
  local why=$1 names=()
  shift
  for deb in "$@"; do names+=("/tmp/debs/$(basename "$deb")"); done
  in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${names[@]}" \
    >"$work/apt.log" 2>&1 || { tail -40 "$work/apt.log" >&2; fail "$why"; }
}
books=/var/lib/vexla/vexla.ini

# The system user and group vexla own the state folder, group-writable with set-group-ID.
check_state_folder() {
  local user
  user=$(in_root getent passwd vexla) || fail "$1: no user vexla"
  [ "$(cut -d: -f3 <<<"$user")" -lt 1000 ] || fail "$1: vexla is not a system user: $user"
  in_root getent group vexla >/dev/null || fail "$1: no group vexla"
  [ "$(in_root stat -c %U:%G:%a /var/lib/vexla)" = vexla:vexla:2775 ] ||
    fail "$1: /var/lib/vexla is $(in_root stat -c %U:%G:%a /var/lib/vexla)"
}

# The installed register works: the demo on books of its own, then a receipt on the system's
# register from Python through the register service, then one from the program.
check_register() {
  local when=$1 first=$2 out
  out=$(in_root vexla demo --dir /tmp/demo-"$first") || fail "$when: vexla demo failed"
  grep -q "^receipt 1 issued" <<<"$out" || fail "$when: vexla demo: $out"
  out=$(in_root /usr/bin/python3 /tmp/debs/served_receipt.py) || fail "$when: the Python receipt failed"
  [ "$out" = "receipt $first" ] || fail "$when: the Python receipt was '$out', not receipt $first"
  out=$(in_root vexla receipt <<<'{"items": [{"name": "Chleb", "class": "C", "quantity": 2, "price": 4.5}]}') ||
    fail "$when: vexla receipt failed"
  [ "$out" = "receipt $((first + 1)): amount due 9.00" ] || fail "$when: vexla receipt: $out"
  check_socket_activated "$when"
}

# The system's register served by its systemd units: the socket unit's socket handed to the
# service unit's program by systemd-socket-activate, as systemd does, as the unit's user.
check_socket_activated() {
  local units=$root/lib/systemd/system
  if [ ! -f "$units/vexla-registerd.socket" ] || [ ! -f "$units/vexla-registerd.service" ]; then
    echo "package lifecycle: $1: the package has no systemd units of the register service;" \
      "no socket-activated receipt"
    return
  fi
  local listen exec user out
  listen=$(sed -n 's/^ListenStream=//p' "$units/vexla-registerd.socket" | head -1)
  exec=$(sed -n 's/^ExecStart=//p' "$units/vexla-registerd.service" | head -1)
  user=$(sed -n 's/^User=//p' "$units/vexla-registerd.service" | head -1)
  [ -n "$listen" ] && [ -n "$exec" ] || fail "$1: the units name no socket or no program"
  mkdir -p "$root$(dirname "$listen")"
  [ -z "$user" ] || chown "$user:" "$root$(dirname "$listen")" 2>/dev/null ||
    in_root chown "$user:" "$(dirname "$listen")"
  # shellcheck disable=SC2086
  systemd-socket-activate -l "$root$listen" chroot ${user:+--userspec="$user:$user"} "$root" \
    $exec >"$work/activated.log" 2>&1 &
  local activator=$!
  for _ in $(seq 50); do [ -S "$root$listen" ] && break; sleep 0.1; done
  out=$(in_root vexla receipt <<<'{"items": [{"name": "Mleko", "class": "A", "quantity": 1, "price": 3}]}') ||
    { kill "$activator"; cat "$work/activated.log" >&2; fail "$1: no receipt through the activated service"; }
  kill "$activator" 2>/dev/null || true
  wait "$activator" 2>/dev/null || true
  grep -q "^receipt [0-9]*: amount due 3.00" <<<"$out" || fail "$1: activated service: $out"
}

# 1. A bare system: install, use, remove, purge.
new_root install
install_debs "the packages do not install on a bare system" "${debs[@]}"
check_state_folder "after install"
in_root vexla config printer "Kasa,text,/tmp/paper.txt" >/dev/null
check_register "after install" 1
cp "$root$books" "$work/books"
in_root dpkg -r python3-vexla libvexla-dev vexla libvexla1 >/dev/null 2>&1 || fail "remove failed"
cmp -s "$work/books" "$root$books" || fail "removing the packages changed or deleted the books"
purged=$(in_root dpkg -P python3-vexla libvexla-dev vexla libvexla1 2>&1) || fail "purge failed: $purged"
grep -q "books are kept in /var/lib/vexla" <<<"$purged" || fail "purge does not say where the books are: $purged"
cmp -s "$work/books" "$root$books" || fail "purging the packages changed or deleted the books"
in_root getent passwd vexla >/dev/null || fail "purging deleted the user that owns the books"

# 2. The previous package in use, upgraded.
new_root upgrade
install_debs "the previous package does not install" "$previous"
in_root vexla config printer "Kasa,text,/tmp/paper.txt" >/dev/null
out=$(in_root vexla receipt <<<'{"items": [{"name": "Chleb", "class": "C", "quantity": 2, "price": 4.5}]}')
[ "$out" = "receipt 1: amount due 9.00" ] || fail "the previous package: vexla receipt: $out"
cp "$root$books" "$work/books"
install_debs "the packages do not upgrade the previous package" "${debs[@]}"
cmp -s "$work/books" "$root$books" || fail "the upgrade changed or deleted the books"
check_state_folder "after the upgrade"
check_register "after the upgrade" 2
echo "package lifecycle: install, remove, purge and upgrade passed"
