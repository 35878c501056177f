#!/usr/bin/env bash
# examples/pascal/pascal_host.exe under Wine, run by com_ports.sh in place of
# the test program: the C example's checks (minimal_host_test.sh: the whole
# fuelling on COM5 with the simulator's figures, COM6 silent, ESerialIO
# caught with its code and message), and in every run the module's menu
# entry in the example's own menu: one item under "&ТРК", captioned and
# hinted "Инициализация ТРК Dravink" (Windows-1251), with a click event.
# Usage: pascal_host_test.sh WINE PASCAL_HOST_EXE (WINEPREFIX set)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
bash "$here/minimal_host_test.sh" "$@" >"$work/out" 2>&1 || status=$?
cat "$work/out"
out=$(tr -d '\r' <"$work/out")
entry=C8EDE8F6E8E0EBE8E7E0F6E8FF20D2D0CA2044726176696E6B
runs=$(grep -c '^--- COM' <<<"$out")
under=$(grep -c '^AddMenu: 1 item(s) under 26D2D0CA$' <<<"$out")
added=$(grep -c "^AddMenu: caption $entry hint $entry help 0 shortcut 0 click TRUE\$" <<<"$out")
if [ "$runs" -lt 3 ] || [ "$under" != "$runs" ] || [ "$added" != "$runs" ]; then
  echo "FAILED: the menu entry in $under and $added of $runs runs" >&2
  status=1
fi
[ "$status" = 0 ] && echo "all passed"
exit $status
