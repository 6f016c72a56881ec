#pragma once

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
inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{64} << 20;  // 64 MiB
#endif

// Most cells (rows times columns, empty ones included) of one decoded table. While a table becomes
// a sheet, each cell is held twice: as a decoded value and style reference (40 + 8 bytes) and as a
// sheet text and style (32 + 8 bytes), about 90 bytes a cell before any text longer than the
// strings' inline buffer. 10^8 cells thus take about 9 GB at the peak, which a 24 GiB machine
// holds beside the parsed parts; twice as many would not fit. A real sheet of a million rows may
// have about a hundred columns. One value at A1 and one at XFD1048576 span 1048576 x 16384, some
// 17 billion cells: refused.
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::int64_t kMaxTableCells = 100'000'000;
#else
inline constexpr std::int64_t kMaxTableCells = 1'000'000;
#endif

// The grid of a worksheet: rows 1 to 1,048,576 and columns A to XFD, as in the file formats' own
// bounds. A row or column beyond them is an error rather than a reason to allocate gap rows or cells.
inline constexpr std::int64_t kMaxRows = 1048576;
inline constexpr std::int64_t kMaxColumns = 16384;

// Largest number of cells one decoded sheet may hold, the empty places before its values included
// (rows times columns once the table is evened out). A few bytes of XML can name a far-away cell
// whose gap would otherwise be filled; at this bound the decoded values alone take about 5 GiB.
inline constexpr std::int64_t kMaxCells = std::int64_t{1} << 27;

}  // namespace kelvo::limits
