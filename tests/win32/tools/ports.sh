#!/usr/bin/env bash
# dravink.exe ports under Wine: COM9 made a port of the prefix the way Wine
# defines ports (HKLM\Software\Wine\Ports, read when the server starts),
# pointing at a pseudo-terminal, is in the system's serial device map, and
# listed free, in text and JSON. Everything made here is undone again.
# Usage: ports.sh PYTHON WINESERVER WINE DRAVINK_EXE (WINEPREFIX set)
set -uo pipefail
python=$1 wineserver=$2 wine=$3 exe=$4
key='HKLM\Software\Wine\Ports'
undo() { "$wine" reg delete "$key" /v COM9 /f >/dev/null 2>&1; }
. "$(dirname "$0")/com9.sh"

# A pseudo-terminal pair kept open while the test runs.
"$python" -c '
import os, pty, sys, time
master, slave = pty.openpty()
open(sys.argv[1] + ".tmp", "w").write(os.ttyname(slave))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(600)' "$work/pty" &
holder=$!
until [ -f "$work/pty" ]; do sleep 0.1; done
pty=$(cat "$work/pty")
"$wine" reg add "$key" /v COM9 /d "$pty" /f >/dev/null 2>&1 || fail "reg add"
"$wineserver" -k 2>/dev/null
"$wineserver" -w 2>/dev/null

"$wine" "$exe" ports >"$work/out" 2>&1 </dev/null
status=$?
out=$(tr -d '\r' <"$work/out")
echo "--- ports (exit $status):"; echo "$out"
[ "$status" = 0 ] || fail "ports: exit $status"
grep -Eq '^port:  device COM9  use free  driver \\Device\\Serial[0-9]+$' <<<"$out" ||
  fail "ports: COM9 not listed free with its device"
"$wine" "$exe" --json ports >"$work/out" 2>&1 </dev/null
status=$?
out=$(tr -d '\r' <"$work/out")
echo "--- --json ports (exit $status):"; echo "$out"
[ "$status" = 0 ] || fail "--json ports: exit $status"
grep -Eq '^\{"command":"port","device":"COM9","use":"free","driver":"\\\\Device\\\\Serial[0-9]+"\}$' \
  <<<"$out" || fail "--json ports: COM9 not one object"
finish
