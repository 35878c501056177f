#!/usr/bin/env bash
# Runs a test that runs under Wine and passes it only when it ended well by
# everything it shows: exit status 0, no unhandled exception, and its own
# success line. Wine reports a crash ("wine: Unhandled exception ...,
# starting debugger") and then exits 0 with no crash dialog, so a program
# that dies half-way would pass on its exit status alone.
# Usage: wine_test.sh SUCCESS COMMAND [ARGS...]
# SUCCESS is an extended regular expression that one whole line of the
# output must match (carriage returns dropped).
set -uo pipefail
success=$1
shift
# Through a pipe, shown as it comes: the server that Wine started on the
# way inherits it, so the test ends only when that server has left and the
# next test's can start.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if grep -Eq 'wine: Unhandled|Unhandled exception' "$log"; then
  echo "FAILED: an unhandled exception under Wine (exit status $status)" >&2
  exit 1
fi
if [ "$status" != 0 ]; then
  echo "FAILED: exit status $status" >&2
  exit "$status"
fi
if ! tr -d '\r' <"$log" | grep -Eq -- "^($success)\$"; then
  echo "FAILED: no line /$success/: the test did not run to its end" >&2
  exit 1
fi
