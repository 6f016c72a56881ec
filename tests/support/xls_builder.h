#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Builds binary workbooks in memory: BIFF records, workbook streams and the compound document around
// them, so that tests and fuzz seeds need no binary fixtures, and can damage them where they choose.
namespace kelvo::test {

std::string u16le(std::uint16_t value);
std::string u32le(std::uint32_t value);
std::string f64le(double value);

// A record: type, length, data.
std::string biffRecord(std::uint16_t type, std::string_view data);
// The row, column and XF index that every cell record starts with.
std::string biffCell(std::uint16_t row, std::uint16_t column, std::uint16_t xf);
// A BIFF8 string with a 16-bit count: compressed (one byte a character) or UTF-16.
std::string biffString(std::string_view latin1);
std::string biffString(std::u16string_view text);
// An XF record (BIFF8) of the format id and fill (pattern 0 none, 1 solid; colour indexes).
std::string biffXf(std::uint16_t formatId, std::uint8_t pattern = 0, std::uint8_t foreground = 64,
                   std::uint8_t background = 65);
// The 16 style XF records a workbook starts with, and one cell XF of the General format: XF 0 to 16.
std::string biffDefaultXfs();

struct BiffSheetSpec {
    std::string name;
    std::string records;    // between the sheet's BOF and EOF
    std::uint8_t kind = 0;  // of the BOUNDSHEET record: 0 worksheet, 2 chart
};

// A BIFF8 (or BIFF5, with `biff5`) workbook stream: BOF, the globals records given, one BOUNDSHEET a
// sheet, EOF, then each sheet's substream. BIFF5 sheet names are written as bytes.
std::string biffWorkbookStream(std::string_view globals, const std::vector<BiffSheetSpec>& sheets, bool biff5 = false);

struct CfbStream {
    std::string name;
    std::string bytes;
};

// A compound document (version 3, 512-byte sectors) holding the streams, each in regular sectors and
// padded to 4096 bytes at least. Its layout, for tests that damage it: the header, then `fatSectors`
// FAT sectors, the directory sectors, and the streams one after the other.
struct CompoundDocument {
    std::string bytes;
    std::uint32_t fatSectors = 0;
    std::uint32_t directorySector = 0;
    std::vector<std::uint32_t> firstSectors;  // of each stream

    // Where sector `sector` starts, and where the FAT entry of a sector or a directory entry lies.
    static std::size_t sectorOffset(std::uint32_t sector) { return 512 + std::size_t{512} * sector; }
    std::size_t fatEntryOffset(std::uint32_t sector) const { return sectorOffset(sector / 128) + 4 * (sector % 128); }
    std::size_t directoryEntryOffset(std::uint32_t entry) const {
        return sectorOffset(directorySector) + std::size_t{128} * entry;
    }
};
CompoundDocument makeCompoundDocument(const std::vector<CfbStream>& streams);

// A whole .xls file: a compound document with the stream "Workbook" (or "Book" for BIFF5).
std::string makeXls(std::string_view globals, const std::vector<BiffSheetSpec>& sheets, bool biff5 = false);

// Overwrites four bytes at `offset` with a little-endian value.
void patchU32(std::string& bytes, std::size_t offset, std::uint32_t value);

}  // namespace kelvo::test
