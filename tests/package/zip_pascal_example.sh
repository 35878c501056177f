#!/usr/bin/env bash
# The Pascal example as a host developer builds it from the zip with Free
# Pascal alone: the README's own commands (cd into examples\pascal, its fpc
# line, the module copied beside the program) in a copy of the unpacked
# folder, with this build's i386-win32 compiler and RTL standing in for an
# installed fpc; then TEST runs the program.
# zip_pascal_example.sh ROOT PPCROSS386 RTL_UNITS WINE TEST
set -euo pipefail
root=$1 ppc=$2 rtl=$3 wine=$4 test=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/." "$work/"
cd "$work"
line=$(grep -E '^    fpc .*pascal_host\.pas$' README.md) ||
  { echo "FAILED: README.md has no fpc line for pascal_host.pas" >&2; exit 1; }
grep -Eq '^    cd examples\\pascal$' README.md ||
  { echo "FAILED: README.md does not build in examples\\pascal" >&2; exit 1; }
read -ra words <<<"${line//\\//}"
cd examples/pascal
# fpc reads its configuration for the RTL's place; -n and -Fu say it here.
"$ppc" -n -Fu"$rtl" "${words[@]:1}"
cp ../../Dravink.dll .
exec bash "$test" "$wine" "$PWD/pascal_host.exe"
