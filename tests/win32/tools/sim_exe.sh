#!/usr/bin/env bash
# dravink-sim.exe under Wine on COM5, a pseudo-terminal joined like a
# null-modem cable (pty_lines.py) to the one the native dravink opens: the
# native host drives the Windows simulator, which ends on "quit" from its
# standard input. Also its arguments (--version, --pty refused) and exit
# status 3 when the other end of its port closes.
# Usage: sim_exe.sh PYTHON DRAVINK WINESERVER WINE SIM_EXE VERSION (WINEPREFIX set)
set -euo pipefail
python=$1 dravink=$2 wineserver=$3 wine=$4 sim=$5 version=$6
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
dosdevices=$WINEPREFIX/dosdevices
pids=()
cleanup() {
  exec 7>&- 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$dosdevices"/com5 "$dosdevices"/com6
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# expect WHAT PATTERN TEXT
expect() { grep -Eq -- "$2" <<<"$3" || fail "$1: wanted /$2/, got: $3"; }

mkdir -p "$dosdevices"
"$python" "$here/pty_lines.py" "$work/paths" "$work/flaky" &
pids+=($!)
until [ -f "$work/paths" ]; do
  kill -0 "${pids[0]}" || { echo "pty_lines.py ended" >&2; exit 1; }
  sleep 0.1
done
host=$(awk '$1 == "served-host" { print $2 }' "$work/paths")
ln -sfn "$(awk '$1 == "served-sim" { print $2 }' "$work/paths")" "$dosdevices/com5"
"$wineserver" -p </dev/null >/dev/null 2>&1

status=0
out=$("$wine" "$sim" --version | tr -d '\r') || status=$?
[ "$status" = 0 ] || fail "--version: exit $status"
expect "--version" "^dravink-sim $version\$" "$out"
status=0
out=$("$wine" "$sim" --pty </dev/null 2>&1 | tr -d '\r') || status=$?
[ "$status" = 2 ] || fail "--pty: exit $status, wanted 2"
expect "--pty" "no pseudo-terminals" "$out"

# serve NAME: starts the simulator on NAME, console on descriptor 7.
serve() {
  rm -f "$work/console" "$work/sim.log" "$work/sim.status"
  mkfifo "$work/console"
  ("$wine" "$sim" --device "$1" --auto --flow 600 <"$work/console" >"$work/sim.log" 2>&1
   echo $? >"$work/sim.status") &
  pids+=($!)
  exec 7>"$work/console"
  for _ in $(seq 300); do
    grep -q '^serving' "$work/sim.log" && return 0
    [ -f "$work/sim.status" ] && break
    sleep 0.1
  done
  fail "$1: the simulator did not start"; cat "$work/sim.log" >&2
  return 1
}
# quit: "quit" on the console; the simulator must say bye and exit 0.
quit() {
  echo quit >&7
  exec 7>&-
  for _ in $(seq 300); do [ -f "$work/sim.status" ] && break; sleep 0.1; done
  [ "$(cat "$work/sim.status" 2>/dev/null)" = 0 ] || fail "quit: exit $(cat "$work/sim.status" 2>/dev/null || echo none)"
  grep -q '^bye' "$work/sim.log" || fail "quit: no bye"
  echo "--- simulator:"; tr -d '\r' <"$work/sim.log"
}

if serve COM5; then
  status=0
  out=$("$dravink" --device "1=$host" state 2>&1) || status=$?
  [ "$status" = 0 ] || fail "state: exit $status"
  expect "state" "code 0xC0: free +link 1 \(good\)" "$out"
  status=0
  out=$(printf 'preset --nozzle 1 --volume 2\nstart\nstate\ncurrent\n' |
        "$dravink" --device "1=$host" --price 1=45.60 shell 2>&1) || status=$?
  echo "$out"
  [ "$status" = 0 ] || fail "shell: exit $status"
  expect "preset" "^preset: .*sent yes +code 0xC8.*link 1 \(good\)" "$out"
  expect "start" "^start: .*link 1 \(good\)" "$out"
  expect "state while fuelling" "^state: +code 0x(D1|D9|C0).*link 1 \(good\)" "$out"
  expect "current" "^current: +volume [0-9]+\.[0-9]{2} +money [0-9]+\.[0-9]{2} +link 1 \(good\)" "$out"
  quit
  expect "events" "dose 2.00 L on nozzle 1 at 45.60 accepted" "$(cat "$work/sim.log")"
fi
# The other spellings of the port.
for name in '\\.\COM5' com5; do
  if serve "$name"; then
    status=0
    out=$("$dravink" --device "1=$host" --json state 2>&1) || status=$?
    [ "$status" = 0 ] || fail "$name state: exit $status"
    expect "$name state" '"link":1,' "$out"
    quit
  fi
done
# COM6: a pseudo-terminal whose master closes while the simulator serves
# its slave (the server's output goes nowhere: such a close makes it dump
# its objects).
mkfifo "$work/close"
"$python" -c '
import os, pty, sys, tty
master, slave = pty.openpty()
tty.setraw(slave)
with open(sys.argv[1] + ".part", "w") as f:
    f.write(os.ttyname(slave))
os.rename(sys.argv[1] + ".part", sys.argv[1])
os.close(slave)
open(sys.argv[2]).readline()
os.close(master)' "$work/com6" "$work/close" &
pids+=($!)
until [ -f "$work/com6" ]; do sleep 0.1; done
ln -sfn "$(cat "$work/com6")" "$dosdevices/com6"
if serve COM6; then
  echo >"$work/close"
  for _ in $(seq 300); do [ -f "$work/sim.status" ] && break; sleep 0.1; done
  [ "$(cat "$work/sim.status" 2>/dev/null)" = 3 ] ||
    fail "hang-up: exit $(cat "$work/sim.status" 2>/dev/null || echo none), wanted 3"
  expect "hang-up" "COM6: the peer hung up" "$(tr -d '\r' <"$work/sim.log")"
  exec 7>&-
fi
[ "$failures" = 0 ] && echo "all passed"
exit $((failures > 0))
