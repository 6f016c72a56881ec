#include "spreadsheet/decoder/xlsx/styles.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/numbers.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/xml_document.h"
#include "spreadsheet/decoder/indexed_colours.h"
#include "spreadsheet/decoder/xlsx/package.h"

namespace kelvo {
namespace {

constexpr const char* kBlack = "FF000000";
constexpr const char* kWhite = "FFFFFFFF";

using xlsx_detail::attributeText;

bool equalsAsciiIgnoreCase(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The fill of a cell-format record: its "fillId" as a whole number, "true" in any case as 1, else 0.
std::int64_t fillIndexOf(pugi::xml_node xf) {
    std::optional<std::string_view> fillId = xml::attribute(xf, "fillId");
    if (!fillId) return 0;
    std::string_view text = trimWhiteSpace(*fillId);
    if (std::optional<std::int64_t> number = parseInteger(text)) return *number;
    return equalsAsciiIgnoreCase(text, "true") ? 1 : 0;
}

}  // namespace

XlsxStyles::XlsxStyles() { _readPalette(pugi::xml_node()); }

// The steps read the same tree and never change it; one parse serves them all.
XlsxStyles::XlsxStyles(pugi::xml_node styleSheet, const std::string& part) {
    _readNumberFormatIds(styleSheet, part);
    _readFormatCodes(styleSheet, part);
    _readPalette(styleSheet);
    _readFills(styleSheet);
    _readCellStyles(styleSheet);
    _numberKinds.reserve(_numberFormats.size());
    for (std::int64_t formatId : _numberFormats) _numberKinds.push_back(numberKindOf(formatId));
}

XlsxStyles XlsxStyles::read(const ZipArchive& archive, const std::optional<std::string>& target) {
    if (!target) return XlsxStyles();
    const std::string part = xlsxPartName(*target);
    std::optional<XmlDocument> document = readXmlPart(archive, part);
    if (!document) return XlsxStyles();
    return XlsxStyles(document->root(), part);
}

XlsxStyles XlsxStyles::parse(std::string text, const std::string& part) {
    XmlDocument document = XmlDocument::parse(decodeUtf8(std::move(text), part), part);
    return XlsxStyles(document.root(), part);
}

void XlsxStyles::_readNumberFormatIds(pugi::xml_node styleSheet, const std::string& part) {
    pugi::xml_node cellXfs = xml::firstDescendant(styleSheet, "cellXfs");
    if (!cellXfs) throw std::runtime_error(part + ": no \"cellXfs\" element");
    for (pugi::xml_node xf : xml::children(cellXfs, "xf")) {
        std::optional<std::string_view> id = xml::attribute(xf, "numFmtId");
        if (!id) {
            _numberFormats.push_back(0);
            continue;
        }
        std::optional<std::int64_t> number = parseInteger(*id);
        if (!number)
            throw std::runtime_error(part + ": \"xf\" with numFmtId '" + std::string(*id) + "' that is not an integer");
        _numberFormats.push_back(*number);
    }
}

void XlsxStyles::_readFormatCodes(pugi::xml_node styleSheet, const std::string& part) {
    pugi::xml_node numFmts = xml::firstDescendant(styleSheet, "numFmts");
    if (!numFmts) return;
    for (pugi::xml_node numFmt : xml::children(numFmts, "numFmt")) {
        std::optional<std::string_view> id = xml::attribute(numFmt, "numFmtId");
        if (!id) continue;
        std::optional<std::int64_t> number = parseInteger(*id);
        if (!number) {
            throw std::runtime_error(part + ": \"numFmt\" with numFmtId '" + std::string(*id) +
                                     "' that is not an integer");
        }
        _formatCodes.insert_or_assign(*number, attributeText(numFmt, "formatCode"));
    }
}

void XlsxStyles::_readPalette(pugi::xml_node styleSheet) {
    std::vector<std::string> read;
    if (styleSheet) {
        if (pugi::xml_node indexedColors = xml::firstDescendant(styleSheet, "indexedColors")) {
            for (pugi::xml_node rgbColor : xml::children(indexedColors, "rgbColor")) {
                read.push_back(attributeText(rgbColor, "rgb"));
            }
        }
    }
    // A full palette replaces the defaults; a partial one extends them beyond index 63.
    if (read.size() >= 64) {
        _palette = std::move(read);
        return;
    }
    _palette.reserve(64 + read.size());
    _palette.assign(kDefaultIndexedColours.begin(), kDefaultIndexedColours.end());
    for (std::string& colour : read) _palette.push_back(std::move(colour));
}

// Every "patternFill" of the part, differential formats' included, gives one background: its pattern
// type when it has no children, else one per "bgColor" child (its rgb, else the palette entry of its
// index, else the index as written).
void XlsxStyles::_readFills(pugi::xml_node styleSheet) {
    auto resolve = [this](pugi::xml_node colour) -> std::string {
        std::string rgb = attributeText(colour, "rgb");
        if (rgb != "null") return rgb;
        std::string indexed = attributeText(colour, "indexed");
        if (indexed == "null") return indexed;
        std::int64_t index = parseInteger(indexed).value_or(-1);
        if (index >= 0 && static_cast<std::uint64_t>(index) < _palette.size()) {
            return _palette[static_cast<std::size_t>(index)];
        }
        return indexed;
    };
    for (pugi::xml_node fill : xml::descendants(styleSheet, "patternFill")) {
        if (!xml::hasChildNodes(fill)) {
            _fillBackgrounds.push_back(attributeText(fill, "patternType"));
            continue;
        }
        for (pugi::xml_node bgColor : xml::children(fill, "bgColor")) _fillBackgrounds.push_back(resolve(bgColor));
    }
}

void XlsxStyles::_readCellStyles(pugi::xml_node styleSheet) {
    if (!xml::firstDescendant(styleSheet, "cellStyleXfs")) return;
    pugi::xml_node cellXfs = xml::firstDescendant(styleSheet, "cellXfs");
    std::size_t count = 0;
    for ([[maybe_unused]] pugi::xml_node xf : xml::children(cellXfs, "xf")) ++count;
    _cellStyles.reserve(count);
    for (pugi::xml_node xf : xml::children(cellXfs, "xf")) {
        // Negative fill ids lie outside both lists and fall back to white like ids beyond them.
        std::int64_t fill = fillIndexOf(xf);
        std::string_view background = kWhite;
        if (fill >= 0 && static_cast<std::uint64_t>(fill) < _fillBackgrounds.size()) {
            background = _fillBackgrounds[static_cast<std::size_t>(fill)];
        } else if (fill >= 0 && static_cast<std::uint64_t>(fill) < _palette.size()) {
            background = _palette[static_cast<std::size_t>(fill)];
        }
        if (background == "none" || background.empty() || isInteger(background)) background = kWhite;
        _cellStyles.emplace_back(kBlack, std::string(background));
    }
}

NumberKind XlsxStyles::numberKindOf(std::int64_t formatId) const {
    auto code = _formatCodes.find(formatId);
    return kelvo::numberKindOf(formatId, code != _formatCodes.end() ? &code->second : nullptr);
}

}  // namespace kelvo
