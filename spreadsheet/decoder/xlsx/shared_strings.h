#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbers.h"
#include "core/string_table.h"
#include "core/xml_document.h"
#include "core/xml_scanner.h"
#include "core/zip_archive.h"
#include "spreadsheet/decoder/read_tuning.h"
#include "spreadsheet/decoder/xlsx/package.h"

namespace kelvo {

// The shared strings part `name` of the archive, read as `reading` says (streamed unless the part
// needs the tree, see XmlScanner): the text of every "si" item, in document order. Empty when the
// archive has no such part. A big part is inflated on a second thread when `secondThreadFree`; with
// ReadTuning::boundedMemory the part is read through the scanner's window.
StringTable readXlsxSharedStrings(const ZipArchive& archive, const std::string& name, const detail::ReadTuning& tuning,
                                  bool secondThreadFree);

// Reads the items of a shared strings part from the scanner into `strings`; false when the part
// needs the tree reading (nested items, or what the scanner leaves to the tree). `partBytes` is the
// size of the whole part. `window`: the scanner is a window over the part, let move on as it reads.
bool streamXlsxSharedStrings(XmlScanner& scanner, std::size_t partBytes, StringTable& strings, bool window = false);

// The items of a shared strings part read from its tree.
StringTable xlsxSharedStringsOfTree(const XmlDocument& document);

// The text of an item: the "t" children of an "si" (or of the "is" of an inline-string cell) and the
// "t" children of its "r" runs, in order, with their "_xHHHH_" escapes replaced. Phonetic runs and
// anything else are left out. `scratch` is reused between calls.
std::string xlsxItemText(pugi::xml_node item, std::string& scratch);

namespace xlsx_detail {

// Appends the text with every "_xHHHH_" escape replaced by its UTF-16 code unit, in one pass from the
// left (the output is not scanned again). An escaped surrogate pair gives one character; a lone
// escaped surrogate gives U+FFFD.
void appendUnescaped(std::string_view text, std::string& out);
std::string unescaped(std::string_view text);

// Appends one direct text child of an element, as the tree reading joins them: references decoded,
// each "\r\n" as "\n".
void appendTextPiece(std::string_view raw, std::string& out, std::string& scratch);

// Appends the content of one CDATA section of an element, as the tree reading joins it: as written
// (it holds no references), each "\r\n" as "\n".
void appendCdataPiece(std::string_view raw, std::string& out);

// The direct text children of the element (CDATA sections included) joined, each "\r\n" as "\n". Usually a view of the
// one text child; built in `scratch` only when there are several or one holds a carriage return.
std::string_view elementText(pugi::xml_node element, std::string& scratch);

// What an open element is to the streamed readers of strings and cells.
enum Role : std::uint8_t {
    kOther,     // nothing read below it
    kItem,      // a shared string "si", or the first "is" of an inline-string cell
    kItemText,  // a "t" child of an item: its direct text is read
    kRun,       // an "r" child of an item
    kRunText,   // a "t" child of a run: its direct text is read
    kValue,     // the first "v" of a cell: its direct text is read
};

// Names and attribute values are short: compared in place rather than through memcmp.
template <std::size_t N>
bool isText(std::string_view text, const char (&literal)[N]) noexcept {
    if (text.size() != N - 1) return false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (text[i] != literal[i]) return false;
    }
    return true;
}

template <std::size_t N>
bool isText(const std::optional<std::string_view>& text, const char (&literal)[N]) noexcept {
    return text && isText(*text, literal);
}

inline Role roleBelow(Role parent, std::string_view name) noexcept {
    if (parent == kItem) return isText(name, "t") ? kItemText : isText(name, "r") ? kRun : kOther;
    if (parent == kRun && isText(name, "t")) return kRunText;
    return kOther;
}

// Character data without references or carriage returns: its text is the data as written.
inline bool plainText(std::string_view raw) noexcept {
    bool special = false;
    detail::scanUntil(raw.data(), raw.data() + raw.size(), '\0', '&', '\r', special);
    return !special;
}

// The text of an element's direct text children, gathered without a copy in the usual case of one
// piece without references or carriage returns.
class ElementText {
public:
    explicit ElementText(std::string& buffer) : _buffer(buffer) {}
    // `plain`: known to hold no "&" and no carriage return.
    void add(std::string_view raw, std::string& scratch, bool plain = false) {
        if (_pieces++ == 0 && (plain || plainText(raw))) {
            _view = raw;
            return;
        }
        if (!_inBuffer) {
            _buffer.assign(_view);
            _inBuffer = true;
        }
        appendTextPiece(raw, _buffer, scratch);
    }
    // The content of a CDATA section, which holds no references.
    void addCdata(std::string_view raw) {
        if (_pieces++ == 0 && raw.find('\r') == std::string_view::npos) {
            _view = raw;
            return;
        }
        if (!_inBuffer) {
            _buffer.assign(_view);
            _inBuffer = true;
        }
        appendCdataPiece(raw, _buffer);
    }
    std::string_view text() const noexcept { return _inBuffer ? std::string_view(_buffer) : _view; }

private:
    std::string& _buffer;
    std::string_view _view;
    int _pieces = 0;
    bool _inBuffer = false;
};

}  // namespace xlsx_detail

}  // namespace kelvo
