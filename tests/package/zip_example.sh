#!/usr/bin/env bash
# The example host as a host developer builds it from the zip: compiled from
# the unpacked examples/ and include/ alone, placed beside the unpacked
# Dravink.dll (which LoadLibraryW then finds first), and run by TEST.
# zip_example.sh CC ROOT WINE TEST
set -euo pipefail
cc=$1 root=$2 wine=$3 test=$4
exe=$root/minimal_host.exe
rm -f "$exe"
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -O2 -static -I "$root/include" \
  "$root/examples/minimal_host.c" -o "$exe"
exec bash "$test" "$wine" "$exe"
