// Built against the installed package only: what a caller of the library can rely on without reading
// its messages. Run in a folder holding "book.ods" (a workbook of two sheets) and "other.ods" (another
// one); exits 0 when every check holds, else prints the first that fails.
#include <kelvo/error.h>
#include <kelvo/format.h>
#include <kelvo/spreadsheet.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

int failures = 0;

void expect(bool holds, const std::string& what) {
    if (!holds) {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++failures;
    }
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The error the action throws, checked for its code and file.
void expectError(const std::function<void()>& action, kelvo::ErrorCode code, const std::string& path,
                 const std::string& what) {
    try {
        action();
        expect(false, what + ": no error");
    } catch (const kelvo::Error& error) {
        expect(error.code() == code, what + ": code " + std::string(kelvo::toString(error.code())));
        expect(error.path() == path, what + ": path '" + std::string(error.path()) + "'");
    } catch (...) {
        expect(false, what + ": not a kelvo::Error");
    }
}

}  // namespace

int main() {
    using kelvo::ErrorCode;
    expectError([] { kelvo::Spreadsheet(kelvo::File("missing.xlsx")).readSync(); }, ErrorCode::unreadable,
                "missing.xlsx", "a missing file");
    write("damaged.xlsx", "PK\x03\x04 this is no archive");
    expectError([] { kelvo::Spreadsheet(kelvo::File("damaged.xlsx")).readSync(); }, ErrorCode::damaged, "damaged.xlsx",
                "a damaged package");
    write("bad.csv", "a,\"b\n");
    expectError([] { kelvo::Spreadsheet(kelvo::File("bad.csv")).readSync(); }, ErrorCode::invalidContent, "bad.csv",
                "a bad CSV row");
    expectError([] { kelvo::Spreadsheet(kelvo::File("notes.txt")); }, ErrorCode::unsupportedFormat, "notes.txt",
                "an unknown extension");

    // Bytes in memory, in a format the caller names.
    const std::string text = "name;city\nAda;Leeds\n";
    const kelvo::Spreadsheet fromMemory =
        kelvo::Spreadsheet::fromBytes(std::as_bytes(std::span(text.data(), text.size())), kelvo::Format::csv);
    expect(fromMemory.getFirstSheet()->data == std::vector<kelvo::Row>{{"name", "city"}, {"Ada", "Leeds"}},
           "bytes read in memory");

    // A second reading follows the file: the sheets it has lost are gone.
    std::filesystem::copy_file("book.ods", "changing.ods");
    kelvo::Spreadsheet changing{kelvo::File("changing.ods")};
    const std::vector<std::string> before = changing.readSync().getSheets();
    write("changing.ods", read("other.ods"));
    const std::vector<std::string> after = changing.readSync().getSheets();
    kelvo::Spreadsheet other{kelvo::File("other.ods")};
    expect(after == other.readSync().getSheets() && after != before, "a second readSync follows the file");

    // A workbook without sheets never hands out a sheet that another one shares.
    kelvo::Spreadsheet one{kelvo::File("one.csv")};
    kelvo::Spreadsheet two{kelvo::File("two.csv")};
    one.getFirstSheet()->data.push_back({"x"});
    expect(two.getFirstSheet()->data.empty(), "empty first sheets are not shared");

    if (failures == 0) std::puts("typed API works");
    return failures == 0 ? 0 : 1;
}
