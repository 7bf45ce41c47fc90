#!/usr/bin/env bash
# Runs every benchmark of the release build, then measures every pair of our
# side against its reference and writes their table (scripts/bench_table.py).
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
ran=0
for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" --benchmark_min_time=0.2
  ran=1
done
[ $ran -eq 1 ] || { echo "no benchmarks built"; exit 0; }
# The pairs run on four cores of their own, as they were first measured;
# BENCH_CPUS= (empty) runs them unpinned.
if [ -z "${BENCH_CPUS+set}" ] && [ "$(nproc)" -ge 4 ]; then export BENCH_CPUS=0-3; fi
echo "== pairs against their references"
python3 scripts/bench_table.py
