#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvo {

// The formats a workbook can be read as.
enum class Format : std::uint8_t { xlsx, xlsm, xlsb, xls, ods, csv, tsv };

// Every format, in the order of the supported extensions.
const std::vector<Format>& allFormats();

// The extension that names the format: "xlsx", "xlsm", "xlsb", "xls", "ods", "csv", "tsv".
std::string_view extensionOf(Format format) noexcept;

// The format an extension names, compared in lower case; no value for any other extension.
std::optional<Format> formatOfExtension(std::string_view extension);

}  // namespace kelvo
