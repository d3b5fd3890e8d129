#!/usr/bin/env bash
# The road of one installation against the standard tools: the real program
# installs about 200 MiB of LUTs from the maker's-service stand-in, beside
# curl + sha256sum + bsdtar + cp of the same package and beside curl alone
# to a file, the download by itself (install_road_bench.mjs).
# Runs in a private root (Resolve's folders in an /opt/resolve of its own) with a
# private Secret Service for the account item. Needs root, like the
# whole-program tests, and an optimised build that the page can be driven in
# (automation on, service origin http://127.0.0.1:18791):
#   cmake --preset bench -DIVRA_AUTOMATION=ON -DIVRA_MAKER_SERVICE_ORIGIN=http://127.0.0.1:18791
#   cmake --build --preset bench -j4
#
#   bash bench/install_road_bench.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
program="$build/src/ivra-manager"
if [ ! -x "$program" ]; then
  echo "no program at $program; build it first (see the top of this script)" >&2
  exit 1
fi
# Everything the run writes goes into folders of its own.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ivra-install-bench.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
HOME="$scratch" TMPDIR="$scratch" IVRA_PROGRAM="$(realpath "$program")" \
  sh tests/e2e/private_root.sh \
  sh tests/platform/with_secret_service.sh \
  node bench/install_road_bench.mjs
