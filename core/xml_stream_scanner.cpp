#include "core/xml_stream_scanner.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/xml_document.h"

namespace kelvo {

namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 20;
constexpr std::size_t kInitialCapacity = std::size_t{4} << 20;
// Readable bytes kept after the end of the text read so far.
constexpr std::size_t kSlack = XmlStreamScanner::kReadableAfterEnd;

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the longest prefix of [p, end) made of whole well-formed UTF-8 sequences without NUL,
// or nullptr when a malformed sequence or a NUL comes first. A sequence cut short by `end` ends the
// prefix: the rest of it has not been read yet.
const unsigned char* checkedPrefixEnd(const unsigned char* p, const unsigned char* end) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (p < end) {
        // Mostly ASCII: sixteen or eight bytes at a time while none is NUL or above 0x7F.
#ifdef __SSE2__
        while (end - p >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(block) | _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128()))) break;
            p += 16;
        }
#endif
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word | ((word - kOnes) & ~word)) & kHighBits) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char lead = *p;
        if (lead == 0) return nullptr;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        std::size_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return nullptr;
        }
        const auto available = static_cast<std::size_t>(end - p);
        if (available >= 2 && (p[1] < low || p[1] > high)) return nullptr;
        for (std::size_t i = 2; i < length && i < available; ++i) {
            if ((p[i] & 0xC0) != 0x80) return nullptr;
        }
        if (available < length) return p;
        p += length;
    }
    return p;
}

}  // namespace

XmlStreamScanner::XmlStreamScanner(Source source, std::string partName, std::vector<std::string> unnestable)
    : _source(std::move(source)), _partName(std::move(partName)), _unnestable(std::move(unnestable)) {
    for (const std::string& name : _unnestable) {
        if (name.size() < 64) _unnestableLengths |= std::uint64_t{1} << name.size();
    }
}

XmlStreamScanner::~XmlStreamScanner() = default;

void XmlStreamScanner::_fallback(const std::string& why) const {
    throw Fallback("'" + _partName + "' needs a whole-document parse: " + why);
}

std::string_view XmlStreamScanner::tag() const noexcept { return {_buffer.get() + _pos, _tagLength}; }

std::size_t XmlStreamScanner::_available() const noexcept { return _end - _pos; }

// Reads more text after what is there, keeping everything from _pos on (offsets relative to _pos
// stay valid). False at the end of the text.
bool XmlStreamScanner::_refill() {
    if (_sourceDone) return false;
    // Moving the kept text to the front only when the space after it runs short keeps the copying
    // to a fraction of what is read.
    if (_capacity - _end < kReadBytes && _pos > 0) {
        std::memmove(_buffer.get(), _buffer.get() + _pos, _end - _pos);
        _end -= _pos;
        _validated -= _pos;
        _pos = 0;
    }
    if (_capacity - _end < kReadBytes) {
        const std::size_t capacity = std::max(std::max(kInitialCapacity, _capacity * 2), _end + kReadBytes);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity + kSlack);
        if (_end > 0) std::memcpy(grown.get(), _buffer.get(), _end);
        _buffer = std::move(grown);
        _capacity = capacity;
    }
    std::size_t got = 0;
    try {
        got = _source(_buffer.get() + _end, kReadBytes);
    } catch (const std::runtime_error& error) {
        _fallback(error.what());
    }
    if (got == 0) {
        _sourceDone = true;
        if (_validated != _end) _fallback("malformed UTF-8 at its end");
        return false;
    }
    _end += got;
    const auto* begin = reinterpret_cast<const unsigned char*>(_buffer.get());
    const unsigned char* checked = checkedPrefixEnd(begin + _validated, begin + _end);
    if (checked == nullptr) _fallback("malformed UTF-8 or a NUL byte");
    _validated = static_cast<std::size_t>(checked - begin);
    return true;
}

bool XmlStreamScanner::_ensure(std::size_t relative, std::size_t count) {
    while (_available() < relative + count) {
        if (!_refill()) return false;
    }
    return true;
}

std::size_t XmlStreamScanner::_find(std::size_t relative, char c) {
    for (;;) {
        const char* base = _buffer.get() + _pos;
        if (relative < _available()) {
            if (const void* found = std::memchr(base + relative, c, _available() - relative)) {
                return static_cast<std::size_t>(static_cast<const char*>(found) - base);
            }
        }
        relative = std::max(relative, _available());
        if (!_refill()) _fallback(std::string("the text ends before a '") + c + "'");
    }
}

std::size_t XmlStreamScanner::_findSequence(std::size_t relative, std::string_view sequence) {
    for (;;) {
        relative = _find(relative, sequence.front());
        if (!_ensure(relative, sequence.size())) _fallback("the text ends before '" + std::string(sequence) + "'");
        if (std::memcmp(_buffer.get() + _pos + relative, sequence.data(), sequence.size()) == 0) return relative;
        ++relative;
    }
}

// The end (just after '>') of the start tag at `relative`. Only quoted attribute values may hold a
// '>'; a '<' outside them is an error that only the whole-document parse reports.
std::size_t XmlStreamScanner::_startTagEnd(std::size_t relative) {
    std::size_t i = relative + 1;
    char quote = 0;  // of the value being read; the search resumes where it stopped after a refill
    for (;;) {
        const char* base = _buffer.get() + _pos;
        const char* p = base + i;
        const char* end = base + _available();
        while (p < end) {
            if (quote != 0) {
                const void* close = std::memchr(p, quote, static_cast<std::size_t>(end - p));
                if (close == nullptr) {
                    p = end;
                    break;
                }
                p = static_cast<const char*>(close) + 1;
                quote = 0;
                continue;
            }
            const char c = *p;
            if (c == '>') return static_cast<std::size_t>(p - base) + 1;
            if (c == '"' || c == '\'') quote = c;
            if (c == '<') _fallback("a '<' inside a tag");
            ++p;
        }
        i = static_cast<std::size_t>(p - base);
        if (!_refill()) _fallback("the text ends inside a tag");
    }
}

// The end of the name that starts at `relative`, in a tag whose end has been read.
std::size_t XmlStreamScanner::_nameEnd(std::size_t relative) const noexcept {
    const char* base = _buffer.get() + _pos;
    std::size_t i = relative;
    while (i < _available() && !isSpace(base[i]) && base[i] != '/' && base[i] != '>') ++i;
    return i;
}

// Skips the comment, CDATA section or processing instruction at `relative` ("<!" or "<?") and
// gives its end. A DOCTYPE, and an XML declaration that pugixml could read differently, are left
// to the whole-document parse.
std::size_t XmlStreamScanner::_skipMarkup(std::size_t relative, bool captured) {
    // Checks the markup's first characters; the shortest complete markup ("<?a?>") has five.
    auto startsWith = [&](std::string_view start) {
        return _ensure(relative, start.size()) &&
               std::memcmp(_buffer.get() + _pos + relative, start.data(), start.size()) == 0;
    };
    if (_buffer[_pos + relative + 1] == '!') {
        if (startsWith("<!--")) return _findSequence(relative + 4, "-->") + 3;
        if (startsWith("<![CDATA[")) return _findSequence(relative + 9, "]]>") + 3;
        _fallback("a DOCTYPE or other '<!' markup");
    }
    // An instruction whose target is "xml" in any case is a declaration to pugixml, which reads it
    // up to the first "?>" as attributes; quotes must pair up before that.
    const std::size_t close = _findSequence(relative + 2, "?>");
    const char* at = _buffer.get() + _pos + relative;
    const bool declaration = close >= relative + 5 && (at[2] | 0x20) == 'x' && (at[3] | 0x20) == 'm' &&
                             (at[4] | 0x20) == 'l' && (isSpace(at[5]) || at[5] == '?');
    if (declaration) {
        if (captured) _fallback("an XML declaration inside an element");
        const char* base = _buffer.get() + _pos;
        for (std::size_t i = relative + 5; i < close; ++i) {
            if (base[i] != '"' && base[i] != '\'') continue;
            const void* pair = std::memchr(base + i + 1, base[i], close - i - 1);
            if (pair == nullptr) _fallback("a quote without its pair in the XML declaration");
            i = static_cast<std::size_t>(static_cast<const char*>(pair) - base);
        }
    }
    return close + 2;
}

bool XmlStreamScanner::_isUnnestable(std::string_view name) const noexcept {
    if (name.size() >= 64 || !(_unnestableLengths >> name.size() & 1)) return false;
    return std::find(_unnestable.begin(), _unnestable.end(), name) != _unnestable.end();
}

// From just after a captured element's start tag, the end of the element.
std::size_t XmlStreamScanner::_capturedElementEnd(std::size_t relative) {
    std::size_t depth = 1;
    for (;;) {
        const std::size_t open = _find(relative, '<');
        if (!_ensure(open, 2)) _fallback("the text ends inside an element");
        const char kind = _buffer[_pos + open + 1];
        if (kind == '/') {
            relative = _find(open + 2, '>') + 1;
            if (--depth == 0) return relative;
        } else if (kind == '!' || kind == '?') {
            relative = _skipMarkup(open, true);
        } else {
            relative = _startTagEnd(open);
            const std::size_t nameEnd = _nameEnd(open + 1);
            if (_isUnnestable(std::string_view(_buffer.get() + _pos + open + 1, nameEnd - open - 1))) {
                _fallback("an element that may not be nested inside a captured element");
            }
            if (_buffer[_pos + relative - 2] != '/') ++depth;
        }
    }
}

void XmlStreamScanner::_commitPending() {
    if (_tagLength == 0) return;
    _frame.append(_buffer.get() + _pos, _tagLength);
    if (_pending && !_selfClosing) _open.push_back(_name);
    _pending = false;
    _pos += _tagLength;
    _tagLength = 0;
}

XmlStreamScanner::Token XmlStreamScanner::next() {
    _commitPending();
    if (!_started) {
        _started = true;
        if (_ensure(0, 3) && std::memcmp(_buffer.get(), "\xEF\xBB\xBF", 3) == 0) _pos += 3;
    }
    for (;;) {
        const char* base = _buffer.get() + _pos;
        const void* found = _available() == 0 ? nullptr : std::memchr(base, '<', _available());
        if (found == nullptr) {
            _frame.append(base, _available());
            _pos = _end;
            if (_refill()) continue;
            if (!_open.empty()) _fallback("unclosed elements at the end");
            return Token::end;
        }
        const auto text = static_cast<std::size_t>(static_cast<const char*>(found) - base);
        _frame.append(base, text);
        _pos += text;
        if (!_ensure(0, 2)) _fallback("the text ends inside a tag");
        const char kind = _buffer[_pos + 1];
        if (kind == '!' || kind == '?') {
            const std::size_t end = _skipMarkup(0, false);
            _frame.append(_buffer.get() + _pos, end);
            _pos += end;
            continue;
        }
        if (kind == '/') {
            _tagLength = _find(2, '>') + 1;
            const std::size_t nameEnd = _nameEnd(2);
            _name.assign(_buffer.get() + _pos + 2, nameEnd - 2);
            for (std::size_t i = nameEnd; i + 1 < _tagLength; ++i) {
                if (!isSpace(_buffer[_pos + i])) _fallback("a malformed end tag");
            }
            if (_open.empty() || _open.back() != _name) _fallback("an end tag that does not match");
            _open.pop_back();
            _selfClosing = false;
            return Token::endTag;
        }
        _tagLength = _startTagEnd(0);
        _name.assign(_buffer.get() + _pos + 1, _nameEnd(1) - 1);
        _selfClosing = _buffer[_pos + _tagLength - 2] == '/';
        _pending = true;
        return Token::startTag;
    }
}

std::span<char> XmlStreamScanner::captureRun(std::size_t maxBytes) {
    if (!_pending) throw std::logic_error("captureRun without a start tag");
    _pending = false;
    std::size_t length = _tagLength;
    bool selfClosing = _selfClosing;
    _tagLength = 0;
    for (;;) {
        if (!selfClosing) length = _capturedElementEnd(length);
        _replaceInFrame();
        if (length >= maxBytes) break;
        std::size_t next = length;
        while (_ensure(next, 1) && isSpace(_buffer[_pos + next])) ++next;
        if (!_ensure(next, _name.size() + 2)) break;
        const char* at = _buffer.get() + _pos + next;
        const char after = at[_name.size() + 1];
        if (at[0] != '<' || std::memcmp(at + 1, _name.data(), _name.size()) != 0 ||
            !(isSpace(after) || after == '/' || after == '>')) {
            break;
        }
        length = _startTagEnd(next);
        selfClosing = _buffer[_pos + length - 2] == '/';
    }
    std::span<char> run(_buffer.get() + _pos, length);
    _pos += length;
    return run;
}

void XmlStreamScanner::skipElement(std::size_t length) {
    if (!_pending) throw std::logic_error("skipElement without a start tag");
    _pending = false;
    _tagLength = 0;
    _replaceInFrame();
    _pos += length;
}

// An element taken out of the frame leaves an empty one (one for a run of them), so that the frame
// keeps its document element.
void XmlStreamScanner::_replaceInFrame() {
    constexpr std::string_view kPlaceholder = "<r/>";
    if (!_frame.ends_with(kPlaceholder)) _frame += kPlaceholder;
}

void XmlStreamScanner::finish() {
    try {
        (void)XmlDocument::parse(std::move(_frame), _partName);
    } catch (const std::runtime_error& error) {
        _fallback(error.what());
    }
    _frame.clear();
}

}  // namespace kelvo
