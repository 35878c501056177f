#!/usr/bin/env bash
# How late the module's 10 ms pause ends under Wine, on the high-resolution
# timer and on Sleep: builds the measurement in the MinGW tree, runs it in
# the build's Wine prefix (about 15 s) and writes its section, the last, of
# docs/performance.md; scripts/bench.sh keeps that section. An argument is
# the number of pauses on each way (500).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target dravink_pause_lateness
export WINEPREFIX=$PWD/build/mingw/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
bash tests/win32/wine_prefix.sh "$WINEPREFIX"
results=build/mingw/pause_lateness.json
before=$(cut -d' ' -f1-3 /proc/loadavg)
wine build/mingw/bench/win32/dravink_pause_lateness.exe "${1:-500}" | tr -d '\r' >"$results"
after=$(cut -d' ' -f1-3 /proc/loadavg)
wineserver -k || true
python3 bench/wine_pauses.py "$results" docs/performance.md "$(wine --version)" "$before" "$after"
