/*
 * Drives the streaming XML scanner over in-memory text and checks both what it reports and what it
 * refuses. A source function deals the text out in slices, scan() runs the token loop to its end
 * and renders the result as one string, and the tests compare that string or the Fallback thrown
 * on the way. Repeating an input with different slice sizes shows that the outcome does not depend
 * on where a read happens to end.
 */
#include "core/xml_stream_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// Hands the text over `slice` bytes at a time.
XmlStreamScanner::Source slices(const std::string& text, std::size_t slice) {
    // The lambda owns its copy of the text and its position, so it stays valid after the caller's
    // string is gone.
    return [text, slice, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
        // Once the text is used up the remainder is 0, so the source returns 0. `at` grows by at
        // most the remainder, so the subtraction cannot wrap.
        const std::size_t n = std::min({slice, size, text.size() - at});
        text.copy(buffer, n, at);
        at += n;
        return n;
    };
}

// Every tag as "<name@depth" or "</name@depth"; the elements named "row" are taken in runs and
// shown as "[their text]".
std::string scan(const std::string& text, std::size_t slice, std::size_t runBytes = 0) {
    XmlStreamScanner scanner(slices(text, slice), "part.xml", {"table", "row"});
    std::string shown;
    for (XmlStreamScanner::Token token; (token = scanner.next()) != XmlStreamScanner::Token::end;) {
        const std::string name(scanner.name());
        if (token == XmlStreamScanner::Token::endTag) {
            shown += "</" + name + "@" + std::to_string(scanner.depth()) + " ";
        } else if (name == "row") {
            // The run includes the closing tags of its rows, so the loop gets no endTag token for
            // them.
            const std::span<char> run = scanner.captureRun(runBytes);
            shown += "[" + std::string(run.data(), run.size()) + "] ";
        } else {
            shown += "<" + name + "@" + std::to_string(scanner.depth()) + (scanner.selfClosing() ? "/ " : " ");
        }
    }
    scanner.finish();
    return shown;
}

TEST(XmlStreamScanner, StepsFromTagToTagAndTakesRuns) {
    // Markup inside quotes, comments, CDATA and processing instructions must not count as tags:
    // the first "</row>" that closes the row is the one after "</c>".
    const std::string text =
        "\xEF\xBB\xBF<?xml version='1.0' a=\"?\"?><!-- <row> --><doc x='>' y=\"'\"><a/>"
        "<row n='1'><c v=\"a>b\"><!-- </row> --><![CDATA[</row>]]><?pi </row>?></c></row>\n "
        "<row/><rows/><row-group><row>x</row></row-group>text</doc >";
    // The first run keeps the "\n " between its two rows and stops at "<rows/>", whose name merely
    // begins with "row".
    const std::string expected =
        "<doc@0 <a@1/ [<row n='1'><c v=\"a>b\"><!-- </row> --><![CDATA[</row>]]><?pi </row>?></c></row>\n <row/>] "
        "<rows@1/ <row-group@1 [<row>x</row>] </row-group@1 </doc@0 ";
    // One byte per read splits each multi-byte sequence; 1 << 20 delivers the whole text at once.
    for (const std::size_t slice : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1} << 20}) {
        EXPECT_EQ(scan(text, slice, 1000), expected) << slice;
    }
    // A run stops at its size, and one element is taken at the least.
    EXPECT_EQ(scan("<d><row>1</row><row>2</row></d>", 3, 0), "<d@0 [<row>1</row>] [<row>2</row>] </d@0 ");
}

TEST(XmlStreamScanner, LeavesToTheWholeDocumentWhatItCannotVouchFor) {
    // The NUL case passes its length, 10, because a plain literal would end at the zero byte.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<!DOCTYPE d><d/>", "DOCTYPE"},
        {"<d>\xC3(</d>", "malformed UTF-8"},
        {"<d>\xE2\x82</d>", "malformed UTF-8"},
        {std::string("<d>a\0b</d>", 10), "NUL"},
        {"<d>\xE2\x82", "malformed UTF-8 at its end"},
        {"<d><row><table/></row></d>", "may not be nested"},
        {"<d><row><row/></row></d>", "may not be nested"},
        {"<d><row><?xml version='1.0'?></row></d>", "declaration inside an element"},
        {"<?xml version='1.0?><d/>", "quote without its pair"},
        {"<d></e>", "does not match"},
        {"<d><a>", "unclosed"},
        {"<d><row>", "ends"},
        {"<d a='x", "ends inside a tag"},
        {"<d><a<b/></d>", "'<' inside a tag"},
        {"<d/><e/>", "more than one document element"},
        {"<d><a b=c/></d>", "XML parse error"},
        {"", "XML parse error"},
    };
    for (const auto& [text, why] : cases) {
        for (const std::size_t slice : {std::size_t{1}, std::size_t{1} << 20}) {
            try {
                scan(text, slice);
                ADD_FAILURE() << "no fallback: " << text;
            } catch (const XmlStreamScanner::Fallback& fallback) {
                EXPECT_NE(std::string(fallback.what()).find(why), std::string::npos) << fallback.what();
                EXPECT_NE(std::string(fallback.what()).find("'part.xml'"), std::string::npos) << fallback.what();
            }
        }
    }
    // A failing source is a fallback too: the whole-document reading reports it.
    XmlStreamScanner failing([](char*, std::size_t) -> std::size_t { throw std::runtime_error("CRC mismatch"); }, "p",
                             {});
    EXPECT_THROW(failing.next(), XmlStreamScanner::Fallback);
}

}  // namespace
}  // namespace kelvo
