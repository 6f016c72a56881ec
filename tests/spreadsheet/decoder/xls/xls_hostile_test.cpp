// Damaged and hostile binary workbooks: each is refused with an error that says what is wrong, after
// work and memory bounded by the file and the limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xls/records.h"
#include "tests/support/decoded.h"
#include "tests/support/xls_builder.h"

namespace kelvo {
namespace {

using test::biffCell;
using test::biffDefaultXfs;
using test::biffRecord;
using test::biffString;
using test::CompoundDocument;
using test::f64le;
using test::makeCompoundDocument;
using test::makeXls;
using test::patchU32;
using test::u16le;
using test::u32le;

// Row and column count from zero here, while the error messages count from one: number(0, 256) is
// reported as row 1, column 257. XF 16 is the last of the 17 default records, so 17 is the first
// index out of range.
std::string number(std::uint16_t row, std::uint16_t column, std::uint16_t xf = 16) {
    return biffRecord(biff::kNumber, biffCell(row, column, xf) + f64le(1));
}

// The extra globals follow the default XF records, and the default cell is a sound one, so a case
// can damage one part and leave the other readable.
std::string xlsWith(const std::string& globals, const std::string& cells = number(0, 0)) {
    return makeXls(biffDefaultXfs() + globals, {{"S", cells}});
}

// A compound document around a small workbook, damaged by `damage`.
std::string damagedContainer(const std::function<void(CompoundDocument&)>& damage) {
    // The damage is done to the finished bytes. The sector numbers and offsets kept in the
    // document still describe the sound layout, so a patch hits exactly the field it aims at.
    CompoundDocument document =
        makeCompoundDocument({{"Workbook", test::biffWorkbookStream(biffDefaultXfs(), {{"S", number(0, 0)}})}});
    damage(document);
    return document.bytes;
}

// One kind of damage, with the function that builds its file and the text its error must contain.
struct Case {
    const char* name;
    std::function<std::string()> file;
    const char* message;  // a part of the error's message
};

// Gives the error's text, or "(no error)" when the workbook reads. Only std::runtime_error counts
// as a refusal; an exception of another type leaves this function and fails the test.
std::string errorOf(const std::string& file) {
    try {
        test::decodeTables(file);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(XlsHostile, EachDamageIsAClearError) {
    const std::vector<Case> cases = {
        // The container.
        {"stream chain that loops",
         [] {
             return damagedContainer([](CompoundDocument& d) {
                 // The FAT entry of a sector holds the number of the next one in the chain. Here
                 // the fourth sector of the workbook stream leads back to its first, so following
                 // the links alone would never end.
                 const std::uint32_t first = d.firstSectors[0];
                 patchU32(d.bytes, d.fatEntryOffset(first + 3), first);
             });
         },
         "compound document"},
        {"stream chain that runs past the file",
         [] {
             return damagedContainer(
                 [](CompoundDocument& d) { patchU32(d.bytes, d.fatEntryOffset(d.firstSectors[0] + 2), 90000); });
         },
         "compound document"},
        {"stream size beyond the file",
         [] {
             // Entry 0 of the directory is the root, so entry 1 is the workbook stream, and its
             // size is kept 120 bytes into the entry. A size close to 2 GiB makes the stream
             // impossible to open, which is reported as if it were absent.
             return damagedContainer(
                 [](CompoundDocument& d) { patchU32(d.bytes, d.directoryEntryOffset(1) + 120, 0x7FFFFF00); });
         },
         "compound document: no \"Workbook\""},
        {"FAT sector count beyond the file",
         [] { return damagedContainer([](CompoundDocument& d) { patchU32(d.bytes, 44, 0x00FFFFFF); }); },
         "compound document"},
        {"DIFAT chain that loops",
         [] {
             return damagedContainer([](CompoundDocument& d) {
                 patchU32(d.bytes, 44, 200);  // more FAT sectors than the header holds: the rest in DIFAT sectors
                 // Offset 68 of the header names the first DIFAT sector and offset 72 tells how
                 // many there are. The last four bytes of such a sector, at 508 of 512, name the
                 // next one; here the sector names itself.
                 patchU32(d.bytes, 68, d.firstSectors[0]);
                 patchU32(d.bytes, 72, 1);
                 patchU32(d.bytes, CompoundDocument::sectorOffset(d.firstSectors[0]) + 508, d.firstSectors[0]);
             });
         },
         "compound document"},
        {"no workbook stream",
         [] {
             // The container is sound and only the stream's name is wrong, so the refusal must
             // come from the search for the workbook.
             return makeCompoundDocument({{"Other", "x"}}).bytes;
         },
         "no \"Workbook\" or \"Book\" stream"},
        {"encrypted package",
         [] {
             return makeCompoundDocument({{"EncryptedPackage", "x"}}).bytes;
         },
         "an encrypted workbook (\"EncryptedPackage\")"},
        // The records.
        {"encrypted workbook", [] { return xlsWith(biffRecord(biff::kFilePass, std::string(6, '\1'))); },
         "the workbook is encrypted (FILEPASS record)"},
        {"BIFF4",
         [] {
             // The old BOF record sits inside a container here, unlike the raw files further down,
             // and the message is worded differently.
             return makeCompoundDocument({{"Workbook", biffRecord(biff::kBof4, std::string(6, '\0'))}}).bytes;
         },
         "a BIFF4 workbook (Excel 4)"},
        // Excel 2 to 4 files are their records alone, without a container.
        {"raw Excel 4 worksheet",
         [] { return biffRecord(biff::kBof4, u16le(0) + u16le(0x0010) + u16le(0)) + biffRecord(biff::kEof, ""); },
         "an Excel 4 worksheet (BIFF4), which is not read"},
        {"raw Excel 3 worksheet", [] { return biffRecord(biff::kBof3, u16le(0) + u16le(0x0010) + u16le(0)); },
         "an Excel 3 worksheet (BIFF3), which is not read"},
        {"raw Excel 4 workbook", [] { return biffRecord(biff::kBof4, u16le(0) + u16le(0x0100) + u16le(0)); },
         "an Excel 4 workbook (BIFF4), which is not read"},
        {"raw Excel 2 worksheet", [] { return biffRecord(biff::kBof2, u16le(2) + u16le(0x0010)); },
         "an Excel 2 worksheet (BIFF2), which is not read"},
        {"a BIFF4 BOF whose length runs past the file",
         [] { return u16le(biff::kBof4) + u16le(6) + u16le(0) + "\x10"; }, "it is of no kind that is read"},
        {"unknown BIFF version",
         [] {
             // The record id is the one BIFF5 and BIFF8 share, so the version in the first two
             // bytes of its body has to tell that this is neither.
             return makeCompoundDocument({{"Workbook", biffRecord(biff::kBof, u16le(0x0400) + u16le(5))}}).bytes;
         },
         "BIFF version 0x0400"},
        {"record longer than its stream", [] { return xlsWith(u16le(0x1234) + u16le(0xFFFF)); },
         "record 0x1234 at offset 428 of 65535 bytes runs past the end of the stream"},
        {"globals without EOF",
         [] {
             // With version 0x0600 the same record is accepted, and reading goes on until the
             // stream ends.
             return makeCompoundDocument({{"Workbook", biffRecord(biff::kBof, u16le(0x0600) + u16le(5))}}).bytes;
         },
         "the workbook globals end without an EOF record"},
        {"record too short", [] { return xlsWith(biffRecord(biff::kXf, "ab")); }, "record 0x00E0 at offset"},
        {"SST count that lies", [] { return xlsWith(biffRecord(biff::kSst, u32le(5) + u32le(5) + biffString("one"))); },
         "declares 5 strings, its records hold 1"},
        {"SST string beyond its CONTINUE records",
         [] {
             // The string declares 60 characters. The SST record holds three and the CONTINUE
             // three more after its own option byte, so 54 are missing when the records end.
             return xlsWith(biffRecord(biff::kSst, u32le(1) + u32le(1) + u16le(60) + '\0' + "abc") +
                            biffRecord(biff::kContinue, std::string("\0def", 4)));
         },
         "characters run past the end of the record and its CONTINUE records"},
        {"palette of too many colours", [] { return xlsWith(biffRecord(biff::kPalette, u16le(57))); },
         "PALETTE of 57 colours, more than 56"},
        {"unknown code page",
         [] {
             // The last argument of makeXls asks for a BIFF5 stream, whose XF records have 16
             // bytes, so the default BIFF8 ones cannot be used.
             std::string xfs;
             for (int i = 0; i < 17; ++i) xfs += biffRecord(biff::kXf, std::string(16, '\0'));
             return makeXls(biffRecord(biff::kCodePage, u16le(1)) + xfs, {{"S", ""}}, true);
         },
         "code page 1 (CODEPAGE record) is not known"},
        {"two sheets on the same records",
         [] {
             std::string stream =
                 test::biffWorkbookStream(biffDefaultXfs(), {{"A", number(0, 0)}, {"B", number(0, 0)}});
             // The bytes 85 00 are the little-endian id of a BOUNDSHEET record. The second search
             // starts one byte further on, or it would find the first sheet's record again.
             const std::size_t first = stream.find(std::string("\x85\x00", 2));
             const std::size_t second = stream.find(std::string("\x85\x00", 2), first + 1);
             // After the four bytes of id and length, the body begins with the offset at which the
             // sheet starts. Copying A's offset into B's record points both at 458, and B is
             // refused because A's 42 bytes, up to 500, are already read.
             stream.replace(second + 4, 4, stream.substr(first + 4, 4));
             return makeCompoundDocument({{"Workbook", stream}}).bytes;
         },
         "sheet 'B' starts at offset 458, inside records already read (458 to 500)"},
        {"sheet that starts inside the globals",
         [] {
             std::string stream = test::biffWorkbookStream(biffDefaultXfs(), {{"A", number(0, 0)}});
             // Offset 20 lies within the globals, which are read from 0 on. The expected message
             // stops before the end of that range, so it does not depend on the length of the
             // globals.
             patchU32(stream, stream.find(std::string("\x85\x00", 2)) + 4, 20);
             return makeCompoundDocument({{"Workbook", stream}}).bytes;
         },
         "sheet 'A' starts at offset 20, inside records already read (0 to"},
        // The cells.
        {"column beyond the grid", [] { return xlsWith("", number(0, 256)); },
         "cell at row 1, column 257 beyond the grid of 65536 rows by 256 columns"},
        {"shared string beyond the table",
         [] { return xlsWith("", biffRecord(biff::kLabelSst, biffCell(2, 1, 16) + u32le(3))); },
         "sheet 'S', cell B3: shared string index 3 is not in the table of 0 strings"},
        {"XF beyond the records", [] { return xlsWith("", number(0, 0, 17)); },
         "sheet 'S', cell A1: XF index 17 is not among the 17 XF records"},
        {"number that is not finite",
         [] { return xlsWith("", biffRecord(biff::kNumber, biffCell(0, 0, 16) + u32le(0) + u32le(0x7FF00000))); },
         "sheet 'S', cell A1: the number is not finite"},
        {"formula text without its STRING record",
         [] {
             // A result that ends in FF FF is not a number, and a first byte of 0 says that the
             // text follows in a STRING record. The sheet has none. The length 8 is given because
             // the literal holds zero bytes, at which it would otherwise be cut.
             return xlsWith("", biffRecord(biff::kFormula, biffCell(0, 0, 16) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) +
                                                               std::string(6, '\0')));
         },
         "sheet 'S', cell A1: the formula's STRING record is missing"},
        {"error code that is not known",
         [] { return xlsWith("", biffRecord(biff::kBoolErr, biffCell(0, 0, 16) + "\x05\x01")); },
         "sheet 'S', cell A1: error code 0x0005 is not known"},
    };
    for (const Case& c : cases) {
        // The file is built here, outside the try block of errorOf, so an error in building it
        // cannot pass for a refusal by the reader.
        const std::string message = errorOf(c.file());
        EXPECT_THAT(message, ::testing::HasSubstr(c.message)) << c.name;
        EXPECT_NE(message, "(no error)") << c.name;
    }
}

// libgsf ends a directory chain where it meets itself; the entries it has read are whole, and the
// workbook reads.
TEST(XlsHostile, DirectoryChainThatLoopsEndsWhereItMeetsItself) {
    // The directory sector's FAT entry names the sector itself, so the chain meets itself after
    // one sector. The workbook's entry is in that sector and is still found.
    const std::string file = damagedContainer(
        [](CompoundDocument& d) { patchU32(d.bytes, d.fatEntryOffset(d.directorySector), d.directorySector); });
    EXPECT_EQ(test::decodeTables(file)->tables().size(), 1u);
}

// libgsf tells of a damaged container in GLib's log too. The reader prints nothing: what was logged
// joins the error that follows, and goes nowhere when the workbook reads.
TEST(XlsHostile, TheContainerLogGoesIntoTheErrorNotToStandardError) {
    // Both files are prepared before the capture starts, so only the two reads run inside it. One
    // read fails and the other succeeds, which covers both ways the log can go.
    const std::string damaged =
        readBytes(File(std::string(KELVO_TEST_DATA_DIR) + "/fuzz/xls/container_warning_on_stderr.xls"));
    const std::string loopingDirectory = damagedContainer(
        [](CompoundDocument& d) { patchU32(d.bytes, d.fatEntryOffset(d.directorySector), d.directorySector); });
    ::testing::internal::CaptureStderr();
    const std::string message = errorOf(damaged);
    const std::string whenRead = errorOf(loopingDirectory);
    // This call also ends the capture, so it has to come after both reads.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(message, ::testing::StartsWith("compound document: stream \"Workbook\" cannot be opened (libgsf: "));
    // Two logged messages are joined by a semicolon, in the order given here, inside the brackets
    // that the start of the error opens.
    EXPECT_THAT(message, ::testing::HasSubstr("failure reading block 44 for 'Workbook'; Unable to get child[2]"));
    EXPECT_EQ(whenRead, "(no error)");
}

}  // namespace
}  // namespace kelvo
