#!/usr/bin/env bash
# Runs one whole-program benchmark, bench/NAME.mjs, against the program of a
# build: HOME and TMPDIR in a folder of its own, removed afterwards, inside a
# private root. The script runs in a session bus of its own, or under the
# command given after the build (which must provide one).
#
#   bash bench/program_bench.sh NAME BUILD_DIR [COMMAND...]
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1
build=$2
shift 2
[ $# -gt 0 ] || set -- dbus-run-session --
program="$build/src/ivra-manager"
if [ ! -x "$program" ]; then
  echo "no program at $program; build it first (see the top of bench/$name.sh)" >&2
  exit 1
fi
# Everything the run writes goes into folders of its own. The name stays
# short: the private Secret Service's socket lies a few folders below, and a
# socket's path may hold no more than 107 bytes.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ivra-bench.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
HOME="$scratch" TMPDIR="$scratch" IVRA_PROGRAM="$(realpath "$program")" \
  sh tests/e2e/private_root.sh "$@" node "bench/$name.mjs"
