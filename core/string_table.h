#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// A list of texts read by index, kept as one block of bytes with the texts back to back and one
// 32-bit offset per text. Millions of short texts (a workbook's shared strings) take their own
// bytes and 4 more each, instead of a string object of 32 bytes and, past its inline buffer, a
// block of their own. Texts may hold any bytes, NUL included.
class StringTable {
public:
    // Most bytes of text a table holds: the offsets are 32 bits.
    static constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();

    // `maxBytes` (at most kMaxBytes) lowers the bound, for a table that must stay smaller.
    explicit StringTable(std::size_t maxBytes = kMaxBytes);

    std::size_t size() const noexcept { return _ends.size(); }
    bool empty() const noexcept { return _ends.empty(); }
    // Text `index`, valid until the table next grows; `index` < size().
    std::string_view operator[](std::size_t index) const noexcept {
        const std::uint32_t begin = index == 0 ? 0 : _ends[index - 1];
        return {_bytes.data() + begin, _ends[index] - begin};
    }
    // All texts together.
    std::size_t bytes() const noexcept { return _bytes.size(); }

    // Room for `texts` more texts and `bytes` more bytes of text.
    void reserve(std::size_t texts, std::size_t bytes = 0);
    // Adds a text at the end. Throws std::length_error when the table would pass its bound of bytes;
    // on any failure the table stays as it was.
    void push_back(std::string_view text) {
        if (text.size() > _maxBytes - _bytes.size()) _refuse();
        _bytes.append(text);
        try {
            _ends.push_back(static_cast<std::uint32_t>(_bytes.size()));
        } catch (...) {
            _bytes.resize(_bytes.size() - text.size());
            throw;
        }
    }
    // Makes the last text (there must be one) longer by `text`; throws as push_back.
    void appendToLast(std::string_view text) {
        if (text.size() > _maxBytes - _bytes.size()) _refuse();
        _bytes.append(text);
        _ends.back() = static_cast<std::uint32_t>(_bytes.size());
    }

private:
    [[noreturn]] void _refuse() const;

    std::string _bytes;
    // Where each text ends; each begins where the one before ends.
    std::vector<std::uint32_t> _ends;
    std::size_t _maxBytes = kMaxBytes;
};

}  // namespace kelvo
