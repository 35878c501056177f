#!/usr/bin/env bash
# The whole test suite: the formatting check, native tests, the same under
# ASan and UBSan and under TSan, the MinGW i686 build with the tests of
# Dravink.dll under Wine, and short fuzz runs. Ends with the totals of every
# ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
run_ctest() { ctest --preset "$1" 2>&1 | tee -a "$log"; }

echo "== formatting"
git ls-files '*.h' '*.cpp' | xargs -r clang-format --dry-run --Werror

for preset in native sanitize tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  run_ctest "$preset"
done

echo "== mingw"
cmake --preset mingw >/dev/null
cmake --build --preset mingw
run_ctest mingw

echo "== fuzz"
bash scripts/fuzz.sh 20

# ctest's summary lines: "100% tests passed, 0 tests failed out of 151".
total=$(grep -Eo 'tests failed out of [0-9]+' "$log" | awk '{s += $5} END {print s + 0}')
failed=$(grep -Eo '[0-9]+ tests failed out of' "$log" | awk '{s += $1} END {print s + 0}')
echo "$((total - failed)) passed, $failed failed"
