#!/bin/sh
# Runs the node commands through the developer tool against the simulated
# Resolve, in a home and temporary folder of its own.
set -eu
cmd=$1
host_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" TMPDIR="$work/tmp" PATH="$host_dir:$PATH" IVRA_FUSCRIPT_SCENE="$work/scene.json"
mkdir -p "$HOME" "$TMPDIR"
cat > "$IVRA_FUSCRIPT_SCENE" <<'SCENE'
{"banner": true,
 "project": {"timeline": {"graph": [{"label": "look"}], "current": [1, 1],
   "tracks": [[{"graph": [{"label": "a"}, {"label": ""}]}, {"graph": [{"label": "c"}]}]]}}}
SCENE

expect() {
  if [ "$2" != "$3" ]; then
    echo "$1: expected $3, got $2" >&2
    exit 1
  fi
}

expect query_nodes "$("$cmd" query_nodes 2>/dev/null)" \
  '{"nodes":{"clip":[[1,"a"],[2,"Node 02"]],"timeline":[[1,"look"]]},"fuscript":true}'
expect toggle_nodes "$("$cmd" toggle_nodes '{"toggles":[["clip","2"],["timeline","1"]],"enabled":false}' 2>/dev/null)" \
  '{"ok":2}'
expect batch_toggle_nodes "$("$cmd" batch_toggle_nodes '{"toggles":[["clip","1"]],"enabled":false}' 2>/dev/null)" \
  '{"ok":2}'
expect check_resolve_connection "$("$cmd" check_resolve_connection 2>/dev/null)" '{"status":"ok","connected":true}'
expect refresh_resolve_dctl_lists "$("$cmd" refresh_resolve_dctl_lists 2>/dev/null)" 'true'
status=0
err=$("$cmd" toggle_nodes '{"toggles":[["Clip","1"]],"enabled":true}' 2>&1 >/dev/null) || status=$?
expect "invalid level status" "$status" 1
expect "invalid level" "$(printf '%s' "$err" | tail -n 1)" '{"kind":"invalid","message":"Invalid node level: Clip"}'
grep -q '"enabled": false' "$IVRA_FUSCRIPT_SCENE" || { echo "node states were not written back" >&2; exit 1; }
# Nothing is left in the temporary folder.
[ -z "$(ls -A "$TMPDIR")" ] || { echo "temporary files left behind" >&2; exit 1; }
