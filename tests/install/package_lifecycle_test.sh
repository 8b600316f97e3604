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

# The system user and group vexla own the state folder, which the user alone writes: every
# file in it is the user's (one an administrator's command made included), and none may be
# written by the group or others.
check_state_folder() {
  local user shared
  user=$(in_root getent passwd vexla) || fail "$1: no user vexla"
  [ "$(cut -d: -f3 <<<"$user")" -lt 1000 ] || fail "$1: vexla is not a system user: $user"
  in_root getent group vexla >/dev/null || fail "$1: no group vexla"
  [ "$(in_root stat -c %U:%G:%a /var/lib/vexla)" = vexla:vexla:750 ] ||
    fail "$1: /var/lib/vexla is $(in_root stat -c %U:%G:%a /var/lib/vexla)"
  shared=$(in_root find -P /var/lib/vexla -mindepth 1 \( -perm /022 -o ! -user vexla \) \
    ! -type l -printf '%p %u:%g %m\n')
  [ -z "$shared" ] || fail "$1: in /var/lib/vexla, not the user vexla's alone: $shared"
}

# A cashier may read the books but neither write them nor any file beside them, nor put a
# file in their folder.
check_members_read_only() {
  local file
  as_cashier test -r "$books" || fail "$1: a cashier cannot read the books"
  for file in $(in_root find -P /var/lib/vexla -type f); do
    ! as_cashier sh -c ': >>"$1"' - "$file" 2>/dev/null || fail "$1: a cashier may write $file"
  done
  ! as_cashier sh -c ': >/var/lib/vexla/planted' 2>/dev/null ||
    fail "$1: a cashier may make a file in /var/lib/vexla"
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

# The value of a key of a systemd unit file (its first).
unit_key() {
  sed -n "s/^$2=//p" "$1" | head -1
}
# A cashier: a user of the group vexla, whose programs the system's register serves.
as_cashier() {
  in_root id kasjer >/dev/null 2>&1 || in_root useradd --groups vexla kasjer
  in_root setpriv --reuid=kasjer --regid=kasjer --init-groups "$@"
}
# A field of `vexla service status --json`: of the register service that the programs of the
# user (the command before it) reach.
service_field() {
  local field=$1
  shift
  "$@" vexla --json service status | python3 -c "import json, sys; print(json.load(sys.stdin)['$field'])"
}

# The system's register served by its systemd units: the socket unit's socket handed to the
# service unit's program by systemd-socket-activate, as systemd does, as the unit's user, with
# the unit's environment; a cashier's receipt booked there. It must have been booked by that
# service, not by one of the cashier's own that the library would start if it missed the
# system socket: the books are root's before and the service user's after (the service writes
# a new file), and the register service the cashier's programs reach is the one on that socket.
check_socket_activated() {
  local socket_unit=$root/lib/systemd/system/vexla-registerd.socket
  local service_unit=$root/lib/systemd/system/vexla-registerd.service
  if [ ! -f "$socket_unit" ] || [ ! -f "$service_unit" ]; then
    echo "package lifecycle: $1: the package has no systemd units of the register service;" \
      "no socket-activated receipt"
    return
  fi
  local listen exec user out socket assignment
  local environment=()
  listen=$(unit_key "$socket_unit" ListenSequentialPacket)
  exec=$(unit_key "$service_unit" ExecStart)
  user=$(unit_key "$service_unit" User)
  # Environment= holds assignments apart by blanks (none of the unit's holds one).
  # shellcheck disable=SC2013
  for assignment in $(sed -n 's/^Environment=//p' "$service_unit"); do
    environment+=(-E "$assignment")
  done
  [ -n "$listen" ] && [ -n "$exec" ] && [ -n "$user" ] || fail "$1: the units name no socket, program or user"
  mkdir -p "$root$(dirname "$listen")"
  in_root chown "$user:" "$(dirname "$listen")"
  # The service may write in its state folder only; the books are made root's.
  in_root vexla config printer "Kasa,text,/var/lib/vexla/paper.txt" >/dev/null
  in_root chown root "$books"
  # The service that root's receipts before started for root alone ends when idle, and removes
  # its socket; until then it holds the register. (Asking it again would keep it.)
  socket=$(service_field socket in_root)
  if [ -n "$socket" ]; then
    for _ in $(seq 100); do [ -e "$root$socket" ] || break; sleep 0.1; done
    [ ! -e "$root$socket" ] || fail "$1: root's own register service at $socket does not end"
  fi
  # shellcheck disable=SC2086
  systemd-socket-activate --seqpacket -l "$root$listen" "${environment[@]}" chroot --userspec="$user:$user" "$root" \
    $exec >"$work/activated.log" 2>&1 &
  local activator=$!
  for _ in $(seq 50); do [ -S "$root$listen" ] && break; sleep 0.1; done
  # The socket's owner and mode, which systemd gives it from the socket unit.
  in_root chown "$(unit_key "$socket_unit" SocketUser):$(unit_key "$socket_unit" SocketGroup)" "$listen"
  chmod "$(unit_key "$socket_unit" SocketMode)" "$root$listen"
  out=$(as_cashier vexla receipt <<<'{"items": [{"name": "Mleko", "class": "A", "quantity": 1, "price": 3}]}') ||
    { kill "$activator"; cat "$work/activated.log" >&2; fail "$1: no receipt through the activated service"; }
  socket=$(service_field socket as_cashier) || socket="(no status)"
  kill "$activator" 2>/dev/null || true
  wait "$activator" 2>/dev/null || true
  grep -q "^receipt [0-9]*: amount due 3.00" <<<"$out" || fail "$1: activated service: $out"
  [ "$(in_root stat -c %U "$books")" = "$user" ] ||
    fail "$1: the receipt was not booked by the activated service: the books are $(in_root stat -c %U:%G "$books")'s"
  [ "$socket" = "$listen" ] || fail "$1: the cashier's programs reach the register service at $socket, not at $listen"
  check_members_read_only "$1"
}

# 1. A bare system: install, use, remove, purge.
new_root install
install_debs "the packages do not install on a bare system" "${debs[@]}"
check_state_folder "after install"
in_root vexla config printer "Kasa,text,/tmp/paper.txt" >/dev/null
check_register "after install" 1
check_state_folder "after root's commands and the service booked"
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
check_state_folder "after the service booked"
echo "package lifecycle: install, remove, purge and upgrade passed"
