#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip_archive.h"
#include "spreadsheet/decoder/xlsx/package.h"

namespace kelvo {

// The colour scheme of a workbook's theme part, by the theme index that colours of the styles part
// name: lt1, dk1, lt2, dk2 (each pair the other way round from the scheme's own order, as Excel
// counts them), accent1 to accent6, hlink, folHlink. Built once, never changed afterwards.
class XlsxTheme {
public:
    // No theme part: no theme colour resolves.
    XlsxTheme() = default;
    // Built from the theme part's document, its DrawingML names under the prefix "a:" whatever the
    // part binds (as read and parse give them).
    explicit XlsxTheme(pugi::xml_node document);
    // The theme part that the relationship target `target` of the part `source` names. A workbook
    // whose theme part is missing or cannot be read is read all the same, without theme colours.
    static XlsxTheme read(const ZipArchive& archive, const std::optional<std::string>& target,
                          std::string_view source = kXlsxWorkbookPart);
    // The theme part's text, for tests and tools; `part` names it in errors.
    static XlsxTheme parse(std::string text, const std::string& part);

    // The colour of each theme index as "FFRRGGBB"; empty where the scheme gives neither an sRGB
    // colour nor a system colour with its last value.
    const std::vector<std::string>& colours() const noexcept { return _colours; }

    // The colour of theme index `index` lightened (tint > 0) or darkened (tint < 0) as Office does:
    // the HSL lightness L becomes L * (1 + tint) or L * (1 - tint) + tint, hue and saturation kept,
    // each channel rounded to the nearest 8-bit value; a tint beyond -1 to 1 counts as that bound.
    // No value for an index the scheme does not resolve.
    std::optional<std::string> colour(std::int64_t index, double tint) const;

private:
    std::vector<std::string> _colours;
};

}  // namespace kelvo
