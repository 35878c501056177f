#!/usr/bin/env bash
# Runs a windowed Wine program on a virtual display of its own:
#   on_display.sh WINESERVER PROGRAM [ARGUMENTS...]
# The Wine server is stopped before and after: a desktop that began without
# a display, for the console tests, would keep every later window off it.
set -euo pipefail
wineserver=$1
shift
"$wineserver" -k 2>/dev/null || true
# The form stands at 528, 339: the screen must be larger than xvfb-run's own.
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c \
  'wineserver=$1; shift; status=0; "$@" || status=$?; "$wineserver" -k 2>/dev/null || true; exit $status' \
  on_display "$wineserver" "$@"
