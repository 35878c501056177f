#!/usr/bin/env bash
# Runs each fuzz target for a bounded time (seconds, default 30) from its seed
# corpus, under ASan and UBSan. Everything a run makes stays under
# build/fuzz/runs/TIME/TARGET/: the inputs it found (corpus/), libFuzzer's
# whole report (report.txt) and, on a finding, the input that shows it
# (crash-*, leak-*, timeout-*, oom-*), each named in the output. Exit status
# 1 when any target found something or could not run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
targets=(check_reply replies sim_request trace_reader monitor)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/%/_fuzz}"
runs="build/fuzz/runs/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$runs"
echo "fuzz: inputs, reports and findings under $runs"
failed=0
for name in "${targets[@]}"; do
  target="build/fuzz/fuzz/${name}_fuzz"
  dir="$runs/$name"
  mkdir -p "$dir/corpus"
  cp -r "fuzz/corpus/$name/." "$dir/corpus/" 2>/dev/null || true
  # The recorded traces seed the reader that replays them.
  [ "$name" = trace_reader ] && cp tests/replay/*.trace "$dir/corpus/"
  echo "== fuzz $name ($seconds s)"
  status=0
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/" \
    "$dir/corpus" >"$dir/report.txt" 2>&1 || status=$?
  grep -E 'stat::number_of_executed_units|Done|ERROR|SUMMARY' "$dir/report.txt" || true
  findings=$(find "$dir" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  if [ -n "$findings" ] || [ "$status" != 0 ]; then
    echo "fuzz $name: finding (exit status $status); report $dir/report.txt"
    for f in $findings; do echo "fuzz $name: input $f (replay: $target $f)"; done
    failed=1
  fi
done
exit "$failed"
