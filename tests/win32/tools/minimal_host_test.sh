#!/usr/bin/env bash
# examples/minimal_host.exe under Wine, run by com_ports.sh in place of the
# test program: on COM5 (the native simulator, --auto: a started dose runs)
# the whole fuelling with link status 1 and exit 0; on COM6 (silent) link
# status 2 and exit 1, not a crash; a dose that does not fit the request
# (10000 L) is ESerialIO, caught: its code and message shown, exit 1.
# Usage: minimal_host_test.sh WINE MINIMAL_HOST_EXE (WINEPREFIX set)
set -uo pipefail
export LC_ALL=C # the module's messages are Windows-1251
wine=$1 exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# run PORT [LITRES]: runs the example; its output in $out, its exit in $status.
# Through a file, not a pipe: a Wine process started for the port
# (winedevice.exe) inherits the descriptors and outlives the example.
run() {
  status=0
  "$wine" "$exe" "$@" >"$work/out" 2>&1 </dev/null || status=$?
  out=$(tr -d '\r' <"$work/out")
  echo "--- $*:"; echo "$out"
}
# expect WHAT PATTERN TEXT
expect() { grep -Eq -- "$2" <<<"$3" || fail "$1: wanted /$2/"; }

run COM5
[ "$status" = 0 ] || fail "COM5: exit $status, wanted 0"
for step in InitLine GetState SetPrice SetDoseVolume Start ReadResult ReadTotal; do
  expect "COM5 $step" "^$step: link 1\$" "$out"
done
expect "COM5 first state" "^GetState: state 0xC0 nozzle 0\$" "$(grep -m1 '^GetState: state' <<<"$out")"
expect "COM5 fuelling" "^GetState: state 0xD1 nozzle 1\$" "$out"
expect "COM5 running reading" "^ReadCurrent: volume [0-9]+\.[0-9]{2} money [0-9]+\.[0-9]{2}\$" "$out"
# 2 L at 45.60 a litre.
expect "COM5 result" "^ReadResult: volume 2\.00 money 91\.20\$" "$out"
expect "COM5 total" "^ReadTotal: total [1-9][0-9]*\.[0-9]{2}\$" "$out"
expect "COM5 end" "^done\$" "$out"
grep -E '^[A-Za-z]+: link [0-9]' <<<"$out" | grep -vq ': link 1$' && fail "COM5: a link status other than 1"

run COM6
[ "$status" = 1 ] || fail "COM6: exit $status, wanted 1"
expect "COM6 opened" "^InitLine: link 1\$" "$out"
expect "COM6 silent" "^GetState: link 2\$" "$out"
grep -q '^done$' <<<"$out" && fail "COM6: ran to the end"

run COM5 10000
[ "$status" = 1 ] || fail "dose 10000: exit $status, wanted 1"
expect "dose 10000 preset" "^SetPrice: link 1\$" "$out"
expect "dose 10000 caught" "^SetDoseVolume: raised 0xE0534552: .+" "$out"
expect "dose 10000 link" "^SetDoseVolume: link [0-9]\$" "$out"
grep -q '^Start' <<<"$out" && fail "dose 10000: went on after the error"

[ "$failures" = 0 ] && echo "all passed"
exit $((failures > 0))
