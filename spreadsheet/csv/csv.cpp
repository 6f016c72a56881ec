#include "spreadsheet/csv/csv.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "core/byte_scan.h"
#include "core/parallel.h"
#include "core/text_lines.h"

namespace kelvo {

using Rows = std::vector<std::vector<std::string>>;

namespace {

const char* messageOf(CsvError::Kind kind) noexcept {
    switch (kind) {
        case CsvError::Kind::invalidRow:
            return "Invalid row!";
        case CsvError::Kind::incompleteLastRow:
            return "incomplete or invalid last row";
    }
    return "";
}

char checkedSetting(const std::string& value, const char* name) {
    if (value.size() != 1 || static_cast<unsigned char>(value[0]) >= 0x80 || value[0] == '\n' || value[0] == '\r') {
        throw std::invalid_argument(std::string("CSV ") + name +
                                    " must be one ASCII character other than CR and LF, got '" + value + "'");
    }
    return value[0];
}

// A line ends before LF, CR, U+2028 or U+2029 (E2 80 A8 / E2 80 A9).
bool startsLineTerminator(std::string_view text, std::size_t i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return true;
    return c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
           (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
}

// End of a field: the end of the text or a line terminator.
bool atLineEnd(std::string_view text, std::size_t i) { return i == text.size() || startsLineTerminator(text, i); }

// Whether the text holds the byte an odd number of times; written for the compiler to vectorise.
bool oddCount(std::string_view text, char byte) noexcept {
    unsigned char parity = 0;
    for (const char c : text) parity ^= static_cast<unsigned char>(c == byte);
    return parity != 0;
}

// About the number of lines of a text, judged by its beginning; rather more than fewer. Reserving
// room for them costs little more than address space where it is too much.
std::size_t estimateLines(std::string_view text) {
    constexpr std::size_t kSampleBytes = 1 << 16;
    std::string_view rest = text;
    std::size_t lines = 0;
    while (!rest.empty() && text.size() - rest.size() < kSampleBytes) {
        (void)takeLine(rest);
        ++lines;
    }
    if (rest.empty()) return lines;
    const std::size_t sampled = text.size() - rest.size();
    const double estimate =
        static_cast<double>(lines) * static_cast<double>(text.size()) / static_cast<double>(sampled);
    return static_cast<std::size_t>(estimate * 1.1) + 16;
}

// How many bytes of the text equal one of the four, a block at a time.
std::uint64_t countBytes(std::string_view text, char a, char b, char c, char d) noexcept {
    using byte_scan::NativeBlock;
    const NativeBlock::Bytes patternA = NativeBlock::splat(a);
    const NativeBlock::Bytes patternB = NativeBlock::splat(b);
    const NativeBlock::Bytes patternC = NativeBlock::splat(c);
    const NativeBlock::Bytes patternD = NativeBlock::splat(d);
    std::uint64_t count = 0;
    std::size_t at = 0;
    for (; text.size() - at >= NativeBlock::kSize; at += NativeBlock::kSize) {
        const NativeBlock::Bytes bytes = NativeBlock::load(text.data() + at);
        // One bit marks each byte found, in either kind of block.
        count += static_cast<std::uint64_t>(std::popcount(
            static_cast<std::uint64_t>(NativeBlock::equal(bytes, patternA) | NativeBlock::equal(bytes, patternB) |
                                       NativeBlock::equal(bytes, patternC) | NativeBlock::equal(bytes, patternD))));
    }
    for (; at < text.size(); ++at) count += (text[at] == a || text[at] == b || text[at] == c || text[at] == d) ? 1 : 0;
    return count;
}

std::string collapseDoubledQuotes(std::string_view raw, char quote) {
    std::string text;
    text.reserve(raw.size());
    // The body holds quotes only in pairs: keep the first of each pair.
    for (;;) {
        const std::size_t found = raw.find(quote);
        if (found == std::string_view::npos) break;
        text.append(raw.substr(0, found + 1));
        raw.remove_prefix(found + 2);
    }
    text.append(raw);
    return text;
}

}  // namespace

CsvError::CsvError(Kind kind, std::size_t line)
    : Error(ErrorCode::invalidContent, messageOf(kind), {}, line == 0 ? std::string() : "line " + std::to_string(line)),
      _kind(kind),
      _line(line) {}

CSV::CSV(std::string separator, std::string quote, bool allowMultiline)
    : _separator(std::move(separator)),
      _quote(std::move(quote)),
      _allowMultiline(allowMultiline),
      _separatorChar(checkedSetting(_separator, "separator")),
      _quoteChar(checkedSetting(_quote, "quote")) {
    if (_separatorChar == _quoteChar) {
        throw std::invalid_argument("CSV separator and quote must differ, both are '" + _quote + "'");
    }
}

CSV CSV::withFieldFinisher(FieldFinisher finisher, UnchangedLine unchanged) const {
    CSV copy = *this;
    copy._finishField = finisher;
    copy._unchangedLine = unchanged;
    return copy;
}

CSV CSV::tsv() { return CSV("\t", "\"", false); }
CSV CSV::comma() { return CSV(",", "\"", true); }
CSV CSV::semicolon() { return CSV(";", "\"", false); }
CSV CSV::tabFallback() { return CSV("\t", "\x1B", false); }
CSV CSV::withSeparator(char separator) { return CSV(std::string(1, separator), "\"", true); }

std::uint64_t CSV::countFields(std::string_view text, std::uint64_t enough) const noexcept {
    if (text.empty()) return 0;
    // Each field but the last ends at a byte of its own: most texts are too short to count.
    if (text.size() < enough) return text.size() + 1;
    // Then the bytes that may end a field alone (each of a CR LF counts; a closing quote before U+2028
    // or U+2029 ends one too), and one more for the last.
    const std::uint64_t bound = countBytes(text, _separatorChar, _quoteChar, '\n', '\r') + 1;
    if (bound <= enough) return bound;
    const char separator = _separatorChar;
    const char quote = _quoteChar;
    const bool multiline = _allowMultiline;
    std::uint64_t separators = 0;
    std::uint64_t lineEnds = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == quote) {
            quoted = !quoted;
            // A quoted field before U+2028 or U+2029 ends there, and the rest of the row is a field.
            const std::string_view after = text.substr(i + 1, 3);
            if (!quoted && (after == "\xE2\x80\xA8" || after == "\xE2\x80\xA9")) ++separators;
        } else if (c == separator) {
            separators += quoted ? 0 : 1;
        } else if ((c == '\n' || c == '\r') && !(quoted && multiline)) {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++lineEnds;
            quoted = false;  // in a single-line set-up no quoted field goes on past its line
        }
    }
    const char last = text.back();
    const bool endsWithLineEnd = (last == '\n' || last == '\r') && !(quoted && multiline);
    return separators + lineEnds + (endsWithLineEnd ? 0 : 1);
}

// Field rules, tried in this order at the start of the rest of the row:
//   separator                      -> empty field
//   ([^QS]+)(?:S|$)                -> unquoted field ($ also before a line terminator)
//   Q((?:QQ|[^Q])*)Q(?:S|$)        -> quoted field
//   rest starts with Q             -> row incomplete
//   otherwise                      -> "Invalid row!"
// The results are those of these patterns as ECMAScript regular expressions in multi-line mode,
// matched at the start of the rest; the comments below say how their backtracking plays out.
CSV::RowEnd CSV::_splitRow(std::string_view text, RowProgress& progress, QuoteHandling quoteHandling,
                           FieldFinisher finish) const {
    const char separator = _separatorChar;
    const char quote = _quoteChar;
    const std::size_t size = text.size();
    const char* const data = text.data();
    std::size_t pos = progress.position;

    while (pos < size) {
        const char first = data[pos];
        if (first == separator) {
            progress.fields.emplace_back();
            ++pos;
            continue;
        }
        if (first != quote) {
            const auto runEnd =
                static_cast<std::size_t>(byte_scan::findEither(data + pos + 1, data + size, separator, quote) - data);
            if (runEnd == size || data[runEnd] == separator) {
                progress.fields.emplace_back(data + pos, runEnd - pos);
                if (finish != nullptr) finish(progress.fields.back());
                pos = runEnd == size ? size : runEnd + 1;
                continue;
            }
            // The run stops at a quote. The greedy run would give characters back to its last
            // line terminator, where "$" matches; but the rest then starts with that terminator,
            // its own run reaches the same quote with no terminator left to give back to, and
            // it does not start with a quote: the row is invalid either way.
            return RowEnd::invalid;
        }
        // Quoted field. Inside the body quotes pair up from the left, so the first quote that
        // has no partner closes the field; nothing else can. When the text ends first, the row
        // is incomplete and the search may go on from the end after more text is appended.
        std::size_t scan = std::max(progress.quoteScan, pos + 1);
        for (;;) {
            const void* found = scan < size ? std::memchr(data + scan, quote, size - scan) : nullptr;
            if (found == nullptr) {
                progress.position = pos;
                progress.quoteScan = size;
                return RowEnd::incomplete;
            }
            const auto closing = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            if (closing + 1 < size && data[closing + 1] == quote) {
                scan = closing + 2;
                continue;
            }
            const std::size_t after = closing + 1;
            const bool separatorFollows = after < size && data[after] == separator;
            if (!separatorFollows && !atLineEnd(text, after)) {
                // The closing quote is followed by something else: no later text can help.
                progress.position = pos;
                return RowEnd::neverComplete;
            }
            const std::string_view body = text.substr(pos + 1, closing - pos - 1);
            if (quoteHandling == QuoteHandling::unescape && body.find(quote) != std::string_view::npos) {
                progress.fields.push_back(collapseDoubledQuotes(body, quote));
            } else {
                progress.fields.emplace_back(body);
            }
            if (finish != nullptr) finish(progress.fields.back());
            pos = separatorFollows ? after + 1 : after;
            progress.quoteScan = 0;
            break;
        }
    }
    progress.position = pos;
    return RowEnd::complete;
}

std::optional<std::vector<std::string>> CSV::parseIncompleteRow(std::string_view text,
                                                                QuoteHandling quoteHandling) const {
    RowProgress progress;
    const RowEnd end = _splitRow(text, progress, quoteHandling, _finishField);
    if (end == RowEnd::invalid) throw CsvError(CsvError::Kind::invalidRow);
    if (end != RowEnd::complete) return std::nullopt;
    return std::move(progress.fields);
}

std::vector<std::vector<std::string>> CSV::parseLines(const std::vector<std::string>& lines,
                                                      QuoteHandling quoteHandling) const {
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    return parseLineViews(views, quoteHandling);
}

// A row spread over lines is kept as its joined text. Joining only appends, and the text before the
// open quote was split for good, so splitting goes on from that quote.
void CSV::_takeLine(std::string_view line, LineState& state, Rows& rows, QuoteHandling quoteHandling) const {
    RowProgress& progress = state.progress;
    ++state.lines;
    if (!state.hasPending) {
        progress.fields.clear();
        progress.fields.reserve(state.lastRowSize);  // rows of a file tend to have the same length
        progress.position = 0;
        progress.quoteScan = 0;
        // Most lines of a file need no finishing at all: one test of the line spares one for each field.
        const bool unchanged = _unchangedLine != nullptr && _unchangedLine(line, _separatorChar, _quoteChar);
        const RowEnd end = _splitRow(line, progress, quoteHandling, unchanged ? nullptr : _finishField);
        if (end == RowEnd::complete) {
            state.lastRowSize = progress.fields.size();
            rows.push_back(std::move(progress.fields));
            return;
        }
        if (end == RowEnd::invalid || !_allowMultiline) throw CsvError(CsvError::Kind::invalidRow, state.lines);
        state.pending = line;
        state.hasPending = true;
        state.pendingLine = state.lines;
        state.pendingNeverCompletes = end == RowEnd::neverComplete;
        return;
    }
    if (state.pendingNeverCompletes) return;
    state.pending += "\r\n";
    state.pending += line;
    const RowEnd end = _splitRow(state.pending, progress, quoteHandling, _finishField);
    if (end == RowEnd::invalid) throw CsvError(CsvError::Kind::invalidRow, state.lines);
    if (end == RowEnd::complete) {
        rows.push_back(std::move(progress.fields));
        state.hasPending = false;
        state.pending.clear();
    } else if (end == RowEnd::neverComplete) {
        state.pendingNeverCompletes = true;
    }
}

std::size_t CSV::_openFieldLine(const LineState& state) {
    // The lines of the unfinished row are joined by "\r\n", and none holds a CR or LF of its own.
    const std::string_view before = std::string_view(state.pending).substr(0, state.progress.position);
    std::size_t joins = 0;
    for (std::size_t at = 0; (at = before.find("\r\n", at)) != std::string_view::npos; at += 2) ++joins;
    return state.pendingLine + joins;
}

void CSV::_takeLines(std::string_view text, LineState& state, Rows& rows, QuoteHandling quoteHandling) const {
    while (!text.empty()) _takeLine(takeLine(text), state, rows, quoteHandling);
}

Rows CSV::parseLineViews(std::span<const std::string_view> lines, QuoteHandling quoteHandling) const {
    Rows rows;
    rows.reserve(lines.size());
    LineState state;
    for (const std::string_view line : lines) _takeLine(line, state, rows, quoteHandling);
    if (state.hasPending) throw CsvError(CsvError::Kind::incompleteLastRow, _openFieldLine(state));
    return rows;
}

Rows CSV::parseText(std::string_view text, QuoteHandling quoteHandling) const {
    // Each part must be large enough to pay for the stitching. The parts shrink towards the end of the
    // text, so that whichever thread takes the last one is not left with much to do on its own: each
    // is a quarter of what is left for two threads (a sixth for three, and so on).
    constexpr std::size_t kMinimumPartBytes = 1 << 20;
    const std::size_t threads = partsFor(text.size(), kMinimumPartBytes);
    std::vector<std::size_t> wanted;  // where the parts would end, before they are moved to line starts
    if (threads > 1) {
        for (std::size_t at = 0; text.size() - at >= 2 * kMinimumPartBytes;) {
            at += std::max(kMinimumPartBytes, (text.size() - at) / (2 * threads));
            wanted.push_back(at);
        }
    }
    // In a well-formed text a line begins a row when an even number of quotes comes before it. A
    // part that begins inside a quoted field spanning lines is parsed a second time, so a cut is
    // moved on by lines until the count is even (not too far; only the speed depends on it).
    constexpr std::size_t kFurthestMove = 1 << 20;
    std::vector<std::size_t> cuts;
    std::size_t counted = 0;  // quotes are counted up to here
    bool oddQuotes = false;
    auto countTo = [&](std::size_t end) {
        oddQuotes ^= oddCount(text.substr(counted, end - counted), _quoteChar);
        counted = end;
    };
    for (const std::size_t want : wanted) {
        std::size_t cut = lineStartFrom(text, std::max(counted, want));
        if (cut >= text.size()) break;
        countTo(cut);
        for (std::size_t moved = cut; oddQuotes && moved < text.size() && moved - cut < kFurthestMove;) {
            moved = lineStartFrom(text, moved + 1);
            countTo(moved);
            if (!oddQuotes && moved < text.size()) cut = moved;
        }
        if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
    }
    return parseTextCutAt(text, cuts, quoteHandling);
}

Rows CSV::parseTextCutAt(std::string_view text, std::span<const std::size_t> cuts, QuoteHandling quoteHandling) const {
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        if (!isLineStart(text, cuts[i]) || (i > 0 && cuts[i] <= cuts[i - 1])) {
            throw std::invalid_argument("CSV text cut at offset " + std::to_string(cuts[i]) +
                                        ", which is no line start after the previous cut");
        }
    }
    const std::size_t count = cuts.size() + 1;
    auto partText = [&](std::size_t part) {
        const std::size_t begin = part == 0 ? 0 : cuts[part - 1];
        const std::size_t end = part == cuts.size() ? text.size() : cuts[part];
        return text.substr(begin, end - begin);
    };
    struct Part {
        Rows rows;
        LineState state;
        std::exception_ptr failure;
    };
    std::vector<Part> parts(count);
    // Parts are parsed on their own, each from a fresh state, by whichever thread is free; every
    // failure is kept, as only the stitching below knows which one the reading in order meets first.
    forEachItem(count, partsFor(count, 1), [&](std::size_t part) {
        // Filled on this thread's own stack: the parts lie side by side, and writing to them row by
        // row would have the threads fight over shared cache lines.
        Rows rows;
        LineState state;
        try {
            // The first part's rows take in the others: room for all of them spares a move.
            rows.reserve(estimateLines(part == 0 ? text : partText(part)));
            _takeLines(partText(part), state, rows, quoteHandling);
        } catch (...) {
            parts[part].failure = std::current_exception();
        }
        parts[part].rows = std::move(rows);
        parts[part].state = std::move(state);
    });
    // Each part counts its lines from 1; a failure is told by its line in the whole text.
    std::size_t linesBefore = 0;  // lines of the text before the part that `state` began with
    const auto rethrowAfter = [](const std::exception_ptr& failure, std::size_t lines) {
        try {
            std::rethrow_exception(failure);
        } catch (const CsvError& error) {
            throw CsvError(error.kind(), error.line() + lines);
        }
    };
    Rows rows = std::move(parts[0].rows);
    LineState state = std::move(parts[0].state);
    if (parts[0].failure) std::rethrow_exception(parts[0].failure);
    for (std::size_t part = 1; part < count; ++part) {
        if (state.hasPending) {
            // The previous part ended inside a row, so this one did not start a row: parse it again
            // continuing that row.
            parts[part] = Part{};
            try {
                _takeLines(partText(part), state, rows, quoteHandling);
            } catch (const CsvError&) {
                rethrowAfter(std::current_exception(), linesBefore);
            }
            continue;
        }
        if (parts[part].failure) rethrowAfter(parts[part].failure, linesBefore + state.lines);
        rows.insert(rows.end(), std::make_move_iterator(parts[part].rows.begin()),
                    std::make_move_iterator(parts[part].rows.end()));
        linesBefore += state.lines;
        state = std::move(parts[part].state);
        parts[part] = Part{};
    }
    if (state.hasPending) throw CsvError(CsvError::Kind::incompleteLastRow, linesBefore + _openFieldLine(state));
    return rows;
}

}  // namespace kelvo
