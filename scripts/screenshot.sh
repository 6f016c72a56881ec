#!/usr/bin/env bash
# Takes the README's screenshot of the window under a virtual X server (needs xvfb and imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target kelvo-import
out=docs/window.png
mkdir -p docs
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  build/release/bin/kelvo-import &
  app=$!
  sleep 3
  import -window root -crop 480x320+0+0 "'"$out"'"
  kill $app
'
echo "wrote $out"
