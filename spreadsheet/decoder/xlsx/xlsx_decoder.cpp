#include "spreadsheet/decoder/xlsx/xlsx_decoder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/background_text.h"
#include "core/date_time.h"
#include "core/limits.h"
#include "core/numbers.h"
#include "core/page_prefault.h"
#include "core/text.h"
#include "core/utf8.h"

namespace kelvo {
namespace {

constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStylesType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kSharedStringsType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
// Parts from this size on are inflated on a second thread while they are scanned, a slice at a time.
constexpr std::uint64_t kBackgroundPartBytes = std::uint64_t{1} << 20;
constexpr std::size_t kBackgroundSliceBytes = std::size_t{1} << 20;
// A worksheet part of at least two stretches is read in stretches on several threads, at most this
// many (see _readStretches).
constexpr std::size_t kStretchBytes = std::size_t{4} << 20;
constexpr std::size_t kMostStretchThreads = 8;
constexpr std::string_view kRelationshipsPart = "xl/_rels/workbook.xml.rels";
constexpr const char* kBlack = "FF000000";
constexpr const char* kWhite = "FFFFFFFF";

// The 64 legacy indexed colours, opaque.
constexpr const char* kDefaultPalette[64] = {
    "FF000000", "FFFFFFFF", "FFFF0000", "FF00FF00", "FF0000FF", "FFFFFF00", "FFFF00FF", "FF00FFFF",  //
    "FF000000", "FFFFFFFF", "FFFF0000", "FF00FF00", "FF0000FF", "FFFFFF00", "FFFF00FF", "FF00FFFF",  //
    "FF800000", "FF008000", "FF000080", "FF808000", "FF800080", "FF008080", "FFC0C0C0", "FF808080",  //
    "FF9999FF", "FF993366", "FFFFFFCC", "FFCCFFFF", "FF660066", "FFFF8080", "FF0066CC", "FFCCCCFF",  //
    "FF000080", "FFFF00FF", "FFFFFF00", "FF00FFFF", "FF800080", "FF800000", "FF008080", "FF0000FF",  //
    "FF00CCFF", "FFCCFFFF", "FFCCFFCC", "FFFFFF99", "FF99CCFF", "FFFF99CC", "FFCC99FF", "FFFFCC99",  //
    "FF3366FF", "FF33CCCC", "FF99CC00", "FFFFCC00", "FFFF9900", "FFFF6600", "FF666699", "FF969696",  //
    "FF003366", "FF339966", "FF003300", "FF333300", "FF993300", "FF993366", "FF333399", "FF333333",  //
};

bool isNamed(pugi::xml_node node, char name) noexcept {
    const char* n = node.name();
    return node.type() == pugi::node_element && n[0] == name && n[1] == '\0';
}

// The attribute's value, or "null" when the element lacks it: the rules on colours and format codes
// compare with that text.
std::string attributeText(pugi::xml_node element, std::string_view name) {
    std::optional<std::string_view> value = xml::attribute(element, name);
    return value ? std::string(*value) : std::string("null");
}

std::string requiredAttribute(pugi::xml_node element, std::string_view name, std::string_view part) {
    std::optional<std::string_view> value = xml::attribute(element, name);
    if (!value) {
        throw std::runtime_error(std::string(part) + ": \"" + element.name() + "\" element without \"" +
                                 std::string(name) + "\"");
    }
    return std::string(*value);
}

// The direct text children of the element joined, each "\r\n" as "\n". Usually a view of the one text
// child; built in `scratch` only when there are several or one holds a carriage return.
std::string_view elementText(pugi::xml_node element, std::string& scratch) {
    pugi::xml_node first = element.first_child();
    while (first && first.type() != pugi::node_pcdata) first = first.next_sibling();
    if (!first) return {};
    pugi::xml_node next = first.next_sibling();
    while (next && next.type() != pugi::node_pcdata) next = next.next_sibling();
    std::string_view firstText = first.value();
    if (!next && firstText.find('\r') == std::string_view::npos) return firstText;
    scratch.clear();
    for (pugi::xml_node child = first; child; child = child.next_sibling()) {
        if (child.type() != pugi::node_pcdata) continue;
        std::string_view text = child.value();
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;  // keep the "\n"
            scratch += text[at];
        }
    }
    return scratch;
}

void appendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 code unit of an escape "_xHHHH_" at `at`, or -1.
int escapeAt(std::string_view text, std::size_t at) noexcept {
    if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hexValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Appends the text with every "_xHHHH_" escape replaced by its UTF-16 code unit, in one pass from the
// left (the output is not scanned again). An escaped surrogate pair gives one character; a lone
// escaped surrogate gives U+FFFD.
void appendUnescaped(std::string_view text, std::string& out) {
    std::size_t at = text.find("_x");
    if (at == std::string_view::npos) {
        out += text;
        return;
    }
    out.append(text.data(), at);
    while (at < text.size()) {
        int unit = text[at] == '_' ? escapeAt(text, at) : -1;
        if (unit < 0) {
            out += text[at++];
            continue;
        }
        at += 7;
        char32_t c = static_cast<char32_t>(unit);
        if (c >= 0xD800 && c <= 0xDBFF) {
            int low = escapeAt(text, at);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                at += 7;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(c, out);
    }
}

std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendUnescaped(text, out);
    return out;
}

// The white space that names are trimmed of: the ASCII controls 9 to 13, the space, and the Unicode
// spaces, separators and the byte-order mark.
bool isTrimmedSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

// Decodes the code point of well-formed UTF-8 that starts at `at`; `length` receives its byte count.
char32_t codePointAt(std::string_view s, std::size_t at, std::size_t& length) noexcept {
    auto byte = [&](std::size_t i) -> char32_t { return static_cast<unsigned char>(s[i]); };
    char32_t c = byte(at);
    length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (at + length > s.size()) return length = 1, c;
    if (length == 1) return c;
    char32_t value = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
    return value;
}

std::string_view trimmed(std::string_view s) noexcept {
    std::size_t begin = 0;
    std::size_t length = 0;
    while (begin < s.size() && isTrimmedSpace(codePointAt(s, begin, length))) begin += length;
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!isTrimmedSpace(codePointAt(s, start, length)) || start + length != end) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool equalsAsciiIgnoreCase(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// An optional "-" and up to 18 digits, which always fit in 64 bits: nearly every value and index
// text of a worksheet, read here without the general number grammar.
std::optional<std::int64_t> shortWhole(std::string_view text) noexcept {
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == first || text.size() - first > 18) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t at = first; at < text.size(); ++at) {
        const unsigned digit = static_cast<unsigned char>(text[at]) - unsigned{'0'};
        if (digit > 9) return std::nullopt;
        value = value * 10 + digit;
    }
    return first == 1 ? -value : value;
}

std::optional<std::int64_t> wholeNumberOf(std::string_view text) {
    if (std::optional<std::int64_t> value = shortWhole(text)) return value;
    return parseInteger(text);
}

Number numberOf(std::string_view text) {
    if (std::optional<std::int64_t> value = shortWhole(text)) return *value;
    return parseNumber(text);
}

CellValue toCellValue(const Number& number) {
    if (const auto* whole = std::get_if<std::int64_t>(&number)) return *whole;
    return std::get<double>(number);
}

double toReal(const Number& number) {
    if (const auto* whole = std::get_if<std::int64_t>(&number)) return static_cast<double>(*whole);
    return std::get<double>(number);
}

// Cell references as Excel writes them (letters, then digits) are read here without allocating;
// anything else goes through the general reading. Saturates beyond the grid so that the caller's
// range check reports it.
bool plainCellCoords(std::string_view ref, std::pair<std::int64_t, std::int64_t>& coords) noexcept {
    const char* p = ref.data();
    const char* const end = p + ref.size();
    std::int64_t column = 0;
    for (; p < end; ++p) {
        const unsigned letter = (static_cast<unsigned char>(*p) | 0x20u) - 'a';  // a-z and A-Z as 0-25
        if (letter > 25) break;
        if (column <= limits::kMaxColumns) column = column * 26 + letter + 1;
    }
    if (p == end) return false;
    std::int64_t row = 0;
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit > 9) return false;
        if (row <= limits::kMaxRows) row = row * 10 + digit;
    }
    coords = {std::min(column, limits::kMaxColumns + 1), std::min(row, limits::kMaxRows + 1)};
    return true;
}

}  // namespace

XlsxDecoder::XlsxDecoder(ZipArchive archive, PartReading reading, Output output)
    : SpreadsheetDecoder(std::move(archive)), _reading(reading), _output(output) {
    _parseRelations();
    _parseFormattingIndexes();
    _parseNumberFormatting();
    _parseColors();
    _parsePatternFills();
    _parseCellStyleDefinitions();
    _stylesDocument.reset();  // every styles table is built; the tree is not needed any more
    _resolveNumberKinds();
    _prefetchFirstWorksheet();
    _parseSharedStrings();
    _parseContent();
}

// ---- Package and styles ----

std::string XlsxDecoder::_partNameOf(const std::string& target) {
    return target.starts_with('/') ? target.substr(1) : "xl/" + target;
}

std::optional<std::string> XlsxDecoder::_streamPart(const std::string& name,
                                                    const std::function<bool(XmlScanner&, std::size_t)>& read) {
    const bool smallSlices = _reading == PartReading::streamedInSmallSlices;
    std::optional<ZipArchive::EntryReader> reader;
    try {
        reader = _archive.openEntry(name);
    } catch (const std::runtime_error&) {
        // A part that cannot be opened: reading it whole gives the error.
    }
    // While a worksheet is inflated on the second core, a part is read whole: libdeflate inflates it
    // in less time than zlib's stream takes.
    if (reader && (smallSlices || (!_prefetch && reader->declaredSize() >= kBackgroundPartBytes))) {
        // Inflating takes a good part of the time of scanning what it gives: on a second core it is
        // nearly free, and the scan starts on the first megabyte.
        const auto partBytes = static_cast<std::size_t>(reader->declaredSize());
        // Small slices are 7 bytes, or a few thousand slices for a big part (a hand-over per 7 bytes
        // of megabytes would take minutes).
        const std::size_t slice = smallSlices ? std::max<std::size_t>(7, partBytes / 4096) : kBackgroundSliceBytes;
        BackgroundText arriving(
            partBytes, [&](char* buffer, std::size_t size) { return reader->read(buffer, size); }, name, slice);
        const std::size_t ready = arriving.wait(0);
        if (ready != BackgroundText::kFailed) {
            XmlScanner scanner(arriving.text(), ready, [&](std::size_t known) { return arriving.wait(known); });
            if (read(scanner, partBytes)) return std::nullopt;
        }
        // The scan stopped early: the tree reading takes the whole text, or the error of reading it.
        return arriving.take();
    }
    reader.reset();
    std::optional<std::string> bytes = _archive.read(name);
    if (!bytes) return std::nullopt;
    std::string text = decodeUtf8(std::move(*bytes), name);
    XmlScanner scanner(text);
    if (read(scanner, text.size())) return std::nullopt;
    return text;
}

std::optional<XmlDocument> XlsxDecoder::_readPart(const std::string& name) const {
    std::optional<std::string> bytes = _archive.read(name);
    if (!bytes) return std::nullopt;
    return XmlDocument::parse(decodeUtf8(std::move(*bytes), name), name);
}

void XlsxDecoder::_parseRelations() {
    std::optional<XmlDocument> relations = _readPart(std::string(kRelationshipsPart));
    if (!relations) return;
    for (pugi::xml_node relation : xml::descendants(relations->root(), "Relationship")) {
        std::optional<std::string_view> type = xml::attribute(relation, "Type");
        if (!type) continue;
        if (*type == kStylesType) {
            stylesPath = requiredAttribute(relation, "Target", kRelationshipsPart);
        } else if (*type == kWorksheetType) {
            std::string id = requiredAttribute(relation, "Id", kRelationshipsPart);
            sheetTargets.put(id, requiredAttribute(relation, "Target", kRelationshipsPart));
        } else if (*type == kSharedStringsType) {
            sharedStringsPath = requiredAttribute(relation, "Target", kRelationshipsPart);
        }
    }
}

// The five styles steps read the same part and never change it, so one parse serves them all; a
// part of 5,000 cell formats takes about 2 ms to parse, and five parses would nearly double the
// decoding of a workbook around it.
pugi::xml_node XlsxDecoder::_findStylesPart() {
    if (!_stylesLookedUp) {
        _stylesLookedUp = true;
        if (stylesPath) _stylesDocument = _readPart(_partNameOf(*stylesPath));
    }
    return _stylesDocument ? _stylesDocument->root() : pugi::xml_node();
}

void XlsxDecoder::_parseFormattingIndexes() {
    pugi::xml_node styles = _findStylesPart();
    if (!styles) return;
    const std::string part = _partNameOf(*stylesPath);
    pugi::xml_node cellXfs = xml::firstDescendant(styles, "cellXfs");
    if (!cellXfs) throw std::runtime_error(part + ": no \"cellXfs\" element");
    for (pugi::xml_node xf : xml::children(cellXfs, "xf")) {
        std::optional<std::string_view> id = xml::attribute(xf, "numFmtId");
        if (!id) {
            xfNumberFormats.push_back(0);
            continue;
        }
        std::optional<std::int64_t> number = parseInteger(*id);
        if (!number)
            throw std::runtime_error(part + ": \"xf\" with numFmtId '" + std::string(*id) + "' that is not an integer");
        xfNumberFormats.push_back(*number);
    }
}

void XlsxDecoder::_parseNumberFormatting() {
    pugi::xml_node styles = _findStylesPart();
    if (!styles) return;
    pugi::xml_node numFmts = xml::firstDescendant(styles, "numFmts");
    if (!numFmts) return;
    for (pugi::xml_node numFmt : xml::children(numFmts, "numFmt")) {
        std::optional<std::string_view> id = xml::attribute(numFmt, "numFmtId");
        if (!id) continue;
        std::optional<std::int64_t> number = parseInteger(*id);
        if (!number) {
            throw std::runtime_error(_partNameOf(*stylesPath) + ": \"numFmt\" with numFmtId '" + std::string(*id) +
                                     "' that is not an integer");
        }
        numberFormatCodes.insert_or_assign(*number, attributeText(numFmt, "formatCode"));
    }
}

void XlsxDecoder::_parseColors() {
    std::vector<std::string> read;
    if (pugi::xml_node styles = _findStylesPart()) {
        if (pugi::xml_node indexedColors = xml::firstDescendant(styles, "indexedColors")) {
            for (pugi::xml_node rgbColor : xml::children(indexedColors, "rgbColor")) {
                read.push_back(attributeText(rgbColor, "rgb"));
            }
        }
    }
    // A full palette replaces the defaults; a partial one extends them beyond index 63.
    if (read.size() >= 64) {
        colorPalette = std::move(read);
        return;
    }
    colorPalette.reserve(64 + read.size());
    colorPalette.assign(std::begin(kDefaultPalette), std::end(kDefaultPalette));
    for (std::string& colour : read) colorPalette.push_back(std::move(colour));
}

void XlsxDecoder::_parsePatternFills() {
    pugi::xml_node styles = _findStylesPart();
    if (!styles) return;
    auto resolve = [this](pugi::xml_node colour) -> std::string {
        std::string rgb = attributeText(colour, "rgb");
        if (rgb != "null") return rgb;
        std::string indexed = attributeText(colour, "indexed");
        if (indexed == "null") return indexed;
        std::int64_t index = parseInteger(indexed).value_or(-1);
        if (index >= 0 && static_cast<std::uint64_t>(index) < colorPalette.size()) {
            return colorPalette[static_cast<std::size_t>(index)];
        }
        return indexed;
    };
    for (pugi::xml_node fill : xml::descendants(styles, "patternFill")) {
        if (!xml::hasChildNodes(fill)) {
            fillBackgrounds.push_back(attributeText(fill, "patternType"));
            continue;
        }
        for (pugi::xml_node bgColor : xml::children(fill, "bgColor")) fillBackgrounds.push_back(resolve(bgColor));
    }
}

std::int64_t XlsxDecoder::_getColorIndex(pugi::xml_node xf) const {
    std::optional<std::string_view> fillId = xml::attribute(xf, "fillId");
    if (!fillId) return 0;
    std::string_view text = trimmed(*fillId);
    if (std::optional<std::int64_t> number = parseInteger(text)) return *number;
    return equalsAsciiIgnoreCase(text, "true") ? 1 : 0;
}

void XlsxDecoder::_parseCellStyleDefinitions() {
    pugi::xml_node styles = _findStylesPart();
    if (!styles || !xml::firstDescendant(styles, "cellStyleXfs")) return;
    pugi::xml_node cellXfs = xml::firstDescendant(styles, "cellXfs");
    std::size_t count = 0;
    for ([[maybe_unused]] pugi::xml_node xf : xml::children(cellXfs, "xf")) ++count;
    cellStyles.reserve(count);
    for (pugi::xml_node xf : xml::children(cellXfs, "xf")) {
        // Negative fill ids lie outside both lists and fall back to white like ids beyond them.
        std::int64_t fill = _getColorIndex(xf);
        std::string_view background = kWhite;
        if (fill >= 0 && static_cast<std::uint64_t>(fill) < fillBackgrounds.size()) {
            background = fillBackgrounds[static_cast<std::size_t>(fill)];
        } else if (fill >= 0 && static_cast<std::uint64_t>(fill) < colorPalette.size()) {
            background = colorPalette[static_cast<std::size_t>(fill)];
        }
        if (background == "none" || background.empty() || isInteger(background)) background = kWhite;
        cellStyles.emplace_back(kBlack, std::string(background));
    }
}

XlsxDecoder::NumberKind XlsxDecoder::_numberKindOf(std::int64_t formatId) const {
    if (auto code = numberFormatCodes.find(formatId); code != numberFormatCodes.end()) {
        const std::string& text = code->second;
        if (text == "General") return NumberKind::number;
        if (text == "0.0") return NumberKind::oneDecimal;
        if (text == "@") return NumberKind::text;
        if (text == "dd/mm/yy" || text == "dd/mm/yyyy") return NumberKind::date;
        if (text == "hh:mm:ss") return NumberKind::time;
        if (text.find("#0") != std::string::npos) return NumberKind::number;
    }
    if ((formatId >= 14 && formatId <= 17) || formatId == 22) return NumberKind::date;
    if ((formatId >= 18 && formatId <= 21) || (formatId >= 45 && formatId <= 47)) return NumberKind::time;
    return NumberKind::number;
}

void XlsxDecoder::_resolveNumberKinds() {
    _xfNumberKinds.reserve(xfNumberFormats.size());
    for (std::int64_t formatId : xfNumberFormats) _xfNumberKinds.push_back(_numberKindOf(formatId));
}

// ---- Shared strings ----

std::optional<std::string> XlsxDecoder::_firstWorksheetPart() const {
    try {
        const std::string name(kWorkbookPart);
        std::optional<std::string> bytes = _archive.read(name);
        if (!bytes) return std::nullopt;
        XmlDocument workbook = XmlDocument::parse(decodeUtf8(std::move(*bytes), name), name);
        pugi::xml_node sheet = xml::firstDescendant(workbook.root(), "sheet");
        std::optional<std::string_view> id = xml::attributeNS(sheet, "id", kRelationshipsNamespace);
        const std::string* target = id ? sheetTargets.find(std::string(*id)) : nullptr;
        if (target == nullptr) return std::nullopt;
        return _partNameOf(*target);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // the reading in order tells what is wrong
    }
}

void XlsxDecoder::_prefetchFirstWorksheet() {
    if (_reading != PartReading::streamed || std::thread::hardware_concurrency() < 2) return;
    std::optional<std::string> name = _firstWorksheetPart();
    if (!name) return;
    std::optional<ZipArchive::PackedEntry> packed;
    try {
        packed = _archive.pack(*name);
    } catch (const std::runtime_error&) {
        return;
    }
    if (!packed || packed->size() < kBackgroundPartBytes) return;
    _prefetch = std::make_unique<Prefetch>();
    _prefetch->name = *name;
    const auto size = static_cast<std::size_t>(packed->size());
    _prefetch->bytes = FileBytes{std::make_unique_for_overwrite<char[]>(size), size};
    _prefetch->thread = std::thread([prefetch = _prefetch.get(), part = std::move(*packed)]() mutable {
        try {
            std::move(part).inflateInto(prefetch->bytes.data.get());
            checkUtf8(prefetch->bytes.view(), prefetch->name);
            prefetch->text = dropByteOrderMark(prefetch->bytes.view());
        } catch (...) {
            prefetch->failure = std::current_exception();
        }
        prefetch->done = true;
    });
}

void XlsxDecoder::_parseSharedStrings() {
    if (!sharedStringsPath) return;
    const std::string name = _partNameOf(*sharedStringsPath);
    std::optional<std::string> text;
    if (_reading == PartReading::tree) {
        std::optional<std::string> bytes = _archive.read(name);
        if (!bytes) return;
        text = decodeUtf8(std::move(*bytes), name);
    } else {
        text = _streamPart(
            name, [&](XmlScanner& scanner, std::size_t partBytes) { return _streamSharedStrings(scanner, partBytes); });
        if (!text) return;  // read, or no such part
    }
    sharedStringTable.clear();
    XmlDocument strings = XmlDocument::parse(std::move(*text), name);
    for (pugi::xml_node si : xml::descendants(strings.root(), "si"))
        sharedStringTable.push_back(_parseSharedString(si));
}

// Also reads the "is" of an inline string: its "t" children and the "t" children of its "r" runs, in
// order. Phonetic runs and anything else are left out.
std::string XlsxDecoder::_parseSharedString(pugi::xml_node si) {
    std::string text;
    for (pugi::xml_node child = si.first_child(); child; child = child.next_sibling()) {
        if (isNamed(child, 't')) {
            appendUnescaped(_parseValue(child), text);
        } else if (isNamed(child, 'r')) {
            for (pugi::xml_node t : xml::children(child, "t")) appendUnescaped(_parseValue(t), text);
        }
    }
    return text;
}

namespace {

// What an open element is to the streamed readers of strings and cells.
enum Role : std::uint8_t {
    kOther,     // nothing read below it
    kItem,      // a shared string "si", or the first "is" of an inline-string cell
    kItemText,  // a "t" child of an item: its direct text is read
    kRun,       // an "r" child of an item
    kRunText,   // a "t" child of a run: its direct text is read
    kValue,     // the first "v" of a cell: its direct text is read
};

// Names and attribute values are short: compared in place rather than through memcmp.
template <std::size_t N>
bool isText(std::string_view text, const char (&literal)[N]) noexcept {
    if (text.size() != N - 1) return false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (text[i] != literal[i]) return false;
    }
    return true;
}

template <std::size_t N>
bool isText(const std::optional<std::string_view>& text, const char (&literal)[N]) noexcept {
    return text && isText(*text, literal);
}

Role roleBelow(Role parent, std::string_view name) noexcept {
    if (parent == kItem) return isText(name, "t") ? kItemText : isText(name, "r") ? kRun : kOther;
    if (parent == kRun && isText(name, "t")) return kRunText;
    return kOther;
}

// Appends one direct text child of an element, as the tree reading joins them: references decoded,
// each "\r\n" as "\n".
void appendTextPiece(std::string_view raw, std::string& out, std::string& scratch) {
    const std::string_view text = xml::decodeReferences(raw, scratch);
    if (text.find('\r') == std::string_view::npos) {
        out += text;
        return;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
        out += text[at];
    }
}

// Character data without references or carriage returns: its text is the data as written.
bool plainText(std::string_view raw) noexcept {
    bool special = false;
    detail::scanUntil(raw.data(), raw.data() + raw.size(), '\0', '&', '\r', special);
    return !special;
}

// The text of an element's direct text children, gathered without a copy in the usual case of one
// piece without references or carriage returns.
class ElementText {
public:
    explicit ElementText(std::string& buffer) : _buffer(buffer) {}
    // `plain`: known to hold no "&" and no carriage return.
    void add(std::string_view raw, std::string& scratch, bool plain = false) {
        if (_pieces++ == 0 && (plain || plainText(raw))) {
            _view = raw;
            return;
        }
        if (!_inBuffer) {
            _buffer.assign(_view);
            _inBuffer = true;
        }
        appendTextPiece(raw, _buffer, scratch);
    }
    std::string_view text() const noexcept { return _inBuffer ? std::string_view(_buffer) : _view; }

private:
    std::string& _buffer;
    std::string_view _view;
    int _pieces = 0;
    bool _inBuffer = false;
};

}  // namespace

// The shared strings are every "si" element of the part, at any depth, in document order. Nested
// items (an "si" inside another) are left to the tree reading.
bool XlsxDecoder::_streamSharedStrings(XmlScanner& scanner, std::size_t partBytes) {
    std::vector<Role> roles;
    std::size_t itemDepth = 0;  // depth of the open "si", 0 when none is open
    std::string& piece = _pieceScratch;
    for (;;) {
        switch (scanner.next()) {
            case XmlScanner::Token::elementStart: {
                const Role parent = roles.empty() ? kOther : roles.back();
                if (scanner.depth() == 1) {
                    // Room for the strings the part announces, within what its size can hold.
                    std::optional<std::string_view> count = scanner.attribute("uniqueCount");
                    std::optional<std::int64_t> announced = count ? shortWhole(*count) : std::nullopt;
                    if (announced && *announced > 0)
                        sharedStringTable.reserve(
                            std::min<std::size_t>(static_cast<std::size_t>(*announced), partBytes / 9));
                }
                if (isText(scanner.name(), "si")) {
                    if (itemDepth != 0) return false;
                    std::string& item = sharedStringTable.emplace_back();
                    // Most items are "<si><t>text</t></si>".
                    std::string_view raw;
                    bool plain = false;
                    if (scanner.readTextElement("t", raw, plain)) {
                        if (plain) {
                            appendUnescaped(raw, item);
                        } else {
                            piece.clear();
                            appendTextPiece(raw, piece, _decodeScratch);
                            appendUnescaped(piece, item);
                        }
                        if (scanner.readEndTag()) break;
                    }
                    itemDepth = scanner.depth();
                    roles.push_back(kItem);
                    break;
                }
                const Role role = roleBelow(parent, scanner.name());
                if (role == kItemText || role == kRunText) piece.clear();
                roles.push_back(role);
                break;
            }
            case XmlScanner::Token::elementEnd: {
                const Role role = roles.back();
                roles.pop_back();
                if (role == kItemText || role == kRunText) {
                    appendUnescaped(piece, sharedStringTable.back());
                } else if (role == kItem) {
                    itemDepth = 0;
                }
                break;
            }
            case XmlScanner::Token::text:
                if (!roles.empty() && (roles.back() == kItemText || roles.back() == kRunText))
                    appendTextPiece(scanner.value(), piece, _decodeScratch);
                break;
            case XmlScanner::Token::end:
                return true;
            case XmlScanner::Token::unsupported:
                return false;
            default:
                break;
        }
    }
}

// ---- Workbook and sheets ----

void XlsxDecoder::_parseContent() {
    const std::string name(kWorkbookPart);
    XmlDocument workbook = XmlDocument::parse(decodeUtf8(_archive.readRequired(name), name), name);
    for (pugi::xml_node sheet : xml::descendants(workbook.root(), "sheet")) _parseTable(sheet);
}

void XlsxDecoder::_parseTable(pugi::xml_node sheet) {
    const std::string workbookPart(kWorkbookPart);
    const std::string name(trimmed(requiredAttribute(sheet, "name", workbookPart)));
    std::optional<std::string_view> id = xml::attributeNS(sheet, "id", kRelationshipsNamespace);
    if (!id) throw std::runtime_error(workbookPart + ": sheet '" + name + "' without a relationship id");
    const std::string* target = sheetTargets.find(std::string(*id));
    if (target == nullptr) {
        throw std::runtime_error(workbookPart + ": sheet '" + name + "' names relationship '" + std::string(*id) +
                                 "', which is not a worksheet relationship");
    }

    SpreadsheetTable& table = _tables.put(name, SpreadsheetTable());
    _partName = _partNameOf(*target);
    if (!_archive.contains(_partName))
        throw std::runtime_error("missing worksheet part '" + _partName + "' of sheet '" + name + "'");
    RowReading reading = _readWorksheet();
    table = std::move(reading.table);
    // Evening out fills every row up to the last used column.
    if (table.usedColumns > 0 && table.usedRows > limits::kMaxCells / table.usedColumns) {
        throw std::runtime_error(_partName + ": " + std::to_string(table.usedRows) + " rows of " +
                                 std::to_string(table.usedColumns) + " columns exceed the limit of " +
                                 std::to_string(limits::kMaxCells) + " cells of a sheet");
    }
    if (reading.convert) {
        // Evened out as _normalizeTable evens out the decoded rows, and with the same check first.
        _checkCellBudget(table.usedRows, table.usedColumns);
        const auto rows = static_cast<std::size_t>(table.usedRows);
        const auto columns = static_cast<std::size_t>(table.usedColumns);
        reading.texts.resize(rows);
        reading.styles.resize(rows);
        for (Row& row : reading.texts) row.resize(columns);
        for (StyleRow& row : reading.styles) row.resize(columns, Style::defaultStyle());
        table.tableRows.clear();
        table.tableStyles.clear();
        _sheets.put(name, Sheet(Sheet::CleanedCells{}, std::move(reading.texts), std::move(reading.styles)));
    } else {
        _normalizeTable(table);
    }
    _spendCells(table.usedRows * table.usedColumns);
}

OrderedMap<Sheet> XlsxDecoder::releaseSheets() {
    if (_output != Output::sheets) return SpreadsheetDecoder::releaseSheets();
    _tables = {};
    return std::move(_sheets);
}

void XlsxDecoder::RowReading::addPlacesUpTo(std::size_t size) {
    if (convert) {
        texts.resize(size);
        styles.resize(size);
    } else {
        table.tableRows.resize(size);
        table.tableStyles.resize(size);
    }
}

void XlsxDecoder::RowReading::addPlace() {
    if (convert) {
        texts.emplace_back();
        styles.emplace_back();
    } else {
        table.tableRows.emplace_back();
        table.tableStyles.emplace_back();
    }
}

// Converted rows leave their memory to the next row; stored ones take it along. Rows are mostly as
// wide as the one stored before.
void XlsxDecoder::RowReading::startRow() {
    rowValues.clear();
    rowStyles.clear();
    rowValues.reserve(rowWidthHint);
    rowStyles.reserve(rowWidthHint);
}

XlsxDecoder::RowReading XlsxDecoder::_newReading() const {
    RowReading reading;
    reading.convert = _output == Output::sheets;
    return reading;
}

// The part's text is freed on return, before the table is evened out.
XlsxDecoder::RowReading XlsxDecoder::_readWorksheet() {
    if (_output == Output::sheets && _sharedStringNeedsCleaning.size() != sharedStringTable.size()) {
        _sharedStringNeedsCleaning.resize(sharedStringTable.size());
        for (std::size_t i = 0; i < sharedStringTable.size(); ++i)
            _sharedStringNeedsCleaning[i] = Sheet::needsCleaning(sharedStringTable[i]);
    }
    std::string text;
    if (_reading == PartReading::tree) {
        text = decodeUtf8(_archive.readRequired(_partName), _partName);
    } else if (_prefetch && _prefetch->name == _partName) {
        std::unique_ptr<Prefetch> prefetch = std::move(_prefetch);
        prefaultBackwards(prefetch->bytes.data.get(), prefetch->bytes.size, prefetch->done);
        prefetch->thread.join();
        if (prefetch->failure) std::rethrow_exception(prefetch->failure);
        RowReading reading = _newReading();
        XmlScanner scanner(prefetch->text);
        if (_streamWorksheet(scanner, reading, prefetch->text.size())) {
            _spendText(reading.textBytes);
            return reading;
        }
        text = prefetch->text;  // for the tree, which parses a copy of its own
    } else {
        RowReading reading = _newReading();
        std::optional<std::string> unserved = _streamPart(_partName, [&](XmlScanner& scanner, std::size_t partBytes) {
            return _streamWorksheet(scanner, reading, partBytes);
        });
        if (!unserved) {
            _spendText(reading.textBytes);
            return reading;
        }
        text = std::move(*unserved);
    }
    // Rows read before the scanner gave up are read again from the tree, and only then booked.
    RowReading reading = _newReading();
    XmlDocument document = XmlDocument::parse(std::move(text), _partName);
    _readWorksheetTree(document, reading);
    _spendText(reading.textBytes);
    return reading;
}

void XlsxDecoder::_readWorksheetTree(XmlDocument& document, RowReading& reading) {
    pugi::xml_node worksheet = xml::firstChild(document.root(), "worksheet");
    if (!worksheet) throw std::runtime_error(_partName + ": no \"worksheet\" element");
    pugi::xml_node sheetData = xml::firstChild(worksheet, "sheetData");
    if (!sheetData) throw std::runtime_error(_partName + ": no \"sheetData\" element");
    for (pugi::xml_node row : _findRows(sheetData)) _parseRow(row, reading);
}

// The rows are the "row" children of the first "sheetData" child of the document element "worksheet",
// names matched as written; the rest of the part is only checked to be well formed.
bool XlsxDecoder::_streamWorksheet(XmlScanner& scanner, RowReading& reading, std::size_t partBytes) {
    using Token = XmlScanner::Token;
    Token token;
    while ((token = scanner.next()) != Token::elementStart) {
        if (token == Token::unsupported) return false;
    }
    if (!isText(scanner.name(), "worksheet")) return false;  // the tree reading tells what is wrong
    bool sheetDataSeen = false;
    for (;;) {
        token = scanner.next();
        if (token == Token::unsupported) return false;
        if (token == Token::elementEnd && scanner.depth() == 0) break;
        if (token != Token::elementStart) continue;
        if (!sheetDataSeen && isText(scanner.name(), "sheetData")) {
            sheetDataSeen = true;
            if (!_streamSheetData(scanner, reading, partBytes)) return false;
        } else if (!scanner.skipElement()) {
            return false;
        }
    }
    while ((token = scanner.next()) != Token::end) {
        if (token == Token::unsupported) return false;
    }
    if (!sheetDataSeen) throw std::runtime_error(_partName + ": no \"sheetData\" element");
    if (reading.failure) std::rethrow_exception(reading.failure);
    return true;
}

bool XlsxDecoder::_streamSheetData(XmlScanner& scanner, RowReading& reading, std::size_t partBytes) {
    if (_reading == PartReading::streamedInSmallSlices) {
        // Stretches of a few bytes on a few threads: nearly every row starts a stretch of its own.
        if (_readStretches(scanner, reading, partBytes, std::max<std::size_t>(16, partBytes / 64), 3)) return true;
    } else if (const std::size_t cores = std::thread::hardware_concurrency();
               cores > 1 && partBytes >= 2 * kStretchBytes) {
        if (_readStretches(scanner, reading, partBytes, kStretchBytes,
                           std::min<std::size_t>(cores, kMostStretchThreads)))
            return true;
    }
    return _streamRows(scanner, reading, scanner.depth(), std::string_view::npos) != StretchEnd::unsupported;
}

XlsxDecoder::StretchEnd XlsxDecoder::_streamRows(XmlScanner& scanner, RowReading& reading, std::size_t depth,
                                                 std::size_t boundary, const std::atomic<bool>* cancelled) const {
    using Token = XmlScanner::Token;
    constexpr std::size_t kUnknown = std::string_view::npos;
    std::size_t end = kUnknown;  // where the next stretch starts, looked up once the boundary is passed
    bool endKnown = boundary == kUnknown;
    for (;;) {
        if (!endKnown && scanner.position() >= boundary) {
            end = scanner.findStartTag(boundary, "row");
            endKnown = true;
        }
        if (scanner.position() >= end) return StretchEnd::atBoundary;
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return StretchEnd::cancelled;
        const Token token = scanner.next();
        if (token == Token::unsupported) return StretchEnd::unsupported;
        if (token == Token::elementEnd && scanner.depth() < depth) return StretchEnd::sheetDataEnd;
        if (token != Token::elementStart) continue;
        if (!isText(scanner.name(), "row") || reading.failure) {
            if (!scanner.skipElement()) return StretchEnd::unsupported;
            continue;
        }
        try {
            if (!_streamRow(scanner, reading)) return StretchEnd::unsupported;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // Whatever is left of the row is read on as markup only. A stretch with an error is not
            // joined: the reading that meets the error itself tells it.
            reading.failure = std::current_exception();
            if (reading.inStretch) return StretchEnd::failed;
        }
    }
}

// Stretch k starts at the first "<row" at or after k stretches of bytes past where sheetData's content
// starts, and reads up to where stretch k + 1 starts. Each stretch is read by a copy of the scanner as
// if it were inside sheetData there; the scanner joins them in order, and XmlScanner::join refuses a
// stretch that does not start exactly where the reading has got to (a "<row" inside a comment, say).
// From there on the rows are read in order as usual, which meets every error exactly as before.
bool XlsxDecoder::_readStretches(XmlScanner& scanner, RowReading& reading, std::size_t partBytes,
                                 std::size_t stretchBytes, std::size_t threads) {
    const std::size_t depth = scanner.depth();
    const std::size_t first = scanner.position();
    const XmlScanner origin = scanner;  // copied before any other thread reads it
    struct Stretch {
        std::optional<XmlScanner> scanner;  // where the stretch ended
        RowReading reading;
        StretchEnd end = StretchEnd::failed;
        bool done = false;  // guarded by the mutex
    };
    // The last one reads to the end of sheetData: no "<row" starts beyond the text.
    const std::size_t count = partBytes > first ? (partBytes - first) / stretchBytes + 1 : 1;
    std::vector<Stretch> stretches(count);
    std::atomic<std::size_t> unclaimed{0};
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable finished;

    // Reads the next stretch nobody has claimed yet; false when there is none.
    auto readOne = [&]() -> bool {
        const std::size_t k = unclaimed.fetch_add(1);
        if (k >= count || cancelled.load()) return false;
        Stretch& stretch = stretches[k];
        try {
            XmlScanner copy = origin;
            const std::size_t start = k == 0 ? first : copy.findStartTag(first + k * stretchBytes, "row");
            if (start != std::string_view::npos) {
                copy.skipTo(start);
                stretch.reading.inStretch = true;
                stretch.reading.convert = reading.convert;
                stretch.end = _streamRows(copy, stretch.reading, depth, first + (k + 1) * stretchBytes, &cancelled);
                stretch.scanner = std::move(copy);
            }
        } catch (...) {
            // Not joined: the reading in order meets the same trouble, and tells it.
            stretch.end = StretchEnd::failed;
        }
        {
            std::lock_guard lock(mutex);
            stretch.done = true;
        }
        finished.notify_all();
        return true;
    };

    std::vector<std::thread> helpers;
    // However this function is left, the helpers stop before what they read goes away.
    struct Stop {
        std::atomic<bool>& cancelled;
        std::vector<std::thread>& helpers;
        ~Stop() {
            cancelled = true;
            for (std::thread& helper : helpers) helper.join();
        }
    } stop{cancelled, helpers};
    for (std::size_t i = 1; i < threads && i < count; ++i) {
        helpers.emplace_back([&] {
            while (readOne()) {
            }
        });
    }
    for (Stretch& stretch : stretches) {
        // This thread reads stretches too while the next one to join is not done.
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stretch.done) break;
            }
            if (!readOne()) {
                std::unique_lock lock(mutex);
                finished.wait(lock, [&] { return stretch.done; });
                break;
            }
        }
        const bool whole = stretch.end == StretchEnd::atBoundary || stretch.end == StretchEnd::sheetDataEnd;
        if (!whole || !_canJoin(reading, stretch.reading) || !scanner.join(std::move(*stretch.scanner))) return false;
        _joinRows(reading, stretch.reading);
        if (stretch.end == StretchEnd::sheetDataEnd) return true;
    }
    return false;
}

// A stretch checked the limits against its own counts; they hold for the whole reading as long as the
// sums stay within them.
bool XlsxDecoder::_canJoin(const RowReading& reading, const RowReading& stretch) const noexcept {
    if (stretch.cellsNeeded > 0 && reading.tableCells + stretch.cellsNeeded > limits::kMaxCells - _cellsSpent)
        return false;
    const std::uint64_t room = _textRoom();
    return reading.textBytes <= room && stretch.textBytes <= room - reading.textBytes;
}

// Places the stretch's rows as _storeRow would have, had they been read in order here.
void XlsxDecoder::_joinRows(RowReading& reading, RowReading& stretch) {
    SpreadsheetTable& table = reading.table;
    for (std::size_t i = 0; i < stretch.placements.size(); ++i) {
        const std::int64_t placement = stretch.placements[i];
        if (placement > static_cast<std::int64_t>(reading.rowCount()))
            reading.addPlacesUpTo(static_cast<std::size_t>(placement));
        if (reading.convert) {
            reading.texts.push_back(std::move(stretch.texts[i]));
            reading.styles.push_back(std::move(stretch.styles[i]));
        } else {
            table.tableRows.push_back(std::move(stretch.table.tableRows[i]));
            table.tableStyles.push_back(std::move(stretch.table.tableStyles[i]));
        }
        // Counted as _countFilledRow counts it: only a row with values is placed.
        if (placement >= 0) table.usedRows = std::max(table.usedRows, static_cast<std::int64_t>(reading.rowCount()));
    }
    table.usedColumns = std::max(table.usedColumns, stretch.table.usedColumns);
    reading.tableCells += stretch.tableCells;
    reading.textBytes += stretch.textBytes;
    if (!stretch.placements.empty()) reading.rowWidthHint = stretch.rowWidthHint;
    stretch = RowReading();
}

bool XlsxDecoder::_streamRow(XmlScanner& scanner, RowReading& reading) const {
    using Token = XmlScanner::Token;
    std::optional<std::string_view> rowRef = scanner.attribute("r");
    if (rowRef) rowRef = xml::decodeReferences(*rowRef, reading.rowRefScratch);
    reading.startRow();
    ValueRow& values = reading.rowValues;
    CellStyleRow& styles = reading.rowStyles;
    const std::size_t depth = scanner.depth();
    CellFields cell;
    for (;;) {
        // Most cells are "<c ...><v>text</v></c>" or "<c .../>", read at once.
        std::string_view raw;
        bool plain = false;
        bool hasValue = false;
        if (scanner.readElement("c", "v", raw, plain, hasValue)) {
            _readCellAttributes(scanner, cell, reading);
            if (hasValue) {
                cell.hasChildNodes = true;
                cell.hasValue = true;
                ElementText value(reading.valueScratch);
                value.add(raw, reading.decodeScratch, plain);
                cell.value = value.text();
            }
            _storeCell(cell, reading, values, styles);
            continue;
        }
        const Token token = scanner.next();
        if (token == Token::unsupported) return false;
        if (token == Token::elementEnd && scanner.depth() < depth) break;
        if (token != Token::elementStart) continue;
        if (!isText(scanner.name(), "c")) {
            if (!scanner.skipElement()) return false;
            continue;
        }
        if (!_streamCell(scanner, cell, reading)) return false;
        _storeCell(cell, reading, values, styles);
    }
    _storeRow(rowRef, values, styles, reading);
    return true;
}

void XlsxDecoder::_readCellAttributes(const XmlScanner& scanner, CellFields& cell, RowReading& reading) {
    cell.ref.reset();
    cell.type.reset();
    cell.style.reset();
    cell.hasChildNodes = false;
    cell.hasValue = false;
    cell.value = {};
    cell.hasFormula = false;
    cell.hasTextElement = false;
    cell.inlineText = {};
    for (const XmlScanner::Attribute& a : scanner.attributes()) {
        if (a.name.size() != 1) continue;
        if (a.name[0] == 'r') {
            if (!cell.ref) cell.ref = a.plain ? a.value : xml::decodeReferences(a.value, reading.refScratch);
        } else if (a.name[0] == 't') {
            if (!cell.type) cell.type = a.plain ? a.value : xml::decodeReferences(a.value, reading.typeScratch);
        } else if (a.name[0] == 's') {
            if (!cell.style) cell.style = a.plain ? a.value : xml::decodeReferences(a.value, reading.styleScratch);
        }
    }
}

bool XlsxDecoder::_streamCell(XmlScanner& scanner, CellFields& cell, RowReading& reading) const {
    using Token = XmlScanner::Token;
    _readCellAttributes(scanner, cell, reading);
    if (scanner.isEmptyElement()) {
        scanner.next();  // its elementEnd
        return true;
    }
    // The usual "<v>text</v>" alone was read at once by _streamRow; here come the other shapes.
    ElementText value(reading.valueScratch);
    const bool inlineString = isText(cell.type, "inlineStr");
    const std::size_t depth = scanner.depth();
    std::vector<std::uint8_t>& roles = reading.roles;
    roles.clear();
    reading.inlineScratch.clear();
    bool inlineSeen = false;
    for (;;) {
        const Token token = scanner.next();
        if (token == Token::unsupported) return false;
        if (token == Token::elementEnd && scanner.depth() < depth) break;
        cell.hasChildNodes = true;
        const Role parent = roles.empty() ? kOther : static_cast<Role>(roles.back());
        switch (token) {
            case Token::elementStart: {
                const std::string_view name = scanner.name();
                if (isText(name, "t")) cell.hasTextElement = true;
                Role role = kOther;
                if (roles.empty()) {  // a child of the cell
                    if (isText(name, "v") && !cell.hasValue) {
                        cell.hasValue = true;
                        role = kValue;
                    } else if (isText(name, "f")) {
                        cell.hasFormula = true;
                    } else if (isText(name, "is") && !inlineSeen) {
                        inlineSeen = true;
                        role = inlineString ? kItem : kOther;
                    }
                } else {
                    role = roleBelow(parent, name);
                    if (role == kItemText || role == kRunText) reading.pieceScratch.clear();
                }
                roles.push_back(role);
                break;
            }
            case Token::elementEnd:
                roles.pop_back();
                if (parent == kItemText || parent == kRunText)
                    appendUnescaped(reading.pieceScratch, reading.inlineScratch);
                break;
            case Token::text:
                if (parent == kValue) {
                    value.add(scanner.value(), reading.decodeScratch);
                } else if (parent == kItemText || parent == kRunText) {
                    appendTextPiece(scanner.value(), reading.pieceScratch, reading.decodeScratch);
                }
                break;
            default:
                break;
        }
    }
    if (cell.hasValue) cell.value = value.text();
    cell.inlineText = reading.inlineScratch;
    return true;
}

xml::NamedNodeRange XlsxDecoder::_findRows(pugi::xml_node sheetData) noexcept {
    return xml::children(sheetData, "row");
}

xml::NamedNodeRange XlsxDecoder::_findCells(pugi::xml_node row) noexcept { return xml::children(row, "c"); }

std::int64_t XlsxDecoder::_getRowNumber(std::optional<std::string_view> text) const {
    if (!text) throw std::runtime_error(_partName + ": row without \"r\"");
    std::optional<std::int64_t> number = shortWhole(*text);
    if (!number) number = parseInteger(*text);
    if (!number) throw std::runtime_error(_partName + ": row '" + std::string(*text) + "' is not a whole number");
    if (*number < 1 || *number > limits::kMaxRows) {
        throw std::runtime_error(_partName + ": row '" + std::string(*text) + "' is outside 1 to " +
                                 std::to_string(limits::kMaxRows));
    }
    return *number;
}

void XlsxDecoder::_parseRow(pugi::xml_node row, RowReading& reading) {
    reading.startRow();
    ValueRow& values = reading.rowValues;
    CellStyleRow& styles = reading.rowStyles;
    for (pugi::xml_node cell : _findCells(row)) _parseCell(cell, reading, values, styles);
    _storeRow(xml::attribute(row, "r"), values, styles, reading);
}

// Rows are mostly as wide as the one stored before; reserving that much spares the growth steps and
// keeps the capacity of the stored rows within twice the cells counted against the limit.
void XlsxDecoder::_storeRow(std::optional<std::string_view> rowRef, ValueRow& values, CellStyleRow& styles,
                            RowReading& reading) const {
    const std::int64_t rowIndex = _getRowNumber(rowRef) - 1;
    SpreadsheetTable& table = reading.table;
    const bool filled = _isNotEmptyRow(values);
    if (filled && !reading.inStretch && rowIndex > static_cast<std::int64_t>(reading.rowCount()))
        reading.addPlacesUpTo(static_cast<std::size_t>(rowIndex));
    // A row without values keeps one place, wherever it stands.
    reading.addPlace();
    if (filled) {
        reading.tableCells += static_cast<std::int64_t>(values.size());
        reading.rowWidthHint = values.size();
        if (reading.convert) {
            // A reading that is given up is thrown away whole, so rows are converted right away.
            reading.converter.convert(&values, &styles, values.size(), reading.texts.back(), reading.styles.back(),
                                      true);
        } else {
            table.tableRows.back() = std::move(values);
            table.tableStyles.back() = std::move(styles);
        }
    }
    if (reading.inStretch) {
        reading.placements.push_back(filled ? rowIndex : -1);  // placed and counted when joined
    } else if (filled) {
        table.usedRows = std::max(table.usedRows, static_cast<std::int64_t>(reading.rowCount()));
    }
}

std::int64_t XlsxDecoder::_getCellNumber(std::optional<std::string_view> ref) const {
    if (!ref) throw std::runtime_error(_partName + ": cell without \"r\"");
    std::pair<std::int64_t, std::int64_t> coords;
    if (!plainCellCoords(*ref, coords)) {
        try {
            coords = cellCoordsFromCellId(*ref);
        } catch (const std::runtime_error& error) {
            _fail(*ref, error.what());
        }
    }
    if (coords.first > limits::kMaxColumns) _fail(*ref, "column beyond " + std::to_string(limits::kMaxColumns));
    if (coords.second > limits::kMaxRows) _fail(*ref, "row beyond " + std::to_string(limits::kMaxRows));
    return coords.first;
}

void XlsxDecoder::_fail(std::string_view cellRef, const std::string& what) const {
    throw std::runtime_error(_partName + ", cell " + std::string(cellRef) + ": " + what);
}

CellValue XlsxDecoder::_readNumber(std::string_view text, NumberKind kind, std::string_view cellRef) const {
    try {
        switch (kind) {
            case NumberKind::number:
                return toCellValue(numberOf(text));
            case NumberKind::text:
                return std::string(text);
            case NumberKind::date:
                return serialToDateText(numberOf(text));
            case NumberKind::time:
                return serialToTimeText(numberOf(text));
            case NumberKind::oneDecimal: {
                double real = toReal(numberOf(text));
                if (real == 0 && text.starts_with('-')) real = -0.0;  // "-0" read as a real number keeps its sign
                if (std::trunc(real) == real && std::fabs(real) < 1e21) {
                    std::string whole = realToCellText(real);
                    whole.erase(whole.rfind('.'));
                    return whole;
                }
                return real;
            }
        }
    } catch (const std::runtime_error& error) {
        _fail(cellRef, error.what());
    }
    return {};
}

void XlsxDecoder::_parseCell(pugi::xml_node cell, RowReading& reading, ValueRow& values, CellStyleRow& styles) {
    CellFields fields;
    // One pass over the attributes and one over the children; names compared in place.
    for (pugi::xml_attribute a = cell.first_attribute(); a; a = a.next_attribute()) {
        const char* name = a.name();
        if (name[0] == '\0' || name[1] != '\0') continue;
        if (name[0] == 'r' && !fields.ref) fields.ref = a.value();
        if (name[0] == 't' && !fields.type) fields.type = a.value();
        if (name[0] == 's' && !fields.style) fields.style = a.value();
    }
    fields.hasChildNodes = xml::hasChildNodes(cell);
    pugi::xml_node v;
    pugi::xml_node inlineString;
    for (pugi::xml_node child = cell.first_child(); child; child = child.next_sibling()) {
        if (!v && isNamed(child, 'v')) v = child;
        if (isNamed(child, 'f')) fields.hasFormula = true;
        if (!inlineString && child.type() == pugi::node_element && std::strcmp(child.name(), "is") == 0)
            inlineString = child;
    }
    if (v) {
        fields.hasValue = true;
        // A view into the tree or a scratch text of its own: reading the inline string below reuses
        // the one of _parseValue.
        fields.value = elementText(v, reading.valueScratch);
    }
    if (isText(fields.type, "inlineStr")) {
        fields.hasTextElement = static_cast<bool>(xml::firstDescendant(cell, "t"));
        if (inlineString)
            reading.inlineScratch = _parseSharedString(inlineString);
        else
            reading.inlineScratch.clear();
        fields.inlineText = reading.inlineScratch;
    }
    _storeCell(fields, reading, values, styles);
}

void XlsxDecoder::_storeCell(const CellFields& cell, RowReading& reading, ValueRow& values,
                             CellStyleRow& styles) const {
    const auto column = static_cast<std::size_t>(_getCellNumber(cell.ref));
    const std::string_view ref = *cell.ref;
    const std::int64_t cellsNeeded = reading.tableCells + static_cast<std::int64_t>(column);
    reading.cellsNeeded = std::max(reading.cellsNeeded, cellsNeeded);
    if (cellsNeeded > limits::kMaxCells - _cellsSpent)
        _fail(ref, "the sheet holds more than " + std::to_string(limits::kMaxCells) + " cells");
    if (column > values.size() + 1) {
        values.resize(column - 1);
        styles.resize(column - 1, nullptr);
    }
    if (!cell.hasChildNodes) return;

    const std::string_view text = cell.hasValue ? cell.value : std::string_view();
    auto requireValue = [&] {
        if (!cell.hasValue) _fail(ref, "no \"v\" element");
    };
    auto typeIs = [&](const auto& name) { return isText(cell.type, name); };
    // Read once, when first needed: by the number path, else by the style.
    std::optional<std::int64_t> styleIndex;
    auto readStyleIndex = [&]() -> std::int64_t {
        if (!styleIndex) {
            styleIndex = wholeNumberOf(*cell.style);
            if (!styleIndex) _fail(ref, "style index '" + std::string(*cell.style) + "' is not a whole number");
        }
        return *styleIndex;
    };

    // Each value is made in its place in the row, after its checks.
    bool knownClean = false;
    if (cell.hasFormula && text.empty()) {
        // A formula without a stored result was never computed: the cell keeps its place, without value.
        values.emplace_back();
    } else if (typeIs("s")) {
        requireValue();
        std::optional<std::int64_t> index = wholeNumberOf(text);
        if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= sharedStringTable.size()) {
            _fail(ref, "shared string index '" + std::string(text) + "' is not in the table of " +
                           std::to_string(sharedStringTable.size()) + " strings");
        }
        const auto entry = static_cast<std::size_t>(*index);
        values.emplace_back(std::in_place_type<std::string>, sharedStringTable[entry]);
        knownClean = entry < _sharedStringNeedsCleaning.size() && !_sharedStringNeedsCleaning[entry];
    } else if (typeIs("b")) {
        requireValue();
        values.emplace_back(std::in_place_type<bool>, text == "1");
    } else if (typeIs("e") || typeIs("str")) {
        requireValue();
        values.emplace_back(std::in_place_type<std::string>, unescaped(text));
    } else if (typeIs("inlineStr")) {
        if (!cell.hasTextElement) _fail(ref, "inline string without \"t\"");
        values.emplace_back(std::in_place_type<std::string>, cell.inlineText);
    } else {
        requireValue();
        if (!cell.style) {
            values.push_back(_readNumber(text, NumberKind::number, ref));
        } else {
            const std::int64_t index = readStyleIndex();
            if (index < 0 || static_cast<std::uint64_t>(index) >= xfNumberFormats.size()) {
                _fail(ref, "style index '" + std::string(*cell.style) + "' is not among the " +
                               std::to_string(xfNumberFormats.size()) + " cell formats");
            }
            values.push_back(_readNumber(text, _xfNumberKinds[static_cast<std::size_t>(index)], ref));
        }
    }
    if (auto* text = std::get_if<std::string>(&values.back())) {
        _checkText(reading.textBytes, text->size());
        reading.textBytes += text->size();
        // Rows turned into sheet rows are cleaned here, where it is known which texts need no cleaning.
        if (reading.convert && !knownClean) Sheet::cleanCell(*text);
    }

    CellStyleRef style = &CellStyle::defaultStyle();
    if (cell.style) {
        const std::int64_t index = readStyleIndex();
        if (index >= 0) {
            // Beyond the records: a nothing-entry keeps the later cells' styles in their columns.
            style = static_cast<std::uint64_t>(index) < cellStyles.size() ? &cellStyles[static_cast<std::size_t>(index)]
                                                                          : nullptr;
        }
    }
    styles.push_back(style);
    _countFilledColumn(reading.table, values, values.back());
}

std::string_view XlsxDecoder::_parseValue(pugi::xml_node element) { return elementText(element, _textScratch); }

}  // namespace kelvo
