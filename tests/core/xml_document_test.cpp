/*
 * Checks XmlDocument and the xml helpers that walk its pugixml tree. Each test parses a small
 * text, takes nodes from root() and queries them by name, kind or namespace; the part name given
 * to parse turns up in the error messages. The remaining tests set limits: on the size of the
 * tree, on entity expansion and on nesting depth. Nodes are handles into the document, so the
 * document has to outlive them.
 */
#include "core/xml_document.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// Lists the id attributes in the order the range visits its nodes, so one comparison checks both
// selection and order. A node without an id would show up as an empty string.
std::vector<std::string> ids(xml::NamedNodeRange range) {
    std::vector<std::string> result;
    for (const pugi::xml_node node : range) {
        result.emplace_back(node.attribute("id").value());
    }
    return result;
}

TEST(XmlDocumentTest, MalformedXmlNamesPartOffsetAndFault) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The offsets point at where parsing stopped, not always at the start of the tag: in
    // "<a><b></a>" the end tag begins at 6, but the mismatching name is at 8. A second document
    // element is reported at its own start, 5.
    const Case cases[] = {
        {"<a><b></a>", "at byte offset 8: Start-end tags mismatch"},
        {"", "at byte offset 0: No document element found"},
        {"<a x=1/>", "at byte offset 5: Error parsing element attribute"},
        {"<a/>\n<b/>", "at byte offset 5: more than one document element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            (void)XmlDocument::parse(c.text, "xl/styles.xml");
            ADD_FAILURE() << "parsed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "XML parse error in 'xl/styles.xml' " + c.error);
        }
    }
}

// A few bytes of markup each make a node of 64 bytes; the tree is estimated and refused before
// the parser allocates it.
TEST(XmlDocumentTest, RefusesTextWhoseTreeWouldExceedTheLimit) {
    std::string nodes = "<a>";
    // Each round adds one '<' and one '='. The outer start and end tags bring the '<' count to
    // 1002, so the end tag counts too, although it makes no node of its own.
    for (int i = 0; i < 1000; ++i) nodes += "<b c=\"1\"/>";
    nodes += "</a>";  // 1002 '<' and 1000 '=': 1002 * 128 + 1000 * 40 = 168256 bytes
    // The limit is inclusive: an estimate equal to it passes, and a limit one byte lower refuses
    // the same text.
    EXPECT_NO_THROW((void)XmlDocument::parse(nodes, "xl/worksheets/sheet1.xml", 168256));
    try {
        (void)XmlDocument::parse(nodes, "xl/worksheets/sheet1.xml", 168255);
        ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "XML part 'xl/worksheets/sheet1.xml' refused: its 1002 '<' and 1000 '=' would make a tree of about "
                  "168256 bytes, more than the limit of 168255 bytes");
    }
}

TEST(XmlDocumentTest, KeepsTextAsWritten) {
    const XmlDocument doc = XmlDocument::parse(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
        "<c a=\"x\r\n\ty\" b='&lt;&#65;&#x42;&amp;&quot;&apos;&gt;'> <!--n--><![CDATA[d&amp;]]><?pi z?>"
        "<v>1</v>r\r\n&#xE9;\xc3\xa9&unknown;</c>",
        "part.xml");
    const pugi::xml_node c = xml::firstChild(doc.root(), "c");
    EXPECT_EQ(xml::attribute(c, "a"), "x\r\n\ty");  // no end-of-line or white-space normalisation
    EXPECT_EQ(xml::attribute(c, "b"), "<AB&\"'>");
    // A missing attribute is nullopt, which callers can tell from one that is present but empty.
    EXPECT_EQ(xml::attribute(c, "missing"), std::nullopt);

    std::vector<xml::NodeKind> kinds;
    std::vector<std::string> values;
    for (const pugi::xml_node child : c.children()) {
        kinds.push_back(xml::kind(child));
        values.emplace_back(child.value());
    }
    using K = xml::NodeKind;
    // CDATA counts as other, not as text, so code that collects only text nodes passes over it.
    // The single space before the comment is a text node of its own.
    EXPECT_EQ(kinds, (std::vector<K>{K::text, K::other, K::other, K::other, K::element, K::text}));
    // The UTF-8 text is taken as is, whatever the declaration says.
    EXPECT_EQ(values, (std::vector<std::string>{" ", "n", "d&amp;", "z", "", "r\r\n\xc3\xa9\xc3\xa9&unknown;"}));
}

TEST(XmlDocumentTest, HasChildNodesCountsEveryKind) {
    // White space, an empty comment and an empty CDATA section each count as a child; only an
    // element with nothing at all between its tags has none.
    const std::pair<const char*, bool> cases[] = {
        {"<c/>", false},        {"<c></c>", false},       {"<c> </c>", true},
        {"<c>\n</c>", true},    {"<c><!----></c>", true}, {"<c><![CDATA[]]></c>", true},
        {"<c><?p?></c>", true}, {"<c><v/></c>", true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const XmlDocument doc = XmlDocument::parse(text, "part.xml");
        EXPECT_EQ(xml::hasChildNodes(xml::firstChild(doc.root(), "c")), expected);
    }
}

TEST(XmlDocumentTest, FindsElementsByQualifiedNameInDocumentOrder) {
    XmlDocument doc = XmlDocument::parse(
        "<x:a xmlns:x='u'><b id='1'><b id='2'/></b>text<c><b id='3'/><x:b id='p'/></c><b id='4'/>"
        "<B id='upper'/><bb id='longer'/></x:a>",
        "part.xml");
    const XmlDocument moved = std::move(doc);  // nodes stay valid
    const pugi::xml_node root = moved.root();
    const pugi::xml_node a = xml::firstChild(root, "x:a");
    ASSERT_TRUE(a);
    EXPECT_FALSE(xml::firstChild(root, "a"));  // the prefix is part of the name
    EXPECT_FALSE(xml::firstDescendant(root, "x"));

    // A parent comes before its descendants, so 1 precedes the nested 2. Names must match whole
    // and in case, which leaves out "B", "bb" and "x:b".
    EXPECT_EQ(ids(xml::descendants(root, "b")), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(ids(xml::descendants(a, "x:b")), (std::vector<std::string>{"p"}));
    // Only direct children are listed: 2 lies inside 1 and 3 inside c.
    EXPECT_EQ(ids(xml::children(a, "b")), (std::vector<std::string>{"1", "4"}));
    const pugi::xml_node c = xml::firstChild(a, "c");
    EXPECT_EQ(ids(xml::descendants(c, "b")), (std::vector<std::string>{"3"}));  // stays inside its scope
    const pugi::xml_node b1 = xml::firstDescendant(root, "b");
    EXPECT_EQ(ids(xml::descendants(b1, "b")), (std::vector<std::string>{"2"}));  // not the node itself
    EXPECT_EQ(ids(xml::children(c, "a")), std::vector<std::string>{});
    // A null node gives an empty range, so the result of a failed lookup can be searched further
    // without a check.
    EXPECT_EQ(ids(xml::descendants(pugi::xml_node(), "b")), std::vector<std::string>{});
    // The std::string makes this compare characters; two char pointers would be compared by
    // address.
    EXPECT_EQ(xml::firstDescendant(a, "b").attribute("id").value(), std::string("1"));
}

TEST(XmlDocumentTest, ResolvesAttributeNamespacesThroughScopes) {
    const XmlDocument doc = XmlDocument::parse(
        "<workbook xmlns='D' xmlns:r='R1'>"
        "<sheets xmlns:r='R2' xmlns:q='R1'><sheet id='plain' r:id='a' q:id='b' z:id='undeclared'/></sheets>"
        "<sheet r:id='c' xml:id='x'/>"
        "<sheets xmlns:r=''><sheet r:id='unbound'/></sheets>"
        "</workbook>",
        "xl/workbook.xml");
    std::vector<pugi::xml_node> sheets;
    for (const pugi::xml_node s : xml::descendants(doc.root(), "sheet")) {
        sheets.push_back(s);
    }
    // The cases index into sheets, so a wrong count has to stop the test here.
    ASSERT_EQ(sheets.size(), 3u);
    struct Case {
        std::size_t sheet;
        std::string uri;
        std::optional<std::string_view> value;
    };
    // The URI decides, not the prefix: on sheet 0 a lookup of R1 must find q:id, because the inner
    // scope binds r to R2. Sheet 1 inherits r from the workbook, and its xml prefix is bound
    // without a declaration. On sheet 2 the empty xmlns:r removes the binding, so R1 finds
    // nothing. The empty URI selects the attribute without a prefix.
    const Case cases[] = {
        {0, "R1", "b"},                                   // q is bound to R1 here; r is rebound to R2
        {0, "R2", "a"},          {0, "D", std::nullopt},  // a default namespace does not reach attributes
        {0, "", "plain"},        {0, "Z", std::nullopt},
        {1, "R1", "c"},          {1, "http://www.w3.org/XML/1998/namespace", "x"},
        {2, "R1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sheet) + " " + c.uri);
        EXPECT_EQ(xml::attributeNS(sheets[c.sheet], "id", c.uri), c.value);
    }
}

TEST(XmlDocumentTest, BillionLaughsIsNotExpanded) {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    // Each entity refers ten times to the one below it, and lol1 to the plain lol. Expanding lol9
    // in full would give 10^9 copies of three bytes, about 3 GB.
    for (int i = 1; i <= 9; ++i) {
        text += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            text += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        }
        text += "\">\n";
    }
    text += "]>\n<lolz a=\"&lol9;\">&lol9;</lolz>";
    const XmlDocument doc = XmlDocument::parse(text, "content.xml");
    const pugi::xml_node lolz = xml::firstChild(doc.root(), "lolz");
    EXPECT_EQ(lolz.first_child().value(), std::string("&lol9;"));
    EXPECT_EQ(xml::attribute(lolz, "a"), "&lol9;");
    // The XML declaration is the first child of the root and the DOCTYPE the second, so the
    // DOCTYPE is kept as a node.
    EXPECT_EQ(doc.root().first_child().next_sibling().type(), pugi::node_doctype);
}

TEST(XmlDocumentTest, WalksDeepNestingWithoutRecursion) {
    // A walk that used a stack frame per level would be likely to overflow the stack at this
    // depth.
    constexpr std::size_t kDepth = 1'000'000;
    std::string text;
    // Each level takes 3 bytes for its start tag and 4 for its end tag; the 16 leave room for
    // "<b/>".
    text.reserve(kDepth * 7 + 16);
    for (std::size_t i = 0; i < kDepth; ++i) {
        text += "<a>";
    }
    text += "<b/>";
    for (std::size_t i = 0; i < kDepth; ++i) {
        text += "</a>";
    }
    const XmlDocument doc = XmlDocument::parse(std::move(text), "deep.xml");
    std::size_t count = 0;
    for (const pugi::xml_node node : xml::descendants(doc.root(), "a")) {
        count += xml::hasChildNodes(node) ? 1 : 0;
    }
    // Even the innermost a has a child, the b, so every level is counted.
    EXPECT_EQ(count, kDepth);
    EXPECT_TRUE(xml::firstDescendant(doc.root(), "b"));
    // A name that does not occur forces the search down to the deepest node and all the way back
    // up.
    EXPECT_FALSE(xml::firstDescendant(doc.root(), "c"));
}

}  // namespace
}  // namespace kelvo
