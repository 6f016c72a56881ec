/*
 * Checks how a Sheet normalises its cells and keeps data, styles and index in step. Construction
 * cleans the texts, evens out the rows, drops empty columns and rows at the end, fits the styles
 * to the same shape and indexes the first column and the header row. Removing rows runs over the
 * same members and must leave them consistent again, even when the caller's test throws. The last
 * test covers Style as a small comparable value.
 */
#include "kelvo/sheet.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string_view>

namespace kelvo {
namespace {

// Differs from the default style in its background alone, so a test can tell a style that was kept
// from one that was filled in.
const Style kRed("FF000000", "FFFF0000", false, false);

// The widest row sets the width, and an empty row in the middle is filled up instead of dropped.
// Styles get the same shape although none were given.
TEST(Sheet, EvensOutRowsWithEmptyCellsAndDefaultStyles) {
    Sheet sheet({{"a", "b", "c"}, {"d"}, {}, {"e", "f"}});
    EXPECT_EQ(sheet.data, (std::vector<Row>{{"a", "b", "c"}, {"d", "", ""}, {"", "", ""}, {"e", "f", ""}}));
    ASSERT_EQ(sheet.style.size(), 4u);
    for (const StyleRow& row : sheet.style) EXPECT_EQ(row, StyleRow(3, Style::defaultStyle()));
    EXPECT_EQ(sheet.getColumnCount(), 3u);
}

// There is no first row to measure here, so the column count must come out as 0.
TEST(Sheet, EmptySheet) {
    Sheet sheet;
    EXPECT_TRUE(sheet.data.empty());
    EXPECT_EQ(sheet.getColumnCount(), 0u);
    EXPECT_TRUE(sheet.index.rows.empty());
    EXPECT_TRUE(sheet.index.columns.empty());
}

// The order of the steps shows in the results. Tabs and newlines become markers that survive
// trimming, then the ends are trimmed, then one leading soft hyphen goes. So a space before the
// hyphen disappears, but a space after it stays. Runs of plain spaces fold to one; no-break spaces
// are trimmed at the ends yet kept inside, as is a carriage return.
TEST(Sheet, CleansCellTexts) {
    const std::string nbsp = "\xC2\xA0", shy = "\xC2\xAD", ideographicSpace = "\xE3\x80\x80", bom = "\xEF\xBB\xBF";
    struct Case {
        std::string in;
        std::string out;
    };
    for (const Case& c : {
             Case{" a\tb  c\n", "a&tab;b c&hrt"},
             Case{"     ", ""},
             Case{"a     b", "a b"},
             Case{shy + "x", "x"},
             Case{" " + shy + "x", "x"},
             Case{shy + " x", " x"},
             Case{shy + shy + "x", shy + "x"},
             Case{"a\r\nb",
                  "a\r&hrt"
                  "b"},
             Case{"\ra\r", "a"},
             Case{nbsp + "K001" + ideographicSpace + bom, "K001"},
             Case{"a" + nbsp + nbsp + "b", "a" + nbsp + nbsp + "b"},
             Case{"\tx", "&tab;x"},
             Case{"\xE2\x80\x8A"
                  "x\xE2\x80\xA9",
                  "x"},
             Case{"\xE2\x80\x8B"
                  "x",
                  "\xE2\x80\x8B"
                  "x"},  // zero-width space is not trimmed
             Case{"caf\xC3\xA9", "caf\xC3\xA9"},
         }) {
        // Reading the first cell works even when the text cleans to nothing, because a wholly
        // blank sheet keeps its size.
        EXPECT_EQ(Sheet({{c.in}}).data.at(0).at(0), c.out) << c.in;
    }
}

// Cleaning is not idempotent: two leading soft hyphens become one, and a second pass would remove
// that too. Callers with cleaned texts pass the tag to prevent this; the rows are still evened out
// and indexed.
TEST(Sheet, CleanedCellsAreNotCleanedAgain) {
    const std::string shy = "\xC2\xAD";
    Sheet sheet(Sheet::CleanedCells{}, {{shy + "x", "a"}, {"b"}});
    EXPECT_EQ(sheet.data, (std::vector<Row>{{shy + "x", "a"}, {"b", ""}}));
    EXPECT_EQ(sheet.style, (std::vector<StyleRow>(2, StyleRow(2, Style()))));
    EXPECT_NE(sheet.index.rows.find(shy + "x"), nullptr);
}

// The last row holds a space, so it counts as empty only once its text is cleaned. Empty rows and
// columns between filled ones stay. The single style row is cut from five to three entries, and
// the rows without styles get defaults.
TEST(Sheet, DropsTrailingEmptyColumnsAndRows) {
    Sheet sheet({{"a", "", "b", "", ""},
                 {"", "", "", "", ""},
                 {"c", "", "", "", ""},
                 {"", "", "", "", ""},
                 {" ", "", "", "", ""}},
                std::vector<StyleRow>{StyleRow(5, kRed)});
    EXPECT_EQ(sheet.data, (std::vector<Row>{{"a", "", "b"}, {"", "", ""}, {"c", "", ""}}));
    EXPECT_EQ(sheet.style, (std::vector<StyleRow>{StyleRow(3, kRed), StyleRow(3, Style()), StyleRow(3, Style())}));

    EXPECT_EQ(Sheet(std::vector<Row>{{"a", ""}, {"b", ""}}).data, (std::vector<Row>{{"a"}, {"b"}}));

    // With nothing filled in, dropping would leave no sheet at all, so the size of three rows by
    // two columns is kept.
    Sheet blank({{"", ""}, {"", ""}, {"", ""}});
    EXPECT_EQ(blank.data.size(), 3u);
    EXPECT_EQ(blank.getColumnCount(), 2u);
}

// K2 is the one row with a note, so removing it empties the third column, which then goes as well.
// Its red style must go with it and not slip to another row.
TEST(Sheet, RemovesRowsFromTheEndAndCleansAgain) {
    Sheet sheet({{"key", "name", ""}, {"K1", "a", ""}, {"K2", "b", "note"}, {"K3", "c", ""}},
                std::vector<StyleRow>{{}, {}, StyleRow(3, kRed)});
    std::vector<std::string> tested;
    // Rows are tested from the last to the first, so a predicate that keeps state sees them in
    // reverse.
    sheet.doRemoveRowsWhere([&](const Row& row) {
        tested.push_back(row[0]);
        return row[0] != "K1";
    });
    EXPECT_EQ(tested, (std::vector<std::string>{"K3", "K2", "K1"}));
    EXPECT_EQ(sheet.data, (std::vector<Row>{{"key", "name"}, {"K1", "a"}}));
    EXPECT_EQ(sheet.style, (std::vector<StyleRow>{StyleRow(2, Style()), StyleRow(2, Style())}));
    EXPECT_EQ(sheet.index.rows.size(), 2u);

    Sheet headerOnly(std::vector<Row>{{"h", "x"}, {"a", "b"}});
    headerOnly.doRemoveRowsWhere([](const Row&) { return true; });
    EXPECT_EQ(headerOnly.data, (std::vector<Row>{{"h", "x"}}));

    // Removing the last row exposes an empty row and an empty second column, and both must go in
    // the same call.
    Sheet lastEmpty({{"h", ""}, {"", ""}, {"x", "y"}});
    lastEmpty.doRemoveRowsWhere([](const Row& row) { return row[0] == "x"; });
    EXPECT_EQ(lastEmpty.data, (std::vector<Row>{{"h"}}));
}

// The predicate would remove whatever it is given, so the header survives because it is not
// offered. A sheet without rows must not call it either.
TEST(Sheet, RemovalNeverTestsTheHeader) {
    int calls = 0;
    Sheet one({{"h"}});
    one.doRemoveRowsWhere([&](const Row&) { return ++calls, true; });
    Sheet none;
    none.doRemoveRowsWhere([&](const Row&) { return ++calls, true; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(one.data.size(), 1u);
}

// Testing starts at the end, so d and c are already gone when boom throws. The exception reaches
// the caller, and data and styles must then have the same three rows; the red style belonged to d.
TEST(Sheet, AFailingTestKeepsTheRowsRemovedBeforeIt) {
    Sheet sheet({{"h"}, {"a"}, {"boom"}, {"c"}, {"d"}}, std::vector<StyleRow>{{}, {}, {}, {}, {kRed}});
    EXPECT_THROW(sheet.doRemoveRowsWhere([](const Row& row) {
        if (row[0] == "boom") throw std::runtime_error("boom");
        return true;
    }),
                 std::runtime_error);
    EXPECT_EQ(sheet.data, (std::vector<Row>{{"h"}, {"a"}, {"boom"}}));
    EXPECT_EQ(sheet.style.size(), 3u);
    EXPECT_EQ(sheet.style[2][0], Style());
}

// Iteration follows the first appearance of a key, but its number is that of the last: a stands in
// rows 1 and 3, so it comes before b with the number 3. The header counts as row 0.
TEST(Sheet, IndexKeepsFirstPlaceAndLastNumber) {
    Sheet sheet({{"id", "name", "id"}, {"a", "x"}, {"b", "y"}, {"a", "z"}});
    std::vector<std::pair<std::string, std::int64_t>> rows(sheet.index.rows.begin(), sheet.index.rows.end());
    std::vector<std::pair<std::string, std::int64_t>> columns(sheet.index.columns.begin(), sheet.index.columns.end());
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::int64_t>>{{"id", 0}, {"a", 3}, {"b", 2}}));
    EXPECT_EQ(columns, (std::vector<std::pair<std::string, std::int64_t>>{{"id", 2}, {"name", 1}}));
}

TEST(Sheet, IndexOfManyRowsMatchesAPlainModel) {
    // Keys repeat at distances below and beyond how far ahead the index fetches.
    std::vector<Row> rows;
    std::vector<std::pair<std::string, std::int64_t>> expected;
    std::map<std::string, std::size_t> place;
    for (std::int64_t i = 0; i < 5000; ++i) {
        // Neither 3 nor 1201 divides 7919, so a key returns after 3 rows in the first half and
        // after 1201 rows in the second.
        std::string key = "k" + std::to_string((i * 7919) % (i < 2500 ? 3 : 1201));
        rows.push_back({key});
        // The size is read before the new entry is appended, so it is the position that entry will
        // get. For a known key the stored position stays and the number alone is updated below.
        auto [at, added] = place.try_emplace(key, expected.size());
        if (added)
            expected.emplace_back(key, i);
        else
            expected[at->second].second = i;
    }
    Sheet sheet(std::move(rows));
    std::vector<std::pair<std::string, std::int64_t>> index(sheet.index.rows.begin(), sheet.index.rows.end());
    EXPECT_EQ(index, expected);
}

// A big sheet without styles has its styles made beside the index: it must come out as the same
// sheet given its (default) styles, which is cleaned one step after the other.
TEST(Sheet, BigSheetWithoutStylesMatchesTheSameWithStyles) {
    std::vector<Row> rows;
    std::vector<StyleRow> styles;
    for (int i = 0; i < 70000; ++i) {
        Row row;
        // Rows have zero to four cells, so four columns remain after the two extra empty ones are
        // dropped. The last of the 70000 rows has four cells, so the three rows added later are
        // the ones that go.
        for (int c = 0; c < i % 5; ++c) row.push_back(c == 0 ? "k" + std::to_string(i % 9000) : "v");
        if (i % 7 == 0) row.resize(6);  // the last column stays empty everywhere
        // Half the styles are left out so that filling up is exercised too. This line must run
        // before the row is moved away, because it reads its size.
        styles.emplace_back(row.size() / 2, Style::defaultStyle());
        rows.push_back(std::move(row));
    }
    for (int i = 0; i < 3; ++i) rows.emplace_back(4);  // trailing empty rows
    const Sheet withoutStyles(rows);
    const Sheet withStyles(rows, styles);
    EXPECT_EQ(withoutStyles.data.size(), 70000u);
    EXPECT_EQ(withoutStyles.getColumnCount(), 4u);
    EXPECT_EQ(withoutStyles.style.size(), 70000u);
    EXPECT_TRUE(withoutStyles == withStyles);
}

// Equality and hash must go by content: a and b are built from separate strings and still have to
// match.
TEST(Style, ValueSemantics) {
    Style a("FF000000", "FFFFFF00", false, false);
    Style b(std::string("FF000000"), std::string("FFFFFF00"), false, false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Style>{}(a), std::hash<Style>{}(b));
    EXPECT_NE(a, Style());
    EXPECT_NE(Style("FF000000", "FFFFFFFF", true, false), Style());
    EXPECT_EQ(Style("FF000000", "FFFFFFFF", false, false), Style::defaultStyle());
    EXPECT_EQ(a.toString(), "Style(fontColor=FF000000, backgroundColor=FFFFFF00, bold=false, italic=false)");
    EXPECT_EQ(Style("x", "y", true, true).toString(), "Style(fontColor=x, backgroundColor=y, bold=true, italic=true)");
    // A style takes the room of one pointer, so its colours and flags cannot be stored inline;
    // this keeps a style per cell cheap.
    EXPECT_EQ(sizeof(Style), sizeof(void*));
}

}  // namespace
}  // namespace kelvo
