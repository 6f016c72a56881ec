/*
 * Exercises the public Spreadsheet class from its constructor to its exports, and two sheet sinks
 * behind the decoder. Sheets come in three ways: put by hand into book.sheets, read from files by
 * readSync, or decoded from memory by fromBytes. They go out as TSV through writeSync, writeTsv or
 * exportTsv, and toTsv serves as the reference text that the other ways must match byte for byte.
 * Small workbooks are built here as zip archives, so that each odd grid shape stands in the test
 * that needs it. Tests that write keep their files in a TempDir of their own and share no state.
 */
#include "kelvo/spreadsheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <span>
#include <stdexcept>

#include "kelvo/format.h"
#include "kelvo/text.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/sheet_sink.h"
#include "spreadsheet/tsv_sink.h"
#include "tests/support/export_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace kelvo {
namespace {

// Only the constructor runs here, so the paths in the table need no files behind them: the format
// is judged from the name alone. The expectations inside do not stop the test, and an exception
// other than Error passes through to the caller.
std::string refusal(const std::string& path) {
    try {
        Spreadsheet{File(path)};
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::unsupportedFormat);
        EXPECT_EQ(error.path(), path);
        return error.what();
    }
    // Reached only when the constructor threw nothing, so this word cannot hide a refusal.
    return "accepted";
}

// What counts is the text after the last dot of the file name. "report.tar.xlsx" therefore passes
// and "book.xlsx.bak" does not, the dot in "dir.xlsx/book" belongs to the directory, and "book."
// with nothing after its dot is answered like a name without an extension.
TEST(Spreadsheet, ChecksTheExtensionIgnoringCase) {
    struct Case {
        const char* path;
        const char* answer;
    };
    for (const Case& c : {
             Case{"BOOK.XLSX", "accepted"},
             Case{"a.Xlsm", "accepted"},
             Case{"report.tar.xlsx", "accepted"},
             Case{"x.ods", "accepted"},
             Case{"x.CSV", "accepted"},
             Case{"x.tsv", "accepted"},
             Case{"dir.xlsx/book",
                  "dir.xlsx/book has no extension that names its format; the formats read are .xlsx, "
                  ".xlsm, .xlsb, .xls, .ods, .csv and .tsv"},
             Case{"book.",
                  "book. has no extension that names its format; the formats read are .xlsx, .xlsm, .xlsb, "
                  ".xls, .ods, .csv and .tsv"},
             Case{"book.XLS", "accepted"},
             Case{"book.xlsb", "accepted"},
             Case{"book.numbers",
                  "book.numbers: the extension '.numbers' names no format that is read; the formats "
                  "read are .xlsx, .xlsm, .xlsb, .xls, .ods, .csv and .tsv"},
             Case{"book.xlsx.bak",
                  "book.xlsx.bak: the extension '.bak' names no format that is read; the formats "
                  "read are .xlsx, .xlsm, .xlsb, .xls, .ods, .csv and .tsv"},
         }) {
        // The whole message is compared, so a new format or a changed order in the list of formats
        // must be carried into these texts too.
        EXPECT_EQ(refusal(c.path), c.answer) << c.path;
    }
    EXPECT_EQ(Spreadsheet::getSupportedFileExtensions(),
              (std::vector<std::string>{"xlsx", "xlsm", "xlsb", "xls", "ods", "csv", "tsv"}));
}

// Sheets keep the order in which their names were first put. Putting "Sheet1" a second time
// changes its rows but leaves it ahead of "Other", so it is still the first sheet.
TEST(Spreadsheet, SheetLookup) {
    Spreadsheet book{File("b.xlsx")};
    EXPECT_TRUE(book.isEmpty());
    EXPECT_NE(book.getSheet("x"), book.getSheet("x"));  // a new empty sheet on every call
    book.sheets.put("Sheet1", std::make_shared<Sheet>(std::vector<Row>{{"a"}}));
    book.sheets.put("Other", std::make_shared<Sheet>());
    book.sheets.put("Sheet1", std::make_shared<Sheet>(std::vector<Row>{{"b"}}));  // replaces in place
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Sheet1", "Other"}));
    EXPECT_EQ(book.getFirstSheet()->data, (std::vector<Row>{{"b"}}));
    // Names are matched with their case: "sheet1" does not find "Sheet1" and yields an empty sheet
    // rather than a null pointer, which is why the result can be dereferenced at once.
    EXPECT_TRUE(book.getSheet("sheet1")->data.empty());
}

// A trailing ".tsv" of the target is taken off before "_S.tsv" is added, and other dots stay:
// "a.b.tsv" becomes "a.b_S.tsv", while "out" and "out.tsv" both give "out_S.tsv".
TEST(Spreadsheet, WritesTsvNamedAfterTargetAndSheet) {
    testing::TempDir dir;
    Spreadsheet book{File("b.xlsx")};
    book.sheets.put("S", std::make_shared<Sheet>(std::vector<Row>{{"a", "", "c"}, {"d", "e\rf"}}));
    book.sheets.put("Empty", std::make_shared<Sheet>());
    struct Case {
        const char* target;
        const char* output;
    };
    for (const Case& c : {Case{"out.tsv", "out_S.tsv"}, Case{"out", "out_S.tsv"}, Case{"a.b.tsv", "a.b_S.tsv"}}) {
        auto written = book.writeSync("S", File(dir.file(c.target)));
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].path(), dir.file(c.output));
        // Rows are padded to the widest one. The second row has two cells against three in the
        // first, so it ends in an extra tab. The carriage return inside a cell is kept as it is.
        EXPECT_EQ(testing::TempDir::read(written[0].path()), "a\t\tc\nd\te\rf\t\n");
    }
    // A name that matches no sheet gives an empty list, not an error, whereas a sheet that exists
    // but has no rows still gives a file, of zero bytes.
    EXPECT_TRUE(book.writeSync("s", File(dir.file("out.tsv"))).empty());
    auto empty = book.writeSync("Empty", File(dir.file("out.tsv")));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(empty[0].path()), 0u);
}

// The old file is longer than the new text on purpose: writing over it without cutting it would
// leave its tail behind "new".
TEST(Spreadsheet, ReplacesAnExportWholeAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    dir.write("out_S.tsv", "old content that is longer than the new one\n");
    Spreadsheet book{File("b.csv")};
    book.sheets.put("S", std::make_shared<Sheet>(std::vector<Row>{{"new"}}));
    book.writeSync("S", File(dir.file("out.tsv")));
    EXPECT_EQ(testing::TempDir::read(dir.file("out_S.tsv")), "new\n");
    // Counts the directory's entries. Exactly one may remain, the export itself, so a temporary
    // file left beside it would make this two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    // A missing target directory is not created; the writing fails instead.
    EXPECT_THROW(book.writeSync("S", File(dir.file("missing/out.tsv"))), std::runtime_error);
}

// The export is written in pieces, filled on two threads for a big sheet: a sheet of several
// megabytes, with rows of many lengths and one larger than a piece, must come out as toTsv gives it,
// and a sink that fails must end the writing with its error.
TEST(Spreadsheet, WritesABigSheetInPiecesAsToTsvGivesIt) {
    testing::TempDir dir;
    std::vector<Row> rows;
    // The second cell grows from 0 to 96 characters and starts again, so row ends fall at shifting
    // offsets and pieces are not cut at the same place in a row each time. The rows come to more
    // than five megabytes before the long one is added.
    for (int i = 0; i < 100000; ++i) rows.push_back({"K" + std::to_string(i), std::string(i % 97, 'x'), ""});
    // This row has one cell in a sheet three columns wide, so two padding tabs follow its three
    // mebibytes of text.
    rows.push_back({std::string(3u << 20, 'y')});  // one row larger than a piece
    Spreadsheet book{File("b.csv")};
    book.sheets.put("S", std::make_shared<Sheet>(std::move(rows)));
    const std::string whole = Spreadsheet::toTsv(*book.getSheet("S"));
    EXPECT_EQ(testing::TempDir::read(book.writeSync("S", File(dir.file("out.tsv")))[0].path()), whole);
    std::string pieces;
    Spreadsheet::writeTsv(*book.getSheet("S"), [&](std::string_view piece) { pieces += piece; });
    EXPECT_EQ(pieces, whole);
    // The sink fails on its second call rather than its first, so the error arises once writing is
    // under way. A count of exactly 2 afterwards shows that no further piece was handed over after
    // the exception.
    int calls = 0;
    EXPECT_THROW(Spreadsheet::writeTsv(*book.getSheet("S"),
                                       [&](std::string_view) {
                                           if (++calls == 2) throw std::runtime_error("disk full");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
}

// A workbook whose sheets each hold the sheetData given, named S1, S2, ...
std::string xlsxWithSheets(const std::vector<std::string>& sheetRows) {
    // Used twice: whole as the namespace of the r prefix, and as the beginning of each
    // relationship's Type, where "/worksheet" is appended.
    const std::string relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string sheets;
    std::string targets;
    std::vector<std::pair<std::string, std::string>> entries;
    // Counts from 1 because sheet names, ids and part names do, hence the i - 1 when taking the
    // rows. The second string given becomes sheet S2 with id rId2 in xl/worksheets/sheet2.xml.
    for (std::size_t i = 1; i <= sheetRows.size(); ++i) {
        const std::string n = std::to_string(i);
        sheets += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        targets += "<Relationship Id=\"rId" + n + "\" Type=\"" + relationships +
                   "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        entries.emplace_back("xl/worksheets/sheet" + n + ".xml",
                             "<worksheet><sheetData>" + sheetRows[i - 1] + "</sheetData></worksheet>");
    }
    // The entries include no shared strings or styles, so rows passed in must carry their text as
    // inline strings and cannot refer to a style.
    entries.emplace_back("xl/workbook.xml",
                         "<workbook xmlns:r=\"" + relationships + "\"><sheets>" + sheets + "</sheets></workbook>");
    entries.emplace_back("xl/_rels/workbook.xml.rels", "<Relationships>" + targets + "</Relationships>");
    return test::makeZip(entries);
}

// The rows are inserted as they are into a single table named T. They may use the office, table
// and text prefixes, which are declared on the root element here, and must already be well-formed
// XML.
std::string odsWithTable(const std::string& rows) {
    return test::makeZip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
         {"content.xml",
          R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
          R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
          R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
          R"(<table:table table:name="T">)" +
              rows + "</table:table></office:spreadsheet></office:body></office:document-content>"}},
        false);
}

// The export that builds no sheets must give the bytes toTsv gives for the sheets readSync reads, or
// the same failure: on every fixture, and on generated workbooks of the shapes where a grid is cut or
// padded (ragged rows, cells beyond the last value, cells that cleaning empties, sheets of nothing but
// empty cells, rows read in stretches on several threads).
TEST(Spreadsheet, ExportsAsReadingWholeGives) {
    std::vector<std::string> paths;
#ifdef NDEBUG
    // Every fixture takes minutes under the sanitizers: they check the generated shapes below and the
    // damaged files, the optimised build every fixture.
    for (const char* root : {KELVO_TEST_DATA_DIR, KELVO_SAMPLE_DATA_DIR}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            // The fuzz findings (bombs among them) take seconds each to read whole; the damaged-input
            // table compares their answers.
            if (entry.path().string().find("/fuzz/") != std::string::npos) continue;
            // The extension is lowered before it is looked up, so a fixture in capitals is not
            // passed over. Files whose extension names no format, such as scripts beside the
            // fixtures, are left out.
            if (entry.is_regular_file() && formatOfExtension(toLowerCase(getExtension(File(entry.path().string())))))
                paths.push_back(entry.path().string());
        }
    }
#endif
    testing::TempDir dir;
    // Three thousand ragged rows: column B is skipped throughout, and every seventh row stops at
    // column A. Row 7 holds just "K7", while row 8 holds "K8", a gap and 8.5.
    std::string stretches;
    for (int r = 1; r <= 3000; ++r) {
        const std::string n = std::to_string(r);
        stretches += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>K" + n + "</t></is></c>" +
                     (r % 7 == 0 ? "" : "<c r=\"C" + n + "\"><v>" + n + ".5</v></c>") + "</row>";
    }
    // The percent sign marks the place of the cell reference. It is replaced before the text is
    // appended, so a percent sign in the text would do no harm, but the text is not escaped and
    // must hold no markup.
    const std::string cell = R"(<c r="%" t="inlineStr"><is><t>)";
    auto inlineCell = [&](const std::string& at, const std::string& text) {
        std::string c = cell;
        c.replace(c.find('%'), 1, at);
        return c + text + "</t></is></c>";
    };
    // Each entry is a file name and its bytes; the extension decides how it is read. Among the
    // shapes are rows shorter than their neighbours, blanks after the last value, cells of nothing
    // but spaces, row numbers with gaps, and a sheet without rows. In repeats.ods the last value
    // of the first row stands in the fifth column, with 50 empty cells repeated after it and 1000
    // empty rows at the end of the table.
    const std::vector<std::pair<std::string, std::string>> generated{
        {"ragged.csv", "a\nb,c,d\n\ne\n"},
        {"trailing.csv", "a,b,,\n1,,,\n,,,\n,,\n"},
        {"empty_cells.csv", ",,\n,\n"},
        {"cleaned_away.csv", "a,  ,\n  ,b,\" \"\n\" \n \",,\n"},
        {"multiline.csv", "\"x\ny\",z\r\n\"a\tb\",\n"},
        {"semicolons.csv", "a;b;\n1;2;\n"},
        {"nothing.csv", ""},
        {"line_feeds.csv", "\n\n\n"},
        {"tabs.tsv", "a\tb\t\n\t\t\n x \t\n"},
        {"shapes.xlsx",
         xlsxWithSheets({"<row r=\"1\">" + inlineCell("A1", "a") + inlineCell("D1", "  ") + "</row><row r=\"3\">" +
                             inlineCell("B3", " b ") + "</row><row r=\"5\">" + inlineCell("E5", "") + "</row>",
                         "<row r=\"2\">" + inlineCell("C2", " ") + "</row>", "",
                         "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"b\"><v>1</v></c></row>"})},
        {"stretches.xlsx", xlsxWithSheets({stretches, "<row r=\"1\">" + inlineCell("A1", "x") + "</row>"})},
        {"repeats.ods",
         odsWithTable(
             R"(<table:table-row><table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell>)"
             R"(<table:table-cell table:number-columns-repeated="3"/><table:table-cell office:value-type="float" )"
             R"(office:value="2"/><table:table-cell table:number-columns-repeated="50"/></table:table-row>)"
             R"(<table:table-row table:number-rows-repeated="4"><table:table-cell office:value-type="string">)"
             R"(<text:p> </text:p></table:table-cell></table:table-row>)"
             R"(<table:table-row table:number-rows-repeated="1000"><table:table-cell/></table:table-row>)")},
    };
    for (const auto& [name, bytes] : generated) paths.push_back(dir.write(name, bytes));
    // With all three options on, leaving out hidden parts and filling merged ranges both change
    // the grid's shape, so the cutting and padding are checked on those changed grids as well.
    ReadOptions allOn;
    allOn.values = CellValues::shown;
    allOn.skipHidden = true;
    allOn.fillMerged = true;
    // The check answers with an empty string when the export and the whole reading agree, so the
    // text of any difference appears in the failure.
    for (const std::string& path : paths) {
        EXPECT_EQ(testing::exportDiffersFromRead(path), "") << path;
        EXPECT_EQ(testing::exportDiffersFromRead(path, allOn), "") << path << " with every option";
    }
    // Text arriving in small pieces and rows read in small stretches on several threads, taken over
    // from the stretches' own sinks.
    detail::ReadTuning pieces;
    // Small enough to end inside a row: the first row of stretches.xlsx alone takes 87 bytes of
    // XML.
    pieces.pieceBytes = 64;
    for (const auto& [name, bytes] : generated) {
        if (!name.ends_with(".xlsx") && !name.ends_with(".ods")) continue;
        SheetCollector collector;
        // Both sinks below get the same bytes and the same tuning, so a difference between their
        // results lies in how they gather rows and not in how the file was cut up.
        SpreadsheetDecoder::decode(bytes, collector, pieces);
        std::vector<std::pair<std::string, std::string>> read;
        for (const auto& [sheetName, sheet] : collector.releaseSheets())
            read.emplace_back(sheetName, Spreadsheet::toTsv(sheet));
        std::vector<std::pair<std::string, std::string>> exported;
        // Called with a sheet's name and its rows. The pieces are joined first, since where they
        // are cut is of no concern here, and the pairs are kept in a vector so that the order of
        // the sheets is compared along with their text.
        TsvSheets sheets([&](const std::string& sheetName, const TsvRows& rows) {
            std::string text;
            rows.writeTsv([&](std::string_view piece) { text += piece; });
            exported.emplace_back(sheetName, std::move(text));
        });
        SpreadsheetDecoder::decode(bytes, sheets, pieces);
        EXPECT_EQ(exported, read) << name << " in pieces";
    }
}

// How far a reading has got is told in steps that never go back, up to about the file's size.
TEST(Spreadsheet, TellsHowFarTheReadingHasGot) {
    testing::TempDir dir;
    std::string csv;
    // Makes a file of about 7 MB, large enough for the reading to report more than once, beside a
    // small XLSX fixture.
    for (int r = 0; r < 400000; ++r) csv += "K" + std::to_string(r) + ",Street " + std::to_string(r % 97) + "\n";
    for (const std::string& path :
         {std::string(KELVO_TEST_DATA_DIR) + "/xlsx/formats.xlsx", dir.write("big.csv", csv)}) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
        // Guards the list of reports in case the callback is called from more than one thread. The
        // list is read without the lock only after exportTsv has returned.
        std::mutex mutex;
        ReadOptions options;
        options.progress = [&](std::uint64_t done, std::uint64_t total) {
            const std::lock_guard lock(mutex);
            told.emplace_back(done, total);
        };
        // The callback ignores the writer it is given: progress tells of the reading, and must be
        // told even if nobody writes the sheets out.
        Spreadsheet(File(path), options).exportTsv([](const std::string&, const Spreadsheet::TsvWriter&) {});
        const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(path));
        ASSERT_FALSE(told.empty()) << path;
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].second, size) << path;
            EXPECT_LE(told[i].first, size) << path;
            if (i > 0) {
                // Equal neighbours are allowed; only a step backwards is an error.
                EXPECT_GE(told[i].first, told[i - 1].first) << path;
            }
        }
        // The last report need not equal the file's size, it only has to lie beyond half of it. A
        // reading that reports at its start and then falls silent would fail here.
        EXPECT_GT(told.back().first, size / 2) << path;
    }
}

TEST(Spreadsheet, RefusesSheetNamesThatLeaveTheDirectory) {
    testing::TempDir dir;
    Spreadsheet book{File("b.xlsx")};
    // The length is given for the last name because a string built from the literal alone would
    // end at the zero character and be the harmless "a".
    for (const std::string& name : std::vector<std::string>{"a/b", "..\\x", std::string("a\0b", 3)}) {
        // Putting such a name is allowed, since a workbook may be read and used under it. The
        // refusal comes when the name would become part of a file name.
        book.sheets.put(name, std::make_shared<Sheet>(std::vector<Row>{{"x"}}));
        try {
            book.writeSync(name, File(dir.file("out.tsv")));
            ADD_FAILURE() << name << " was written";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), ErrorCode::invalidArgument) << name;
        }
    }
    // No entry at all, not even a temporary file, so the name is refused without leaving anything
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 0);
}

// A workbook without sheets hands out a sheet of its own, never one that other workbooks see.
TEST(Spreadsheet, EmptyFirstSheetsAreNotShared) {
    Spreadsheet one{File("a.xlsx")};
    Spreadsheet other{File("b.xlsx")};
    // The sheet handed out is not stored in the workbook, so the row added here goes away with the
    // pointer. To keep a sheet it has to be put into book.sheets.
    one.getFirstSheet()->data.push_back({"x"});
    EXPECT_TRUE(other.getFirstSheet()->data.empty());
    EXPECT_TRUE(one.getFirstSheet()->data.empty());
    EXPECT_NE(one.getFirstSheet(), one.getFirstSheet());
    EXPECT_TRUE(one.isEmpty());
}

// One object reads the same path three times while the content changes beneath it. The sheets of a
// successful reading take the place of the earlier ones, they are not added to them.
TEST(Spreadsheet, ASecondReadFollowsTheFile) {
    testing::TempDir dir;
    const std::string path = dir.write("book.ods", testing::TempDir::read(KELVO_TEST_DATA_DIR "/ods/kinds.ods"));
    Spreadsheet book{File(path)};
    EXPECT_EQ(book.readSync().getSheets(), (std::vector<std::string>{"Numbers", "Dates"}));
    dir.write("book.ods", testing::TempDir::read(KELVO_TEST_DATA_DIR "/ods/layout.ods"));
    EXPECT_EQ(book.readSync().getSheets(), (std::vector<std::string>{"Texts", "Colours", "Empty"}));
    // A failed reading keeps what was read.
    dir.write("book.ods", "a,b\n1,2\n");
    // The path still ends in .ods, so plain text under it is refused, and the sheets of the
    // reading before stay as they were.
    EXPECT_THROW(book.readSync(), Error);
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Texts", "Colours", "Empty"}));
    // The same file read in an explicit format, whatever its name says.
    Spreadsheet csv{File(path), Format::csv};
    EXPECT_EQ(csv.readSync().getFirstSheet()->data, (std::vector<Row>{{"a", "b"}, {"1", "2"}}));
    // A CSV file has no sheet names of its own; its single sheet is called "Sheet1".
    EXPECT_EQ(csv.getSheets(), std::vector<std::string>{"Sheet1"});
}

TEST(Spreadsheet, ReadsBytesInMemory) {
    const std::string text = "a;b\n\"c\";d\n";
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    // The bytes are read within this call, so no readSync is needed before the sheets are used. No
    // separator is passed either: the semicolon is found from the text, and the quotes around "c"
    // are removed.
    Spreadsheet book = Spreadsheet::fromBytes(bytes, Format::csv, "standard input");
    EXPECT_EQ(book.getFirstSheet()->data, (std::vector<Row>{{"a", "b"}, {"c", "d"}}));
    const std::string tabs = "a;b\tc\n";
    // As TSV only the tab separates, so the semicolon stays inside the first cell.
    EXPECT_EQ(
        Spreadsheet::fromBytes(std::as_bytes(std::span(tabs.data(), tabs.size())), Format::tsv).getFirstSheet()->data,
        (std::vector<Row>{{"a;b", "c"}}));
    const std::string ods = testing::TempDir::read(KELVO_TEST_DATA_DIR "/ods/kinds.ods");
    Spreadsheet fromFile{File(KELVO_TEST_DATA_DIR "/ods/kinds.ods")};
    fromFile.readSync();
    const Spreadsheet fromMemory =
        Spreadsheet::fromBytes(std::as_bytes(std::span(ods.data(), ods.size())), Format::ods);
    EXPECT_EQ(fromMemory.getSheets(), fromFile.getSheets());
    // The pointers are dereferenced to compare the sheets themselves; the two workbooks never
    // share one, so comparing pointers would fail.
    EXPECT_EQ(*fromMemory.getFirstSheet(), *fromFile.getFirstSheet());

    // Messages name what the caller named, or nothing; there is no file to read again.
    const std::string broken = "not a zip";
    // With a name the message reads "standard input is not an XLSX workbook", without one "the
    // bytes are not an XLSX workbook", and the error's path is then empty as well.
    for (const std::string name : {"standard input", ""}) {
        try {
            Spreadsheet::fromBytes(std::as_bytes(std::span(broken.data(), broken.size())), Format::xlsx, name);
            ADD_FAILURE() << "read";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), ErrorCode::unsupportedFormat);
            EXPECT_EQ(error.path(), name);
            EXPECT_EQ(std::string(error.what()),
                      (name.empty() ? "the bytes are" : name + " is") + " not an XLSX workbook (it is text)");
        }
    }
    try {
        // This workbook came from memory and has no path to open, so reading again is an error of
        // the caller and not of the format.
        book.readSync();
        ADD_FAILURE() << "read again";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::invalidArgument);
    }
}

// One workbook saved as XLSX (openpyxl), XLS and ODS (LibreOffice): column C hidden, row 4 hidden by
// hand and row 5 by a filter, D2:D3 and A7:B8 (yellow) merged, then a hidden and a very hidden sheet.
TEST(Spreadsheet, LeavesOutHiddenPartsAndFillsMergedRangesAsAsked) {
    auto asked = [](bool skipHidden, bool fillMerged) {
        ReadOptions options;
        options.skipHidden = skipHidden;
        options.fillMerged = fillMerged;
        return options;
    };
    struct Case {
        ReadOptions options;
        std::vector<std::string> sheets;
        std::vector<Row> data;
        // Positions are indices into the grid that was read, not places in the file. A7 is row 6
        // when everything is kept, but row 4 once the two hidden rows above it are left out. The
        // first pair must be A7, because its colour is the one the others are compared with.
        std::vector<std::pair<std::size_t, std::size_t>> yellow;  // A7 and the cells it fills, where they are
    };
    // Filling adds a row: row 8 holds no value of its own and is cut off at the end, but once A7
    // is copied over A7:B8 it reads "total", "total". Likewise the note "m" of Ann's row appears
    // in Bob's, as D2:D3 is merged. The rows of Cid and Dan are the hidden ones, sheet rows 4 and
    // 5.
    const std::vector<Case> cases = {
        {asked(false, false),
         {"Data", "Hidden", "VeryHidden", "Last"},
         {{"id", "name", "secret", "note"},
          {"1", "Ann", "x1", "m"},
          {"2", "Bob", "x2", ""},
          {"3", "Cid", "x3", "n"},
          {"4", "Dan", "x4", "o"},
          {"5", "Eve", "x5", "p"},
          {"total", "", "x6", ""}},
         {{6, 0}}},
        {asked(true, false),
         {"Data", "Last"},
         {{"id", "name", "note"}, {"1", "Ann", "m"}, {"2", "Bob", ""}, {"5", "Eve", "p"}, {"total", "", ""}},
         {{4, 0}}},
        {asked(false, true),
         {"Data", "Hidden", "VeryHidden", "Last"},
         {{"id", "name", "secret", "note"},
          {"1", "Ann", "x1", "m"},
          {"2", "Bob", "x2", "m"},
          {"3", "Cid", "x3", "n"},
          {"4", "Dan", "x4", "o"},
          {"5", "Eve", "x5", "p"},
          {"total", "total", "x6", ""},
          {"total", "total", "", ""}},
         {{6, 0}, {6, 1}, {7, 0}, {7, 1}}},
        {asked(true, true),
         {"Data", "Last"},
         {{"id", "name", "note"},
          {"1", "Ann", "m"},
          {"2", "Bob", "m"},
          {"5", "Eve", "p"},
          {"total", "total", ""},
          {"total", "total", ""}},
         {{4, 0}, {4, 1}, {5, 0}, {5, 1}}},
    };
    for (const char* file : {"hidden_merged.xlsx", "hidden_merged.xls", "hidden_merged.ods"}) {
        for (const Case& c : cases) {
            // The same expectations run for each file and each pair of options, so a failure has
            // to name both to be found.
            SCOPED_TRACE(std::string(file) + (c.options.skipHidden ? " skipHidden" : "") +
                         (c.options.fillMerged ? " fillMerged" : ""));
            Spreadsheet book{File(std::string(KELVO_TEST_DATA_DIR "/hidden_merged/") + file), c.options};
            book.readSync();
            EXPECT_EQ(book.getSheets(), c.sheets);
            const std::shared_ptr<Sheet> data = book.getSheet("Data");
            EXPECT_EQ(data->data, c.data);
            // Yellow as each writer writes it (openpyxl "00FFFF00", LibreOffice "FFFFFF00").
            const std::string yellow = data->style[c.yellow.front().first][0].backgroundColor();
            // Only the last six digits are compared with a fixed value, as the two leading ones
            // differ between writers. Within one file the filled cells must match A7's colour in
            // full.
            EXPECT_TRUE(yellow.ends_with("FFFF00")) << yellow;
            for (const auto& [row, column] : c.yellow) {
                // Stops the test before the style grid is indexed past its end; with filling on,
                // the styles must reach as far down as the filled rows.
                ASSERT_LT(row, data->style.size());
                EXPECT_EQ(data->style[row][column].backgroundColor(), yellow) << row << "," << column;
            }
            // This sheet stands after the two hidden ones, so it also shows that leaving them out
            // does not end the reading or shift a sheet's rows to another name.
            EXPECT_EQ(book.getSheet("Last")->data, std::vector<Row>{{"shown"}});
        }
    }
}

}  // namespace
}  // namespace kelvo
