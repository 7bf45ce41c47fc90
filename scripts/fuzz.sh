#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for FUZZ_TIME seconds each (60 by
# default), FUZZ_JOBS targets at a time (1 by default). FUZZ_TARGETS names the
# targets to run (all when empty). Each target starts from its seed corpus in the
# tree and keeps what it finds in <build>/fuzz-corpus/<target>; a crash, a
# time-out (FUZZ_TIMEOUT seconds for one input, 10 by default), a leak or an
# out-of-memory fails the run with the target's name and leaves the input in
# <build>/fuzz-artifacts/. Each target's executions, covered edges (cov) and
# features (ft) are printed when it ends and kept in <build>/fuzz-summary.txt.
# Usage: scripts/fuzz.sh [build folder]   (default build/fuzz)
set -euo pipefail

build=${1:-build/fuzz}
list="$build/fuzz-targets.txt"
time=${FUZZ_TIME:-60}
timeout=${FUZZ_TIMEOUT:-10}
only=${FUZZ_TARGETS:-}
jobs=${FUZZ_JOBS:-1}

if [ ! -f "$list" ]; then
  echo "fuzz: $list is missing; configure and build with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 2
fi

mkdir -p "$build/fuzz-artifacts"
summary="$build/fuzz-summary.txt"
: >"$summary"

# Runs one target; its exit status says whether it ran clean.
run_target() {
  local name=$1 exe=$2 corpus=$3
  local work="$build/fuzz-corpus/$name" log="$build/fuzz-artifacts/$name.log"
  mkdir -p "$work"
  echo "fuzz: $name for ${time}s"
  if ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}" \
    "$exe" -max_total_time="$time" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "$work" "$corpus" >"$log" 2>&1; then
    local runs cov ft corp
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]*' | tail -1 | cut -d' ' -f2)
    ft=$(grep -E '^#[0-9]+' "$log" | grep -o 'ft: [0-9]*' | tail -1 | cut -d' ' -f2)
    corp=$(grep -E '^#[0-9]+' "$log" | grep -o 'corp: [^ ]*' | tail -1 | cut -d' ' -f2)
    echo "$name runs=${runs:-?} cov=${cov:-?} ft=${ft:-?} corpus=${corp:-?}" | tee -a "$summary" | sed 's/^/fuzz: /'
  else
    echo "fuzz: $name FAILED (log: $log)" >&2
    grep -E "^==[0-9]+==ERROR|^SUMMARY|deadly signal|timeout|leak" "$log" | head -5 >&2 || true
    echo "$name FAILED" >>"$summary"
    return 1
  fi
}

failed=()
ran=0
pids=()
names=()
reap() {
  # Waits for the oldest running target and records a failure.
  if ! wait "${pids[0]}"; then failed+=("${names[0]}"); fi
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
}
while read -r name exe corpus; do
  [ -n "$name" ] || continue
  if [ -n "$only" ] && ! [[ " $only " == *" $name "* ]]; then continue; fi
  while [ ${#pids[@]} -ge "$jobs" ]; do reap; done
  run_target "$name" "$exe" "$corpus" &
  pids+=($!)
  names+=("$name")
  ran=$((ran + 1))
done <"$list"
while [ ${#pids[@]} -gt 0 ]; do reap; done

if [ "$ran" -eq 0 ]; then
  echo "fuzz: no target matched '$only'" >&2
  exit 2
fi
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: $ran targets ran ${time}s each, clean"
