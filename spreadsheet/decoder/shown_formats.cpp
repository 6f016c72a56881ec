#include "spreadsheet/decoder/shown_formats.h"

#include <cstddef>

namespace kelvo {
namespace {

// A code in a message: long ones cut, at a character's start, so that a line stays a line.
std::string quotedCode(std::string_view code) {
    constexpr std::size_t kShown = 60;
    if (code.size() <= kShown) return "\"" + std::string(code) + "\"";
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(code[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + std::string(code.substr(0, cut)) + "...\" (" + std::to_string(code.size()) + " bytes)";
}

// Digits at `at` of a text whose layout is known.
unsigned digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
}

}  // namespace

ShownFormats::ShownFormats(const std::vector<std::int64_t>& formatIds,
                           const std::map<std::int64_t, std::string>& codes) {
    // Compiled by id, in the order the cell formats first use them; the pointers are taken once the
    // formats no longer move.
    std::map<std::int64_t, std::size_t> compiled;
    std::vector<std::size_t> indexes;
    indexes.reserve(formatIds.size());
    for (const std::int64_t id : formatIds) {
        auto [it, fresh] = compiled.try_emplace(id, _formats.size());
        if (fresh) {
            const auto own = codes.find(id);
            const std::string_view code =
                own != codes.end() ? std::string_view(own->second) : format::builtInFormatCode(id);
            _formats.push_back(code.empty() ? format::NumberFormat() : format::NumberFormat::compile(code));
            const std::string& problem = _formats.back().problem();
            if (!problem.empty()) {
                _problems.push_back("number format " + std::to_string(id) + " " + quotedCode(code) +
                                    " cannot be read (" + problem + "): its cells are shown as General");
            }
        }
        indexes.push_back(it->second);
    }
    _byCellFormat.reserve(indexes.size());
    for (const std::size_t index : indexes) _byCellFormat.push_back(&_formats[index]);
}

const format::NumberFormat ShownFormats::kGeneral;

std::optional<double> isoDateSerial(std::string_view text, DateSystem dates) {
    constexpr double kSecondsPerDay = 86400;
    if (const std::optional<std::string> time = isoTimeOfDayText(text)) {
        // "HH:MM:SS"
        const unsigned seconds = (digitsAt(*time, 0, 2) * 60 + digitsAt(*time, 3, 2)) * 60 + digitsAt(*time, 6, 2);
        return seconds / kSecondsPerDay;
    }
    // "YYYY-MM-DDTHH:MM:SS.mmm", three more digits for microseconds, "Z" for an instant; a year outside
    // 0 to 9999 starts with its sign.
    const std::string written = isoDateValueToText(text);
    if (written.size() < 23 || written[4] != '-') return std::nullopt;
    const std::int64_t days = daysFromCivil(digitsAt(written, 0, 4), digitsAt(written, 5, 2), digitsAt(written, 8, 2));
    double micros = (digitsAt(written, 11, 2) * 60.0 + digitsAt(written, 14, 2)) * 60e6 +
                    digitsAt(written, 17, 2) * 1e6 + digitsAt(written, 20, 3) * 1e3;
    if (written.size() >= 26 && written[23] != 'Z') micros += digitsAt(written, 23, 3);
    std::int64_t serial = 0;
    if (dates == DateSystem::from1904) {
        serial = days - daysFromCivil(1904, 1, 1);
    } else {
        // Day 1 is 1900-01-01, and Excel counts a 29 February 1900 that never was: the days before
        // March 1900 are one less than the days since 1899-12-30.
        serial = days - daysFromCivil(1899, 12, 30);
        if (serial < 61) --serial;
        if (serial < 0) return std::nullopt;
    }
    if (serial < 0) return std::nullopt;
    return static_cast<double>(serial) + micros / (kSecondsPerDay * 1e6);
}

}  // namespace kelvo
