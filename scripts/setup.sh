#!/usr/bin/env bash
# Installs what the build and the tests need, on Debian, when it is missing.
# "setup.sh demo" installs only what the demo's build needs, "setup.sh bench"
# what the benchmarks need, "setup.sh capture" what scripts/screen.py needs.
set -euo pipefail

packages=(cmake ninja-build g++ libcli11-dev groff-base dpkg-dev)  # the manuals as text, the Debian package
if [ "${1:-all}" = bench ]; then
  packages+=(libbenchmark-dev python3-serial)
elif [ "${1:-all}" = capture ]; then
  packages+=(python3)
elif [ "${1:-all}" != demo ]; then
  packages+=(
    clang clang-format libclang-rt-14-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    g++-mingw-w64-i686
    fpc fpc-source-3.2.2  # the Pascal unit's programs: a cross compiler built from these (scripts/fpc_win32.sh)
    wine wine32:i386  # runs the tests of Dravink.dll
    xvfb xauth imagemagick fonts-wine  # the dialog's tests: a virtual display, screenshots, MS Sans Serif
    chromium  # the report's page opened in a real browser
    python3  # the pseudo-terminals behind the COM ports of the Wine tests
    lintian  # checks the Debian package
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
# wine32 is an i386 package; its lists come with the next update.
if [ "${1:-all}" = all ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
