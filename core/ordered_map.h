/*
 * Entries sit in a vector in insertion order, and a hash map gives the index of each key in that
 * vector. Lookups by key go through the hash map, while iteration and comparison use the vector
 * alone. Indexes stay right because no method removes or moves a single entry; clear() empties
 * both.
 */
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo {

// A map that keeps its keys in the order they were first inserted. Storing under a present key
// replaces the value and keeps the key's place.
template <typename Value>
class OrderedMap {
public:
    using Entry = std::pair<std::string, Value>;

    Value& put(const std::string& key, Value value) {
        // The index offered is the one a new entry will get: with two entries held, a new key maps
        // to 2. For a present key, try_emplace leaves the stored index as it is.
        auto [it, inserted] = _positions.try_emplace(key, _entries.size());
        if (inserted) return _entries.emplace_back(key, std::move(value)).second;
        return _entries[it->second].second = std::move(value);
    }

    // The pointer leads into the vector, so clear(), or a put() or reserve() that makes the vector
    // grow, leaves it dangling.
    const Value* find(const std::string& key) const {
        auto it = _positions.find(key);
        return it == _positions.end() ? nullptr : &_entries[it->second].second;
    }
    Value* find(const std::string& key) {
        auto it = _positions.find(key);
        return it == _positions.end() ? nullptr : &_entries[it->second].second;
    }
    bool contains(const std::string& key) const { return _positions.count(key) != 0; }

    void clear() {
        _entries.clear();
        _positions.clear();
    }
    void reserve(std::size_t count) {
        _entries.reserve(count);
        _positions.reserve(count);
    }

    std::size_t size() const noexcept { return _entries.size(); }
    bool empty() const noexcept { return _entries.empty(); }
    auto begin() const noexcept { return _entries.begin(); }
    auto end() const noexcept { return _entries.end(); }
    // Lets callers change values in place; changing a key here would leave _positions filed under
    // the old one.
    auto begin() noexcept { return _entries.begin(); }
    auto end() noexcept { return _entries.end(); }
    const Entry& front() const { return _entries.front(); }

    // Order counts: the same pairs inserted in another order compare unequal.
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a._entries == b._entries; }

private:
    std::vector<Entry> _entries;
    std::unordered_map<std::string, std::size_t> _positions;
};

}  // namespace kelvo
