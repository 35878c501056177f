#!/usr/bin/env bash
# Runs each fuzz target for a bounded time (seconds, default 30) from its seed
# corpus, under ASan and UBSan. New inputs go to a scratch folder, not the repo.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target check_reply_fuzz replies_fuzz sim_request_fuzz
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for target in build/fuzz/fuzz/*_fuzz; do
  name="$(basename "$target" _fuzz)"
  mkdir -p "$scratch/$name"
  cp -r "fuzz/corpus/$name/." "$scratch/$name/" 2>/dev/null || true
  echo "== fuzz $name ($seconds s)"
  "$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$scratch/" "$scratch/$name" 2>&1 | grep -E 'stat::number_of_executed_units|Done|ERROR|SUMMARY' || true
  # libFuzzer exits nonzero on a finding; a crash file tells.
  if ls "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* >/dev/null 2>&1; then
    echo "fuzz $name: finding"; exit 1
  fi
done
