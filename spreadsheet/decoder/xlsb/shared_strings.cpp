#include "spreadsheet/decoder/xlsb/shared_strings.h"

#include <algorithm>

#include "core/limits.h"
#include "spreadsheet/decoder/xlsb/records.h"

namespace kelvo {
namespace {

constexpr std::uint8_t kRichRuns = 0x01;
constexpr std::size_t kSmallestItem = 7;  // a two-byte header, the flags and an empty text

}  // namespace

StringTable readXlsbSharedStrings(std::string_view part, const std::string& partName) {
    // A UTF-16 code unit of 2 bytes becomes at most 3 bytes of UTF-8, and a part is never longer than
    // an entry.
    static_assert(limits::kMaxEntryBytes / 2 * 3 <= StringTable::kMaxBytes);
    StringTable strings;
    XlsbRecordReader records(part, partName);
    while (std::optional<XlsbRecord> record = records.next()) {
        XlsbFields fields(*record, partName);
        if (record->type == brt::kBeginSst) {
            fields.skip(4);  // the count of cells that use the strings
            strings.reserve(std::min<std::size_t>(fields.u32(), part.size() / kSmallestItem));
        } else if (record->type == brt::kSstItem) {
            const std::uint8_t flags = fields.u8();
            strings.push_back(fields.wideString());
            if ((flags & kRichRuns) != 0) {
                const std::uint32_t runs = fields.u32();
                if (runs > fields.left() / 4) {
                    fields.fail("shared string " + std::to_string(strings.size() - 1) + " has " + std::to_string(runs) +
                                " formatting runs, more than the record holds");
                }
            }
        }
    }
    return strings;
}

}  // namespace kelvo
