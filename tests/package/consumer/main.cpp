// A program outside the project that uses the installed library.
#include <kelvo/spreadsheet.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    kelvo::Spreadsheet book{kelvo::File(argv[1])};
    book.readSync();
    std::cout << kelvo::Spreadsheet::toTsv(*book.getFirstSheet());
    return 0;
}
