#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_scan.h"
#include "core/xml_namespaces.h"

namespace kelvo {

// A forward-only reader of the markup of an XML text held in memory, for parts too big to hold as a
// document tree. It never copies or changes the text; names, attribute values and character data are
// views into it.
//
// It reads a subset of what XmlDocument::parse accepts, and reads it the same way: names exactly as
// written (prefix included), one text token for each run of character data inside an element (white
// space only included), comments, CDATA sections and processing instructions as tokens of their own,
// character data outside the document element skipped. References are left as written; decode them with
// xml::decodeReferences, which decodes exactly as XmlDocument does.
//
// Anything outside that subset ends the scan with Token::unsupported: malformed markup, a DOCTYPE, a NUL
// byte anywhere, an XML declaration inside an element or with anything but plain attributes, a second
// document element, or a text that ends before the document element is closed. A caller then parses the
// part with XmlDocument, which gives its reading of such a text or its parse error. So a scan that ends
// with Token::end has seen a text that XmlDocument accepts, and has seen it as XmlDocument does.
//
// The text is read in one of three ways:
// - whole, held in memory (the first constructor);
// - growing in place while it is scanned (see ArrivingText): when a token runs into the end of what
//   is there, the scanner asks for more and reads the token again. The text must stay where it is as
//   it grows, so views handed out stay valid;
// - through a window that slides along a text read from a source piece by piece, for parts too big to
//   hold whole: views stay valid until release(). The bytes are checked as UTF-8 as they arrive
//   (malformed UTF-8 ends the scan with Token::unsupported, as a NUL byte does), and a byte-order
//   mark at the start is dropped, as decodeUtf8 does. Positions are then offsets into the window, and
//   copies cannot read stretches (findStartTag, skipTo, join).
class XmlScanner {
public:
    enum class Token : std::uint8_t {
        elementStart,           // name(), attributes(); "<a/>" gives elementStart and then elementEnd
        elementEnd,             // name() of the element just closed
        text,                   // value(): character data inside an element, references not decoded
        comment,                // value(): between "<!--" and "-->"
        cdata,                  // value(): between "<![CDATA[" and "]]>"
        processingInstruction,  // name(): the target ("xml" for a declaration); value(): the rest
        end,                    // the document element is closed and the rest of the text is well formed
        unsupported,            // see above; every later call gives it again
    };

    struct Attribute {
        std::string_view name;
        std::string_view value;  // as written, references not decoded
        bool plain;              // the value holds no "&": it needs no decoding
    };

    explicit XmlScanner(std::string_view text) noexcept;

    // For a growing text: given the number of bytes there are, waits for more and gives the new number;
    // gives the same number once the text is whole, and kFailed when it never will be (the scan then
    // ends with Token::unsupported).
    using Refill = std::function<std::size_t(std::size_t size)>;
    static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
    // `text` holds `size` bytes so far.
    XmlScanner(const char* text, std::size_t size, Refill refill);

    // Fills up to `size` bytes of `buffer` and gives their number; 0 only at the end of the text. An
    // exception from it ends the scan with Token::unsupported.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;
    static constexpr std::size_t kWindowReadBytes = std::size_t{1} << 20;
    // The window over the text of `source`, which is asked for `readBytes` at a time.
    explicit XmlScanner(Source source, std::size_t readBytes = kWindowReadBytes);

    // With a source: the views handed out so far are no longer needed, so the window may leave behind
    // the text before the next token. Without one, does nothing, at the cost of one test: a reading
    // that takes either kind of scanner calls it in its loops.
    void release() noexcept {
        if (_window) _release();
    }

    inline Token next();

    // The name of the element of an elementStart or elementEnd token, or the target of an instruction.
    std::string_view name() const noexcept { return _name; }
    // The attributes of the last elementStart token, in the order written.
    std::span<const Attribute> attributes() const noexcept { return {_attributes.data(), _attributeCount}; }
    // The first attribute of the last elementStart token with this name, as written.
    std::optional<std::string_view> attribute(std::string_view name) const noexcept;
    // The content of a text, comment, CDATA or instruction token.
    std::string_view value() const noexcept { return _value; }
    // Whether the last elementStart was written "<a/>" (its elementEnd comes next).
    bool isEmptyElement() const noexcept { return _pendingEnd; }

    // From now on, watches the namespace declarations of start tags for one under which `names` would
    // rename names (see NamespaceNames); `names` must outlive the scan.
    void watchNamespaces(const xml::NamespaceNames* names) noexcept { _names = names; }
    // Whether a start tag read so far (by this scanner, or by a copy it joined) declared such a
    // binding: a reading that matches names as written then leaves the document to the tree.
    bool renamingDeclared() const noexcept { return _renamingDeclared; }

    // The number of open elements; an element counts from its elementStart token to its elementEnd.
    std::size_t depth() const noexcept { return _open.size(); }
    // Where the last token starts in the text (its "<" for markup) and where the next one starts.
    std::size_t tokenBegin() const noexcept { return _tokenBegin; }
    std::size_t position() const noexcept { return _position; }
    // A short description of why the scan stopped with Token::unsupported, and where.
    const char* unsupportedReason() const noexcept { return _reason; }

    // Right after an elementStart token: reads on up to and including the element's elementEnd. False
    // when the scan ends with Token::unsupported on the way.
    bool skipElement();

    // Shortcuts for the most common shapes of markup; each reads nothing and answers false when the text
    // does not have that exact shape, and then next() reads it token by token.
    //
    // "<name>" + character data + "</name>", as the next markup inside an element: reads it at once
    // and gives the character data as written (empty for "<name></name>"), and whether it is plain:
    // without "&" and without carriage returns. Token by token this is an elementStart without
    // attributes, a text token unless empty, and the elementEnd.
    inline bool readTextElement(std::string_view name, std::string_view& raw, bool& plain) noexcept;
    // "</name>" closing the innermost open element, without white space: reads it as next() would.
    inline bool readEndTag() noexcept;
    // A whole element inside the current one, as "<name" + attributes + "/>", or as "<name" + attributes
    // + ">" + "<child>" + character data + "</child>" + "</name>" without anything between the tags:
    // reads it at once. attributes() then gives the element's attributes, `hasChild` tells which of the
    // two it was, and `raw` and `plain` give the child's character data as readTextElement does. Token
    // by token this is the element's elementStart, the child as readTextElement reads it, and the
    // element's elementEnd. On false attributes() gives nothing that can be relied on; next() reads the
    // element token by token. The names are the reader's own (see NamespaceNames): a declaration on
    // such an element renames neither, so readElement does not watch declarations.
    inline bool readElement(std::string_view name, std::string_view child, std::string_view& raw, bool& plain,
                            bool& hasChild);

    // Reading a long run of elements on several threads. A copy of this scanner, moved ahead with
    // skipTo(), reads on from a later place as if the elements open here were still open there. Once
    // this scanner stands exactly at that place with the same elements open, join() takes over where
    // the copy has got to: the same as if this scanner had read that stretch itself. Anywhere else
    // the copy read the text out of its context, and join() refuses it.
    //
    // Where "<name" followed by white space, ">" or "/" first starts at or after `from`, waiting for
    // the text to arrive as far as needed; npos when it never does. Only the characters are matched:
    // whether they start a tag is for join() to find out. The scanner leaves the text before `from`
    // that it has not seen yet to the scanner it joins: a copy checks only what it reads.
    std::size_t findStartTag(std::size_t from, std::string_view name);
    // Moves on to `position`, at or after the current one and within the text there is, as if the
    // elements open now were still open there.
    void skipTo(std::size_t position);
    // Takes over the state of `ahead`, a copy of this scanner moved with skipTo() to where this
    // scanner now stands; false, and nothing taken, when it stands elsewhere or in another state.
    bool join(XmlScanner&& ahead) noexcept;

private:
    Token _next();
    void _release() noexcept;
    Token _fail(const char* reason) noexcept;
    Token _nextAfterRefill(std::size_t tokenStart);
    bool _grow();
    bool _mayGrow() const noexcept;
    struct Window;
    bool _readWindow();
    void _makeRoom();
    void _checkForNul(std::size_t from) noexcept;
    Token _finish() noexcept;
    inline Token _startTag(std::size_t at);
    // From just after an element's name in its start tag: its attributes into _attributes, and where the
    // tag ends (after ">" or "/>", which sets `empty`); kNotRead, with the reason, when it is malformed.
    // `watch`: whether namespace declarations are watched (see watchNamespaces). readElement reads
    // elements whose children are unprefixed, for which a declaration changes nothing.
    template <bool watch>
    inline std::size_t _readAttributes(std::size_t i, bool& empty, const char*& reason);
    // "<name>" + character data + "</name>" at `at`: where it ends, or kNotRead.
    inline std::size_t _textElementAt(std::size_t at, std::string_view name, std::string_view& raw,
                                      bool& plain) const noexcept;
    static constexpr std::size_t kNotRead = static_cast<std::size_t>(-1);
    inline Token _endTag(std::size_t at) noexcept;
    Token _characterData();
    Token _otherMarkup(std::size_t at) noexcept;
    Token _instruction(std::size_t at) noexcept;
    Token _exclamation(std::size_t at) noexcept;
    bool _plainAttributes(std::string_view text) const noexcept;

    static constexpr std::size_t kCheckStep = std::size_t{1} << 20;

    const char* _text;
    std::size_t _size;     // what the scan reads: checked for NUL bytes from _checkFrom on
    std::size_t _arrived;  // of a growing text; the rest is shown to the scan as it needs it
    std::size_t _checkFrom = 0;
    std::size_t _position = 0;
    std::size_t _tokenBegin = 0;
    std::string_view _name;
    std::string_view _value;
    std::vector<Attribute> _attributes;  // the first _attributeCount are those of the last start tag
    std::size_t _attributeCount = 0;
    std::vector<std::string_view> _open;  // names of the open elements
    bool _pendingEnd = false;
    bool _rootSeen = false;
    const xml::NamespaceNames* _names = nullptr;
    bool _renamingDeclared = false;
    bool _unsupported = false;
    const char* _reason = nullptr;
    Refill _refill;         // set while more text may come
    bool _starved = false;  // the last token ran into the end of a text that may grow
    // Where skipTo() moved a copy, and the elements open there; see join().
    std::size_t _skippedTo = static_cast<std::size_t>(-1);
    std::vector<std::string_view> _openAtSkip;
    // Of the window over a source; shared by copies, which a window does not support.
    std::shared_ptr<Window> _window;
};

namespace detail {

// The character classes of the markup, as XmlDocument's parser draws them: a name starts with a letter,
// "_", ":" or any byte of a multi-byte character, and goes on with those, digits, "-" and ".". White
// space is only the space, tab, line feed and carriage return.
enum CharClass : std::uint8_t { kSpace = 1, kNameStart = 2, kName = 4 };

struct CharClasses {
    std::uint8_t of[256];
    constexpr CharClasses() : of() {
        for (unsigned c = 0; c < 256; ++c) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (letter || c == '_' || c == ':' || c >= 0x80) of[c] = kNameStart | kName;
            if ((c >= '0' && c <= '9') || c == '-' || c == '.') of[c] = kName;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') of[c] = kSpace;
        }
    }
};

inline constexpr CharClasses kClasses{};

inline bool is(char c, CharClass charClass) noexcept {
    return (kClasses.of[static_cast<unsigned char>(c)] & charClass) != 0;
}

// Eight bytes at a time, with the byte-scan kernel's word masks: exact up to and including the lowest
// matching byte, which is all that the searches below look at.
using byte_scan::broadcast;
using byte_scan::load8;
inline std::uint64_t matches(std::uint64_t word, std::uint64_t pattern) noexcept {
    return byte_scan::equalBytesToFirst(word, pattern);
}
constexpr bool kWordAtATime = std::endian::native == std::endian::little;

// The length of [p, end) up to its first `stop` byte (or all of it), and whether a `flag` or `otherFlag`
// byte comes before that point.
[[gnu::always_inline]] inline std::size_t scanUntil(const char* p, const char* end, char stop, char flag,
                                                    char otherFlag, bool& flagged) noexcept {
    const char* q = p;
    bool seen = false;
    if constexpr (kWordAtATime) {
        const std::uint64_t stops = broadcast(stop);
        const std::uint64_t flags = broadcast(flag);
        const std::uint64_t otherFlags = broadcast(otherFlag);
        for (; end - q >= 8; q += 8) {
            const std::uint64_t word = load8(q);
            const std::uint64_t found = matches(word, stops);
            const std::uint64_t marked = matches(word, flags) | matches(word, otherFlags);
            if (found != 0) {
                flagged = seen || (marked & ((found & (~found + 1)) - 1)) != 0;
                return static_cast<std::size_t>(q - p) + (static_cast<std::size_t>(std::countr_zero(found)) >> 3);
            }
            seen = seen || marked != 0;
        }
    }
    for (; q < end && *q != stop; ++q) seen = seen || *q == flag || *q == otherFlag;
    flagged = seen;
    return static_cast<std::size_t>(q - p);
}

// The end of the run of name characters that starts at p (at most `end`): sixteen bytes at a time
// where there are that many, for the long prefixed names of some formats.
[[gnu::always_inline]] inline std::size_t nameLength(const char* p, const char* end) noexcept {
    const char* q = p;
    // Most names are a few characters long: those end before a block is worth loading.
    for (const char* quick = end - q > 4 ? q + 4 : end; q < quick; ++q) {
        if (!is(*q, kName)) return static_cast<std::size_t>(q - p);
    }
    q = byte_scan::skipNameBlocks(q, end);
    while (q < end && is(*q, kName)) ++q;
    return static_cast<std::size_t>(q - p);
}

// Names are short: compared in place rather than through memcmp.
inline bool sameName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace detail

inline XmlScanner::Token XmlScanner::next() {
    const std::size_t tokenStart = _position;
    const Token token = _next();
    if (token == Token::unsupported && _starved) return _nextAfterRefill(tokenStart);
    return token;
}

inline XmlScanner::Token XmlScanner::_next() {
    if (_pendingEnd) {
        _pendingEnd = false;
        _open.pop_back();
        return Token::elementEnd;  // of the empty element; its name is still in name()
    }
    if (_position >= _size) return _finish();  // also after a failure
    if (_text[_position] != '<') return _characterData();
    const std::size_t at = _position;
    const char c = at + 1 < _size ? _text[at + 1] : '\0';
    if (detail::is(c, detail::kNameStart)) return _startTag(at);
    if (c == '/') return _endTag(at);
    return _otherMarkup(at);
}

inline XmlScanner::Token XmlScanner::_startTag(std::size_t at) {
    using detail::is;
    if (_open.empty() && _rootSeen) return _fail("a second document element");
    std::size_t i = at + 1 + detail::nameLength(_text + at + 1, _text + _size);
    if (i >= _size) return _fail("text ends inside a start tag");
    _name = std::string_view(_text + at + 1, i - at - 1);
    bool empty = false;
    const char* reason = nullptr;
    i = _readAttributes<true>(i, empty, reason);
    if (i == kNotRead) return _fail(reason);
    _rootSeen = true;
    _open.push_back(_name);
    _pendingEnd = empty;
    _tokenBegin = at;
    _position = i;
    return Token::elementStart;
}

template <bool watch>
[[gnu::always_inline]] inline std::size_t XmlScanner::_readAttributes(std::size_t i, bool& empty, const char*& reason) {
    using detail::is;
    const char* const text = _text;
    const std::size_t size = _size;
    auto fail = [&](const char* why) {
        reason = why;
        return kNotRead;
    };
    _attributeCount = 0;
    // After the name and after each attribute value: the end of the tag, or white space and then an
    // attribute or the end.
    for (char c = text[i];;) {
        if (c == '>') return i + 1;
        if (c == '/') {
            if (i + 1 >= size || text[i + 1] != '>') return fail("\"/\" not followed by \">\" in a start tag");
            empty = true;
            return i + 2;
        }
        if (!is(c, detail::kSpace)) return fail("unexpected character in a start tag");
        do ++i;
        while (i < size && is(text[i], detail::kSpace));
        if (i >= size) return fail("text ends inside a start tag");
        c = text[i];
        if (c == '>' || c == '/') continue;
        if (!is(c, detail::kNameStart)) return fail("unexpected character in a start tag");
        const char first = c;
        const std::size_t nameBegin = i;
        i += 1 + detail::nameLength(text + i + 1, text + size);
        const std::string_view name(text + nameBegin, i - nameBegin);
        while (i < size && is(text[i], detail::kSpace)) ++i;
        if (i >= size || text[i] != '=') return fail("attribute without \"=\"");
        ++i;
        while (i < size && is(text[i], detail::kSpace)) ++i;
        if (i >= size || (text[i] != '"' && text[i] != '\'')) return fail("attribute value without quotes");
        const char quote = text[i++];
        const std::size_t valueBegin = i;
        bool reference = false;
        i += detail::scanUntil(text + i, text + size, quote, '&', '&', reference);
        if (i + 1 >= size) return fail("text ends inside a start tag");
        if (_attributeCount == _attributes.size()) _attributes.emplace_back();
        // Member by member: a whole-struct copy from a temporary stalls on reading back its halves.
        Attribute& attribute = _attributes[_attributeCount++];
        attribute.name = name;
        attribute.value = std::string_view(text + valueBegin, i - valueBegin);
        attribute.plain = !reference;
        // Declarations are few and start with "x": the common attribute pays one comparison.
        if (watch && first == 'x' && _names != nullptr && _names->renames(name, attribute.value))
            _renamingDeclared = true;
        c = text[++i];
        if (is(c, detail::kNameStart)) return fail("attributes not separated by white space");
    }
}

inline XmlScanner::Token XmlScanner::_endTag(std::size_t at) noexcept {
    using detail::is;
    if (_open.empty()) return _fail("end tag without a start tag");
    std::size_t i = at + 2;
    while (i < _size && is(_text[i], detail::kName)) ++i;
    const std::string_view name(_text + at + 2, i - at - 2);
    if (!detail::sameName(name, _open.back())) return _fail("end tag that does not match the start tag");
    while (i < _size && is(_text[i], detail::kSpace)) ++i;
    if (i >= _size || _text[i] != '>') return _fail("end tag without \">\"");
    _open.pop_back();
    _name = name;
    _tokenBegin = at;
    _position = i + 1;
    return Token::elementEnd;
}

inline bool XmlScanner::readTextElement(std::string_view name, std::string_view& raw, bool& plain) noexcept {
    if (_pendingEnd || _unsupported || _open.empty()) return false;
    const std::size_t after = _textElementAt(_position, name, raw, plain);
    if (after == kNotRead) return false;
    _name = std::string_view(_text + after - name.size() - 1, name.size());
    _tokenBegin = after - name.size() - 3;
    _position = after;
    return true;
}

inline std::size_t XmlScanner::_textElementAt(std::size_t at, std::string_view name, std::string_view& raw,
                                              bool& plain) const noexcept {
    const std::size_t n = name.size();
    const std::size_t textBegin = at + n + 2;
    if (textBegin >= _size || _text[at] != '<' || _text[at + n + 1] != '>' ||
        !detail::sameName(std::string_view(_text + at + 1, n), name))
        return kNotRead;
    bool special = false;
    const std::size_t i = textBegin + detail::scanUntil(_text + textBegin, _text + _size, '<', '&', '\r', special);
    if (i + n + 3 > _size || _text[i + 1] != '/' || _text[i + n + 2] != '>' ||
        !detail::sameName(std::string_view(_text + i + 2, n), name))
        return kNotRead;
    raw = std::string_view(_text + textBegin, i - textBegin);
    plain = !special;
    return i + n + 3;
}

inline bool XmlScanner::readElement(std::string_view name, std::string_view child, std::string_view& raw, bool& plain,
                                    bool& hasChild) {
    if (_pendingEnd || _unsupported || _open.empty()) return false;
    const std::size_t at = _position;
    const std::size_t n = name.size();
    // The name ends where `name` does: a longer one is another element's.
    if (at + n + 1 >= _size || _text[at] != '<' || !detail::sameName(std::string_view(_text + at + 1, n), name) ||
        detail::is(_text[at + n + 1], detail::kName))
        return false;
    bool empty = false;
    const char* reason = nullptr;
    std::size_t end = _readAttributes<false>(at + n + 1, empty, reason);
    if (end == kNotRead) return false;
    std::size_t tokenBegin = at;
    if (!empty) {
        tokenBegin = _textElementAt(end, child, raw, plain);
        if (tokenBegin == kNotRead) return false;
        end = tokenBegin + n + 3;
        if (end > _size || _text[tokenBegin] != '<' || _text[tokenBegin + 1] != '/' || _text[end - 1] != '>' ||
            !detail::sameName(std::string_view(_text + tokenBegin + 2, n), name))
            return false;
    }
    hasChild = !empty;
    _name = std::string_view(_text + at + 1, n);
    _tokenBegin = tokenBegin;
    _position = end;
    return true;
}

inline bool XmlScanner::readEndTag() noexcept {
    if (_pendingEnd || _open.empty()) return false;  // after a failure _position is at the end
    const std::string_view open = _open.back();
    const std::size_t at = _position;
    const std::size_t after = at + open.size() + 3;
    if (after > _size || _text[at] != '<' || _text[at + 1] != '/' || _text[after - 1] != '>' ||
        !detail::sameName(std::string_view(_text + at + 2, open.size()), open))
        return false;
    _open.pop_back();
    _name = open;
    _tokenBegin = at;
    _position = after;
    return true;
}

namespace xml {

// Character data or an attribute value as written -> its text as XmlDocument gives it: the five
// predefined entities and decimal and hexadecimal character references decoded, anything else left as
// written (unknown entities, incomplete references), and the text cut at a decoded NUL. The result is the
// input itself when it holds no "&", else a view of `scratch`.
inline std::string_view decodeReferences(std::string_view raw, std::string& scratch);

// Whether the text holds a "&": most attribute values and texts hold none and need no decoding.
inline bool hasReference(std::string_view raw) noexcept {
    for (const char c : raw) {
        if (c == '&') return true;
    }
    return false;
}

std::string_view decodeReferencesSlowly(std::string_view raw, std::string& scratch);

inline std::string_view decodeReferences(std::string_view raw, std::string& scratch) {
    return hasReference(raw) ? decodeReferencesSlowly(raw, scratch) : raw;
}

}  // namespace xml

}  // namespace kelvo
