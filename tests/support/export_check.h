#pragma once

#include <string>

#include "kelvo/read_options.h"

namespace kelvo::testing {

// Exports the file's sheets as they are read (Spreadsheet::exportTsv) and reads it whole
// (readSync, then toTsv of each sheet): "" when both give the same sheets with the same bytes, or
// both fail with the same code and message; else what differs.
std::string exportDiffersFromRead(const std::string& path, const ReadOptions& options = {});

}  // namespace kelvo::testing
