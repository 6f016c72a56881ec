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

// The workbook part, which lists the sheets, where Excel puts it.
inline constexpr std::string_view kXlsxWorkbookPart = "xl/workbook.xml";

// The workbook part of the package: the target of the package's officeDocument relationship
// ("_rels/.rels", Transitional or Strict) when that part is there and is a workbook (its document
// element is named "workbook"), else kXlsxWorkbookPart when the package has it; no value when neither.
// A package relationships part that cannot be read counts as none.
std::optional<std::string> findXlsxWorkbookPart(const ZipArchive& archive);

// The relationships of the workbook part: where its worksheets, styles, shared strings and theme are.
struct XlsxRelationships {
    // The workbook part (see findXlsxWorkbookPart; kXlsxWorkbookPart when there is none), whose
    // folder the targets below are relative to.
    std::string workbookPart{kXlsxWorkbookPart};
    // Relationship id -> worksheet target, as written, in the order of the relationships part.
    OrderedMap<std::string> sheetTargets;
    // The "Target" of the last styles / shared-strings / theme relationship, as written.
    std::optional<std::string> stylesTarget;
    std::optional<std::string> sharedStringsTarget;
    std::optional<std::string> themeTarget;

    // Reads the relationships part of the workbook part ("xl/_rels/workbook.xml.rels" for
    // "xl/workbook.xml"): the one given (a binary workbook's "xl/workbook.bin"), else the one the
    // package names; nothing is found when the package has none.
    static XlsxRelationships read(const ZipArchive& archive,
                                  std::optional<std::string_view> workbookPart = std::nullopt);

    // The part name of one of the targets above.
    std::string partName(const std::string& target) const;
};

// The part name of a relationship target of the part `source`: the target in the source's folder
// ("worksheets/sheet1.xml" of "xl/workbook.xml" is "xl/worksheets/sheet1.xml"), or "<target>"
// without its "/" for an absolute one; "." and ".." segments are resolved.
std::string xlsxPartName(const std::string& target, std::string_view source = kXlsxWorkbookPart);

// The relationships part of the part `source`: "<folder>/_rels/<name>.rels".
std::string xlsxRelationshipsPartOf(std::string_view source);

// The namespaces whose elements the XLSX readers match by local name: SpreadsheetML (Transitional
// and Strict) and package relationships, whatever prefix binds them.
const xml::NamespaceNames& xlsxNamespaces();

// The text of the part `name` parsed, its names of xlsxNamespaces() renamed to their local names.
XmlDocument parseXlsxPart(std::string text, const std::string& name);

// The part `name` parsed, checked as UTF-8 first; no value when the archive has no such part.
std::optional<XmlDocument> readXmlPart(const ZipArchive& archive, const std::string& name);

// Calls visit(name, partName, hidden) for each worksheet of the workbook part, in order: the sheet's
// name trimmed, the part name of its worksheet and whether its "state" hides it ("hidden" or
// "veryHidden"). Sheets whose relationship is not a worksheet's (chart,
// dialog and macro sheets) or does not exist are left out; a sheet without a relationship id throws
// when its turn comes, after the sheets before it were visited.
void forEachXlsxSheet(
    const ZipArchive& archive, const XlsxRelationships& relationships,
    const std::function<void(const std::string& name, const std::string& partName, bool hidden)>& visit);

// Where the workbook's serial dates count from: 1904-01-01 when its "workbookPr" says "date1904"
// ("1" or "true"), else as usual; as usual too when the workbook part cannot be read.
DateSystem readXlsxDateSystem(const ZipArchive& archive, std::string_view workbookPart = kXlsxWorkbookPart);

// The part name of the first sheet's worksheet, or no value when anything about it is amiss (the
// reading in order then tells what).
std::optional<std::string> firstXlsxWorksheetPart(const ZipArchive& archive, const XlsxRelationships& relationships);

// Streams the part `name` into `read` (which answers whether the scan served it). A part of a
// megabyte or more is inflated on a second thread while it is scanned when `secondThreadFree` and the
// thread cap in force grants one;
// `pieceBytes` (ReadTuning) inflates every part a few bytes at a time. With `window`
// (ReadTuning::boundedMemory) the scanner is a window over the inflating entry, a second thread
// inflating ahead when the cap grants one, and the whole text is never held unless the scan gives up.
// Gives the part's text when the scan did not serve it, for the tree reading (read again from the
// archive after a window); no value when the scan served it, or when the archive has no such part.
std::optional<std::string> streamXlsxPart(const ZipArchive& archive, const std::string& name, std::size_t pieceBytes,
                                          bool secondThreadFree, bool window,
                                          const std::function<bool(XmlScanner&, std::size_t)>& read);

namespace xlsx_detail {

// The attribute's value, or "null" when the element lacks it: the rules on colours and format codes
// compare with that text.
std::string attributeText(pugi::xml_node element, std::string_view name);
// The attribute's value; throws "<part>: "<element>" element without "<name>"" without it.
std::string requiredAttribute(pugi::xml_node element, std::string_view name, std::string_view part);

}  // namespace xlsx_detail

}  // namespace kelvo
