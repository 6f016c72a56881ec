#!/usr/bin/env bash
# Builds the release preset and runs the import job on the sample data: in the window when a
# display is available, otherwise once without a window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kelvo-import kelvo-export
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/bin/kelvo-import
else
  exec build/release/bin/kelvo-import --process
fi
