#pragma once

#include <string>

namespace kelvo {

// The colours of one decoded cell, as eight hexadecimal digits with alpha first (or whatever text
// the workbook gives). Immutable.
class CellStyle {
public:
    CellStyle(std::string foreground, std::string background)
        : _foreground(std::move(foreground)), _background(std::move(background)) {}

    // Foreground "FF000000", background "FFFFFFFF".
    static const CellStyle& defaultStyle();

    const std::string& foreground() const noexcept { return _foreground; }
    const std::string& background() const noexcept { return _background; }

    // "CellStyle(foreground: …, background: …)"
    std::string toString() const {
        return "CellStyle(foreground: " + _foreground + ", background: " + _background + ")";
    }

    friend bool operator==(const CellStyle&, const CellStyle&) = default;

private:
    std::string _foreground;
    std::string _background;
};

inline const CellStyle& CellStyle::defaultStyle() {
    static const CellStyle style("FF000000", "FFFFFFFF");
    return style;
}

}  // namespace kelvo
