#!/usr/bin/env bash
# The whole test suite: native tests, the same under ASan and UBSan and
# under TSan, the MinGW i686 build with the tests of Dravink.dll under Wine,
# and the formatting check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== formatting"
git ls-files '*.h' '*.cpp' | xargs -r clang-format --dry-run --Werror

for preset in native sanitize tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "== mingw"
cmake --preset mingw >/dev/null
cmake --build --preset mingw
ctest --preset mingw
