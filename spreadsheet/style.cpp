/*
 * Keeps one shared record for each distinct combination of two colour texts, bold and italic; a
 * Style is built around a pointer to it. Both constructors go through the pool's intern, which
 * hashes the fields, then finds or inserts the record under a mutex. Equal attributes therefore
 * give the same address, valid for the rest of the program.
 */
#include "kelvo/style.h"

#include <mutex>
#include <typeinfo>
#include <unordered_set>

namespace kelvo {
namespace {

std::size_t combine(std::size_t seed, std::size_t value) noexcept {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hashOf(std::string_view font, std::string_view background, bool bold, bool italic) noexcept {
    std::size_t seed = typeid(Style).hash_code();
    seed = combine(seed, std::hash<std::string_view>{}(font));
    seed = combine(seed, std::hash<std::string_view>{}(background));
    seed = combine(seed, std::hash<bool>{}(bold));
    return combine(seed, std::hash<bool>{}(italic));
}

struct DataHash {
    std::size_t operator()(const Style::Data& data) const noexcept { return data.hash; }
};
// Leaves the hash out: it is derived from these four fields, so equal records already have equal
// hashes, as the set requires.
struct DataEqual {
    bool operator()(const Style::Data& a, const Style::Data& b) const noexcept {
        return a.fontColor == b.fontColor && a.backgroundColor == b.backgroundColor && a.bold == b.bold &&
               a.italic == b.italic;
    }
};

// Records live until the program ends; node addresses of an unordered_set never move.
class StylePool {
public:
    const Style::Data* intern(std::string_view font, std::string_view background, bool bold, bool italic) {
        // The strings are copied and hashed before the lock is taken, which keeps the locked part
        // to the lookup and insertion.
        Style::Data key{std::string(font), std::string(background), bold, italic,
                        hashOf(font, background, bold, italic)};
        std::lock_guard lock(_mutex);
        // On a duplicate, insert leaves the set unchanged and first points to the existing record.
        return &*_records.insert(std::move(key)).first;
    }

private:
    std::mutex _mutex;
    std::unordered_set<Style::Data, DataHash, DataEqual> _records;
};

StylePool& pool() {
    static auto* instance = new StylePool();  // never destroyed: styles may outlive static destruction
    return *instance;
}

const Style::Data* defaultData() {
    static const Style::Data* data = pool().intern("FF000000", "FFFFFFFF", false, false);
    return data;
}

}  // namespace

Style::Style() : _data(defaultData()) {}

Style::Style(std::string_view fontColor, std::string_view backgroundColor, bool bold, bool italic)
    : _data(pool().intern(fontColor, backgroundColor, bold, italic)) {}

const Style& Style::defaultStyle() {
    static const Style style;
    return style;
}

std::string Style::toString() const {
    return "Style(fontColor=" + fontColor() + ", backgroundColor=" + backgroundColor() +
           ", bold=" + (bold() ? "true" : "false") + ", italic=" + (italic() ? "true" : "false") + ")";
}

}  // namespace kelvo
