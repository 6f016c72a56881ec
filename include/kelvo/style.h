#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo {

// How one sheet cell looks. A Style is a handle to an interned record, eight bytes to store and
// copy: a sheet of millions of default-styled cells holds one copy of the colour texts.
class Style {
public:
    // The default style: font "FF000000", background "FFFFFFFF", neither bold nor italic.
    Style();
    Style(std::string_view fontColor, std::string_view backgroundColor, bool bold, bool italic);

    static const Style& defaultStyle();

    const std::string& fontColor() const noexcept { return _data->fontColor; }
    const std::string& backgroundColor() const noexcept { return _data->backgroundColor; }
    bool bold() const noexcept { return _data->bold; }
    bool italic() const noexcept { return _data->italic; }

    // Interning makes equal styles share one record.
    friend bool operator==(const Style& a, const Style& b) noexcept { return a._data == b._data; }

    std::size_t hashCode() const noexcept { return _data->hash; }

    // "Style(fontColor=…, backgroundColor=…, bold=…, italic=…)"
    std::string toString() const;

    struct Data {
        std::string fontColor;
        std::string backgroundColor;
        bool bold;
        bool italic;
        std::size_t hash;
    };

private:
    const Data* _data;
};

}  // namespace kelvo

template <>
struct std::hash<kelvo::Style> {
    std::size_t operator()(const kelvo::Style& style) const noexcept { return style.hashCode(); }
};
