#pragma once

#include <cstddef>

namespace kelvo::detail {

// How the decoders read the parts that grow with a workbook. Every workbook is read with the
// defaults; the differential tests and fuzzers turn the knobs to hold the fast readings to the plain
// ones, which must give the same sheets and the same errors.
struct ReadTuning {
    // Parts are streamed through the scanner where it serves; false reads each as a document tree.
    bool stream = true;
    // Not 0: streamed parts arrive in pieces of this many bytes (or of a 4096th of the part, when
    // that is more), and a worksheet's rows are read in stretches of a 64th of the part on three
    // threads, so that where pieces and stretches end is met at every step of the reading.
    std::size_t pieceBytes = 0;
    // Binary worksheets hand their rows to the sink as they come; false places every cell on a grid
    // of the sheet first.
    bool rowsAsTheyCome = true;
    // XLSX parts are read through the scanner's sliding window, so that no part's whole text is held:
    // slower on many cores (no stretches, no whole-part prefetch), meant for exports of big files.
    bool boundedMemory = false;
};

}  // namespace kelvo::detail
