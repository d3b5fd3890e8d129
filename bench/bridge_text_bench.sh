#!/usr/bin/env bash
# The page's round trip of calls with big texts, in the real program
# (bridge_text_bench.mjs): a write_manifest of a 10,000-record manifest, the
# same text sent to a name that is no command (the bridge alone), and a walk
# of 10,000 files answered whole beside the same walk answered with nothing
# new. Runs in a private root; needs root, like the whole-program tests, and a
# test build (automation on); an optimised one measures the product best:
#   cmake -S . -B build/bench-e2e -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DIVRA_AUTOMATION=ON -DIVRA_MAKER_SERVICE_ORIGIN=http://127.0.0.1:18791
#
#   bash bench/bridge_text_bench.sh [BUILD_DIR]    (default build/debug)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
program="$build/src/ivra-manager"
if [ ! -x "$program" ]; then
  echo "no program at $program; build it first (cmake --build --preset debug)" >&2
  exit 1
fi
# Everything the run writes goes into folders of its own.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ivra-bridge-bench.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
HOME="$scratch" TMPDIR="$scratch" IVRA_PROGRAM="$(realpath "$program")" \
  sh tests/e2e/private_root.sh \
  dbus-run-session -- \
  node bench/bridge_text_bench.mjs
