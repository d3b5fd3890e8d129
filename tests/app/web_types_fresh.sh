#!/bin/sh
# Fails when the committed web/src/platform/commands.generated.ts is not what
# the program's command and facility tables produce now.
#   web_types_fresh.sh GENERATOR SOURCE_DIR
set -eu
generator=$1
source_dir=$2
file=web/src/platform/commands.generated.ts
git_in() { git -c safe.directory='*' -C "$source_dir" "$@"; }
if ! command -v git >/dev/null 2>&1 || ! git_in rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "skipped: $source_dir is not a git checkout, so there is no committed file to compare"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/ivra-web-types.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
"$generator" >"$work/fresh.ts"
if ! git_in show "HEAD:$file" >"$work/committed.ts" 2>"$work/git.err"; then
  echo "$file is not committed:" >&2
  cat "$work/git.err" >&2
  exit 1
fi
if ! diff -u "$work/committed.ts" "$work/fresh.ts"; then
  echo "the committed $file is stale: build, then commit the file the build wrote" >&2
  exit 1
fi
