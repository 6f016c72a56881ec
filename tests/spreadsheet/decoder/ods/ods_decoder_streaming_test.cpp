// The streamed reading of content.xml against the whole-document reading: the same tables, styles
// and errors, for documents written to trip a streaming reader up.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "spreadsheet/decoder/ods/ods_decoder.h"
#include "tests/support/decoded.h"
#include "tests/support/zip_builder.h"

namespace kelvo {
namespace {

// Attributes for a root element, joined into one run: each piece but the last ends in a space, so
// a caller puts a space before the run and can close the tag or add attributes after it. The test
// that rebinds prefixes searches for the declarations in this spelling, "xmlns:" + prefix + "=".
const std::string kNamespaces = R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                                R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
                                R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
                                R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
                                R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")";

// Wraps both parts in one root element without escaping or checking them, so a case can pass
// comments, stray text or broken markup. With an empty prolog the first space in the result is the
// one after the root's name, which the default-namespace test uses to find where to insert its
// declaration.
std::string document(const std::string& styles, const std::string& body, const std::string& prolog = "") {
    return prolog + "<office:document-content " + kNamespaces + "><office:automatic-styles>" + styles +
           "</office:automatic-styles><office:body><office:spreadsheet>" + body +
           "</office:spreadsheet></office:body></office:document-content>";
}

// The name goes raw into a double-quoted attribute: references such as &amp; stay for the decoder
// to resolve, ">" and "'" may stand as they are, and a double quote would end the attribute early.
std::string table(const std::string& name, const std::string& rows) {
    return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

std::string row(const std::string& cells) { return "<table:table-row>" + cells + "</table:table-row>"; }
// The value isn't checked, so number("x") gives a float cell whose value cannot be read; the
// bad-cell cases are built on that.
std::string number(const std::string& value) {
    return R"(<table:table-cell office:value-type="float" office:value=")" + value + "\"/>";
}
// The cell carries no value type, and the paragraph is raw markup, so it can hold spans, space
// marks, CDATA or references as well as plain characters.
std::string text(const std::string& paragraph) {
    return "<table:table-cell><text:p>" + paragraph + "</text:p></table:table-cell>";
}

// The second style's name is written with a reference and means a>b. Cells refer to it both as
// a&gt;b and as a>b, so a lookup works for both spellings when references are resolved before
// names are compared.
const std::string kStyles =
    R"(<style:style style:name="red" style:family="table-cell"><style:table-cell-properties fo:background-color="#ff0000"/></style:style>)"
    R"(<style:style style:name="a&gt;b" style:family="table-cell"><style:table-cell-properties fo:background-color="#00ff00"/></style:style>)";

// Everything decoded, typed: table names, sizes, values and colours.
std::string describe(const test::Decoded& decoded) {
    // One string holds everything, so a single comparison covers names, sizes, values and colours,
    // and a failure prints both sides in full.
    std::string shown;
    for (const auto& [name, t] : decoded.tables()) {
        shown += "[" + name + "] " + std::to_string(t.usedRows) + "x" + std::to_string(t.usedColumns) + "\n";
        for (std::size_t r = 0; r < t.tableRows.size(); ++r) {
            for (std::size_t c = 0; c < t.tableRows[r].size(); ++c) {
                // Styles are looked up by the same row and column as the values, so tableStyles
                // must reach at least as far as tableRows in both directions.
                const CellStyleRef style = t.tableStyles[r][c];
                // Each cell is its value, a slash, then foreground:background or 0 when it has no
                // style, and a closing space. A 7 on red reads "i7/FF000000:FFFF0000 ", and an
                // empty cell without a style "-/0 ".
                shown += test::describe(t.tableRows[r][c]) + "/" +
                         (style ? style->foreground() + ":" + style->background() : "0") + " ";
            }
            // The line end after each row keeps the shape visible: the same cells divided
            // differently over rows give different text.
            shown += "\n";
        }
    }
    // A document without tables gives the empty string, which still differs from an error because
    // decode() puts "error: " in front of those.
    return shown;
}

// Tables and error share one string, so comparing two outcomes also compares their messages, and a
// reading that fails cannot equal one that succeeds.
struct Outcome {
    std::string tables;  // or the error
    bool streamed = false;
};

// The readings that must agree: the whole document as a tree, streamed, and streamed in pieces of a
// few bytes.
struct ContentParse {
    // The baseline the others are measured against. Turning the stream off here matters, since
    // otherwise a comparison would hold the stream against itself.
    static constexpr detail::ReadTuning wholeDocument{.stream = false};
    static constexpr detail::ReadTuning streamed{};
    // Seven bytes is shorter than most of the markup: "<table:table-row>" takes 17 and "&#x1F600;"
    // takes 9, so tags, references and closing marks are cut in the middle and have to be joined
    // again across pieces.
    static constexpr detail::ReadTuning streamedInSmallSlices{.pieceBytes = 7};
};

// Turns a decoding into a comparable value. Describing the tables happens inside the try as well,
// so an error raised while they are read out is caught like one raised while decoding.
Outcome decode(const std::string& zip, const detail::ReadTuning& parse, const ReadOptions& options = {}) {
    try {
        const test::Decoded decoded = test::decodeTablesWith<OdsDecoder>(zip, parse, options);
        // The cast relies on the decoder having been made as an OdsDecoder by the template
        // argument above. Braced initialisers run from left to right, so streamed() is asked after
        // the tables have been described.
        return {describe(decoded), static_cast<const OdsDecoder&>(*decoded.decoder).streamed()};
    } catch (const std::runtime_error& error) {
        // An error reports streamed as false whichever reading raised it. Exceptions that don't
        // derive from std::runtime_error are not caught here and fail the test.
        return {std::string("error: ") + error.what(), false};
    }
}

// Filled by position in the case lists, so the order of the fields matters. A false flag covers
// two situations: a document the tree reads successfully in the stream's place, and one that ends
// in an error.
struct Case {
    const char* what;
    std::string content;
    bool streamed;  // whether the stream serves it (an error always comes from the whole document)
};

// Decodes the content as a tree once per zip, then holds each streamed reading against that
// result. It checks two things apart: that the outcomes are equal, and that the stream served the
// document exactly when the case says so. The second catches a stream that gives up without need,
// which equal tables alone would hide. Options stay at their defaults here; tests that need others
// call decode() themselves.
void expectSameAsWholeDocument(const Case& c, std::vector<bool> deflateChoices = {true, false}) {
    for (const bool deflate : deflateChoices) {
        // The content is packed once for each deflate choice, so by default both a compressed and
        // an uncompressed content.xml go through the readings.
        const std::string zip = test::makeZip(
            {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", c.content}}, deflate);
        const Outcome whole = decode(zip, ContentParse::wholeDocument);
        // Confirms that the baseline really came from the tree; without this the equality below
        // could compare two streamed readings.
        EXPECT_FALSE(whole.streamed);
        for (const detail::ReadTuning& parse : {ContentParse::streamed, ContentParse::streamedInSmallSlices}) {
            // Leaves out the seven-byte tuning for contents above 100,000 bytes, so the long
            // document of more than 2.2 million bytes isn't read in such pieces.
            if (parse.pieceBytes > 0 && c.content.size() > 100'000) continue;
            const Outcome streamed = decode(zip, parse);
            // Covers failures too: when the whole document gives an error, the streamed reading
            // must end in the same message, not in partial tables.
            EXPECT_EQ(streamed.tables, whole.tables) << c.what;
            // The baseline is added to the message because a wrong flag often needs it: it shows
            // whether the document was read or ended in an error.
            EXPECT_EQ(streamed.streamed, c.streamed) << c.what << "\n" << whole.tables;
        }
    }
}

// Runs small documents through the shared comparison. No expected tables are written down: what
// counts is that the readings agree and that the flag is right.
TEST(OdsDecoderStreaming, ReadsLikeTheWholeDocument) {
    const std::string one = number("1");
    const std::string two = number("2");
    // The first group holds documents the stream must serve itself, however odd their markup. Next
    // come documents that are read through the tree instead, such as a style after a table that
    // uses it, or tables and rows nested in each other. The last group is mainly faults, where the
    // flag is false because an error is never reported as streamed. A new case needs its flag
    // chosen by that rule: true when the stream is to finish the document, false for a fallback or
    // an error.
    const std::vector<Case> cases{
        {"plain", document(kStyles, table("T", row(one + two) + row(text("x")))), true},
        {"pretty-printed, white space between everything",
         document("\n  " + kStyles + "\n",
                  "\n <table:table table:name=\"T\">\n  <table:table-column/>\n  <table:table-row>\n   " + one +
                      "\n   " + text(" a \n b ") + "\n  </table:table-row>\n  <table:table-row>\n  " + two +
                      "</table:table-row>\n </table:table>\n"),
         true},
        {"comments, CDATA and instructions everywhere",
         document("<!-- s -->" + kStyles + "<?pi x?>",
                  "<!-- <table:table table:name=\"X\"> -->" +
                      table("T", "<!--r-->" +
                                     row("<!-- </table:table-row> -->" + one + "<?pi </table:table-row>?>" +
                                         "<table:table-cell><text:p>a<![CDATA[</table:table-row>]]>b<!--c-->d</"
                                         "text:p></table:table-cell>") +
                                     "<?pi?>" + row(two) + "<![CDATA[<table:table-row>]]>")),
         true},
        {"'>' and '<' in attribute values",
         document(
             kStyles,
             table(
                 "T>'",
                 row(R"(<table:table-cell table:style-name='a&gt;b' office:value-type="float" office:value="3" table:formula="of:=[.A1]>0 and '<'"/>)") +
                     row(R"(<table:table-cell table:style-name="a>b" office:value-type='string' x="'>'"><text:p>y</text:p></table:table-cell>)"))),
         true},
        {"row groups, header rows and rows outside tables",
         document(kStyles,
                  row(one) +
                      table("T", "<table:table-header-rows>" + row(one) +
                                     "</table:table-header-rows><table:table-row-group>" + "<table:table-row-group>" +
                                     row(two) + "</table:table-row-group></table:table-row-group>" +
                                     "<table:table-rows>" + row(one) + "</table:table-rows>") +
                      row(two)),
         true},
        {"entity and character references",
         document(
             kStyles,
             table(" &#x9;T&amp;U&#160;",
                   row(text("&lt;&gt;&amp;&apos;&quot; &#65;&#x42; &#x1F600; &unknown; & &#;")) +
                       row(R"(<table:table-cell office:value-type="date" office:date-value="2023-03-&#x31;5"/>)"))),
         true},
        {"line ends",
         document(
             kStyles,
             table("T", row(text("a\r\nb\rc\n&#13;&#10;d") + "\r\n" + text("<text:span>e\r</text:span>\nf")) + "\r\n")),
         true},
        {"text marks and spans",
         document(
             kStyles,
             table("T",
                   row(text("a<text:s/>b<text:s "
                            "text:c=\"3\"/><text:tab/><text:line-break/><text:span>s<text:a>t</text:a></text:span>") +
                       "<table:table-cell><text:h>h</text:h><text:p>1</text:p><text:p/></table:table-cell>"))),
         true},
        {"repeats",
         document(
             kStyles,
             table(
                 "T",
                 R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:style-name="red" table:number-columns-repeated="3"/>)" +
                     one + "</table:table-row>" + R"(<table:table-row table:number-rows-repeated="3"/>)" +
                     R"(<table:table-row table:number-rows-repeated="0">)" + two + "</table:table-row>" + row(one) +
                     R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="99"/></table:table-row>)")),
         true},
        {"self-closing and spaced tags",
         document(kStyles, "<table:table table:name=\"E\"/>" +
                               table("T", "<table:table-row/><table:table-row >" + one + "</table:table-row >" +
                                              "<table:table-row\n\ttable:number-rows-repeated = \"2\"\n>" + two +
                                              "</table:table-row\n>")),
         true},
        {"tables of one name and names that only start like a row",
         document(kStyles, table("T", row(one)) +
                               table("U", "<table:table-rowx/>" + row(two) + "<table:table-row-group/>") +
                               table("T", row(two))),
         true},
        {"declaration, byte-order mark and a closing instruction",
         "\xEF\xBB\xBF<?xml version='1.0' encoding=\"UTF-8\"?>\n" + document(kStyles, table("T", row(one))) +
             "\n<?end?><!-- end -->\n",
         true},
        {"styles in the body before the first table",
         document(
             "",
             R"(<style:style style:name="late" style:family="table-cell"><style:table-cell-properties fo:background-color="#123456"/></style:style>)" +
                 table(
                     "T",
                     row(R"(<table:table-cell table:style-name="late" office:value-type="float" office:value="1"/>)"))),
         true},
        {"a root that is a table", "<table:table " + kNamespaces + " table:name=\"R\">" + row(one) + "</table:table>",
         true},
        {"repeated attributes: the first counts",
         document(
             kStyles,
             table(
                 "T",
                 row(R"(<table:table-cell office:value-type="float" office:value-type="string" office:value="1" office:value="2" )"
                     R"(table:style-name="red" table:style-name="x" table:number-columns-repeated="2" table:number-columns-repeated="3"/>)") +
                     R"(<table:table-row table:number-rows-repeated="2" table:number-rows-repeated="3">)" + one +
                     "</table:table-row>")),
         true},
        {"paragraph text only where the value type asks for it",
         document(
             kStyles,
             table(
                 "T",
                 row(R"(<table:table-cell office:value-type="float" office:value="1"><text:p>x<text:s text:c="bad"/></text:p></table:table-cell>)"
                     R"(<table:table-cell office:value-type="string"><text:p>a<text:s text:c="2">ignored</text:s><text:p>in</text:p></text:p></table:table-cell>)"
                     R"(<table:covered-table-cell office:value-type="float" office:value="4"><text:p>4</text:p></table:covered-table-cell>)"))),
         true},
        {"text between cells and other elements in rows and cells",
         document(kStyles, table("T", row("junk<table:foo "
                                          "a='1'><text:p>no</text:p></"
                                          "table:foo><table:table-cell>junk2<office:annotation><text:p>note</text:p>"
                                          "</office:annotation><text:p>p</text:p>junk3</table:table-cell>"))),
         true},
        {"forms the plain reading leaves to the tree",
         document(
             kStyles,
             table(
                 "T",
                 row(R"~(<table:table-cell table:formula="of:=TRUE&#40;)" office:value-type="float" office:value="1"/>)~") +
                     row("<table:table-cell><text:p>a<x:Ã©>b</x:Ã©>c</text:p ></table:table-cell>") +
                     row(R"(<table:table-cell table:formula="of:=&quot;x&quot;&amp;[.A1]" office:value-type="float" office:value = "2"/>)"))),
         true},
        {"a bad space mark in a text cell",
         document(kStyles, table("T", row(one) + row(one + text("a<text:s text:c=\"x\"/>")))), false},
        {"a style after a table",
         document(
             kStyles,
             table("T",
                   row(R"(<table:table-cell table:style-name="late" office:value-type="float" office:value="1"/>)")) +
                 R"(<style:style style:name="late" style:family="table-cell"><style:table-cell-properties fo:background-color="#123456"/></style:style>)"),
         false},
        {"a style inside a cell",
         document(
             kStyles,
             table(
                 "T",
                 row(R"(<table:table-cell><style:style style:name="red" style:family="x"/><text:p>p</text:p></table:table-cell>)"))),
         false},
        {"a table inside a cell",
         document(kStyles,
                  table("Outer", row("<table:table-cell>" + table("Inner", row(two)) + "</table:table-cell>" + one))),
         false},
        {"a table directly inside a table",
         document(kStyles, table("Outer", row(one) + table("Inner", row(two)) + row(one))), false},
        {"a row inside a row",
         document(kStyles, table("T", "<table:table-row>" + one + row(two) + "</table:table-row>")), false},
        {"a DOCTYPE", "<!DOCTYPE x>" + document(kStyles, table("T", row(one))), false},
        {"a quote without pair in the declaration", "<?xml version='1.0?>\n" + document(kStyles, table("T", row(one))),
         false},
        // Faults: the error of the whole document, even where decoding has gone wrong before.
        {"mismatched tags in a row",
         document(kStyles, table("T", row("<table:table-cell><text:p>a</text:span></table:table-cell>"))), false},
        {"mismatched tags in the frame", document(kStyles, table("T", row(one)) + "</office:body>"), false},
        {"an unclosed document", document(kStyles, table("T", row(one))).substr(0, 600), false},
        {"two document elements", document(kStyles, table("T", row(one))) + "<x/>", false},
        {"text only", "just text", false},
        {"malformed UTF-8 in a row", document(kStyles, table("T", row(text("a\xC3(b")))), false},
        {"malformed UTF-8 after a bad cell", document(kStyles, table("T", row(number("x")) + row(text("\xF5")))),
         false},
        {"a NUL byte", document(kStyles, table("T", row(one))) + std::string(1, '\0') + "<x/>", false},
        {"a bad attribute in a row", document(kStyles, table("T", row("<table:table-cell a=b/>"))), false},
        {"a bad cell before a style fault", document(kStyles, table("T", row(number("x")))) + "<style:style/>", false},
        {"a bad cell", document(kStyles, table("T", row(one) + row(number("x")))), false},
        {"a bad repeat in a dropped row",
         document(kStyles, table("T", row(one) + R"(<table:table-row table:number-rows-repeated="x"/>)" + row(two))),
         false},
        {"a table without name, named by its place",
         document(kStyles, table("T", row(one)) + "<table:table>" + row(two) + "</table:table>"), true},
        {"a style without name", document(kStyles + "<style:style style:family=\"x\"/>", table("T", row(one))), false},
    };
    // Each content here is far below the size limit for small pieces, so a case takes six
    // decodings: one tree and two streamed readings for each of the two zips.
    for (const Case& c : cases) expectSameAsWholeDocument(c);
}

// The same document with the OpenDocument namespaces bound to other prefixes, or the table namespace
// as the default one, reads as LibreOffice's does (through the tree, which renames the names).
// Read as shown, a typed cell is the text of its paragraphs, or its typed value without any; the
// stream and the whole document agree, and so do their errors.
TEST(OdsDecoderStreaming, ShownTextsReadLikeTheWholeDocument) {
    // Both arguments go in raw. The attributes give the typed value and the paragraphs the shown
    // text, so a cell can carry two different answers and the result tells which one was used.
    auto typed = [](const std::string& attributes, const std::string& paragraphs) {
        return "<table:table-cell " + attributes + ">" + paragraphs + "</table:table-cell>";
    };
    // The value 0.5 differs from the "50%" shown beside it, so mixing up the two is visible. The
    // same attributes serve cells with one paragraph, an empty one and two, and the broken cell
    // further down.
    const std::string percent = R"(office:value-type="percentage" office:value="0.5")";
    // The second cell has no paragraph and the fifth an empty one, so both fall back to their
    // typed values, 0.25 and 0.5. The date and the boolean show texts that differ from their
    // attributes, 03/15/23 against 2023-03-15 and TRUE against true.
    const std::string cells =
        typed(percent, "<text:p>50%</text:p>") + number("0.25") +
        typed(R"(office:value-type="date" office:date-value="2023-03-15")", "<text:p>03/15/23</text:p>") +
        typed(R"(office:value-type="boolean" office:boolean-value="true")", "<text:p>TRUE</text:p>") +
        typed(percent, "<text:p/>") + typed(percent, "<text:p>a</text:p><text:p>b<text:s text:c=\"2\"/>c</text:p>") +
        text("plain");
    const std::string zip = test::makeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                           {"content.xml", document(kStyles, table("T", row(cells)))}});
    const ReadOptions shown = test::shownOptions();
    for (const detail::ReadTuning& parse :
         {ContentParse::wholeDocument, ContentParse::streamed, ContentParse::streamedInSmallSlices}) {
        // Compares with literal texts, not with another reading, so a mistake all three readings
        // share would still fail.
        EXPECT_EQ(test::decodeSheets(zip, parse, shown).front().second.data,
                  (std::vector<Row>{{"50%", "0.25", "03/15/23", "TRUE", "0.5", "a&hrtb c", "plain"}}));
    }
    // The value 0.5 is valid here, so the error can come from the paragraph alone. The first test
    // has a float cell with an equally bad space mark that is read without error, because there
    // the paragraph isn't asked for.
    const std::string broken = test::makeZip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
         {"content.xml",
          document(kStyles, table("T", row(typed(percent, "<text:p>a<text:s text:c=\"x\"/></text:p>"))))}});
    // Filled in the order of the tunings: the tree first, then the stream, then the stream in
    // small pieces.
    std::vector<std::string> errors;
    for (const detail::ReadTuning& parse :
         {ContentParse::wholeDocument, ContentParse::streamed, ContentParse::streamedInSmallSlices}) {
        try {
            test::decodeSheets(broken, parse, shown);
            // Keeps one entry per tuning even when nothing is thrown, so the positions checked
            // below stay tied to their readings.
            errors.emplace_back("no error");
        } catch (const std::runtime_error& error) {
            errors.emplace_back(error.what());
        }
    }
    // The tree's message is pinned word for word, with the part, the table, the cell and the
    // offending value. The two lines after it then hold the streamed readings to the same text.
    EXPECT_EQ(errors.at(0), "content.xml: table 'T', cell A1: text:c 'x' of a space mark is not a whole number");
    EXPECT_EQ(errors.at(1), errors.at(0));
    EXPECT_EQ(errors.at(2), errors.at(0));
}

// Builds the same document three ways: with the usual prefixes, with all five renamed, and with
// the table namespace as the default. The two variants must match the first in content while being
// read through the tree.
TEST(OdsDecoderStreaming, OtherPrefixesReadLikeLibreOfficeOnes) {
    const std::string plain =
        document(kStyles, table("T", row(number("1") + "<table:table-cell table:style-name=\"red\"/>" + number("2")) +
                                         row(text("x<text:s/>y"))));
    // Takes the content by value and returns the changed copy, so calls can be chained. The new
    // prefix must differ from the old one, or the search below would find its own replacement for
    // ever.
    auto rebind = [](std::string content, const std::string& from, const std::string& to) {
        // A prefix follows "<" in a start tag, "</" in an end tag and a space before an attribute.
        // Attributes set off by a line end or tab would be missed, but the document built above
        // has none.
        for (const std::string mark : {"<", "</", " "}) {
            // The position needn't move on after a replacement, because the new text no longer
            // matches: "<table:table-row" becomes "<t:table-row", with six characters replaced and
            // the local name kept.
            for (std::size_t at = 0; (at = content.find(mark + from + ":", at)) != std::string::npos;)
                content.replace(at + mark.size(), from.size() + 1, to + ":");
        }
        // The "=" in the search matters: the namespace names themselves contain "xmlns:office:"
        // and the like, and must stay as they are. The prefix has to be declared, since replacing
        // at npos throws.
        const std::size_t declaration = content.find("xmlns:" + from + "=");
        // Six is the length of "xmlns:", so the declaration is replaced up to its "=" and the
        // namespace after it is kept.
        content.replace(declaration, 6 + from.size(), "xmlns:" + to);
        return content;
    };
    std::string others = plain;
    // Each round works on the result of the one before. None of the new prefixes equals an old one
    // still to come, so no name is renamed twice.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"office", "o"}, {"style", "s"}, {"text", "x"}, {"fo", "f"}, {"table", "t"}})
        others = rebind(others, from, to);
    // Makes sure the renaming took hold; had it changed nothing, the checks below would pass on
    // the original document.
    ASSERT_EQ(others.find("<table:"), std::string::npos);
    // Attributes take no default namespace: theirs keep the "table" prefix.
    std::string defaultTable = plain;
    // Attribute names are left alone here, so the space used as a mark above is missing from this
    // list.
    for (const std::string mark : {"<", "</"}) {
        for (std::size_t at = 0; (at = defaultTable.find(mark + "table:", at)) != std::string::npos;)
            defaultTable.replace(at + mark.size(), 6, "");
    }
    // The first space is the one after the root's name, as the document has no prolog, so the
    // declaration lands in the root's start tag. The xmlns:table declaration stays beside it,
    // because the attributes still need that prefix.
    defaultTable.insert(defaultTable.find(' '), " xmlns=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"");
    const std::string zip =
        test::makeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", plain}});
    const Outcome expected = decode(zip, ContentParse::streamed);
    // Also rules out an error as the expected outcome, since decode() reports streamed as false
    // for those.
    ASSERT_TRUE(expected.streamed);
    for (const std::string& content : {others, defaultTable}) {
        // The flag is false though the document is valid: these names are read through the tree.
        expectSameAsWholeDocument({"other prefixes", content, false});
        const std::string rebound =
            test::makeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
        // The call above shows just that the readings of one variant agree with each other. This
        // one ties them to the document with the usual prefixes, so a variant misread alike by
        // both would fail.
        EXPECT_EQ(decode(rebound, ContentParse::streamed).tables, expected.tables) << content;
    }
}

// Long enough to cross the stream's read and run boundaries at many places in rows of every kind.
TEST(OdsDecoderStreaming, ReadsLongDocumentsLikeTheWholeDocument) {
    // The rows differ in length and mix references, characters of two to four bytes, CDATA,
    // repeats and a ">" inside an attribute, so boundaries fall inside different kinds of content.
    const std::vector<std::string> rows{
        row(number("1") + text("Straat <text:s/>1, bus <text:span>2</text:span>") +
            R"(<table:table-cell table:style-name="red" table:number-columns-repeated="2" office:value-type="date" office:date-value="2023-03-15"/>)"),
        "<!-- a comment -->" + row(text("&amp;&#233;\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 <![CDATA[ c ]]>") +
                                   "<table:table-cell/>" + number("-2.5E3")),
        R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="5"/></table:table-row>)",
        "\n  " +
            row(R"(<table:table-cell office:value-type="time" office:time-value="PT12H30M00S" x='>'/>)" + text("")),
    };
    std::string body;
    // Grows the body by its size in bytes, not by a number of rows, so the length holds when the
    // rows above change.
    for (std::size_t i = 0; body.size() < 2'200'000; ++i) {
        // With four rows the index runs 0, 3, 2, 1 and starts over, so each kind comes up. A row
        // count divisible by 7 would pick the first row every time.
        body += rows[i * 7 % rows.size()];
        // After every thousandth row a group is opened and closed, which puts a change of nesting
        // deep inside the long run of plain rows.
        if (i % 1000 == 999) body += "<table:table-row-group>" + row(number("7")) + "</table:table-row-group>";
    }
    // Compressed zip only, and the content is too long for the seven-byte tuning, so this makes
    // one tree reading and one streamed reading. The second table shows that reading goes on
    // properly after the long one.
    expectSameAsWholeDocument({"long", document(kStyles, table("Long", body) + table("Short", row(number("1")))), true},
                              {true});
}

// Hidden tables, rows and columns and spanning cells are read alike by both readings; a span as big
// as the sheet is refused as such a grid is.
TEST(OdsDecoderStreaming, ReadsTheLayoutLikeTheWholeDocument) {
    // Both options are needed together: the first case has a merged area that runs across hidden
    // rows and columns.
    ReadOptions shown;
    shown.skipHidden = true;
    shown.fillMerged = true;
    // The "on" style shows a table that names a style and is still visible, so having a table
    // style cannot by itself be what hides one.
    const std::string styles =
        kStyles +
        R"(<style:style style:name="off" style:family="table"><style:table-properties table:display="false"/></style:style>)"
        R"(<style:style style:name="on" style:family="table"><style:table-properties table:display="true"/></style:style>)";
    // Covers two columns by three rows, that is A1:B3 when it stands first in the sheet.
    const std::string spanned =
        R"(<table:table-cell table:style-name="red" office:value-type="float" office:value="7" )"
        R"(table:number-columns-spanned="2" table:number-rows-spanned="3"/>)";
    const std::string hiddenRow =
        R"(<table:table-row table:visibility="collapse">)" + number("4") + "</table:table-row>";
    // Stands for two rows, and a filtered row must drop out just as a collapsed one does.
    const std::string filteredRows = R"(<table:table-row table:visibility="filter" table:number-rows-repeated="2">)" +
                                     number("5") + "</table:table-row>";
    // Describes three columns: the repeat covers the first two, which stay visible, and the third
    // is collapsed.
    const std::string columns = R"(<table:table-columns><table:table-column table:number-columns-repeated="2"/>)"
                                R"(<table:table-column table:visibility="collapse"/></table:table-columns>)";
    struct LayoutCase {
        std::string content;
        std::string expected;  // found in the outcome
    };
    // In table B the 7 covers A1:B3, so it replaces the 2, the 8 and the 9. The 3 goes with the
    // hidden third column. Row 3 lies inside the span but is collapsed, and rows 4 and 5 are
    // filtered, which leaves rows 1, 2 and 6: three rows by two columns, the last holding 6 and an
    // empty cell. In the second case a single cell spans 1048576 by 16384, which makes 17179869184
    // cells, and the grid is refused.
    const std::vector<LayoutCase> cases = {
        {document(styles, "<table:table table:name=\"A\" table:style-name=\"off\">" + row(number("1")) +
                              "</table:table><table:table table:name=\"B\" table:style-name=\"on\">" + columns +
                              row(spanned + number("2") + number("3")) + row(number("8") + number("9")) + hiddenRow +
                              filteredRows + row(number("6")) + "</table:table>"),
         "[B] 3x2\ni7/FF000000:FFFF0000 i7/FF000000:FFFF0000 \ni7/FF000000:FFFF0000 i7/FF000000:FFFF0000 \n"
         "i6/FF000000:FFFFFFFF -/0 \n"},
        {document(styles,
                  table("T", row(R"(<table:table-cell office:value-type="float" office:value="1" )"
                                 R"(table:number-columns-spanned="16384" table:number-rows-spanned="1048576"/>)"))),
         "a table of 1048576 rows by 16384 columns (17179869184 cells) exceeds the limit"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string zip =
            test::makeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", c.content}});
        const Outcome whole = decode(zip, ContentParse::wholeDocument, shown);
        // Searches for a part of the text, so the error case needn't repeat what comes before and
        // after the limit message.
        EXPECT_TRUE(whole.tables.find(c.expected) != std::string::npos) << whole.tables;
        // The hidden table must be missing altogether, not listed as empty. The check holds for
        // the error case too, which lists no tables.
        EXPECT_EQ(whole.tables.find("[A]"), std::string::npos);
        // Compares the outcomes alone and doesn't ask whether the stream served the document, so a
        // fallback to the tree would pass here.
        EXPECT_EQ(decode(zip, ContentParse::streamed, shown).tables, whole.tables);
        EXPECT_EQ(decode(zip, ContentParse::streamedInSmallSlices, shown).tables, whole.tables);
    }
}

}  // namespace
}  // namespace kelvo
