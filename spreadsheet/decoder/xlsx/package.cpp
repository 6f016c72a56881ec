#include "spreadsheet/decoder/xlsx/package.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/arriving_text.h"
#include "core/parallel.h"
#include "core/read_ahead_source.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace kelvo {
namespace {

// The namespace of relationship ids ("r:id") and the prefix of relationship types, in Transitional
// and in Strict files.
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelationshipsNamespace = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// The last segment of a relationship type of either family ("worksheet"), or nothing.
std::optional<std::string_view> relationshipKind(std::string_view type) {
    for (std::string_view family : {kRelationshipsNamespace, kStrictRelationshipsNamespace}) {
        if (type.size() > family.size() + 1 && type.starts_with(family) && type[family.size()] == '/')
            return type.substr(family.size() + 1);
    }
    return std::nullopt;
}

std::optional<std::string_view> relationshipId(pugi::xml_node sheet) {
    if (std::optional<std::string_view> id = xml::attributeNS(sheet, "id", kRelationshipsNamespace)) return id;
    return xml::attributeNS(sheet, "id", kStrictRelationshipsNamespace);
}

constexpr std::string_view kPackageRelationshipsPart = "_rels/.rels";

// The path with its "." and ".." segments resolved, as in a URI (a ".." at the top goes nowhere).
std::string withoutDotSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    bool dots = false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == "." || segment == "..") {
            dots = true;
            if (segment == ".." && !segments.empty()) segments.pop_back();
        } else {
            segments.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!dots) return std::string(path);
    std::string resolved;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) resolved += '/';
        resolved += segments[i];
    }
    return resolved;
}

std::string_view folderOf(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
}

// The part named by the package's officeDocument relationship, or nothing; a relationships part that
// cannot be read names none.
std::optional<std::string> officeDocumentTarget(const ZipArchive& archive) {
    try {
        std::optional<XmlDocument> relations = readXmlPart(archive, std::string(kPackageRelationshipsPart));
        if (!relations) return std::nullopt;
        for (pugi::xml_node relation : xml::descendants(relations->root(), "Relationship")) {
            std::optional<std::string_view> type = xml::attribute(relation, "Type");
            std::optional<std::string_view> kind = type ? relationshipKind(*type) : std::nullopt;
            std::optional<std::string_view> target = xml::attribute(relation, "Target");
            if (!kind || *kind != "officeDocument" || !target || xml::attribute(relation, "TargetMode") == "External")
                continue;
            // The package relationships are those of the package itself, whose folder is the root.
            return xlsxPartName(std::string(*target), "");
        }
    } catch (const std::runtime_error&) {
    }
    return std::nullopt;
}

// Whether the part's document element is named "workbook", whatever its prefix: a word-processing
// or presentation package names its own main part as officeDocument.
bool isWorkbookPart(const ZipArchive& archive, const std::string& name) {
    try {
        std::optional<ZipArchive::EntryReader> reader = archive.openEntry(name);
        if (!reader) return false;
        // Only the first start tag is needed: the part is read no further than that.
        XmlScanner scanner([&](char* buffer, std::size_t size) { return reader->read(buffer, size); }, 4096);
        for (;;) {
            const XmlScanner::Token token = scanner.next();
            if (token == XmlScanner::Token::elementStart) {
                const std::string_view element = scanner.name();
                const std::size_t colon = element.find(':');
                return (colon == std::string_view::npos ? element : element.substr(colon + 1)) == "workbook";
            }
            if (token == XmlScanner::Token::unsupported || token == XmlScanner::Token::end) return false;
        }
    } catch (const std::runtime_error&) {
        return false;
    }
}
// Parts from this size on are inflated on a second thread while they are scanned, a slice at a time.
constexpr std::uint64_t kBackgroundPartBytes = std::uint64_t{1} << 20;
constexpr std::size_t kBackgroundSliceBytes = std::size_t{1} << 20;

// Scans the entry through the scanner's window, inflated on a second thread when the cap grants one;
// whether the scan served it.
bool readThroughWindow(ZipArchive::EntryReader& reader, std::size_t pieceBytes,
                       const std::function<bool(XmlScanner&, std::size_t)>& read) {
    const auto partBytes = static_cast<std::size_t>(reader.declaredSize());
    ReadAheadSource inflated([&](char* buffer, std::size_t size) { return reader.read(buffer, size); });
    // Small pieces (ReadTuning) come in every size up to pieceBytes, so that every step of the reading
    // meets the end of what has been read.
    std::size_t pieces = 0;
    XmlScanner scanner(
        [&](char* buffer, std::size_t size) {
            return inflated.read(buffer,
                                 pieceBytes > 0 ? std::min<std::size_t>(size, 1 + pieces++ % pieceBytes) : size);
        },
        pieceBytes > 0 ? pieceBytes : XmlScanner::kWindowReadBytes);
    return read(scanner, partBytes);
}

}  // namespace

namespace xlsx_detail {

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

}  // namespace xlsx_detail

using xlsx_detail::requiredAttribute;

std::string xlsxPartName(const std::string& target, std::string_view source) {
    if (target.starts_with('/')) return withoutDotSegments(std::string_view(target).substr(1));
    std::string name(folderOf(source));
    name += target;
    return withoutDotSegments(name);
}

std::string xlsxRelationshipsPartOf(std::string_view source) {
    const std::string_view folder = folderOf(source);
    std::string name(folder);
    name += "_rels/";
    name += source.substr(folder.size());
    name += ".rels";
    return name;
}

std::optional<std::string> findXlsxWorkbookPart(const ZipArchive& archive) {
    if (std::optional<std::string> target = officeDocumentTarget(archive); target && archive.contains(*target)) {
        // Excel's own place needs no look inside: the reading of the workbook tells what is wrong with it.
        if (*target == kXlsxWorkbookPart || isWorkbookPart(archive, *target)) return target;
    }
    if (archive.contains(kXlsxWorkbookPart)) return std::string(kXlsxWorkbookPart);
    return std::nullopt;
}

std::string XlsxRelationships::partName(const std::string& target) const { return xlsxPartName(target, workbookPart); }

const xml::NamespaceNames& xlsxNamespaces() {
    static const xml::NamespaceNames names{
        {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", ""},
        {"http://purl.oclc.org/ooxml/spreadsheetml/main", ""},
        {"http://schemas.openxmlformats.org/package/2006/relationships", ""},
    };
    return names;
}

XmlDocument parseXlsxPart(std::string text, const std::string& name) {
    XmlDocument document = XmlDocument::parse(std::move(text), name);
    document.renameByNamespace(xlsxNamespaces(), false);
    return document;
}

std::optional<XmlDocument> readXmlPart(const ZipArchive& archive, const std::string& name) {
    std::optional<std::string> bytes = archive.read(name);
    if (!bytes) return std::nullopt;
    return parseXlsxPart(decodeUtf8(std::move(*bytes), name), name);
}

XlsxRelationships XlsxRelationships::read(const ZipArchive& archive, std::optional<std::string_view> workbookPart) {
    XlsxRelationships found;
    if (workbookPart) {
        found.workbookPart = std::string(*workbookPart);
    } else if (std::optional<std::string> workbook = findXlsxWorkbookPart(archive)) {
        found.workbookPart = std::move(*workbook);
    }
    const std::string relationshipsPart = xlsxRelationshipsPartOf(found.workbookPart);
    std::optional<XmlDocument> relations = readXmlPart(archive, relationshipsPart);
    if (!relations) return found;
    for (pugi::xml_node relation : xml::descendants(relations->root(), "Relationship")) {
        std::optional<std::string_view> type = xml::attribute(relation, "Type");
        std::optional<std::string_view> kind = type ? relationshipKind(*type) : std::nullopt;
        if (!kind) continue;
        if (*kind == "styles") {
            found.stylesTarget = requiredAttribute(relation, "Target", relationshipsPart);
        } else if (*kind == "worksheet") {
            std::string id = requiredAttribute(relation, "Id", relationshipsPart);
            found.sheetTargets.put(id, requiredAttribute(relation, "Target", relationshipsPart));
        } else if (*kind == "sharedStrings") {
            found.sharedStringsTarget = requiredAttribute(relation, "Target", relationshipsPart);
        } else if (*kind == "theme") {
            // Only colours depend on the theme: a relationship without a target is no error.
            if (std::optional<std::string_view> target = xml::attribute(relation, "Target"))
                found.themeTarget = std::string(*target);
        }
    }
    return found;
}

void forEachXlsxSheet(
    const ZipArchive& archive, const XlsxRelationships& relationships,
    const std::function<void(const std::string& name, const std::string& partName, bool hidden)>& visit) {
    const std::string& workbookPart = relationships.workbookPart;
    XmlDocument workbook = parseXlsxPart(decodeUtf8(archive.readRequired(workbookPart), workbookPart), workbookPart);
    for (pugi::xml_node sheet : xml::descendants(workbook.root(), "sheet")) {
        const std::string name(trimWhiteSpace(requiredAttribute(sheet, "name", workbookPart)));
        std::optional<std::string_view> id = relationshipId(sheet);
        if (!id) throw std::runtime_error(workbookPart + ": sheet '" + name + "' without a relationship id");
        // Chart, dialog and macro sheets, and sheets whose relationship is missing, hold no cells
        // to read: the other sheets read as if they were not there.
        const std::string* target = relationships.sheetTargets.find(std::string(*id));
        if (target == nullptr) continue;
        const std::string_view state = trimWhiteSpace(xml::attribute(sheet, "state").value_or(""));
        visit(name, relationships.partName(*target), state == "hidden" || state == "veryHidden");
    }
}

DateSystem readXlsxDateSystem(const ZipArchive& archive, std::string_view workbookPart) {
    try {
        std::optional<XmlDocument> workbook = readXmlPart(archive, std::string(workbookPart));
        if (!workbook) return DateSystem::from1900;
        pugi::xml_node properties = xml::firstChild(xml::firstChild(workbook->root(), "workbook"), "workbookPr");
        std::optional<std::string_view> date1904 = xml::attribute(properties, "date1904");
        return date1904 && (*date1904 == "1" || *date1904 == "true") ? DateSystem::from1904 : DateSystem::from1900;
    } catch (const std::runtime_error&) {
        return DateSystem::from1900;  // the reading of the sheets tells what is wrong
    }
}

std::optional<std::string> firstXlsxWorksheetPart(const ZipArchive& archive, const XlsxRelationships& relationships) {
    try {
        std::optional<XmlDocument> workbook = readXmlPart(archive, relationships.workbookPart);
        if (!workbook) return std::nullopt;
        for (pugi::xml_node sheet : xml::descendants(workbook->root(), "sheet")) {
            std::optional<std::string_view> id = relationshipId(sheet);
            if (!id) return std::nullopt;
            if (const std::string* target = relationships.sheetTargets.find(std::string(*id)))
                return relationships.partName(*target);
        }
        return std::nullopt;
    } catch (const std::runtime_error&) {
        return std::nullopt;  // the reading in order tells what is wrong
    }
}

std::optional<std::string> streamXlsxPart(const ZipArchive& archive, const std::string& name, std::size_t pieceBytes,
                                          bool secondThreadFree, bool window,
                                          const std::function<bool(XmlScanner&, std::size_t)>& read) {
    const bool smallSlices = pieceBytes > 0;
    std::optional<ZipArchive::EntryReader> reader;
    try {
        reader = archive.openEntry(name);
    } catch (const std::runtime_error&) {
        // A part that cannot be opened: reading it whole gives the error.
    }
    if (reader && window) {
        if (readThroughWindow(*reader, pieceBytes, read)) return std::nullopt;
        // The text left behind is gone: the tree reads the part again, whole.
        reader.reset();
        std::optional<std::string> bytes = archive.read(name);
        if (!bytes) return std::nullopt;
        return decodeUtf8(std::move(*bytes), name);
    }
    // While a worksheet is inflated on the second core, a part is read whole: libdeflate inflates it
    // in less time than zlib's stream takes. So it is when the thread cap leaves no thread to spare.
    const SpareThreads second(
        reader && !smallSlices && secondThreadFree && reader->declaredSize() >= kBackgroundPartBytes ? 1 : 0);
    if (reader && (smallSlices || second.count() == 1)) {
        // Inflating takes a good part of the time of scanning what it gives: on a second core it is
        // nearly free, and the scan starts on the first megabyte.
        const auto partBytes = static_cast<std::size_t>(reader->declaredSize());
        // Small slices are a few bytes, or a few thousand slices for a big part (a hand-over per few
        // bytes of megabytes would take minutes).
        const std::size_t slice =
            smallSlices ? std::max<std::size_t>(pieceBytes, partBytes / 4096) : kBackgroundSliceBytes;
        ArrivingText arriving(
            partBytes, [&](char* buffer, std::size_t size) { return reader->read(buffer, size); }, name, slice);
        const std::size_t ready = arriving.wait(0);
        if (ready != ArrivingText::kFailed) {
            XmlScanner scanner(arriving.text(), ready, [&](std::size_t known) { return arriving.wait(known); });
            if (read(scanner, partBytes)) return std::nullopt;
        }
        // The scan stopped early: the tree reading takes the whole text, or the error of reading it.
        return arriving.take();
    }
    reader.reset();
    std::optional<std::string> bytes = archive.read(name);
    if (!bytes) return std::nullopt;
    std::string text = decodeUtf8(std::move(*bytes), name);
    XmlScanner scanner(text);
    if (read(scanner, text.size())) return std::nullopt;
    return text;
}

}  // namespace kelvo
