#include "spreadsheet/decoder/xlsx/shared_strings.h"

#include <algorithm>
#include <utility>

#include "core/limits.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace kelvo {
namespace xlsx_detail {
namespace {

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 code unit of an escape "_xHHHH_" at `at`, or -1.
int escapeAt(std::string_view text, std::size_t at) noexcept {
    if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hexValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isNamed(pugi::xml_node node, char name) noexcept {
    const char* n = node.name();
    return node.type() == pugi::node_element && n[0] == name && n[1] == '\0';
}

}  // namespace

void appendUnescaped(std::string_view text, std::string& out) {
    std::size_t at = text.find("_x");
    if (at == std::string_view::npos) {
        out += text;
        return;
    }
    out.append(text.data(), at);
    while (at < text.size()) {
        int unit = text[at] == '_' ? escapeAt(text, at) : -1;
        if (unit < 0) {
            out += text[at++];
            continue;
        }
        at += 7;
        char32_t c = static_cast<char32_t>(unit);
        if (c >= 0xD800 && c <= 0xDBFF) {
            int low = escapeAt(text, at);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                at += 7;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(c, out);
    }
}

std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendUnescaped(text, out);
    return out;
}

void appendTextPiece(std::string_view raw, std::string& out, std::string& scratch) {
    const std::string_view text = xml::decodeReferences(raw, scratch);
    if (text.find('\r') == std::string_view::npos) {
        out += text;
        return;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
        out += text[at];
    }
}

void appendCdataPiece(std::string_view raw, std::string& out) {
    if (raw.find('\r') == std::string_view::npos) {
        out += raw;
        return;
    }
    for (std::size_t at = 0; at < raw.size(); ++at) {
        if (raw[at] == '\r' && at + 1 < raw.size() && raw[at + 1] == '\n') continue;
        out += raw[at];
    }
}

std::string_view elementText(pugi::xml_node element, std::string& scratch) {
    // Character data in CDATA sections is text like any other; the tree has it already unescaped.
    auto isText = [](pugi::xml_node node) {
        return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
    };
    pugi::xml_node first = element.first_child();
    while (first && !isText(first)) first = first.next_sibling();
    if (!first) return {};
    pugi::xml_node next = first.next_sibling();
    while (next && !isText(next)) next = next.next_sibling();
    std::string_view firstText = first.value();
    if (!next && firstText.find('\r') == std::string_view::npos) return firstText;
    scratch.clear();
    for (pugi::xml_node child = first; child; child = child.next_sibling()) {
        if (!isText(child)) continue;
        std::string_view text = child.value();
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;  // keep the "\n"
            scratch += text[at];
        }
    }
    return scratch;
}

}  // namespace xlsx_detail

using namespace xlsx_detail;

std::string xlsxItemText(pugi::xml_node item, std::string& scratch) {
    std::string text;
    for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
        if (isNamed(child, 't')) {
            appendUnescaped(elementText(child, scratch), text);
        } else if (isNamed(child, 'r')) {
            for (pugi::xml_node t : xml::children(child, "t")) appendUnescaped(elementText(t, scratch), text);
        }
    }
    return text;
}

StringTable xlsxSharedStringsOfTree(const XmlDocument& document) {
    StringTable strings;
    std::string scratch;
    for (pugi::xml_node si : xml::descendants(document.root(), "si")) strings.push_back(xlsxItemText(si, scratch));
    return strings;
}

namespace {

// The shared strings are every "si" element of the part, at any depth, in document order. Nested
// items (an "si" inside another) are left to the tree reading. Each token is copied from as it is
// read, so with `slide` the window over the part moves on before the next (a test per token that the
// reading of a whole text is spared).
template <bool slide>
bool streamItems(XmlScanner& scanner, std::size_t partBytes, StringTable& strings) {
    std::vector<Role> roles;
    std::size_t itemDepth = 0;  // depth of the open "si", 0 when none is open
    std::string piece;
    std::string decodeScratch;
    std::string unescapeScratch;
    // The text with its escapes replaced; most texts have none and are given back as they are.
    auto unescapedText = [&](std::string_view text) -> std::string_view {
        if (text.find("_x") == std::string_view::npos) return text;
        unescapeScratch.clear();
        appendUnescaped(text, unescapeScratch);
        return unescapeScratch;
    };
    // Names are matched as written: a part that binds SpreadsheetML to a prefix is read as a tree.
    scanner.watchNamespaces(&xlsxNamespaces());
    for (;;) {
        if constexpr (slide) scanner.release();
        switch (scanner.next()) {
            case XmlScanner::Token::elementStart: {
                const Role parent = roles.empty() ? kOther : roles.back();
                if (scanner.depth() == 1) {
                    if (scanner.renamingDeclared()) return false;
                    // Room for the strings the part announces, within what its size can hold.
                    std::optional<std::string_view> count = scanner.attribute("uniqueCount");
                    std::optional<std::int64_t> announced = count ? shortWhole(*count) : std::nullopt;
                    if (announced && *announced > 0)
                        strings.reserve(std::min<std::size_t>(static_cast<std::size_t>(*announced), partBytes / 9));
                }
                if (isText(scanner.name(), "si")) {
                    if (itemDepth != 0) return false;
                    // Most items are "<si><t>text</t></si>".
                    std::string_view raw;
                    bool plain = false;
                    if (scanner.readTextElement("t", raw, plain)) {
                        if (!plain) {
                            piece.clear();
                            appendTextPiece(raw, piece, decodeScratch);
                            raw = piece;
                        }
                        strings.push_back(unescapedText(raw));
                        if (scanner.readEndTag()) break;
                    } else {
                        strings.push_back({});
                    }
                    itemDepth = scanner.depth();
                    roles.push_back(kItem);
                    break;
                }
                const Role role = roleBelow(parent, scanner.name());
                if (role == kItemText || role == kRunText) piece.clear();
                roles.push_back(role);
                break;
            }
            case XmlScanner::Token::elementEnd: {
                const Role role = roles.back();
                roles.pop_back();
                if (role == kItemText || role == kRunText) {
                    strings.appendToLast(unescapedText(piece));  // the open item is the table's last text
                } else if (role == kItem) {
                    itemDepth = 0;
                }
                break;
            }
            case XmlScanner::Token::text:
                if (!roles.empty() && (roles.back() == kItemText || roles.back() == kRunText))
                    appendTextPiece(scanner.value(), piece, decodeScratch);
                break;
            case XmlScanner::Token::cdata:
                if (!roles.empty() && (roles.back() == kItemText || roles.back() == kRunText))
                    appendCdataPiece(scanner.value(), piece);
                break;
            case XmlScanner::Token::end:
                return !scanner.renamingDeclared();
            case XmlScanner::Token::unsupported:
                return false;
            default:
                break;
        }
    }
}

}  // namespace

bool streamXlsxSharedStrings(XmlScanner& scanner, std::size_t partBytes, StringTable& strings, bool window) {
    return window ? streamItems<true>(scanner, partBytes, strings) : streamItems<false>(scanner, partBytes, strings);
}

StringTable readXlsxSharedStrings(const ZipArchive& archive, const std::string& name, const detail::ReadTuning& tuning,
                                  bool secondThreadFree) {
    // An item's text is never longer than its markup, and a part is never longer than an entry.
    static_assert(limits::kMaxEntryBytes <= StringTable::kMaxBytes);
    StringTable strings;
    std::optional<std::string> text;
    if (!tuning.stream) {
        std::optional<std::string> bytes = archive.read(name);
        if (!bytes) return strings;
        text = decodeUtf8(std::move(*bytes), name);
    } else {
        text = streamXlsxPart(archive, name, tuning.pieceBytes, secondThreadFree, tuning.boundedMemory,
                              [&](XmlScanner& scanner, std::size_t partBytes) {
                                  return streamXlsxSharedStrings(scanner, partBytes, strings, tuning.boundedMemory);
                              });
        if (!text) return strings;  // read, or no such part
    }
    // Strings read before the scanner gave up are read again from the tree.
    return xlsxSharedStringsOfTree(parseXlsxPart(std::move(*text), name));
}

}  // namespace kelvo
