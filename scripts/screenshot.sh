#!/usr/bin/env bash
# Takes the README's screenshots of the window under a virtual X server: after a run on the sample
# data, and on a folder that lacks the delivery address list, before any press.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh xvfb xauth imagemagick xdotool
cmake --preset release >/dev/null
cmake --build --preset release --target kelvo-import
mkdir -p docs
# The sample data in folders of their own: the runs write nothing into this tree, read and change
# no one's settings, and the pictures show the same paths on every machine.
demo=${TMPDIR:-/tmp}/kelvo-screenshot
rm -rf "$demo/data" "$demo/incomplete" "$demo/config"
mkdir -p "$demo/data/2022-09-22" "$demo/incomplete/data/2022-09-22"
cp data/2022-09-22/*.xlsx "$demo/data/2022-09-22/"
cp "data/2022-09-22/Klanten 13-09.xlsx" "$demo/incomplete/data/2022-09-22/"
export XDG_CONFIG_HOME=$demo/config
mkdir -p "$XDG_CONFIG_HOME/Kelvo"
export DEMO=$demo
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -euo pipefail
  # Opens the window on the folder last chosen, presses "process" (it has the keyboard focus, and Enter
  # runs it) when asked, and takes the picture.
  shoot() {
    local out=$1 press=$2
    build/release/bin/kelvo-import &
    local app=$!
    local window
    window=$(xdotool search --sync --onlyvisible --name "Kelvo - vantaro adressen import" | head -1)
    sleep 1
    if [ "$press" = press ]; then
      xdotool windowfocus --sync "$window" key Return
      sleep 3
    fi
    import -window "$window" "$out"
    kill $app
    wait $app || true
  }
  # Each folder as if chosen in the window, so the pictures show no command-line note.
  choose() { printf "[General]\ndataFolder=%s\n" "$1" >"$XDG_CONFIG_HOME/Kelvo/kelvo-import.conf"; }
  choose "$DEMO/data/2022-09-22"
  shoot docs/window.png press
  choose "$DEMO/incomplete/data/2022-09-22"
  shoot docs/window-missing.png no
'
rm -rf "$demo"
echo "wrote docs/window.png and docs/window-missing.png"
