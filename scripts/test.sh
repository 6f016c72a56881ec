#!/usr/bin/env bash
# Builds the debug preset (AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug --output-on-failure
# Each fuzz target for a short while (about a minute in all); longer runs: see the README, "Fuzzing and hostile input".
bash scripts/fuzz.sh 15
