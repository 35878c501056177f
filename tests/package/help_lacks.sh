#!/usr/bin/env bash
# A program's --help offers nothing its platform lacks: none of WORDS (a
# comma-separated list) appears in it. RUN... runs the program.
# help_lacks.sh WORDS RUN...
set -uo pipefail
IFS=, read -ra words <<<"$1"
shift
help=$("$@" --help 2>&1 | tr -d '\r')
[ -n "$help" ] || { echo "no --help from $*"; exit 1; }
found=0
for w in "${words[@]}"; do
  if grep -Fq -- "$w" <<<"$help"; then
    echo "FAILED: --help of $* offers $w"
    found=1
  fi
done
[ "$found" = 0 ] && echo "--help of $* offers none of ${words[*]}"
exit $found
