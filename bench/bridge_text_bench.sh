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
exec bash "$(dirname "$0")/program_bench.sh" bridge_text_bench "${1:-build/debug}"
