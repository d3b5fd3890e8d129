#!/usr/bin/env bash
# The manager tab with 10,000 entries beside 100, in the real program
# (manager_list_bench.mjs): the scan beside find as interleaved pairs, clicks
# to the first painted frame, scrolling beside a plain 10,000-row list, rows
# in the page, the web processes' memory and the compositing choice, each
# figure beside its goal. Runs in a private root (Resolve's folders of its
# own). Needs root, like the whole-program tests, and a test build
# (automation on); an optimised one measures the product best:
#   cmake -S . -B build/bench-e2e -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DIVRA_AUTOMATION=ON -DIVRA_MAKER_SERVICE_ORIGIN=http://127.0.0.1:18791
#
#   bash bench/manager_list_bench.sh [BUILD_DIR]    (default build/debug)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
program="$build/src/ivra-manager"
if [ ! -x "$program" ]; then
  echo "no program at $program; build it first (cmake --build --preset debug)" >&2
  exit 1
fi
# Everything the run writes goes into folders of its own.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ivra-manager-bench.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
HOME="$scratch" TMPDIR="$scratch" IVRA_PROGRAM="$(realpath "$program")" \
  sh tests/e2e/private_root.sh \
  dbus-run-session -- \
  node bench/manager_list_bench.mjs
