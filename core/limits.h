#pragma once

#include <cstddef>
#include <cstdint>

// Every bound the readers place on untrusted input lives here, so that the limits of the
// library can be reviewed (and raised) in one place.
namespace kelvo::limits {

// Most spaces one OpenDocument space mark ("text:s" with "text:c") may stand for. The mark is a few
// bytes of input; without a bound it would let a small file demand any amount of memory.
inline constexpr std::int64_t kMaxSpaceMarkCount = std::int64_t{1} << 20;

// Largest decompressed size accepted for one archive entry. Real worksheets reach a few hundred
// megabytes; a declared or produced size beyond this is treated as a hostile archive (zip bomb)
// instead of being allocated.
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{2} << 30;  // 2 GiB
#else
// Fuzzing runs under a 2 GiB memory cap with sanitizers; the same checks with smaller bounds let
// it find faults instead of reporting every legal but large input as out of memory.
inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{64} << 20;     // 64 MiB
#endif

// Largest parsed tree of one XML part. The tree costs 64 bytes for each element and each text
// node and 40 for each attribute, so "<a/>" repeated grows sixteenfold: the 2 GiB of an entry
// would take some 34 GB. Before parsing, the tree is estimated from the text as 128 bytes a "<"
// (an element or end tag and the text after it) and 40 bytes an "=": about twice the real tree of
// a worksheet, whose 300 MB thus estimate at about 6 GB.
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::uint64_t kMaxXmlTreeBytes = std::uint64_t{8} << 30;  // 8 GiB
#else
inline constexpr std::uint64_t kMaxXmlTreeBytes = std::uint64_t{512} << 20;  // 512 MiB
#endif

// Most cells (rows times columns, the empty places before values included) of one decoded table.
// While a table becomes a sheet, each cell is held twice: as a decoded value and style reference
// (40 + 8 bytes) and as a sheet text and style (32 + 8 bytes), about 90 bytes a cell before any
// text longer than the strings' inline buffer. 2^27 cells (134 million) thus take about 12 GB at
// the peak, which a 24 GiB machine holds beside the parsed parts; twice as many would not fit. A
// real sheet of a million rows may have about a hundred columns. A few bytes of XML can name a far
// cell: one value at A1 and one at XFD1048576 span some 17 billion cells, and are refused.
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::int64_t kMaxTableCells = std::int64_t{1} << 27;
#else
inline constexpr std::int64_t kMaxTableCells = 1'000'000;
#endif

// Most bytes of text that the cells of one workbook may hold, counted with every copy a repeat or a
// shared string makes. A shared string of 32 KB named by a million cells, or a long text repeated
// over a wide row a million times, is a few KB of input; without a bound it asks for terabytes.
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::uint64_t kMaxTextBytes = std::uint64_t{4} << 30;  // 4 GiB
#else
inline constexpr std::uint64_t kMaxTextBytes = std::uint64_t{256} << 20;  // 256 MiB
#endif

// Most bytes of one cell's text that OpenDocument space marks may build up.
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::size_t kMaxCellTextBytes = std::size_t{64} << 20;  // 64 MiB
#else
inline constexpr std::size_t kMaxCellTextBytes = std::size_t{4} << 20;    // 4 MiB
#endif

// The grid of a worksheet: rows 1 to 1,048,576 and columns A to XFD, as in the file formats' own
// bounds. A row or column beyond them is an error rather than a reason to allocate gap rows or cells.
inline constexpr std::int64_t kMaxRows = 1048576;
inline constexpr std::int64_t kMaxColumns = 16384;

// Longest number-format code compiled. Excel writes at most 255 characters; a longer code renders
// its cells as General rather than let one style make every cell of a sheet kilobytes long.
inline constexpr std::size_t kMaxFormatCodeBytes = 1024;

// The same budget under the name the XLSX decoder uses while it counts the cells of the rows it
// stores.
inline constexpr std::int64_t kMaxCells = kMaxTableCells;

}  // namespace kelvo::limits
