#pragma once

#include <cstdint>

// Every bound the readers place on untrusted input lives here, so that the limits of the
// library can be reviewed (and raised) in one place.
namespace kelvo::limits {

// Largest decompressed size accepted for one archive entry. Real worksheets reach a few hundred
// megabytes; a declared or produced size beyond this is treated as a hostile archive (zip bomb)
// instead of being allocated.
inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{2} << 30;  // 2 GiB

}  // namespace kelvo::limits
