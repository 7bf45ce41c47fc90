#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for FUZZ_TIME seconds each (60 by
# default), one after the other. FUZZ_TARGETS names the targets to run (all when
# empty). Each target starts from its seed corpus in the tree and keeps what it
# finds in <build>/fuzz-corpus/<target>; a crash, a time-out (FUZZ_TIMEOUT
# seconds for one input, 10 by default), a leak or an out-of-memory stops the
# run with the target's name and leaves the input in <build>/fuzz-artifacts/.
# Usage: scripts/fuzz.sh [build folder]   (default build/fuzz)
set -euo pipefail

build=${1:-build/fuzz}
list="$build/fuzz-targets.txt"
time=${FUZZ_TIME:-60}
timeout=${FUZZ_TIMEOUT:-10}
only=${FUZZ_TARGETS:-}

if [ ! -f "$list" ]; then
  echo "fuzz: $list is missing; configure and build with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 2
fi

mkdir -p "$build/fuzz-artifacts"
failed=()
ran=0
while read -r name exe corpus; do
  [ -n "$name" ] || continue
  if [ -n "$only" ] && ! [[ " $only " == *" $name "* ]]; then continue; fi
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  log="$build/fuzz-artifacts/$name.log"
  echo "fuzz: $name for ${time}s"
  if ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}" \
    "$exe" -max_total_time="$time" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "$work" "$corpus" >"$log" 2>&1; then
    grep -E "^(stat::number_of_executed_units|#[0-9]+.*DONE)" "$log" | tail -1 | sed "s/^/fuzz: $name: /"
  else
    echo "fuzz: $name FAILED (log: $log)" >&2
    grep -E "^==[0-9]+==ERROR|^SUMMARY|deadly signal|timeout|leak" "$log" | head -5 >&2 || true
    failed+=("$name")
  fi
  ran=$((ran + 1))
done <"$list"

if [ "$ran" -eq 0 ]; then
  echo "fuzz: no target matched '$only'" >&2
  exit 2
fi
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: $ran targets ran ${time}s each, clean"
