#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "spreadsheet/decoder/ods/content.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {

// Reads OpenDocument spreadsheets: every "table:table" of "content.xml" becomes one table, with
// repeated rows and cells expanded, trailing rows and cells without value dropped unexpanded, values
// typed by "office:value-type" and background colours taken from the cell styles of "content.xml".
// Element and attribute names are matched as written, prefix included.
//
// "content.xml" is read as a stream (ods::readContentStream), never held whole; a document the stream
// cannot serve with the same result is read again as one document tree. The sheets go to the
// WorkbookSink once the whole document has been read, since the stream may give up at its end.
class OdsDecoder : public SpreadsheetDecoder, private ods::ContentHandler {
public:
    // Decodes the whole document; throws on the first fault.
    OdsDecoder(ZipArchive archive, WorkbookSink& sheets, const detail::ReadTuning& tuning = {},
               const ReadOptions& options = {});

    // Whether the tables came from the stream rather than from a tree of the whole document.
    bool streamed() const noexcept { return _streamed; }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    // Node-based, so the styles that the tables point to never move.
    using CellStyleMap = std::unordered_map<std::string, CellStyle, NameHash, std::equal_to<>>;

    // A row without value waiting for a later row with one; only its repeat count is needed.
    struct EmptyRow {
        std::optional<std::string> repeated;  // the "table:number-rows-repeated" text
    };
    // A table read whole, its rows in a sink.
    struct ReadTable {
        std::string name;
        std::unique_ptr<RowSink> rows;
        SpreadsheetTable table;  // the sizes
        SheetLayout layout;
    };
    // The table being read, row by row.
    struct TableInProgress {
        SpreadsheetTable table;  // the sizes; the rows go to the sink
        std::unique_ptr<RowSink> rows;
        std::string name;
        std::size_t position = 0;  // of the table among the document's tables, from 1
        // Rows without value since the last row with one. They are appended once a later row holds
        // a value; those still waiting at the end are the trailing empty rows, never expanded.
        std::vector<EmptyRow> emptyRows;
        // When the layout is gathered: where the next row and column element start, and the layout.
        std::int64_t nextRow = 0;
        std::int64_t nextColumn = 0;
        SheetLayout layout;
    };

    void _readContent();
    bool _parseContentStreamed();
    void _parseContentDocument();

    // ods::ContentHandler: the elements of content.xml, in document order.
    void style(const ods::StyleFields& fields) override;
    void beginTable(std::optional<std::string_view> name, std::optional<std::string_view> styleName) override;
    void column(std::optional<std::string_view> repeated, std::optional<std::string_view> visibility) override;
    void row(std::optional<std::string_view> repeated, std::optional<std::string_view> visibility,
             std::vector<ods::Cell>& cells, std::size_t kept) override;
    [[noreturn]] void cellFailed(const ods::CellError& error) override;
    void endTable() override;

    [[noreturn]] void _failCell(std::int64_t row, const ods::CellError& error) const;
    // Places the row, built from its kept cells, as many times as it is repeated.
    void _placeRow(std::optional<std::string_view> repeated, TableInProgress& table,
                   std::span<ods::Cell> keptCells) const;
    // Places the built row as many times as the repeat count text says (once without one).
    void _appendRow(std::optional<std::string_view> repeated, TableInProgress& table, ValueRow rowValues,
                    CellStyleRow rowStyles) const;
    // Appends the cell's value (already read) and style as many times as the cell is repeated.
    void _parseCell(ods::Cell& cell, SpreadsheetTable& table, ValueRow& rowValues, CellStyleRow& rowStyles) const;

    ZipArchive _archive;
    WorkbookSink& _sheets;
    detail::ReadTuning _tuning;
    CellStyleMap _cellStylesByName;
    // The table styles that say "table:display" false, when the layout is gathered.
    std::unordered_set<std::string, NameHash, std::equal_to<>> _hiddenTableStyles;
    TableInProgress _table;
    std::vector<ReadTable> _read;
    bool _streamed = false;
};

}  // namespace kelvo
