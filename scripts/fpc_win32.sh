#!/usr/bin/env bash
# Builds a Free Pascal compiler for i386-win32 and the RTL units a Windows
# console program needs (system, sysutils, windows), from Debian's fpc-source
# with Debian's native fpc; it links with the MinGW binutils. About ten
# seconds; kept in DIR and not built again while DIR/stamp matches the
# sources and this script.
# Usage: fpc_win32.sh DIR        (DIR/bin/ppcross386, DIR/units/i386-win32)
# Afterwards: DIR/bin/ppcross386 -Twin32 -Pi386 -XPi686-w64-mingw32- \
#   -FuDIR/units/i386-win32 program.pas
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
version=$(ppcx64 -iV)
src=/usr/share/fpcsrc/$version
msg=/usr/lib/x86_64-linux-gnu/fpc/$version/msg
stamp="$version $(sha256sum "$0" | cut -c1-16)"
# One build at a time; a second waits and finds it done.
exec 9>"$dir.lock"
flock 9
if [ -x "$dir/bin/ppcross386" ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi
for need in "$src/compiler/pp.pas" "$src/rtl/win32/system.pp" "$msg/errore.msg"; do
  [ -e "$need" ] || { echo "fpc_win32.sh: $need missing (packages fpc, fpc-source)" >&2; exit 1; }
done
command -v i686-w64-mingw32-ld >/dev/null ||
  { echo "fpc_win32.sh: i686-w64-mingw32-ld missing (binutils-mingw-w64-i686)" >&2; exit 1; }

work=$dir/work
rm -rf "$work" "$dir/bin" "$dir/units" "$dir/stamp"
mkdir -p "$work/compiler" "$work/msg2inc" "$work/units" "$dir/bin" "$dir/units/i386-win32"
log=$work/log
trap 'echo "fpc_win32.sh: failed; the last lines of $log:" >&2; tail -n 30 "$log" >&2' ERR

# The compiler: its message tables come from the message file, which the
# source package lacks and the fpc package installs.
cp -r "$src/compiler/." "$work/compiler/"
mkdir -p "$work/compiler/msg"
cp "$msg"/*.msg "$work/compiler/msg/"
cd "$work/compiler"
ppcx64 -Fu"$src/compiler" -FU"$work/msg2inc" -o"$work/msg2inc/msg2inc" utils/msg2inc.pp >>"$log" 2>&1
"$work/msg2inc/msg2inc" msg/errore.msg msg msg >>"$log" 2>&1
ppcx64 -di386 -dGDB -Fui386 -Fusystems -Fux86 -Fii386 -Fix86 -FU"$work/units" -O2 pp.pas \
  -o"$dir/bin/ppcross386" >>"$log" 2>&1

# The RTL, in the order its units need one another.
cd "$src/rtl/win32"
rtl=(-n -Twin32 -Pi386 -XPi686-w64-mingw32- -FU"$dir/units/i386-win32" -Fu"$dir/units/i386-win32"
  -Fi../inc -Fi../i386 -Fi../x86 -Fi../win -Fi../objpas -Fi../objpas/sysutils -Fi../objpas/classes
  -Fi../win/wininc -Fu../inc -Fu../objpas -Fu../win -Fu../x86 -Fu../i386 -Fu../win/wininc)
"$dir/bin/ppcross386" "${rtl[@]}" -Us -Sg system.pp >>"$log" 2>&1
for unit in sysinitpas.pp ../objpas/objpas.pp ../inc/fpintres.pp ../win/windirs.pp; do
  "$dir/bin/ppcross386" "${rtl[@]}" "$unit" >>"$log" 2>&1
done
# Assembled and linked with the MinGW tools; the object files stay beside the units.
rm -rf "$work/compiler" "$work/msg2inc" "$work/units"
echo "$stamp" >"$dir/stamp"
