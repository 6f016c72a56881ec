#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/error.h"

namespace kelvo {

// Delimited text that the field rules do not fit. Its messages are fixed, "Invalid row!" and
// "incomplete or invalid last row"; the line is given beside them, for the reader to put before.
class CsvError : public Error {
public:
    enum class Kind {
        invalidRow,         // a line no field rule fits, or a row over lines where they may not be
        incompleteLastRow,  // the text ends inside a row
    };

    // `line` counts from 1 (0: not known): the line no rule fits, or where the open field began.
    explicit CsvError(Kind kind, std::size_t line = 0);

    Kind kind() const noexcept { return _kind; }
    std::size_t line() const noexcept { return _line; }

private:
    Kind _kind;
    std::size_t _line;
};

// Splits delimited text into rows of field texts.
//
// A field is either a run of characters that are neither separator nor quote, or a quoted
// field: quote, any mix of doubled quotes and other characters, quote. Each field takes the
// separator after it, or ends where a line ends. Matching works on UTF-8 bytes; separator and
// quote are single ASCII characters, so the bytes of other characters never match them.
class CSV {
public:
    // How the text of a quoted field is given back. Doubled quotes inside a quoted field
    // stand for one quote; keepRaw gives the text between the enclosing quotes unchanged.
    enum class QuoteHandling { unescape, keepRaw };

    // `separator` and `quote` must each be one ASCII character other than CR and LF, and
    // must differ; otherwise std::invalid_argument.
    CSV(std::string separator, std::string quote, bool allowMultiline);

    // Applied to every field text once it is made, on the thread that parses it, while the text is
    // still in the cache: e.g. the cleaning that a sheet gives its cells. None by default.
    using FieldFinisher = void (*)(std::string& field);

    // Answers true only when a line holds no `quote` and the finisher would change none of the
    // fields between its `separator`s; the fields of such a line are then taken as they are.
    using UnchangedLine = bool (*)(std::string_view line, char separator, char quote);

    // This set-up with the given finisher (none when null) and, optionally, its line test.
    CSV withFieldFinisher(FieldFinisher finisher, UnchangedLine unchanged = nullptr) const;

    const std::string& separator() const { return _separator; }
    const std::string& quote() const { return _quote; }
    bool allowMultiline() const { return _allowMultiline; }

    // The rows of the given lines (without terminators), in order. When multi-line rows are
    // allowed, a row that ends inside a quoted field continues on the next line, the parts
    // joined with "\r\n". Throws CsvError invalidRow for a line no field rule fits, or an
    // incomplete row when multi-line rows are not allowed; incompleteLastRow when the lines end
    // inside a row. The error's line counts the lines given, from 1.
    std::vector<std::vector<std::string>> parseLines(const std::vector<std::string>& lines,
                                                     QuoteHandling quoteHandling = QuoteHandling::unescape) const;

    // The same over views of the lines, e.g. into the decoded text of a whole file, which spares a
    // copy of every line.
    std::vector<std::vector<std::string>> parseLineViews(std::span<const std::string_view> lines,
                                                         QuoteHandling quoteHandling = QuoteHandling::unescape) const;

    // The rows of a whole text, cut into lines as splitLineViews does. A large text is cut in parts
    // at line starts, parsed on as many threads; rows and failure are those of the lines in order.
    std::vector<std::vector<std::string>> parseText(std::string_view text,
                                                    QuoteHandling quoteHandling = QuoteHandling::unescape) const;

    // The same with the parts cut at the given offsets, each a line start of the text (see
    // isLineStart), in increasing order; otherwise std::invalid_argument. Every part but the first
    // is parsed as if a row began there, and parsed again after the previous part when it did not.
    std::vector<std::vector<std::string>> parseTextCutAt(std::string_view text, std::span<const std::size_t> cuts,
                                                         QuoteHandling quoteHandling = QuoteHandling::unescape) const;

    // The fields of one logical row, or no value when the row stops at a quote that does not
    // begin a complete quoted field (the row may continue on the next line). Throws CsvError
    // invalidRow when no field rule fits.
    std::optional<std::vector<std::string>> parseIncompleteRow(
        std::string_view text, QuoteHandling quoteHandling = QuoteHandling::unescape) const;

    // An upper bound of the fields of the text's rows, for refusing a text before it is parsed; counts
    // without allocating. Its bytes, or the separators and line ends of the text, when those are at
    // most `enough`; else the fields that separators and line ends outside quoted fields begin, which
    // is exact for text that the field rules fit.
    std::uint64_t countFields(std::string_view text, std::uint64_t enough) const noexcept;

    // The set-ups of the delimited-text reading.
    static CSV tsv();          // tab, double quote, single-line rows
    static CSV comma();        // comma, double quote, multi-line rows
    static CSV semicolon();    // semicolon, double quote, single-line rows
    static CSV tabFallback();  // tab, ESC as quote (so in effect unquoted), single-line rows
    // A separator the caller chose, with the comma set-up's quote and multi-line rows.
    static CSV withSeparator(char separator);

private:
    enum class RowEnd { complete, incomplete, neverComplete, invalid };

    // Where splitting a row stands; lets parseLines continue a row on the next line without
    // splitting its earlier text again.
    struct RowProgress {
        std::vector<std::string> fields;
        std::size_t position = 0;   // start of the unsplit rest (the opening quote when incomplete)
        std::size_t quoteScan = 0;  // where the search for the closing quote goes on
    };

    // Where parsing a sequence of lines stands between two lines.
    struct LineState {
        RowProgress progress;
        std::string pending;  // the joined lines of an unfinished row
        bool hasPending = false;
        bool pendingNeverCompletes = false;
        std::size_t lastRowSize = 0;
        std::size_t lines = 0;        // lines taken
        std::size_t pendingLine = 0;  // the line where the unfinished row began
    };

    // The line where the open field of the unfinished row began.
    static std::size_t _openFieldLine(const LineState& state);

    RowEnd _splitRow(std::string_view text, RowProgress& progress, QuoteHandling quoteHandling,
                     FieldFinisher finish) const;
    void _takeLine(std::string_view line, LineState& state, std::vector<std::vector<std::string>>& rows,
                   QuoteHandling quoteHandling) const;
    void _takeLines(std::string_view text, LineState& state, std::vector<std::vector<std::string>>& rows,
                    QuoteHandling quoteHandling) const;

    std::string _separator;
    std::string _quote;
    bool _allowMultiline;
    char _separatorChar;
    char _quoteChar;
    FieldFinisher _finishField = nullptr;
    UnchangedLine _unchangedLine = nullptr;
};

}  // namespace kelvo
