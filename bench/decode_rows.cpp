// Decodes a workbook into a sink that drops every row, as an export that writes rows as they come
// does: the decoder's own time and memory, without a grid. Run it under `/usr/bin/time -v` for the
// peak resident size; it prints the resident size once the file is read, and with --strings-only the
// size with the XLSX shared strings held, so that what the decoder adds can be told apart.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "core/parallel.h"
#include "core/zip_archive.h"
#include "kelvo/file.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xlsx/package.h"
#include "spreadsheet/decoder/xlsx/shared_strings.h"

namespace {

// Counts the rows and cells it is given and keeps none.
class DroppingSink final : public kelvo::RowSink {
public:
    std::unique_ptr<kelvo::RowSink> emptyLikeThis() const override { return std::make_unique<DroppingSink>(); }
    bool wantsCleanTexts() const noexcept override { return true; }  // as the TSV export
    std::size_t rowCount() const noexcept override { return _rows; }
    void addPlacesUpTo(std::size_t size) override { _rows = size; }
    void addPlace() override { ++_rows; }
    void storeRow(kelvo::ValueRow& values, kelvo::CellStyleRow&) override { cells += values.size(); }
    void takeRow(kelvo::RowSink& other, std::size_t) override {
        ++_rows;
        cells += static_cast<DroppingSink&>(other).cells;  // a stretch's cells count with its first row
        static_cast<DroppingSink&>(other).cells = 0;
    }
    void finish(std::int64_t, std::int64_t) override {}

    std::uint64_t cells = 0;

private:
    std::size_t _rows = 0;
};

class DroppingWorkbook final : public kelvo::WorkbookSink {
public:
    std::unique_ptr<kelvo::RowSink> newRows() const override { return std::make_unique<DroppingSink>(); }
    void addSheet(const std::string& name, std::unique_ptr<kelvo::RowSink> rows, std::int64_t usedRows,
                  std::int64_t usedColumns) override {
        std::cout << "sheet '" << name << "': " << usedRows << " x " << usedColumns << ", "
                  << static_cast<DroppingSink&>(*rows).cells << " cells\n";
    }
};

// A line of /proc/self/status, such as "VmRSS".
std::string status(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key + ":")) return line.substr(key.size() + 1);
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    kelvo::detail::ReadTuning tuning;
    kelvo::ReadOptions options;
    bool stringsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bounded") == 0) {
            tuning.boundedMemory = true;
        } else if (std::strcmp(argv[i], "--strings-only") == 0) {
            stringsOnly = true;
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            options.threads = static_cast<unsigned>(std::stoul(argv[++i]));
        } else {
            path = argv[i];
        }
    }
    if (path.empty()) {
        std::cerr << "usage: decode_rows [--bounded] [--threads N] [--strings-only] FILE\n";
        return 2;
    }
    try {
        const kelvo::FileBytes bytes = kelvo::readBytesInParts(kelvo::File(path));
        std::cout << "file read: VmRSS" << status("VmRSS") << "\n";
        const kelvo::ThreadCap cap(options.threads);
        const auto start = std::chrono::steady_clock::now();
        if (stringsOnly) {
            const kelvo::ZipArchive archive = kelvo::ZipArchive::borrowing(bytes.view());
            const kelvo::XlsxRelationships relationships = kelvo::XlsxRelationships::read(archive);
            if (!relationships.sharedStringsTarget) throw std::runtime_error("no shared strings");
            const kelvo::StringTable strings = kelvo::readXlsxSharedStrings(
                archive, relationships.partName(*relationships.sharedStringsTarget), tuning, true);
            std::cout << strings.size() << " shared strings held: VmRSS" << status("VmRSS") << "\n";
        } else {
            DroppingWorkbook sheets;
            kelvo::SpreadsheetDecoder::decode(bytes.view(), sheets, tuning, options);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::cout << "decoded in " << took.count() << " s; VmHWM" << status("VmHWM") << "\n";
    } catch (const std::exception& error) {
        std::cerr << "decode_rows: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
