#!/usr/bin/env bash
# Makes the Wine prefix the tests run in, owned by whoever runs them, once:
# no Mono or Gecko, and no crash dialog (a crash must end the test, not
# wait for a click that never comes). Given Wine's font folder, it readies
# the prefix for windows too, once: MS Sans Serif, its Cyrillic face
# registered as well (Wine loads a bitmap font only when it is registered),
# the glyphs of the frames' buttons, and frames that Wine draws itself, as
# no window manager runs on the virtual display.
set -euo pipefail
prefix=$1
fonts=${2:-}
export WINEPREFIX=$prefix
if ! { [ -f "$prefix/system.reg" ] && [ -O "$prefix" ]; }; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  wineboot -i
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
fi
windows_fonts=$prefix/drive_c/windows/Fonts
if [ -n "$fonts" ] && [ ! -f "$windows_fonts/sserifer.fon" ]; then
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' \
    /v 'MS Sans Serif Cyrillic' /t REG_SZ /d sserifer.fon /f
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f
  mkdir -p "$windows_fonts"
  cp "$fonts"/marlett.ttf "$fonts"/sserife*.fon "$windows_fonts"/  # sserifer.fon last: done
fi
wineserver -w
