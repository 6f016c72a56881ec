#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <iterator>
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
class OdsDecoder : public SpreadsheetDecoder {
public:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    // Node-based, so the styles that the tables point to never move.
    using CellStyleMap = std::unordered_map<std::string, CellStyle, NameHash, std::equal_to<>>;

    // Decodes the whole document; throws on the first fault.
    explicit OdsDecoder(ZipArchive archive);

    // The background colours of the named cell styles of "content.xml".
    const CellStyleMap& cellStylesByName() const noexcept { return _cellStylesByName; }

private:
    // A cell element with its value, read once for both the trailing-cell test and the row.
    struct ReadCell {
        pugi::xml_node element;
        CellValue value;
    };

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

    void _parseContent();
    // One walk over the whole document finds the styles, the tables and each table's rows (a walk
    // over a large part costs as much as reading its rows, so it is done once).
    static ContentElements _findElements(const XmlDocument& document);
    void _parseStyles(const std::vector<pugi::xml_node>& styleElements);
    void _parseTable(const std::vector<pugi::xml_node>& rowElements, const std::string& tableName);

    // Reads every cell of the row once into `cells` and gives how many of them to keep: up to and
    // including the last one with a value (0 for a row without value).
    std::size_t _readRowCells(pugi::xml_node rowElement, std::vector<ReadCell>& cells) const;
    // Appends the row, built from its kept cells, as many times as it is repeated.
    void _parseRow(pugi::xml_node rowElement, SpreadsheetTable& table, std::span<ReadCell> keptCells) const;
    static CellElements _findCells(pugi::xml_node rowElement) noexcept { return CellElements(rowElement); }
    static std::int64_t _getRowRepeated(pugi::xml_node rowElement);

    // Appends the cell's value (already read) and style as many times as the cell is repeated.
    void _parseCell(pugi::xml_node cellElement, CellValue value, SpreadsheetTable& table, ValueRow& rowValues,
                    CellStyleRow& rowStyles) const;
    static std::int64_t _getCellRepeated(pugi::xml_node cellElement);

    static CellValue _readCell(pugi::xml_node cellElement);
    // Appends the element's text: its text nodes ("\r\n" as "\n") and the text of its child
    // elements in order, with the marks for spaces, tabs and line breaks as what they stand for.
    static void _readString(pugi::xml_node element, std::string& text);

    CellStyleMap _cellStylesByName;
    std::vector<ReadCell> _rowCells;  // reused from row to row
};

}  // namespace kelvo
