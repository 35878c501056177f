#!/usr/bin/env bash
# dravink.exe report under Wine writes the same bytes as the native dravink
# report: the page and the summary picture, of recordings in both formats
# (the tools' of tests/replay/, and the monitor's with late bytes and a
# reply of another address), merged from several files, with a range and
# addresses chosen.
# Usage: report_same.sh WINESERVER WINE DRAVINK_EXE DRAVINK REPLAY_DIR (WINEPREFIX set)
set -euo pipefail
wineserver=$1 wine=$2 exe=$3 dravink=$4 replay=$5
work=$(mktemp -d)
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/monitor.trace" <<'TRACE'
2026-12-19T06:24:16.200000Z COM5 -> 02 30 31 53 52   state query, address 01 (gap 10.412 ms)
2026-12-19T06:24:16.206250Z COM6 <- 02 30 31 53 32 32 52   status 2, nozzle 2 (0xE2: nozzle 2 lifted, no dose) (latency 6.250 ms)
2026-12-19T06:24:16.500000Z COM5 -> 02 30 31 53 52   state query, address 01
2026-12-19T06:24:16.762500Z COM6 <- nothing arrived (no answer)   late: 02 30 31 53 31 30 53; no-reply: no reply within 262.500 ms; 7 bytes came late, after 400.000 ms
2026-12-19T06:24:17.500000Z COM5 -> 02 30 33 53 50   state query, address 03
2026-12-19T06:24:17.504000Z COM6 <- 02 30 31 53 31 30 53   status 1, nozzle 0 (latency 4.000 ms); other-address: address 01 replied, 03 was asked
TRACE
files=("$replay/fuelling.trace" "$replay/check.trace" "$replay/silent.trace" "$work/monitor.trace")
failures=0
# same NAME ARGUMENTS...: both programs on the files with those arguments.
same() {
  local name=$1
  shift
  "$dravink" report "${files[@]}" -o "$work/$name.native.html" --svg "$work/$name.native.svg" "$@" \
    2>"$work/native.err" || { cat "$work/native.err" >&2; failures=$((failures + 1)); return; }
  local zfiles=()
  for f in "${files[@]}"; do zfiles+=("Z:$f"); done
  "$wine" "$exe" report "${zfiles[@]}" -o "Z:$work/$name.exe.html" --svg "Z:$work/$name.exe.svg" \
    "$@" 2>"$work/exe.err" || { cat "$work/exe.err" >&2; failures=$((failures + 1)); return; }
  for kind in html svg; do
    if ! cmp "$work/$name.native.$kind" "$work/$name.exe.$kind"; then
      echo "FAILED: $name: the .$kind files differ" >&2
      diff <(tr '>' '\n' <"$work/$name.native.$kind") <(tr '>' '\n' <"$work/$name.exe.$kind") \
        | head -20 >&2 || true
      failures=$((failures + 1))
    fi
  done
  for kind in html svg; do
    grep -q 'class="mark ' "$work/$name.native.$kind" || {
      echo "FAILED: $name: no marks drawn in the .$kind" >&2
      failures=$((failures + 1))
    }
  done
}
same whole
same part --from 2026-12-19T06:24:16Z --to 2026-12-19T06:24:18.5Z --addr 1,3
[ "$failures" -eq 0 ] && echo "the same bytes from dravink.exe report"
exit $(( failures > 0 ))
