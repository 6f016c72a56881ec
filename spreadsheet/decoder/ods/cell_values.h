#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/error.h"
#include "spreadsheet/decoder/cell_value.h"

// The rules that make an OpenDocument cell's value from what its element holds, shared by the two
// readings of content.xml (streamed and as one document tree).
namespace kelvo::ods {

// A failure inside one cell, raised with its column (counted from 1); the decoder adds the row and
// the table.
class CellError : public Error {
public:
    CellError(std::int64_t cellColumn, const std::string& message, ErrorCode code = ErrorCode::invalidContent)
        : Error(code, message), column(cellColumn) {}
    std::int64_t column;
};

// A cell with its value, read once for both the trailing-cell test and the row. The views point into
// the text or the tree the cell was read from, which stay until the row is done.
struct Cell {
    std::optional<std::string_view> repeated;   // "table:number-columns-repeated"
    std::optional<std::string_view> styleName;  // "table:style-name"
    // "table:number-columns-spanned" and "table:number-rows-spanned": a merged range from here.
    std::optional<std::string_view> columnsSpanned, rowsSpanned;
    CellValue value;
};

// Equality with a literal, compared inline: names are compared for every attribute of every cell.
template <std::size_t N>
bool is(std::string_view text, const char (&literal)[N]) noexcept {
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

std::string quoted(std::string_view text);

// The attributes that make a cell's value, gathered in one pass (the first of a repeated name wins).
struct ValueAttributes {
    void take(std::string_view name, std::string_view text) noexcept {
        std::optional<std::string_view>* slot = nullptr;
        if (name.size() > 7 && std::memcmp(name.data(), "office:", 7) == 0) {
            name.remove_prefix(7);
            slot = is(name, "value-type")      ? &type
                   : is(name, "value")         ? &value
                   : is(name, "boolean-value") ? &booleanValue
                   : is(name, "date-value")    ? &dateValue
                   : is(name, "time-value")    ? &timeValue
                                               : nullptr;
        } else if (is(name, "table:formula")) {
            slot = &formula;
        }
        if (slot != nullptr && !*slot) *slot = text;
    }

    std::string_view required(const std::optional<std::string_view>& attribute, std::string_view name) const;

    std::string_view elementName;
    std::optional<std::string_view> type, value, booleanValue, dateValue, timeValue, formula;
};

// Whether the value type gives the value, rather than the paragraphs.
bool hasTypedValue(const ValueAttributes& attributes) noexcept;
// The value that the value type gives, for a cell with hasTypedValue.
CellValue typedValue(const ValueAttributes& attributes);

// The text marks: a space ("text:s", as many as its "text:c"), a tab and a line break.
bool isMarkName(std::string_view name) noexcept;
// Appends what the text mark of this name stands for; `count` is a space mark's "text:c".
void appendMarkText(std::string_view name, std::optional<std::string_view> count, std::string& out);
// Appends character data, its references already decoded, with every "\r\n" as "\n".
void appendText(std::string_view text, std::string& out);

// A repeat count read for locating an error only: an unreadable count counts as one.
std::int64_t lenientRepeat(std::optional<std::string_view> text);
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept;
// The column of the last of the cells read so far in a row.
std::int64_t columnOfLast(const std::vector<Cell>& cells);

}  // namespace kelvo::ods
