#!/bin/sh
# private_root.sh on a machine that already has "/Library" and
# "/Applications", as folders with something in them and as links, and a
# Resolve in "/opt/resolve" and "/usr/OFX": the command still finds them
# empty, and what it puts there stays inside. An
# outer private root stands in for such a machine, so the real root is never
# touched. On request it also maps host names to 127.0.0.1 and hands the
# command a trust bundle of its own, neither seen outside.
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
    # The outer root's /opt and /usr are its own, so a planted Resolve never
    # reaches the machine.
    mkdir -p /opt/resolve/LUT /usr/OFX/Plugins
    echo outside >/opt/resolve/LUT/planted.cube
    echo outside >/usr/OFX/Plugins/planted
    sh "$script" sh "$here/private_root_test.sh" command
    [ -f /Library/planted ] && [ -d /Applications/Planted.app ] || { echo "the machine's folders changed"; exit 1; }
    [ ! -e /Library/inside ] && [ ! -e /Applications/inside ] || { echo "the command's files leaked out"; exit 1; }
    [ "$(ls -A /opt/resolve/LUT)" = planted.cube ] && [ "$(ls -A /usr/OFX/Plugins)" = planted ] && [ ! -e /opt/resolve/inside ] &&
      [ ! -e /usr/OFX/inside ] || { echo "Resolve's folders of the machine changed"; exit 1; }
    # Now as links, to a folder that holds something.
    target=$(mktemp -d)
    echo outside >"$target/planted"
    umount /Library /Applications
    rmdir /Library /Applications
    ln -s "$target" /Library
    ln -s "$target" /Applications
    sh "$script" sh "$here/private_root_test.sh" command
    [ "$(ls -A "$target")" = planted ] || { echo "the command wrote through a link"; exit 1; }
    # Host names and a trust bundle on request, seen inside only.
    hosts_before=$(cksum </etc/hosts)
    bundle_before=$(cksum </etc/ssl/certs/ca-certificates.crt 2>/dev/null || echo none)
    IVRA_PRIVATE_ROOT_HOSTS="api.video.test  upos-1.vidcdn.test" IVRA_PRIVATE_ROOT_TRUST=1 \
      sh "$script" sh "$here/private_root_test.sh" names
    sh "$script" sh "$here/private_root_test.sh" no-names
    [ "$(cksum </etc/hosts)" = "$hosts_before" ] || { echo "the machine's hosts file changed"; exit 1; }
    [ "$(cksum </etc/ssl/certs/ca-certificates.crt 2>/dev/null || echo none)" = "$bundle_before" ] ||
      { echo "the machine's trust bundle changed"; exit 1; }
    if IVRA_PRIVATE_ROOT_HOSTS="bad;name" sh "$script" true 2>/dev/null; then
      echo "a name that is no host name was taken"
      exit 1
    fi
    echo "ok"
    ;;
  names)
    for name in api.video.test upos-1.vidcdn.test; do
      [ "$(getent hosts "$name" | awk '{ print $1 }')" = 127.0.0.1 ] || { echo "$name does not resolve to 127.0.0.1"; exit 1; }
    done
    [ "${IVRA_PRIVATE_TRUST_BUNDLE:-}" = /etc/ssl/certs/ca-certificates.crt ] || { echo "no trust bundle of the run's own"; exit 1; }
    echo "# added inside" >>"$IVRA_PRIVATE_TRUST_BUNDLE"
    [ "$(tail -n 1 /etc/ssl/certs/ca-certificates.crt)" = "# added inside" ] || { echo "the bundle did not take the addition"; exit 1; }
    ;;
  no-names)
    if getent hosts api.video.test >/dev/null; then echo "names resolve without being asked for"; exit 1; fi
    [ -z "${IVRA_PRIVATE_TRUST_BUNDLE:-}" ] || { echo "a trust bundle without being asked for"; exit 1; }
    ;;
  command)
    for name in Library Applications opt/resolve usr/OFX; do
      if [ -L "/$name" ] || [ ! -d "/$name" ] || [ -n "$(ls -A "/$name")" ]; then
        echo "/$name is not an empty folder of its own:"
        ls -la "/$name"
        exit 1
      fi
      touch "/$name/inside"
    done
    # The rest of /usr is the machine's, and a home below /opt shares the
    # mount of Resolve's folders.
    [ -x /usr/bin/env ] || { echo "/usr lost the machine's programs"; exit 1; }
    home=$(mktemp -d /opt/home.XXXXXX)
    mv /opt/resolve/inside "$home/moved" || { echo "a home below /opt cannot take Resolve's files by a rename"; exit 1; }
    rm -rf -- "$home"
    ;;
esac
