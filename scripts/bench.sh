#!/usr/bin/env bash
# The benchmarks: builds them in Release, runs them (about three minutes), prints
# their figures and writes docs/performance.md with the machine they came
# from. Arguments go to the benchmark program (e.g. --benchmark_filter=Wire);
# the document then shows what did not run as such.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh bench
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DDRAVINK_WERROR=ON >/dev/null
cmake --build build/bench --target dravink_bench dravink-sim
results=build/bench/results.json
build/bench/bench/dravink_bench --benchmark_counters_tabular=true \
  --benchmark_out="$results" --benchmark_out_format=json "$@"
echo
python3 bench/report.py "$results" docs/performance.md "$(cut -d' ' -f1-3 /proc/loadavg)"
