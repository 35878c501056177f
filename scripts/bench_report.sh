#!/usr/bin/env bash
# `dravink report` of a day of one line (4 million exchanges, about 700 MB of
# trace written to /tmp and removed): builds the benchmark in Release, runs it
# (well under a minute) and writes its section, the last, of
# docs/performance.md; scripts/bench.sh keeps that section. An argument is the
# number of exchanges (4000000).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh bench
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DDRAVINK_WERROR=ON >/dev/null
cmake --build build/bench --target dravink_report_bench
figures=build/bench/report_day.txt
before=$(cut -d' ' -f1-3 /proc/loadavg)
build/bench/bench/dravink_report_bench "${1:-4000000}" "${TMPDIR:-/tmp}" >"$figures"
after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 bench/report_day.py "$figures" docs/performance.md "$before" "$after"
