#pragma once

#include <cstdint>

#include "kelvo/ordered_map.h"

namespace kelvo {

// Lookup maps of a sheet, kept in insertion order and rebuilt by every cleaning.
class Index {
public:
    OrderedMap<std::int64_t> rows;     // first-cell text of a row -> row number
    OrderedMap<std::int64_t> columns;  // header text -> column number

    void clear() {
        rows.clear();
        columns.clear();
    }

    friend bool operator==(const Index&, const Index&) = default;
};

}  // namespace kelvo
