#!/usr/bin/env bash
# Runs two programs under Wine and fails unless both end with 0 and print the
# same, non-empty, lines; the lines that differ are shown.
# Usage: same_output.sh WINE FIRST SECOND (WINEPREFIX set)
set -euo pipefail
wine=$1 first=$2 second=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$wine" "$first" </dev/null | tr -d '\r' >"$work/first"
"$wine" "$second" </dev/null | tr -d '\r' >"$work/second"
[ -s "$work/first" ] || { echo "FAILED: $first printed nothing" >&2; exit 1; }
if ! diff -u "$work/first" "$work/second"; then
  echo "FAILED: $(basename "$second") differs from $(basename "$first")" >&2
  exit 1
fi
echo "the same $(wc -l <"$work/first") lines"
