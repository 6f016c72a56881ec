#!/usr/bin/env bash
# Takes the README's screenshot of the window after a run on the sample data, under a virtual X
# server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh xvfb xauth imagemagick xdotool
cmake --preset release >/dev/null
cmake --build --preset release --target kelvo-import
out=docs/window.png
mkdir -p docs
# The sample data in a folder of its own: the run writes nothing into this tree, reads and changes
# no one's settings, and the picture shows the same paths on every machine.
demo=${TMPDIR:-/tmp}/kelvo-screenshot
rm -rf "$demo/data" "$demo/config"
mkdir -p "$demo/data/2022-09-22"
cp data/2022-09-22/*.xlsx "$demo/data/2022-09-22/"
export XDG_CONFIG_HOME=$demo/config
mkdir -p "$XDG_CONFIG_HOME/Kelvo"
printf '[General]\ndataFolder=%s\n' "$demo/data/2022-09-22" >"$XDG_CONFIG_HOME/Kelvo/kelvo-import.conf"
export OUT=$out
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -euo pipefail
  build/release/bin/kelvo-import &
  app=$!
  window=$(xdotool search --sync --onlyvisible --name "Kelvo - vantaro adressen import" | head -1)
  sleep 1
  # "process" has the keyboard focus: the space bar presses it.
  xdotool windowfocus --sync "$window" key space
  sleep 3
  import -window "$window" "$OUT"
  kill $app
'
rm -rf "$demo"
echo "wrote $out"
