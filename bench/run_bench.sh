#!/usr/bin/env bash
# Runs every keyquill benchmark, then prints each figure again with its target, in one table.
# Arguments: pieces_bench whole_program_bench keyquill key_floor installation-image-folder
# continue_bench [log_bench keyquill-coach].
# Extra settings through the environment: KEYQUILL_BENCH_LINES (practice lines typed for the key
# latency, default 28) and KEYQUILL_BENCH_RUNS (run starts timed per lesson and mode, default 10).
set -euo pipefail
pieces=$1 whole=$2 keyquill=$3 floor=$4 image=$5 continued=$6 coach_bench=${7:-} coach=${8:-}

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
export KEYQUILL_BENCH_SUMMARY=$summary

echo "== Pieces (Google Benchmark, medians of 10 repetitions) =="
"$pieces"
echo
echo "== The whole program in a pseudo-terminal =="
"$whole" --keyquill "$keyquill" --floor "$floor" --image "$image" \
  --lines "${KEYQUILL_BENCH_LINES:-28}" --runs "${KEYQUILL_BENCH_RUNS:-10}"
echo
echo "== The start of continue against select's =="
"$continued" --keyquill "$keyquill" --image "$image" --runs "${KEYQUILL_BENCH_RUNS:-10}"
if [ -n "$coach_bench" ]; then
  echo
  echo "== keyquill-coach on a ten-year block log =="
  "$coach_bench" --coach "$coach"
fi
echo
echo "== Every figure against its target ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)) =="
cat "$summary"
