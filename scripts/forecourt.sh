#!/usr/bin/env bash
# A small simulated forecourt: one dravink-sim serves two lines on
# pseudo-terminals of its own, dispensers 3 and 7 on the first and 1 on the
# second. dravink scans both lines, starts a fuelling on two dispensers, and
# watches all three (on a terminal: one table redrawn in place). Builds only
# what it needs. "forecourt.sh --capture" prints the watch's last screen, drawn
# on a 100 x 12 pseudo-terminal, instead of drawing it on yours.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE= -DBUILD_TESTING=OFF >/dev/null
cmake --build build/demo --target dravink dravink-sim >/dev/null
dravink=build/demo/cli/dravink

work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator's console reads from a pipe that stays open; its own session,
# so that a Ctrl-C for the watch leaves it serving.
mkfifo "$work/console"
setsid build/demo/sim/dravink-sim --line pty=3,7 --line pty=1 --flow 6 \
  <"$work/console" >"$work/sim.log" 2>&1 &
sim_pid=$!
exec 3>"$work/console"
until grep -q '^line 2: serving' "$work/sim.log"; do
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.1
done
first=$(sed -n 1p "$work/sim.log")
second=$(sed -n 2p "$work/sim.log")
lines=(--device "1=$first" --device "3=$second")
say() { echo; echo "\$ $*"; }

say dravink "${lines[@]}" --line 1 --line 3 scan --to 9
"$dravink" "${lines[@]}" --line 1 --line 3 scan --to 9

# The operator lifts a nozzle at two dispensers, and each gets a dose of 50 L
# and a start. The driver selects the larger of address and nozzle: nozzle 3
# at address 3.
echo "lift 3 3" >&3
echo "2 lift 1 2" >&3
say "printf 'preset --nozzle 3 --volume 50\\nstart --nozzle 3\\n' |" \
  dravink --device "1=$first" --line 1=3 --price 3=45.60 shell
printf 'preset --nozzle 3 --volume 50\nstart --nozzle 3\n' |
  "$dravink" --device "1=$first" --line 1=3 --price 3=45.60 shell
say "printf 'preset --nozzle 2 --volume 50\\nstart --nozzle 2\\n' |" \
  dravink --device "3=$second" --line 3=1 --price 2=45.60 shell
printf 'preset --nozzle 2 --volume 50\nstart --nozzle 2\n' |
  "$dravink" --device "3=$second" --line 3=1 --price 2=45.60 shell

watch=("$dravink" "${lines[@]}" --line 1=3,7 --line 3=1 watch)
if [ "${1:-}" = --capture ]; then
  say dravink "${lines[@]}" --line 1=3,7 --line 3=1 watch --count 12 --interval 250
  command -v python3 >/dev/null || bash scripts/setup.sh capture
  python3 scripts/screen.py 12 100 "${watch[@]}" --count 12 --interval 250
elif [ -t 1 ]; then
  say dravink "${lines[@]}" --line 1=3,7 --line 3=1 watch "   # Ctrl-C ends it"
  trap '' INT  # Ctrl-C is the watch's, not this script's
  "${watch[@]}" || true
else
  say dravink "${lines[@]}" --line 1=3,7 --line 3=1 watch --count 3 --interval 250
  "${watch[@]}" --count 3 --interval 250
fi
