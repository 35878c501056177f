#!/usr/bin/env bash
# The main job: a whole fuelling on the built-in simulator, through the
# driver, as `dravink demo` runs it. Builds only what the demo needs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE= -DBUILD_TESTING=OFF >/dev/null
cmake --build build/demo --target dravink
exec build/demo/cli/dravink demo "$@"
