/*
 * Runs the XLSX decoder and its part readers on packages put together from strings, and on
 * workbooks stored on disk. A Book or a plain list of entries is zipped, decode() reads it with a
 * chosen ReadTuning, and joined() flattens values or styles to lines such as "i1|-|'x'", which are
 * compared whole. Relationships, styles, themes and shared strings are also read on their own,
 * through relationshipsOf(), stylesOf(), parsedStyles() and sharedStringsOf(). Refusals go through
 * errorOf(), which turns an exception into its message. Several tests repeat their cases streamed,
 * as a tree and in tiny pieces, because the readings must agree.
 */
#include "spreadsheet/decoder/xlsx/xlsx_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/numbers.h"
#include "kelvo/spreadsheet.h"
#include "spreadsheet/decoder/ods/ods_decoder.h"
#include "spreadsheet/decoder/xlsx/package.h"
#include "spreadsheet/decoder/xlsx/shared_strings.h"
#include "spreadsheet/decoder/xlsx/styles.h"
#include "tests/support/decoded.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace kelvo {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// The last word of a type, such as "styles", is appended straight to this prefix, so the slash at
// its end is needed. It is the Transitional prefix; tests of Strict files write the other one out
// in full.
constexpr const char* kRelationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Nothing is escaped here or in the builders below: what is passed goes into the markup as it
// stands. That lets a test write broken or unusual XML, but an ordinary text with a quote or an
// ampersand must be escaped by the caller.
std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRelationshipType + type + "\" Target=\"" + target + "\"/>";
}

std::string relationshipsPart(const std::string& relationships) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           relationships + "</Relationships>";
}

// Declares the prefix "r", so a sheet list can use r:id. The list itself is raw markup, and a test
// can leave out a name or an id.
std::string workbookPart(const std::string& sheets) {
    return "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
           sheets + "</sheets></workbook>";
}

// The rows are raw markup as well, so a stray byte or an unclosed row reaches the decoder just as
// the test wrote it.
std::string worksheetPart(const std::string& sheetData) {
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + sheetData +
           "</sheetData></worksheet>";
}

std::string stylesPart(const std::string& content) {
    return "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + content +
           "</styleSheet>";
}

std::string sharedStringsPart(const std::string& items) {
    return "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + items + "</sst>";
}

// Cell formats with the given number format ids; cellStyleXfs present so that cell styles are built.
std::string numberStyles(const std::vector<int>& formatIds, const std::string& numFmts = "") {
    // The place of an id in formatIds is the style index cells use: with {14, 21}, s="0" is a date
    // and s="1" a time. The one fill has the pattern "none", so each of these formats has a white
    // background.
    std::string xfs;
    for (int id : formatIds) xfs += "<xf numFmtId=\"" + std::to_string(id) + "\" fillId=\"0\"/>";
    return (numFmts.empty() ? "" : "<numFmts>" + numFmts + "</numFmts>") +
           "<fills><fill><patternFill patternType=\"none\"/></fill></fills>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs><cellXfs>" +
           xfs + "</cellXfs>";
}

// A package of worksheets named in order, with optional styles and shared strings, laid out as
// Excel lays it out.
struct Book {
    // The names go into an attribute as they are, with any white space around them, which the test
    // of trimmed names needs.
    std::vector<std::pair<std::string, std::string>> sheets = {};  // name, content of sheetData
    std::optional<std::string> styles = std::nullopt;              // content of styleSheet
    std::optional<std::string> sharedStrings = std::nullopt;       // content of sst
    // These two change only what the relationship says: entries() stores the parts under their
    // usual names whatever the target is. A test can so write the target as an absolute name or
    // point it at nothing.
    std::string stylesTarget = "styles.xml";
    std::string sharedStringsTarget = "sharedStrings.xml";

    // Sheet i gets the id "rId" and the part number i + 1, so the first sheet is rId1 in
    // sheet1.xml. Styles and shared strings get neither part nor relationship when they are not
    // set, which differs from an empty string: that makes an empty part. The workbook and its
    // relationships come last in the archive, after the parts they name, so the decoder cannot
    // lean on the order of the entries.
    Entries entries() const {
        Entries result;
        std::string sheetList;
        std::string relationships;
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            std::string n = std::to_string(i + 1);
            sheetList += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
            relationships += relationship("rId" + n, "worksheet", "worksheets/sheet" + n + ".xml");
            result.emplace_back("xl/worksheets/sheet" + n + ".xml", worksheetPart(sheets[i].second));
        }
        if (styles) {
            relationships += relationship("rIdS", "styles", stylesTarget);
            result.emplace_back("xl/styles.xml", stylesPart(*styles));
        }
        if (sharedStrings) {
            relationships += relationship("rIdT", "sharedStrings", sharedStringsTarget);
            result.emplace_back("xl/sharedStrings.xml", sharedStringsPart(*sharedStrings));
        }
        result.emplace_back("xl/workbook.xml", workbookPart(sheetList));
        result.emplace_back("xl/_rels/workbook.xml.rels", relationshipsPart(relationships));
        return result;
    }
};

// The package relationships part with one officeDocument relationship of the given type family.
std::string packageRelationships(const std::string& target, const std::string& family = kRelationshipType,
                                 const std::string& extra = "") {
    // The family is the type's prefix, to which "officeDocument" is added, so a Strict package is
    // made by passing the Strict prefix. The extra text is put inside the tag after the target and
    // must start with a space.
    return relationshipsPart("<Relationship Id=\"rId1\" Type=\"" + family + "officeDocument\" Target=\"" + target +
                             "\"" + extra + "/>");
}

// The readings that must agree: streamed, every part as a tree, and streamed in pieces of a few bytes.
constexpr detail::ReadTuning kStreamed{};
// With streaming off, each part is read as a tree. Cases run both ways guard against a rule that
// is changed in one reader and not in the other.
constexpr detail::ReadTuning kTree{.stream = false};
// Seven bytes hold no more than "<row r=", so names, attribute values, texts and CDATA markers
// fall across the borders of pieces and must be joined again by the reader.
constexpr detail::ReadTuning kSmallSlices{.pieceBytes = 7};

// Makes an XlsxDecoder directly, without the choice of a decoder by the package's content. A
// package that the choice would refuse, such as one without a workbook part, thus still reaches
// the decoder's own error. Tests of the choice itself call test::decodeTables instead.
test::Decoded decode(const Entries& entries, const detail::ReadTuning& reading = kStreamed) {
    return test::decodeTablesWith<XlsxDecoder>(test::makeZip(entries), reading);
}

test::Decoded decode(const Book& book) { return decode(book.entries()); }

// The package's parts as the decoder finds them, read through the readers of each part.
XlsxRelationships relationshipsOf(const Entries& entries) {
    return XlsxRelationships::read(ZipArchive(test::makeZip(entries)));
}

XlsxStyles stylesOf(const Entries& entries) {
    // The archive has a name because it is read twice, first for the relationships and then for
    // the styles part they point to. A missing relationship, or one whose target is not in the
    // package, gives default styles and no error.
    ZipArchive archive(test::makeZip(entries));
    return XlsxStyles::read(archive, XlsxRelationships::read(archive).stylesTarget);
}

XlsxStyles stylesOf(const Book& book) { return stylesOf(book.entries()); }

// The styles part's content alone, as the decoder would read it.
XlsxStyles parsedStyles(const std::string& content) { return XlsxStyles::parse(stylesPart(content), "xl/styles.xml"); }

// Without a relationship there are no strings, wherever a part may lie. The target goes through
// xlsxPartName(), as it can be relative to the workbook's folder or absolute. The texts are copied
// into strings of their own, because the table ends with this call.
Lines sharedStringsOf(const Book& book, const detail::ReadTuning& reading) {
    ZipArchive archive(test::makeZip(book.entries()));
    const std::optional<std::string> target = XlsxRelationships::read(archive).sharedStringsTarget;
    if (!target) return {};
    const StringTable strings = readXlsxSharedStrings(archive, xlsxPartName(*target), reading, true);
    Lines texts;
    for (std::size_t i = 0; i < strings.size(); ++i) texts.emplace_back(strings[i]);
    return texts;
}

// Takes every std::exception, and returns "no error" when the action ends normally. Tables of
// cases use that text too, as the expected result of the entries that must be accepted.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

using test::describe;

// Tells three states apart: no style at all, the shared default style, and a style of the file,
// shown by its background. The default is recognised by its address, so a white style read from
// the file prints "FFFFFFFF" and not "default".
std::string describe(CellStyleRef style) {
    if (style == nullptr) return "-";
    if (style == &CellStyle::defaultStyle()) return "default";
    return style->background();
}

// Works for rows of values and rows of styles alike: the call to describe() picks the overload by
// the type of the element. A row without cells gives an empty line, a table without rows an empty
// list.
template <typename RowType>
Lines joined(const std::vector<RowType>& rows) {
    Lines lines;
    for (const RowType& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) line += (i == 0 ? "" : "|") + describe(row[i]);
        lines.push_back(line);
    }
    return lines;
}

// The reference points into the decoder's tables, so the Decoded must outlive it. Calls on a
// temporary are fine while the result is used within the same expression, as in valuesOf(); a test
// that keeps the table first puts the decoder in a variable. It throws when the name is missing,
// since gtest's ASSERT macros work only in functions returning void.
const SpreadsheetTable& tableOf(const test::Decoded& decoder, const std::string& name = "Sheet1") {
    const SpreadsheetTable* table = decoder.tables().find(name);
    if (table == nullptr) throw std::runtime_error("no table " + name);
    return *table;
}

Lines valuesOf(const Book& book) { return joined(tableOf(decode(book)).tableRows); }

// Each case on a row of its own, in column A.
std::string oneCellRows(const std::vector<std::string>& cells) {
    // Each text continues an open tag just after its reference: it begins either with more
    // attributes, as in ' s="1"><v>5</v>', or directly with ">" when there are none. The closing
    // "c" tag is added here. Case i stands in cell A(i + 1).
    std::string rows;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string n = std::to_string(i + 1);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"" + cells[i] + "</c></row>";
    }
    return rows;
}

// Sets the time zone for the life of the object and puts the old one back. TZ belongs to the whole
// process, so this must not overlap with other threads that read or change the environment or use
// local time.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The value is copied at once, because the pointer from getenv may no longer be valid
        // after setenv.
        if (const char* old = std::getenv("TZ")) _old = old;
        setenv("TZ", zone, 1);
        // The C library takes up a changed TZ for certain only through tzset(), so it is called
        // after each change, in the destructor too.
        tzset();
    }
    ~ScopedTimeZone() {
        if (_old) {
            setenv("TZ", _old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty when TZ was not set at all. That is not the same as an empty value, and the destructor
    // then removes the variable instead of writing one.
    std::optional<std::string> _old;
};

// ---- Recognition ----

TEST(XlsxDecoderRecognition, ChoosesTheDecoderByMimetypeAndWorkbookEntries) {
    const std::string workbook = workbookPart("");
    const std::string odsType = "application/vnd.oasis.opendocument.spreadsheet";
    const std::string xlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    struct Case {
        const char* what;
        Entries entries;
        const char* error;  // nullptr: accepted
    };
    // Where a mimetype entry is present, it counts before the workbook part: the XLSX type is
    // refused although xl/workbook.xml is there, and the ODS type followed by a line break is not
    // the ODS type. Without the entry, the workbook is looked for through the package
    // relationships or at its usual name. A relationship that leads to another kind of document,
    // to nothing, or outside the package does not make a workbook.
    const std::vector<Case> cases = {
        {"workbook part only", {{"xl/workbook.xml", workbook}}, nullptr},
        {"ODS type with a line break",
         {{"mimetype", odsType + "\n"}, {"content.xml", "<x/>"}},
         "Spreadsheet format unsupported"},
        {"XLSX type with a workbook part",
         {{"mimetype", xlsxType}, {"xl/workbook.xml", workbook}},
         "Spreadsheet format unsupported"},
        {"neither entry", {{"docProps/app.xml", "<x/>"}}, "Spreadsheet format unsupported"},
        // Part names compare without regard to ASCII case; some writers use "\\" for "/".
        {"workbook part in another case", {{"XL/Workbook.xml", workbook}}, nullptr},
        {"workbook part with backslashes", {{"xl\\workbook.xml", workbook}}, nullptr},
        // The package relationships name the workbook part wherever it is.
        {"workbook part named by the package relationships",
         {{"_rels/.rels", packageRelationships("book/main.xml")}, {"book/main.xml", workbook}},
         nullptr},
        {"workbook part named by Strict package relationships",
         {{"_rels/.rels",
           packageRelationships("/main.xml", "http://purl.oclc.org/ooxml/officeDocument/relationships/")},
          {"main.xml", "<x:workbook xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"/>"}},
         nullptr},
        {"package relationships naming a document that is not a workbook",
         {{"_rels/.rels", packageRelationships("word/document.xml")}, {"word/document.xml", "<w:document/>"}},
         "Spreadsheet format unsupported"},
        {"package relationships naming a missing part",
         {{"_rels/.rels", packageRelationships("book/main.xml")}, {"main.xml", workbook}},
         "Spreadsheet format unsupported"},
        {"package relationships naming an external workbook",
         {{"_rels/.rels", packageRelationships("main.xml", kRelationshipType, " TargetMode=\"External\"")},
          {"main.xml", workbook}},
         "Spreadsheet format unsupported"},
        {"package relationships that are not XML",
         {{"_rels/.rels", "<oops"}, {"main.xml", workbook}},
         "Spreadsheet format unsupported"},
    };
    for (const Case& c : cases) {
        // The check of the decoder's type stands inside the action, so it is reached only when the
        // package was accepted; a refusal jumps over it with its exception. Here the whole message
        // is compared, not a part of it.
        std::string error = errorOf([&] {
            auto decoder = test::decodeTables(test::makeZip(c.entries));
            EXPECT_NE(dynamic_cast<XlsxDecoder*>(decoder.decoder.get()), nullptr) << c.what;
        });
        EXPECT_EQ(error, c.error ? c.error : "no error") << c.what;
    }
    // Input that is no zip archive, or no input at all, must also end in an exception; which
    // message it carries is left open.
    EXPECT_NE(errorOf([] { test::decodeTables("PK but not an archive"); }), "no error");
    EXPECT_NE(errorOf([] { test::decodeTables(""); }), "no error");
}

TEST(XlsxDecoderRecognition, ExactOdsMimetypeGoesToTheOdsDecoderEvenWithAWorkbookPart) {
    const std::string content =
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><office:body><office:spreadsheet>"
        "<table:table table:name=\"T\"/></office:spreadsheet></office:body></office:document-content>";
    // A byte order mark before the type is allowed, unlike a line break after it. The package
    // holds xl/workbook.xml as well, so if the workbook part were looked for first, the result
    // would be an XlsxDecoder and the cast would fail.
    for (const std::string& mimetype : {std::string("application/vnd.oasis.opendocument.spreadsheet"),
                                        std::string("\xEF\xBB\xBF"
                                                    "application/vnd.oasis.opendocument.spreadsheet")}) {
        std::string error = errorOf([&] {
            auto decoder = test::decodeTables(test::makeZip(
                {{"mimetype", mimetype}, {"content.xml", content}, {"xl/workbook.xml", workbookPart("")}}));
            EXPECT_NE(dynamic_cast<OdsDecoder*>(decoder.decoder.get()), nullptr);
        });
        // Whatever the ODS reader makes of it, the package was not refused and not read as XLSX.
        EXPECT_NE(error, "Spreadsheet format unsupported");
        EXPECT_EQ(error.find("xl/"), std::string::npos) << error;
    }
}

// ---- Package relationships and styles ----

TEST(XlsxDecoderStyles, WithoutRelationshipsNothingIsFoundAndThePaletteIsTheDefault) {
    // The styles part lies at its usual name and would add a number format if it were read. It is
    // not, because no relationship names it: styles are found by relationship alone, and the 64
    // built-in colours remain.
    const Entries entries{{"xl/workbook.xml", workbookPart("")},
                          {"xl/styles.xml", stylesPart("<cellXfs><xf/></cellXfs>")}};
    const XlsxRelationships relationships = relationshipsOf(entries);
    EXPECT_TRUE(relationships.sheetTargets.empty());
    EXPECT_FALSE(relationships.stylesTarget);
    EXPECT_FALSE(relationships.sharedStringsTarget);
    const XlsxStyles styles = stylesOf(entries);
    ASSERT_EQ(styles.palette().size(), 64u);
    EXPECT_EQ(styles.palette()[16], "FF800000");
    EXPECT_EQ(styles.palette()[63], "FF333333");
    EXPECT_TRUE(styles.numberFormats().empty());
    EXPECT_TRUE(styles.formatCodes().empty());
    EXPECT_TRUE(styles.fillBackgrounds().empty());
    EXPECT_TRUE(styles.cellStyles().empty());
    EXPECT_TRUE(decode(entries)->tables().empty());
}

TEST(XlsxDecoderStyles, RelationshipsKeepTargetsAsWrittenAndTheLastPathWins) {
    // The id rId1 comes twice, and so does the styles type; the later one counts both times, even
    // though the later styles target does not exist. The relationship without a type and the theme
    // are not among the sheets. The space before "/elsewhere/b.xml" is still there in the expected
    // list, since targets are not trimmed at this stage.
    const std::string relationships =
        relationship("rId1", "worksheet", "worksheets/a.xml") + relationship("rId2", "worksheet", " /elsewhere/b.xml") +
        relationship("rId1", "worksheet", "worksheets/c.xml") + relationship("rIdS", "styles", "styles.xml") +
        relationship("rIdS2", "styles", "missing.xml") + relationship("rIdT", "sharedStrings", "/xl/strings.xml") +
        "<Relationship Id=\"rId9\" Target=\"worksheets/untyped.xml\"/>" +
        relationship("rId8", "theme", "theme/theme1.xml") +
        "<Relationship Id=\"rId7\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet\" "
        "Target=\"strict.xml\"/>";
    const Entries entries{{"xl/workbook.xml", workbookPart("")},
                          {"xl/_rels/workbook.xml.rels", relationshipsPart(relationships)},
                          {"xl/styles.xml", stylesPart("<cellXfs><xf numFmtId=\"3\"/></cellXfs>")}};
    // The workbook lists no sheets, so worksheet targets that lead nowhere do no harm here. A
    // listed sheet whose part is missing is an error, as WorkbookFailures has it.
    EXPECT_NO_THROW(decode(entries));
    const XlsxRelationships found = relationshipsOf(entries);
    Lines targets;
    for (const auto& [id, target] : found.sheetTargets) targets.push_back(id + "=" + target);
    // Strict types name worksheets as Transitional ones do.
    EXPECT_EQ(targets, (Lines{"rId1=worksheets/c.xml", "rId2= /elsewhere/b.xml", "rId7=strict.xml"}));
    EXPECT_EQ(found.stylesTarget, "missing.xml");
    EXPECT_EQ(found.sharedStringsTarget, "/xl/strings.xml");
    const XlsxStyles styles = stylesOf(entries);
    EXPECT_TRUE(styles.numberFormats().empty());  // the later styles target names no entry
    EXPECT_EQ(styles.palette().size(), 64u);
}

TEST(XlsxDecoderStyles, AnAbsoluteStylesTargetIsAPartName) {
    // A target with a leading slash counts from the root of the package. Joined to the workbook's
    // folder like a relative one, it would not be found, and the list of number formats would be
    // empty.
    Book book{.sheets = {}, .styles = "<cellXfs><xf numFmtId=\"14\"/></cellXfs>", .stylesTarget = "/xl/styles.xml"};
    EXPECT_NO_THROW(decode(book));
    EXPECT_EQ(stylesOf(book).numberFormats(), (std::vector<std::int64_t>{14}));
}

TEST(XlsxDecoderStyles, NumberFormatsOfRecordsAndCustomCodes) {
    // Only the first "numFmts" and the first "cellXfs" count. Within them a later code for the
    // same id replaces the earlier one, a format without an id is skipped, and one without a code
    // is kept as the text "null", which cannot be told from a code that is really "null". An "xf"
    // without a number format has format 0, and "+166" is read as 166.
    Book book{.sheets = {},
              .styles =
                  "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\"/><numFmt formatCode=\"no id\"/>"
                  "<numFmt numFmtId=\"165\"/><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
                  "<numFmt numFmtId=\"+166\" formatCode=\"null\"/></numFmts>"
                  "<numFmts><numFmt numFmtId=\"200\" formatCode=\"later\"/></numFmts>"
                  "<cellXfs><xf numFmtId=\"14\"/><xf/><xf numFmtId=\"164\"/></cellXfs>"
                  "<cellXfs><xf numFmtId=\"99\"/></cellXfs>"};
    EXPECT_NO_THROW(decode(book));
    const XlsxStyles styles = stylesOf(book);
    EXPECT_EQ(styles.numberFormats(), (std::vector<std::int64_t>{14, 0, 164}));
    EXPECT_EQ(styles.formatCodes(),
              (std::map<std::int64_t, std::string>{{164, "dd/mm/yyyy"}, {165, "null"}, {166, "null"}}));
    EXPECT_TRUE(styles.cellStyles().empty());  // no cellStyleXfs
}

// A theme part as Office writes it: "a:" elements, dk1 and lt1 as system colours.
std::string themePart(const std::string& dk1 = "<a:sysClr val=\"windowText\" lastClr=\"000000\"/>") {
    // The colour of dk1 can be chosen, so that a test can tell it from the usual black. The colour
    // of lt2 is written in small letters and comes out in capitals, and accent6 is a preset colour
    // name, the one slot without a usable value.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
           "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">"
           "<a:themeElements><a:clrScheme name=\"Office\"><a:dk1>" +
           dk1 +
           "</a:dk1><a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
           "<a:dk2><a:srgbClr val=\"44546A\"/></a:dk2><a:lt2><a:srgbClr val=\"e7e6e6\"/></a:lt2>"
           "<a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1><a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2>"
           "<a:accent3><a:srgbClr val=\"A5A5A5\"/></a:accent3><a:accent4><a:srgbClr val=\"FFC000\"/></a:accent4>"
           "<a:accent5><a:srgbClr val=\"5B9BD5\"/></a:accent5><a:accent6><a:prstClr val=\"green\"/></a:accent6>"
           "<a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink><a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink>"
           "</a:clrScheme></a:themeElements></a:theme>";
}

XlsxTheme officeTheme() { return XlsxTheme::parse(themePart(), "xl/theme/theme1.xml"); }

TEST(XlsxDecoderStyles, ThemeColoursInExcelsOrder) {
    // The scheme lists dk1, lt1, dk2, lt2, but a theme index counts them in swapped pairs: 0 is
    // lt1 (white), 1 is dk1 (black), 2 is lt2 and 3 is dk2. The slot of accent6 stays in the list
    // as an empty text; without it, hlink would move from index 10 to 9.
    EXPECT_EQ(officeTheme().colours(),
              (Lines{"FFFFFFFF", "FF000000", "FFE7E6E6", "FF44546A", "FF4472C4", "FFED7D31", "FFA5A5A5", "FFFFC000",
                     "FF5B9BD5", "", "FF0563C1", "FF954F72"}));  // accent6 is a preset colour: not resolved
    // Another prefix, or none, names the same scheme; the same names in no namespace do not.
    auto withPrefix = [](const std::string& prefix, const std::string& declaration) {
        std::string text = themePart("<a:srgbClr val=\"102030\"/>");
        // Rewrites "a:" before each element name. The search goes on behind the new prefix, which
        // also works when it is empty and "<a:dk1>" becomes "<dk1>". The declaration "xmlns:a="
        // does not contain "a:", so it survives the loop and is replaced on its own below.
        for (std::size_t at = text.find("a:"); at != std::string::npos; at = text.find("a:", at + prefix.size()))
            text.replace(at, 2, prefix);
        const std::size_t xmlns = text.find("xmlns:a=");
        text.replace(xmlns, 8, declaration);
        return XlsxTheme::parse(text, "theme.xml").colours();
    };
    for (const auto& [prefix, declaration] :
         {std::pair<std::string, std::string>{"d:", "xmlns:d="}, std::pair<std::string, std::string>{"", "xmlns="}}) {
        const Lines colours = withPrefix(prefix, declaration);
        ASSERT_EQ(colours.size(), 12u) << declaration;
        EXPECT_EQ(colours[1], "FF102030") << declaration;
        EXPECT_EQ(colours[4], "FF4472C4") << declaration;
    }
    // Bound to a prefix that no element uses, the namespace covers none of the names. The list
    // still has twelve places, all empty, whereas a theme that was never read has no places at
    // all.
    EXPECT_EQ(withPrefix("", "xmlns:x="), Lines(12, ""));
    // A system colour without its last value, or a value that is not six digits, resolves to nothing.
    EXPECT_EQ(XlsxTheme::parse(themePart("<a:sysClr val=\"windowText\"/>"), "t").colours()[1], "");
    EXPECT_EQ(XlsxTheme::parse(themePart("<a:srgbClr val=\"12345\"/>"), "t").colours()[1], "");
    EXPECT_TRUE(XlsxTheme().colours().empty());
}

// Tints by hand: accent1 4472C4 has HSL lightness (0xC4 + 0x44) / 2 / 255 = 0.5176; a tint of 0.8 makes
// it 0.5176 * 0.2 + 0.8 = 0.9035, hue and saturation kept, which is DAE3F3. The Office figures
// (tints of 0.7999816888943144 and so on) are how Excel writes its "lighter 80%" steps.
TEST(XlsxDecoderStyles, ThemeColoursWithTint) {
    struct Case {
        std::int64_t index;
        double tint;
        const char* colour;
    };
    const XlsxTheme theme = officeTheme();
    // A tint above 0 moves the lightness towards 1, one below 0 scales it by 1 + tint. Black with
    // 0.35 gets 0 * 0.65 + 0.35, and 0.35 * 255 = 89.2 is written 59. A tint of 1 gives white and
    // -1 black whatever the colour, and tints beyond those ends are cut to them.
    for (const Case& c : {
             Case{4, 0, "FF4472C4"},
             Case{4, 0.7999816888943144, "FFDAE3F3"},
             Case{4, 0.3999755851924192, "FF8FAADC"},
             Case{4, -0.249977111117893, "FF2F5597"},
             Case{4, -0.499984740745262, "FF203864"},
             Case{5, 0.5999938962981048, "FFF8CBAD"},
             Case{0, -0.1499984740745262, "FFD9D9D9"},  // grey: lightness alone, 1 * 0.85
             Case{1, 0.499984740745262, "FF7F7F7F"},    // 0.49998 * 255 = 127.496
             Case{1, 0.5, "FF808080"},                  // 127.5 rounds up
             Case{1, 0.3499862666707358, "FF595959"},
             Case{0, 1, "FFFFFFFF"},
             Case{4, 2, "FFFFFFFF"},   // beyond 1 counts as 1
             Case{4, -1, "FF000000"},  //
             Case{4, -7, "FF000000"},
         }) {
        EXPECT_EQ(theme.colour(c.index, c.tint), std::optional<std::string>(c.colour)) << c.index << " " << c.tint;
    }
    // No value means that the caller has no colour to use. It comes for a slot that did not
    // resolve, for an index after the twelfth slot, for a negative index, and for any index of a
    // theme that was not read.
    EXPECT_EQ(theme.colour(9, 0), std::nullopt);  // not an sRGB or system colour
    EXPECT_EQ(theme.colour(12, 0), std::nullopt);
    EXPECT_EQ(theme.colour(-1, 0), std::nullopt);
    EXPECT_EQ(XlsxTheme().colour(0, 0), std::nullopt);
}

TEST(XlsxDecoderStyles, FillBackgroundsAndCellStyles) {
    // A fill's index is its place in this list. The first twenty cell formats name fills 0 to 19
    // in order, so the two expected lists run side by side that far; the formats after them try
    // fill ids that are out of range, missing or not plain numbers.
    const std::string styles =
        "<fonts><font><color rgb=\"FFFF0000\"/></font></fonts>"
        "<fills>"
        "<fill><patternFill patternType=\"none\"><bgColor rgb=\"FF123456\"/></patternFill></fill>"  // 0
        "<fill><patternFill patternType=\"gray125\"/></fill>"                                       // 1
        "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/><bgColor indexed=\"64\"/>"
        "</patternFill></fill>"                                                                    // 2
        "<fill><patternFill patternType=\"solid\"><bgColor indexed=\"10\"/></patternFill></fill>"  // 3
        "<fill><patternFill><fgColor rgb=\"FF123456\"/><bgColor indexed=\"10\"/></patternFill></fill>"
        "<fill><patternFill patternType=\"darkGrid\"><fgColor rgb=\"FF00FF00\"/><bgColor rgb=\"FF123456\" "
        "indexed=\"10\"/></patternFill></fill>"                                                        // 5
        "<fill><patternFill patternType=\"lightGray\"><bgColor indexed=\"10\"/></patternFill></fill>"  // 6
        "<fill><patternFill patternType=\"solid\"><fgColor theme=\"4\" tint=\"0.5\"/></patternFill></fill>"
        "<fill><patternFill/></fill>"                                                                 // 8
        "<fill><patternFill patternType=\"solid\"><fgColor indexed=\"64\"/></patternFill></fill>"     // 9
        "<fill><patternFill patternType=\"darkGray\"><bgColor indexed=\"65\"/></patternFill></fill>"  // 10
        "<fill><patternFill patternType=\"solid\"><fgColor auto=\"1\"/><bgColor rgb=\"FF00FF00\"/>"
        "</patternFill></fill>"                                                                     // 11
        "<fill><patternFill patternType=\"solid\"><fgColor/></patternFill></fill>"                  // 12
        "<fill><patternFill patternType=\"darkUp\"><bgColor indexed=\"x\"/></patternFill></fill>"   // 13
        "<fill><patternFill patternType=\"darkUp\"><bgColor indexed=\"-1\"/></patternFill></fill>"  // 14
        "<fill><patternFill patternType=\"darkUp\"><bgColor indexed=\"99\"/></patternFill></fill>"  // 15
        "<fill><patternFill patternType=\"solid\"> </patternFill></fill>"                           // 16
        "<fill><gradientFill degree=\"90\"><stop position=\"0\"><color rgb=\"FF00B050\"/></stop>"
        "<stop position=\"1\"><color theme=\"1\"/></stop></gradientFill></fill>"  // 17
        "<fill><gradientFill/></fill>"                                            // 18
        "<fill/>"                                                                 // 19
        "</fills>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fillId=\"0\"/></cellStyleXfs>"
        "<cellXfs>"
        "<xf fillId=\"0\"/><xf fillId=\"1\"/><xf fillId=\"2\"/><xf fillId=\"3\"/><xf fillId=\"4\"/>"
        "<xf fillId=\"5\"/><xf fillId=\"6\"/><xf fillId=\"7\"/><xf fillId=\"8\"/><xf fillId=\"9\"/>"
        "<xf fillId=\"10\"/><xf fillId=\"11\"/><xf fillId=\"12\"/><xf fillId=\"13\"/><xf fillId=\"14\"/>"
        "<xf fillId=\"15\"/><xf fillId=\"16\"/><xf fillId=\"17\"/><xf fillId=\"18\"/><xf fillId=\"19\"/>"
        "<xf fillId=\"20\"/><xf fillId=\"70\"/><xf fillId=\"-1\"/>"
        "<xf/><xf fillId=\" TRUE \"/><xf fillId=\"tRuE\"/><xf fillId=\"&#9;3 \"/><xf fillId=\"yes\"/>"
        "</cellXfs>"
        "<dxfs><dxf><fill><patternFill><bgColor rgb=\"FFDDDDDD\"/></patternFill></fill></dxf></dxfs>";  // not a fill
    // At this stage a background is a colour or the text that stood in its place: an index that is
    // not in the palette stays as written, such as "x" or "99", and a colour that could not be
    // resolved is "null".
    const XlsxStyles parsed = parsedStyles(styles);
    EXPECT_EQ(parsed.fillBackgrounds(),
              (Lines{"FFFFFFFF",  // none: white, whatever its colours
                     "FFFFFFFF",  // a pattern without a background colour
                     "FFFFFF00",  // solid: the foreground colour
                     "FF000000",  // solid without one: automatic, black
                     "FFFFFFFF",  // no pattern type
                     "FF123456",  // a pattern's background colour, rgb before indexed
                     "FFFF0000",  // indexed 10
                     "null",      // a theme colour without a theme
                     "FFFFFFFF",  // no pattern type
                     "FF000000",  // indexed 64: the system foreground
                     "FFFFFFFF",  // indexed 65: the system background
                     "FF000000",  // automatic
                     "FF000000",  // a colour element that names no colour
                     "x",        "-1", "99",
                     "FF000000",     // solid, only white space inside
                     "FF00B050",     // a gradient's first stop
                     "FFFFFFFF",     // a gradient without stops
                     "FFFFFFFF"}));  // an empty fill
    Lines backgrounds;
    // Here the fills are turned into the styles of cells. A text made of digits only, such as
    // "99", ends as white, while "x", "-1" and "null" are passed on. The red font in the file has
    // no effect: the foreground is black for each of the formats.
    for (const CellStyle& style : parsed.cellStyles()) {
        EXPECT_EQ(style.foreground(), "FF000000");
        backgrounds.push_back(style.background());
    }
    EXPECT_EQ(backgrounds, (Lines{
                               "FFFFFFFF", "FFFFFFFF", "FFFFFF00", "FF000000", "FFFFFFFF", "FF123456", "FFFF0000",
                               "null",     "FFFFFFFF", "FF000000", "FFFFFFFF", "FF000000", "FF000000", "x",
                               "-1",        // not digits only, so kept
                               "FFFFFFFF",  // 99: digits only
                               "FF000000", "FF00B050", "FFFFFFFF", "FFFFFFFF",
                               "FF800080",  // beyond the fills (the differential format's is not one): palette 20
                               "FFFFFFFF",  // beyond fills and palette
                               "FFFFFFFF",  // negative fill id
                               "FFFFFFFF",  // no fillId: fill 0
                               "FFFFFFFF",  // "true" in any case is fill 1
                               "FFFFFFFF",  //
                               "FF000000",  // trimmed digits: fill 3
                               "FFFFFFFF",  // other text: fill 0
                           }));
}

TEST(XlsxDecoderStyles, ThemeColoursOfFills) {
    const std::string styles =
        "<fills>"
        "<fill><patternFill patternType=\"solid\"><fgColor theme=\"4\" tint=\"0.7999816888943144\"/>"
        "<bgColor indexed=\"64\"/></patternFill></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor theme=\"0\" tint=\"-0.1499984740745262\"/></patternFill>"
        "</fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor theme=\"3\"/></patternFill></fill>"
        "<fill><patternFill patternType=\"lightGrid\"><fgColor theme=\"1\"/><bgColor theme=\"5\" tint=\"x\"/>"
        "</patternFill></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor theme=\"9\"/></patternFill></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor theme=\"12\"/></patternFill></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor theme=\"a\"/></patternFill></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF010203\" theme=\"4\" tint=\"0.5\"/>"
        "</patternFill></fill>"
        "</fills><cellXfs/>";
    // The third argument gives the parser the theme that the decoder would find through the
    // relationships. Index 9 is the preset colour, 12 is past the last slot and "a" is no number:
    // the three end as "null", just as without a theme.
    EXPECT_EQ(XlsxStyles::parse(stylesPart(styles), "xl/styles.xml", officeTheme()).fillBackgrounds(),
              (Lines{"FFDAE3F3", "FFD9D9D9", "FF44546A",
                     "FFED7D31",                             // a tint that is not a number is none
                     "null", "null", "null", "FF010203"}));  // rgb first, untinted
}

// The decoder finds the theme through the workbook's relationships; a theme part that cannot be
// read only leaves theme colours unresolved.
TEST(XlsxDecoderStyles, TheThemeOfTheWorkbookRelationships) {
    const std::string styles =
        "<fills><fill><patternFill patternType=\"solid\"><fgColor theme=\"4\"/></patternFill></fill></fills>"
        "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs><cellXfs><xf fillId=\"0\"/></cellXfs>";
    // Book has no theme relationship, so its relationships part is written anew with one added.
    // The theme part is stored at the same place each time; only the relationship's type, its
    // target and the part's content vary. The cell uses a solid fill of theme colour 4, which is
    // 4472C4 when the theme was found.
    auto backgroundWith = [&](const std::string& type, const std::string& target, const std::string& theme) {
        Book book{.sheets = {{"Sheet1", "<row r=\"1\"><c r=\"A1\" s=\"0\"><v>1</v></c></row>"}}, .styles = styles};
        Entries entries = book.entries();
        for (auto& [name, content] : entries) {
            if (name == "xl/_rels/workbook.xml.rels")
                content =
                    relationshipsPart(relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                                      relationship("rIdS", "styles", "styles.xml") +
                                      "<Relationship Id=\"rIdH\" Type=\"" + type + "\" Target=\"" + target + "\"/>");
        }
        entries.emplace_back("xl/theme/theme1.xml", theme);
        return joined(tableOf(decode(entries)).tableStyles);
    };
    const std::string transitional = std::string(kRelationshipType) + "theme";
    EXPECT_EQ(backgroundWith(transitional, "theme/theme1.xml", themePart()), (Lines{"FF4472C4"}));
    EXPECT_EQ(backgroundWith("http://purl.oclc.org/ooxml/officeDocument/relationships/theme", "/xl/theme/theme1.xml",
                             themePart()),
              (Lines{"FF4472C4"}));
    // Each of these leaves the workbook readable and the colour "null": a target that does not
    // exist, a part that is not well-formed XML, and one cut off inside a UTF-8 character. The
    // styles part gets no such leniency: the same damage there is an error.
    EXPECT_EQ(backgroundWith(transitional, "theme/missing.xml", themePart()), (Lines{"null"}));
    EXPECT_EQ(backgroundWith(transitional, "theme/theme1.xml", "<a:theme"), (Lines{"null"}));
    EXPECT_EQ(backgroundWith(transitional, "theme/theme1.xml", "\xC3"), (Lines{"null"}));
    // The type must match as a whole. "themeOverride" starts with "theme" but is another type, so
    // the good theme part it points to is not used.
    EXPECT_EQ(backgroundWith(std::string(kRelationshipType) + "themeOverride", "theme/theme1.xml", themePart()),
              (Lines{"null"}));
}

TEST(XlsxDecoderStyles, PaletteIsCompletedByTheNumberOfColoursRead) {
    // A patterned fill on each of the indexes.
    auto paletteOf = [](const std::string& colours, const std::vector<const char*>& indexes) {
        // Each index gets a patterned fill of its own, so the list of backgrounds follows the list
        // of indexes. The second "colors" element must be ignored: its FFEEEEEE would otherwise
        // show up in a palette.
        std::string fills;
        for (const char* index : indexes)
            fills += std::string("<fill><patternFill patternType=\"darkGrid\"><bgColor indexed=\"") + index +
                     "\"/></patternFill></fill>";
        return parsedStyles("<colors><indexedColors>" + colours +
                            "</indexedColors></colors><colors><indexedColors><rgbColor rgb=\"FFEEEEEE\"/>"
                            "</indexedColors></colors><fills>" +
                            fills + "</fills><cellXfs/>");
    };
    auto none = paletteOf("", {"1"});
    EXPECT_EQ(none.palette().size(), 64u);
    EXPECT_EQ(none.fillBackgrounds(), (Lines{"FFFFFFFF"}));

    // Two colours do not replace the first two of the palette: the 64 built-in ones stay in front
    // and the two follow as 64 and 65, which makes 66. Those indexes then no longer mean the
    // system colours. An entry without a value is kept as "null" so that later ones do not move
    // up, and index 66, past the end, stays as written.
    auto two = paletteOf("<rgbColor rgb=\"FF111111\"/><rgbColor/>", {"1", "64", "65", "66"});
    ASSERT_EQ(two.palette().size(), 66u);
    EXPECT_EQ(two.palette()[0], "FF000000");
    EXPECT_EQ(two.palette()[64], "FF111111");
    EXPECT_EQ(two.palette()[65], "null");
    EXPECT_EQ(two.fillBackgrounds(), (Lines{"FFFFFFFF", "FF111111", "null", "66"}));  // the palette before 64, 65

    std::string full;
    Lines read;
    for (int i = 0; i < 64; ++i) {
        // Room for eight digits and the ending zero; i + 1 is at most 64, hexadecimal 40, so two
        // digits are enough for the last part.
        char rgb[9];
        std::snprintf(rgb, sizeof rgb, "FF0000%02X", i + 1);
        full += std::string("<rgbColor rgb=\"") + rgb + "\"/>";
        read.push_back(rgb);
    }
    // A full set of 64 takes the place of the built-in palette: index 1 is now the second colour
    // read, FF000002. As the palette ends at 63 again, 64 and 65 are the system foreground and
    // background, black and white.
    auto replaced = paletteOf(full, {"1", "64", "65", "66"});
    EXPECT_EQ(replaced.palette(), read);
    EXPECT_EQ(replaced.fillBackgrounds(), (Lines{"FF000002", "FF000000", "FFFFFFFF", "66"}));
}

TEST(XlsxDecoderStyles, WithoutCellStyleXfsThereAreNoCellStyles) {
    // Without "cellStyleXfs" the number formats are still read, but the cells get a null style.
    // That is the "-" at the end, not "default", so code that uses the tables must expect null
    // there.
    Book book{.sheets = {{"Sheet1", "<row r=\"1\"><c r=\"A1\" s=\"0\"><v>1</v></c></row>"}},
              .styles =
                  "<fills><fill><patternFill><bgColor rgb=\"FF00FF00\"/></patternFill></fill></fills>"
                  "<cellXfs><xf numFmtId=\"0\" fillId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>"};
    const XlsxStyles styles = stylesOf(book);
    EXPECT_EQ(styles.numberFormats(), (std::vector<std::int64_t>{0, 14}));
    EXPECT_TRUE(styles.cellStyles().empty());
    EXPECT_EQ(joined(tableOf(decode(book)).tableStyles), (Lines{"-"}));
}

TEST(XlsxDecoderStyles, PackageAndStylesFailures) {
    // The workbook lists no sheets, so an error can come only from the relationships or from the
    // styles part, which is passed as raw text and can be broken as a whole.
    auto withRelationships = [](const std::string& relationships, const std::string& styles = "<cellXfs/>") {
        return Entries{{"xl/workbook.xml", workbookPart("")},
                       {"xl/_rels/workbook.xml.rels", relationshipsPart(relationships)},
                       {"xl/styles.xml", styles}};
    };
    const std::string stylesRelationship = relationship("rIdS", "styles", "styles.xml");
    struct Case {
        Entries entries;
        const char* error;
    };
    // A styles, shared strings or worksheet relationship without a target is refused even though
    // no cell needs it. Number format ids are read strictly: "1.0" and " 1" are errors, and a
    // wrong id in a "numFmt" counts as much as one in an "xf". The messages name the part, so a
    // user can find the place.
    const std::vector<Case> cases = {
        {withRelationships("<Relationship Id=\"a\" Type=\"" + std::string(kRelationshipType) + "styles\"/>"),
         "\"Relationship\" element without \"Target\""},
        {withRelationships("<Relationship Id=\"a\" Type=\"" + std::string(kRelationshipType) + "sharedStrings\"/>"),
         "\"Relationship\" element without \"Target\""},
        {withRelationships("<Relationship Type=\"" + std::string(kRelationshipType) + "worksheet\" Target=\"a.xml\"/>"),
         "\"Relationship\" element without \"Id\""},
        {withRelationships("<Relationship Id=\"a\" Type=\"" + std::string(kRelationshipType) + "worksheet\"/>"),
         "\"Relationship\" element without \"Target\""},
        {withRelationships("<Relationship"), "XML parse error in 'xl/_rels/workbook.xml.rels'"},
        {withRelationships(stylesRelationship, stylesPart("<cellXfs><xf numFmtId=\"1.0\"/></cellXfs>")),
         "xl/styles.xml: \"xf\" with numFmtId '1.0'"},
        {withRelationships(stylesRelationship, stylesPart("<cellXfs><xf numFmtId=\" 1\"/></cellXfs>")),
         "numFmtId ' 1' that is not an integer"},
        {withRelationships(stylesRelationship,
                           stylesPart("<numFmts><numFmt numFmtId=\"x\" formatCode=\"0\"/></numFmts><cellXfs/>")),
         "xl/styles.xml: \"numFmt\" with numFmtId 'x'"},
        {withRelationships(stylesRelationship, "<styleSheet><cellXfs></styleSheet>"),
         "XML parse error in 'xl/styles.xml'"},
        {withRelationships(stylesRelationship, stylesPart("<cellXfs/>\xC3")), "xl/styles.xml: malformed UTF-8"},
    };
    for (const Case& c : cases) {
        std::string error = errorOf([&] { decode(c.entries); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error << "\nexpected: " << c.error;
    }
}

// ---- Sheets, rows and cells ----

TEST(XlsxDecoderSheets, GapsAreFilledOnlyBeforeRowsWithValues) {
    struct Case {
        const char* what;
        std::string sheetData;
        Lines rows;
    };
    // A row with a value is first moved down to its number by empty rows; a row without one is put
    // down where it stands. For rows 1, 3 (empty) and 5, row 3 becomes the second line, two more
    // empty lines bring the count to four, and row 5 is fifth. When row 2 comes after the empty
    // row 3, two lines are already there, so it becomes the third. Empty rows at the end are cut.
    const std::vector<Case> cases = {
        {"rows 1, 2 and 5",
         "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>"
         "<row r=\"5\"><c r=\"A5\"><v>5</v></c></row>",
         {"i1", "i2", "-", "-", "i5"}},
        {"an empty row takes one place where it stands",
         "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"3\"><c r=\"A3\"/><c r=\"B3\"></c></row>"
         "<row r=\"2\"><c r=\"B2\"><v>2</v></c></row>",
         {"i1|-", "-|-", "-|i2"}},
        {"an empty row, then gaps up to row 5",
         "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"3\"><c r=\"A3\"/></row>"
         "<row r=\"5\"><c r=\"A5\"><v>5</v></c></row><row r=\"9\"/>",
         {"i1", "-", "-", "-", "i5"}},
        {"C1 fills up, cells out of order are appended",
         "<row r=\"1\"><c r=\"C1\"><v>3</v></c></row><row r=\"2\"><c r=\"D2\"><v>4</v></c><c "
         "r=\"B2\"><v>2</v></c></row>",
         {"-|-|i3|-|-", "-|-|-|i4|i2"}},
        {"a reference without letters is column 0",
         "<row r=\"1\"><c r=\"12\"><v>1</v></c><c r=\"7\"><v>2</v></c></row>",
         {"i1|i2"}},
        {"no rows", "", {}},
        {"rows without values", "<row r=\"1\"><c r=\"A1\"/></row><row r=\"2\"/>", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valuesOf(Book{.sheets = {{"Sheet1", c.sheetData}}}), c.rows) << c.what;
    }
    // The row in a cell's reference does not place the cell: XFD1048576 inside row 1 gives a
    // single row. Its column does: XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last one allowed. The
    // decoder is held in a variable because the table refers into it.
    auto widestBook = decode(Book{.sheets = {{"Sheet1", "<row r=\"1\"><c r=\"XFD1048576\"><v>1</v></c></row>"}}});
    const SpreadsheetTable& widest = tableOf(widestBook);
    ASSERT_EQ(widest.tableRows.size(), 1u);
    ASSERT_EQ(widest.tableRows[0].size(), 16384u);
    EXPECT_EQ(describe(widest.tableRows[0].back()), "i1");
}

TEST(XlsxDecoderSheets, TextAndTruthValues) {
    // "1" is true, while "TRUE" reads as false. Types are matched exactly, so "S" is not a shared
    // string: it and the unknown "null" are read as numbers. An empty "v" in a "str" cell without
    // a formula is the empty text, a value; with a formula beside it, the cell would hold nothing.
    Book book{.sheets = {{"Sheet1",
                          "<row r=\"1\">"
                          "<c r=\"A1\" t=\"b\"><v>TRUE</v></c><c r=\"B1\" t=\"b\"><v>1</v></c>"
                          "<c r=\"C1\" t=\"b\"><v>0</v></c><c r=\"D1\" t=\"e\"><v>#DIV/0!</v></c>"
                          "<c r=\"E1\" t=\"str\"><f>A1</f><v>x&amp;y</v></c><c r=\"F1\" t=\"str\"><v/></c>"
                          "<c r=\"G1\" t=\"s\"><v>1</v></c><c r=\"H1\" t=\"s\"><v>0</v></c>"
                          "<c r=\"I1\" t=\"inlineStr\"><is><t>in</t></is></c>"
                          "<c r=\"J1\" t=\"null\"><v>7</v></c><c r=\"K1\" t=\"S\"><v>8</v></c>"
                          "</row>"}},
              .sharedStrings = "<si><t>first</t></si><si><t xml:space=\"preserve\"> second </t></si>"};
    EXPECT_EQ(valuesOf(book), (Lines{"false|true|false|'#DIV/0!'|'x&y'|''|' second '|'first'|'in'|i7|i8"}));
}

TEST(XlsxDecoderSheets, StringsTakeTheirRunsAndLeavePhoneticsOut) {
    // A string is its own "t" elements and those of its runs, joined in order. Text below "rPh" or
    // below an unknown element does not count, so the last shared string is "12" and not "123". A
    // string with phonetic text alone is empty, but it is a value, and an empty "si" keeps its
    // index; dropping it would shift the strings after it.
    Book book{.sheets = {{"Sheet1",
                          "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                          "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c>"
                          "<c r=\"E1\" t=\"inlineStr\"><is><r><t>a</t></r><r><rPr><b/></rPr><t>b</t></r></is></c>"
                          "<c r=\"F1\" t=\"inlineStr\"><is><t>x</t><rPh><t>y</t></rPh></is></c>"
                          "<c r=\"G1\" t=\"inlineStr\"><is><rPh><t>only phonetic</t></rPh></is></c>"
                          "</row>"}},
              .sharedStrings =
                  "<si><r><t>a</t></r><r><rPr><i/></rPr><t>b</t></r></si>"
                  "<si><t>\xE6\xBC\xA2\xE5\xAD\x97</t><rPh sb=\"0\" eb=\"2\"><t>kanji</t></rPh>"
                  "<phoneticPr fontId=\"1\"/></si>"
                  "<si/><si><t>1</t><t>2</t><x><t>3</t></x></si>"};
    for (const detail::ReadTuning& reading : {kStreamed, kTree})
        EXPECT_EQ(sharedStringsOf(book, reading), (Lines{"ab", "\xE6\xBC\xA2\xE5\xAD\x97", "", "12"}));
    auto decoder = decode(book);
    EXPECT_EQ(joined(tableOf(decoder).tableRows), (Lines{"'ab'|'\xE6\xBC\xA2\xE5\xAD\x97'|''|'12'|'ab'|'x'|''"}));
}

TEST(XlsxDecoderSheets, ElementTextIsTheDirectTextChildren) {
    // In the expected texts a line feed shows as a backslash and "n", a carriage return as itself.
    // A CR LF pair becomes one line feed, raw or written as references, and a lone CR stays. The
    // last shared string has its CR and LF in two "t" elements, so they are not joined. An entity
    // inside CDATA is plain text and stays "&amp;", and text inside the nested element is left
    // out.
    Book book{.sheets = {{"Sheet1", oneCellRows({
                                        R"( t="str"><v>a&#13;&#10;b&#13;c&#10;d</v>)",
                                        " t=\"str\"><v>a\r\nb</v>",
                                        R"( t="str"><v>a<![CDATA[b&amp;]]>c<!--d--><x>e</x>f</v>)",
                                        R"( t="str"><v> </v>)",
                                        R"(><v>1<!-- -->2</v>)",
                                        R"( t="s"><v>0</v>)",
                                    })}},
              .sharedStrings = "<si><t>x\r\ny</t><t>\r</t><t>\nz</t></si>"};
    EXPECT_EQ(valuesOf(book), (Lines{"'a\\nb\rc\\nd'", "'a\\nb'", "'ab&amp;cf'", "' '", "i12", "'x\\ny\r\\nz'"}));
}

TEST(XlsxDecoderSheets, NumbersByFormat) {
    // The ids below map a cell's style index to a format: s="4" is 165, the code "0.0", under
    // which a whole number becomes a text ('5') but 5.25 stays a number. That holds up to 1e20;
    // 1e21 stays a number. Under "@" (s="5") the characters are kept as written, so "007" keeps
    // its zeros and an escape is not decoded.
    const std::string numFmts =
        "<numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/><numFmt numFmtId=\"165\" formatCode=\"0.0\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"@\"/><numFmt numFmtId=\"167\" formatCode=\"dd/mm/yyyy\"/>"
        "<numFmt numFmtId=\"168\" formatCode=\"hh:mm:ss\"/><numFmt numFmtId=\"169\" formatCode=\"dd/mm/yy\"/>"
        "<numFmt numFmtId=\"170\" formatCode=\"General\"/><numFmt numFmtId=\"171\" formatCode=\"#,##0.00\"/>"
        "<numFmt numFmtId=\"172\" formatCode=\"DD/MM/YYYY\"/>";
    //                      s: 0  1   2   3    4    5    6    7    8   9  10  11  12  13  14   15   16   17
    const std::vector<int> ids{0, 14, 21, 164, 165, 166, 167, 168, 169, 2, 22, 45, 47, 17, 18, 170, 171, 172};
    struct Case {
        const char* cell;
        const char* value;
    };
    // Day 0 is 1899-12-30, so 60 is 1900-02-28 and negative days go further back. A time format
    // drops whole days and keeps the part of the day counted from midnight: 1.75 and -0.25 both
    // give 18:00:00. 0.999999 of a day is 86399.9 seconds and is cut to 23:59:59. The number
    // format is applied only to number cells, so the last case, a "str" cell with a date format,
    // stays a text.
    const std::vector<Case> cases = {
        {"><v>12</v>", "i12"},
        {"><v>12.50</v>", "r12.5"},
        {"><v>-0</v>", "i0"},
        {"><v>1E3</v>", "r1000.0"},
        {"><v>9223372036854775807</v>", "i9223372036854775807"},
        {"><v>99999999999999999999</v>", "r100000000000000000000.0"},  // beyond 64 bits: a real number
        {"><v>-9223372036854775809</v>", "r-9223372036854776000.0"},
        {" s=\"0\"><v>12</v>", "i12"},
        {" s=\"1\"><v>45000</v>", "'2023-03-15T00:00:00.000'"},
        {" s=\"1\"><v>45000.5</v>", "'2023-03-15T12:00:00.000'"},
        {" s=\"1\"><v>0</v>", "'1899-12-30T00:00:00.000'"},
        {" s=\"1\"><v>60</v>", "'1900-02-28T00:00:00.000'"},
        {" s=\"1\"><v>-1</v>", "'1899-12-29T00:00:00.000'"},
        {" s=\"2\"><v>0.5</v>", "'12:00:00'"},
        {" s=\"2\"><v>1.75</v>", "'18:00:00'"},
        {" s=\"2\"><v>0.999999</v>", "'23:59:59'"},
        {" s=\"2\"><v>-0.25</v>", "'18:00:00'"},
        {" s=\"2\"><v>3</v>", "'00:00:00'"},
        {" s=\"3\"><v>45000</v>", "'2023-03-15T00:00:00.000'"},
        {" s=\"4\"><v>5</v>", "'5'"},
        {" s=\"4\"><v>5.25</v>", "r5.25"},
        {" s=\"4\"><v>-3.0</v>", "'-3'"},
        {" s=\"4\"><v>-0</v>", "'-0'"},
        {" s=\"4\"><v>1e20</v>", "'100000000000000000000'"},
        {" s=\"4\"><v>1e21</v>", "r1e+21"},
        {" s=\"5\"><v>007</v>", "'007'"},
        {" s=\"5\"><v>_x0041_</v>", "'_x0041_'"},
        {" s=\"6\"><v>45000</v>", "'2023-03-15T00:00:00.000'"},
        {" s=\"7\"><v>0.75</v>", "'18:00:00'"},
        {" s=\"8\"><v>45000</v>", "'2023-03-15T00:00:00.000'"},
        {" s=\"9\"><v>1.5</v>", "r1.5"},
        {" s=\"10\"><v>45000.25</v>", "'2023-03-15T06:00:00.000'"},
        {" s=\"11\"><v>0.5</v>", "'12:00:00'"},
        {" s=\"12\"><v>0.25</v>", "'06:00:00'"},
        {" s=\"13\"><v>45000</v>", "'2023-03-15T00:00:00.000'"},
        {" s=\"14\"><v>0.5</v>", "'12:00:00'"},
        {" s=\"15\"><v>45000</v>", "i45000"},
        {" s=\"16\"><v>45000</v>", "i45000"},
        {" s=\"17\"><v>45000.75</v>", "'2023-03-15T18:00:00.000'"},  // a date code in capitals
        {" s=\"1\" t=\"str\"><v>45000</v>", "'45000'"},
    };
    // All cases are read from one sheet, a row each, so a difference is found by its line in the
    // list. An exception in one case would end the whole test.
    std::vector<std::string> cells;
    Lines expected;
    for (const Case& c : cases) {
        cells.emplace_back(c.cell);
        expected.emplace_back(c.value);
    }
    EXPECT_EQ(valuesOf(Book{.sheets = {{"Sheet1", oneCellRows(cells)}}, .styles = numberStyles(ids, numFmts)}),
              expected);
}

TEST(XlsxDecoderSheets, RedefinedBuiltInDateFormat) {
    struct Case {
        const char* code;
        const char* value;
    };
    // A code given in the file wins over the built-in meaning of id 14: "#,##0" makes 45000 a
    // plain number, and "0.0" makes it a text as it would under any other id.
    for (const Case& c : {Case{"#,##0", "i45000"}, Case{"d-mmm", "'2023-03-15T00:00:00.000'"},
                          Case{"General", "i45000"}, Case{"0.0", "'45000'"}}) {
        Book book{.sheets = {{"Sheet1", "<row r=\"1\"><c r=\"A1\" s=\"0\"><v>45000</v></c></row>"}},
                  .styles = numberStyles({14}, std::string("<numFmt numFmtId=\"14\" formatCode=\"") + c.code + "\"/>")};
        EXPECT_EQ(valuesOf(book), (Lines{c.value})) << c.code;
    }
    // Although the parsed styles keep "null" as this format's code, the id is still read by its
    // built-in meaning, a date.
    Book noCode{.sheets = {{"Sheet1", "<row r=\"1\"><c r=\"A1\" s=\"0\"><v>45000</v></c></row>"}},
                .styles = numberStyles({14}, "<numFmt numFmtId=\"14\"/>")};
    EXPECT_EQ(valuesOf(noCode), (Lines{"'2023-03-15T00:00:00.000'"}));
}

TEST(XlsxDecoderSheets, DatesAndTimesDoNotDependOnTheTimeZone) {
    // The days lie in March, in July and in 1899, so a conversion by way of local time would give
    // itself away through summer time or an old offset of one of the zones.
    Book book{.sheets = {{"Sheet1", oneCellRows({" s=\"0\"><v>45000</v>", " s=\"0\"><v>45123.75</v>",
                                                 " s=\"0\"><v>1</v>", " s=\"1\"><v>0.5</v>"})}},
              .styles = numberStyles({14, 21})};
    const Lines expected{"'2023-03-15T00:00:00.000'", "'2023-07-16T18:00:00.000'", "'1899-12-31T00:00:00.000'",
                         "'12:00:00'"};
    for (const char* zone : {"Europe/Amsterdam", "Asia/Shanghai", "America/St_Johns", "UTC"}) {
        // The zone must be in place before the workbook is decoded in the next line; the old one
        // returns at the end of each pass.
        ScopedTimeZone scoped(zone);
        EXPECT_EQ(valuesOf(book), expected) << zone;
    }
}

TEST(XlsxDecoderSheets, TimesAreRoundedToTheMillisecondThenCutToTheSecond) {
    // 0.520833333333333 of a day is just under 45000000 milliseconds. Rounding to the millisecond
    // first gives 12:30:00; cutting at once would give 12:29:59. The second step does cut:
    // 0.0000115 of a day is 994 milliseconds, and that is still 00:00:00.
    Book book{.sheets = {{"Sheet1", oneCellRows({" s=\"0\"><v>0.520833333333333</v>",
                                                 " s=\"0\"><v>1.15740740740741E-05</v>", " s=\"0\"><v>0.999999</v>",
                                                 " s=\"0\"><v>0.99999999</v>", " s=\"0\"><v>0.0000115</v>"})}},
              .styles = numberStyles({21})};
    // 0.99999999 days is 86399999.1 ms: 23:59:59.999, still the last second of the day.
    EXPECT_EQ(valuesOf(book), (Lines{"'12:30:00'", "'00:00:01'", "'23:59:59'", "'23:59:59'", "'00:00:00'"}));
}

TEST(XlsxDecoderSheets, CellStylesByStyleIndex) {
    const std::string styles =
        "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"solid\">"
        "<fgColor rgb=\"FF00FF00\"/></patternFill></fill></fills>"
        "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs><cellXfs><xf fillId=\"0\"/><xf fillId=\"1\"/></cellXfs>";
    // The cells cover the ways to a style: a valid index, no index, one past the last format, a
    // negative one, and an empty cell. A negative index passes here only because E1 is a text; for
    // a number, whose format must be looked up, it is an error, as Failures has it.
    Book book{.sheets = {{"Sheet1",
                          "<row r=\"1\"><c r=\"B1\" s=\"1\"><v>1</v></c><c r=\"C1\"><v>2</v></c>"
                          "<c r=\"D1\" s=\"2\" t=\"str\"><v>beyond</v></c><c r=\"E1\" s=\"-1\" t=\"str\"><v>n</v></c>"
                          "<c r=\"F1\" s=\"0\"/><c r=\"G1\" s=\"1\" t=\"str\"><v>g</v></c></row>"}},
              .styles = styles};
    auto decoder = decode(book);
    const SpreadsheetTable& table = tableOf(decoder);
    EXPECT_EQ(joined(table.tableRows), (Lines{"-|i1|i2|'beyond'|'n'|-|'g'"}));
    // The cell beyond the records keeps its column, so G1 keeps its own; the empty F1 gets no entry
    // of its own, G1 fills its place.
    EXPECT_EQ(joined(table.tableStyles), (Lines{"-|FF00FF00|default|-|default|-|FF00FF00"}));
}

// No sheet is dropped: the later of two names that trimming makes equal is named as a copy.
TEST(XlsxDecoderSheets, EqualTrimmedNamesAreNamedAsCopies) {
    // The third name starts with a no-break space and ends with a tab, and both are trimmed. Its
    // literal is split because "D" and "a" are hexadecimal digits and would be taken into the
    // "\xA0" before them.
    Book book{.sheets = {{" Data ", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"},
                         {"Other", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"},
                         {"\xC2\xA0"
                          "Data\t",
                          "<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>"}}};
    auto decoder = decode(book);
    Lines names;
    for (const auto& [name, table] : decoder->tables()) names.push_back(name + "=" + joined(table.tableRows).at(0));
    EXPECT_EQ(names, (Lines{"Data=i1", "Other=i2", "Data (2)=i3"}));
}

TEST(XlsxDecoderSheets, NamesAreMatchedByNamespaceWhateverThePrefix) {
    // The same SpreadsheetML names under the default namespace, a prefix declared at the root, and
    // one declared below it; a prefix bound to another namespace is not read.
    const std::string prefixedRows =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:y=\"urn:other\"><sheetData>"
        "<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row><row r=\"2\"><x:c r=\"A2\"><v>2</v></x:c></row>"
        "<y:row r=\"3\"><y:c r=\"A3\"><y:v>3</y:v></y:c></y:row>"
        "<row r=\"4\" xmlns:z=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><z:c r=\"A4\"><z:v>4</z:v></z:c></row>"
        "</sheetData></worksheet>";
    // Row 3 belongs to another namespace and is not read, so a gap stands in its place before row
    // 4. Row 4 mixes the Strict namespace into a Transitional part and still counts. The
    // relationship id is found under the prefix "rel", again by namespace. Both sheets name the
    // same part, which is read for each of them and not refused.
    for (const detail::ReadTuning& reading : {kStreamed, kTree}) {
        auto decoder = decode(
            Entries{
                {"xl/workbook.xml",
                 "<workbook xmlns:rel=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                 "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets>"
                 "<sheet name=\"S\" rel:id=\"rId1\"/><x:sheet name=\"Prefixed\" rel:id=\"rId1\"/></sheets></workbook>"},
                {"xl/_rels/workbook.xml.rels",
                 relationshipsPart(relationship("rId1", "worksheet", "worksheets/sheet1.xml"))},
                {"xl/worksheets/sheet1.xml", prefixedRows}},
            reading);
        ASSERT_EQ(decoder->tables().size(), 2u);
        EXPECT_EQ(joined(tableOf(decoder, "S").tableRows), (Lines{"i1", "i2", "-", "i4"}));
        EXPECT_EQ(joined(tableOf(decoder, "Prefixed").tableRows), (Lines{"i1", "i2", "-", "i4"}));
    }
}

TEST(XlsxDecoderSheets, WorksheetTargetsAndAbsoluteSharedStrings) {
    // One target of each kind: "/sheets/one.xml" counts from the root of the package, "two.xml"
    // from the folder of the workbook part, which makes it xl/two.xml. The shared strings follow
    // the same rule, and the text "found" shows that they were reached.
    auto decoder = decode(Entries{
        {"xl/workbook.xml", workbookPart("<sheet name=\"A\" r:id=\"rId1\"/><sheet name=\"B\" r:id=\"rId2\"/>")},
        {"xl/_rels/workbook.xml.rels", relationshipsPart(relationship("rId1", "worksheet", "/sheets/one.xml") +
                                                         relationship("rId2", "worksheet", "two.xml") +
                                                         relationship("rId3", "sharedStrings", "/shared/strings.xml"))},
        {"sheets/one.xml", worksheetPart("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>")},
        {"xl/two.xml", worksheetPart("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>")},
        {"shared/strings.xml", sharedStringsPart("<si><t>found</t></si>")}});
    EXPECT_EQ(joined(tableOf(decoder, "A").tableRows), (Lines{"'found'"}));
    EXPECT_EQ(joined(tableOf(decoder, "B").tableRows), (Lines{"i2"}));
}

TEST(XlsxDecoderSheets, MissingSharedStringsLeaveTheTableEmpty) {
    // A relationship to a part that is not there gives an empty table of strings and no error, as
    // long as no cell asks for a string. The part itself is stored in both passes; with
    // "nowhere.xml" it must not be picked up by its usual name.
    for (const char* target : {"nowhere.xml", "sharedStrings.xml"}) {
        Book book{.sheets = {{"Sheet1", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}},
                  .sharedStrings = "<si><t>a</t></si>",
                  .sharedStringsTarget = target};
        EXPECT_NO_THROW(decode(book));
        EXPECT_EQ(sharedStringsOf(book, kStreamed).size(), std::string(target) == "nowhere.xml" ? 0u : 1u);
    }
}

TEST(XlsxDecoderSheets, EscapedCharactersAreDecodedInTexts) {
    // An escape is "_x", four hexadecimal digits in either case, and "_"; anything else, such as a
    // capital X or a missing last underscore, stays as it is. Decoding runs once: "_x005F_" gives
    // an underscore, and the "_x0041_" formed that way is not decoded again. Two surrogates in a
    // row make one character, while a lone one becomes U+FFFD. A CR from an escape is not joined
    // with the line feed after it.
    Book book{.sheets = {{"Sheet1", oneCellRows({
                                        R"( t="s"><v>0</v>)",
                                        R"( t="inlineStr"><is><r><t>_x0041_</t></r><r><t>_x00e9__x00E9_</t></r></is>)",
                                        R"( t="str"><v>a_x000D_&#10;b</v>)",
                                        R"( t="e"><v>_x0023_N/A</v>)",
                                        R"( t="str"><v>_x005F_x0041_</v>)",
                                        R"( t="str"><v>_xD83D__xDE00_</v>)",
                                        R"( t="str"><v>_xD83D_x_xDE00_</v>)",
                                        R"( t="str"><v>_x00G1_ _x41_ _X0041_ _x0041</v>)",
                                    })}},
              .sharedStrings = "<si><t>line_x000D_</t><r><t>_x000A_end</t></r></si>"};
    EXPECT_EQ(valuesOf(book), (Lines{
                                  "'line\r\\nend'",
                                  "'A\xC3\xA9\xC3\xA9'",
                                  "'a\r\\nb'",
                                  "'#N/A'",
                                  "'_x0041_'",
                                  "'\xF0\x9F\x98\x80'",
                                  "'\xEF\xBF\xBDx\xEF\xBF\xBD'",
                                  "'_x00G1_ _x41_ _X0041_ _x0041'",
                              }));
}

TEST(XlsxDecoderSheets, FormulasWithoutResultsHaveNoValue) {
    const std::string styles =
        "<fills><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF0000FF\"/></patternFill></fill></fills>"
        "<cellStyleXfs><xf/></cellStyleXfs><cellXfs><xf numFmtId=\"14\" fillId=\"0\"/></cellXfs>";
    // A formula excuses a missing or empty "v": the cell has no value but keeps its place and its
    // style, so A1 and D1 still show their blue fill. Without the formula, a cell with content but
    // no "v" is refused, as Failures has it. The texts and the numbers go the same way.
    Book book{.sheets = {{"Sheet1",
                          "<row r=\"1\"><c r=\"A1\" s=\"0\"><f>NOW()</f></c>"
                          "<c r=\"B1\" t=\"s\"><f>X</f><v></v></c><c r=\"C1\" t=\"inlineStr\"><f>Y</f></c>"
                          "<c r=\"D1\" t=\"str\" s=\"0\"><f>Z</f><v/></c><c r=\"E1\"><f>1+1</f><v>2</v></c></row>"
                          "<row r=\"2\"><c r=\"A2\"><f>SUM(A1)</f></c></row>"}},
              .styles = styles};
    auto decoder = decode(book);
    const SpreadsheetTable& table = tableOf(decoder);
    EXPECT_EQ(joined(table.tableRows), (Lines{"-|-|-|-|i2"}));  // row 2 has no value and is cut
    EXPECT_EQ(joined(table.tableStyles), (Lines{"FF0000FF|default|default|FF0000FF|default"}));
    EXPECT_EQ(table.usedColumns, 5);
}

// Shapes that spreadsheet programs read although the file format's usual writers do not make them,
// read the same by every reading.
TEST(XlsxDecoderSheets, ReadsTheShapesSpreadsheetProgramsRead) {
    struct Case {
        const char* what;
        std::string sheetData;
        Lines rows;
    };
    // Style 0 is a date format, style 1 the text format "@", and 7 lies beyond both. A row without
    // a number follows the row before it and a cell without a reference the cell before it, so
    // after C3 comes D3. In the last case 23:59:59,9999 rounds to a full day at the millisecond
    // and starts again at 00:00:00, while 12:30:00.4996 becomes .500 and is cut back to 12:30:00.
    const std::vector<Case> cases = {
        {"cells and rows without references follow the one before",
         "<row><c><v>1</v></c><c><v>2</v></c></row><row r=\"3\"><c r=\"C3\"><v>3</v></c><c><v>4</v></c></row>"
         "<row><c><v>5</v></c></row>",
         {"i1|i2|-|-", "-|-|-|-", "-|-|i3|i4", "i5|-|-|-"}},
        {"empty values hold nothing and keep their place",
         "<row r=\"1\"><c r=\"A1\"><v/></c><c r=\"B1\" t=\"s\"><v></v></c><c r=\"C1\" t=\"b\"><v/></c>"
         "<c r=\"D1\" s=\"0\"><v></v></c><c r=\"E1\" t=\"d\"><v/></c><c r=\"F1\"><v>1</v></c></row>",
         {"-|-|-|-|-|i1"}},
        {"an inline string without text is the empty text",
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is/></c><c r=\"B1\" t=\"inlineStr\"><v>x</v></c></row>",
         {"''|''"}},
        {"date cells hold ISO 8601 dates",
         "<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2023-03-15</v></c><c r=\"B1\" t=\"d\" s=\"0\">"
         "<v>2023-03-15T00:00:00</v></c><c r=\"C1\" t=\"d\"><v>2023-03-15T08:30:00.25Z</v></c></row>",
         {"'2023-03-15T00:00:00.000'|'2023-03-15T00:00:00.000'|'2023-03-15T08:30:00.250Z'"}},
        {"a style beyond the cell formats reads numbers by the General rule",
         "<row r=\"1\"><c r=\"A1\" s=\"7\"><v>45000</v></c><c r=\"B1\" s=\"0\"><v>45000</v></c></row>",
         {"i45000|'2023-03-15T00:00:00.000'"}},
        {"CDATA sections are text in values, inline strings and shared strings",
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[Hello]]></t><r><t>, <![CDATA[<you>]]></t></r></is>"
         "</c><c r=\"B1\" t=\"str\"><v><![CDATA[a&amp;\r\nb]]></v></c><c r=\"C1\" t=\"s\"><v><![CDATA[1]]></v></c>"
         "<c r=\"D1\" t=\"s\"><v>0</v></c><c r=\"E1\"><v>1<![CDATA[2]]>3</v></c><c r=\"F1\"><v><![CDATA[]]></v></c>"
         "</row>",
         {"'Hello, <you>'|'a&amp;\\nb'|'ab'|'x&y A'|i123"}},
        // LibreOffice's Strict files break the line inside "v".
        {"white space around numbers, indexes, truth values, error codes, dates and references",
         "<row r=\"\n 1\t\"><c r=\" A1\r\n\" s=\" 0 \"><v>\n45000\n</v></c><c r=\"B1\" t=\"s\"><v>\n 1\n</v></c>"
         "<c r=\"C1\" t=\"b\"><v> 1 </v></c><c r=\"D1\" t=\"e\"><v>\n#N/A\n</v></c><c r=\"E1\" t=\"d\">"
         "<v> 2023-03-15 </v></c><c r=\"F1\" t=\"str\"><v> x </v></c><c r=\"G1\"><v>\t2.5\r\n</v></c>"
         "<c r=\"H1\" t=\"s\"><v>\n</v></c><c r=\"I1\" s=\"1\"><v> 8 </v></c></row><row><c><v> 7 </v></c></row>",
         // Under the text format "@" a number reads as written, as before.
         {"'2023-03-15T00:00:00.000'|'ab'|true|'#N/A'|'2023-03-15T00:00:00.000'|' x '|r2.5|-|' 8 '",
          "i7|-|-|-|-|-|-|-|-"}},
        {"an empty style is none",
         "<row r=\"1\"><c r=\"A1\" s=\"\"><v>45000</v></c><c r=\"B1\" s=\" \"><v>1</v></c></row>",
         {"i45000|i1"}},
        {"date cells of a time of day alone read as the time rule writes them",
         "<row r=\"1\"><c r=\"A1\" t=\"d\"><v>10:10:10</v></c><c r=\"B1\" t=\"d\"><v>T08:30</v></c>"
         "<c r=\"C1\" t=\"d\"><v>12:30:00.4996</v></c><c r=\"D1\" t=\"d\"><v>23:59:59,9999</v></c></row>",
         {"'10:10:10'|'08:30:00'|'12:30:00'|'00:00:00'"}},
    };
    for (const Case& c : cases) {
        // The small pieces matter most for the CDATA and white space cases, where one value
        // arrives in several parts that must be joined before it is trimmed or read as a number.
        for (const detail::ReadTuning& reading : {kStreamed, kTree, kSmallSlices}) {
            Book book{.sheets = {{"Sheet1", c.sheetData}},
                      .styles = numberStyles({14, 166}, "<numFmt numFmtId=\"166\" formatCode=\"@\"/>"),
                      .sharedStrings =
                          "<si><t><![CDATA[x&y]]> _x0041_</t></si><si><r><t>a</t></r><r><t><![CDATA[b]]>"
                          "</t></r></si>"};
            EXPECT_EQ(joined(tableOf(decode(book.entries(), reading)).tableRows), c.rows) << c.what;
        }
    }
}

TEST(XlsxDecoderSheets, StylesWithoutCellFormatsReadNumbersByTheGeneralRule) {
    // Without a single cell format, even s="0" points past the end. Like any index that is too
    // large, it is read by the General rule and is not an error.
    for (const char* styles : {"", "<numFmts/>"}) {
        Book book{.sheets = {{"Sheet1", "<row r=\"1\"><c r=\"A1\" s=\"0\"><v>1.5</v></c></row>"}}, .styles = styles};
        auto decoder = decode(book);
        EXPECT_EQ(joined(tableOf(decoder).tableRows), (Lines{"r1.5"}));
        EXPECT_TRUE(static_cast<const XlsxDecoder&>(*decoder.decoder).styles().numberFormats().empty());
    }
}

TEST(XlsxDecoderSheets, The1904DateSystemMovesDatesOnly) {
    // A date moves by the 1462 days between the two systems: 43538 counted from 1904 is the same
    // day as 45000 counted from 1899-12-30. B1 has a time format, so only its half day counts and
    // it gives 12:00:00 in both; C1 has no format and stays the stored number.
    const std::string sheet =
        "<row r=\"1\"><c r=\"A1\" s=\"0\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>43173.5</v></c>"
        "<c r=\"C1\"><v>43173.5</v></c></row>";
    for (const char* properties :
         {"<workbookPr date1904=\"1\"/>", "<workbookPr date1904=\"true\"/>", "<workbookPr date1904=\"false\"/>", ""}) {
        Book book{.sheets = {{"Sheet1", sheet}}, .styles = numberStyles({14, 21})};
        Entries entries = book.entries();
        for (auto& [name, content] : entries) {
            // Book writes no workbook properties, so they are put in front of the sheet list.
            if (name == "xl/workbook.xml") content.insert(content.find("<sheets>"), properties);
        }
        // The 1 is searched with its quotes, since the attribute's name "date1904" has a 1 in it
        // as well.
        const bool from1904 = std::string_view(properties).find("\"1\"") != std::string_view::npos ||
                              std::string_view(properties).find("true") != std::string_view::npos;
        EXPECT_EQ(joined(tableOf(decode(entries)).tableRows),
                  (Lines{from1904 ? "'1904-01-01T00:00:00.000'|'12:00:00'|r43173.5"
                                  : "'1899-12-30T00:00:00.000'|'12:00:00'|r43173.5"}))
            << properties;
    }
}

// Read as shown, every kind of cell goes through its cell format's number format; each reading
// (streamed, as a tree, in small pieces) gives the same cleaned texts.
TEST(XlsxDecoderSheets, ShownValuesOfEveryKindOfCell) {
    // Id 14 is listed without a code, which must leave the built-in date format in force, and the
    // last code has a bracket that never closes. The first one puts a text in front of texts only:
    // a number under it is shown as General.
    const std::string numFmts =
        "<numFmt numFmtId=\"164\" formatCode=\"&quot;pre &quot;@\"/><numFmt numFmtId=\"165\" formatCode=\"0.00\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"yyyy-mm-dd hh:mm\"/><numFmt numFmtId=\"14\"/>"
        "<numFmt numFmtId=\"167\" formatCode=\"0;[Red\"/>";
    //        s: 0  1    2    3    4   5
    const std::vector<int> ids{0, 164, 165, 166, 14, 167};
    struct Case {
        const char* cell;
        const char* shown;
    };
    // A date cell is first turned into a day number and then shown by its format. A bare time lies
    // on day 0, which Excel's calendar writes as 1900-01-00, and a day before that has no number,
    // so it is shown as stored. 1900-02-28 is day 59 in that calendar; counted from 1899-12-30 it
    // would be 60 and show as the 29th.
    const std::vector<Case> cases = {
        {" t=\"s\" s=\"1\"><v>0</v>", "pre shared"},
        {" t=\"s\"><v>1</v>", "a b"},  // cleaned like every text
        {" t=\"inlineStr\" s=\"1\"><is><t>inline</t></is>", "pre inline"},
        {" t=\"str\" s=\"1\"><f>A1</f><v>formula</v>", "pre formula"},
        {" t=\"b\" s=\"2\"><v>1</v>", "TRUE"},
        {" t=\"b\"><v>0</v>", "FALSE"},
        {" t=\"e\" s=\"2\"><v>#N/A</v>", "#N/A"},
        {" t=\"d\" s=\"3\"><v>2023-03-15T18:00:00</v>", "2023-03-15 18:00"},
        {" t=\"d\" s=\"3\"><v>1900-02-28</v>", "1900-02-28 00:00"},
        {" t=\"d\" s=\"3\"><v>1899-12-29</v>", "1899-12-29T00:00:00.000"},  // no serial: as stored
        {" t=\"d\" s=\"3\"><v>12:30</v>", "1900-01-00 12:30"},
        {" s=\"2\"><v> 12.5 </v>", "12.50"},
        {"><v>0.30000000000000004</v>", "0.3"},
        {" s=\"3\"><v>-1</v>", "-1"},            // no date shows it: General
        {" s=\"4\"><v>45000</v>", "3/15/2023"},  // a numFmt without a code leaves the built-in one
        {" s=\"5\"><v>2.5</v>", "2.5"},          // a code that cannot be read: General
        {" s=\"99\"><v>2.25</v>", "2.25"},       // beyond the cell formats: General
        {" s=\"1\"><v>7</v>", "7"},
    };
    std::string rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"" + cases[i].cell + "</c></row>";
    }
    const Book book{.sheets = {{"Sheet1", rows}},
                    .styles = numberStyles(ids, numFmts),
                    .sharedStrings = "<si><t>shared</t></si><si><t xml:space=\"preserve\">  a  b </t></si>"};
    const std::string file = test::makeZip(book.entries());
    std::vector<std::string> warnings;
    ReadOptions options = test::shownOptions();
    // Collects the decoder's warnings by reference; the list is emptied for each reading, so the
    // comparison below also fails when a warning comes twice or is missing in one of the three.
    options.warn = [&](std::string_view message) { warnings.emplace_back(message); };
    for (const detail::ReadTuning& reading : {kStreamed, kTree, kSmallSlices}) {
        warnings.clear();
        const OrderedMap<Sheet> sheets = test::decodeSheets(file, reading, options);
        ASSERT_EQ(sheets.size(), 1u);
        const std::vector<Row>& data = sheets.front().second.data;
        ASSERT_EQ(data.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(data[i].at(0), cases[i].shown) << cases[i].cell;
        EXPECT_EQ(warnings, (std::vector<std::string>{"number format 167 \"0;[Red\" cannot be read (a bracket is not "
                                                      "closed): its cells are shown as General"}));
    }
}

TEST(XlsxDecoderSheets, SheetsThatAreNotWorksheetsAreLeftOut) {
    const std::string rels = relationshipsPart(relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                                               relationship("rId2", "chartsheet", "chartsheets/sheet1.xml") +
                                               relationship("rId3", "dialogsheet", "dialogsheets/sheet1.xml") +
                                               relationship("rId4", "xlMacrosheet", "macrosheets/sheet1.xml"));
    // Sheets are chosen by the type of their relationship. An empty id and an id that no
    // relationship has also leave the sheet out quietly, but a sheet without the id attribute at
    // all is an error, and so is a worksheet whose part is missing. The dialog and macro parts are
    // not in the package, so trying to open them would fail.
    const std::string sheets =
        "<sheet name=\"Chart\" r:id=\"rId2\"/><sheet name=\"Data\" r:id=\"rId1\"/><sheet name=\"Dialog\" "
        "r:id=\"rId3\"/><sheet name=\"Macro\" r:id=\"rId4\"/><sheet name=\"Empty\" r:id=\"\"/>"
        "<sheet name=\"Gone\" r:id=\"rId9\"/>";
    auto decoder =
        decode(Entries{{"xl/workbook.xml", workbookPart(sheets)},
                       {"xl/_rels/workbook.xml.rels", rels},
                       {"xl/chartsheets/sheet1.xml", "<chartsheet/>"},
                       {"xl/worksheets/sheet1.xml", worksheetPart("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")}});
    ASSERT_EQ(decoder->tables().size(), 1u);
    EXPECT_EQ(joined(tableOf(decoder, "Data").tableRows), (Lines{"i1"}));
    // Only a chart sheet: a workbook without sheets.
    EXPECT_TRUE(decode(Entries{{"xl/workbook.xml", workbookPart("<sheet name=\"Chart\" r:id=\"rId2\"/>")},
                               {"xl/_rels/workbook.xml.rels", rels}})
                    ->tables()
                    .empty());
}

TEST(XlsxDecoderSheets, StrictFilesReadLikeTransitionalOnes) {
    // A Strict file differs in the namespace of its parts and in the types of its relationships;
    // the namespace of the relationships part itself is the same in both kinds. If either were
    // missed, the sheet would be lost or the string index would find no table.
    const std::string strictRelationships =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/></Relationships>";
    auto decoder =
        decode(Entries{{"xl/workbook.xml",
                        "<workbook xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
                        "xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\"><sheets>"
                        "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
                       {"xl/_rels/workbook.xml.rels", strictRelationships},
                       {"xl/sharedStrings.xml",
                        "<sst xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><si><t>a</t></si></sst>"},
                       {"xl/worksheets/sheet1.xml",
                        "<worksheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><sheetData><row r=\"1\">"
                        "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2</v></c></row></sheetData></worksheet>"}});
    EXPECT_EQ(joined(tableOf(decoder, "S").tableRows), (Lines{"'a'|i2"}));
}

TEST(XlsxDecoderSheets, Failures) {
    struct Case {
        std::string sheetData;
        const char* error;
    };
    // Row numbers are checked even on rows without cells, and references even on empty cells. The
    // very long ones, twenty digits or sixteen letters, must be refused as too large and not wrap
    // round to a valid place. White space around a value is trimmed, but inside it is an error. In
    // the last case two single cells would be evened out to 2^20 rows of 2^14 columns, 2^34 cells
    // against a limit of 2^27.
    const std::vector<Case> cases = {
        {"<row r=\"1.0\"/>", "row '1.0' is not a whole number"},
        {"<row r=\"x\"/>", "row 'x' is not a whole number"},
        {"<row r=\"0\"/>", "xl/worksheets/sheet1.xml: row '0' is outside 1 to 1048576"},
        {"<row r=\"-1\"><c r=\"A1\"><v>1</v></c></row>", "row '-1' is outside"},
        {"<row r=\"1048577\"/>", "row '1048577' is outside"},
        {"<row r=\"1\"><c r=\"A1B\"><v>1</v></c></row>", "xl/worksheets/sheet1.xml, cell A1B: invalid cell reference"},
        {"<row r=\"1\"><c r=\"$A$1\"><v>1</v></c></row>", "cell $A$1: invalid cell reference"},
        {"<row r=\"1\"><c r=\"A\"><v>1</v></c></row>", "cell A: invalid cell reference"},
        {"<row r=\"1\"><c r=\"A1048577\"><v>1</v></c></row>",
         "xl/worksheets/sheet1.xml, cell A1048577: row beyond 1048576"},
        {"<row r=\"1\"><c r=\"A99999999999999999999\"/></row>", "cell A99999999999999999999: row beyond"},
        {"<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", "cell XFE1: column beyond 16384"},
        {"<row r=\"1\"><c r=\"AAAAAAAAAAAAAAAA1\"/></row>", "column beyond 16384"},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"> </c></row>", "cell A1: no \"v\" element"},
        {"<row r=\"1\"><c r=\"A1\" t=\"b\"><is/></c></row>", "cell A1: no \"v\" element"},
        {"<row r=\"1\"><c r=\"A1\" t=\"e\"><!-- --></c></row>", "cell A1: no \"v\" element"},
        {"<row r=\"1\"><c r=\"A1\" t=\"str\"><is><t>x</t></is></c></row>", "cell A1: no \"v\" element"},
        {"<row r=\"1\"><c r=\"A1\"> </c></row>", "cell A1: no \"v\" element"},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>x</v></c></row>",
         "cell A1: shared string index 'x' is not in the table of 1"},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>", "shared string index '1'"},
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>-1</v></c></row>", "shared string index '-1'"},
        {"<row r=\"1\"><c r=\"A1\" s=\"x\"><v>1</v></c></row>", "cell A1: style index 'x' is not a whole number"},
        {"<row r=\"1\"><c r=\"A1\" s=\" 1 2 \" t=\"str\"><v>1</v></c></row>",
         "cell A1: style index '1 2' is not a whole number"},
        {"<row r=\"1\"><c r=\"A1\" s=\"-1\"><v>1</v></c></row>", "style index '-1' is not among"},
        {"<row r=\"1\"><c r=\"A1\"><v>abc</v></c></row>", "xl/worksheets/sheet1.xml, cell A1: Invalid number: 'abc'"},
        // A present but unreadable reference stays an error; one that would follow the last place fails.
        {"<row r=\"1\"><c r=\"A1\" t=\"d\"><v>15.03.2023</v></c></row>",
         "cell A1: Invalid ISO 8601 date or date-time: '15.03.2023'"},
        {"<row r=\"1048576\"/><row/>", "row without \"r\" after row 1048576 is outside 1 to 1048576"},
        {"<row r=\"2\"><c r=\"XFD2\"/><c><v>1</v></c></row>",
         "xl/worksheets/sheet1.xml, cell XFE2: column beyond 16384"},
        {"<row r=\"1\"><c r=\"B1\"><v> 1 2\n</v></c></row>", "cell B1: Invalid number: '1 2'"},
        {"<row r=\" 1 \"><c r=\" B\t1\"><v>1</v></c></row>", "cell B\t1: invalid cell reference"},
        {"<row r=\"1\"><c r=\"A1\" t=\"d\"><v>24:00:00</v></c></row>",
         "Invalid ISO 8601 date or date-time: '24:00:00'"},
        {"<row r=\"1\"><c r=\"A1\" t=\"d\"><v>10:10:10Z</v></c></row>", "Invalid ISO 8601 date or date-time"},
        {"<row r=\"1\"><c r=\"A1\" t=\"d\"><v>10</v></c></row>", "Invalid ISO 8601 date or date-time: '10'"},
        {"<row r=\"1\"><c r=\"A1\" s=\"0\"><v>1e12</v></c></row>",
         "xl/worksheets/sheet1.xml, cell A1: Date value 1000000000000 is outside the supported range"},
        {"<row r=\"1\"><c r=\"A1\" s=\"0\"><v>x</v></c></row>", "cell A1: Invalid number: 'x'"},
        {"<row r=\"1\"><c r=\"C1\"><v>1</v></c>\xFF</row>", "xl/worksheets/sheet1.xml: malformed UTF-8"},
        {"<row r=\"1\">", "XML parse error in 'xl/worksheets/sheet1.xml'"},
        // Two cells that would span the whole grid once the rows are evened out.
        {"<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"A1048576\"><v>2</v></c></row>",
         "xl/worksheets/sheet1.xml: 1048576 rows of 16384 columns exceed the limit of 134217728 cells"},
    };
    for (const Case& c : cases) {
        // Each case gets one date format and one shared string: s="0" is a date, and index 1 is
        // the first that is out of range, for strings an error and for formats the General rule.
        Book book{
            .sheets = {{"Sheet1", c.sheetData}}, .styles = numberStyles({14}), .sharedStrings = "<si><t>a</t></si>"};
        std::string error = errorOf([&] { decode(book); });
        EXPECT_NE(error.find(c.error), std::string::npos)
            << error << "\nexpected: " << c.error << "\nin: " << c.sheetData;
    }
    // Stands apart because it needs a time format in place of the date format. The message names
    // the cell by its written reference, D4, although it lies in row 1.
    Book time{.sheets = {{"Sheet1", "<row r=\"1\"><c r=\"D4\" s=\"0\"><v>-1e9</v></c></row>"}},
              .styles = numberStyles({21})};
    EXPECT_NE(errorOf([&] { decode(time); }).find("sheet1.xml, cell D4: Time value -1000000000 is outside"),
              std::string::npos);
}

TEST(XlsxDecoderSheets, WorkbookFailures) {
    const std::string rels = relationshipsPart(relationship("rId1", "worksheet", "worksheets/sheet1.xml"));
    const std::string sheet = worksheetPart("");
    struct Case {
        Entries entries;
        const char* error;
    };
    // "id" without the relationships namespace is not a relationship id. The root may be in no
    // namespace, but a prefix bound to a foreign one hides it, and "sheetData" must be a direct
    // child of the worksheet: inside "data" it does not count. The last case, with an empty
    // "sheetData", is accepted and expects the text "no error".
    const std::vector<Case> cases = {
        {{{"xl/_rels/workbook.xml.rels", rels}}, "missing part 'xl/workbook.xml'"},
        {{{"xl/workbook.xml", workbookPart("<sheet r:id=\"rId1\"/>")}, {"xl/_rels/workbook.xml.rels", rels}},
         "xl/workbook.xml: \"sheet\" element without \"name\""},
        {{{"xl/workbook.xml", workbookPart("<sheet name=\"A\" id=\"rId1\"/>")}, {"xl/_rels/workbook.xml.rels", rels}},
         "xl/workbook.xml: sheet 'A' without a relationship id"},
        {{{"xl/workbook.xml", workbookPart("<sheet name=\"A\" r:id=\"rId1\"/>")}, {"xl/_rels/workbook.xml.rels", rels}},
         "missing worksheet part 'xl/worksheets/sheet1.xml' of sheet 'A'"},
        {{{"xl/workbook.xml", workbookPart("<sheet name=\"A\" r:id=\"rId1\"/>")},
          {"xl/_rels/workbook.xml.rels", rels},
          {"xl/worksheets/sheet1.xml", "<x:worksheet xmlns:x=\"s\"><x:sheetData/></x:worksheet>"}},
         "xl/worksheets/sheet1.xml: no \"worksheet\" element"},
        {{{"xl/workbook.xml", workbookPart("<sheet name=\"A\" r:id=\"rId1\"/>")},
          {"xl/_rels/workbook.xml.rels", rels},
          {"xl/worksheets/sheet1.xml", "<worksheet><dimension ref=\"A1\"/><data><sheetData/></data></worksheet>"}},
         "xl/worksheets/sheet1.xml: no \"sheetData\" element"},
        {{{"xl/workbook.xml", workbookPart("<sheet name=\"A\" r:id=\"rId1\"/>")},
          {"xl/_rels/workbook.xml.rels", rels},
          {"xl/worksheets/sheet1.xml", sheet}},
         "no error"},
    };
    for (const Case& c : cases) {
        std::string error = errorOf([&] { decode(c.entries); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error << "\nexpected: " << c.error;
    }
}

// The workbook part is the one the package relationships name, its relationships lie beside it and
// their targets are relative to its folder; without such a part, xl/workbook.xml as before.
TEST(XlsxDecoderSheets, TheWorkbookPartIsFoundThroughThePackageRelationships) {
    const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
    const std::string sheet = worksheetPart(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"0\">"
        "<v>45000</v></c></row>");
    // The sheet, strings and styles lie in a folder of their own, away from the workbook, and the
    // relationships stand in "_rels" beside the workbook part under its name plus ".rels". A
    // result therefore needs both the right place for the relationships and targets resolved from
    // the workbook's own folder.
    auto book = [&](const std::string& folder, const std::string& sheetTarget, const std::string& stringsTarget,
                    const std::string& stylesTarget) {
        return Entries{
            {folder + "main.xml", workbookPart("<sheet name=\"S\" r:id=\"rId1\"/>")},
            {folder + "_rels/main.xml.rels", relationshipsPart(relationship("rId1", "worksheet", sheetTarget) +
                                                               relationship("rId2", "sharedStrings", stringsTarget) +
                                                               relationship("rId3", "styles", stylesTarget))},
            {"parts/sheet.xml", sheet},
            {"parts/strings.xml", sharedStringsPart("<si><t>found</t></si>")},
            {"parts/styles.xml", stylesPart(numberStyles({14}))},
        };
    };
    struct Case {
        const char* what;
        Entries entries;
    };
    // Targets are resolved step by step: from "book/", "../parts/sheet.xml" is parts/sheet.xml.
    // "parts/x/../strings.xml" works although there is no folder x, and a ".." above the root is
    // dropped, so "../parts/styles.xml" from the top is still parts/styles.xml.
    std::vector<Case> cases = {
        {"a workbook in a folder, targets up and across",
         book("book/", "../parts/sheet.xml", "./../parts/strings.xml", "/parts/styles.xml")},
        {"a workbook at the top, Strict relationships",
         book("", "parts/sheet.xml", "parts/x/../strings.xml", "../parts/styles.xml")},
        // A named part that is missing leaves Excel's place.
        {"xl/workbook.xml when the named part is missing",
         book("xl/", "../parts/sheet.xml", "../parts/strings.xml", "../parts/styles.xml")},
    };
    cases[0].entries.emplace_back("_rels/.rels", packageRelationships("/book/main.xml"));
    cases[1].entries.emplace_back("_rels/.rels", packageRelationships("main.xml", strict));
    cases[2].entries.emplace_back("_rels/.rels", packageRelationships("book/main.xml"));
    // The third package is built with main.xml and then renamed, so its first two entries must
    // stay the workbook and its relationships. The package relationships still name book/main.xml,
    // which is not there.
    cases[2].entries[0].first = "xl/workbook.xml";
    cases[2].entries[1].first = "xl/_rels/workbook.xml.rels";
    for (const Case& c : cases) {
        for (const detail::ReadTuning& reading : {kStreamed, kTree}) {
            auto decoder = decode(c.entries, reading);
            EXPECT_EQ(joined(tableOf(decoder, "S").tableRows), (Lines{"'found'|'2023-03-15T00:00:00.000'"})) << c.what;
        }
        // decode() names the decoder's type itself, so this line checks apart from it that the
        // choice of decoder finds the same workbook part.
        EXPECT_NE(dynamic_cast<XlsxDecoder*>(test::decodeTables(test::makeZip(c.entries)).decoder.get()), nullptr)
            << c.what;
    }
}

TEST(XlsxDecoderSheets, TablesAreNormalised) {
    // Row 1 is missing and is filled in, row 4 has no value and is cut, and columns C to Z go
    // because none of them holds a value. B2 is an empty text, which counts as a value: it keeps
    // column B and leaves two used columns.
    Book book{.sheets = {{"Sheet1",
                          "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\" t=\"str\"><v></v></c><c r=\"E2\"/></row>"
                          "<row r=\"3\"><c r=\"A3\"><v>1</v></c></row><row r=\"4\"><c r=\"Z4\"/></row>"}}};
    auto decoder = decode(book);
    const SpreadsheetTable& table = tableOf(decoder);
    EXPECT_EQ(table.usedRows, 3);
    EXPECT_EQ(table.usedColumns, 2);
    // Values and styles must keep the same shape, a place in one for each place in the other, also
    // where both are empty.
    EXPECT_EQ(joined(table.tableRows), (Lines{"-|-", "-|''", "i1|-"}));
    EXPECT_EQ(joined(table.tableStyles), (Lines{"-|-", "-|default", "default|-"}));
}

// ---- Workbooks written by other programs ----

// libxlsxwriter, LibreOffice, gnumeric and openpyxl write the fixtures (tests/data/xlsx/make_fixtures.sh);
// the expected exports were worked out cell by cell from the files' XML. In the "Codes" sheets,
// 2023-07-16 18:30:15 stands under six date codes and 1.5625 days under h:mm, hh:mm AM/PM, mm:ss,
// [h]:mm:ss, 0.00 and 0%: LibreOffice keeps them all as custom codes, gnumeric and openpyxl write the
// built-in ids 20, 45, 46 (elapsed time: a number, as the custom code) and 2 and 9 for the
// ones Excel has.
TEST(XlsxDecoderFixtures, RealWorkbooksExportAsExpected) {
    const std::filesystem::path directory = std::filesystem::path(KELVO_TEST_DATA_DIR) / "xlsx";
    struct Fixture {
        const char* stem;
        Lines sheets;
    };
    const std::vector<Fixture> fixtures = {
        {"cells", {"Cells"}},
        {"cells_libreoffice", {"Cells"}},
        {"dates", {"Dates"}},
        {"dates_libreoffice", {"Dates"}},
        {"sheets", {"Colours", "Merged", "Empty", "Formulas"}},
        {"sheets_libreoffice", {"Colours", "Merged", "Empty", "Formulas"}},
        {"cells_gnumeric", {"Cells"}},
        {"dates_gnumeric", {"Dates"}},
        {"sheets_gnumeric", {"Colours", "Merged", "Empty", "Formulas"}},
        {"formats", {"Fills", "Codes"}},
        {"formats_libreoffice", {"Fills", "Codes"}},
        {"formats_gnumeric", {"Fills", "Codes"}},
        {"formats_openpyxl", {"Fills", "Codes"}},
        // openpyxl, in the 1904 date system: 43538 is 2023-03-15, 0.25 is 06:00 on 1904-01-01.
        {"dates_1904_openpyxl", {"Dates"}},
    };
    for (const Fixture& fixture : fixtures) {
        // Goes through the public class, so the choice of decoder and the step from tables to
        // sheets are covered too. Nothing is read before readSync(), so it must come before
        // getSheets().
        Spreadsheet book{File((directory / (std::string(fixture.stem) + ".xlsx")).string())};
        book.readSync();
        // Stops the test when the names differ, because the loop below looks up each expected
        // sheet and uses it without a check.
        ASSERT_EQ(book.getSheets(), fixture.sheets) << fixture.stem;
        for (std::size_t i = 0; i < fixture.sheets.size(); ++i) {
            // The files with the expected texts are numbered from 1 in the order of the sheets:
            // the first sheet of "cells" is compared with cells.1.expected.tsv.
            const std::string expected = std::string(fixture.stem) + "." + std::to_string(i + 1) + ".expected";
            std::shared_ptr<Sheet> sheet = book.getSheet(fixture.sheets[i]);
            EXPECT_EQ(Spreadsheet::toTsv(*sheet), testing::TempDir::read((directory / (expected + ".tsv")).string()))
                << expected;
            const std::filesystem::path backgrounds = directory / (expected + ".backgrounds.tsv");
            // Backgrounds are compared only for sheets that have such a file, so a new fixture can
            // come with its texts alone.
            if (!std::filesystem::exists(backgrounds)) continue;
            std::string colours;
            for (const StyleRow& row : sheet->style) {
                for (std::size_t c = 0; c < row.size(); ++c) {
                    // Font colours are not taken from the files, so black is expected in each
                    // cell, whatever the program that wrote it chose.
                    EXPECT_EQ(row[c].fontColor(), "FF000000");
                    colours += (c == 0 ? "" : "\t") + row[c].backgroundColor();
                }
                colours += "\n";
            }
            EXPECT_EQ(colours, testing::TempDir::read(backgrounds.string())) << expected;
        }
    }
}

// The backgrounds of the "Fills" sheets, read off each file's styles part by hand: the cell's "s"
// names its record in cellXfs, whose fillId names the fill.
TEST(XlsxDecoderFixtures, FillsAsTheirWritersMeantThem) {
    struct Fixture {
        const char* stem;
        Lines backgrounds;  // a row a line, cells joined with "|"
    };
    const std::vector<Fixture> fixtures = {
        // libxlsxwriter: solid fills carry the colour in fgColor (bgColor indexed 64); dark grid has
        // bgColor FFCC00; gray125 and light horizontal (fgColor only) have no background colour.
        {"formats", {"FFDDEBF7|FFFF0000|FFFFCC00", "FFFFFFFF|FFFFFFFF|FFFFFFFF"}},
        // LibreOffice turns every pattern into a solid fill of the mixed colour: dark grid 80667F,
        // gray125 E0E0E0, the stripes C0FFC0; its bgColor holds another colour (E0E0E0, 993300...).
        {"formats_libreoffice", {"FFDDEBF7|FFFF0000|FF80667F", "FFE0E0E0|FFC0FFC0|FFFFFFFF"}},
        // gnumeric writes bgColor FF000000 beside each solid colour and into the stripes' fill.
        {"formats_gnumeric", {"FFDDEBF7|FFFF0000|FFFFCC00", "FFFFFFFF|FF000000|FFFFFFFF"}},
        // openpyxl, with its theme (lt1 FFFFFF, dk2 1F497D, accent1 4F81BD, accent2 C0504D):
        // rgb "00FFFF00" as written; accent1 with tint 0.8: lightness 0.525 * 0.2 + 0.8 = 0.905, DCE6F2;
        // lt1 with tint -0.15: 0.85, D9D9D9; dk2 as it is. Indexed 22 is 00C0C0C0 of the 64 colours
        // openpyxl writes as its palette (alpha 00); indexed 64, beyond them, in a solid fill black;
        // dark grid on indexed 65, white; auto black. Light grid on accent2 with tint
        // -0.25: lightness 0.527 * 0.75 = 0.395, 953735; a gradient's first stop 00B050; gray125 and
        // no fill white. LibreOffice shows the same tinted colours for the file.
        {"formats_openpyxl",
         {"00FFFF00|FFDCE6F2|FFD9D9D9|FF1F497D", "00C0C0C0|FF000000|FFFFFFFF|FF000000",
          "FF953735|FF00B050|FFFFFFFF|FFFFFFFF"}},
    };
    const std::filesystem::path directory = std::filesystem::path(KELVO_TEST_DATA_DIR) / "xlsx";
    for (const Fixture& fixture : fixtures) {
        Spreadsheet book{File((directory / (std::string(fixture.stem) + ".xlsx")).string())};
        book.readSync();
        Lines backgrounds;
        // Only the sheet "Fills" is looked at. Rows and cells are joined as in the expected lines,
        // so a row or column too many fails as surely as a wrong colour.
        for (const StyleRow& row : book.getSheet("Fills")->style) {
            std::string line;
            for (std::size_t c = 0; c < row.size(); ++c) line += (c == 0 ? "" : "|") + row[c].backgroundColor();
            backgrounds.push_back(line);
        }
        EXPECT_EQ(backgrounds, fixture.backgrounds) << fixture.stem;
    }
}

}  // namespace
}  // namespace kelvo
