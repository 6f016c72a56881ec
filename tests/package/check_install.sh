#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds the example program of README.md exactly
# as it stands there: its main.cpp with its CMakeLists.txt, and with its pkg-config command line. The
# compiler is one whose default language level is below C++20, so the package must carry that
# requirement itself. Both programs then run on a small workbook.
set -euo pipefail
build_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/kelvo-export" || fail "kelvo-export installed"
# The public headers, and only they, under include/kelvo/.
[ "$(cd "$work/prefix/include" && find . -type f | sort)" = "$(cd "$root/include" && find . -type f -name '*.h' | sort)" ] ||
    fail "installed headers differ from include/"
pc_dir=$(dirname "$(find "$work/prefix" -name kelvo-spreadsheet.pc)")

# The blocks that follow the marker line in README.md, in order: main.cpp, CMakeLists.txt, the command.
blocks=$work/blocks
mkdir "$blocks"
awk -v out="$blocks" '
  /^<!-- tests\/package builds this block as written -->$/ { armed = 1; next }
  armed && /^```/ { if (inside) { inside = 0; armed = 0; n++ } else inside = 1; next }
  inside { print > (out "/" n + 0) }
' "$root/README.md"
[ -f "$blocks/2" ] && [ ! -f "$blocks/3" ] || fail "README.md should hold three marked blocks"

# The command line names c++; CMake is given the same compiler.
level=$(printf '__cplusplus\n' | c++ -x c++ -E -P - | tr -d ' \n')
[ "${level%L}" -lt 202002 ] || echo "note: c++ defaults to C++20 or later ($level); the requirement is not put to the test"

# The workbook the example reads, and what it should write: the first sheet without the rows after
# the header whose first cell is empty, and without the columns that leaves empty at the end.
cp "$root/tests/data/xlsx/cells.xlsx" "$work/addresses.xlsx"
expected=$(awk -F '\t' -v OFS='\t' '
  NR == 1 || $1 != "" { rows[++n] = $0; for (i = NF; i > used; --i) if ($i != "") used = i }
  END { for (r = 1; r <= n; ++r) { $0 = rows[r]; NF = used; print } }
' "$root/tests/data/xlsx/cells.1.expected.tsv")
check_run() {  # program, run directory
    mkdir "$2"
    cp "$work/addresses.xlsx" "$2/"
    written=$(cd "$2" && "$1")
    [[ "$written" == ./out_*.tsv ]] || fail "$1 printed '$written'"
    [ "$(cat "$2/$written")" = "$expected" ] || fail "$1 wrote another text to $written"
}

mkdir "$work/with-cmake"
cp "$blocks/0" "$work/with-cmake/main.cpp"
cp "$blocks/1" "$work/with-cmake/CMakeLists.txt"
CXX=c++ cmake -S "$work/with-cmake" -B "$work/with-cmake/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/with-cmake/build" >/dev/null
check_run "$work/with-cmake/build/app" "$work/run-cmake"

mkdir "$work/with-pkg-config"
cp "$blocks/0" "$work/with-pkg-config/main.cpp"
(cd "$work/with-pkg-config" && PKG_CONFIG_PATH=$pc_dir bash -euo pipefail "$blocks/2")
check_run "$work/with-pkg-config/app" "$work/run-pkg-config"

# Typed errors, bytes in memory and readings that follow the file, as a caller sees them.
mkdir "$work/typed"
c++ -std=c++20 -o "$work/typed/typed_api" "$here/typed_api.cpp" \
    $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs kelvo-spreadsheet)
cp "$root/tests/data/ods/kinds.ods" "$work/typed/book.ods"
cp "$root/tests/data/ods/layout.ods" "$work/typed/other.ods"
(cd "$work/typed" && ./typed_api) || fail "the typed API"
echo "installed package works"
