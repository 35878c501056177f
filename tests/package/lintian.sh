#!/usr/bin/env bash
# lintian on the Debian package: no errors. Its warnings are printed, for
# the record, and do not fail the test.
# lintian.sh LINTIAN PACKAGE.deb
set -uo pipefail
out=$("$1" --tag-display-limit 0 "$2" 2>&1)
status=$?
echo "$out"
if grep -q '^E: ' <<<"$out"; then
  echo "FAILED: lintian reports errors" >&2
  exit 1
fi
[ "$status" = 0 ] || [ "$status" = 2 ] || { echo "FAILED: lintian ended with $status" >&2; exit 1; }
echo "lintian: no errors"
