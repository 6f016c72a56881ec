#include "spreadsheet/decoder/row_converter.h"

#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {

Style RowConverter::_styleOf(std::size_t column, CellStyleRef cellStyle) {
    if (cellStyle == nullptr) return Style::defaultStyle();
    if (column >= _lastOfColumn.size()) {
        _lastOfColumn.resize(column + 1, nullptr);
        _lastStyleOfColumn.resize(column + 1, Style::defaultStyle());
    }
    if (cellStyle == _lastOfColumn[column]) return _lastStyleOfColumn[column];
    auto [it, inserted] = _converted.try_emplace(cellStyle);
    if (inserted) it->second = Style(cellStyle->foreground(), cellStyle->background(), false, false);
    _lastOfColumn[column] = cellStyle;
    _lastStyleOfColumn[column] = it->second;
    return it->second;
}

void RowConverter::convert(ValueRow* values, CellStyleRow* cellStyles, std::size_t columns, Row& texts,
                           StyleRow& styles, bool textsCleaned) {
    texts.reserve(columns);
    styles.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        styles.push_back(_styleOf(c, cellStyles != nullptr && c < cellStyles->size() ? (*cellStyles)[c] : nullptr));
        if (values == nullptr || c >= values->size()) {
            texts.emplace_back();
            continue;
        }
        if (auto* text = std::get_if<std::string>(&(*values)[c])) {
            texts.push_back(std::move(*text));
            // Cleaned while the text is at hand, rather than in a pass of its own over the sheet.
            if (!textsCleaned) Sheet::cleanCell(texts.back());
        } else {
            // The text of a number or a truth value never needs cleaning.
            texts.push_back(SpreadsheetDecoder::valueToText((*values)[c]));
        }
    }
}

}  // namespace kelvo
