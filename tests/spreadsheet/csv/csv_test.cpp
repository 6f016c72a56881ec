/*
 * Checks CSV at three levels: splitting one row, joining lines into rows, and parsing a whole
 * text, in one go or cut into parts. Two references judge the results: answers of ECMAScript
 * regular expressions, read from a fixture by a small JSON reader, and the parsing of a text's
 * lines in order, which parsing in parts must match in rows, message and line number. Rows and
 * failures are first turned into one comparable value, a string or an Outcome, so a single
 * assertion covers both. The remaining tests pin field counts, refused cuts and the settings of
 * each set-up.
 */
#include "spreadsheet/csv/csv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/text_lines.h"

namespace kelvo {
namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// ---------------------------------------------------------------------------------------------
// Agreement with the reference answers of ECMAScript regular expressions
// (tests/data/csv_regex/make_fixture.js writes them). The fixture holds JSON arrays made of
// strings, arrays and null only, which is all the reader below understands.

struct Json {
    // The kind says which member counts: text for a string, items for an array, neither for null.
    // A default Json is null, which is what the reader returns for that word.
    enum class Kind { null, string, array } kind = Kind::null;
    std::string text;
    std::vector<Json> items;
};

// Recursive descent over a view it does not own, so the input has to outlive the reader. Anything
// unexpected throws a runtime_error with the position, which fails the test instead of giving a
// wrong case.
class JsonReader {
public:
    explicit JsonReader(std::string_view input) : _in(input) {}

    // The input must be exactly one value. White space is not skipped anywhere outside strings, so
    // even a blank or a CR after the last bracket fails here.
    Json read() {
        Json value = value_();
        if (_pos != _in.size()) fail("trailing text");
        return value;
    }

private:
    Json value_() {
        // Near the end substr gives fewer than four characters, which simply do not match; _pos
        // never passes the size, so it does not throw.
        if (_in.substr(_pos, 4) == "null") {
            _pos += 4;
            return {};
        }
        if (peek() == '"') return Json{Json::Kind::string, string_(), {}};
        if (peek() != '[') fail("unexpected character");
        ++_pos;
        Json array{Json::Kind::array, {}, {}};
        // An empty array needs its own check, because the loop expects a value first. For the same
        // reason "[null,]" fails: after the comma, value_ meets the bracket.
        if (peek() == ']') {
            ++_pos;
            return array;
        }
        for (;;) {
            array.items.push_back(value_());
            const char c = next();
            if (c == ']') return array;
            if (c != ',') fail("expected , or ]");
        }
    }

    std::string string_() {
        // Steps over the opening quote, which value_ has only peeked at.
        ++_pos;
        std::string out;
        for (;;) {
            const char c = next();
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = next();
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    // The generator only escapes control characters this way.
                    const unsigned code = std::stoul(std::string(_in.substr(_pos, 4)), nullptr, 16);
                    // The code is appended as one char, which is right for ASCII alone; from 0x80
                    // on, UTF-8 needs several bytes.
                    if (code >= 0x80) fail("escaped non-ASCII character");
                    _pos += 4;
                    out += static_cast<char>(code);
                    break;
                }
                default:
                    // Quote, backslash and slash stand for themselves after a backslash.
                    out += e;
            }
        }
    }

    // At the end it gives NUL, which starts no value, so value_ reports an unexpected character
    // instead of reading past the input.
    char peek() const { return _pos < _in.size() ? _in[_pos] : '\0'; }
    char next() {
        if (_pos >= _in.size()) fail("unexpected end");
        return _in[_pos++];
    }
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("fixture JSON: ") + what + " at " + std::to_string(_pos));
    }

    std::string_view _in;
    std::size_t _pos = 0;
};

// Takes the text of each item whatever its kind, so a null among the fields would become an empty
// field.
Row toRow(const Json& json) {
    Row row;
    for (const Json& item : json.items) row.push_back(item.text);
    return row;
}

// The answer as the fixture writes it: fields/rows, null, or the error message.
std::string describe(const std::optional<Rows>& rows, const std::string& error) {
    // An empty message means no error, so the error is looked at first and a missing row second.
    if (!error.empty()) return "error: " + error;
    if (!rows) return "null";
    std::string out;
    for (const Row& row : *rows) {
        out += "[";
        // The marks keep apart what joined text would mix up: a row without fields gives "[]", a
        // row with one empty field "[<>]", and a, b gives "[<a><b>]".
        for (const std::string& field : row) out += "<" + field + ">";
        out += "]";
    }
    return out;
}

// The kind of the answer carries its meaning: a string is the expected error message, null an
// incomplete row, an array the result. For a single row the array holds its fields, so it is
// wrapped as the one row of a list.
std::string describeExpected(const Json& answer, bool isLines) {
    if (answer.kind == Json::Kind::string) return describe(std::nullopt, answer.text);
    if (answer.kind == Json::Kind::null) return describe(std::nullopt, "");
    Rows rows;
    if (isLines) {
        for (const Json& row : answer.items) rows.push_back(toRow(row));
    } else {
        rows.push_back(toRow(answer));
    }
    return describe(rows, "");
}

// Asks for keepRaw, so quoted fields are compared as they stand in the text; the tests further
// down use the default, which unescapes them. Only a single row can be reported as incomplete, so
// only that branch can give "null" for the result.
std::string describeActual(const CSV& csv, const Json& input, bool isLines) {
    try {
        if (isLines) {
            return describe(csv.parseLines(toRow(input), CSV::QuoteHandling::keepRaw), "");
        }
        const auto fields = csv.parseIncompleteRow(input.text, CSV::QuoteHandling::keepRaw);
        return fields ? describe(Rows{*fields}, "") : describe(std::nullopt, "");
    } catch (const std::runtime_error& e) {
        return describe(std::nullopt, e.what());
    }
}

TEST(CsvRegexAgreement, MatchesEcmaScriptReferenceAnswers) {
    // The keys are the names the fixture uses. at() throws for any other, so a new set-up in the
    // fixture needs an entry here.
    const std::map<std::string, CSV> setUps{{"comma", CSV::comma()},
                                            {"semicolon", CSV::semicolon()},
                                            {"tsv", CSV::tsv()},
                                            {"tabFallback", CSV::tabFallback()}};
    // Binary mode keeps the bytes as they are on every platform.
    std::ifstream in(std::string(KELVO_TEST_DATA_DIR) + "/csv_regex/cases.jsonl", std::ios::binary);
    ASSERT_TRUE(in) << "fixture missing";
    std::string line;
    int cases = 0;
    int lineCases = 0;
    while (std::getline(in, line)) {
        const Json entry = JsonReader(line).read();
        // An entry is the set-up's name, the mode, the input and the expected answer. The check
        // must stop the test, since all four are indexed below.
        ASSERT_EQ(entry.items.size(), 4u) << line;
        const CSV& csv = setUps.at(entry.items[0].text);
        const bool isLines = entry.items[1].text == "lines";
        EXPECT_EQ(describeActual(csv, entry.items[2], isLines), describeExpected(entry.items[3], isLines))
            << "case: " << line;
        ++cases;
        lineCases += isLines ? 1 : 0;
    }
    // Without lower bounds, an emptied or shortened fixture would pass with few comparisons or
    // none.
    EXPECT_GT(cases, 3000);
    EXPECT_GT(lineCases, 500);
}

// ---------------------------------------------------------------------------------------------
// Splitting single rows (quoted fields unescaped, as the reading path uses them).

struct RowCase {
    const char* name;
    CSV csv;
    std::string text;
    std::optional<Row> expected;  // nullopt: incomplete
};

// A separator ends a field rather than standing between two: "," gives one empty field, and "a,b,"
// gives two fields because nothing follows the last comma. A quoted field may also end before a
// line break; the break is not consumed but begins the next field, as in "\nb".
TEST(CsvParseIncompleteRow, SplitsRows) {
    const std::vector<RowCase> cases{
        {"empty text has no fields", CSV::comma(), "", Row{}},
        {"lone separator", CSV::comma(), ",", Row{""}},
        {"two separators", CSV::comma(), ",,", Row{"", ""}},
        {"trailing separator adds nothing", CSV::comma(), "a,b,", Row{"a", "b"}},
        {"spaces kept", CSV::comma(), " a , b", Row{" a ", " b"}},
        {"quoted separator", CSV::comma(), "\"a,b\",c", Row{"a,b", "c"}},
        {"doubled quotes stand for one", CSV::comma(), "\"say \"\"hi\"\"\"", Row{"say \"hi\""}},
        {"only doubled quotes", CSV::comma(), "\"\"\"\"\"\"", Row{"\"\""}},
        {"empty quoted field", CSV::comma(), "\"\",x", Row{"", "x"}},
        {"multi-byte letters", CSV::semicolon(), "é;\"ü;ß\"", Row{"é", "ü;ß"}},
        {"quoted field ends at a line break", CSV::comma(), "\"a\"\nb", Row{"a", "\nb"}},
        {"quoted field ends before U+2028", CSV::comma(), "\"a\"\u2028b", Row{"a", "\u2028b"}},
        {"text after closing quote", CSV::comma(), "\"a\"b", std::nullopt},
        {"unclosed quote", CSV::comma(), "a,\"b", std::nullopt},
        {"tab set-up", CSV::tsv(), "a\t\"b\tc\"\t", Row{"a", "b\tc"}},
        {"tab fallback keeps double quotes", CSV::tabFallback(), "\"a\"\t\"b", Row{"\"a\"", "\"b"}},
        {"ESC quotes under the tab fallback", CSV::tabFallback(),
         "\x1b"
         "a\tb\x1b",
         Row{"a\tb"}},
    };
    for (const RowCase& c : cases) {
        EXPECT_EQ(c.csv.parseIncompleteRow(c.text), c.expected) << c.name;
    }
}

// Sets invalid apart from incomplete. An open quote gives nullopt, since more text may still close
// it; these rows throw, because no text added at the end would make them fit.
TEST(CsvParseIncompleteRow, RejectsRowsNoFieldRuleFits) {
    const std::vector<std::string> texts{
        "a\"b",              // quote inside an unquoted field
        "ab \"x\"",          // text before an opening quote
        "a;\"b\"",           // semicolon file under the comma set-up
        "a\u2028b\u2029\"",  // the run gives back to its last line break, which starts no field
    };
    for (const std::string& text : texts) {
        // Written out instead of EXPECT_THROW because the message is compared too.
        try {
            (void)CSV::comma().parseIncompleteRow(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid row!") << text;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Joining lines into rows.

template <typename F>
std::string errorOf(F&& f) {
    // Gives an empty string when nothing is thrown. Exceptions of other types pass through and
    // fail the test.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(CsvParseLines, QuotedFieldMaySpanLinesOnlyWhenAllowed) {
    const std::vector<std::string> lines{"id,text", "1,\"first", "", "second \"\"x\"\"\",end", "2,z"};
    // Lines are joined with CR LF whatever ended them before, so the empty line in the middle
    // leaves two line ends in a row.
    EXPECT_EQ(CSV::comma().parseLines(lines),
              (Rows{{"id", "text"}, {"1", "first\r\n\r\nsecond \"x\"", "end"}, {"2", "z"}}));
    // Where fields may not span lines, an open quote makes the row invalid at once, so the message
    // differs from that of an unfinished last row.
    EXPECT_EQ(errorOf([&] { (void)CSV::tsv().parseLines({"1\t\"first", "second\""}); }), "Invalid row!");
    EXPECT_EQ(errorOf([&] { (void)CSV::semicolon().parseLines({"\"a"}); }), "Invalid row!");
}

TEST(CsvParseLines, EmptyLineIsARowWithoutFields) {
    // An empty line gives a row with no fields, not one with an empty field, while no lines at all
    // give no rows.
    EXPECT_EQ(CSV::comma().parseLines({"a", "", "b"}), (Rows{{"a"}, {}, {"b"}}));
    EXPECT_TRUE(CSV::comma().parseLines({}).empty());
}

TEST(CsvParseLines, UnfinishedRowAtTheEndFails) {
    // Unclosed at the end, and a closing quote followed by text, which absorbs all later lines.
    for (const std::vector<std::string>& lines :
         {std::vector<std::string>{"a", "\"open", "still open"}, std::vector<std::string>{"\"x\"y,z", "\"b\"", "c"}}) {
        EXPECT_EQ(errorOf([&] { (void)CSV::comma().parseLines(lines); }), "incomplete or invalid last row");
    }
}

TEST(CsvParseLines, RowOpenedAgainAfterQuotedFieldCloses) {
    // The second line closes one quoted field and opens another; the third closes that one.
    EXPECT_EQ(CSV::comma().parseLines({"\"a", "b\",\"c", "d\""}), (Rows{{"a\r\nb", "c\r\nd"}}));
}

TEST(CsvParseLines, LongMultiLineFieldIsJoinedWhole) {
    std::vector<std::string> lines{"\"start"};
    for (int i = 0; i < 20000; ++i) lines.push_back("x");
    lines.push_back("end\",tail");
    const Rows rows = CSV::comma().parseLines(lines);
    // Has to stop the test on failure, since the row and its fields are indexed below.
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 2u);
    // 5 for "start", 3 for each CR LF and x, then 2 for the last line end and 3 for "end": 60010
    // characters.
    EXPECT_EQ(rows[0][0].size(), 5 + 20000 * 3 + 2 + 3);
    EXPECT_EQ(rows[0][1], "tail");
}

// ---------------------------------------------------------------------------------------------
// Parsing a whole text in parts: the same rows, or the same failure, as parsing its lines in order.

using Outcome = std::variant<Rows, std::string>;  // the rows, or the error message and its line

// Turns a run into a value, so that failures are compared as strictly as rows. CsvError is caught
// first to keep its line number in the text; other runtime errors give their message alone.
template <typename F>
Outcome outcomeOf(F&& parse) {
    try {
        return parse();
    } catch (const CsvError& e) {
        return std::string(e.what()) + " at line " + std::to_string(e.line());
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    }
}

// The reference for parsing whole texts: splits the text into lines and parses them one after the
// other. The views point into text, which lives until the rows are returned.
Outcome inOrder(const CSV& csv, const std::string& text) {
    return outcomeOf([&] { return csv.parseLineViews(splitLineViews(text)); });
}

// Collects the offsets where a text may be cut, in rising order. Offset 0 and the end are left
// out, since parseTextCutAt refuses both: "a,b\nc,d\n" gives 4 but not 8.
std::vector<std::size_t> lineStarts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t offset = 1; offset < text.size(); ++offset) {
        if (isLineStart(text, offset)) starts.push_back(offset);
    }
    return starts;
}

// A cut may fall inside a quoted field, where the part after it, read alone, looks invalid,
// complete or open in the wrong place. The result must still be that of the uncut text, failures
// and their lines included.
TEST(CsvParseText, CutAnywhereGivesTheRowsAndFailureOfTheLinesInOrder) {
    const std::vector<std::string> texts{
        "",
        "\n",
        "a,b\nc,d\n",
        "id,text\r\n1,\"x\ny\rz\r\n\",end\r\n2,\"q\"\"\"\n3,last",  // quoted field over lines of all ends
        "a\rb,\"c\rd\"\re",                                         // lone CR ends
        "\n\na,b\n\n\n",                                            // empty lines
        "\"a\nb\"\"c\n\",d\ne,f\n",                                 // a later line that alone is no valid row
        "\"a\n\"\",b\nc\"\nd",                                      // a later line that alone opens a quoted field
        "\"a\nb,c\nd\",e\nf",                                       // a later line that alone is a complete row
        "a\"b,c\nd,e\nf,\"g\nh\",i\n",                              // invalid first row, later rows fine
        "a,b\nc,d\ne\"f\n\"open\n",                                 // invalid row, then an unfinished one
        "a,b\n\"open\nmore\n",                                      // unfinished last row
        "\"x\"y,z\n\"b\"\nc",                                       // closing quote followed by text: never completes
        "a,\"b\"x\nc\"d\ne",                                        // never completes, then a line invalid on its own
        "a\xE2\x80\xA8,b\n\"c\xE2\x80\xA8\"\xE2\x80\xA9\n",         // U+2028 and U+2029 end fields, not lines
        "x;y\n\"p;q\";r\r\n\"s\tt\"\ts\n",
    };
    // Running all set-ups over all texts also covers separators that do not fit and quotes that
    // may not span lines, so many pairs compare failures.
    for (const CSV& csv : {CSV::comma(), CSV::tsv(), CSV::semicolon(), CSV::tabFallback()}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(::testing::PrintToString(text) + " separated by " + ::testing::PrintToString(csv.separator()));
            const Outcome expected = inOrder(csv, text);
            EXPECT_EQ(outcomeOf([&] { return csv.parseText(text); }), expected);
            const std::vector<std::size_t> starts = lineStarts(text);
            EXPECT_EQ(outcomeOf([&] { return csv.parseTextCutAt(text, starts); }), expected) << "cut at every line";
            // Cutting at one place at a time shows which cut goes wrong, and leaves long parts on
            // both sides that the cut at every line never has.
            for (const std::size_t cut : starts) {
                const std::vector<std::size_t> cuts{cut};
                EXPECT_EQ(outcomeOf([&] { return csv.parseTextCutAt(text, cuts); }), expected) << "cut at " << cut;
            }
            // The count that refuses a text before it is parsed never counts fewer fields than it has.
            if (const Rows* rows = std::get_if<Rows>(&expected)) {
                // Counted from the reference rows, so this is skipped for texts that fail to
                // parse.
                std::uint64_t fields = 0;
                for (const auto& row : *rows) fields += row.size();
                EXPECT_GE(csv.countFields(text, 0), fields);
            }
        }
    }
}

TEST(CsvParseText, FailuresNameTheirLine) {
    struct Case {
        CSV csv;
        std::string text;
        const char* failure;
    };
    for (const Case& c : {
             Case{CSV::comma(), "a,b\nc\"d\n", "Invalid row! at line 2"},
             Case{CSV::comma(), "a\r\n\r\nb,\"open\nx\n", "incomplete or invalid last row at line 3"},
             // The field that stays open began on the second line of its row.
             Case{CSV::comma(), "1\n\"a\nb\",\"c\nd\n", "incomplete or invalid last row at line 3"},
             Case{CSV::comma(), "1\n2,\"a\"b\n3\n4\n", "incomplete or invalid last row at line 2"},
             Case{CSV::semicolon(), "a;b\r\"c\nd\"\n", "Invalid row! at line 2"},
             Case{CSV::withSeparator('|'), "a|b\nc|\"d\ne\n", "incomplete or invalid last row at line 2"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(outcomeOf([&] { return c.csv.parseText(c.text); }), Outcome(c.failure));
        // Cut at every line, a part begins in the middle of the text, so its line numbers have to
        // be carried over from the parts before it.
        EXPECT_EQ(outcomeOf([&] { return c.csv.parseTextCutAt(c.text, lineStarts(c.text)); }), Outcome(c.failure));
    }
}

// Exact for text the field rules fit: separators and line ends outside quoted fields.
TEST(CsvCountFields, CountsTheFieldsOfValidText) {
    struct Case {
        CSV csv;
        std::string text;
        std::uint64_t fields;
    };
    for (const Case& c : {
             // Separators and line ends count outside quotes, and CR LF counts once. In the fifth
             // text below, two commas and two line ends lie outside the quotes, which makes 4. A
             // last line without an end adds one, so "a,b\r\nc,d" also gives 4. Two empty lines
             // count 2, although their rows hold no fields.
             Case{CSV::comma(), "", 0},
             Case{CSV::comma(), "a,b\nc,d\n", 4},
             Case{CSV::comma(), "a,b\r\nc,d", 4},
             Case{CSV::comma(), "\n\n", 2},
             Case{CSV::comma(), "\"a,b\",c\n", 2},
             Case{CSV::comma(), "a,\"b\nc,\r\n\",d\ne\n", 4},
             Case{CSV::semicolon(), "a;\"b;c\"\nd,e\n", 3},
             Case{CSV::tabFallback(), "a\"b\tc\n", 2},
             Case{CSV::withSeparator('|'), "a|\"b|\nc\"|d\n", 3},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        // With no room at all, the count has to be the exact one.
        EXPECT_EQ(c.csv.countFields(c.text, 0), c.fields);
        // Enough room: any bound below it will do, and none is below the fields.
        EXPECT_GE(c.csv.countFields(c.text, 1000), c.fields);
        // A bound must also stay within the room given, or a text that fits would be refused.
        EXPECT_LE(c.csv.countFields(c.text, 1000), 1000u);
    }
}

TEST(CsvParseText, LargeTextIsParsedAsItsLinesInOrder) {
    // Large enough to be parsed in parts; every other row holds a quoted field over three
    // lines, so a part may well begin inside a row.
    std::string text;
    // The text grows to at least 3 MiB. Each row begins with its own number, so a row lost,
    // repeated or out of place changes the comparison.
    for (int i = 0; text.size() < (3u << 20); ++i) {
        text += std::to_string(i);
        text += i % 2 == 0 ? ",\"two\nmore\r\nlines \"\"q\"\"\",x\r\n" : ",plain,y\n";
    }
    const Rows rows = CSV::comma().parseText(text);
    EXPECT_EQ(Outcome(rows), inOrder(CSV::comma(), text));
    // Taken before the text grows: it ends with a line end, so its end is the start of the line
    // where the unfinished row is added next.
    const std::size_t lastLine = lineAt(text, text.size());
    text += "\"unfinished\n";
    EXPECT_EQ(outcomeOf([&] { return CSV::comma().parseText(text); }),
              Outcome("incomplete or invalid last row at line " + std::to_string(lastLine)));
}

TEST(CsvParseText, RefusesCutsAtNoLineStart) {
    // Lines start at 4 and 7. Refused are the start 0 and the end 9, offset 3 between CR and LF,
    // offset 5 inside a line, and cuts that fall or repeat.
    const std::string text = "ab\r\ncd\nef";
    for (const std::vector<std::size_t>& cuts :
         {std::vector<std::size_t>{0}, std::vector<std::size_t>{3}, std::vector<std::size_t>{5},
          std::vector<std::size_t>{9}, std::vector<std::size_t>{7, 4}, std::vector<std::size_t>{4, 4}}) {
        EXPECT_THROW((void)CSV::comma().parseTextCutAt(text, cuts), std::invalid_argument)
            << ::testing::PrintToString(cuts);
    }
}

// ---------------------------------------------------------------------------------------------
// Set-ups.

TEST(CsvSetUps, HaveTheirSettings) {
    struct Expected {
        CSV csv;
        std::string separator;
        std::string quote;
        bool allowMultiline;
    };
    // Quoted fields may span lines with the comma set-up and with a separator of the caller's
    // choice, not with the others. The tab fallback takes ESC as its quote, which leaves double
    // quotes ordinary characters.
    for (const Expected& e :
         {Expected{CSV::tsv(), "\t", "\"", false}, Expected{CSV::comma(), ",", "\"", true},
          Expected{CSV::semicolon(), ";", "\"", false}, Expected{CSV::tabFallback(), "\t", "\x1b", false},
          Expected{CSV::withSeparator('|'), "|", "\"", true}}) {
        EXPECT_EQ(e.csv.separator(), e.separator);
        EXPECT_EQ(e.csv.quote(), e.quote);
        EXPECT_EQ(e.csv.allowMultiline(), e.allowMultiline);
    }
}

TEST(CsvSetUps, RefusesSettingsTheMatcherCannotHonour) {
    // Separator and quote must each be one byte: two commas, nothing, and a letter of two bytes in
    // UTF-8 are refused. A line break cannot separate fields because it ends lines, and a
    // separator equal to the quote would leave each such character with two meanings.
    EXPECT_THROW(CSV(",,", "\"", true), std::invalid_argument);
    EXPECT_THROW(CSV("", "\"", true), std::invalid_argument);
    EXPECT_THROW(CSV(",", "\xC3\xA9", true), std::invalid_argument);
    EXPECT_THROW(CSV("\n", "\"", true), std::invalid_argument);
    EXPECT_THROW(CSV("\"", "\"", true), std::invalid_argument);
}

}  // namespace
}  // namespace kelvo
