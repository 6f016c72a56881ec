#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/xml_document.h"
#include "core/xml_scanner.h"
#include "core/zip_archive.h"
#include "kelvo/ordered_map.h"

namespace kelvo {

// How the parts that grow with the workbook (worksheets, shared strings) are read: streamed through
// XmlScanner, or as document trees. Streaming gives the same tables and the same errors; a part that
// the scanner leaves to the tree reading is read as a tree either way. streamedInSmallSlices inflates
// every part a few bytes at a time and reads every worksheet in stretches of a few bytes, to show
// that where the pieces and the stretches end never matters.
enum class XlsxPartReading : std::uint8_t { streamed, tree, streamedInSmallSlices };

// The workbook part, which lists the sheets.
inline constexpr std::string_view kXlsxWorkbookPart = "xl/workbook.xml";

// The relationships of the workbook part: where its worksheets, styles, shared strings and theme are.
struct XlsxRelationships {
    // Relationship id -> worksheet target, as written, in the order of the relationships part.
    OrderedMap<std::string> sheetTargets;
    // The "Target" of the last styles / shared-strings / theme relationship, as written.
    std::optional<std::string> stylesTarget;
    std::optional<std::string> sharedStringsTarget;
    std::optional<std::string> themeTarget;

    // Reads "xl/_rels/workbook.xml.rels" (or another relationships part of the same kind, such as a
    // binary workbook's); nothing is found when the package has none.
    static XlsxRelationships read(const ZipArchive& archive, std::string_view part = "xl/_rels/workbook.xml.rels");
};

// The part name of a relationship target: "xl/<target>", or "<target>" without its "/" for an
// absolute one.
std::string xlsxPartName(const std::string& target);

// The namespaces whose elements the XLSX readers match by local name: SpreadsheetML (Transitional
// and Strict) and package relationships, whatever prefix binds them.
const xml::NamespaceNames& xlsxNamespaces();

// The text of the part `name` parsed, its names of xlsxNamespaces() renamed to their local names.
XmlDocument parseXlsxPart(std::string text, const std::string& name);

// The part `name` parsed, checked as UTF-8 first; no value when the archive has no such part.
std::optional<XmlDocument> readXmlPart(const ZipArchive& archive, const std::string& name);

// Calls visit(name, partName) for each worksheet of the workbook part, in order: the sheet's name
// trimmed and the part name of its worksheet. Sheets whose relationship is not a worksheet's (chart,
// dialog and macro sheets) or does not exist are left out; a sheet without a relationship id throws
// when its turn comes, after the sheets before it were visited.
void forEachXlsxSheet(const ZipArchive& archive, const XlsxRelationships& relationships,
                      const std::function<void(const std::string& name, const std::string& partName)>& visit);

// Where the workbook's serial dates count from: 1904-01-01 when its "workbookPr" says "date1904"
// ("1" or "true"), else as usual; as usual too when the workbook part cannot be read.
DateSystem readXlsxDateSystem(const ZipArchive& archive);

// The part name of the first sheet's worksheet, or no value when anything about it is amiss (the
// reading in order then tells what).
std::optional<std::string> firstXlsxWorksheetPart(const ZipArchive& archive, const XlsxRelationships& relationships);

// Streams the part `name` into `read` (which answers whether the scan served it). A part of a
// megabyte or more is inflated on a second thread while it is scanned when `secondThreadFree`; small
// slices inflate every part a few bytes at a time. Gives the part's text when the scan did not serve
// it, for the tree reading; no value when the scan served it, or when the archive has no such part.
std::optional<std::string> streamXlsxPart(const ZipArchive& archive, const std::string& name, XlsxPartReading reading,
                                          bool secondThreadFree,
                                          const std::function<bool(XmlScanner&, std::size_t)>& read);

namespace xlsx_detail {

// The attribute's value, or "null" when the element lacks it: the rules on colours and format codes
// compare with that text.
std::string attributeText(pugi::xml_node element, std::string_view name);
// The attribute's value; throws "<part>: "<element>" element without "<name>"" without it.
std::string requiredAttribute(pugi::xml_node element, std::string_view name, std::string_view part);

}  // namespace xlsx_detail

}  // namespace kelvo
