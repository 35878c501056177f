#!/usr/bin/env bash
# dravink.exe monitor under Wine on one COM tap of a line with random faults:
# the native dravink asks the native dravink-sim through tap_relay.py, which
# copies both directions to the tap, and COM9 in the prefix's dosdevices
# points at the tap. Every exchange the monitor reports is one of the host's
# trace file, in the same order: the same request, the same reply bytes (none
# where the host had none), and the same latency within a loaded machine's
# slack. Everything made here is undone again.
# Usage: monitor_faults.sh PYTHON WINESERVER WINE DRAVINK_EXE NATIVE_DRAVINK NATIVE_SIM
#        (WINEPREFIX set)
set -uo pipefail
python=$1 wineserver=$2 wine=$3 exe=$4 host=$5 sim=$6
here=$(dirname "$0")
. "$here/com9.sh"
sim_pid=
undo() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  exec 3>&- 2>/dev/null
}

"$python" "$here/tap_relay.py" "$work/paths" &
holder=$!
for _ in $(seq 100); do [ -f "$work/paths" ] && break; sleep 0.1; done
path() { awk -v r="$1" '$1 == r { print $2 }' "$work/paths"; }
[ -f "$work/paths" ] || { fail "no relay"; finish; }
mkdir -p "$WINEPREFIX/dosdevices"
ln -sfn "$(path tap)" "$WINEPREFIX/dosdevices/com9"

mkfifo "$work/console"
"$sim" --device "$(path dispenser)" --wire-time <"$work/console" >"$work/sim" 2>&1 &
sim_pid=$!
exec 3>"$work/console"
echo "fault random 5 300" >&3

# The monitor waits 1 s for a reply, the host 1.3 s: the monitor has given up
# on a reply before the host asks again.
"$wine" "$exe" --json monitor --tap COM9 --timeout 1000 >"$work/out" 2>"$work/err" </dev/null &
for _ in $(seq 1200); do grep -q "Ctrl-C ends" "$work/err" 2>/dev/null && break; sleep 0.1; done
grep -q "monitor: listening on COM9" "$work/err" || { cat "$work/err"; fail "the monitor does not listen"; finish; }

commands=
for i in $(seq 80); do commands+="state"$'\n'; done
for i in $(seq 20); do commands+="total 2"$'\n'; done
timeout 300 "$host" --device "1=$(path host)" --timeout 1300 --trace-file "$work/host.trace" \
  shell <<<"$commands" >"$work/host.out" 2>&1
asked=$(grep -c ' -> ' "$work/host.trace")
echo "--- the host asked $asked times; its trace:"; cat "$work/host.trace"
# Until the monitor has told every exchange (the last after its time-out).
for _ in $(seq 600); do
  [ "$(grep -c '^{"command":"monitor"' "$work/out")" -ge "$asked" ] && break
  sleep 0.1
done
echo "--- the monitor:"; tr -d '\r' <"$work/out"

"$python" - "$work/host.trace" "$work/out" <<'PY' || fail "the monitor and the host differ"
import datetime, json, sys

def when(stamp):
    return datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ")

said = []  # (request, reply or None, latency in ms or None)
for line in open(sys.argv[1]):
    parts = line.rstrip("\n").split(" ", 3)
    if len(parts) < 4 or parts[2] not in ("->", "<-"):
        continue
    bytes_ = parts[3].split("   ")[0]
    if parts[2] == "->":
        said.append([bytes_, None, None, when(parts[0])])
    elif not bytes_.startswith("nothing"):
        said[-1][1] = bytes_
        said[-1][2] = (when(parts[0]) - said[-1][3]).total_seconds() * 1000

heard = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8", errors="replace")
         if l.startswith('{"command":"monitor"')]
bad = 0
if len(heard) != len(said):
    print(f"the host had {len(said)} exchanges, the monitor {len(heard)}")
    bad += 1
SLACK_MS = 30  # a loaded machine's, between two processes' clocks
for i, (h, m) in enumerate(zip(said, heard)):
    request, reply, latency = h[0], h[1], h[2]
    got = m.get("reply") or None
    problems = []
    if m.get("request") != request:
        problems.append("request")
    if reply is not None and got != reply:
        problems.append("reply")
    if reply is None and got is not None and m.get("link") != 2:
        problems.append("a reply the host never had")
    # A reply cut short is told by the host at its deadline, not as it came.
    if reply is not None and "short-reply" not in m.get("flags", ""):
        mine = m.get("latency_us", 0) / 1000
        if mine <= 0 or abs(mine - latency) > SLACK_MS:
            problems.append(f"latency {mine:.1f} ms, the host's {latency:.1f} ms")
    if problems:
        bad += 1
        print(f"exchange {i + 1}: {', '.join(problems)}: host {request} / {reply}; monitor "
              f"{m.get('request')} / {got} flags {m.get('flags')!r}")
print(f"{len(heard)} exchanges compared, {bad} differ")
sys.exit(1 if bad else 0)
PY
finish
