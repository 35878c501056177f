#!/usr/bin/env bash
# dravink.exe's watch table on a console: Wine's console on a pseudo-terminal
# of 12 x 100 (scripts/screen.py), and the screen it leaves, as text; then on
# COM5 (served) and COM6 (silent) of com_ports.sh, with the colours of the
# link column and the cursor's visibility at the end.
# Usage: com_ports.sh ... bash watch_table.sh PYTHON SCREEN_PY WINE DRAVINK_EXE
# (WINEPREFIX set)
set -euo pipefail
python=$1 screen=$2 wine=$3 exe=$4
# An address's polls per second ("--" in its first second) as R; its replies
# missing and rejected as they are.
counts() { sed -E 's/ +(--|[0-9]+\.[0-9]) +([0-9]+) +([0-9]+)  (free|--)/ R \2 \3  \4/'; }
fail() {
  echo "the screen was:"
  echo "$2"
  echo "$1" >&2
  exit 1
}
shown=$("$python" "$screen" 12 100 "$wine" "$exe" --line 1=3,7 --line 3=1 --line 5=2 \
  watch --count 20 --interval 50)
expected="note: no --device given: the built-in simulator answers, not a dispenser
dravink watch: 4 dispensers on 3 lines; Ctrl-C ends
line addr link           noz   volume     money  polls/s  miss   rej  state
   1    3 good R 0 0  free (0xC0)
   1    7 good R 0 0  free (0xC0)
   3    1 good R 0 0  free (0xC0)
   5    2 good R 0 0  free (0xC0)"
head=$(head -n 7 <<<"$shown" | counts)
rates=$(sed -n 8p <<<"$shown")
lines=$(wc -l <<<"$shown")
if [ "$head" != "$expected" ] || [ "$lines" -ne 8 ] ||
  ! grep -Eq '^polls/s  line 1: [0-9]+\.[0-9]  line 3: [0-9]+\.[0-9]  line 5: [0-9]+\.[0-9]$' <<<"$rates"; then
  fail "not the table of the built-in simulator" "$shown"
fi
echo "$shown"

# A dispenser that does not answer is red, not green; the cursor, hidden
# while the table is drawn, is shown again after it.
status=0
shown=$("$python" "$screen" 12 100 --colours "$wine" "$exe" --device 1=COM5 --device 3=COM6 \
  --line 1 --line 3 watch --count 3 --interval 50) || status=$?
[ "$status" -eq 3 ] || fail "exit status $status, not 3 (no answer)" "$shown"
expected="dravink watch: 2 dispensers on 2 lines; Ctrl-C ends
line addr link           noz   volume     money  polls/s  miss   rej  state
   1    1 <green>good          </green> R 0 0  free (0xC0)
   3    1 <red>no answer     </red> R 3 0  --"
[ "$(head -n 4 <<<"$shown" | counts)" = "$expected" ] ||
  fail "not the colours of the links, or not 3 replies missing of 3" "$shown"
[ "$(tail -n 1 <<<"$shown")" = "cursor visible" ] || fail "the cursor left hidden" "$shown"
echo "$shown"
echo "all passed"
