#!/usr/bin/env bash
# The COM-port manager's state exchange under Wine beside the termios one:
# both on the same pseudo-terminal, joined (tests/win32/tools/pty_lines.py)
# to one the native dravink-sim serves, in turns; and under Wine the same
# exchange straight on the port, without the port manager, with its calls and
# with the fewest, to tell Wine's share from ours. Builds both programs,
# runs them in the MinGW build's Wine prefix (about two minutes) and writes its
# section of docs/performance.md; scripts/bench.sh keeps that section.
# Arguments: rounds (5) and exchanges per round and side (1000).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5} exchanges=${2:-1000}
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target dravink-sim dravink_termios_round_trip
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target dravink_com_round_trip
export WINEPREFIX=$PWD/build/mingw/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
bash tests/win32/wine_prefix.sh "$WINEPREFIX"

work=$(mktemp -d)
pids=()
cleanup() {
  # The server first: a pty closing under it hangs it up.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$WINEPREFIX/dosdevices/com5"
  rm -rf "$work"
}
trap cleanup EXIT
python3 tests/win32/tools/pty_lines.py "$work/paths" "$work/unused" &
pids+=($!)
until [ -f "$work/paths" ]; do sleep 0.1; done
host=$(awk '$1 == "served-host" { print $2 }' "$work/paths")
dispenser=$(awk '$1 == "served-sim" { print $2 }' "$work/paths")
build/native/sim/dravink-sim --device "$dispenser" </dev/null >"$work/sim.log" 2>&1 &
pids+=($!)
until grep -q '^serving' "$work/sim.log"; do sleep 0.1; done
mkdir -p "$WINEPREFIX/dosdevices"
ln -sfn "$host" "$WINEPREFIX/dosdevices/com5"
wineserver -p </dev/null >/dev/null 2>&1

results=build/mingw/wine_serial.jsonl
: >"$results"
before=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$rounds"); do
  build/native/bench/dravink_termios_round_trip "$host" "$exchanges" >>"$results"
  for mode in manager win32-calls win32-bare; do
    wine build/mingw/bench/win32/dravink_com_round_trip.exe COM5 "$exchanges" 20 "$mode" |
      tr -d '\r' >>"$results"
  done
done
after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 bench/wine_serial.py "$results" docs/performance.md "$(wine --version)" "$before" "$after"
