#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/xml_document.h"
#include "core/xml_scanner.h"
#include "spreadsheet/decoder/ods/cell_values.h"

// The two readings of an OpenDocument "content.xml": as a stream through a window, never holding the
// text or a tree of it, and as one document tree, the referee for what the stream cannot serve. Both
// hand the same elements, in document order, to a ContentHandler.
namespace kelvo::ods {

// What a "style:style" element gives: the first of each attribute, whether it has a
// "style:table-cell-properties" descendant, with the "fo:background-color" of the first, and the
// "table:display" of its first "style:table-properties" descendant (a table style).
struct StyleFields {
    std::optional<std::string_view> name;
    bool hasFamily = false;
    bool hasProperties = false;
    std::optional<std::string_view> background;
    std::optional<std::string_view> tableDisplay;
};

class ContentHandler {
public:
    virtual ~ContentHandler() = default;
    // Every "style:style" element comes before the first table.
    virtual void style(const StyleFields& fields) = 0;
    // A "table:table" element, with its "table:name" and "table:style-name".
    virtual void beginTable(std::optional<std::string_view> name, std::optional<std::string_view> styleName) = 0;
    // A "table:table-column" element below the table and outside its rows, with its
    // "table:number-columns-repeated" and "table:visibility".
    virtual void column(std::optional<std::string_view> repeated, std::optional<std::string_view> visibility) = 0;
    // A "table:table-row" element anywhere below the table, with its "table:number-rows-repeated",
    // its "table:visibility" and its "table:table-cell" and "table:covered-table-cell" children, the
    // first `kept` up to the last with a value.
    virtual void row(std::optional<std::string_view> repeated, std::optional<std::string_view> visibility,
                     std::vector<Cell>& cells, std::size_t kept) = 0;
    // A cell of the row being read failed (a CellError).
    [[noreturn]] virtual void cellFailed(const CellError& error) = 0;
    virtual void endTable() = 0;
};

// The OpenDocument namespaces the readers match by the prefixes LibreOffice writes ("office:",
// "style:", "table:", "text:", "fo:"); a document that binds them to other prefixes has its names
// renamed (XmlDocument::renameByNamespace) before it is read.
const xml::NamespaceNames& odsNamespaces();

// Reads the whole document: its styles first, then each table with every row anywhere below it (the
// rows of a table nested in a cell count for both tables). With `shownTexts`, a cell whose value type
// gives its value has the text of its paragraphs as its value instead, as the producing program showed
// it; the typed value where it has none (or only empty ones).
void readContentTree(const XmlDocument& document, ContentHandler& handler, bool shownTexts = false);

// Reads the document from `source`, `readBytes` at a time. Gives false, having stopped handing
// elements on, when the tree reading must decide: a text that is not well-formed or not UTF-8 (whose
// exact error the tree reading gives), a table or a row inside a table or a row, a style inside a
// style, a table or a style after the first table, anything XmlScanner leaves to the tree. The first
// error of the handler is kept while the scan goes on, and thrown once the whole text is known to be
// read the same by the tree; a failure of the source gives false, and so does a document that binds
// an OpenDocument namespace to another prefix.
// `shownTexts` as for readContentTree.
bool readContentStream(XmlScanner::Source source, ContentHandler& handler,
                       std::size_t readBytes = XmlScanner::kWindowReadBytes, bool shownTexts = false);

}  // namespace kelvo::ods
