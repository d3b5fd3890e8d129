#!/bin/sh
# The program's start to its first interactive tab beside a minimal WebKitGTK
# program on an empty page, and its settled
# memory (interactive_start_bench.mjs).
# Runs in private namespaces with a display and homes of its own. Needs root
# and a test build (automation on); an optimised one measures the product best:
#   cmake -S . -B build/bench-e2e -G Ninja -DCMAKE_BUILD_TYPE=Release -DIVRA_AUTOMATION=ON
#   cmake --build build/bench-e2e
# Usage: sh bench/interactive_start_bench.sh [BUILD_DIR] [PAIRS]   (default build/debug, 5; at least 5)
# IVRA_BENCH_MAPPINGS=1 prints memory by mapping, IVRA_BENCH_PROFILE=1 each start's timeline.
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/debug}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ivra-interactive-bench.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
HOME="$scratch" TMPDIR="$scratch" sh tests/e2e/private_root.sh dbus-run-session -- \
  node bench/interactive_start_bench.mjs "$build" "${2:-5}"
