#!/usr/bin/env bash
# A long day of a host in one process under Wine (bench/win32/long_day.cpp):
# Dravink.dll on 8 COM ports that one dravink-sim serves, 4 dispensers on
# each, fuellings, the simulator's random faults, a host port manager that
# raises or keeps status 1 on some lines, two threads per line, and a reload
# of the module every few minutes. Prints the figures at the start and every
# minute as a table (docs/performance.md keeps one), and fails when a figure
# was decoded from a rejected reply. Not a suite test: it runs for as long
# as it is asked.
# Writes its section of docs/performance.md (bench/long_day.py).
# Arguments: minutes (30), minutes between reloads (3), faults per 1000
# replies (20).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30} reload=${2:-3} permille=${3:-20}
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target dravink-sim
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target Dravink dravink_long_day
# A prefix and a server of its own: the suite's stop the Wine server of theirs.
export WINEPREFIX=$PWD/build/mingw/wine-long-day WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
bash tests/win32/wine_prefix.sh "$WINEPREFIX"

work=$(mktemp -d)
pids=()
cleanup() {
  # The server first: a pty closing under it hangs it up.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  exec 3>&- || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$WINEPREFIX"/dosdevices/com2[1-8]
  rm -rf "$work"
}
trap cleanup EXIT
# The module as it is now, apart: a rebuild meanwhile does not touch the run.
cp build/mingw/src/win32/Dravink.dll "$work/Dravink.dll"
mkfifo "$work/console"
lines=()
for _ in 1 2 3 4 5 6 7 8; do lines+=(--line pty=1,2,3,4); done
build/native/sim/dravink-sim --auto "${lines[@]}" <"$work/console" >"$work/sim.log" 2>&1 &
pids+=($!)
exec 3>"$work/console"
until [ "$(grep -c 'serving' "$work/sim.log")" -ge 8 ]; do sleep 0.1; done
mkdir -p "$WINEPREFIX/dosdevices"
ports=()
n=0
for pty in $(grep '^/dev/' "$work/sim.log" | head -8); do
  n=$((n + 1))
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com2$n"
  ports+=("COM2$n")
  echo "$n fault random $n $permille" >&3
done
wineserver -p </dev/null >/dev/null 2>&1
log=$work/run.log
say() { echo "$*" | tee -a "$log"; }
say "wine $(wine --version); $minutes minutes, a reload every $reload; $permille faults in 1000 replies"
say "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
wine build/mingw/bench/win32/dravink_long_day.exe "Z:$work/Dravink.dll" "$minutes" "$reload" \
  "${ports[@]}" | sed -u 's/\r$//' | tee -a "$log" || status=$?
say "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
say "simulator: $(grep -c 'fault' "$work/sim.log") faulted replies, $(grep -c 'dose reached' "$work/sim.log") doses reached"
python3 bench/long_day.py "$log" docs/performance.md >/dev/null
exit "$status"
