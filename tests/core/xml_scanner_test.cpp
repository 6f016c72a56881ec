#include "core/xml_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/xml_document.h"

namespace kelvo {
namespace {

using Token = XmlScanner::Token;

// The document element's subtree as the tree gives it: names, attributes and texts as the decoders see
// them, one line per node.
void dumpTree(pugi::xml_node node, std::string& out) {
    switch (node.type()) {
        case pugi::node_element:
            out += "<" + std::string(node.name());
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
                out += " " + std::string(a.name()) + "=[" + a.value() + "]";
            out += "\n";
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) dumpTree(child, out);
            out += ">\n";
            break;
        case pugi::node_pcdata:
            out += "T[" + std::string(node.value()) + "]\n";
            break;
        case pugi::node_cdata:
            out += "C[" + std::string(node.value()) + "]\n";
            break;
        case pugi::node_comment:
            out += "M[" + std::string(node.value()) + "]\n";
            break;
        case pugi::node_pi:
            out += "P[" + std::string(node.name()) + "|" + node.value() + "]\n";
            break;
        default:
            out += "?\n";
            break;
    }
}

std::optional<std::string> treeDump(const std::string& text) {
    try {
        XmlDocument document = XmlDocument::parse(text, "part");
        std::string out;
        for (pugi::xml_node n = document.root().first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_element) dumpTree(n, out);
        return out;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// One token as a line of the dump below; false at the end of the scan.
bool dumpToken(const XmlScanner& scanner, Token token, std::string& out, std::string& scratch) {
    auto decoded = [&](std::string_view raw) { return std::string(xml::decodeReferences(raw, scratch)); };
    const bool inside = scanner.depth() > 0 || token == Token::elementEnd;
    switch (token) {
        case Token::elementStart:
            out += "<" + std::string(scanner.name());
            for (const XmlScanner::Attribute& a : scanner.attributes())
                out += " " + std::string(a.name) + "=[" + decoded(a.value) + "]";
            out += "\n";
            break;
        case Token::elementEnd:
            out += ">\n";
            break;
        case Token::text:
            out += "T[" + decoded(scanner.value()) + "]\n";
            break;
        case Token::cdata:
            if (inside) out += "C[" + std::string(scanner.value()) + "]\n";
            break;
        case Token::comment:
            if (inside) out += "M[" + std::string(scanner.value()) + "]\n";
            break;
        case Token::processingInstruction:
            if (inside) out += "P[" + std::string(scanner.name()) + "|" + std::string(scanner.value()) + "]\n";
            break;
        case Token::end:
            out += "end";
            return false;
        case Token::unsupported:
            out += "unsupported";
            return false;
    }
    return true;
}

// A source that gives the text `piece` bytes at a time (0: pieces of 1 to 7 bytes in turn).
XmlScanner::Source pieces(const std::string& text, std::size_t piece) {
    return [&text, piece, at = std::size_t{0}, turn = std::size_t{0}](char* buffer, std::size_t size) mutable {
        const std::size_t n = std::min({size, text.size() - at, piece == 0 ? 1 + turn++ % 7 : piece});
        text.copy(buffer, n, at);
        at += n;
        return n;
    };
}

// The same from the scanner's tokens; nothing when the scan does not reach its end. With `shortcuts`,
// every "c" element that readElement takes is read at once and dumped as its tokens would be. With
// `window`, the text is read through a window from a source giving `piece` bytes at a time; the views
// of three tokens at a time are held, and checked, before they are released.
std::optional<std::string> scanDump(const std::string& text, bool shortcuts = false, bool window = false,
                                    std::size_t piece = 0) {
    XmlScanner scanner = window ? XmlScanner(pieces(text, piece), piece == 0 ? 5 : piece) : XmlScanner(text);
    std::vector<std::pair<std::string_view, std::string>> held;
    auto hold = [&](std::string_view view) {
        held.emplace_back(view, view);
        if (held.size() < 3 * 2) return;
        for (const auto& [heldView, copy] : held) EXPECT_EQ(heldView, copy);
        held.clear();
        scanner.release();
    };
    std::string out;
    std::string scratch;
    for (;;) {
        std::string_view raw;
        bool plain = false;
        bool hasChild = false;
        if (shortcuts && scanner.readElement("c", "v", raw, plain, hasChild)) {
            out += "<c";
            for (const XmlScanner::Attribute& a : scanner.attributes())
                out += " " + std::string(a.name) + "=[" + std::string(xml::decodeReferences(a.value, scratch)) + "]";
            out += "\n";
            if (hasChild)
                out += "<v\n" + (raw.empty() ? "" : "T[" + std::string(xml::decodeReferences(raw, scratch)) + "]\n") +
                       ">\n";
            out += ">\n";
            continue;
        }
        const Token token = scanner.next();
        if (!dumpToken(scanner, token, out, scratch)) break;
        if (token == Token::elementStart || token == Token::elementEnd || token == Token::processingInstruction)
            hold(scanner.name());
        if (token != Token::elementStart && token != Token::elementEnd) hold(scanner.value());
    }
    if (!out.ends_with("end")) return std::nullopt;
    out.resize(out.size() - 3);
    return out;
}

// Documents that hold every construct the scanner reads, in places where readers tend to slip.
const std::vector<std::string> kSeeds = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w a=\"1\" b='x>y/z' c = \"\" d='\"'><!-- c -->"
    "<r r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"/></r>\n  <r r=\"2\"/><?pi some data?><![CDATA[<x>]]></w>",
    "<x:w "
    "xmlns:x=\"u\"><x:r>a&amp;b&lt;&#65;&#x42;&#x1F600;&unknown;&#;&#x;&am</x:r><e/><e></e><e>\r\n</e></"
    "x:w>\n<!--end-->",
    "\xEF\xBB\xBF junk before <?xml-stylesheet href=\"a\"?><!----><r><a b=\"&quot;&apos;&#0;tail\">x&#0;y</a>"
    "<a\tb\r\n=\n'1'\t/><a >t</a ></r>trailing junk",
    "<r><?p?><?q  ?><![CDATA[]]><!-- - -- --->text]]>more<n.a-m_e:1 x.y-z=\"1\"/></r>",
    "<root><c><v>12</v></c><c><v>1&#13;&#10;2</v><f>SUM(A1)</f></c><c "
    "t=\"inlineStr\"><is><t>a</t><r><t>b</t></r></is></c></root>",
    "<r><c r=\"A1\" s=\"1\"/><c\tr='B1' t=\"s\" ><v>3</v></c><c r=\"C1\"><v></v></c><c t=\"e\"><v>a&amp;b\r\n</v></c>"
    "<cc><v>1</v></cc><c r=\"D1\"></c><c><v>1</v> </c><c\n/></r>",
};

TEST(XmlScanner, ReadsTrickyDocumentsAsTheTreeDoes) {
    for (const std::string& seed : kSeeds) {
        SCOPED_TRACE(seed);
        std::optional<std::string> tree = treeDump(seed);
        ASSERT_TRUE(tree.has_value());
        EXPECT_EQ(scanDump(seed), tree);
        EXPECT_EQ(scanDump(seed, true), tree);
        for (const std::size_t piece : {0, 1, 2, 3, 64, 4096}) {
            EXPECT_EQ(scanDump(seed, false, true, piece), tree) << piece;
            EXPECT_EQ(scanDump(seed, true, true, piece), tree) << piece;
        }
    }
}

// Through a window, what decodeUtf8 would refuse is left to the tree wherever the pieces end, as is a
// source that fails; a byte-order mark in pieces is dropped.
TEST(XmlScanner, ReadsThroughAWindowOnlyWellFormedUtf8) {
    const std::vector<std::pair<std::string, bool>> cases = {
        // text, whether the scan reaches its end
        {"\xEF\xBB\xBF<r>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</r>", true},
        {"\xEF\xBB<r/>", false},
        {"<r>\xC3(</r>", false},
        {"<r>\xED\xA0\x80</r>", false},
        {"<r>\xF4\x90\x80\x80</r>", false},
        {"<r/>\xE2\x82", false},
        {std::string("<r/>\0", 5), false},
        {"<r/>", true},
        {"", false},
    };
    for (const auto& [text, readable] : cases) {
        for (const std::size_t piece : {0, 1, 2, 4096}) {
            SCOPED_TRACE(text + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(scanDump(text, false, true, piece).has_value(), readable);
        }
    }
    XmlScanner failing([calls = 0](char* buffer, std::size_t) mutable -> std::size_t {
        if (++calls > 1) throw std::runtime_error("inflate failed");
        buffer[0] = '<';
        return 1;
    });
    EXPECT_EQ(failing.next(), Token::unsupported);
}

// A window far smaller than the text, with views held across many of its moves.
TEST(XmlScanner, ReadsALongTextThroughAWindowAsTheTreeDoes) {
    std::string text = "<r>";
    for (int i = 0; text.size() < 300'000; ++i) {
        text += "<c n=\"" + std::string(i % 37, 'a') + "\">" + std::string(i % 53, 'x') + "&amp;</c><!--" +
                std::string(i % 11, '-' + 1) + "--><e/>";
        if (i % 500 == 0) text += "<long>" + std::string(70'000, 'y') + "</long>";
    }
    text += "</r>";
    const std::optional<std::string> tree = treeDump(text);
    ASSERT_TRUE(tree.has_value());
    for (const std::size_t piece : {0, 1000, 65536}) EXPECT_EQ(scanDump(text, true, true, piece), tree) << piece;
}

TEST(XmlScanner, LeavesWhatItDoesNotReadToTheTree) {
    const std::vector<std::pair<std::string, bool>> cases = {
        // text, whether the tree accepts it
        {"<!DOCTYPE r><r/>", true},
        {"<r><?xml version=\"1.0\"?></r>", false},
        {"<?xml version='1.0'standalone='yes'?><r/>", false},
        {"<r/><r/>", false},
        {std::string("<r>a\0b</r>", 10), false},
        {std::string("<r/>\0junk", 9), true},
        {"<r>", false},
        {"", false},
        {"junk", false},
        {"<r></s>", false},
        {"<r a=\"1\"b=\"2\"/>", false},
        {"<r a/>", false},
        {"<r/ >", false},
        {"<r>x<", false},
        {"<r><!- x --></r>", false},
        {"<r><![CDATA[x]></r>", false},
        {"< r/>", false},
    };
    for (const auto& [text, treeAccepts] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(treeDump(text).has_value(), treeAccepts);
        XmlScanner scanner(text);
        Token token;
        while ((token = scanner.next()) != Token::end && token != Token::unsupported) {
        }
        EXPECT_EQ(token, Token::unsupported);
        EXPECT_NE(scanner.unsupportedReason(), nullptr);
    }
}

// A whole text is shown a checked step (a megabyte) at a time: tokens that straddle the steps' ends
// read as in one piece, and a NUL byte far into the text still ends the scan there.
TEST(XmlScanner, ReadsAWholeTextBeyondItsCheckStepAsTheTreeDoes) {
    std::string text = "<r>";
    for (int i = 0; text.size() < (std::size_t{5} << 19); ++i) {
        text += "<c n=\"" + std::string(i % 37, 'a') + "\">" + std::string(i % 53, 'x') + "&amp;</c><!--" +
                std::string(i % 11, '-' + 1) + "--><e/>";
    }
    text += "</r>";
    const std::optional<std::string> tree = treeDump(text);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(scanDump(text), tree);

    text.insert(text.size() - 100, 1, '\0');
    XmlScanner scanner(text);
    Token token;
    std::size_t elements = 0;
    while ((token = scanner.next()) != Token::end && token != Token::unsupported)
        elements += token == Token::elementStart;
    EXPECT_EQ(token, Token::unsupported);
    EXPECT_NE(std::string(scanner.unsupportedReason()).find("NUL"), std::string::npos);
    EXPECT_GT(elements, 1000u);  // it read on up to the step that holds the NUL
}

// Damaged copies of the seeds: whenever the scanner reads one to its end, the tree accepts it and reads
// the same. (The reverse does not hold: the scanner may leave a text to the tree that the tree accepts.)
TEST(XmlScanner, NeverAcceptsWhatTheTreeRejectsNorReadsItDifferently) {
    std::mt19937 random(20240611);
    const std::string alphabet = "<>/=\"'&;#x-![]?: \t\r\nabcA1";
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = kSeeds[random() % kSeeds.size()];
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
                case 0:
                    text.erase(at, 1);
                    break;
                case 1:
                    text.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
                case 2:
                    text[at] = alphabet[random() % alphabet.size()];
                    break;
                default:
                    text.insert(at, text.substr(random() % text.size(), 1 + random() % 8));
                    break;
            }
        }
        std::optional<std::string> scanned = scanDump(text);
        ASSERT_EQ(scanDump(text, true), scanned) << text;  // the shortcut changes nothing, accepted or not
        // Nor does a window, wherever its pieces end, where it reads the text at all (it refuses what is
        // not UTF-8, which a damaged seed may no longer be).
        const std::optional<std::string> windowed = scanDump(text, true, true, round % 4);
        if (windowed) {
            ASSERT_EQ(windowed, scanned) << text;
        }
        if (!scanned) continue;
        ++accepted;
        ASSERT_EQ(scanned, treeDump(text)) << text;
    }
    EXPECT_GT(accepted, 400);  // the property was tested on many damaged but readable texts
}

TEST(XmlScanner, ShortcutsReadOnlyTheirExactShape) {
    XmlScanner scanner("<c><v>12</v></c><!-- -->");
    ASSERT_EQ(scanner.next(), Token::elementStart);
    std::string_view raw;
    bool plain = false;
    EXPECT_FALSE(scanner.readTextElement("w", raw, plain));
    EXPECT_FALSE(scanner.readEndTag());
    ASSERT_TRUE(scanner.readTextElement("v", raw, plain));
    EXPECT_EQ(raw, "12");
    EXPECT_TRUE(plain);
    EXPECT_EQ(scanner.depth(), 1u);
    ASSERT_TRUE(scanner.readEndTag());
    EXPECT_EQ(scanner.depth(), 0u);
    EXPECT_EQ(scanner.next(), Token::comment);
    EXPECT_EQ(scanner.next(), Token::end);

    for (const char* text : {"<c><v>1<x/></v></c>", "<c><v >1</v></c>", "<c><v>1</v ></c>", "<c><v>1</w></c>"}) {
        XmlScanner other(text);
        ASSERT_EQ(other.next(), Token::elementStart);
        EXPECT_FALSE(other.readTextElement("v", raw, plain)) << text;
        EXPECT_EQ(other.next(), Token::elementStart) << text;  // nothing was read
    }
    for (const char* text : {"<c><v>1&amp;2</v></c>", "<c><v>1\r\n2</v></c>"}) {
        XmlScanner special(text);
        ASSERT_EQ(special.next(), Token::elementStart);
        ASSERT_TRUE(special.readTextElement("v", raw, plain));
        EXPECT_FALSE(plain) << text;
    }
    XmlScanner spaced("<c></c >");
    ASSERT_EQ(spaced.next(), Token::elementStart);
    EXPECT_FALSE(spaced.readEndTag());
    EXPECT_EQ(spaced.next(), Token::elementEnd);

    // A whole element: its attributes and its one text child's text, or only its attributes.
    XmlScanner cells("<r><c r=\"A1\" t='s'><v>7</v></c><c r=\"B1\"/><c></c></r>");
    ASSERT_EQ(cells.next(), Token::elementStart);
    bool hasChild = false;
    EXPECT_FALSE(cells.readElement("c", "w", raw, plain, hasChild));
    ASSERT_TRUE(cells.readElement("c", "v", raw, plain, hasChild));
    EXPECT_TRUE(hasChild);
    EXPECT_EQ(raw, "7");
    EXPECT_EQ(cells.attribute("t"), "s");
    EXPECT_EQ(cells.depth(), 1u);
    ASSERT_TRUE(cells.readElement("c", "v", raw, plain, hasChild));
    EXPECT_FALSE(hasChild);
    EXPECT_EQ(cells.attribute("r"), "B1");
    EXPECT_FALSE(cells.readElement("c", "v", raw, plain, hasChild));  // no child
    EXPECT_EQ(cells.next(), Token::elementStart);
    for (const char* text : {"<r><cc><v>1</v></cc></r>", "<r><c><v>1</v><f/></c></r>", "<r><c><v>1</v></c ></r>",
                             "<r><c><v>1</v>x</c></r>", "<r><c><v>1</v></d></r>"}) {
        XmlScanner other(text);
        ASSERT_EQ(other.next(), Token::elementStart);
        EXPECT_FALSE(other.readElement("c", "v", raw, plain, hasChild)) << text;
        EXPECT_EQ(other.next(), Token::elementStart) << text;  // nothing was read
        EXPECT_EQ(other.depth(), 2u) << text;
    }
    XmlScanner outside("<c><v>1</v></c>");
    EXPECT_FALSE(outside.readElement("c", "v", raw, plain, hasChild));  // not inside an element
}

TEST(XmlScanner, SkipsWholeElements) {
    XmlScanner scanner("<a><b x='1'><c/>t<d><e/></d></b><f/></a>");
    ASSERT_EQ(scanner.next(), Token::elementStart);
    ASSERT_EQ(scanner.next(), Token::elementStart);
    EXPECT_EQ(scanner.name(), "b");
    EXPECT_EQ(scanner.attribute("x"), "1");
    EXPECT_EQ(scanner.attribute("y"), std::nullopt);
    ASSERT_TRUE(scanner.skipElement());
    ASSERT_EQ(scanner.next(), Token::elementStart);
    EXPECT_EQ(scanner.name(), "f");
    EXPECT_TRUE(scanner.isEmptyElement());
    ASSERT_TRUE(scanner.skipElement());
    EXPECT_EQ(scanner.next(), Token::elementEnd);
    EXPECT_EQ(scanner.next(), Token::end);
}

// A copy moved ahead to a "<r" reads on as if in place; the scanner takes it over only where it then
// stands exactly there, and what it reads altogether is what a scan alone reads.
TEST(XmlScanner, JoinsOnlyCopiesThatReadWhereItWouldHave) {
    const std::vector<std::string> texts = {
        "<w><d>\n <r a=\"1\"><c>1</c></r><r/>\n <r\tb='x>y'><!-- <r> --><c/></r><?p <r ?>"
        "<![CDATA[<r/>]]><q><r>deep</r></q><rr/><r>t</r> </d><r/></w>",
        "<w><d><r><c>1</c></r><r><c>2</c></r></d></w><!-- <r> -->",
        "<w><d><r><c>1</c></r><r><c>2</r></d></w>",  // malformed after the second row
    };
    int joins = 0;
    for (const std::string& text : texts) {
        std::string alone;
        std::string scratch;
        {
            XmlScanner scanner(text);
            while (dumpToken(scanner, scanner.next(), alone, scratch)) {
            }
        }
        for (std::size_t from = 0; from <= text.size(); ++from) {
            SCOPED_TRACE(text + " from " + std::to_string(from));
            XmlScanner scanner(text);
            std::string out;
            // Inside "d": the copy is made there.
            while (scanner.depth() < 2 && dumpToken(scanner, scanner.next(), out, scratch)) {
            }
            XmlScanner ahead = scanner;
            const std::size_t start = ahead.findStartTag(from, "r");
            std::string aheadOut;
            if (start != std::string_view::npos && start >= scanner.position()) {
                ASSERT_GE(start, from);
                EXPECT_EQ(text.compare(start, 2, "<r"), 0);
                ahead.skipTo(start);
                while (dumpToken(ahead, ahead.next(), aheadOut, scratch)) {
                }
            }
            bool joined = false;
            for (;;) {
                if (!joined && scanner.join(std::move(ahead))) {
                    joined = true;
                    ++joins;
                    out += aheadOut;
                    break;
                }
                if (!dumpToken(scanner, scanner.next(), out, scratch)) break;
            }
            EXPECT_EQ(out, alone);
        }
    }
    EXPECT_GT(joins, 40);
}

// References decode exactly as in the tree, in attribute values and in texts, however odd.
TEST(XmlScanner, DecodesReferencesAsTheTreeDoes) {
    std::mt19937 random(7);
    const std::vector<std::string> pieces = {"&",    "#",     "x",    "X",         ";", "amp", "lt", "gt",
                                             "quot", "apos",  "a",    "m",         "p", "q",   "0",  "9",
                                             "65",   "1F600", "D800", "FFFFFFFFF", "f", "z",   " "};
    std::string scratch;
    for (int round = 0; round < 3000; ++round) {
        std::string raw;
        const int count = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) raw += pieces[random() % pieces.size()];
        XmlDocument document = XmlDocument::parse("<a v=\"" + raw + "\">" + raw + "</a>", "part");
        pugi::xml_node a = document.root().first_child();
        ASSERT_EQ(xml::decodeReferences(raw, scratch), std::string_view(a.attribute("v").value())) << raw;
        ASSERT_EQ(xml::decodeReferences(raw, scratch), std::string_view(a.first_child().value())) << raw;
    }
}

}  // namespace
}  // namespace kelvo
