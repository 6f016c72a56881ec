#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// Reads a large XML part as a stream, so that a decoder can take the elements it needs one at a
// time (parsing each with pugixml into a small document) instead of parsing the whole part into one
// tree. The text is read from `source` in slices and never held whole.
//
// The scanner steps from tag to tag through the text outside the elements a caller takes whole
// ("captured" elements). Everything outside captures (the "frame" of the document: its prolog,
// the elements around the captured ones and their other content) is kept, with each captured
// element replaced by an empty element, and parsed with XmlDocument::parse when the text ends. A
// captured element is parsed by its caller. So the part is well-formed for XmlDocument::parse
// exactly when the frame and every captured element are, and each captured element parses the same
// alone as inside the whole document: the text is split only where pugixml would start or end an
// element.
//
// Whatever the scanner cannot vouch for makes it throw Fallback, telling the caller to parse the
// part as a whole instead (which also gives the exact error of a malformed part): malformed UTF-8,
// a NUL byte, a DOCTYPE, unbalanced tags, an element named in `unnestable` inside a captured
// element, a malformed frame, or any error of the source. A leading byte-order mark is dropped, as
// decodeUtf8 does.
class XmlStreamScanner {
public:
    // Fills up to `size` bytes of `buffer` and gives their number; 0 only at the end of the text.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    class Fallback : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    enum class Token { startTag, endTag, end };

    XmlStreamScanner(Source source, std::string partName, std::vector<std::string> unnestable);
    ~XmlStreamScanner();
    XmlStreamScanner(const XmlStreamScanner&) = delete;
    XmlStreamScanner& operator=(const XmlStreamScanner&) = delete;

    // Moves to the next start or end tag outside captured elements; the text before it (text,
    // comments, instructions) belongs to the frame. After Token::end, call finish().
    Token next();

    // The current tag's qualified name, its whole text ("<a b='1'>") and whether it closes itself.
    // Valid until the next call.
    std::string_view name() const noexcept { return _name; }
    std::string_view tag() const noexcept;
    bool selfClosing() const noexcept { return _selfClosing; }
    // How many elements enclose the current tag's element (0 for the document element); an end tag
    // has the depth of its start tag.
    std::size_t depth() const noexcept { return _open.size(); }

    // Right after next() gave a start tag: takes that element whole, and after it the elements of
    // the same name that follow with nothing but white space between, while the text taken stays
    // below `maxBytes` (so 0 takes one element). Gives their text, white space between included, to
    // be parsed in place by the caller (it is valid until the next call).
    std::span<char> captureRun(std::size_t maxBytes);

    // For a caller that reads the element of the current start tag straight from the text: the
    // text from that tag on, as far as it has been read; readMore() reads on (false at the end of
    // the text); skipElement() then takes the element, of the given length, out of the frame. The
    // caller must vouch that XmlDocument::parse would accept the element. At least
    // kReadableAfterEnd bytes of unspecified content may be read after the text's end, for readers
    // that look at a block of bytes at a time.
    static constexpr std::size_t kReadableAfterEnd = 64;
    std::string_view elementText() const noexcept { return {_buffer.get() + _pos, _end - _pos}; }
    bool readMore() { return _refill(); }
    void skipElement(std::size_t length);

    // At the end of the text: parses the frame, throwing Fallback when it is not well-formed.
    void finish();

private:
    [[noreturn]] void _fallback(const std::string& why) const;
    std::size_t _available() const noexcept;
    bool _refill();
    bool _ensure(std::size_t relative, std::size_t count);
    std::size_t _find(std::size_t relative, char c);
    std::size_t _findSequence(std::size_t relative, std::string_view sequence);
    std::size_t _startTagEnd(std::size_t relative);
    std::size_t _nameEnd(std::size_t relative) const noexcept;
    std::size_t _skipMarkup(std::size_t relative, bool captured);
    std::size_t _capturedElementEnd(std::size_t relative);
    bool _isUnnestable(std::string_view name) const noexcept;
    void _commitPending();
    void _replaceInFrame();

    Source _source;
    std::string _partName;
    std::vector<std::string> _unnestable;
    std::uint64_t _unnestableLengths = 0;  // bit n: some unnestable name has n characters

    std::unique_ptr<char[]> _buffer;
    std::size_t _capacity = 0;
    std::size_t _pos = 0;        // start of the text not yet handed on
    std::size_t _end = 0;        // end of the text read so far
    std::size_t _validated = 0;  // end of the text checked to be UTF-8 without NUL
    bool _sourceDone = false;
    bool _started = false;

    std::string _frame;
    std::vector<std::string> _open;  // names of the frame's open elements
    std::string _name;
    std::size_t _tagLength = 0;  // of the current tag, from _pos
    bool _selfClosing = false;
    bool _pending = false;  // a start tag was given and is neither committed nor captured
};

}  // namespace kelvo
