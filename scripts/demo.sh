#!/usr/bin/env bash
# The main job. The fuelling demo on the built-in simulator is coming; until
# then this builds everything and runs the quickest smoke check of the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native
echo "The demo (a whole fuelling on the built-in simulator) is coming; running the smoke check."
ctest --preset native -R '^(BuildFrame|CheckReply|ExchangeTest|SimpleEntries)\.'
