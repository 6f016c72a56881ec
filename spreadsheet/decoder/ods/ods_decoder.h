#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/xml_document.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {

// Reads OpenDocument spreadsheets: every "table:table" of "content.xml" becomes one table, with
// repeated rows and cells expanded, trailing rows and cells without value dropped unexpanded, values
// typed by "office:value-type" and background colours taken from the cell styles of "content.xml".
// Element and attribute names are matched as written, prefix included.
//
// "content.xml" is read as a stream: its styles and table elements are taken one at a time and its
// rows in small runs, each parsed with pugixml on its own, so that neither the whole text nor a
// tree of it is ever held. A document the stream cannot serve with the same result (a table inside
// a table, a style after the first table, a DOCTYPE, or any malformed or faulty text, whose exact
// error the whole-document parse gives) is parsed again as one document tree.
class OdsDecoder : public SpreadsheetDecoder {
public:
    enum class ContentParse {
        streamed,       // the stream where it serves, else the whole document
        wholeDocument,  // always one tree of the whole document
        // As streamed, but the text arrives a few bytes at a time, so that every step of the
        // reading meets the end of what has been read (for tests).
        streamedInSmallSlices,
    };

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    // Node-based, so the styles that the tables point to never move.
    using CellStyleMap = std::unordered_map<std::string, CellStyle, NameHash, std::equal_to<>>;

    // Decodes the whole document; throws on the first fault.
    explicit OdsDecoder(ZipArchive archive, ContentParse parse = ContentParse::streamed);

    // Whether the tables came from the stream rather than from a tree of the whole document.
    bool streamed() const noexcept { return _streamed; }

    // The background colours of the named cell styles of "content.xml".
    const CellStyleMap& cellStylesByName() const noexcept { return _cellStylesByName; }

private:
    // A cell with its value, read once for both the trailing-cell test and the row. The views
    // point into the cell's element or text, which stay until the row is done.
    struct ReadCell {
        std::optional<std::string_view> repeated;   // "table:number-columns-repeated"
        std::optional<std::string_view> styleName;  // "table:style-name"
        CellValue value;
    };
    // A row read straight from its text (defined with the decoder's code).
    class PlainRow;

    // The "table:table-cell" and "table:covered-table-cell" children of a row, in order.
    class CellElements {
    public:
        class Iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = pugi::xml_node;
            using difference_type = std::ptrdiff_t;
            using pointer = const pugi::xml_node*;
            using reference = const pugi::xml_node&;

            Iterator() = default;
            explicit Iterator(pugi::xml_node node) noexcept : _node(_skip(node)) {}
            reference operator*() const noexcept { return _node; }
            Iterator& operator++() noexcept {
                _node = _skip(_node.next_sibling());
                return *this;
            }
            friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a._node == b._node; }

        private:
            static pugi::xml_node _skip(pugi::xml_node node) noexcept;
            pugi::xml_node _node;
        };

        explicit CellElements(pugi::xml_node row) noexcept : _row(row) {}
        Iterator begin() const noexcept { return Iterator(_row.first_child()); }
        Iterator end() const noexcept { return {}; }

    private:
        pugi::xml_node _row;
    };

    // A "table:table" element with every "table:table-row" element anywhere below it, in document
    // order (the rows of a table nested in a cell count for both tables).
    struct TableElement {
        pugi::xml_node element;
        std::vector<pugi::xml_node> rows;
    };
    // What content.xml holds for the decoder, in document order: its "style:style" elements and its
    // tables with their rows.
    struct ContentElements {
        std::vector<pugi::xml_node> styles;
        std::vector<TableElement> tables;
    };

    // A row without value waiting for a later row with one; only its repeat count is needed.
    struct EmptyRow {
        std::optional<std::string> repeated;  // the "table:number-rows-repeated" text
    };
    // The table being read, row by row.
    struct TableInProgress {
        SpreadsheetTable* table = nullptr;
        std::string name;
        // Rows without value since the last row with one. They are appended once a later row holds
        // a value; those still waiting at the end are the trailing empty rows, never expanded.
        std::vector<EmptyRow> emptyRows;
    };

    void _parseContent(ContentParse parse);
    // Gives false, having changed nothing that the whole-document parse does not set again, when
    // the stream cannot serve the document.
    bool _parseContentStreamed(bool smallSlices);
    void _parseContentDocument();
    // One walk over the whole document finds the styles, the tables and each table's rows (a walk
    // over a large part costs as much as reading its rows, so it is done once).
    static ContentElements _findElements(const XmlDocument& document);
    void _parseStyles(const std::vector<pugi::xml_node>& styleElements);
    void _parseStyle(pugi::xml_node styleElement);
    void _parseTable(const std::vector<pugi::xml_node>& rowElements, pugi::xml_node tableElement);

    // A table read row by row: started from its element, fed its rows in document order, ended.
    void _beginTable(pugi::xml_node tableElement);
    void _addRow(pugi::xml_node rowElement);
    void _addPlainRow(PlainRow& row);
    // Adds the row whose cells _rowCells holds, `kept` of them up to the last with a value.
    void _addReadRow(std::optional<std::string_view> repeated, std::size_t kept);
    // A cell failed while its row was read: names the place, after the rows still waiting.
    [[noreturn]] void _throwCellError(std::int64_t column, const char* message) const;
    std::string _cellPlace(std::int64_t row, std::int64_t column) const;
    void _endTable();

    // Reads every cell of the row once into `cells` and gives how many of them to keep: up to and
    // including the last one with a value (0 for a row without value).
    std::size_t _readRowCells(pugi::xml_node rowElement, std::vector<ReadCell>& cells) const;
    // Appends the row, built from its kept cells, as many times as it is repeated.
    void _parseRow(std::optional<std::string_view> repeated, SpreadsheetTable& table,
                   std::span<ReadCell> keptCells) const;
    // Appends the built row as many times as the repeat count text says (once without one).
    void _appendRow(std::optional<std::string_view> repeated, SpreadsheetTable& table, ValueRow rowValues,
                    CellStyleRow rowStyles) const;
    static CellElements _findCells(pugi::xml_node rowElement) noexcept { return CellElements(rowElement); }

    // Appends the cell's value (already read) and style as many times as the cell is repeated.
    void _parseCell(ReadCell& cell, SpreadsheetTable& table, ValueRow& rowValues, CellStyleRow& rowStyles) const;

    static CellValue _readCell(pugi::xml_node cellElement);
    // Appends the element's text: its text nodes ("\r\n" as "\n") and the text of its child
    // elements in order, with the marks for spaces, tabs and line breaks as what they stand for.
    static void _readString(pugi::xml_node element, std::string& text);

    CellStyleMap _cellStylesByName;
    std::vector<ReadCell> _rowCells;  // reused from row to row
    TableInProgress _table;
    bool _streamed = false;
};

}  // namespace kelvo
