#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, builds a small consumer against the installed
# CMake package and the pkg-config file, and runs both on a CSV file.
set -euo pipefail
build_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/kelvo/spreadsheet.h"
# Only the public headers are installed.
[ -z "$(find "$work/prefix/include" -name 'xml_*.h' -o -name 'zip_archive.h')" ]
test -x "$work/prefix/bin/kelvo-export"

printf 'a,b\nc,d\n' > "$work/book.csv"
expected=$(printf 'a\tb\nc\td')

cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
[ "$("$work/consumer/consumer" "$work/book.csv")" = "$expected" ]

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib/x86_64-linux-gnu/pkgconfig"
# shellcheck disable=SC2046
c++ -o "$work/pc-consumer" "$here/consumer/main.cpp" $(pkg-config --cflags --libs --static kelvo-spreadsheet)
[ "$("$work/pc-consumer" "$work/book.csv")" = "$expected" ]
echo "installed package works"
