#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>

#include "core/xml_scanner.h"
#include "spreadsheet/decoder/sheet_layout.h"

// What a worksheet part says about its layout beside its cells, read alike from the stream and from
// the tree: hidden rows ("hidden" of "row"), hidden columns ("col" of "cols") and merged ranges
// ("mergeCell" of "mergeCells"). Kept apart from the rows' reading, whose code it would otherwise
// crowd. Values that do not read hide or merge nothing.
namespace kelvo {

// Whether the row just started (streamed) or the row element is hidden: "1" or "true".
bool isHiddenXlsxRow(const XmlScanner& scanner, std::string& scratch);
bool isHiddenXlsxRow(pugi::xml_node row);
// Adds row `row` (from 0) to the hidden rows, as one span with the run it ends.
void addHiddenXlsxRow(std::int64_t row, SheetLayout& layout);

// From the scanner just past the start of "cols" or "mergeCells", to its end; false when the scan
// needs the tree.
bool streamXlsxHiddenColumns(XmlScanner& scanner, SheetLayout& layout);
bool streamXlsxMergedRanges(XmlScanner& scanner, SheetLayout& layout);
// The same, from every "cols" and "mergeCells" child of the tree's "worksheet".
void readXlsxLayout(pugi::xml_node worksheet, SheetLayout& layout);

}  // namespace kelvo
