#include "spreadsheet/decoder/ods/ods_decoder.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/background_source.h"
#include "core/date_time.h"
#include "core/limits.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/xml_stream_scanner.h"

namespace kelvo {
namespace {

constexpr std::string_view kContentPart = "content.xml";
constexpr std::string_view kRowsRepeated = "table:number-rows-repeated";
constexpr std::string_view kColumnsRepeated = "table:number-columns-repeated";
// Rows are parsed in runs of about this much text: large enough to make the parser's start-up
// negligible, small enough for the run and its tree to stay in the cache.
constexpr std::size_t kRowRunBytes = std::size_t{256} << 10;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A failure inside one cell, raised with its column; the table adds the row and the table name.
class CellError : public std::runtime_error {
public:
    CellError(std::int64_t column, const std::string& message) : std::runtime_error(message), column(column) {}
    std::int64_t column;
};

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Equality with a literal, compared inline: names are compared for every attribute of every cell.
template <std::size_t N>
bool is(std::string_view text, const char (&literal)[N]) noexcept {
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

bool isAsciiBlank(unsigned char c) noexcept { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Byte length of the white-space character (Unicode White_Space or the byte-order mark) that starts
// at `at`, or 0.
std::size_t blankAt(std::string_view s, std::size_t at) noexcept {
    auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    unsigned char c = byte(at);
    if (isAsciiBlank(c)) return 1;
    if (c == 0xC2) return byte(at + 1) == 0x85 || byte(at + 1) == 0xA0 ? 2 : 0;
    unsigned b = byte(at + 1), d = byte(at + 2);
    if (c == 0xE1) return b == 0x9A && d == 0x80 ? 3 : 0;
    if (c == 0xE2 && b == 0x80) return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
    if (c == 0xE2) return b == 0x81 && d == 0x9F ? 3 : 0;
    if (c == 0xE3) return b == 0x80 && d == 0x80 ? 3 : 0;
    if (c == 0xEF) return b == 0xBB && d == 0xBF ? 3 : 0;
    return 0;
}

std::string_view trimWhiteSpace(std::string_view s) noexcept {
    while (std::size_t length = blankAt(s, 0)) s.remove_prefix(length);
    for (;;) {
        std::size_t length = 0;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
            if (blankAt(s, s.size() - n) == n) {
                length = n;
                break;
            }
        }
        if (length == 0) return s;
        s.remove_suffix(length);
    }
}

// Column letters of a 1-based column number: 1 -> A, 27 -> AA.
std::string columnLetters(std::int64_t column) {
    std::string letters;
    for (; column > 0; column = (column - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    return letters;
}

// A repeat count read for locating an error only: an unreadable count counts as one.
std::int64_t lenientRepeat(std::optional<std::string_view> text) {
    if (!text) return 1;
    std::optional<std::int64_t> count = parseInteger(*text);
    return count ? std::max<std::int64_t>(*count, 0) : 1;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// The column of the last of the cells read so far in a row.
template <typename ReadCells>
std::int64_t columnOfLast(const ReadCells& cells) {
    std::int64_t column = 1;
    for (std::size_t i = 0; i + 1 < cells.size(); ++i) column = saturatingAdd(column, lenientRepeat(cells[i].repeated));
    return column;
}

std::int64_t readRepeat(std::optional<std::string_view> text, std::string_view attribute) {
    if (!text) return 1;
    std::optional<std::int64_t> count = parseInteger(*text);
    if (!count) throw std::runtime_error(std::string(attribute) + " " + quoted(*text) + " is not a whole number");
    return *count;
}

// The attributes that make a cell's value, gathered in one pass (the first of a repeated name wins).
struct ValueAttributes {
    ValueAttributes() = default;
    explicit ValueAttributes(pugi::xml_node cell) : elementName(cell.name()) {
        for (pugi::xml_attribute attribute = cell.first_attribute(); attribute;
             attribute = attribute.next_attribute()) {
            take(attribute.name(), attribute.value());
        }
    }

    void take(std::string_view name, std::string_view text) noexcept {
        std::optional<std::string_view>* slot = nullptr;
        if (name.size() > 7 && std::memcmp(name.data(), "office:", 7) == 0) {
            name.remove_prefix(7);
            slot = is(name, "value-type")      ? &type
                   : is(name, "value")         ? &value
                   : is(name, "boolean-value") ? &booleanValue
                   : is(name, "date-value")    ? &dateValue
                   : is(name, "time-value")    ? &timeValue
                                               : nullptr;
        } else if (is(name, "table:formula")) {
            slot = &formula;
        }
        if (slot != nullptr && !*slot) *slot = text;
    }

    std::string_view required(const std::optional<std::string_view>& attribute, std::string_view name) const {
        if (!attribute) throw std::runtime_error(std::string(elementName) + " element without " + std::string(name));
        return *attribute;
    }

    std::string_view elementName;
    std::optional<std::string_view> type, value, booleanValue, dateValue, timeValue, formula;
};

// The value without its first and last character, counted as UTF-16 code units like the documents'
// own tools count them: a character outside the Basic Multilingual Plane at either end loses one
// half, and the half left over becomes U+FFFD. Then H, M and | become ':'.
std::string timeText(std::string_view value) {
    std::size_t units = 0;
    for (unsigned char c : value) {
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    if (units < 2) throw std::runtime_error("office:time-value " + quoted(value) + " is shorter than two characters");
    auto lead = static_cast<unsigned char>(value.front());
    std::size_t firstLength = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (units == 2 && firstLength == 4) return {};  // one wide character: both halves go
    std::size_t lastStart = value.size() - 1;
    while (lastStart > 0 && (static_cast<unsigned char>(value[lastStart]) & 0xC0) == 0x80) --lastStart;
    std::string text;
    text.reserve(value.size() + 4);
    if (firstLength == 4) text += kReplacementCharacter;
    text.append(value.substr(firstLength, lastStart - firstLength));
    if (value.size() - lastStart == 4) text += kReplacementCharacter;
    for (char& c : text) {
        if (c == 'H' || c == 'M' || c == '|') c = ':';
    }
    return text;
}

// Whether the value type gives the value, rather than the paragraphs.
bool hasTypedValue(const ValueAttributes& attributes) noexcept {
    if (!attributes.type) return false;
    std::string_view type = *attributes.type;
    return is(type, "float") || is(type, "percentage") || is(type, "currency") || is(type, "boolean") ||
           is(type, "date") || is(type, "time");
}

// The value that the value type gives, for a cell with hasTypedValue.
CellValue typedValue(const ValueAttributes& attributes) {
    std::string_view type = *attributes.type;
    if (is(type, "float") || is(type, "percentage") || is(type, "currency")) {
        Number number = parseNumber(attributes.required(attributes.value, "office:value"));
        if (attributes.formula == "of:=TRUE()") return std::visit([](auto n) { return n == 1; }, number);
        return std::visit([](auto n) { return CellValue(n); }, number);
    }
    if (is(type, "boolean")) {
        std::string_view truth = attributes.required(attributes.booleanValue, "office:boolean-value");
        // No character outside ASCII lower-cases into "true".
        return truth.size() == 4 && equalsIgnoreCase(truth, "true");
    }
    if (is(type, "date")) return isoDateValueToText(attributes.required(attributes.dateValue, "office:date-value"));
    return timeText(attributes.required(attributes.timeValue, "office:time-value"));
}

// A text node's text with every "\r\n" as "\n".
void appendText(const char* text, std::string& out) {
    for (;;) {
        const char* cr = std::strchr(text, '\r');
        if (cr == nullptr) {
            out.append(text);
            return;
        }
        if (cr[1] == '\n') {
            out.append(text, cr);
        } else {
            out.append(text, cr + 1);
        }
        text = cr + 1;
    }
}

bool isMarkName(std::string_view name) noexcept {
    return is(name, "text:s") || is(name, "text:tab") || is(name, "text:line-break");
}

// Appends what the text mark of this name stands for; `count` is a space mark's "text:c".
void appendMarkText(std::string_view name, std::optional<std::string_view> count, std::string& out) {
    if (is(name, "text:tab")) {
        out += '\t';
        return;
    }
    if (is(name, "text:line-break")) {
        out += '\n';
        return;
    }
    std::int64_t spaces = 1;
    if (count) {
        std::optional<std::int64_t> parsed = parseInteger(*count);
        if (!parsed) throw std::runtime_error("text:c " + quoted(*count) + " of a space mark is not a whole number");
        spaces = *parsed;
    }
    if (spaces > limits::kMaxSpaceMarkCount) {
        throw std::runtime_error("text:c " + std::to_string(spaces) + " of a space mark is more than " +
                                 std::to_string(limits::kMaxSpaceMarkCount) + " spaces");
    }
    if (spaces > 0 && out.size() + static_cast<std::size_t>(spaces) > limits::kMaxCellTextBytes) {
        throw std::runtime_error("space marks make a text of more than " + std::to_string(limits::kMaxCellTextBytes) +
                                 " bytes");
    }
    if (spaces > 0) out.append(static_cast<std::size_t>(spaces), ' ');
}

// Appends what a text mark stands for and gives true, or gives false for any other element.
bool appendMark(pugi::xml_node element, std::string& out) {
    if (element.type() != pugi::node_element || !isMarkName(element.name())) return false;
    appendMarkText(element.name(), xml::attribute(element, "text:c"), out);
    return true;
}

bool isNamedCell(pugi::xml_node node) noexcept {
    return xml::isElementNamed(node, "table:table-cell") || xml::isElementNamed(node, "table:covered-table-cell");
}

}  // namespace

// A row in the plain form that spreadsheet programs write, read straight from its text: elements
// with ASCII names, attributes with quoted values, text, and no other markup, with no references
// but the five predefined entities. pugixml reads such a row without fault and into the tree that
// the tree-based reading walks, so both give the same cells; a row in any other form is left to
// the tree ("unsupported"), as are rows holding an element that the stream may not take apart.
class OdsDecoder::PlainRow {
public:
    enum class Result { done, needMore, unsupported };

    // Reads the row element at the start of `text`; needMore when the text ends inside it. The
    // scanner's readable bytes after the text's end (XmlStreamScanner::kReadableAfterEnd) must follow.
    Result read(std::string_view text);
    // After done: the length of the row element and its repeat count text.
    std::size_t length() const noexcept { return _length; }
    std::optional<std::string_view> repeated() const noexcept { return _repeated; }
    // Reads the values of the row's cells into `cells` and gives how many to keep, as
    // _readRowCells does; throws CellError.
    std::size_t readCells(std::vector<ReadCell>& cells);

private:
    struct Cell {
        ValueAttributes attributes;
        std::optional<std::string_view> repeated, styleName;
        bool collect = false;  // whether the paragraphs make the value
        bool anyParagraph = false;
        std::string text;
        std::optional<std::string> textError;  // the first fault in the paragraphs
    };
    enum class Kind { row, cell, paragraph, inParagraph, mark, other };
    struct Open {
        std::string_view name;
        Kind kind;
    };

    Result _name(const char*& p, const char* end, std::string_view& name) const;
    template <typename Take>
    Result _attributes(const char*& p, const char* end, bool& selfClosing, Take take);
    bool _decode(std::string_view value, std::string_view& decoded);
    bool _appendText(const char* p, const char* end, std::string& out) const;

    std::size_t _length = 0;
    std::optional<std::string_view> _repeated;
    std::vector<Cell> _cells;  // reused: the first _cellCount are this row's
    std::size_t _cellCount = 0;
    std::vector<Open> _open;
    std::deque<std::string> _decoded;  // attribute values with references, decoded
};

namespace {

constexpr auto kNameCharacters = [] {
    std::array<std::uint8_t, 256> table{};  // 1: may start a name, 2: may continue one
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        table[static_cast<std::size_t>(c)] = letter ? 3 : other ? 2 : 0;
    }
    return table;
}();

bool isXmlSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first `c` in [p, end), or nullptr. Looks at sixteen bytes at a time, which may reach past
// `end` into the readable bytes that the scanner keeps there: the distances in a row are short, where
// memchr's set-up costs more than the search.
const char* findByte(const char* p, const char* end, char c) noexcept {
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi8(c);
    for (; p < end; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted))) {
            const char* found = p + __builtin_ctz(static_cast<unsigned>(mask));
            return found < end ? found : nullptr;
        }
    }
    return nullptr;
#else
    return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
#endif
}

// Whether the `size` bytes at `a` and `b` are equal; both may be read sixteen bytes past their end
// (the scanner's readable bytes after its text).
bool sameBytes(const char* a, const char* b, std::size_t size) noexcept {
#ifdef __SSE2__
    for (; size >= 16; size -= 16, a += 16, b += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xFFFF) return false;
    }
    if (size == 0) return true;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const unsigned wanted = (1u << size) - 1;
    return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & wanted) == wanted;
#else
    return std::memcmp(a, b, size) == 0;
#endif
}

// The end of the run of name characters at p (at most `end`), sixteen bytes at a time like findByte.
const char* nameCharactersEnd(const char* p, const char* end) noexcept {
#ifdef __SSE2__
    auto within = [](__m128i block, char low, char high) {
        const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
        const __m128i shifted = _mm_sub_epi8(block, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_max_epu8(shifted, span), span);
    };
    for (; p < end; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i letters = _mm_or_si128(within(block, 'a', 'z'), within(block, 'A', 'Z'));
        const __m128i others = _mm_or_si128(
            _mm_or_si128(within(block, '0', ':'), _mm_cmpeq_epi8(block, _mm_set1_epi8('_'))),
            _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('-')), _mm_cmpeq_epi8(block, _mm_set1_epi8('.'))));
        const int mask = ~_mm_movemask_epi8(_mm_or_si128(letters, others)) & 0xFFFF;
        if (mask != 0) return std::min(end, p + __builtin_ctz(static_cast<unsigned>(mask)));
    }
    return end;
#else
    while (p != end && kNameCharacters[static_cast<unsigned char>(*p)]) ++p;
    return p;
#endif
}

// The character of a predefined entity whose name follows '&' at `p`, and the reference's length.
std::pair<char, std::size_t> predefinedEntity(const char* p, const char* end) noexcept {
    const auto left = static_cast<std::size_t>(end - p);
    auto is = [&](std::string_view reference) {
        return left >= reference.size() && std::memcmp(p, reference.data(), reference.size()) == 0;
    };
    if (is("&lt;")) return {'<', 4};
    if (is("&gt;")) return {'>', 4};
    if (is("&amp;")) return {'&', 5};
    if (is("&apos;")) return {'\'', 6};
    if (is("&quot;")) return {'"', 6};
    return {0, 0};
}

bool isUnnestable(std::string_view name) noexcept {
    return is(name, "table:table") || is(name, "table:table-row") || is(name, "style:style");
}

}  // namespace

OdsDecoder::PlainRow::Result OdsDecoder::PlainRow::_name(const char*& p, const char* end,
                                                         std::string_view& name) const {
    const char* start = p;
    if (p == end) return Result::needMore;
    if (!(kNameCharacters[static_cast<unsigned char>(*p)] & 1)) return Result::unsupported;
    p = nameCharactersEnd(p + 1, end);
    if (p == end) return Result::needMore;
    name = std::string_view(start, static_cast<std::size_t>(p - start));
    return Result::done;
}

// From just after a start tag's name to just after its end, handing each attribute to `take`.
template <typename Take>
OdsDecoder::PlainRow::Result OdsDecoder::PlainRow::_attributes(const char*& p, const char* end, bool& selfClosing,
                                                               Take take) {
    for (;;) {
        if (p == end) return Result::needMore;
        if (*p == '>' || *p == '/') break;
        if (!isXmlSpace(*p)) return Result::unsupported;  // pugixml wants space between attributes
        while (p != end && isXmlSpace(*p)) ++p;
        if (p == end) return Result::needMore;
        if (*p == '>' || *p == '/') break;
        std::string_view name;
        if (Result result = _name(p, end, name); result != Result::done) return result;
        if (*p != '=') return Result::unsupported;
        if (++p == end) return Result::needMore;
        const char quote = *p;
        if (quote != '"' && quote != '\'') return Result::unsupported;
        ++p;
        const char* close = findByte(p, end, quote);
        if (close == nullptr) return Result::needMore;
        std::string_view value(p, static_cast<std::size_t>(close - p));
        if (value.find('&') != std::string_view::npos && !_decode(value, value)) return Result::unsupported;
        take(name, value);
        p = close + 1;
    }
    if (*p == '/') {
        if (++p == end) return Result::needMore;
        if (*p != '>') return Result::unsupported;
        selfClosing = true;
    } else {
        selfClosing = false;
    }
    ++p;
    return Result::done;
}

bool OdsDecoder::PlainRow::_decode(std::string_view value, std::string_view& decoded) {
    std::string& out = _decoded.emplace_back();
    out.reserve(value.size());
    const char* p = value.data();
    const char* end = p + value.size();
    while (p != end) {
        if (*p != '&') {
            out += *p++;
            continue;
        }
        const auto [character, length] = predefinedEntity(p, end);
        if (length == 0) return false;
        out += character;
        p += length;
    }
    decoded = out;
    return true;
}

// A text node's text, as appendText gives it after pugixml decoded its references.
bool OdsDecoder::PlainRow::_appendText(const char* p, const char* end, std::string& out) const {
    for (;;) {
        const char* special = p;
        while (special != end && *special != '&' && *special != '\r') ++special;
        out.append(p, special);
        if (special == end) return true;
        if (*special == '\r') {
            if (special + 1 == end || special[1] != '\n') out += '\r';
            p = special + 1;
            continue;
        }
        const auto [character, length] = predefinedEntity(special, end);
        if (length == 0) return false;
        out += character;
        p = special + length;
    }
}

OdsDecoder::PlainRow::Result OdsDecoder::PlainRow::read(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin + 1;
    _cellCount = 0;
    _repeated.reset();
    _open.clear();
    _decoded.clear();

    std::string_view name;
    bool selfClosing = false;
    if (Result result = _name(p, end, name); result != Result::done) return result;
    Result result = _attributes(p, end, selfClosing, [&](std::string_view attribute, std::string_view value) {
        if (!_repeated && is(attribute, "table:number-rows-repeated")) _repeated = value;
    });
    if (result != Result::done) return result;
    if (!selfClosing) _open.push_back({name, Kind::row});
    Cell* cell = nullptr;
    while (!_open.empty()) {
        const Kind kind = _open.back().kind;
        const char* open = findByte(p, end, '<');
        if (open == nullptr) return Result::needMore;
        if ((kind == Kind::paragraph || kind == Kind::inParagraph) && cell->collect && !cell->textError) {
            if (!_appendText(p, open, cell->text)) return Result::unsupported;
        }
        p = open + 1;
        if (p == end) return Result::needMore;
        if (*p == '/') {
            const std::string_view top = _open.back().name;
            if (static_cast<std::size_t>(end - p) < top.size() + 2) return Result::needMore;
            if (!sameBytes(p + 1, top.data(), top.size()) || p[top.size() + 1] != '>') return Result::unsupported;
            p += top.size() + 2;
            _open.pop_back();
            continue;
        }
        if (Result named = _name(p, end, name); named != Result::done) return named;
        if (isUnnestable(name)) return Result::unsupported;
        Kind child = Kind::other;
        switch (kind) {
            case Kind::row:
                if (is(name, "table:table-cell") || is(name, "table:covered-table-cell")) child = Kind::cell;
                break;
            case Kind::cell:
                if (is(name, "text:p")) child = Kind::paragraph;
                break;
            case Kind::paragraph:
            case Kind::inParagraph:
                child = isMarkName(name) ? Kind::mark : Kind::inParagraph;
                break;
            default:
                break;
        }
        if (child == Kind::cell) {
            if (_cellCount == _cells.size()) _cells.emplace_back();
            cell = &_cells[_cellCount++];
            cell->attributes = ValueAttributes();
            cell->attributes.elementName = name;
            cell->repeated.reset();
            cell->styleName.reset();
            cell->anyParagraph = false;
            cell->text.clear();
            cell->textError.reset();
            result = _attributes(p, end, selfClosing, [&](std::string_view attribute, std::string_view value) {
                cell->attributes.take(attribute, value);
                if (!cell->repeated && is(attribute, "table:number-columns-repeated")) cell->repeated = value;
                if (!cell->styleName && is(attribute, "table:style-name")) cell->styleName = value;
            });
            cell->collect = !hasTypedValue(cell->attributes);
        } else if (child == Kind::mark) {
            std::optional<std::string_view> count;
            result = _attributes(p, end, selfClosing, [&](std::string_view attribute, std::string_view value) {
                if (!count && is(attribute, "text:c")) count = value;
            });
            if (result == Result::done && cell->collect && !cell->textError) {
                try {
                    appendMarkText(name, count, cell->text);
                } catch (const std::runtime_error& error) {
                    cell->textError = error.what();
                }
            }
        } else {
            result = _attributes(p, end, selfClosing, [](std::string_view, std::string_view) {});
            if (child == Kind::paragraph && cell->collect) {
                if (cell->anyParagraph) cell->text += '\n';
                cell->anyParagraph = true;
            }
        }
        if (result != Result::done) return result;
        if (!selfClosing) _open.push_back({name, child});
    }
    _length = static_cast<std::size_t>(p - begin);
    return Result::done;
}

std::size_t OdsDecoder::PlainRow::readCells(std::vector<ReadCell>& cells) {
    cells.clear();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < _cellCount; ++i) {
        Cell& cell = _cells[i];
        ReadCell& read = cells.emplace_back();
        read.repeated = cell.repeated;
        read.styleName = cell.styleName;
        try {
            if (!cell.collect) {
                read.value = typedValue(cell.attributes);
            } else if (cell.textError) {
                throw std::runtime_error(*cell.textError);
            } else if (cell.anyParagraph) {
                read.value = std::move(cell.text);
            }
        } catch (const std::runtime_error& error) {
            throw CellError(columnOfLast(cells), error.what());
        }
        if (!isNothing(read.value)) kept = cells.size();
    }
    return kept;
}

pugi::xml_node OdsDecoder::CellElements::Iterator::_skip(pugi::xml_node node) noexcept {
    while (node && !isNamedCell(node)) node = node.next_sibling();
    return node;
}

OdsDecoder::OdsDecoder(ZipArchive archive, ContentParse parse) : SpreadsheetDecoder(std::move(archive)) {
    _parseContent(parse);
}

void OdsDecoder::_parseContent(ContentParse parse) {
    if (parse != ContentParse::wholeDocument && _parseContentStreamed(parse == ContentParse::streamedInSmallSlices)) {
        _streamed = true;
        return;
    }
    // The stream's partial work is dropped, with what it booked against the budgets.
    _tables.clear();
    _table = {};
    _cellsSpent = 0;
    _textBytesSpent = 0;
    _parseContentDocument();
}

bool OdsDecoder::_parseContentStreamed(bool smallSlices) {
    std::optional<ZipArchive::EntryReader> reader;
    try {
        reader = _archive.openEntry(kContentPart);
    } catch (const std::runtime_error&) {
        return false;  // the whole-document parse reports it
    }
    if (!reader) return false;
    // Inflating takes a third of the time of reading what it gives: on a second core it is free.
    BackgroundSource inflated([&](char* buffer, std::size_t size) { return reader->read(buffer, size); });
    std::size_t slices = 0;
    XmlStreamScanner scanner(
        [&](char* buffer, std::size_t size) {
            return inflated.read(buffer, smallSlices ? std::min<std::size_t>(size, 1 + slices++ % 7) : size);
        },
        std::string(kContentPart), {"table:table", "table:table-row", "style:style"});
    // The first decoding error is kept while the scan goes on: only a well-formed document that
    // the stream fully serves gives the error the whole-document parse would give first.
    std::exception_ptr error;
    auto decode = [&](auto&& step) {
        if (error) return;
        try {
            step();
        } catch (const std::runtime_error&) {
            error = std::current_exception();
        } catch (const std::logic_error&) {
            error = std::current_exception();
        }
    };
    pugi::xml_document pieces;
    auto parsePiece = [&](std::span<char> text, unsigned options) {
        if (!pieces.load_buffer_inplace(text.data(), text.size(), xml::kParseOptions | options, pugi::encoding_utf8)) {
            throw XmlStreamScanner::Fallback("a malformed piece of content.xml");
        }
    };
    // Rows in the plain form are read straight from the text; others go through pugixml.
    PlainRow plainRow;
    auto readPlainRow = [&] {
        for (;;) {
            switch (plainRow.read(scanner.elementText())) {
                case PlainRow::Result::done:
                    scanner.skipElement(plainRow.length());
                    decode([&] { _addPlainRow(plainRow); });
                    return true;
                case PlainRow::Result::unsupported:
                    return false;
                case PlainRow::Result::needMore: {
                    // The row is read again from its start: doubling what there is to read keeps a long
                    // row from being read over and over.
                    const std::size_t had = scanner.elementText().size();
                    bool more = false;
                    while (scanner.elementText().size() < 2 * had && scanner.readMore()) more = true;
                    if (!more) return false;
                    break;
                }
            }
        }
    };
    bool tableSeen = false;
    bool inTable = false;
    std::size_t tableDepth = 0;
    try {
        for (XmlStreamScanner::Token token; (token = scanner.next()) != XmlStreamScanner::Token::end;) {
            const std::string_view name = scanner.name();
            if (token == XmlStreamScanner::Token::endTag) {
                if (inTable && scanner.depth() == tableDepth) {
                    inTable = false;
                    decode([&] { _endTable(); });
                }
            } else if (is(name, "style:style")) {
                // Styles must all be known before the first table, as they are to the tree walk.
                if (tableSeen) return false;
                parsePiece(scanner.captureRun(0), 0);
                decode([&] { _parseStyle(pieces.document_element()); });
            } else if (is(name, "table:table")) {
                if (inTable) return false;  // its rows would belong to both tables
                tableSeen = true;
                // The start tag alone, closed, gives the table's attributes.
                std::string tag(scanner.tag());
                if (!scanner.selfClosing()) tag.insert(tag.size() - 1, "/");
                parsePiece(tag, 0);
                decode([&] { _beginTable(pieces.document_element()); });
                if (scanner.selfClosing()) {
                    decode([&] { _endTable(); });
                } else {
                    inTable = true;
                    tableDepth = scanner.depth();
                }
            } else if (is(name, "table:table-row") && inTable) {
                if (readPlainRow()) continue;
                parsePiece(scanner.captureRun(kRowRunBytes), pugi::parse_fragment);
                decode([&] {
                    for (pugi::xml_node row = pieces.first_child(); row; row = row.next_sibling()) {
                        if (row.type() == pugi::node_element) _addRow(row);
                    }
                });
            }
        }
        scanner.finish();
    } catch (const XmlStreamScanner::Fallback&) {
        return false;
    }
    if (error) std::rethrow_exception(error);
    return true;
}

void OdsDecoder::_parseContentDocument() {
    std::string bytes = _archive.readRequired(kContentPart);
    XmlDocument document = XmlDocument::parse(decodeUtf8(std::move(bytes), kContentPart), kContentPart);
    ContentElements found = _findElements(document);
    _parseStyles(found.styles);
    for (const TableElement& table : found.tables) _parseTable(table.rows, table.element);
}

OdsDecoder::ContentElements OdsDecoder::_findElements(const XmlDocument& document) {
    // pugixml's own traversal: iterative, and faster than stepping through the node handles.
    class Walker : public pugi::xml_tree_walker {
    public:
        ContentElements found;

        bool for_each(pugi::xml_node& node) override {
            if (node.type() != pugi::node_element) return true;
            // The first element after a table's subtree is never deeper than the table, so closing
            // tables here keeps `_open` to the tables around this node.
            while (!_open.empty() && _open.back().depth >= depth()) _open.pop_back();
            const char* name = node.name();
            if (std::strcmp(name, "table:table-row") == 0) {
                for (const OpenTable& table : _open) found.tables[table.index].rows.push_back(node);
            } else if (std::strcmp(name, "table:table") == 0) {
                _open.push_back({found.tables.size(), depth()});
                found.tables.push_back({node, {}});
            } else if (std::strcmp(name, "style:style") == 0) {
                found.styles.push_back(node);
            }
            return true;
        }

    private:
        struct OpenTable {
            std::size_t index;
            int depth;
        };
        std::vector<OpenTable> _open;
    };
    Walker walker;
    document.root().traverse(walker);
    return std::move(walker.found);
}

void OdsDecoder::_parseStyles(const std::vector<pugi::xml_node>& styleElements) {
    _cellStylesByName.clear();
    for (pugi::xml_node style : styleElements) _parseStyle(style);
}

void OdsDecoder::_parseStyle(pugi::xml_node style) {
    std::optional<std::string_view> name = xml::attribute(style, "style:name");
    if (!name) throw std::runtime_error("content.xml: a style:style element has no style:name");
    if (!xml::attribute(style, "style:family")) {
        throw std::runtime_error("content.xml: style:style " + quoted(*name) + " has no style:family");
    }
    pugi::xml_node properties = xml::firstDescendant(style, "style:table-cell-properties");
    if (!properties) return;
    CellStyle cellStyle = CellStyle::defaultStyle();
    if (std::optional<std::string_view> background = xml::attribute(properties, "fo:background-color")) {
        std::string colour(*background);
        if (std::size_t hash = colour.find('#'); hash != std::string::npos) colour.erase(hash, 1);
        cellStyle = CellStyle("FF000000", "FF" + toUpperCase(colour));
    }
    // Assigning in place keeps the entry where it is.
    if (auto it = _cellStylesByName.find(*name); it != _cellStylesByName.end()) {
        it->second = std::move(cellStyle);
    } else {
        _cellStylesByName.emplace(std::string(*name), std::move(cellStyle));
    }
}

void OdsDecoder::_parseTable(const std::vector<pugi::xml_node>& rowElements, pugi::xml_node tableElement) {
    _beginTable(tableElement);
    for (pugi::xml_node row : rowElements) _addRow(row);
    _endTable();
}

void OdsDecoder::_beginTable(pugi::xml_node tableElement) {
    std::optional<std::string_view> name = xml::attribute(tableElement, "table:name");
    if (!name) throw std::runtime_error("content.xml: a table:table element has no table:name");
    _table.name = std::string(trimWhiteSpace(*name));
    _table.emptyRows.clear();
    _table.table = &_tables.put(_table.name, SpreadsheetTable());
}

void OdsDecoder::_addRow(pugi::xml_node row) {
    std::size_t kept = 0;
    try {
        kept = _readRowCells(row, _rowCells);
    } catch (const CellError& error) {
        _throwCellError(error.column, error.what());
    }
    _addReadRow(xml::attribute(row, kRowsRepeated), kept);
}

void OdsDecoder::_addPlainRow(PlainRow& row) {
    std::size_t kept = 0;
    try {
        kept = row.readCells(_rowCells);
    } catch (const CellError& error) {
        _throwCellError(error.column, error.what());
    }
    _addReadRow(row.repeated(), kept);
}

void OdsDecoder::_throwCellError(std::int64_t column, const char* message) const {
    auto rowNumber = static_cast<std::int64_t>(_table.table->tableRows.size()) + 1;
    for (const EmptyRow& empty : _table.emptyRows) rowNumber = saturatingAdd(rowNumber, lenientRepeat(empty.repeated));
    throw std::runtime_error(_cellPlace(rowNumber, column) + message);
}

std::string OdsDecoder::_cellPlace(std::int64_t row, std::int64_t column) const {
    return "content.xml: table " + quoted(_table.name) + ", cell " + columnLetters(column) + std::to_string(row) + ": ";
}

void OdsDecoder::_addReadRow(std::optional<std::string_view> repeated, std::size_t kept) {
    SpreadsheetTable& table = *_table.table;
    if (kept == 0) {
        _table.emptyRows.push_back({repeated ? std::optional<std::string>(*repeated) : std::nullopt});
        return;
    }
    auto nextRow = [&] { return static_cast<std::int64_t>(table.tableRows.size()) + 1; };
    try {
        for (const EmptyRow& empty : _table.emptyRows) _appendRow(empty.repeated, table, {}, {});
        _table.emptyRows.clear();
        _parseRow(repeated, table, std::span<ReadCell>(_rowCells).first(kept));
    } catch (const CellError& error) {
        throw std::runtime_error(_cellPlace(nextRow(), error.column) + error.what());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("content.xml: table " + quoted(_table.name) + ", row " + std::to_string(nextRow()) +
                                 ": " + error.what());
    }
}

void OdsDecoder::_endTable() {
    _table.emptyRows.clear();
    _table.emptyRows.shrink_to_fit();
    _normalizeTable(*_table.table);
    _spendCells(_table.table->usedRows * _table.table->usedColumns);
    _table.table = nullptr;
}

std::size_t OdsDecoder::_readRowCells(pugi::xml_node rowElement, std::vector<ReadCell>& cells) const {
    cells.clear();
    std::size_t kept = 0;
    for (pugi::xml_node cell : _findCells(rowElement)) {
        ReadCell& read = cells.emplace_back();
        read.repeated = xml::attribute(cell, kColumnsRepeated);
        read.styleName = xml::attribute(cell, "table:style-name");
        try {
            read.value = _readCell(cell);
        } catch (const std::runtime_error& error) {
            throw CellError(columnOfLast(cells), error.what());
        }
        if (!isNothing(read.value)) kept = cells.size();
    }
    return kept;
}

void OdsDecoder::_parseRow(std::optional<std::string_view> repeated, SpreadsheetTable& table,
                           std::span<ReadCell> keptCells) const {
    ValueRow rowValues;
    CellStyleRow rowStyles;
    // Nearly every row is as wide as its kept cells, which are mostly not repeated.
    rowValues.reserve(keptCells.size());
    rowStyles.reserve(keptCells.size());
    for (ReadCell& cell : keptCells) _parseCell(cell, table, rowValues, rowStyles);

    _appendRow(repeated, table, std::move(rowValues), std::move(rowStyles));
}

void OdsDecoder::_appendRow(std::optional<std::string_view> repeatedText, SpreadsheetTable& table, ValueRow rowValues,
                            CellStyleRow rowStyles) const {
    std::int64_t repeated = readRepeat(repeatedText, kRowsRepeated);
    if (repeated <= 0) {
        _countFilledRow(table, rowValues);
        return;
    }
    if (repeated > limits::kMaxRows - static_cast<std::int64_t>(table.tableRows.size())) {
        throw std::runtime_error("repeated " + std::to_string(repeated) + " times, the row passes the last sheet row " +
                                 std::to_string(limits::kMaxRows));
    }
    auto copies = static_cast<std::size_t>(repeated - 1);
    if (copies > 0) {
        // Copies are refused before they are made: a short row element can stand for billions of cells.
        std::int64_t rows = static_cast<std::int64_t>(table.tableRows.size()) + repeated;
        std::int64_t columns = std::max(table.usedColumns, static_cast<std::int64_t>(rowValues.size()));
        _checkCellBudget(rows, columns);
        _checkCells(rows * columns);
        std::uint64_t rowText = 0;
        for (const CellValue& value : rowValues) {
            if (const auto* text = std::get_if<std::string>(&value)) rowText += text->size();
        }
        _spendText(rowText, copies);
    }
    table.tableRows.insert(table.tableRows.end(), copies, rowValues);
    table.tableStyles.insert(table.tableStyles.end(), copies, rowStyles);
    table.tableRows.push_back(std::move(rowValues));
    table.tableStyles.push_back(std::move(rowStyles));
    _countFilledRow(table, table.tableRows.back());
}

void OdsDecoder::_parseCell(ReadCell& cell, SpreadsheetTable& table, ValueRow& rowValues,
                            CellStyleRow& rowStyles) const {
    auto column = static_cast<std::int64_t>(rowValues.size()) + 1;
    CellValue& value = cell.value;
    try {
        std::int64_t repeated = readRepeat(cell.repeated, kColumnsRepeated);
        CellStyleRef style = &CellStyle::defaultStyle();
        if (cell.styleName) {
            if (auto it = _cellStylesByName.find(*cell.styleName); it != _cellStylesByName.end()) style = &it->second;
        }
        if (repeated <= 0) {
            _countFilledColumn(table, rowValues, value);
            return;
        }
        if (repeated > limits::kMaxColumns - static_cast<std::int64_t>(rowValues.size())) {
            throw std::runtime_error("repeated " + std::to_string(repeated) +
                                     " times, the cell passes the last sheet column " +
                                     columnLetters(limits::kMaxColumns));
        }
        if (const auto* text = std::get_if<std::string>(&value))
            _spendText(text->size(), static_cast<std::uint64_t>(repeated));
        rowValues.insert(rowValues.end(), static_cast<std::size_t>(repeated - 1), value);
        rowValues.push_back(std::move(value));
        rowStyles.insert(rowStyles.end(), static_cast<std::size_t>(repeated), style);
        _countFilledColumn(table, rowValues, rowValues.back());
    } catch (const std::runtime_error& error) {
        throw CellError(column, error.what());
    }
}

CellValue OdsDecoder::_readCell(pugi::xml_node cellElement) {
    ValueAttributes attributes(cellElement);
    if (hasTypedValue(attributes)) return typedValue(attributes);
    bool any = false;
    std::string text;
    for (pugi::xml_node paragraph : xml::children(cellElement, "text:p")) {
        if (any) text += '\n';
        any = true;
        _readString(paragraph, text);
    }
    if (!any) return std::monostate{};
    return text;
}

void OdsDecoder::_readString(pugi::xml_node element, std::string& text) {
    // Pre-order walk through the parent links: no recursion, however deep the nesting.
    pugi::xml_node node = element.first_child();
    while (node) {
        pugi::xml_node down;
        switch (node.type()) {
            case pugi::node_pcdata:
                appendText(node.value(), text);
                break;
            case pugi::node_element:
                if (!appendMark(node, text)) down = node.first_child();
                break;
            default:
                break;
        }
        if (down) {
            node = down;
            continue;
        }
        while (node != element && !node.next_sibling()) node = node.parent();
        node = node == element ? pugi::xml_node() : node.next_sibling();
    }
}

}  // namespace kelvo
