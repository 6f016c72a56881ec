#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "core/limits.h"
#include "core/xml_namespaces.h"

namespace kelvo {

// A parsed XML part of a workbook package.
//
// The tree keeps what the workbook decoders look at: names exactly as written (prefix included),
// entity and character references decoded, line ends and attribute white space untouched,
// white-space-only text kept as text nodes, and comments, processing instructions, CDATA sections
// and the DOCTYPE as nodes of their own kinds. Custom entities are never expanded: a reference to
// one stays in the text literally.
//
// Node handles and the string views taken from them point into the document and live as long as
// it does (moving the document keeps them valid).
class XmlDocument {
public:
    // Parses the text, which must already be decoded UTF-8 (no conversion is applied, whatever the
    // XML declaration says). Malformed XML throws std::runtime_error naming the part, the byte
    // offset and the parser's description of the fault. A text whose tree would exceed
    // `maxTreeBytes` (estimated as in core/limits.h) is refused before it is parsed.
    static XmlDocument parse(std::string text, std::string_view partName,
                             std::uint64_t maxTreeBytes = limits::kMaxXmlTreeBytes);

    ~XmlDocument();
    XmlDocument(XmlDocument&& other) noexcept;
    XmlDocument& operator=(XmlDocument&& other) noexcept;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Renames the elements (and, when `attributes`, the prefixed attributes) of the namespaces of
    // `names` that are bound to another prefix than the reader's, to the reader's names: "x:row" under
    // xmlns:x="<SpreadsheetML>" becomes "row". Declarations stay as they are.
    void renameByNamespace(const xml::NamespaceNames& names, bool attributes);

    // The document node: its children are the document element and any top-level comments,
    // processing instructions, declaration and DOCTYPE.
    pugi::xml_node root() const;

private:
    struct State;

    explicit XmlDocument(std::unique_ptr<State> state);

    std::unique_ptr<State> _state;
};

// Lookups over the tree. Every qualified name is matched exactly as written, prefix included; a
// name given as std::string_view must outlive the range that is built from it.
namespace xml {

// The pugixml options of XmlDocument::parse, for parsing pieces of a part the same way. No
// parse_eol and no attribute white-space conversion: the decoders see line ends and attribute
// values exactly as written. White-space-only text is kept because "has any child node" counts it.
inline constexpr unsigned kParseOptions = pugi::parse_escapes | pugi::parse_ws_pcdata | pugi::parse_cdata |
                                          pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                                          pugi::parse_doctype;

inline bool isElementNamed(pugi::xml_node node, std::string_view qname) noexcept {
    if (node.type() != pugi::node_element) {
        return false;
    }
    const char* name = node.name();
    for (const char c : qname) {
        if (*name == '\0' || *name != c) {
            return false;
        }
        ++name;
    }
    return *name == '\0';
}

// The decoders' three kinds of child node. A CDATA section is "other": readers that take its
// character data as text (the XLSX cell and string rules) look at node.type().
enum class NodeKind { element, text, other };

inline NodeKind kind(pugi::xml_node node) noexcept {
    switch (node.type()) {
        case pugi::node_element:
            return NodeKind::element;
        case pugi::node_pcdata:
            return NodeKind::text;
        default:
            return NodeKind::other;
    }
}

// Any child node at all: element, text (white space included), comment, CDATA or instruction.
inline bool hasChildNodes(pugi::xml_node node) noexcept { return static_cast<bool>(node.first_child()); }

// The attribute with this qualified name, or nothing.
inline std::optional<std::string_view> attribute(pugi::xml_node element, std::string_view qname) noexcept {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        const char* name = a.name();
        std::size_t i = 0;
        while (i < qname.size() && name[i] != '\0' && name[i] == qname[i]) {
            ++i;
        }
        if (i == qname.size() && name[i] == '\0') {
            return std::string_view(a.value());
        }
    }
    return std::nullopt;
}

// The attribute with this local name in this namespace, its prefix resolved through the xmlns
// declarations on the element and its ancestors (the nearest wins). An unprefixed attribute is in
// no namespace (a default namespace does not apply to attributes), so it matches only an empty URI.
std::optional<std::string_view> attributeNS(pugi::xml_node element, std::string_view localName,
                                            std::string_view namespaceUri);

// Document-order walks over element nodes with one qualified name. Iterative, so that deeply
// nested documents cannot exhaust the stack.
class NamedNodeIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = pugi::xml_node;
    using difference_type = std::ptrdiff_t;
    using pointer = const pugi::xml_node*;
    using reference = const pugi::xml_node&;

    NamedNodeIterator() = default;
    NamedNodeIterator(pugi::xml_node scope, std::string_view qname, bool descend) noexcept
        : _scope(scope), _node(scope), _qname(qname), _descend(descend) {
        _advance(true);
    }

    reference operator*() const noexcept { return _node; }
    pointer operator->() const noexcept { return &_node; }
    NamedNodeIterator& operator++() noexcept {
        _advance(false);
        return *this;
    }
    NamedNodeIterator operator++(int) noexcept {
        NamedNodeIterator old = *this;
        _advance(false);
        return old;
    }
    friend bool operator==(const NamedNodeIterator& a, const NamedNodeIterator& b) noexcept {
        return a._node == b._node;
    }

private:
    // Pre-order successor of _node that stays inside _scope, or the null node.
    pugi::xml_node _nextInScope(bool first) const noexcept {
        if (!_descend) {
            return first ? _scope.first_child() : _node.next_sibling();
        }
        if (pugi::xml_node child = _node.first_child()) {
            return child;
        }
        for (pugi::xml_node n = _node; n != _scope; n = n.parent()) {
            if (pugi::xml_node sibling = n.next_sibling()) {
                return sibling;
            }
        }
        return {};
    }

    void _advance(bool first) noexcept {
        do {
            _node = _nextInScope(first);
            first = false;
        } while (_node && !isElementNamed(_node, _qname));
    }

    pugi::xml_node _scope;
    pugi::xml_node _node;
    std::string_view _qname;
    bool _descend = false;
};

struct NamedNodeRange {
    NamedNodeIterator first;
    NamedNodeIterator begin() const noexcept { return first; }
    NamedNodeIterator end() const noexcept { return {}; }
};

// Child elements of `node` with this qualified name, in order.
inline NamedNodeRange children(pugi::xml_node node, std::string_view qname) noexcept {
    return {NamedNodeIterator(node, qname, false)};
}

// Descendant elements of `node` (not `node` itself) with this qualified name, in document order.
inline NamedNodeRange descendants(pugi::xml_node node, std::string_view qname) noexcept {
    return {NamedNodeIterator(node, qname, true)};
}

// The first child element with this qualified name, or the null node.
inline pugi::xml_node firstChild(pugi::xml_node node, std::string_view qname) noexcept {
    return *NamedNodeIterator(node, qname, false);
}

// The first descendant element with this qualified name in document order, or the null node.
inline pugi::xml_node firstDescendant(pugi::xml_node node, std::string_view qname) noexcept {
    return *NamedNodeIterator(node, qname, true);
}

}  // namespace xml

}  // namespace kelvo
