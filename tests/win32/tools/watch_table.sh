#!/usr/bin/env bash
# dravink.exe's watch table on a console: Wine's console on a pseudo-terminal
# of 12 x 80 (scripts/screen.py), and the screen it leaves, as text.
# Usage: watch_table.sh PYTHON SCREEN_PY WINE DRAVINK_EXE (WINEPREFIX set)
set -euo pipefail
python=$1 screen=$2 wine=$3 exe=$4
shown=$("$python" "$screen" 12 80 "$wine" "$exe" --line 1=3,7 --line 3=1 --line 5=2 \
  watch --count 20 --interval 50)
expected="note: no --device given: the built-in simulator answers, not a dispenser
dravink watch: 4 dispensers on 3 lines; Ctrl-C ends
line addr link           noz   volume     money  state
   1    3 good                                   free (0xC0)
   1    7 good                                   free (0xC0)
   3    1 good                                   free (0xC0)
   5    2 good                                   free (0xC0)"
head=$(head -n 7 <<<"$shown")
rates=$(sed -n 8p <<<"$shown")
lines=$(wc -l <<<"$shown")
if [ "$head" != "$expected" ] || [ "$lines" -ne 8 ] ||
  ! grep -Eq '^polls/s  line 1: [0-9]+\.[0-9]  line 3: [0-9]+\.[0-9]  line 5: [0-9]+\.[0-9]$' <<<"$rates"; then
  echo "the screen was:"
  echo "$shown"
  exit 1
fi
echo "$shown"
