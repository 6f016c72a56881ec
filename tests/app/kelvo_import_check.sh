#!/usr/bin/env bash
# kelvo-import without a window: --help and --version without a display, where --process takes its
# data folder from (--data-dir, KELVO_DATA_DIR, the folder chosen in the window, the built-in
# default), and an installed copy that an ordinary user runs on the sample data installed with it.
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

# Installed, run by an ordinary user with a fresh home and no folder chosen: it reads a copy of the
# sample data installed with it, made in that user's own space, and writes nothing into the prefix.
# As root (CI) the run is nobody's; otherwise it is the caller's own.
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
chmod 755 "$work"  # mktemp's 0700 would keep nobody from the prefix
home=$work/home
mkdir "$home"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$home"
  as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
fi
prefix_state() { (cd "$work/prefix" && find . -printf '%p %s %T@\n' | sort); }
before=$(prefix_state)
out=$(cd "$home" && "${as_user[@]}" env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" \
  "$work/prefix/bin/kelvo-import" --process 2>"$work/stderr") || fail "installed, as an ordinary user: $(cat "$work/stderr")"
own=$home/.local/share/Kelvo/kelvo-import/data
[ "$out" = "84 of 200 delivery addresses written to $own/vantaro_adressen_Blad1.tsv" ] ||
  fail "installed, as an ordinary user: $out"
cmp "$own/vantaro_adressen_Blad1.tsv" "$expected" || fail "export of the installed copy"
[ "$(prefix_state)" = "$before" ] || fail "the installed copy wrote into its prefix"
echo "kelvo-import checks passed"
