#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "spreadsheet/format/number_format.h"

namespace kelvo {

// The number formats of a workbook read for its shown values (ReadOptions::values == shown): each
// format the cell formats use compiled once, before any cell is read, and each cell format pointing
// at its own. The formats with format ids (XLSX, XLSB, XLS) share it. Never changed afterwards, so
// the threads that read stretches of a sheet may share it.
class ShownFormats {
public:
    // No cell formats: every cell shows by the General rule.
    ShownFormats() = default;
    // `formatIds` holds the format id of each cell format, in order; `codes` the workbook's own codes
    // by id. An id the workbook gives a code for shows by that code, any other by its built-in en-US
    // code (builtInFormatCode), and an id without either by the General rule.
    ShownFormats(const std::vector<std::int64_t>& formatIds, const std::map<std::int64_t, std::string>& codes);

    // The format of cell format `cellFormat`; General for an index beyond the cell formats.
    const format::NumberFormat& of(std::int64_t cellFormat) const noexcept {
        if (cellFormat < 0 || static_cast<std::uint64_t>(cellFormat) >= _byCellFormat.size()) return kGeneral;
        return *_byCellFormat[static_cast<std::size_t>(cellFormat)];
    }
    static const format::NumberFormat kGeneral;

    // One message for each code the cell formats use that could not be read, and so shows as General.
    const std::vector<std::string>& problems() const noexcept { return _problems; }

private:
    std::vector<format::NumberFormat> _formats;  // one for each format id used; never grown once built
    std::vector<const format::NumberFormat*> _byCellFormat;
    std::vector<std::string> _problems;
};

// The serial number that a spreadsheet program stores for a date, a date-time or a time of day written
// in ISO 8601 (an XLSX cell of type "d"), in the workbook's date system; no value for a date the
// serial numbers cannot hold (before the system's start, after 9999-12-31). Throws as
// isoDateValueToText does for a text that is no such date.
std::optional<double> isoDateSerial(std::string_view text, DateSystem dates);

}  // namespace kelvo
