#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kelvo/sheet.h"

// What must hold for every sheet, whatever input it came from. A broken rule aborts, so that
// libFuzzer keeps the input as a crash.
namespace kelvo::fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "sheet check failed: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

// The grid is rectangular, the styles parallel to it, and the index points at rows and columns
// that hold its texts.
inline void checkShape(const Sheet& sheet) {
    const std::size_t width = sheet.getColumnCount();
    check(sheet.style.size() == sheet.data.size(), "a style row for every data row");
    for (std::size_t r = 0; r < sheet.data.size(); ++r) {
        check(sheet.data[r].size() == width, "every row as wide as the first");
        check(sheet.style[r].size() == width, "a style for every cell");
    }
    bool anyText = false;
    bool lastColumnUsed = false;
    for (const Row& row : sheet.data) {
        for (const std::string& cell : row) anyText = anyText || !cell.empty();
        lastColumnUsed = lastColumnUsed || (width > 0 && !row.back().empty());
    }
    if (anyText) {
        check(lastColumnUsed, "no trailing empty column");
        bool lastRowUsed = false;
        for (const std::string& cell : sheet.data.back()) lastRowUsed = lastRowUsed || !cell.empty();
        check(lastRowUsed, "no trailing empty row");
    }
    if (width == 0) {
        check(sheet.index.rows.empty() && sheet.index.columns.empty(), "no index without columns");
        return;
    }
    check(sheet.index.columns.size() <= width, "at most one header entry a column");
    for (const auto& [text, column] : sheet.index.columns) {
        check(column >= 0 && static_cast<std::size_t>(column) < width && sheet.data[0][column] == text,
              "header entries point at their column");
    }
    for (const auto& [text, row] : sheet.index.rows) {
        check(row >= 0 && static_cast<std::size_t>(row) < sheet.data.size() && sheet.data[row][0] == text,
              "row entries point at their row");
    }
    for (const Row& row : sheet.data) check(sheet.index.rows.contains(row[0]), "every first cell indexed");
}

// After the conversion of special characters: no line feed or tab is left in a cell, and no two
// spaces stand together.
inline void checkConverted(const Sheet& sheet) {
    for (const Row& row : sheet.data) {
        for (const std::string& cell : row) {
            check(cell.find_first_of("\n\t") == std::string::npos, "line feeds and tabs replaced");
            check(cell.find("  ") == std::string::npos, "runs of spaces merged");
        }
    }
}

inline void checkCleanSheet(const Sheet& sheet) {
    checkShape(sheet);
    checkConverted(sheet);
}

}  // namespace kelvo::fuzz
