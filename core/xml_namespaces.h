#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

namespace kelvo::xml {

// The namespaces whose names a reader matches by namespace URI rather than as written, each with the
// prefix the reader's names carry ("" for names matched by their local name alone). A document that
// binds one of them to another prefix (or as its default namespace, for a namespace read with a
// prefix) has those names renamed before it is read: XmlDocument::renameByNamespace for a tree,
// XmlScanner::watchNamespaces to tell a streamed reading to leave such a document to the tree.
//
// Names written with the reader's own prefix are matched as written, whatever that prefix is bound
// to, and unprefixed names of a namespace read without prefix likewise: documents that read by their
// written names read as they always have.
class NamespaceNames {
public:
    struct Known {
        std::string_view uri;
        std::string_view prefix;
    };

    NamespaceNames(std::initializer_list<Known> known) : _known(known) {}

    // The prefix the reader uses for `uri`, or nullptr when it does not read that namespace.
    const std::string_view* prefixOf(std::string_view uri) const noexcept {
        for (const Known& known : _known) {
            if (known.uri == uri) return &known.prefix;
        }
        return nullptr;
    }

    // Whether the attribute `name`="`value`" declares a binding under which names must be renamed:
    // "xmlns:p" or "xmlns" bound to a known namespace whose reader's prefix is not p (or ""). `value`
    // as written: one with a reference is taken to rename, the tree decides.
    bool renames(std::string_view name, std::string_view value) const noexcept {
        if (name.size() < 5 || name.substr(0, 5) != "xmlns") return false;
        std::string_view prefix;
        if (name.size() > 5) {
            if (name[5] != ':') return false;
            prefix = name.substr(6);
        }
        if (value.find('&') != std::string_view::npos) return true;
        const std::string_view* own = prefixOf(value);
        return own != nullptr && *own != prefix;
    }

private:
    std::vector<Known> _known;
};

}  // namespace kelvo::xml
