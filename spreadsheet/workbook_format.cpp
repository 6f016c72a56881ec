/*
 * Maps formats to file extensions and back by walking one small table, which also sets the order
 * in which allFormats lists them.
 */
#include <array>

#include "core/text.h"
#include "kelvo/format.h"

namespace kelvo {
namespace {

struct Named {
    Format format;
    std::string_view extension;
};

// The extensions must be in lower case, since formatOfExtension lowers its input before comparing.
// The array's size must match the entries: a spare element would have an empty extension and match
// empty input.
constexpr std::array<Named, 7> kFormats{{{Format::xlsx, "xlsx"},
                                         {Format::xlsm, "xlsm"},
                                         {Format::xlsb, "xlsb"},
                                         {Format::xls, "xls"},
                                         {Format::ods, "ods"},
                                         {Format::csv, "csv"},
                                         {Format::tsv, "tsv"}}};

}  // namespace

const std::vector<Format>& allFormats() {
    static const std::vector<Format> formats = [] {
        std::vector<Format> all;
        all.reserve(kFormats.size());
        for (const Named& named : kFormats) all.push_back(named.format);
        return all;
    }();
    return formats;
}

std::string_view extensionOf(Format format) noexcept {
    for (const Named& named : kFormats) {
        if (named.format == format) return named.extension;
    }
    return {};
}

std::optional<Format> formatOfExtension(std::string_view extension) {
    // The whole text has to match, so "csv" is found but ".csv" with its dot gives nullopt.
    const std::string lower = toLowerCase(extension);
    for (const Named& named : kFormats) {
        if (named.extension == lower) return named.format;
    }
    return std::nullopt;
}

}  // namespace kelvo
