#!/usr/bin/env bash
# The whole test suite: the formatting check, native tests, the same under
# ASan and UBSan, the MinGW i686 build with the tests of Dravink.dll under
# Wine, and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== formatting"
git ls-files '*.h' '*.cpp' | xargs -r clang-format --dry-run --Werror

for preset in native sanitize; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "== mingw"
cmake --preset mingw >/dev/null
cmake --build --preset mingw
ctest --preset mingw

echo "== fuzz"
bash scripts/fuzz.sh 20
