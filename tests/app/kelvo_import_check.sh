#!/usr/bin/env bash
# kelvo-import without a window: --help and --version without a display, where --process takes its
# data folder from (--data-dir, KELVO_DATA_DIR, the folder chosen in the window, the built-in
# default), and an installed copy reading the sample data installed with it.
set -euo pipefail
program=$1 build_dir=$2 sample=$3 expected=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM KELVO_DATA_DIR
export XDG_CONFIG_HOME=$work/config  # no one's own settings

fail() { echo "FAIL: $*" >&2; exit 1; }
# A data folder holding copies of the sample workbooks.
folder() { mkdir -p "$work/$1/data/2022-09-22" && cp "$sample"/*.xlsx "$work/$1/data/2022-09-22/"; }
sentence() { echo "84 of 200 delivery addresses written to $work/$1/data/vantaro_adressen_Blad1.tsv"; }

help=$("$program" --help)
for option in --process --data-dir --version; do
  grep -q -- "$option" <<<"$help" || fail "--help does not list $option"
done
[ "$("$program" --version)" = "kelvo-import $(sed -n 's/^project(Kelvo VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" ] ||
  fail "--version"

folder given
[ "$("$program" --process --data-dir "$work/given/data/2022-09-22" 2>/dev/null)" = "$(sentence given)" ] || fail "--data-dir"
cmp "$work/given/data/vantaro_adressen_Blad1.tsv" "$expected" || fail "export of --data-dir"

folder env
folder chosen
mkdir -p "$XDG_CONFIG_HOME/Kelvo"
printf '[General]\ndataFolder=%s\n' "$work/chosen/data/2022-09-22" >"$XDG_CONFIG_HOME/Kelvo/kelvo-import.conf"
[ "$(KELVO_DATA_DIR=$work/env/data/2022-09-22 "$program" --process 2>/dev/null)" = "$(sentence env)" ] ||
  fail "KELVO_DATA_DIR before the chosen folder"
[ "$("$program" --process 2>/dev/null)" = "$(sentence chosen)" ] || fail "the folder chosen in the window"
[ "$("$program" --process --data-dir "$work/given/data/2022-09-22" 2>/dev/null)" = "$(sentence given)" ] ||
  fail "--data-dir before the chosen folder"

# A failure is a sentence, its details and exit status 1; "Start" alone in the log.
set +e
out=$("$program" --process --data-dir "$work/nowhere" 2>&1)
status=$?
set -e
[ $status -eq 1 ] || fail "exit status $status of a missing folder"
[ "$out" = "Start
kelvo-import: The data folder $work/nowhere does not exist.
Details: no such directory: $work/nowhere" ] || fail "missing folder: $out"

# Installed, with no folder chosen: the sample data installed with it, not the build tree.
rm -rf "$XDG_CONFIG_HOME"
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
installed=$work/prefix/share/kelvo/data
[ "$("$work/prefix/bin/kelvo-import" --process 2>/dev/null)" = \
  "84 of 200 delivery addresses written to $installed/vantaro_adressen_Blad1.tsv" ] || fail "installed default"
cmp "$installed/vantaro_adressen_Blad1.tsv" "$expected" || fail "export of the installed copy"
echo "kelvo-import checks passed"
