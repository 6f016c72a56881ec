#include "spreadsheet/decoder/xlsx/package.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/background_text.h"
#include "core/unicode.h"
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
// The theme's relationship type, in the transitional and the strict vocabulary alike.
constexpr std::string_view kThemeTypeEnd = "/theme";
constexpr std::string_view kRelationshipsPart = "xl/_rels/workbook.xml.rels";
// Parts from this size on are inflated on a second thread while they are scanned, a slice at a time.
constexpr std::uint64_t kBackgroundPartBytes = std::uint64_t{1} << 20;
constexpr std::size_t kBackgroundSliceBytes = std::size_t{1} << 20;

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

std::string xlsxPartName(const std::string& target) {
    return target.starts_with('/') ? target.substr(1) : "xl/" + target;
}

std::optional<XmlDocument> readXmlPart(const ZipArchive& archive, const std::string& name) {
    std::optional<std::string> bytes = archive.read(name);
    if (!bytes) return std::nullopt;
    return XmlDocument::parse(decodeUtf8(std::move(*bytes), name), name);
}

XlsxRelationships XlsxRelationships::read(const ZipArchive& archive) {
    XlsxRelationships found;
    std::optional<XmlDocument> relations = readXmlPart(archive, std::string(kRelationshipsPart));
    if (!relations) return found;
    for (pugi::xml_node relation : xml::descendants(relations->root(), "Relationship")) {
        std::optional<std::string_view> type = xml::attribute(relation, "Type");
        if (!type) continue;
        if (*type == kStylesType) {
            found.stylesTarget = requiredAttribute(relation, "Target", kRelationshipsPart);
        } else if (*type == kWorksheetType) {
            std::string id = requiredAttribute(relation, "Id", kRelationshipsPart);
            found.sheetTargets.put(id, requiredAttribute(relation, "Target", kRelationshipsPart));
        } else if (*type == kSharedStringsType) {
            found.sharedStringsTarget = requiredAttribute(relation, "Target", kRelationshipsPart);
        } else if (type->ends_with(kThemeTypeEnd)) {
            // Only colours depend on the theme: a relationship without a target is no error.
            if (std::optional<std::string_view> target = xml::attribute(relation, "Target"))
                found.themeTarget = std::string(*target);
        }
    }
    return found;
}

void forEachXlsxSheet(const ZipArchive& archive, const XlsxRelationships& relationships,
                      const std::function<void(const std::string& name, const std::string& partName)>& visit) {
    const std::string workbookPart(kXlsxWorkbookPart);
    XmlDocument workbook =
        XmlDocument::parse(decodeUtf8(archive.readRequired(workbookPart), workbookPart), workbookPart);
    for (pugi::xml_node sheet : xml::descendants(workbook.root(), "sheet")) {
        const std::string name(trimWhiteSpace(requiredAttribute(sheet, "name", workbookPart)));
        std::optional<std::string_view> id = xml::attributeNS(sheet, "id", kRelationshipsNamespace);
        if (!id) throw std::runtime_error(workbookPart + ": sheet '" + name + "' without a relationship id");
        const std::string* target = relationships.sheetTargets.find(std::string(*id));
        if (target == nullptr) {
            throw std::runtime_error(workbookPart + ": sheet '" + name + "' names relationship '" + std::string(*id) +
                                     "', which is not a worksheet relationship");
        }
        visit(name, xlsxPartName(*target));
    }
}

std::optional<std::string> firstXlsxWorksheetPart(const ZipArchive& archive, const XlsxRelationships& relationships) {
    try {
        const std::string name(kXlsxWorkbookPart);
        std::optional<XmlDocument> workbook = readXmlPart(archive, name);
        if (!workbook) return std::nullopt;
        pugi::xml_node sheet = xml::firstDescendant(workbook->root(), "sheet");
        std::optional<std::string_view> id = xml::attributeNS(sheet, "id", kRelationshipsNamespace);
        const std::string* target = id ? relationships.sheetTargets.find(std::string(*id)) : nullptr;
        if (target == nullptr) return std::nullopt;
        return xlsxPartName(*target);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // the reading in order tells what is wrong
    }
}

std::optional<std::string> streamXlsxPart(const ZipArchive& archive, const std::string& name, XlsxPartReading reading,
                                          bool secondThreadFree,
                                          const std::function<bool(XmlScanner&, std::size_t)>& read) {
    const bool smallSlices = reading == XlsxPartReading::streamedInSmallSlices;
    std::optional<ZipArchive::EntryReader> reader;
    try {
        reader = archive.openEntry(name);
    } catch (const std::runtime_error&) {
        // A part that cannot be opened: reading it whole gives the error.
    }
    // While a worksheet is inflated on the second core, a part is read whole: libdeflate inflates it
    // in less time than zlib's stream takes.
    if (reader && (smallSlices || (secondThreadFree && reader->declaredSize() >= kBackgroundPartBytes))) {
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
    std::optional<std::string> bytes = archive.read(name);
    if (!bytes) return std::nullopt;
    std::string text = decodeUtf8(std::move(*bytes), name);
    XmlScanner scanner(text);
    if (read(scanner, text.size())) return std::nullopt;
    return text;
}

}  // namespace kelvo
