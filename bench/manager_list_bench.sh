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
exec bash "$(dirname "$0")/program_bench.sh" manager_list_bench "${1:-build/debug}"
