/*
 * Builds .xlsb workbooks in memory. Small encoders turn numbers, text and colours into bytes, the
 * cell, row and style functions wrap these into records, and callers join the records into the
 * strings of an XlsbBook. xlsbParts puts the begin and end records around those strings and adds
 * the XML parts that tie the package together, and makeXlsb zips the result. Indexes such as XF,
 * fill and shared string numbers are written as given, so the caller keeps them in line with the
 * lists in the book.
 */
#include "tests/support/xlsb_builder.h"

#include <bit>

#include "tests/support/zip_builder.h"

namespace kelvo::test {
namespace {

// Writes seven bits a byte, lowest first, with the high bit set while more bytes follow: 156
// becomes 9C 01. A larger `minimumBytes` pads with bytes that add nothing, so 5 in two bytes
// becomes 85 00.
std::string varInt(std::uint32_t value, int minimumBytes) {
    std::string bytes;
    do {
        auto byte = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        if (value != 0 || static_cast<int>(bytes.size()) + 1 < minimumBytes) byte |= 0x80;
        bytes += static_cast<char>(byte);
    } while (value != 0 || static_cast<int>(bytes.size()) < minimumBytes);
    return bytes;
}

// The XF index has 24 bits; the mask keeps the top byte zero. There is no row number here, so
// cells belong to the row record written before them.
std::string cell(std::uint32_t column, std::uint32_t xf) { return xlsbU32(column) + xlsbU32(xf & 0x00FFFFFF); }

// The type sits above the lowest bit, which is set for type 2 alone: type 1 gives 2 and type 2
// gives 5. The alpha byte moves from the front to the end, so 0xFF112233 is written as 11 22 33
// FF.
std::string colour(const XlsbColour& c) {
    std::string bytes;
    bytes += static_cast<char>((c.type << 1) | (c.type == 2 ? 1 : 0));
    bytes += static_cast<char>(c.index);
    bytes += xlsbU16(static_cast<std::uint16_t>(c.tint));
    bytes += static_cast<char>((c.argb >> 16) & 0xFF);
    bytes += static_cast<char>((c.argb >> 8) & 0xFF);
    bytes += static_cast<char>(c.argb & 0xFF);
    bytes += static_cast<char>((c.argb >> 24) & 0xFF);
    return bytes;
}

constexpr const char* kXmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kRelationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string relationship(const std::string& id, const std::string& kind, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRelationshipType + kind + "\" Target=\"" + target + "\"/>";
}

}  // namespace

// Type and length both have variable size, so type 156 without data is the three bytes 9C 01 00.
std::string xlsbRecord(std::uint32_t type, std::string_view data) {
    return varInt(type, 1) + varInt(static_cast<std::uint32_t>(data.size()), 1) + std::string(data);
}

std::string xlsbU16(std::uint16_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }

std::string xlsbU32(std::uint32_t value) {
    return xlsbU16(static_cast<std::uint16_t>(value & 0xFFFF)) + xlsbU16(static_cast<std::uint16_t>(value >> 16));
}

std::string xlsbF64(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return xlsbU32(static_cast<std::uint32_t>(bits)) + xlsbU32(static_cast<std::uint32_t>(bits >> 32));
}

// Decodes UTF-8 by hand into UTF-16, with a 32-bit count of units in front. The input must be
// well-formed, since the lead byte alone decides how many bytes are read.
std::string xlsbWideString(std::string_view utf8) {
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
        // The step through unsigned char keeps bytes from 0x80 up from turning negative where char
        // is signed.
        auto byte = [&](std::size_t at) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[at])); };
        char32_t c = byte(i);
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > 1) {
            c &= length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F;
            for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
        }
        i += length;
        if (c >= 0x10000) {
            // Characters beyond 0xFFFF become a surrogate pair and count as two units: U+1F600
            // leaves 0xF600 after the subtraction and gives D83D DE00.
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
    }
    std::string bytes = xlsbU32(static_cast<std::uint32_t>(units.size()));
    for (char16_t unit : units) bytes += xlsbU16(unit);
    return bytes;
}

// Has to come before the cells of its row. The column span is fixed at 0 to 16383 whatever cells
// follow, so callers need not work it out.
std::string xlsbRow(std::uint32_t row, bool hidden) {
    // Row, format, height (15 points), flags; one column span.
    return xlsbRecord(0, xlsbU32(row) + xlsbU32(0) + xlsbU16(300) + std::string(1, '\0') +
                             std::string(1, hidden ? '\x10' : '\0') + std::string(1, '\0') + xlsbU32(1) + xlsbU32(0) +
                             xlsbU32(16383));
}

std::string xlsbBlank(std::uint32_t column, std::uint32_t xf) { return xlsbRecord(1, cell(column, xf)); }
// `rk` is the number already in its packed form; it is written unchanged.
std::string xlsbRk(std::uint32_t column, std::uint32_t rk, std::uint32_t xf) {
    return xlsbRecord(2, cell(column, xf) + xlsbU32(rk));
}
std::string xlsbError(std::uint32_t column, std::uint8_t code, std::uint32_t xf) {
    return xlsbRecord(3, cell(column, xf) + std::string(1, static_cast<char>(code)));
}
std::string xlsbBool(std::uint32_t column, bool value, std::uint32_t xf) {
    return xlsbRecord(4, cell(column, xf) + std::string(1, value ? '\1' : '\0'));
}
std::string xlsbNumber(std::uint32_t column, double value, std::uint32_t xf) {
    return xlsbRecord(5, cell(column, xf) + xlsbF64(value));
}
std::string xlsbText(std::uint32_t column, std::string_view utf8, std::uint32_t xf) {
    return xlsbRecord(6, cell(column, xf) + xlsbWideString(utf8));
}
// `index` counts from 0 in the book's sharedStrings and is not checked against that list.
std::string xlsbSharedString(std::uint32_t column, std::uint32_t index, std::uint32_t xf) {
    return xlsbRecord(7, cell(column, xf) + xlsbU32(index));
}
// The flags, then a formula of no tokens and no extra data.
static const std::string kFormulaTail = xlsbU16(0) + xlsbU32(0) + xlsbU32(0);
// The formula cells carry the same value bytes as their plain counterparts, followed by
// kFormulaTail. That string is built during start-up, so these functions must not be called while
// globals of other source files are being initialised.
std::string xlsbFormulaText(std::uint32_t column, std::string_view utf8, std::uint32_t xf) {
    return xlsbRecord(8, cell(column, xf) + xlsbWideString(utf8) + kFormulaTail);
}
std::string xlsbFormulaNumber(std::uint32_t column, double value, std::uint32_t xf) {
    return xlsbRecord(9, cell(column, xf) + xlsbF64(value) + kFormulaTail);
}
std::string xlsbFormulaBool(std::uint32_t column, bool value, std::uint32_t xf) {
    return xlsbRecord(10, cell(column, xf) + std::string(1, value ? '\1' : '\0') + kFormulaTail);
}
std::string xlsbFormulaError(std::uint32_t column, std::uint8_t code, std::uint32_t xf) {
    return xlsbRecord(11, cell(column, xf) + std::string(1, static_cast<char>(code)) + kFormulaTail);
}

// Both rows come before both columns, unlike the usual order of two corners.
std::string xlsbMergeCell(std::uint32_t firstRow, std::uint32_t lastRow, std::uint32_t firstColumn,
                          std::uint32_t lastColumn) {
    return xlsbRecord(176, xlsbU32(firstRow) + xlsbU32(lastRow) + xlsbU32(firstColumn) + xlsbU32(lastColumn));
}

// One record covers the whole range, both ends included. It belongs in a sheet's `columns`, which
// xlsbParts writes ahead of the cells.
std::string xlsbHiddenColumns(std::uint32_t first, std::uint32_t last) {
    return xlsbRecord(60, xlsbU32(first) + xlsbU32(last) + xlsbU32(2560) + xlsbU32(0) + xlsbU16(1));
}

std::string xlsbFill(std::uint32_t pattern, XlsbColour foreground, XlsbColour background) {
    std::string data = xlsbU32(pattern) + colour(foreground) + colour(background);
    // The gradient fields are present for other patterns too, as zeros, which makes 68 bytes. A
    // gradient adds two stops of 16 bytes, the foreground at 0 and the background at 1, for 100 in
    // total.
    const bool gradient = pattern == 0x28;
    data += xlsbU32(0);                              // linear
    for (int i = 0; i < 5; ++i) data += xlsbF64(0);  // angle and extent
    data += xlsbU32(gradient ? 2 : 0);               // stops
    if (gradient) data += colour(foreground) + xlsbF64(0) + colour(background) + xlsbF64(1);
    return xlsbRecord(45, data);
}

// `fill` is an index into the fill list of the styles part. xlsbStylesPart writes two fills of its
// own first, so the first fill in book.fills has index 2.
std::string xlsbXf(std::uint16_t formatId, std::uint16_t fill) {
    return xlsbRecord(47, xlsbU16(0) + xlsbU16(formatId) + xlsbU16(0) + xlsbU16(fill) + xlsbU16(0) +
                              std::string(2, '\0') + xlsbU16(0x1010) + xlsbU16(0));
}

std::string xlsbFormat(std::uint16_t id, std::string_view code) {
    return xlsbRecord(44, xlsbU16(id) + xlsbWideString(code));
}

// Unlike `colour`, this closes with a zero byte in place of alpha: 0x112233 becomes 11 22 33 00.
std::string xlsbIndexedColour(std::uint32_t rgb) {
    return xlsbRecord(475, std::string{static_cast<char>((rgb >> 16) & 0xFF), static_cast<char>((rgb >> 8) & 0xFF),
                                       static_cast<char>(rgb & 0xFF), '\0'});
}

// Writes the lists of the style sheet in a fixed order, each between its begin and end records.
// The lists that open with a count must hold exactly that many records, so built-in entries are
// added to the caller's.
std::string xlsbStylesPart(const XlsbStyleRecords& book) {
    std::string part = xlsbRecord(278);  // the style sheet
    // Without formats of its own, the book has no format list at all, rather than an empty one.
    if (!book.formats.empty()) {
        part += xlsbRecord(615, xlsbU32(static_cast<std::uint32_t>(book.formats.size())));
        for (const std::string& format : book.formats) part += format;
        part += xlsbRecord(616);
    }
    // One font: 11 points, regular, automatic colour, Arial.
    const std::string font = xlsbU16(220) + xlsbU16(0) + xlsbU16(400) + xlsbU16(0) + std::string(4, '\0') + colour({}) +
                             std::string(1, '\0') + xlsbWideString("Arial");
    part += xlsbRecord(611, xlsbU32(1)) + xlsbRecord(43, font) + xlsbRecord(612);
    // The 2 stands for the built-in fills on the next line; adding another there means changing
    // this count and shifting the caller's fill indexes.
    part += xlsbRecord(603, xlsbU32(static_cast<std::uint32_t>(2 + book.fills.size())));
    part += xlsbFill(0) + xlsbFill(17, xlsbIndexed(64), xlsbIndexed(65));
    for (const std::string& fill : book.fills) part += fill;
    part += xlsbRecord(604);
    // xlsbXf refers to font 0 and border 0, so this one border and the one font above serve the
    // XFs it makes.
    part += xlsbRecord(613, xlsbU32(1)) + xlsbRecord(46, std::string(51, '\0')) + xlsbRecord(614);
    part +=
        xlsbRecord(626, xlsbU32(1)) +
        xlsbRecord(47, xlsbU16(0xFFFF) + std::string(8, '\0') + std::string(2, '\0') + xlsbU16(0x1010) + xlsbU16(0)) +
        xlsbRecord(627);
    // XF 0 is the plain one, which makes the first entry of book.xfs XF 1.
    part += xlsbRecord(617, xlsbU32(static_cast<std::uint32_t>(1 + book.xfs.size()))) + xlsbXf(0);
    for (const std::string& xf : book.xfs) part += xf;
    part += xlsbRecord(618);
    part += xlsbRecord(619, xlsbU32(1)) +
            xlsbRecord(48, xlsbU32(0) + xlsbU16(1) + std::string(1, '\0') + std::string(1, '\xFF') +
                               xlsbWideString("Normal")) +
            xlsbRecord(620);
    // The colour list sits inside a second pair of records, and both pairs are left out when there
    // are no colours.
    if (!book.colours.empty()) {
        part += xlsbRecord(473) + xlsbRecord(0x235);
        for (const std::string& c : book.colours) part += c;
        part += xlsbRecord(0x236) + xlsbRecord(474);
    }
    return part + xlsbRecord(279);
}

// Returns names and contents unzipped, so a single part can be changed before zipping. `types`,
// `relationships` and `workbook` are begun here, grow with each sheet, and are closed after the
// loop.
std::vector<std::pair<std::string, std::string>> xlsbParts(const XlsbBook& book) {
    std::string types = std::string(kXmlHeader) +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/"
                        "vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.bin\" "
                        "ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
                        "<Override PartName=\"/xl/styles.bin\" ContentType=\"application/vnd.ms-excel.styles\"/>"
                        "<Override PartName=\"/xl/sharedStrings.bin\" "
                        "ContentType=\"application/vnd.ms-excel.sharedStrings\"/>";
    std::string relationships =
        std::string(kXmlHeader) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::string workbook = xlsbRecord(131) +
                           xlsbRecord(153, xlsbU32(book.date1904 ? 1 : 0) + xlsbU32(0) + xlsbWideString("")) +
                           xlsbRecord(143);
    std::vector<std::pair<std::string, std::string>> sheets;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const XlsbSheetParts& sheet = book.sheets[i];
        // Sheets are numbered from 1, and this number links the part name, its content type, its
        // relationship and its workbook entry. If they disagreed, a reader could not find the
        // sheet.
        const std::string number = std::to_string(i + 1);
        const std::string name = "xl/worksheets/sheet" + number + ".bin";
        types += "<Override PartName=\"/" + name + "\" ContentType=\"application/vnd.ms-excel.worksheet\"/>";
        relationships += relationship("rId" + number, "worksheet", "worksheets/sheet" + number + ".bin");
        // The relationship id leads to the part. Styles and strings use ids without a number, so
        // they never clash with a sheet's.
        workbook += xlsbRecord(156, xlsbU32(sheet.state) + xlsbU32(static_cast<std::uint32_t>(i + 1)) +
                                        xlsbWideString("rId" + number) + xlsbWideString(sheet.name));
        std::string part = xlsbRecord(129);
        // The begin and end records are added here, so `columns`, `cells` and `layout` hold just
        // the records between them. Columns and layout are optional, while the cell section is
        // written even for an empty sheet.
        if (!sheet.columns.empty()) part += xlsbRecord(390) + sheet.columns + xlsbRecord(391);
        part += xlsbRecord(145) + sheet.cells + xlsbRecord(146);
        if (!sheet.layout.empty()) part += xlsbRecord(177, xlsbU32(1)) + sheet.layout + xlsbRecord(178);
        sheets.emplace_back(name, part + xlsbRecord(130));
    }
    workbook += xlsbRecord(144) + xlsbRecord(132);
    relationships += relationship("rIdStyles", "styles", "styles.bin") +
                     relationship("rIdStrings", "sharedStrings", "sharedStrings.bin") + "</Relationships>";
    // The same count is written twice, the number of strings in the list, not the number of cells
    // that use them.
    std::string strings = xlsbRecord(159, xlsbU32(static_cast<std::uint32_t>(book.sharedStrings.size())) +
                                              xlsbU32(static_cast<std::uint32_t>(book.sharedStrings.size())));
    for (const std::string& text : book.sharedStrings)
        strings += xlsbRecord(19, std::string(1, '\0') + xlsbWideString(text));
    strings += xlsbRecord(160);
    std::vector<std::pair<std::string, std::string>> parts{
        {"[Content_Types].xml", types + "</Types>"},
        {"_rels/.rels", std::string(kXmlHeader) +
                            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                            relationship("rId1", "officeDocument", "xl/workbook.bin") + "</Relationships>"},
        {"xl/_rels/workbook.bin.rels", relationships},
        {"xl/workbook.bin", workbook},
        {"xl/styles.bin", xlsbStylesPart(book.styles)},
        {"xl/sharedStrings.bin", strings},
    };
    // The sheet parts go last, in workbook order, and are moved because `sheets` is not needed
    // again.
    for (auto& sheet : sheets) parts.push_back(std::move(sheet));
    return parts;
}

std::string makeXlsb(const XlsbBook& book) { return makeZip(xlsbParts(book)); }

}  // namespace kelvo::test
