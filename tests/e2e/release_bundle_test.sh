#!/bin/sh
# A page built as a release builds it (test hooks off) carries neither the
# whole-program test hook nor the command-fault seam; the page of this test
# build, built from the same sources, carries both, which shows that the
# markers searched for are the right ones.
# Usage: release_bundle_test.sh WEB_SOURCE_DIR TEST_BUILD_DIST
set -eu
web=$1
test_dist=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/ivra-release-bundle.XXXXXX")
trap 'rm -rf -- "$work"' EXIT INT TERM
mkdir "$work/home" "$work/tmp" "$work/dist"

# The markers: the hook's property on window and the seam's own error text.
markers='__ivraTest|Injected fault'

found_in() {
  grep -E -l -r --include='*.js' "$markers" "$1" || true
}

if [ -z "$(found_in "$test_dist")" ]; then
  echo "the test build's page in $test_dist lacks the test hooks; the markers are wrong" >&2
  exit 1
fi

(cd "$web" && HOME="$work/home" TMPDIR="$work/tmp" IVRA_WEB_TEST_HOOKS=0 \
  node node_modules/vite/bin/vite.js build --outDir "$work/dist" --emptyOutDir --logLevel warn >"$work/build.log" 2>&1) || {
  cat "$work/build.log" >&2
  exit 1
}
[ -f "$work/dist/index.html" ] || { echo "the release page was not built" >&2; exit 1; }
leaked=$(found_in "$work/dist")
if [ -n "$leaked" ]; then
  echo "a release page carries test hooks or the fault seam:" >&2
  grep -E -o -r --include='*.js' ".{0,60}($markers).{0,60}" "$work/dist" >&2 || true
  exit 1
fi
echo "release page free of test hooks and command faults"
