#include "core/xml_scanner.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "core/unicode.h"
#include "core/utf8.h"

namespace kelvo {
namespace {

using detail::is;
using detail::kName;
using detail::kNameStart;
using detail::kSpace;

// The reference at raw[at] == '&': appends what it stands for and returns the length it takes, or 0 when
// it is none that is decoded (the "&" then stands for itself).
std::size_t decodeReferenceAt(std::string_view raw, std::size_t at, std::string& out) {
    auto ch = [&](std::size_t i) { return i < raw.size() ? raw[i] : '\0'; };
    auto literal = [&](std::string_view rest, char decoded) -> std::size_t {
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (ch(at + 1 + i) != rest[i]) return 0;
        }
        out += decoded;
        return rest.size() + 1;
    };
    switch (ch(at + 1)) {
        case '#': {
            const bool hex = ch(at + 2) == 'x';
            std::size_t i = at + (hex ? 3 : 2);
            if (ch(i) == ';') return 0;
            std::uint32_t code = 0;  // wraps around like the parser's, on absurdly long references
            for (;; ++i) {
                const char c = ch(i);
                if (c >= '0' && c <= '9') {
                    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(c - '0');
                } else if (hex && (c | ' ') >= 'a' && (c | ' ') <= 'f') {
                    code = code * 16 + static_cast<std::uint32_t>((c | ' ') - 'a' + 10);
                } else if (c == ';') {
                    break;
                } else {
                    return 0;
                }
            }
            appendUtf8(code, out);  // as the tree does, also beyond U+10FFFF
            return i + 1 - at;
        }
        case 'a':
            if (ch(at + 2) == 'm') return literal("amp;", '&');
            return literal("apos;", '\'');
        case 'g':
            return literal("gt;", '>');
        case 'l':
            return literal("lt;", '<');
        case 'q':
            return literal("quot;", '"');
        default:
            return 0;
    }
}

}  // namespace

// The text of a source, a window at a time. Text before `released` is not needed any more; a buffer
// left while views into it were still held is kept until the next release().
struct XmlScanner::Window {
    Source source;
    std::size_t readBytes;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::size_t received = 0;  // bytes in the buffer
    std::size_t checked = 0;   // of them, known to be well-formed UTF-8 without NUL
    std::size_t released = 0;
    bool started = false;  // whether a byte-order mark at the start has been looked for
    bool done = false;     // the source has ended or failed: nothing more will arrive
    std::vector<std::unique_ptr<char[]>> retired;
    std::unique_ptr<char[]> spare;  // a retired buffer of `capacity` bytes, for the next move
    std::size_t spareCapacity = 0;
    std::vector<std::size_t> retiredCapacities;
    // The names of elements that were open when the window moved on; nodes never move.
    std::unordered_set<std::string> names;
};

// A whole text is shown a checked step at a time too: copies that read stretches of it on other
// threads then check their stretches there, rather than this thread checking all of it first.
XmlScanner::XmlScanner(std::string_view text) noexcept
    : _text(text.data()), _size(std::min(text.size(), kCheckStep)), _arrived(text.size()) {
    _checkForNul(0);
}

XmlScanner::XmlScanner(const char* text, std::size_t size, Refill refill)
    : _text(text), _size(size), _arrived(size), _refill(std::move(refill)) {
    _checkForNul(0);
}

XmlScanner::XmlScanner(Source source, std::size_t readBytes)
    : _text(nullptr), _size(0), _arrived(0), _window(std::make_shared<Window>()) {
    _window->source = std::move(source);
    _window->readBytes = std::max<std::size_t>(readBytes, 1);
}

bool XmlScanner::_mayGrow() const noexcept { return _refill || _arrived > _size || (_window && !_window->done); }

void XmlScanner::_release() noexcept {
    // The end of an empty element still to come names it from its start tag.
    _window->released = _pendingEnd ? _tokenBegin : _position;
    if (_window->retired.empty()) return;
    if (_window->retiredCapacities.back() == _window->capacity) {
        _window->spare = std::move(_window->retired.back());
        _window->spareCapacity = _window->capacity;
    }
    _window->retired.clear();
    _window->retiredCapacities.clear();
}

// Makes room after the text for a read: leaves the released text behind, in place when nothing handed
// out since the last release() points into the buffer, else by moving on to another buffer and keeping
// this one until then. The token being read again (from _position) is not handed out yet.
void XmlScanner::_makeRoom() {
    Window& w = *_window;
    const std::size_t from = w.released;
    const std::size_t kept = w.received - from;
    if (w.capacity - w.received >= w.readBytes) return;
    const bool viewsHeld = _position > w.released;
    const std::size_t needed = kept + w.readBytes;
    // The open elements' names may lie in the text that is left behind or moved.
    for (std::string_view& name : _open) name = *w.names.emplace(name).first;
    char* target = nullptr;
    if (!viewsHeld && w.capacity >= needed) {
        target = w.buffer.get();
        std::memmove(target, target + from, kept);
    } else {
        const std::size_t capacity = std::max({w.capacity, needed, 2 * kept, std::size_t{2} * w.readBytes});
        std::unique_ptr<char[]> next;
        if (w.spare && w.spareCapacity >= capacity) {
            next = std::move(w.spare);
        } else {
            next = std::make_unique_for_overwrite<char[]>(capacity);
            w.spareCapacity = 0;
        }
        if (kept > 0) std::memcpy(next.get(), w.buffer.get() + from, kept);
        if (viewsHeld) {
            w.retired.push_back(std::move(w.buffer));
            w.retiredCapacities.push_back(w.capacity);
        } else if (w.capacity == capacity) {
            w.spare = std::move(w.buffer);
            w.spareCapacity = capacity;
        }
        w.buffer = std::move(next);
        w.capacity = capacity;
        target = w.buffer.get();
    }
    _text = target;
    _position -= from;
    _tokenBegin = _tokenBegin >= from ? _tokenBegin - from : 0;
    _size -= from;
    _arrived -= from;
    _checkFrom = _checkFrom >= from ? _checkFrom - from : 0;
    w.received -= from;
    w.checked -= from;
    w.released = 0;
}

// Reads the next piece of the source into the window and shows the scan what of it is checked. False
// once nothing more will arrive.
bool XmlScanner::_readWindow() {
    Window& w = *_window;
    if (w.done) return false;
    _makeRoom();
    std::size_t got = 0;
    try {
        got = w.source(w.buffer.get() + w.received, std::min(w.readBytes, w.capacity - w.received));
    } catch (const std::exception&) {
        w.done = true;
        _fail("the text could not be read whole");
        return false;
    }
    w.received += got;
    if (got == 0) w.done = true;
    if (!w.started) {
        if (w.received < 3 && !w.done) return true;  // a byte-order mark may still be arriving
        w.started = true;
        if (w.received >= 3 && std::memcmp(w.buffer.get(), "\xEF\xBB\xBF", 3) == 0) {
            std::memmove(w.buffer.get(), w.buffer.get() + 3, w.received - 3);
            w.received -= 3;
        }
    }
    const Utf8Prefix checked =
        checkUtf8Prefix(std::string_view(w.buffer.get() + w.checked, w.received - w.checked), Utf8Nul::rejected);
    if (checked.malformed || (w.done && w.checked + checked.wellFormed != w.received)) {
        w.done = true;
        _fail("malformed UTF-8 or a NUL byte in the text");
        return false;
    }
    w.checked += checked.wellFormed;
    _arrived = w.checked;
    return true;
}

void XmlScanner::_checkForNul(std::size_t from) noexcept {
    // The parser reads a NUL as the end of its input; such texts are left to it, whatever follows.
    if (std::memchr(_text + from, '\0', _size - from) != nullptr) {
        _refill = nullptr;
        _arrived = _size;
        _fail("NUL byte in the text");
    }
}

// The token that starts at `tokenStart` ran into the end of the text so far: once there is more, it is
// read again. Waiting until what follows the token's start has at least doubled keeps a long token
// (a huge comment, say) from being read again for every piece that arrives.
XmlScanner::Token XmlScanner::_nextAfterRefill(std::size_t tokenStart) {
    _starved = false;
    _position = tokenStart;
    // Counted from the token's start, which moves with the window.
    const std::size_t wanted = 2 * (_size - tokenStart) + 1;
    while (_size - _position < wanted && _grow()) {
    }
    if (_unsupported) return Token::unsupported;
    return next();
}

// Shows the scan more of a growing text: what has arrived, a checked step at a time, and once that
// is all shown, what arrives next. False once no more will come: the text is whole, or it never will
// be (the scan then ends with Token::unsupported).
bool XmlScanner::_grow() {
    if (_unsupported) return false;
    if (_window) {
        // Already checked as it arrived.
        if (_arrived == _size && !_readWindow()) return false;
        _size = _arrived;
        return !_unsupported;
    }
    if (_arrived == _size) {
        if (!_refill) return false;
        const std::size_t size = _refill(_arrived);
        if (size == kFailed) {
            _refill = nullptr;
            _fail("the text could not be read whole");
            return false;
        }
        if (size == _arrived) {
            _refill = nullptr;  // whole: from now on its end is the end
            return false;
        }
        _arrived = size;
    }
    // A step at a time, so that a copy checks little more than it reads.
    const std::size_t from = std::max(_size, std::min(_checkFrom, _arrived));
    _size = std::min(_arrived, from + kCheckStep);
    _checkForNul(from);
    return !_unsupported;
}

std::size_t XmlScanner::findStartTag(std::size_t from, std::string_view name) {
    _checkFrom = std::max(_checkFrom, from);
    const std::size_t length = name.size() + 2;  // "<", the name and what follows it
    std::size_t at = from;
    for (;;) {
        while (at + length <= _size) {
            const void* found = std::memchr(_text + at, '<', _size - length + 1 - at);
            if (found == nullptr) {
                at = _size - length + 1;
                break;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(found) - _text);
            const char after = _text[at + length - 1];
            if (std::string_view(_text + at + 1, name.size()) == name &&
                (is(after, kSpace) || after == '>' || after == '/'))
                return at;
            ++at;
        }
        if (!_grow()) return std::string_view::npos;
    }
}

void XmlScanner::skipTo(std::size_t position) {
    _position = position;
    _skippedTo = position;
    _openAtSkip = _open;
}

bool XmlScanner::join(XmlScanner&& ahead) noexcept {
    if (ahead._text != _text || ahead._skippedTo != _position || _pendingEnd || _unsupported || _starved ||
        ahead._openAtSkip != _open)
        return false;
    const bool renamingDeclared = _renamingDeclared;
    *this = std::move(ahead);
    _renamingDeclared = _renamingDeclared || renamingDeclared;
    return true;
}

std::optional<std::string_view> XmlScanner::attribute(std::string_view name) const noexcept {
    for (const Attribute& a : attributes()) {
        if (a.name == name) return a.value;
    }
    return std::nullopt;
}

XmlScanner::Token XmlScanner::_fail(const char* reason) noexcept {
    if (_mayGrow()) {
        // Perhaps only the end of what has arrived so far: next() asks for more and tries again.
        _starved = true;
        return Token::unsupported;
    }
    if (!_unsupported) {
        _unsupported = true;
        _reason = reason;
        _tokenBegin = _position;
        _position = _size;
    }
    return Token::unsupported;
}

XmlScanner::Token XmlScanner::_finish() noexcept {
    if (_unsupported) return Token::unsupported;
    if (_mayGrow()) return _fail("more text may come");
    if (!_open.empty()) return _fail("text ends inside an element");
    if (!_rootSeen) return _fail("no document element");
    _tokenBegin = _position;
    return Token::end;
}

XmlScanner::Token XmlScanner::_characterData() {
    // Runs between tags are mostly short: a word at a time finds their end sooner than memchr would.
    const std::size_t quick = std::min(_size, _position + 64);
    bool unusedFlag = false;
    std::size_t end = _position + detail::scanUntil(_text + _position, _text + quick, '<', '<', '<', unusedFlag);
    if (end == quick && end < _size) {
        const void* found = std::memchr(_text + end, '<', _size - end);
        end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - _text) : _size;
    }
    if (_open.empty()) {  // outside the document element character data makes no node
        _position = end;
        return next();
    }
    if (end == _size) {
        _position = _size;
        return _fail("text ends inside an element");
    }
    _tokenBegin = _position;
    _value = std::string_view(_text + _position, end - _position);
    _position = end;
    return Token::text;
}

XmlScanner::Token XmlScanner::_otherMarkup(std::size_t at) noexcept {
    if (at + 1 >= _size) return _fail("text ends with \"<\"");
    if (_text[at + 1] == '?') return _instruction(at);
    if (_text[at + 1] == '!') return _exclamation(at);
    return _fail("\"<\" that starts no markup");
}

// Only the plain form of a declaration's content: attributes separated by white space, with quoted values.
bool XmlScanner::_plainAttributes(std::string_view text) const noexcept {
    std::size_t i = 0;
    bool first = true;
    for (;;) {
        const std::size_t before = i;
        while (i < text.size() && is(text[i], kSpace)) ++i;
        if (i == text.size()) return true;
        if (!first && i == before) return false;
        first = false;
        if (!is(text[i], kNameStart)) return false;
        while (i < text.size() && is(text[i], kName)) ++i;
        while (i < text.size() && is(text[i], kSpace)) ++i;
        if (i == text.size() || text[i] != '=') return false;
        ++i;
        while (i < text.size() && is(text[i], kSpace)) ++i;
        if (i == text.size() || (text[i] != '"' && text[i] != '\'')) return false;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) return false;
        i = close + 1;
    }
}

XmlScanner::Token XmlScanner::_instruction(std::size_t at) noexcept {
    std::size_t i = at + 2;
    if (i >= _size || !is(_text[i], kNameStart)) return _fail("instruction without a target");
    while (i < _size && is(_text[i], kName)) ++i;
    if (i >= _size) return _fail("text ends inside an instruction");
    const std::string_view target(_text + at + 2, i - at - 2);
    const bool declaration =
        target.size() == 3 && (target[0] | ' ') == 'x' && (target[1] | ' ') == 'm' && (target[2] | ' ') == 'l';
    if (declaration && !_open.empty()) return _fail("XML declaration inside an element");
    std::size_t valueBegin = i;
    std::size_t valueEnd = i;
    if (_text[i] == '?') {
        if (i + 1 >= _size || _text[i + 1] != '>') return _fail("\"?\" not followed by \">\" in an instruction");
    } else if (is(_text[i], kSpace)) {
        while (i < _size && is(_text[i], kSpace)) ++i;
        valueBegin = i;
        const std::string_view rest(_text + i, _size - i);
        const std::size_t close = rest.find("?>");
        if (close == std::string_view::npos) return _fail("instruction without \"?>\"");
        valueEnd = i + close;
        if (declaration && !_plainAttributes(rest.substr(0, close)))
            return _fail("XML declaration not plainly written");
    } else {
        return _fail("unexpected character after an instruction target");
    }
    _name = target;
    _value = std::string_view(_text + valueBegin, valueEnd - valueBegin);
    _tokenBegin = at;
    _position = valueEnd + 2;
    return Token::processingInstruction;
}

XmlScanner::Token XmlScanner::_exclamation(std::size_t at) noexcept {
    const std::string_view rest(_text + at, _size - at);
    std::string_view open;
    std::string_view close;
    Token token;
    if (rest.starts_with("<!--")) {
        open = "<!--";
        close = "-->";
        token = Token::comment;
    } else if (rest.starts_with("<![CDATA[")) {
        open = "<![CDATA[";
        close = "]]>";
        token = Token::cdata;
    } else {
        return _fail("DOCTYPE or other \"<!\" markup");
    }
    const std::size_t end = rest.find(close, open.size());
    if (end == std::string_view::npos) return _fail("comment or CDATA section without its end");
    _value = rest.substr(open.size(), end - open.size());
    _tokenBegin = at;
    _position = at + end + close.size();
    return token;
}

bool XmlScanner::skipElement() {
    const std::size_t outer = _open.size() - 1;
    for (;;) {
        const Token token = next();
        if (token == Token::unsupported) return false;
        if (token == Token::elementEnd && _open.size() == outer) return true;
    }
}

namespace xml {

std::string_view decodeReferencesSlowly(std::string_view raw, std::string& scratch) {
    std::size_t amp = raw.find('&');
    if (amp == std::string_view::npos) return raw;
    scratch.assign(raw.data(), amp);
    while (amp < raw.size()) {
        const std::size_t taken = decodeReferenceAt(raw, amp, scratch);
        std::size_t from = amp + (taken == 0 ? 1 : taken);
        if (taken == 0) scratch += '&';
        amp = raw.find('&', from);
        const std::size_t plainEnd = amp == std::string_view::npos ? raw.size() : amp;
        scratch.append(raw.data() + from, plainEnd - from);
        amp = plainEnd;
    }
    // The tree keeps texts as C strings: a decoded NUL ends them.
    const std::size_t nul = scratch.find('\0');
    return nul == std::string::npos ? std::string_view(scratch) : std::string_view(scratch).substr(0, nul);
}

}  // namespace xml

}  // namespace kelvo
