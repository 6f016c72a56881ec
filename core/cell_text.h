#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// The one rule for the text of a sheet cell, which every reader applies as it makes a cell and the
// sheet applies to rows it is given: line feeds become "&hrt", tabs "&tab;", the text is trimmed,
// runs of spaces become one, and one leading soft hyphen is dropped. Cleaning a clean text changes
// nothing; cleaning twice may (a text "&hrt" is not made back), so each cell is cleaned once.

// The cleaned text.
std::string cleanedCell(std::string_view text);

// Cleans the text in place. The most common texts are found to need no change without allocating.
void cleanCell(std::string& cell);

// Whether cleanCell would change the text.
bool needsCleaning(std::string_view cell) noexcept;

// True when the line holds no `quote` and cleanCell would change none of the fields between its
// `separator`s. One pass over a whole line of delimited text instead of one check per field; it may
// answer false for clean fields (a byte above ASCII, a control character) and leaves those to
// needsCleaning.
bool fieldsNeedNoCleaning(std::string_view line, char separator, char quote) noexcept;

}  // namespace kelvo
