// Sheets built from grids decoded from the bytes, cleaned, then filtered with doRemoveRowsWhere;
// the result of the filtering is compared with a plain model of it.
//
// Input: one control byte, then the grid. Rows end at 0x1E, cells at 0x1F; every other byte is
// cell text. A cell that begins with 0x1D and one more byte takes a style chosen by that byte, and
// its style row reaches up to it (the style grid is never larger than the data, as callers
// promise). The control byte picks the removal test: which rows it removes, and whether it fails
// part way.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/sheet_checks.h"
#include "kelvo/sheet.h"

namespace {

using kelvo::Row;
using kelvo::Style;
using kelvo::StyleRow;

constexpr char kRowEnd = '\x1E';
constexpr char kCellEnd = '\x1F';
constexpr char kStyleMark = '\x1D';

const Style& styleNumber(unsigned char n) {
    // A few fixed styles: the pool of styles interns every distinct one for good.
    static const Style styles[] = {Style(), Style("FFFF0000", "FFFFFFFF", false, false),
                                   Style("FF000000", "FFFFFF00", false, false), Style("", "", false, false)};
    return styles[n % 4];
}

struct Grid {
    std::vector<Row> data;
    std::vector<StyleRow> style;
};

Grid decode(std::string_view bytes) {
    Grid grid;
    if (bytes.empty()) return grid;
    Row row;
    StyleRow styles;
    std::string cell;
    bool inRow = false;
    auto endCell = [&] {
        if (cell.size() >= 2 && cell[0] == kStyleMark) {
            styles.resize(row.size(), Style::defaultStyle());
            styles.push_back(styleNumber(static_cast<unsigned char>(cell[1])));
            cell.erase(0, 2);
        }
        row.push_back(std::move(cell));
        cell.clear();
    };
    auto endRow = [&] {
        if (!styles.empty()) {
            grid.style.resize(grid.data.size());
            grid.style.push_back(std::move(styles));
        }
        grid.data.push_back(std::move(row));
        row.clear();
        styles.clear();
        inRow = false;
    };
    for (char c : bytes) {
        if (c == kRowEnd) {
            if (inRow || !cell.empty()) endCell();
            endRow();
        } else if (c == kCellEnd) {
            endCell();
            inRow = true;
        } else {
            cell += c;
            inRow = true;
        }
    }
    if (inRow || !cell.empty()) {
        endCell();
        endRow();
    }
    return grid;
}

bool isEmpty(const Row& row) {
    for (const std::string& cell : row) {
        if (!cell.empty()) return false;
    }
    return true;
}

// What doRemoveRowsWhere must leave: the kept rows, then trailing empty columns and rows dropped
// (unless every cell is empty).
Grid expectedAfterRemoval(const kelvo::Sheet& before, const std::vector<bool>& remove) {
    Grid grid;
    for (std::size_t r = 0; r < before.data.size(); ++r) {
        if (remove[r]) continue;
        grid.data.push_back(before.data[r]);
        grid.style.push_back(before.style[r]);
    }
    std::size_t width = grid.data.empty() ? 0 : grid.data[0].size();
    std::size_t used = 0;
    for (const Row& row : grid.data) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (!row[c].empty()) used = std::max(used, c + 1);
        }
    }
    if (used == 0) return grid;
    if (used < width) {
        for (Row& row : grid.data) row.resize(used);
        for (StyleRow& row : grid.style) row.resize(used);
    }
    while (isEmpty(grid.data.back())) {
        grid.data.pop_back();
        grid.style.pop_back();
    }
    return grid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvo;
    if (size == 0) return 0;
    const unsigned control = data[0];
    Grid grid = decode(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

    Sheet sheet(std::move(grid.data), std::move(grid.style));
    fuzz::checkCleanSheet(sheet);

    // Remove rows by a rule of the first cell's bytes; with the top bit, the test fails at the
    // row whose number the low bits give (if the sheet has it).
    const unsigned rule = control & 0x0F;
    const bool failing = (control & 0x80) != 0;
    const std::size_t failAt = (control >> 4) & 0x07;
    std::vector<bool> remove(sheet.data.size(), false);
    std::size_t tested = 0;
    auto test = [&](const Row& row) -> bool {
        const std::size_t at = sheet.data.size() - 1 - tested++;
        fuzz::check(at >= 1 && &row == &sheet.data[at], "rows tested from the last up, never the first");
        if (failing && at == failAt) throw std::runtime_error("test failed");
        unsigned sum = 0;
        for (const std::string& cell : row) {
            for (char c : cell) sum += static_cast<unsigned char>(c);
            break;  // the first cell only; a sheet of empty cells may have rows without any
        }
        return remove[at] = ((sum + at) & rule) == 0;
    };

    const Sheet before = sheet;
    try {
        sheet.doRemoveRowsWhere(test);
    } catch (const std::runtime_error&) {
        fuzz::check(failing, "only the failing test throws");
        // The rows removed before the failure stay removed; the grids stay parallel.
        fuzz::check(sheet.style.size() == sheet.data.size(), "style rows stay parallel after a failure");
        std::size_t kept = 0;
        for (std::size_t r = 0; r < before.data.size(); ++r) {
            if (remove[r]) continue;
            fuzz::check(
                kept < sheet.data.size() && sheet.data[kept] == before.data[r] && sheet.style[kept] == before.style[r],
                "the rows not removed stay in order with their styles");
            ++kept;
        }
        fuzz::check(kept == sheet.data.size(), "exactly the rows not removed stay");
        return 0;
    }
    fuzz::check(tested == (before.data.size() > 1 ? before.data.size() - 1 : 0), "every row but the first tested");
    fuzz::checkShape(sheet);
    const Grid expected = expectedAfterRemoval(before, remove);
    fuzz::check(sheet.data == expected.data, "the kept rows, trailing empty columns and rows dropped");
    fuzz::check(sheet.style == expected.style, "the styles of the kept rows");
    return 0;
}
