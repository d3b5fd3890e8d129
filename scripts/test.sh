#!/usr/bin/env bash
# Sets up, builds (the release too, where a compiler warning is an error) and
# runs every test: a short run of every fuzz target, the
# C++ tests through CTest, the front-end's lint rules (eslint: area
# boundaries, no import cycles; knip: unused files and exports) and its tests
# through Vitest. The C++
# tests run inside a private D-Bus session and on a virtual X display, so
# nothing of the desktop they run on is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset debug >/dev/null
cmake --build --preset debug
# The release build compiles without a warning: any warning fails it.
cmake --preset release -DIVRA_WERROR=ON >/dev/null
cmake --build --preset release

jobs=$(nproc)
status=0
bash scripts/fuzz.sh || status=$?

# The C++ tests get a home folder of their own, so that nothing they start
# (GLib, the keyring, a window manager) writes into the real one. The
# whole-program cases drive a real WebKit on what may be a loaded machine:
# a case that fails is run once more, and its first failure stays in the log.
test_home=$(mktemp -d "${TMPDIR:-/tmp}/ivra-test-home.XXXXXX")
trap 'rm -rf -- "$test_home"' EXIT
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u XDG_RUNTIME_DIR \
  HOME="$test_home" GSETTINGS_BACKEND=memory \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build/debug --output-on-failure --repeat until-pass:2 -j"$jobs" || status=$?
(cd web && npm run --silent lint) || status=$?
(cd web && npm run --silent format:check) || status=$?
(cd web && npx knip) || status=$?
# The front-end's back-end contract also runs against the command-line tool
# just built, and fails rather than skips when it is missing.
(cd web && IVRA_CMD="$PWD/../build/debug/src/app/ivra-cmd" NO_COLOR=1 npx vitest run) || status=$?
exit "$status"
