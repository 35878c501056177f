#!/usr/bin/env bash
# Makes the Wine prefix the tests run in, owned by whoever runs them, once:
# no Mono or Gecko, and no crash dialog (a crash must end the test, not
# wait for a click that never comes).
set -euo pipefail
prefix=$1
if [ -f "$prefix/system.reg" ] && [ -O "$prefix" ]; then exit 0; fi
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX=$prefix
wineboot -i
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
wineserver -w
