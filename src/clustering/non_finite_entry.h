// The refusal of data with an entry that is not a finite number. It has a
// type of its own, carrying the entry, so that a caller whose items are
// something else (the rows of an R matrix, which reach the engine transposed)
// can name the entry as its own caller indexes it; its text stays the engine's.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

struct NonFiniteEntry : std::invalid_argument {
    NonFiniteEntry(const std::string& message, std::int64_t row_, std::int64_t column_, double value_)
        : std::invalid_argument(message), row(row_), column(column_), value(value_) {}

    // The entry in the engine's data, 0-based.
    std::int64_t row;
    std::int64_t column;
    double value;
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
