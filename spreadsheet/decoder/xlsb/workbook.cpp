/*
 * Reads the workbook part in one pass over its records, keeping the date system and the sheets in
 * record order and passing over other record types.
 */
#include "spreadsheet/decoder/xlsb/workbook.h"

#include "core/unicode.h"
#include "spreadsheet/decoder/xlsb/records.h"

namespace kelvo {

XlsbWorkbook XlsbWorkbook::read(std::string_view part, const std::string& partName) {
    XlsbWorkbook workbook;
    XlsbRecordReader records(part, partName);
    while (std::optional<XlsbRecord> record = records.next()) {
        XlsbFields fields(*record, partName);
        if (record->type == brt::kWbProp) {
            // Some writers leave the record empty: the usual date system then.
            if (fields.left() >= 4 && (fields.u32() & 1) != 0) workbook.dates = DateSystem::from1904;
        } else if (record->type == brt::kBundleSh) {
            XlsbSheetEntry entry;
            const std::uint32_t state = fields.u32();
            // Values other than 1 and 2 count as visible, so an unknown state does not hide a
            // sheet.
            entry.state = state == 1   ? XlsbSheetState::hidden
                          : state == 2 ? XlsbSheetState::veryHidden
                                       : XlsbSheetState::visible;
            fields.skip(4);  // the tab id
            // The fields must be read in this order, as each string starts where the one before
            // ends. A null id is kept as no value, and the decoder rejects it.
            entry.relationshipId = fields.nullableWideString();
            entry.name = std::string(trimWhiteSpace(fields.wideString()));
            workbook.sheets.push_back(std::move(entry));
        }
    }
    return workbook;
}

}  // namespace kelvo
