/*
 * Caps a table's byte bound at construction and applies it when reserving room and when refusing a
 * text.
 */
#include "core/string_table.h"

#include <algorithm>
#include <stdexcept>

namespace kelvo {

StringTable::StringTable(std::size_t maxBytes) : _maxBytes(std::min(maxBytes, kMaxBytes)) {}

void StringTable::reserve(std::size_t texts, std::size_t bytes) {
    _ends.reserve(_ends.size() + texts);
    // The bytes held stay within _maxBytes, so the subtraction cannot wrap; a larger request is
    // trimmed, not refused.
    _bytes.reserve(_bytes.size() + std::min(bytes, _maxBytes - _bytes.size()));
}

void StringTable::_refuse() const {
    throw std::length_error("the texts of a table would take more than " + std::to_string(_maxBytes) + " bytes");
}

}  // namespace kelvo
