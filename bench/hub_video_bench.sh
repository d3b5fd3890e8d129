#!/bin/sh
# The hub tab with ten video stories of one clip beside the same tab with one
# (hub_video_bench.mjs), in private namespaces where the video site's names
# resolve to its stand-in and its certificate is trusted. Needs a build of the
# debug preset: automation on, the maker's service and the video site on
# local ports.
# Usage: sh bench/hub_video_bench.sh [BUILD_DIR]   (default build/debug)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/debug}" && pwd)
cache="$build/CMakeCache.txt"
setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
api=$(setting IVRA_VIDEO_API_ORIGIN)
maker=$(setting IVRA_MAKER_SERVICE_ORIGIN)
case $api in
  https://api.video.test:*) ;;
  *) echo "this build's video site is $api, not the stand-in's; build the debug preset" >&2; exit 2 ;;
esac
IVRA_PROGRAM="$build/src/ivra-manager" \
IVRA_MAKER_SERVICE_ORIGIN="$maker" \
IVRA_VIDEO_SITE_PROGRAM="$build/stand-ins/video-site/ivra-fake-video-site" \
IVRA_VIDEO_SITE_PORT="${api##*:}" \
IVRA_PRIVATE_ROOT_HOSTS="api.video.test www.video.test upos-1.vidcdn.test" \
IVRA_PRIVATE_ROOT_TRUST=1 \
  exec sh "$here/../tests/e2e/private_root.sh" dbus-run-session -- node "$here/hub_video_bench.mjs"
