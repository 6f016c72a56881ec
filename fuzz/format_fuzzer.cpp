// Number-format codes compiled and rendered. Input: eight bytes of a double, one byte that picks
// the date system, then the code; the same code renders the text of the input too.
//
// Whatever the code, compiling never throws, an unreadable code says why and renders as General,
// rendering the same value twice gives the same text, and no text grows beyond a few characters
// for each byte of the code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "spreadsheet/format/number_format.h"

namespace {

void check(bool holds, const char* what, std::string_view code) {
    if (holds) return;
    std::cerr << "format check failed: " << what << " for the code '" << code << "'\n";
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    const kelvo::DateSystem dates = data[8] & 1 ? kelvo::DateSystem::from1904 : kelvo::DateSystem::from1900;
    const std::string_view code(reinterpret_cast<const char*>(data + 9), size - 9);

    const kelvo::format::NumberFormat format = kelvo::format::NumberFormat::compile(code);
    check(format.problem().empty() || format.isGeneral(), "an unreadable code is not General", code);
    const std::size_t bound = 4 * code.size() + 1024;

    std::string out;
    format.appendNumber(out, value, dates);
    check(out.size() <= bound, "the text of a number is too long", code);
    std::string again;
    kelvo::format::NumberFormat::compile(code).appendNumber(again, value, dates);
    check(out == again, "the same value renders differently", code);

    // Whole numbers, halves and negatives take other paths than an arbitrary double.
    for (double other : {0.0, -1.0, 0.5, 45000.75, -value}) {
        out.clear();
        format.appendNumber(out, other, dates);
        check(out.size() <= bound, "the text of a number is too long", code);
    }

    const std::string_view text = code.substr(0, 16);
    out.clear();
    format.appendText(out, text);
    check(out.size() <= code.size() * (text.size() + 1) + 1, "the text of a text is too long", code);
    return 0;
}
