#!/bin/sh
# Typing into a note pane of 300 blocks against one of 10 (Vitest bench, jsdom).
# HOME and TMPDIR are a folder of this run's own, removed afterwards.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
cd "$root/web"
HOME="$scratch" TMPDIR="$scratch" NO_COLOR=1 npx vitest bench --run --dir ../bench note_pane
