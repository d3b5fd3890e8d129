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
exec bash "$(dirname "$0")/program_bench.sh" install_road_bench "${1:-build/bench}" sh tests/platform/with_secret_service.sh
