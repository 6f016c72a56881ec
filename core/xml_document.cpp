/*
 * Parses XML into a pugixml tree, after refusing text whose markup would make too large a tree,
 * and keeps the text alive beside the tree that points into it. A later pass can rewrite prefixes
 * according to namespace URIs; it walks the elements once with a stack of the declarations in
 * scope. The attribute lookup keeps no such stack: it resolves a prefix by climbing from the
 * element through its ancestors.
 */
#include "core/xml_document.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "kelvo/error.h"

namespace kelvo {

namespace {

// Searches from the element outwards, so the nearest declaration of a prefix wins. The prefixes
// "xml" and "xmlns" are bound by the XML namespaces standard itself and need no declaration.
std::optional<std::string_view> namespaceOf(pugi::xml_node element, std::string_view prefix) {
    if (prefix == "xml") {
        return "http://www.w3.org/XML/1998/namespace";
    }
    if (prefix == "xmlns") {
        return "http://www.w3.org/2000/xmlns/";
    }
    for (pugi::xml_node n = element; n.type() == pugi::node_element; n = n.parent()) {
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            if (name.size() == prefix.size() + 6 && name.starts_with("xmlns:") && name.substr(6) == prefix) {
                const std::string_view uri = a.value();
                // An empty value undeclares the prefix.
                return uri.empty() ? std::nullopt : std::optional(uri);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Held on the heap, so moving an XmlDocument does not move the text: a short string keeps its
// characters inside the string object, and the tree's pointers would dangle. The document is
// declared after the text and so destroyed before it.
struct XmlDocument::State {
    std::string text;  // parsed in place: the tree's names and values point into it
    pugi::xml_document document;
};

XmlDocument::XmlDocument(std::unique_ptr<State> state) : _state(std::move(state)) {}
// Defaulted here, where State is complete: the unique_ptr needs its full definition to delete it.
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&& other) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept = default;

XmlDocument XmlDocument::parse(std::string text, std::string_view partName, std::uint64_t maxTreeBytes) {
    // A few bytes of markup make a node of 64 bytes: refuse what would not fit before parsing.
    std::uint64_t tags = 0;
    std::uint64_t equals = 0;
    // Raw characters are counted, so a '=' in running text counts as well and the estimate may
    // come out too high.
    for (const char c : text) {
        tags += c == '<';
        equals += c == '=';
    }
    // With 2 '<' and 1 '=' this gives 2 * 128 + 1 * 40 = 296 bytes.
    const std::uint64_t treeBytes = tags * 128 + equals * 40;
    if (treeBytes > maxTreeBytes) {
        throw Error(ErrorCode::limitExceeded,
                    "XML part '" + std::string(partName) + "' refused: its " + std::to_string(tags) + " '<' and " +
                        std::to_string(equals) + " '=' would make a tree of about " + std::to_string(treeBytes) +
                        " bytes, more than the limit of " + std::to_string(maxTreeBytes) + " bytes");
    }
    auto state = std::make_unique<State>();
    // The text must reach its final place before parsing, because the parser writes into this
    // buffer and keeps pointers to it.
    state->text = std::move(text);
    const pugi::xml_parse_result result = state->document.load_buffer_inplace(state->text.data(), state->text.size(),
                                                                              xml::kParseOptions, pugi::encoding_utf8);
    auto fail = [&](std::ptrdiff_t offset, std::string_view description) {
        return std::runtime_error("XML parse error in '" + std::string(partName) + "' at byte offset " +
                                  std::to_string(offset) + ": " + std::string(description));
    };
    if (!result) {
        throw fail(result.offset, result.description());
    }
    // pugixml accepts several top-level elements; a second one would leak into descendant searches.
    const pugi::xml_node rootElement = state->document.document_element();
    // Comments and processing instructions may follow the root element, so only elements are
    // refused.
    for (pugi::xml_node n = rootElement.next_sibling(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) {
            // The name points into the text just behind its '<', so one less is the offset of the
            // tag.
            throw fail(n.name() - state->text.data() - 1, "more than one document element");
        }
    }
    return XmlDocument(std::move(state));
}

// The document node, whose child is the top-level element. The handle is valid only while the
// state lives.
pugi::xml_node XmlDocument::root() const { return _state->document; }

namespace {

pugi::xml_node firstElementFrom(pugi::xml_node node) noexcept {
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

}  // namespace

// Walks the tree depth first without recursion, so deep nesting costs heap memory and not call
// stack. `scopes` holds one entry for each open element, and leaving an element drops its
// bindings.
void XmlDocument::renameByNamespace(const xml::NamespaceNames& names, bool attributes) {
    struct Binding {
        std::string_view prefix;
        std::string_view uri;
        bool renames;
    };
    std::vector<Binding> bindings;     // of the open elements, innermost last
    std::vector<std::size_t> scopes;   // where each open element's bindings start
    std::size_t renamingBindings = 0;  // while none is in scope, no name needs a look
    // Reused for each new name: the pointer that readerName returns holds only until its next
    // call, and set_name copies the characters.
    std::string renamed;
    // The reader's name for `name` under the bindings in scope, or nothing to change.
    auto readerName = [&](std::string_view name, bool element) -> const std::string* {
        const std::size_t colon = name.find(':');
        if (colon == std::string_view::npos && !element) return nullptr;  // no default namespace for attributes
        const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
        // The innermost binding of the prefix decides, even when it renames nothing: it hides an
        // outer one that would.
        for (auto binding = bindings.rbegin(); binding != bindings.rend(); ++binding) {
            if (binding->prefix != prefix) continue;
            if (!binding->renames) return nullptr;
            const std::string_view* own = names.prefixOf(binding->uri);
            if (own == nullptr) return nullptr;  // a URI with "&" that is none of them
            renamed.assign(*own);
            // With the own prefix "a", "x:row" becomes "a:row"; with an empty one it becomes
            // "row".
            if (!own->empty()) renamed += ':';
            renamed.append(colon == std::string_view::npos ? name : name.substr(colon + 1));
            return &renamed;
        }
        return nullptr;
    };
    pugi::xml_node node = firstElementFrom(_state->document.first_child());
    while (node) {
        // Pushed even for an element without declarations, so that each leave can pop exactly one
        // entry.
        scopes.push_back(bindings.size());
        // All declarations are gathered before a name is looked up: they apply to the element's
        // own name and to attributes written before them.
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            if (!name.starts_with("xmlns") || (name.size() > 5 && name[5] != ':')) continue;
            const bool renames = names.renames(name, a.value());
            // An undeclared prefix ("xmlns:p=''") reads as written.
            bindings.push_back({name.size() > 5 ? name.substr(6) : std::string_view(), a.value(), renames});
            renamingBindings += renames;
        }
        if (renamingBindings > 0) {
            if (const std::string* name = readerName(node.name(), true)) node.set_name(name->c_str());
            if (attributes) {
                for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
                    const std::string_view name = a.name();
                    // Declarations keep their names, as the bindings hold views into them and
                    // set_name may overwrite characters in place.
                    if (name.starts_with("xmlns")) continue;
                    if (const std::string* ownName = readerName(name, false)) a.set_name(ownName->c_str());
                }
            }
        }
        if (pugi::xml_node child = firstElementFrom(node.first_child())) {
            node = child;
            continue;
        }
        // Leave the element, and its ancestors while they have no next element.
        while (node) {
            // The counter is lowered while the bindings still exist; the resize then removes them.
            for (std::size_t i = scopes.back(); i < bindings.size(); ++i) renamingBindings -= bindings[i].renames;
            bindings.resize(scopes.back());
            scopes.pop_back();
            if (pugi::xml_node next = firstElementFrom(node.next_sibling())) {
                node = next;
                break;
            }
            node = node.parent();
            // The parent of the top-level element is the document node. Clearing the handle there
            // ends both loops.
            if (node.type() != pugi::node_element) node = pugi::xml_node();
        }
    }
}

namespace xml {

// An attribute without a prefix is in no namespace, so it matches only an empty URI, whatever
// default namespace is declared. The returned view points into the tree.
std::optional<std::string_view> attributeNS(pugi::xml_node element, std::string_view localName,
                                            std::string_view namespaceUri) {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        const std::size_t colon = name.find(':');
        if (colon == std::string_view::npos) {
            if (namespaceUri.empty() && name == localName) {
                return std::string_view(a.value());
            }
            continue;
        }
        // The local name is compared first, which spares the climb through the ancestors for other
        // attributes.
        if (name.substr(colon + 1) != localName) {
            continue;
        }
        const std::optional<std::string_view> uri = namespaceOf(element, name.substr(0, colon));
        // An undeclared prefix has no URI and so matches nothing, not even an empty
        // `namespaceUri`.
        if (uri && *uri == namespaceUri) {
            return std::string_view(a.value());
        }
    }
    return std::nullopt;
}

}  // namespace xml

}  // namespace kelvo
