#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// The first eight bytes of every compound document (OLE2 / CFB), the container of binary workbooks.
bool isCompoundDocument(std::string_view bytes) noexcept;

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
