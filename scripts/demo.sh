#!/usr/bin/env bash
# Tries every screen on this machine: builds the test build (debug preset)
# and starts it against the fake maker's service, the fake video site and a
# simulated Resolve, in private namespaces with Resolve's folders, a home and a
# temporary folder of this run's own (scripts/demo.mjs says how to sign in).
# Needs root for the namespaces, like the whole-program tests.
#   bash scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "scripts/demo.sh needs root for its private namespaces (try: sudo bash scripts/demo.sh)" >&2
  exit 1
fi

bash scripts/setup.sh
cmake --preset debug >/dev/null
cmake --build --preset debug

build=build/debug
port=$(sed -n 's/^IVRA_VIDEO_API_ORIGIN:STRING=https:\/\/api\.video\.test:\([0-9]*\)$/\1/p' "$build/CMakeCache.txt")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ivra-demo.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
HOME="$scratch" TMPDIR="$scratch" \
  IVRA_VIDEO_SITE_PROGRAM="$(realpath "$build/stand-ins/video-site/ivra-fake-video-site")" \
  IVRA_VIDEO_SITE_PORT="${port:-18792}" \
  IVRA_PRIVATE_ROOT_HOSTS="api.video.test www.video.test upos-1.vidcdn.test" IVRA_PRIVATE_ROOT_TRUST=1 \
  sh tests/e2e/private_root.sh \
  sh tests/platform/with_secret_service.sh \
  node scripts/demo.mjs "$build"
