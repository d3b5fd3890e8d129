#!/bin/sh
# Runs a command in private mount, process and network namespaces: the
# machine's own root, bound in again, with empty "/Library" and
# "/Applications" of its own (whether or not the machine has them), a /proc
# that shows only the command's processes and a loopback interface of its
# own. Whatever the program under test creates in its fixed system folders,
# finds with pgrep, ends with pkill or listens on at a fixed port stays
# inside, so such tests run side by side. The session's runtime folder is
# left out, so that no run meets the desktop's own programs there or another
# run's. Needs root (CI runs as root).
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
for entry in /*; do
  name=${entry#/}
  case $name in
    Library | Applications) continue ;;  # empty ones of our own below
  esac
  if [ -L "$entry" ]; then
    cp -P "$entry" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$root/$name"
    if [ "$name" = proc ]; then
      mount -t proc proc "$root/proc"
    else
      mount --rbind "$entry" "$root/$name"
    fi
  fi
done
for name in Library Applications; do
  mkdir "$root/$name"
  mount -t tmpfs -o mode=0755 "ivra-private-$name" "$root/$name"
done
cwd=$IVRA_PRIVATE_ROOT_CWD
unset IVRA_PRIVATE_ROOT_INNER IVRA_PRIVATE_ROOT_CWD IVRA_PRIVATE_ROOT_DIR
export IVRA_PRIVATE_ROOT=1
exec chroot "$root" sh -c 'cd "$1" && shift && exec "$@"' sh "$cwd" "$@"
