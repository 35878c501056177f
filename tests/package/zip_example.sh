#!/usr/bin/env bash
# The example host as a host developer builds it from the zip, with the
# commands its README gives for Linux: CMake from the unpacked examples/ and
# include/ alone, with the toolchain file beside them; the build puts the
# unpacked Dravink.dll beside the program, which TEST then runs.
# zip_example.sh ROOT WINE TEST
set -euo pipefail
root=$1 wine=$2 test=$3
cd "$root"
rm -rf build
cmake -S examples -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=$PWD/examples/mingw-i686.cmake \
  -DCMAKE_C_FLAGS=-Werror
cmake --build build
cmp Dravink.dll build/Dravink.dll
exec bash "$test" "$wine" "$root/build/minimal_host.exe"
