#!/bin/sh
# Runs a command in private mount, process and network namespaces: the
# machine's own root, bound in again, with empty "/Library" and
# "/Applications" of its own (whether or not the machine has them), Resolve
# for Linux's folders "/opt/resolve" and "/usr/OFX" empty and of its own (the
# rest of "/opt" and "/usr" is the machine's, bound in), a /proc
# that shows only the command's processes and a loopback interface of its
# own. Whatever the program under test creates in its fixed system folders,
# finds with pgrep, ends with pkill or listens on at a fixed port stays
# inside, so such tests run side by side. The session's runtime folder is
# left out, so that no run meets the desktop's own programs there or another
# run's. "/opt" is a file system of the run's own: a home made below it
# (mktemp -d /opt/home.XXXXXX) shares its mount with "/opt/resolve", so the
# home's Trash takes files from Resolve's folders by a rename, as on a machine
# with one file system. Needs root (CI runs as root).
# Usage: private_root.sh COMMAND [ARGS...]
set -eu
if [ "${IVRA_PRIVATE_ROOT_INNER:-}" != 1 ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/ivra-private-root.XXXXXX")
  # The command's temporary files go into a folder of this run, removed once
  # the process namespace has ended (and with it every helper process that
  # might still have been writing caches).
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/ivra-private-tmp.XXXXXX")
  status=0
  unset XDG_RUNTIME_DIR
  IVRA_PRIVATE_ROOT_INNER=1 IVRA_PRIVATE_ROOT_CWD="$PWD" IVRA_PRIVATE_ROOT_DIR="$root" TMPDIR="$scratch" \
    unshare --mount --pid --net --fork --propagation private sh "$0" "$@" || status=$?
  rmdir "$root" 2>/dev/null || true
  rm -rf -- "$scratch"
  exit "$status"
fi
root=$IVRA_PRIVATE_ROOT_DIR
ip link set lo up
mount -t tmpfs -o mode=0755 ivra-private-root "$root"
# bind_entries FROM TO [LEFT-OUT]: every entry of the machine's folder FROM
# appears in TO (links copied, folders bound in), except the one named
# LEFT-OUT, which becomes an empty folder of TO's own.
bind_entries() {
  for entry in "$1"/* "$1"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    [ "$name" = "${3:-}" ] && continue
    if [ -L "$entry" ]; then
      cp -P "$entry" "$2/$name"
    elif [ -d "$entry" ]; then
      mkdir "$2/$name"
      mount --rbind "$entry" "$2/$name"
    elif [ -f "$entry" ]; then
      : >"$2/$name"
      mount --bind "$entry" "$2/$name"
    fi
  done
  if [ -n "${3:-}" ]; then mkdir "$2/$3"; fi
}
for entry in /*; do
  name=${entry#/}
  case $name in
    Library | Applications) continue ;;  # empty ones of our own below
  esac
  if [ -L "$entry" ]; then
    cp -P "$entry" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$root/$name"
    case $name in
      proc) mount -t proc proc "$root/proc" ;;
      opt | usr)
        # Resolve's folders of our own inside a copy of the machine's folder.
        mount -t tmpfs -o mode=0755 "ivra-private-$name" "$root/$name"
        if [ "$name" = opt ]; then bind_entries /opt "$root/opt" resolve; else bind_entries /usr "$root/usr" OFX; fi
        ;;
      *) mount --rbind "$entry" "$root/$name" ;;
    esac
  fi
done
[ -d "$root/opt" ] || { mkdir "$root/opt"; mount -t tmpfs -o mode=0755 ivra-private-opt "$root/opt"; mkdir "$root/opt/resolve"; }
for name in Library Applications; do
  mkdir "$root/$name"
  mount -t tmpfs -o mode=0755 "ivra-private-$name" "$root/$name"
done
# On request, host names that resolve to 127.0.0.1 (IVRA_PRIVATE_ROOT_HOSTS,
# separated by blanks) and a trust bundle of the run's own, a copy of the
# machine's that the command may add certificates to (IVRA_PRIVATE_ROOT_TRUST=1;
# its path is handed on as IVRA_PRIVATE_TRUST_BUNDLE). Both are bound over the
# machine's files inside the namespace only.
if [ -n "${IVRA_PRIVATE_ROOT_HOSTS:-}" ]; then
  [ -f /etc/hosts ] || { echo "private_root.sh: there is no /etc/hosts to bind over" >&2; exit 1; }
  hosts=$(mktemp "$TMPDIR/private-hosts.XXXXXX")
  cat /etc/hosts >"$hosts"
  for name in $IVRA_PRIVATE_ROOT_HOSTS; do
    case $name in
      *[!A-Za-z0-9.-]* | -* | "") echo "private_root.sh: not a host name: $name" >&2; exit 1 ;;
    esac
    echo "127.0.0.1 $name" >>"$hosts"
  done
  chmod 0644 "$hosts"
  mount --bind "$hosts" "$root/etc/hosts"
fi
if [ "${IVRA_PRIVATE_ROOT_TRUST:-}" = 1 ]; then
  [ -d /etc/ssl/certs ] || { echo "private_root.sh: there is no /etc/ssl/certs to bind over" >&2; exit 1; }
  certs=$(mktemp -d "$TMPDIR/private-certs.XXXXXX")
  if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    cp /etc/ssl/certs/ca-certificates.crt "$certs/ca-certificates.crt"
  else
    : >"$certs/ca-certificates.crt"
  fi
  chmod 0755 "$certs"
  mount --bind "$certs" "$root/etc/ssl/certs"
  export IVRA_PRIVATE_TRUST_BUNDLE=/etc/ssl/certs/ca-certificates.crt
fi
cwd=$IVRA_PRIVATE_ROOT_CWD
unset IVRA_PRIVATE_ROOT_INNER IVRA_PRIVATE_ROOT_CWD IVRA_PRIVATE_ROOT_DIR IVRA_PRIVATE_ROOT_HOSTS IVRA_PRIVATE_ROOT_TRUST
export IVRA_PRIVATE_ROOT=1
exec chroot "$root" sh -c 'cd "$1" && shift && exec "$@"' sh "$cwd" "$@"
