#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo {

// A map that keeps its keys in the order they were first inserted. Storing under a present key
// replaces the value and keeps the key's place.
//
// Each key is stored once, in the list of entries; the lookup table beside it holds only entry
// numbers and hashes (eight bytes a slot, open addressing), so an index over a million rows costs
// little more than its keys.
template <typename Value>
class OrderedMap {
public:
    using Entry = std::pair<std::string, Value>;

    Value& put(const std::string& key, Value value) { return _put(key, _hash(key), std::move(value)); }

    // put(keyAt(i), valueAt(i)) for i from 0 to count - 1; keyAt may be asked for a key twice. The
    // table is sized once and each key's slot is fetched a few keys ahead: a big index's table does
    // not fit in the cache, and waiting for one slot at a time would take most of the time.
    template <typename KeyAt, typename ValueAt>
    void putEach(std::size_t count, KeyAt&& keyAt, ValueAt&& valueAt) {
        if (count == 0) return;
        reserve(_entries.size() + count);
        constexpr std::size_t kAhead = 8;
        std::size_t hashes[kAhead];
        const std::size_t mask = _slots.size() - 1;
        auto fetch = [&](std::size_t i) {
            const std::size_t hash = _hash(keyAt(i));
            hashes[i % kAhead] = hash;
            __builtin_prefetch(&_slots[hash & mask]);
        };
        for (std::size_t i = 0; i < std::min(count, kAhead); ++i) fetch(i);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t hash = hashes[i % kAhead];
            _put(keyAt(i), hash, valueAt(i));
            if (i + kAhead < count) fetch(i + kAhead);
        }
    }

    const Value* find(std::string_view key) const {
        const std::size_t slot = _findSlot(key, _hash(key));
        return slot == kNone ? nullptr : &_entries[_slots[slot].entry - 1].second;
    }
    Value* find(std::string_view key) {
        const std::size_t slot = _findSlot(key, _hash(key));
        return slot == kNone ? nullptr : &_entries[_slots[slot].entry - 1].second;
    }
    bool contains(std::string_view key) const { return _findSlot(key, _hash(key)) != kNone; }

    void clear() {
        _entries.clear();
        _slots.clear();
    }
    void reserve(std::size_t count) {
        _entries.reserve(count);
        if (count * 2 > _slots.size()) _rehash(count);
    }

    std::size_t size() const noexcept { return _entries.size(); }
    bool empty() const noexcept { return _entries.empty(); }
    auto begin() const noexcept { return _entries.begin(); }
    auto end() const noexcept { return _entries.end(); }
    auto begin() noexcept { return _entries.begin(); }
    auto end() noexcept { return _entries.end(); }
    const Entry& front() const { return _entries.front(); }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a._entries == b._entries; }

private:
    struct Slot {
        std::uint32_t entry;  // entry number + 1; 0 for a free slot
        std::uint32_t hash;   // low bits of the key's hash, to skip most key comparisons
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    static std::size_t _hash(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

    Value& _put(const std::string& key, std::size_t hash, Value value) {
        const std::size_t slot = _reserveSlot(key, hash);
        if (_slots[slot].entry != 0) return _entries[_slots[slot].entry - 1].second = std::move(value);
        _entries.emplace_back(key, std::move(value));
        _slots[slot] = {static_cast<std::uint32_t>(_entries.size()), static_cast<std::uint32_t>(hash)};
        return _entries.back().second;
    }

    // The slot holding the key, or kNone.
    std::size_t _findSlot(std::string_view key, std::size_t hash) const noexcept {
        if (_slots.empty()) return kNone;
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const Slot& s = _slots[slot];
            if (s.entry == 0) return kNone;
            if (s.hash == static_cast<std::uint32_t>(hash) && _entries[s.entry - 1].first == key) return slot;
        }
    }

    // The slot holding the key, or the free slot where it goes; grows the table first when a new key
    // would fill it beyond half.
    std::size_t _reserveSlot(std::string_view key, std::size_t hash) {
        if ((_entries.size() + 1) * 2 > _slots.size()) {
            if (_entries.size() >= kMaxEntries) throw std::length_error("OrderedMap: too many entries");
            _rehash(_entries.size() + 1);
        }
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const Slot& s = _slots[slot];
            if (s.entry == 0) return slot;
            if (s.hash == static_cast<std::uint32_t>(hash) && _entries[s.entry - 1].first == key) return slot;
        }
    }

    void _rehash(std::size_t count) {
        std::size_t capacity = 8;
        while (capacity < count * 2) capacity *= 2;
        if (capacity <= _slots.size()) return;
        _slots.assign(capacity, Slot{0, 0});
        const std::size_t mask = capacity - 1;
        for (std::size_t i = 0; i < _entries.size(); ++i) {
            const std::size_t hash = _hash(_entries[i].first);
            std::size_t slot = hash & mask;
            while (_slots[slot].entry != 0) slot = (slot + 1) & mask;
            _slots[slot] = {static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(hash)};
        }
    }

    static constexpr std::size_t kMaxEntries = 0xFFFFFFFEu;

    std::vector<Entry> _entries;
    std::vector<Slot> _slots;  // empty, or a power of two in size and at most half full
};

}  // namespace kelvo
