// The streamed reading of worksheets and shared strings against the document-tree reading: on every
// input both give the same tables, strings and errors.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/xml_scanner.h"
#include "spreadsheet/decoder/xlsx/shared_strings.h"
#include "spreadsheet/decoder/xlsx/xlsx_decoder.h"
#include "tests/support/decoded.h"
#include "tests/support/zip_builder.h"

namespace kelvo {
namespace {

// The readings that must agree: streamed, every part as a tree, streamed in pieces of a few bytes,
// and through the scanner's window (bounded memory), whole pieces or a few bytes at a time.
struct Reading {
    // No override here, so this reading follows the defaults of ReadTuning. The tests use it as
    // the side to compare with the others.
    static constexpr detail::ReadTuning streamed{};
    static constexpr detail::ReadTuning tree{.stream = false};
    // Seven bytes are fewer than the eleven characters of a sheetData start tag, so tags,
    // references and CDATA markers get cut in the middle. A reader that needs a whole token within
    // one piece would differ from the tree here.
    static constexpr detail::ReadTuning streamedInSmallSlices{.pieceBytes = 7};
    static constexpr detail::ReadTuning bounded{.boundedMemory = true};
    // Designated initializers have to follow the order in which the fields are declared, so
    // pieceBytes stands before boundedMemory.
    static constexpr detail::ReadTuning boundedInSmallSlices{.pieceBytes = 7, .boundedMemory = true};
};

// Used as the default namespace of the parts built here, and in some cases bound to the prefix x
// to make prefixed names mean the same elements.
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// The value of the r prefix in the workbook and worksheets. With a slash and a word such as styles
// appended, it also gives the relationship types in package.
constexpr const char* kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Formats: 0 general, 1 a date, 2 one decimal, 3 text.
constexpr const char* kStyles =
    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
    "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill><bgColor rgb=\"FF00FF00\"/>"
    "</patternFill></fill></fills><cellStyleXfs><xf numFmtId=\"0\"/></cellStyleXfs><cellXfs>"
    "<xf numFmtId=\"0\" fillId=\"0\"/><xf numFmtId=\"14\" fillId=\"1\"/><xf numFmtId=\"164\"/><xf numFmtId=\"49\"/>"
    "</cellXfs></styleSheet>";

// Three strings, so the valid indexes are 0 to 2. The tests count on this: cells that should
// decode use 0, 1 or 2 (often as r % 3), while 3 and 9 serve as indexes out of range. The second
// string is split over two runs and has to come out as one.
constexpr const char* kStrings =
    "<sst><si><t>zero</t></si><si><r><t>o</t></r><r><t>ne</t></r></si><si><t>two &amp; _x0041_</t></si></sst>";

// Wraps the content in a document element with the default and the r namespace bound. The prefix x
// is left unbound on purpose of the cases that use it: a name like x:row is then not a row, unless
// the content binds x itself.
std::string worksheet(const std::string& content) {
    return std::string("<worksheet xmlns=\"") + kMain + "\" xmlns:r=\"" + kRelationships + "\">" + content +
           "</worksheet>";
}

// Builds the smallest workbook these tests need: one sheet named S, which is why expected outcomes
// start with that letter, plus styles and shared strings. The sheet and strings go in exactly as
// given, so malformed parts reach the decoder unchanged. Pass false for deflate with parts of
// megabytes, where compressing would dominate the running time.
std::string package(const std::string& sheet, const std::string& strings = kStrings, bool deflate = true) {
    const std::string type = std::string(kRelationships) + "/";
    return test::makeZip(
        {
            {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRelationships +
                                    "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + type +
                                               "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                                               "<Relationship Id=\"rId2\" Type=\"" +
                                               type +
                                               "styles\" Target=\"styles.xml\"/>"
                                               "<Relationship Id=\"rId3\" Type=\"" +
                                               type + "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
            {"xl/styles.xml", kStyles},
            {"xl/sharedStrings.xml", strings},
            {"xl/worksheets/sheet1.xml", sheet},
        },
        deflate);
}

using test::describe;

// Everything a decoding gives, as text: the shared strings, each table with its size, values and the
// record number of each style; or the error.
std::string outcome(const std::string& zip, const detail::ReadTuning& reading, const ReadOptions& options = {}) {
    // One try block spans both readings, so an error in the shared strings ends the outcome before
    // a table is decoded, and text gathered so far is dropped with it. Errors are compared by
    // their message: two readings that fail for different reasons count as different.
    try {
        std::string out = "strings:";
        // The strings are read by themselves as well as through the decoder below, so that strings
        // no cell refers to are compared too. Most cases of the shared strings test depend on
        // this, as their sheet refers to index 0 alone.
        const StringTable strings = readXlsxSharedStrings(ZipArchive(zip), "xl/sharedStrings.xml", reading, true);
        for (std::size_t i = 0; i < strings.size(); ++i) out += " '" + std::string(strings[i]) + "'";
        const test::Decoded decoded = test::decodeTablesWith<XlsxDecoder>(zip, reading, options);
        // The cast relies on decodeTablesWith being given XlsxDecoder just above. The decoder is
        // needed for its list of styles, against which the style pointers of the cells are
        // measured, so decoded has to stay alive through the loops.
        const auto& decoder = static_cast<const XlsxDecoder&>(*decoded.decoder);
        for (const auto& [name, table] : decoded.tables()) {
            out += "\n" + name + " " + std::to_string(table.usedRows) + "x" + std::to_string(table.usedColumns);
            // Values and styles are walked with the same indexes, so tableStyles must have the
            // same shape as tableRows. The used size is written separately above, and a difference
            // between it and the stored rows shows up in the text.
            for (std::size_t r = 0; r < table.tableRows.size(); ++r) {
                out += "\n";
                for (std::size_t c = 0; c < table.tableRows[r].size(); ++c) {
                    // Two decodings hold their styles at different addresses, so the pointer
                    // itself cannot be compared. A null style becomes a dash, the shared default
                    // style d, and others their position in the decoder's list: a cell with the
                    // second format ends in @1. The default is tested before the subtraction
                    // because a pointer difference is only defined within one array.
                    const CellStyleRef style = table.tableStyles[r][c];
                    out += describe(table.tableRows[r][c]) + "@" +
                           (style == nullptr ? "-"
                            : style == &CellStyle::defaultStyle()
                                ? "d"
                                : std::to_string(style - decoder.styles().cellStyles().data())) +
                           " ";
                }
            }
        }
        return out;
    } catch (const std::exception& error) {
        // The tests recognise a failed decoding by this prefix, so its spelling is tied to their
        // starts_with checks.
        return std::string("error: ") + error.what();
    }
}

// An overload beside test::describe, for a converted sheet instead of a single value. Of the style
// only the background colour is written, so other differences in style do not show here; outcome
// covers them through the record numbers. Data and style are indexed alike and must have the same
// shape.
std::string describe(const Sheet& sheet) {
    std::string out;
    for (std::size_t r = 0; r < sheet.data.size(); ++r) {
        out += "\n";
        for (std::size_t c = 0; c < sheet.data[r].size(); ++c)
            out += "'" + sheet.data[r][c] + "'@" + sheet.style[r][c].backgroundColor() + " ";
    }
    return out;
}

// The sheets of a decoding that converts rows as it reads them, or the error; and the same made
// from the tables afterwards.
std::string sheetsOutcome(const std::string& zip, const detail::ReadTuning& reading) {
    // The text has to be laid out as in tablesAsSheets, name, cells and line break, since the two
    // results are compared as strings. Failures are turned into text here too, so a part that must
    // be refused is compared by its message.
    try {
        std::string out;
        for (const auto& [name, sheet] : test::decodeSheets(zip, reading)) out += name + describe(sheet) + "\n";
        return out;
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

// The reference side for sheetsOutcome. It takes no reading because it uses the tree, decodes
// complete tables first and converts them afterwards, so it shares neither the streaming nor the
// conversion of rows during reading with what it is compared to.
std::string tablesAsSheets(const std::string& zip) {
    try {
        const test::Decoded decoded = test::decodeTablesWith<XlsxDecoder>(zip, Reading::tree);
        std::string out;
        for (const auto& [name, table] : decoded.tables()) out += name + describe(test::toSheet(table)) + "\n";
        return out;
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

// Tells whether the scanner gets through the text by itself. Equal outcomes alone would not show
// this, because a streamed reading that falls back to the tree gives the tree's result as well.
bool scansToTheEnd(const std::string& text) {
    XmlScanner scanner(text);
    XmlScanner::Token token;
    // The end token is the sole way to success. Stopping at the unsupported token matters, as the
    // loop would otherwise go on asking a scanner that has given up.
    while ((token = scanner.next()) != XmlScanner::Token::end) {
        if (token == XmlScanner::Token::unsupported) return false;
    }
    return true;
}

// A worksheet with its expected fate. The label goes into the trace of a failing check, and valid
// is held against the outcome, so a case cannot pass merely because the readings fail alike.
struct SheetCase {
    const char* what;
    std::string sheet;  // the whole worksheet part
    bool valid;         // decodes without error
};

// Cases that need something outside the document element, or another document element, spell the
// part out or add to the result of worksheet; the rest give only its content. A new case needs the
// right valid flag, and if it is valid, has no DOCTYPE and does not bind the prefix x, the scanner
// must also read it without help.
std::vector<SheetCase> trickySheets() {
    // Two entries depend on exact lengths. The one with a NUL byte passes 24 as its size, 11 for
    // the start tag, 1 for the NUL and 12 for the end tag, because a plain literal would stop at
    // the NUL. The one with absurd white space puts 1048576 characters on both sides of a single
    // digit, so one value spans more than two megabytes.
    return {
        {"comments, CDATA and instructions between rows",
         worksheet("<sheetData><!-- a --><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><?pi x?>"
                   "<![CDATA[<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>]]>"
                   "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c></row></sheetData>"),
         true},
        {"'>' and '/' in attribute values",
         worksheet("<sheetData><row r=\"1\" spans=\"1:2\" x14ac:dyDescent='a>b/c'><c r=\"A1\" s=\"2\" foo=\"/>\">"
                   "<v>5</v></c><c r=\"B1\" foo='\"'/></row></sheetData>"),
         true},
        {"rows inside other elements do not count",
         worksheet("<sheetData><extLst><row r=\"1\"><c r=\"A1\"><v>9</v></c></row></extLst>"
                   "<row r=\"2\"><foo><c r=\"A2\"><v>8</v></c></foo><c r=\"B2\"><v>2</v></c></row></sheetData>"
                   "<extLst><row r=\"5\"><c r=\"A5\"><v>5</v></c></row></extLst>"),
         true},
        {"only the first sheetData child of the worksheet",
         worksheet("<sheetPr><sheetData><row r=\"9\"><c r=\"A9\"><v>9</v></c></row></sheetData></sheetPr>"
                   "<sheetData><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
                   "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row></sheetData>"
                   "<sheetData><row r=\"3\"><c r=\"A3\"><v>3</v></c></row></sheetData>"),
         true},
        {"names match with their prefix",
         worksheet("<sheetData><x:row r=\"1\"><c r=\"A1\"><v>1</v></c></x:row><row r=\"2\"><x:c r=\"A2\"><v>2</v></x:c>"
                   "<c r=\"B2\" t=\"inlineStr\"><x:v>3</x:v><is><t>i</t></is></c><c r=\"C2\"><v>4</v></c></row>"
                   "</sheetData>"),
         true},
        {"empty rows and cells",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"3\"/><row r=\"4\"></row>"
                   "<row r=\"6\"><c r=\"C6\"/><c r=\"D6\" s=\"1\"></c><c r=\"E6\"><v>6</v></c></row></sheetData>"),
         true},
        {"entity and character references",
         worksheet(
             "<sheetData><row r=\"&#49;\"><c r=\"A&#49;\" t=\"&#115;\"><v>&#49;</v></c>"
             "<c r=\"B1\" t=\"str\"><v>a&amp;b&lt;c&gt;&quot;&apos;&#x263A;&#128512;&foo;&#0;cut</v></c>"
             "<c r=\"C1\" t=\"inlineStr\"><is><t>x&amp;y&#13;&#10;</t></is></c><c r=\"D1\" s=\"&#49;\"><v>2</v></c>"
             "</row></sheetData>"),
         true},
        {"white-space text around and between cells",
         worksheet("\n  <sheetData>\n    <row r=\"1\">\n      <c r=\"A1\">\n <v>1</v>\n</c>\n      <c r=\"B1\" t=\"s\">"
                   "<v>2</v> </c>\n    </row>\n  </sheetData>\n"),
         true},
        {"carriage returns in texts",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>a\r\nb\rc\n\r\n</v></c>"
                   "<c r=\"B1\" t=\"inlineStr\"><is><t>x\r\ny</t><r><t>\r\n</t></r></is></c>"
                   "<c r=\"C1\" t=\"str\"><v>p\r<!--x-->\nq&#13;&#10;r</v></c></row></sheetData>"),
         true},
        {"several values, elements and CDATA inside a value",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>1<b>2</b><![CDATA[3]]>4<?p?>5</v><v>6</v></c>"
                   "<c r=\"B1\"><v></v><f>x</f></c><c r=\"C1\"><f>1+1</f></c><c r=\"D1\"><f t=\"shared\" si=\"0\"/>"
                   "<v>7</v></c></row></sheetData>"),
         true},
        {"inline strings",
         worksheet(
             "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t><rPh><t>ph</t></rPh><r><rPr/>"
             "<t xml:space=\"preserve\"> b </t><r><t>no</t></r></r><t>_x0041_</t></is></c>"
             "<c r=\"B1\" t=\"inlineStr\"><v><t/></v></c><c r=\"C1\" t=\"inlineStr\"><is><t>1</t></is><is><t>2</t>"
             "</is></c><c r=\"D1\" t=\"inlineStr\"><is><t>p<!--c-->q</t></is></c></row></sheetData>"),
         true},
        {"references out of order, lower case, duplicate attributes",
         worksheet(
             "<sheetData><row r=\"2\"><c r=\"d2\"><v>4</v></c><c r=\"B2\" r=\"Z2\" t=\"s\" t=\"b\"><v>2</v></c>"
             "<c r=\"A2\" s=\"1\" s=\"9\"><v>45000</v></c></row><row r=\"2\"><c r=\"A2\" t=\"b\"><v>1</v></c></row>"
             "<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#N/A</v></c></row></sheetData>"),
         true},
        {"declaration, comments and text outside the document element",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<!-- c --> junk " +
             worksheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>") + "<!-- d --> more",
         true},
        {"number formats",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>44076</v></c><c r=\"B1\" s=\"2\">"
                   "<v>3</v></c><c r=\"C1\" s=\"3\"><v>007</v></c><c r=\"D1\"><v>1.50</v></c>"
                   "</row></sheetData>"),
         true},
        {"CDATA sections as text of values and inline strings",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[Hello]]></t><r><t>,"
                   "<![CDATA[ <you>\r\n]]></t></r></is></c><c r=\"B1\" t=\"s\"><v><![CDATA[0]]></v></c>"
                   "<c r=\"C1\"><v><![CDATA[]]></v></c><c r=\"D1\" t=\"str\"><v><![CDATA[a\r\nb]]>&amp;"
                   "<![CDATA[&amp;]]></v></c><c r=\"E1\"><v>1<![CDATA[2]]></v></c></row></sheetData>"),
         true},
        {"white space around numbers, indexes, styles and references",
         worksheet("<sheetData><row r=\"\n1 \"><c r=\" A1\t\" s=\" 1\"><v>\n44076\n</v></c><c r=\"B1\" s=\"\">"
                   "<v> 2 </v></c><c r=\"C1\" t=\"s\" s=\" \"><v>\r\n1\r\n</v></c><c r=\"D1\" t=\"b\"><v> 1</v></c>"
                   "<c r=\"E1\" t=\"e\"><v> #N/A </v></c><c r=\"F1\" t=\"str\"><v> x </v></c></row>"
                   "<row><c><v>\t3\t</v></c></row></sheetData>"),
         true},
        {"date cells of a time of day alone",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"d\"><v>10:10:10</v></c><c r=\"B1\" t=\"d\">"
                   "<v> T08:30 </v></c></row></sheetData>"),
         true},
        {"white space of absurd length around a number",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>" + std::string(1 << 20, ' ') + "1" +
                   std::string(1 << 20, '\n') + "</v></c></row></sheetData>"),
         true},
        {"a CDATA section that never ends",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\"><v><![CDATA[1</v></c></row></sheetData>"), false},
        {"an empty worksheet element", "<worksheet/>", false},
        {"a cell without a reference", worksheet("<sheetData><row r=\"1\"><c><v>1</v></c></row></sheetData>"), true},
        {"a row without a number", worksheet("<sheetData><row><c r=\"A1\"><v>1</v></c></row></sheetData>"), true},
        {"a prefixed worksheet",
         "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
         "<x:row><x:c t=\"s\"><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>",
         true},
        {"a shared string out of range",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row></sheetData>"), false},
        {"a cell of white space only", worksheet("<sheetData><row r=\"1\"><c r=\"A1\"> </c></row></sheetData>"), false},
        {"a row error before malformed markup: the markup error comes first",
         worksheet("<sheetData><row><c r=\"A1\"><v>1</v></c></row></sheetData>") + "<oops", false},
        {"a cell error after a good row",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                   "<row r=\"2\"><c r=\"A2\"><v>x</v></c></row></sheetData>"),
         false},
        {"a prefixed document element", "<x:worksheet><sheetData/></x:worksheet>", false},
        {"no sheetData", worksheet("<sheetFormatPr/>"), false},
        {"two document elements", worksheet("<sheetData/>") + "<worksheet/>", false},
        {"a DOCTYPE",
         "<!DOCTYPE worksheet>" + worksheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"),
         true},
        {"a declaration inside an element", worksheet("<sheetData><?xml version=\"1.0\"?></sheetData>"), false},
        {"an element left open", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>",
         false},
        {"mismatched end tags", worksheet("<sheetData><row r=\"1\"></rows></sheetData>"), false},
        {"a NUL byte", worksheet(std::string("<sheetData>\0</sheetData>", 24)), false},
        {"characters of two to four bytes",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80</v></c>"
                   "</row></sheetData>"),
         true},
        {"malformed UTF-8",
         worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xC3(</v></c></row></sheetData>"), false},
        {"a character cut off at the end", worksheet("<sheetData/>") + "\xE2\x82", false},
    };
}

TEST(XlsxStreaming, TrickyWorksheetsDecodeAsFromTheTree) {
    for (const SheetCase& c : trickySheets()) {
        SCOPED_TRACE(c.what);
        const std::string zip = package(c.sheet);
        // Kept in a variable because it is compared four times and then checked against the valid
        // flag.
        const std::string streamed = outcome(zip, Reading::streamed);
        EXPECT_EQ(streamed, outcome(zip, Reading::tree));
        EXPECT_EQ(streamed, outcome(zip, Reading::streamedInSmallSlices));
        EXPECT_EQ(streamed, outcome(zip, Reading::bounded));
        EXPECT_EQ(streamed, outcome(zip, Reading::boundedInSmallSlices));
        // Agreement is not enough: if the readings all refused a good part, the comparisons above
        // would still hold. The outcome is printed on failure to show the unexpected error or
        // table.
        EXPECT_EQ(streamed.starts_with("error:"), !c.valid) << streamed;
        // The second route through the decoder, where rows are converted while they are read. It
        // is checked against tables converted afterwards, for valid and refused parts alike.
        const std::string sheets = tablesAsSheets(zip);
        EXPECT_EQ(sheetsOutcome(zip, Reading::streamed), sheets);
        EXPECT_EQ(sheetsOutcome(zip, Reading::streamedInSmallSlices), sheets);
        EXPECT_EQ(sheetsOutcome(zip, Reading::boundedInSmallSlices), sheets);
        // Valid parts without a DOCTYPE are read by the scanner itself, not handed to the tree; those
        // that bind SpreadsheetML to a prefix go to the tree, which renames their names.
        if (c.valid && c.sheet.find("DOCTYPE") == std::string::npos && c.sheet.find("xmlns:x=") == std::string::npos) {
            // Takes the part's text directly, without the package around it. A failure here with
            // the checks above passing means that the result is right but came from the tree.
            EXPECT_TRUE(scansToTheEnd(c.sheet));
        }
    }
}

// No expected result is written down for these parts. The tree's outcome is the measure, whether
// it is a list of strings or an error message.
TEST(XlsxStreaming, TrickySharedStringsDecodeAsFromTheTree) {
    // One cell refers to string 0, so the strings are also used through a table. A part that
    // yields no strings makes this reference go out of range.
    const std::string sheet = worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>");
    // The first part announces 999999999 strings but holds four, so the count can be no more than
    // a hint. Another splits the escape _x0041_ over two t elements, where the result depends on
    // whether escapes are resolved before or after the texts are joined. The rest vary nesting,
    // CDATA, line ends, a DOCTYPE in either place and missing ends.
    const std::vector<std::string> parts = {
        "<sst uniqueCount=\"999999999\"><si><t>a&amp;b</t></si><si/><si></si><si><t/></si></sst>",
        "<sst><si><t>x\r\ny</t><rPh><t>ph</t></rPh><r><t>1</t><t>2</t><r><t>no</t></r></r></si></sst>",
        "<sst><si><t>p<!--c-->q<![CDATA[no]]>r<b>no</b>s</t></si><si><t>_x0041__x00</t><t>41_</t></si></sst>",
        "<sst><foo><si><t>deep</t></si></foo><si><t>1</t><si><t>nested</t></si><t>2</t></si></sst>",
        "<si><t>root</t></si>",
        "<sst><si><t>unclosed</t></si>",
        "<sst><si><t>a</t></si></sst><!DOCTYPE x>",
        "<!DOCTYPE sst><sst><si><t>doctype</t></si></sst>",
        "<sst><si><t><![CDATA[a&amp;]]>b<![CDATA[]]><![CDATA[_x0041_]]></t><r><t><![CDATA[\r\nc\r]]>\n</t></r></si></"
        "sst>",
        "<sst><si><t><![CDATA[never ends</t></si></sst>",
    };
    for (const std::string& strings : parts) {
        SCOPED_TRACE(strings);
        const std::string zip = package(sheet, strings);
        const std::string tree = outcome(zip, Reading::tree);
        EXPECT_EQ(outcome(zip, Reading::streamed), tree);
        EXPECT_EQ(outcome(zip, Reading::streamedInSmallSlices), tree);
        EXPECT_EQ(outcome(zip, Reading::bounded), tree);
        EXPECT_EQ(outcome(zip, Reading::boundedInSmallSlices), tree);
    }
}

// A worksheet part of several megabytes is read in stretches on several threads; where a stretch
// cannot be joined (it starts inside a comment, or meets an error) the rows are read on in order.
TEST(XlsxStreaming, BigWorksheetsDecodeAsFromTheTree) {
    // Of the 24000 row numbers, 24 are left out and 30 have an empty cell only, which leaves 23946
    // full rows. With 400 characters of text in each, that is over 9.5 million bytes before
    // markup, enough for the size asserted below. The text in between follows full rows only.
    auto bigSheet = [](const std::string& between, const std::string& lastRow) {
        const std::string text(400, 'x');  // long rows: megabytes without too many cells
        std::string rows;
        for (int r = 1; r <= 24000; ++r) {
            if (r % 1000 == 0) continue;  // a gap
            const std::string n = std::to_string(r);
            if (r % 777 == 0) {
                rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"/></row>";  // a row without values
                continue;
            }
            // Three kinds of cell per row: a shared string, a number and a text. Row 5, for
            // example, holds index 2, the number 5.5 and the long text. The index stays within 0
            // to 2, so errors come from the last row alone.
            rows += "<row r=\"" + n + "\" spans=\"1:3\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 3) +
                    "</v></c><c r=\"B" + n + "\"><v>" + n + ".5</v></c><c r=\"C" + n + "\" t=\"str\"><v>" + text +
                    "</v></c></row>" + between;
        }
        return worksheet("<sheetData>" + rows + lastRow + "</sheetData>");
    };
    // Far below the other rows and one column to the right of them, so the last row decides both
    // dimensions of the table. If it were lost or joined at the wrong place, the size in the
    // outcome would change.
    const std::string valid = "<row r=\"200000\"><c r=\"D200000\" t=\"str\"><v>last</v></c></row>";
    // The last two cases fail only at the very end, after megabytes of good rows: one by a shared
    // string index of 9 where three strings exist, the other by a wrong end tag after a good row.
    // The message must be the one the tree gives.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", valid},
        {"\n<!-- <row r=\"1\"> -->", valid},  // every stretch starts in a comment
        {"", "<row r=\"200000\"><c r=\"A200000\" t=\"s\"><v>9</v></c></row>"},
        {"", "<row r=\"200000\"><c r=\"A200000\"><v>1</v></c></row><row r=\"200001\"></rows>"},
    };
    for (const auto& [between, lastRow] : cases) {
        // Only the varying pieces are traced; the sheet itself would put megabytes into the log.
        SCOPED_TRACE(between + lastRow);
        const std::string sheet = bigSheet(between, lastRow);
        // Guards the purpose of the test. Should the rows be made shorter, the part might no
        // longer be read in stretches and the comparison would prove little, so the test stops
        // here instead.
        ASSERT_GT(sheet.size(), std::size_t{9} << 20);
        const std::string zip = package(sheet, kStrings, /*deflate=*/false);  // deflating takes seconds
        EXPECT_EQ(outcome(zip, Reading::streamed), outcome(zip, Reading::tree));
        EXPECT_EQ(sheetsOutcome(zip, Reading::streamed), tablesAsSheets(zip));
    }
}

// Random worksheets from tricky pieces, some of them damaged afterwards.
TEST(XlsxStreaming, GeneratedWorksheetsDecodeAsFromTheTree) {
    // A fixed seed, with plain remainders instead of the library's distributions, makes the same
    // program draw the same sheets on each run, so a failing round can be repeated. Adding or
    // removing a draw changes the sheets that follow.
    std::mt19937 random(424242);
    // Each choice is mostly one of the usual pieces, now and then an odd one that may well fail.
    auto pick = [&](const std::vector<std::string>& usual, const std::vector<std::string>& odd) {
        // One draw in twelve takes the odd list. Both lists must be non-empty, since their size is
        // the divisor.
        return random() % 12 == 0 ? odd[random() % odd.size()] : usual[random() % usual.size()];
    };
    // Repeated entries are weights: three of six are empty, so half of the usual picks leave the
    // type out. The same holds for the empty strings in the lists below.
    const std::vector<std::string> types = {"", "", "", " t=\"s\"", " t=\"b\"", " t=\"str\""};
    // The last entry is the type s written as a character reference, which has to mean the same as
    // the plain letter.
    const std::vector<std::string> oddTypes = {" t=\"e\"", " t=\"inlineStr\"", " t=\"n\"", " t=\"&#115;\""};
    const std::vector<std::string> styles = {"", "", " s=\"0\"", " s=\"1\"", " s=\"2\"", " s=\"3\""};
    // The styles part has four cell formats, 0 to 3, so 9 is beyond them, and the other two are
    // not indexes at all.
    const std::vector<std::string> oddStyles = {" s=\"9\"", " s=\"x\"", " s=\"-1\""};
    // The plain values stay within 0 to 2, so they also work as shared string indexes when the
    // cell happens to get the type s. The odd list has 12 and -3, which do not.
    const std::vector<std::string> contents = {"<v>0</v>",         "<v>1</v>",         "<v>2</v>",
                                               "<v>&#49;</v>",     "<f>x</f>",         "<f/><v>2</v>",
                                               "<!--c--><v>1</v>", "<v>1</v><v>2</v>", "<v><![CDATA[9]]>1</v>",
                                               "\n<v>0</v>\n",     "<v>2<b/></v>"};
    const std::vector<std::string> oddContents = {
        "<v>12</v>",  "<v>-3</v>",    "<v>1.5</v>",         "<v>4.0e1</v>",
        "<v>abc</v>", "<v></v>",      "<v>1&#13;&#10;</v>", "<is><t>a&amp;b</t><r><t>c</t></r></is>",
        " ",          "<x:v>1</x:v>", "<v>44000</v>"};
    const std::vector<std::string> between = {"", "", "", " ", "\n", "<!--x-->", "<?p?>"};
    // Things that look like cells or rows but stand in another element, under an unbound prefix or
    // in CDATA.
    const std::vector<std::string> oddBetween = {"<foo><c r=\"Z9\"><v>1</v></c></foo>", "<x:row r=\"7\"/>",
                                                 "<![CDATA[<row>]]>"};
    int valid = 0;
    for (int round = 0; round < 300; ++round) {
        std::string rows;
        int rowNumber = 0;
        const int rowCount = 1 + static_cast<int>(random() % 5);
        for (int r = 0; r < rowCount; ++r) {
            // Steps of one or two give rising row numbers with gaps, such as 1, 3, 4.
            rowNumber += 1 + static_cast<int>(random() % 2);
            std::string number = std::to_string(rowNumber);
            // One draw decides between two rare oddities, so a row gets at most one of them: 0
            // makes the number unreadable, in the row and in its cell references, and 1 drops the
            // row's own number while the cells keep theirs.
            const unsigned oddRow = random() % 30;
            if (oddRow == 0) number = "x";
            std::string row = oddRow == 1 ? "<row>" : "<row r=\"" + number + "\">";
            const int cellCount = static_cast<int>(random() % 5);
            for (int c = 0; c < cellCount; ++c) {
                // The column is the cell's position plus 0 or 1. Cell 0 may land on B and cell 1
                // as well, which gives duplicates; otherwise a column may be skipped. With at most
                // four cells the letters stay within A to E.
                std::string ref = std::string(1, static_cast<char>('A' + c + static_cast<int>(random() % 2))) + number;
                if (random() % 15 == 0) ref[0] = static_cast<char>(ref[0] - 'A' + 'a');
                const std::string refAttribute = random() % 60 == 0 ? "" : " r=\"" + ref + "\"";
                // One cell in six has no content and is written as a self-closed element. The
                // single blank among the odd contents is different: it gives a cell with white
                // space inside.
                const std::string content = random() % 6 == 0 ? "" : pick(contents, oddContents);
                row += pick(between, oddBetween) + "<c" + refAttribute + pick(types, oddTypes) +
                       pick(styles, oddStyles) + (content.empty() ? "/>" : ">" + content + "</c>");
            }
            rows += row + pick(between, oddBetween) + "</row>" + pick(between, oddBetween);
        }
        std::string sheet = worksheet("<sheetData>" + rows + "</sheetData>");
        // One part in five is damaged at a random byte, which may lie in the wrapping worksheet
        // element too. Up to three bytes are erased, fewer at the end of the text, or one of six
        // characters that matter to markup is inserted. The result may still be valid.
        if (random() % 5 == 0) {  // damage the part
            const std::size_t at = random() % sheet.size();
            if (random() % 2 == 0)
                sheet.erase(at, 1 + random() % 3);
            else
                sheet.insert(at, 1, "<>/\"&x"[random() % 6]);
        }
        SCOPED_TRACE(sheet);
        const std::string zip = package(sheet);
        const std::string streamed = outcome(zip, Reading::streamed);
        // Asserted rather than expected, so the first sheet that differs ends the test and its
        // text in the trace is the only one to look at.
        ASSERT_EQ(streamed, outcome(zip, Reading::tree));
        ASSERT_EQ(streamed, outcome(zip, Reading::streamedInSmallSlices));
        ASSERT_EQ(streamed, outcome(zip, Reading::boundedInSmallSlices));
        const std::string sheets = tablesAsSheets(zip);
        ASSERT_EQ(sheetsOutcome(zip, Reading::streamedInSmallSlices), sheets);
        ASSERT_EQ(sheetsOutcome(zip, Reading::tree), sheets);
        if (!streamed.starts_with("error:")) ++valid;
    }
    EXPECT_GT(valid, 80);  // not only errors were compared
}

// Hidden rows and columns and merged ranges are read alike by both readings, in stretches too, and a
// merged range as big as the sheet is refused as such a grid is.
TEST(XlsxStreaming, LayoutDecodesAsFromTheTree) {
    // Both options are switched on together, because they interact: a merged range is filled
    // across rows and columns of which some are then left out.
    ReadOptions shown;
    shown.skipHidden = true;
    shown.fillMerged = true;
    // Row 2 is hidden. Row 3 is not, as its flag is a 0 between blanks, and row 4 is hidden by a 1
    // written as a character reference. Rows 1 and 3 are therefore the ones with values to show.
    const std::string rows =
        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2</v></c><c r=\"C1\" s=\"1\">"
        "<v>3</v></c></row><row r=\"2\" hidden=\"1\"><c r=\"A2\"><v>4</v></c></row><row r=\"3\" hidden=\" 0 \">"
        "<c r=\"E3\"><v>5</v></c></row><row r=\"4\" hidden=\"&#49;\"/></sheetData>";
    const std::string date = "'1900-01-02T00:00:00.000'";  // 3 under the date format of style 1
    // In the first case columns B and D are hidden, and the merge A1:A5 reaches row 5. That leaves
    // rows 1, 3 and 5 by columns A, C and E, so 3x3, with the date of C1 repeated in row 3.
    // Without column and merge entries, rows 1 and 3 by five columns remain. The last range is
    // counted in full, 1048576 times 16384 cells, without taking off hidden rows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {worksheet("<cols><col min=\"2\" max=\"2\" hidden=\"1\"/><col min=\"4\" max=\"4\" hidden=\"true\"/>"
                   "<col min=\"x\" hidden=\"1\"/></cols>" +
                   rows +
                   "<mergeCells><mergeCell ref=\"A1:A5\"/><mergeCell ref=\"C1:D3\"/><mergeCell ref=\"x\"/>"
                   "<mergeCell ref=\"F&#49;:G1\"/></mergeCells>"),
         "S 3x3\n'zero'@d " + date + "@1 -@- \n'zero'@d " + date + "@1 i5@d \n'zero'@d -@- -@- "},
        {worksheet("<cols/>" + rows + "<mergeCells/>"),
         "S 2x5\n'zero'@d i2@d " + date + "@1 -@- -@- \n-@- -@- -@- -@- i5@d "},
        {worksheet(rows + "<mergeCells><mergeCell ref=\"A1:XFD1048576\"/></mergeCells>"),
         "a table of 1048576 rows by 16384 columns (17179869184 cells) exceeds the limit"},
    };
    for (const auto& [sheet, expected] : cases) {
        SCOPED_TRACE(sheet);
        const std::string zip = package(sheet);
        const std::string streamed = outcome(zip, Reading::streamed, shown);
        // The expected text is only a part of the outcome, which starts with the shared strings or
        // the error prefix.
        EXPECT_TRUE(streamed.find(expected) != std::string::npos) << streamed;
        EXPECT_EQ(streamed, outcome(zip, Reading::tree, shown));
        EXPECT_EQ(streamed, outcome(zip, Reading::streamedInSmallSlices, shown));
        EXPECT_EQ(streamed, outcome(zip, Reading::boundedInSmallSlices, shown));
    }
    // Read in stretches on several threads: hidden rows found by each stretch are joined in order.
    std::string big;
    const std::string text(400, 'x');
    // Every seventh row is hidden, 3428 of 24000, which leaves the 20572 rows expected below. A
    // stretch that lost or repeated hidden rows at a seam would change this number.
    for (int r = 1; r <= 24000; ++r) {
        const std::string n = std::to_string(r);
        big += "<row r=\"" + n + "\"" + (r % 7 == 0 ? " hidden=\"1\"" : "") + "><c r=\"A" + n + "\"><v>" + n +
               "</v></c><c r=\"B" + n + "\" t=\"str\"><v>" + text + "</v></c></row>";
    }
    const std::string zip = package(worksheet("<sheetData>" + big + "</sheetData>"), kStrings, /*deflate=*/false);
    const std::string streamed = outcome(zip, Reading::streamed, shown);
    EXPECT_TRUE(streamed.find("S 20572x2") != std::string::npos) << streamed.substr(0, 200);
    EXPECT_EQ(streamed, outcome(zip, Reading::tree, shown));
}

// Through the window, a scan that gives up once the text before has been left behind reads the part
// again whole, as a tree: the rows and strings read so far are dropped, not given twice.
TEST(XlsxStreaming, BoundedReadingThatGivesUpReadsTheTree) {
    // Long attributes that neither reading looks at: a megabyte of rows with few cells to compare.
    auto rows = [](int count) {
        // The padding makes a row more than 1000 bytes long while it has just two cells. Three
        // rows are plenty for the small pieces, and 1100 rows pass a megabyte.
        std::string out;
        for (int r = 1; r <= count; ++r) {
            const std::string n = std::to_string(r);
            out += "<row r=\"" + n + "\" pad=\"" + std::string(1000, 'x') + "\"><c r=\"A" + n + "\" t=\"s\"><v>" +
                   std::to_string(r % 3) + "</v></c><c r=\"B" + n + "\"><v>" + n + "</v></c></row>";
        }
        return out;
    };
    // Names under a prefix bound to SpreadsheetML late in the part: only the tree reads them (renamed).
    const std::string lateRow =
        "<row r=\"1200\" xmlns:x=\"" + std::string(kMain) + "\"><x:c r=\"C1200\"><x:v>77</x:v></x:c></row>";
    // Becomes the string at index 3, which no cell refers to; it is seen through the list of
    // strings in the outcome.
    const std::string lateString = "<si xmlns:x=\"" + std::string(kMain) + "\"><x:t>late</x:t></si>";
    std::string strings = kStrings;
    // Puts the late string just before the closing tag, which works because kStrings ends with
    // exactly that tag.
    strings.insert(strings.size() - std::string_view("</sst>").size(), lateString);
    // The reading differs from case to case, as the two bounded readings leave text behind at
    // different points. The expected text is looked for in the tree's outcome, and the case's
    // reading must then match that outcome completely.
    struct Case {
        detail::ReadTuning reading;
        std::string sheet;
        std::string strings;
        std::string expected;  // in the outcome of every reading
    };
    // Pieces of a few bytes move the window on all the time; whole pieces once the part passes a
    // megabyte.
    const std::vector<Case> cases = {
        {Reading::boundedInSmallSlices, worksheet("<sheetData>" + rows(3) + lateRow + "</sheetData>"), kStrings,
         "S 1200x3"},
        {Reading::boundedInSmallSlices, worksheet("<sheetData>" + rows(3) + "</sheetData>"), strings, "'late'"},
        {Reading::boundedInSmallSlices, worksheet("<sheetData>" + rows(3) + "<row r=\"9\"></rows></sheetData>"),
         kStrings, "error:"},
        {Reading::bounded, worksheet("<sheetData>" + rows(1100) + lateRow + "</sheetData>"), kStrings, "S 1200x3"},
    };
    for (const Case& c : cases) {
        // Only the last 100 characters, where the cases differ; the parts are longer than that, as
        // substr needs.
        SCOPED_TRACE(c.sheet.substr(c.sheet.size() - 100));
        const std::string zip = package(c.sheet, c.strings, /*deflate=*/false);
        const std::string tree = outcome(zip, Reading::tree);
        EXPECT_TRUE(tree.find(c.expected) != std::string::npos) << tree.substr(0, 200);
        EXPECT_EQ(outcome(zip, c.reading), tree);
    }
    // Checks the premise of the last case, so the large sheet has to stay at the end of the list.
    // Below a megabyte the whole-piece reading might not leave any text behind, and the case would
    // no longer test giving up.
    EXPECT_GT(cases.back().sheet.size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace kelvo
