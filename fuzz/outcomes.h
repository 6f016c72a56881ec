#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/limits.h"
#include "fuzz/sheet_checks.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "tests/support/decoded.h"

// What the workbook fuzzers compare and check, in one place for every format.
namespace kelvo::fuzz {

// The sheets the workbook model makes of the bytes, as text (cells with their backgrounds), or the
// error.
inline std::string sheetsOutcome(const std::string& bytes, const detail::ReadTuning& tuning = {}) {
    try {
        std::string out;
        for (const auto& [name, sheet] : test::decodeSheets(bytes, tuning)) {
            out += name + "\n";
            for (std::size_t r = 0; r < sheet.data.size(); ++r) {
                for (std::size_t c = 0; c < sheet.data[r].size(); ++c)
                    out += sheet.data[r][c] + "@" + sheet.style[r][c].backgroundColor() + "\t";
                out += "\n";
            }
        }
        return out;
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

// The same sheets made afterwards from the typed tables, or the error: the texts cleaned then, not by
// the readers as they read.
inline std::string tablesAsSheetsOutcome(const std::string& bytes) {
    try {
        const test::Decoded decoded = test::decodeTables(bytes);
        std::string out;
        for (const auto& [name, table] : decoded.tables()) {
            const Sheet sheet = test::toSheet(table);
            out += name + "\n";
            for (std::size_t r = 0; r < sheet.data.size(); ++r) {
                for (std::size_t c = 0; c < sheet.data[r].size(); ++c)
                    out += sheet.data[r][c] + "@" + sheet.style[r][c].backgroundColor() + "\t";
                out += "\n";
            }
        }
        return out;
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

// The typed tables of one reading, as text (sizes, values, style colours), or the error.
inline std::string tablesOutcome(const test::Decoded& decoded) {
    std::string out;
    for (const auto& [name, table] : decoded.tables()) {
        out += name + " " + std::to_string(table.usedRows) + "x" + std::to_string(table.usedColumns) + "\n";
        for (std::size_t r = 0; r < table.tableRows.size(); ++r) {
            for (std::size_t c = 0; c < table.tableRows[r].size(); ++c) {
                const CellStyleRef style = table.tableStyles[r][c];
                out += SpreadsheetDecoder::valueToText(table.tableRows[r][c]) + "@" +
                       (style == nullptr ? "-" : style->foreground() + style->background()) + "\t";
            }
            out += "\n";
        }
    }
    return out;
}

template <typename Read>
std::string tablesOutcome(Read read) {
    try {
        return tablesOutcome(read());
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

// What must hold for the tables a reading gives, and for the sheets made of them.
inline void checkTables(const test::Decoded& decoded, std::int64_t mostRows, std::int64_t mostColumns) {
    for (const auto& [name, table] : decoded.tables()) {
        check(table.usedRows >= 0 && table.usedColumns >= 0, "used counts are not negative");
        check(table.usedRows <= mostRows && table.usedColumns <= mostColumns, "cells stay in the grid of the format");
        check(table.usedRows * table.usedColumns <= limits::kMaxTableCells, "the cell budget holds");
        check(table.tableRows.size() <= static_cast<std::size_t>(table.usedRows), "rows cut to the used ones");
        for (const ValueRow& row : table.tableRows) {
            check(row.size() == static_cast<std::size_t>(table.usedColumns), "rows padded to the used columns");
        }
        const Sheet sheet = test::toSheet(table);
        checkCleanSheet(sheet);
        check(static_cast<std::int64_t>(sheet.data.size()) <= table.usedRows &&
                  static_cast<std::int64_t>(sheet.getColumnCount()) <= table.usedColumns,
              "cleaning only shrinks the table");
    }
}

}  // namespace kelvo::fuzz
