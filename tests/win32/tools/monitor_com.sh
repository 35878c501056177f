#!/usr/bin/env bash
# dravink.exe monitor under Wine on a COM port: COM9 in the prefix's
# dosdevices points at a pseudo-terminal; each time a monitor holds the port,
# a state request and its reply are written to the terminal's other side
# (again every half second while it holds it).
# The monitor's record is that exchange decoded, and on a console (Wine's, on
# a pseudo-terminal of 10 x 110: scripts/screen.py) its table has the address.
# Everything made here is undone again.
# Usage: monitor_com.sh PYTHON WINESERVER WINE DRAVINK_EXE SCREEN_PY (WINEPREFIX set)
set -uo pipefail
python=$1 wineserver=$2 wine=$3 exe=$4 screen=$5
. "$(dirname "$0")/com9.sh"

# The line: a pseudo-terminal that carries the exchange each time another
# process has opened it (the bytes then cannot come before the monitor).
"$python" -c '
import os, pty, sys, time, tty
master, slave = pty.openpty()
tty.setraw(slave)
name = os.ttyname(slave)
open(sys.argv[1] + ".tmp", "w").write(name)
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
def held():
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == name:
                    return True
            except OSError:
                pass
    return False
while True:
    while not held():
        time.sleep(0.05)
    # Again every half second: what comes before the monitor listens is
    # dropped, and the port is held a moment before that.
    while held():
        os.write(master, b"\x02" b"01SR" b"\x02" b"01S22R")
        time.sleep(0.5)' "$work/pty" &
holder=$!
until [ -f "$work/pty" ]; do sleep 0.1; done
mkdir -p "$WINEPREFIX/dosdevices"
ln -sfn "$(cat "$work/pty")" "$WINEPREFIX/dosdevices/com9"

timeout 120 "$wine" "$exe" --json monitor --tap COM9 --count 1 >"$work/out" 2>&1 </dev/null
status=$?
out=$(tr -d '\r' <"$work/out")
echo "--- --json monitor --tap COM9 --count 1 (exit $status):"; echo "$out"
[ "$status" = 0 ] || fail "monitor: exit $status"
record=$(grep '^{"command":"monitor"' <<<"$out")
for field in '"device":"COM9"' '"addr":1,"letter":"S","request":"02 30 31 53 52"' \
  '"reply":"02 30 31 53 32 32 52"' '"code":226,"state":"nozzle 2 lifted, no dose"' \
  '"link":1' '"flags":""'; do
  grep -qF "$field" <<<"$record" || fail "monitor: no $field in the record"
done

shown=$(timeout 120 "$python" "$screen" 10 110 "$wine" "$exe" monitor --tap COM9 --count 1)
status=$?
echo "--- monitor --tap COM9 --count 1 on a console (exit $status):"; echo "$shown"
[ "$status" = 0 ] || fail "monitor on a console: exit $status"
grep -Eq '^   1    1 good             2 +-- +0 +0  nozzle 2 lifted, no dose \(0xE2\)$' \
  <<<"$shown" || fail "monitor on a console: no row for address 1"
finish
