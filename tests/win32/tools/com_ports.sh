#!/usr/bin/env bash
# Runs a Wine test program against COM ports on pseudo-terminals: COM5 served
# by the native dispenser simulator, COM6 silent, COM7 answering short, COM8
# vanishing on request and coming back, COM10 telling its line format, COM11
# answering every request as address 01 (see pty_lines.py). The links are made in the prefix's dosdevices, and
# everything started here is stopped again.
# Usage: com_ports.sh PYTHON SIMULATOR WINESERVER WINE TEST [ARGS...]
# (WINEPREFIX set)
set -euo pipefail
python=$1 simulator=$2 wineserver=$3 wine=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
dosdevices=$WINEPREFIX/dosdevices
pids=()
cleanup() {
  # The server first: it holds the ports, and a pty whose other end closes
  # under it hangs it up (it then dumps its objects into the log).
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$dosdevices"/com5 "$dosdevices"/com6 "$dosdevices"/com7 "$dosdevices"/com8 \
    "$dosdevices"/com10 "$dosdevices"/com11
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$dosdevices"
"$python" "$here/pty_lines.py" "$work/paths" "$dosdevices/com8" &
pids+=($!)
until [ -f "$work/paths" ]; do
  kill -0 "${pids[0]}" || { echo "pty_lines.py ended" >&2; exit 1; }
  sleep 0.1
done
declare -A port
while read -r role path; do port[$role]=$path; done <"$work/paths"

"$simulator" --device "${port[served-sim]}" --auto --flow 600 </dev/null >"$work/sim.log" 2>&1 &
pids+=($!)
until grep -q '^serving' "$work/sim.log"; do
  kill -0 "${pids[1]}" || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.1
done

ln -sfn "${port[served-host]}" "$dosdevices/com5"
ln -sfn "${port[silent]}" "$dosdevices/com6"
ln -sfn "${port[short]}" "$dosdevices/com7"
ln -sfn "${port[format]}" "$dosdevices/com10"
ln -sfn "${port[elsewhere]}" "$dosdevices/com11"

# A server of its own, quiet: it outlives the test program.
"$wineserver" -p </dev/null >/dev/null 2>&1
status=0
"$wine" "$@" || status=$?
echo "--- simulator:" && cat "$work/sim.log"
exit $status
