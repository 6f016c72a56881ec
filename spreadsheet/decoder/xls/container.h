#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The first eight bytes of every compound document (OLE2 / CFB), the container of binary workbooks.
bool isCompoundDocument(std::string_view bytes) noexcept;

// A file of Excel 2, 3 or 4, which is its BIFF2, BIFF3 or BIFF4 records without a container (it
// starts with their BOF record): what it is, as "an Excel 4 worksheet (BIFF4)"; nothing for any
// other bytes.
std::optional<std::string> oldBiffFileKind(std::string_view bytes);

// The workbook stream of a binary workbook: "Workbook" in Excel 97 and later, "Book" before.
struct XlsWorkbookStream {
    std::string name;
    std::string bytes;
};

// Opens the bytes of a whole file as a compound document (through libgsf) and reads its workbook
// stream. Throws std::runtime_error when the container is damaged (chains that loop or run past the
// file, sizes beyond it or beyond limits::kMaxEntryBytes), when it holds no workbook stream, and when
// it is an encrypted Office Open XML package.
XlsWorkbookStream readXlsWorkbookStream(std::string_view file);

}  // namespace kelvo
