#!/bin/sh
# private_root.sh on a machine that already has "/Library" and
# "/Applications", as folders with something in them and as links: the
# command still finds both empty, and what it puts there stays inside. An
# outer private root stands in for such a machine, so the real root is never
# touched.
# Usage: private_root_test.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
script="$here/private_root.sh"
case "${1:-}" in
  "")
    if [ "$(id -u)" != 0 ]; then
      echo "skipped: needs root for its mount namespaces"
      exit 77
    fi
    exec sh "$script" sh "$here/private_root_test.sh" machine
    ;;
  machine)
    # The stand-in machine: both folders exist and hold files.
    echo outside >/Library/planted
    mkdir /Applications/Planted.app
    sh "$script" sh "$here/private_root_test.sh" command
    [ -f /Library/planted ] && [ -d /Applications/Planted.app ] || { echo "the machine's folders changed"; exit 1; }
    [ ! -e /Library/inside ] && [ ! -e /Applications/inside ] || { echo "the command's files leaked out"; exit 1; }
    # Now as links, to a folder that holds something.
    target=$(mktemp -d)
    echo outside >"$target/planted"
    umount /Library /Applications
    rmdir /Library /Applications
    ln -s "$target" /Library
    ln -s "$target" /Applications
    sh "$script" sh "$here/private_root_test.sh" command
    [ "$(ls -A "$target")" = planted ] || { echo "the command wrote through a link"; exit 1; }
    echo "ok"
    ;;
  command)
    for name in Library Applications; do
      if [ -L "/$name" ] || [ ! -d "/$name" ] || [ -n "$(ls -A "/$name")" ]; then
        echo "/$name is not an empty folder of its own:"
        ls -la "/$name"
        exit 1
      fi
      touch "/$name/inside"
    done
    ;;
esac
