#include "spreadsheet/decoder/xlsx/styles.h"

#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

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

// A colour's tint, from -1 (black) to 1 (white); 0 without one or for a text that is not a number.
double tintOf(pugi::xml_node colour) {
    std::optional<std::string_view> tint = xml::attribute(colour, "tint");
    if (!tint) return 0;
    try {
        const Number number = parseNumber(trimWhiteSpace(*tint));
        if (const auto* whole = std::get_if<std::int64_t>(&number)) return static_cast<double>(*whole);
        return std::get<double>(number);
    } catch (const std::runtime_error&) {
        return 0;
    }
}

}  // namespace

XlsxStyles::XlsxStyles() { _readPalette(pugi::xml_node()); }

// The steps read the same tree and never change it; one parse serves them all.
XlsxStyles::XlsxStyles(pugi::xml_node styleSheet, const std::string& part, const XlsxTheme& theme) {
    _readNumberFormatIds(styleSheet, part);
    _readFormatCodes(styleSheet, part);
    _readPalette(styleSheet);
    _readFills(styleSheet, theme);
    _readCellStyles(styleSheet);
    _numberKinds.reserve(_numberFormats.size());
    for (std::int64_t formatId : _numberFormats) _numberKinds.push_back(numberKindOf(formatId));
}

XlsxStyles XlsxStyles::read(const ZipArchive& archive, const std::optional<std::string>& target, const XlsxTheme& theme,
                            std::string_view source) {
    if (!target) return XlsxStyles();
    const std::string part = xlsxPartName(*target, source);
    std::optional<XmlDocument> document = readXmlPart(archive, part);
    if (!document) return XlsxStyles();
    return XlsxStyles(document->root(), part, theme);
}

XlsxStyles XlsxStyles::parse(std::string text, const std::string& part, const XlsxTheme& theme) {
    XmlDocument document = parseXlsxPart(decodeUtf8(std::move(text), part), part);
    return XlsxStyles(document.root(), part, theme);
}

void XlsxStyles::_readNumberFormatIds(pugi::xml_node styleSheet, const std::string& part) {
    // Without cell formats (an empty styleSheet, say) every number reads by the General rule.
    pugi::xml_node cellXfs = xml::firstDescendant(styleSheet, "cellXfs");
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

// Fill id n is the n-th "fill" of the "fills" element; the fills of differential formats, inside
// "dxfs", are not among them. Each fill gives one background, so no fill shifts another's.
void XlsxStyles::_readFills(pugi::xml_node styleSheet, const XlsxTheme& theme) {
    pugi::xml_node fills = xml::firstDescendant(styleSheet, "fills");
    for (pugi::xml_node fill : xml::children(fills, "fill")) _fillBackgrounds.push_back(_backgroundOf(fill, theme));
}

// The colour a spreadsheet program paints: a solid pattern in its foreground colour (automatic, so
// black, without one), another pattern on its background colour, a gradient from its first stop.
std::string XlsxStyles::_backgroundOf(pugi::xml_node fill, const XlsxTheme& theme) const {
    if (pugi::xml_node pattern = xml::firstChild(fill, "patternFill")) {
        std::optional<std::string_view> type = xml::attribute(pattern, "patternType");
        if (!type || *type == "none") return kWhite;
        if (*type == "solid") return _colourOf(xml::firstChild(pattern, "fgColor"), theme).value_or(kBlack);
        return _colourOf(xml::firstChild(pattern, "bgColor"), theme).value_or(kWhite);
    }
    if (pugi::xml_node gradient = xml::firstChild(fill, "gradientFill")) {
        pugi::xml_node firstStop = xml::firstChild(gradient, "stop");
        return _colourOf(xml::firstChild(firstStop, "color"), theme).value_or(kWhite);
    }
    return kWhite;
}

// A colour element's colour: its rgb as written, else its palette entry ("indexed"; 64 and 65 beyond
// the palette are the system's foreground and background), else its theme colour with its tint
// ("null" when the theme does not resolve it), else black when automatic. No value for a missing
// element or one that names no colour: the fill's default applies.
std::optional<std::string> XlsxStyles::_colourOf(pugi::xml_node colour, const XlsxTheme& theme) const {
    if (!colour) return std::nullopt;
    std::string rgb = attributeText(colour, "rgb");
    if (rgb != "null") return rgb;
    std::string indexed = attributeText(colour, "indexed");
    if (indexed != "null") {
        std::int64_t index = parseInteger(indexed).value_or(-1);
        if (index >= 0 && static_cast<std::uint64_t>(index) < _palette.size()) {
            return _palette[static_cast<std::size_t>(index)];
        }
        if (index == 64) return kBlack;
        if (index == 65) return kWhite;
        return indexed;
    }
    if (std::optional<std::string_view> themeIndex = xml::attribute(colour, "theme")) {
        std::optional<std::int64_t> index = parseInteger(trimWhiteSpace(*themeIndex));
        std::optional<std::string> resolved = index ? theme.colour(*index, tintOf(colour)) : std::nullopt;
        return resolved ? std::move(*resolved) : std::string("null");
    }
    std::optional<std::string_view> automatic = xml::attribute(colour, "auto");
    if (automatic && (*automatic == "1" || *automatic == "true")) return kBlack;
    return std::nullopt;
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
