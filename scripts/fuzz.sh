#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each one.
#
#   bash scripts/fuzz.sh                  each target briefly (FUZZ_SECONDS each,
#                                         10 by default); the test command runs this
#   bash scripts/fuzz.sh --long N [name]  each target (or only those named) for N
#                                         executions, FUZZ_JOBS of them side by side
#                                         (1 by default)
#
# Every run first replays the target's seeds (fuzz/seeds/<name>) and the inputs
# that once made it fail (fuzz/regressions/<name>). A crash fails the run and
# leaves the input that caused it in build/fuzz/crashes/. The targets run with
# HOME and TMPDIR in a folder of this run, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=
if [ "${1:-}" = "--long" ]; then
  runs=${2:?"--long needs the number of executions"}
  case $runs in '' | *[!0-9]*) echo "--long needs a number, not $runs" >&2; exit 2 ;; esac
  shift 2
fi
seconds=${FUZZ_SECONDS:-10}
jobs=${FUZZ_JOBS:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The targets' folder lies in memory where the machine has a memory file
# system: extraction makes and removes folders for every input, which a disk
# turns into the slowest part of the run.
work_parent=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work_parent=/dev/shm; fi
work=$(mktemp -d "$work_parent/ivra-fuzz.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/home" "$work/tmp" build/fuzz/crashes

targets=()
for target in $(find build/fuzz/fuzz -maxdepth 1 -type f -name '*_fuzz' -perm -u+x | sort); do
  name=$(basename "$target")
  if [ "$#" -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  targets+=("$name")
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "[fuzz] no fuzz target matches: $*" >&2
  exit 2
fi

# Runs one target; its log goes to build/fuzz/<name>.log and its summary line
# to build/fuzz/<name>.summary.
run_target() {
  local name=$1 corpus=$repo/build/fuzz/corpus/$1 log=$repo/build/fuzz/$1.log
  local dirs=("$corpus") limit
  mkdir -p "$corpus"
  for extra in "fuzz/seeds/$name" "fuzz/regressions/$name"; do
    [ -d "$extra" ] && dirs+=("$repo/$extra")
  done
  if [ -n "$runs" ]; then limit=(-runs="$runs"); else limit=(-max_total_time="$seconds"); fi
  local status=0 artifacts=$work/artifacts/$name
  mkdir -p "$artifacts"
  HOME=$work/home TMPDIR=$work/tmp "$repo/build/fuzz/fuzz/$name" "${limit[@]}" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dirs[@]}" > "$log" 2>&1 || status=$?
  # A crash, a leak, a time-out or running out of memory each leave an input.
  local crashes
  crashes=$(find "$artifacts" -type f | wc -l)
  for artifact in "$artifacts"/*; do
    [ -f "$artifact" ] && cp -- "$artifact" "$repo/build/fuzz/crashes/$name-$(basename "$artifact")"
  done
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ -z "$executions" ]; then
    executions=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  fi
  local note=""
  [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ] && note=" (stopped with status $status)"
  echo "[fuzz] $name: ${executions:-0} executions, $crashes crashes$note" > "$repo/build/fuzz/$name.summary"
  [ "$status" -eq 0 ]
}

status=0
running=0
for name in "${targets[@]}"; do
  if [ -n "$runs" ]; then echo "[fuzz] $name for $runs executions"; else echo "[fuzz] $name for ${seconds}s"; fi
  run_target "$name" &
  running=$((running + 1))
  # At most FUZZ_JOBS targets at once in a long run; the short run takes one at a time.
  if [ -z "$runs" ] || [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

for name in "${targets[@]}"; do
  cat "build/fuzz/$name.summary"
  if ! grep -q ', 0 crashes$' "build/fuzz/$name.summary"; then
    echo "[fuzz] $name failed:"
    tail -40 "build/fuzz/$name.log"
  fi
done
exit "$status"
