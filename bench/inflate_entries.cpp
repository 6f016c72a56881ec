// Inflates the named entries of a ZIP file and discards them: the floor that a workbook reader is
// measured against.
#include <iostream>

#include "core/file_system.h"
#include "core/zip_archive.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: inflate_entries FILE ENTRY...\n";
        return 2;
    }
    try {
        kelvo::ZipArchive archive(kelvo::readBytes(kelvo::File(argv[1])));
        std::size_t total = 0;
        for (int i = 2; i < argc; ++i) total += archive.readRequired(argv[i]).size();
        std::cout << total << " bytes\n";
    } catch (const std::exception& error) {
        std::cerr << "inflate_entries: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
