/*
 * Turns a theme part's XML into a fixed table of opaque colour texts and computes tinted variants
 * of them on request. Both ways in, from an archive or from a text, go through one parse step that
 * settles the namespace prefix, and then a constructor that copies the colours out of the tree.
 * Lookups afterwards read only that table, and the colour arithmetic runs per call, with nothing
 * cached.
 */
#include "spreadsheet/decoder/xlsx/theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/utf8.h"
#include "core/xml_document.h"
#include "spreadsheet/decoder/xlsx/package.h"

namespace kelvo {
namespace {

// The scheme's colour elements by theme index.
constexpr std::array<std::string_view, 12> kSlots = {"a:lt1",     "a:dk1",     "a:lt2",     "a:dk2",
                                                     "a:accent1", "a:accent2", "a:accent3", "a:accent4",
                                                     "a:accent5", "a:accent6", "a:hlink",   "a:folHlink"};

int hexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "FFRRGGBB" of six hexadecimal digits, or nothing for any other text.
std::string opaque(std::optional<std::string_view> rgb) {
    // The digit check here is what lets tinted() use hexDigit results without testing for -1.
    if (!rgb || rgb->size() != 6 || !std::all_of(rgb->begin(), rgb->end(), [](char c) { return hexDigit(c) >= 0; }))
        return {};
    std::string colour = "FF";
    // Only hexadecimal digits get this far, so a character from 'a' upwards is a lower-case
    // letter: "4f81bd" becomes "FF4F81BD".
    for (char c : *rgb) colour.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    return colour;
}

struct Rgb {
    double channel[3];
};

std::string hexText(const Rgb& rgb) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "FF";
    for (double value : rgb.channel) {
        // Clamping keeps the byte within 0 to 255, so both digit lookups stay in range. Adding 0.5
        // before the floor rounds to nearest: 0.5 gives 128, written "80".
        const auto byte = static_cast<int>(std::floor(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5));
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

// One channel of an HSL colour, with hue as a fraction of a full turn. Callers shift a hue by at
// most a third, so a single wrap brings it back into 0 to 1.
double hueToChannel(double p, double q, double hue) {
    if (hue < 0) hue += 1;
    if (hue > 1) hue -= 1;
    if (hue < 1.0 / 6) return p + (q - p) * 6 * hue;
    if (hue < 0.5) return q;
    if (hue < 2.0 / 3) return p + (q - p) * (2.0 / 3 - hue) * 6;
    return p;
}

// Hue, saturation and lightness kept apart only as far as the lightness needs changing.
std::string tinted(const std::string& colour, double tint) {
    Rgb rgb{};
    for (int i = 0; i < 3; ++i) {
        // Skips the two alpha digits: red starts at 2, green at 4, blue at 6.
        const std::size_t at = 2 + 2 * static_cast<std::size_t>(i);
        rgb.channel[i] = (hexDigit(colour[at]) * 16 + hexDigit(colour[at + 1])) / 255.0;
    }
    // Given an initializer list, minmax returns copies, so high equals one of the channels exactly
    // and the comparisons below are reliable.
    const auto [low, high] = std::minmax({rgb.channel[0], rgb.channel[1], rgb.channel[2]});
    const double lightness = (low + high) / 2;
    const double changed = tint < 0 ? lightness * (1 + tint) : lightness * (1 - tint) + tint;
    // Greys have no hue, and a zero spread would divide by zero below. Black with tint 0.5 leaves
    // here as "FF808080".
    if (high == low) return hexText(Rgb{{changed, changed, changed}});
    const double spread = high - low;
    const double saturation = lightness <= 0.5 ? spread / (high + low) : spread / (2 - high - low);
    double hue;
    if (high == rgb.channel[0]) {
        hue = (rgb.channel[1] - rgb.channel[2]) / spread;
    } else if (high == rgb.channel[1]) {
        hue = 2 + (rgb.channel[2] - rgb.channel[0]) / spread;
    } else {
        hue = 4 + (rgb.channel[0] - rgb.channel[1]) / spread;
    }
    hue /= 6;
    // The red branch gives a negative hue when blue exceeds green.
    if (hue < 0) hue += 1;
    // Example: "FFFF0000" with tint -0.5 has lightness 0.5, changed 0.25, saturation 1 and hue 0.
    // So q is 0.5 and p is 0, which gives "FF800000".
    const double q = changed <= 0.5 ? changed * (1 + saturation) : changed + saturation - changed * saturation;
    const double p = 2 * changed - q;
    return hexText(
        Rgb{{hueToChannel(p, q, hue + 1.0 / 3), hueToChannel(p, q, hue), hueToChannel(p, q, hue - 1.0 / 3)}});
}

// DrawingML, Transitional and Strict, whatever prefix binds it, read under the prefix "a:" that
// Office writes.
const xml::NamespaceNames& drawingNamespaces() {
    static const xml::NamespaceNames names{
        {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
        {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
    };
    return names;
}

XmlDocument parseTheme(std::string text, const std::string& part) {
    XmlDocument document = XmlDocument::parse(decodeUtf8(std::move(text), part), part);
    // The constructor looks elements up by their "a:" names, so this must come before it reads the
    // tree.
    document.renameByNamespace(drawingNamespaces(), false);
    return document;
}

}  // namespace

XlsxTheme::XlsxTheme(pugi::xml_node document) {
    pugi::xml_node scheme = xml::firstDescendant(document, "a:clrScheme");
    _colours.reserve(kSlots.size());
    for (std::string_view slot : kSlots) {
        pugi::xml_node element = xml::firstChild(scheme, slot);
        std::string colour;
        if (pugi::xml_node srgb = xml::firstChild(element, "a:srgbClr")) {
            colour = opaque(xml::attribute(srgb, "val"));
        } else if (pugi::xml_node system = xml::firstChild(element, "a:sysClr")) {
            colour = opaque(xml::attribute(system, "lastClr"));
        }
        // A slot without a usable colour still adds an empty text, so that later slots keep their
        // theme index.
        _colours.push_back(std::move(colour));
    }
}

XlsxTheme XlsxTheme::read(const ZipArchive& archive, const std::optional<std::string>& target,
                          std::string_view source) {
    if (!target) return XlsxTheme();
    // Only runtime errors are absorbed; others, such as running out of memory, still reach the
    // caller.
    try {
        const std::string part = xlsxPartName(*target, source);
        std::optional<std::string> bytes = archive.read(part);
        if (!bytes) return XlsxTheme();
        return XlsxTheme(parseTheme(std::move(*bytes), part).root());
    } catch (const std::runtime_error&) {
        return XlsxTheme();  // only colours depend on it
    }
}

XlsxTheme XlsxTheme::parse(std::string text, const std::string& part) {
    // The temporary document lives until the constructor returns, which is long enough because the
    // theme keeps strings and no nodes.
    return XlsxTheme(parseTheme(std::move(text), part).root());
}

std::optional<std::string> XlsxTheme::colour(std::int64_t index, double tint) const {
    if (index < 0 || static_cast<std::uint64_t>(index) >= _colours.size()) return std::nullopt;
    const std::string& colour = _colours[static_cast<std::size_t>(index)];
    if (colour.empty()) return std::nullopt;
    // A NaN would pass through the clamp and reach the conversion to int, so it counts as no tint.
    if (tint == 0 || std::isnan(tint)) return colour;
    return tinted(colour, std::clamp(tint, -1.0, 1.0));
}

}  // namespace kelvo
