#include "core/xml_document.h"

#include <stdexcept>
#include <utility>

namespace kelvo {

namespace {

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

struct XmlDocument::State {
    std::string text;  // parsed in place: the tree's names and values point into it
    pugi::xml_document document;
};

XmlDocument::XmlDocument(std::unique_ptr<State> state) : _state(std::move(state)) {}
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&& other) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept = default;

XmlDocument XmlDocument::parse(std::string text, std::string_view partName, std::uint64_t maxTreeBytes) {
    // A few bytes of markup make a node of 64 bytes: refuse what would not fit before parsing.
    std::uint64_t tags = 0;
    std::uint64_t equals = 0;
    for (const char c : text) {
        tags += c == '<';
        equals += c == '=';
    }
    const std::uint64_t treeBytes = tags * 128 + equals * 40;
    if (treeBytes > maxTreeBytes) {
        throw std::runtime_error("XML part '" + std::string(partName) + "' refused: its " + std::to_string(tags) +
                                 " '<' and " + std::to_string(equals) + " '=' would make a tree of about " +
                                 std::to_string(treeBytes) + " bytes, more than the limit of " +
                                 std::to_string(maxTreeBytes) + " bytes");
    }
    auto state = std::make_unique<State>();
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
    for (pugi::xml_node n = rootElement.next_sibling(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) {
            throw fail(n.name() - state->text.data() - 1, "more than one document element");
        }
    }
    return XmlDocument(std::move(state));
}

pugi::xml_node XmlDocument::root() const { return _state->document; }

namespace xml {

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
        if (name.substr(colon + 1) != localName) {
            continue;
        }
        const std::optional<std::string_view> uri = namespaceOf(element, name.substr(0, colon));
        if (uri && *uri == namespaceUri) {
            return std::string_view(a.value());
        }
    }
    return std::nullopt;
}

}  // namespace xml

}  // namespace kelvo
