// The search for the first entry of a matrix that is not a finite number, in
// the order the entries are stored (column by column). The clustering and the
// learning-method routines refuse data with such an entry and name it, so the
// entry they name must not depend on how many threads searched.
#pragma once

#include "utils/openmp_budget.h"
#include "utils/value_range.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace zelk::utils {

struct MatrixEntry {
    std::int64_t row;
    std::int64_t column;
};

// All eleven exponent bits set: an infinity or a NaN (R's NA included). Read
// from the bits so that no floating-point mode can make the test pass.
inline bool isNonFinite(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr std::uint64_t exponent = 0x7ff0000000000000ULL;
    return (bits & exponent) == exponent;
}

// A non-finite entry as R prints it: "NA" for R's NA (a NaN whose low word
// is 1954), else numberText's "NaN", "Inf" or "-Inf", so that a refusal shows
// the caller the value they gave.
inline std::string nonFiniteText(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr std::uint64_t kLowWord = 0xffffffffULL;
    if (std::isnan(value) && (bits & kLowWord) == 1954) return "NA";
    return numberText(value);
}

// The refusal of a non-finite entry, given 0-based and written from 1 as R
// indexes it: "<who>: <name>[<row>, <column>] is <value>; <name> must hold
// finite numbers only: clean or impute column <column> first."
inline std::string nonFiniteEntryMessage(const std::string& who, const std::string& name, std::int64_t row,
                                         std::int64_t column, double value) {
    const std::string c = std::to_string(column + 1);
    return who + ": " + name + "[" + std::to_string(row + 1) + ", " + c + "] is " + nonFiniteText(value) + "; " +
           name + " must hold finite numbers only: clean or impute column " + c + " first.";
}

// The same for entry `index` (0-based) of a vector: "<who>: <name>[<index + 1>]
// is <value>; <name> must hold finite numbers only."
inline std::string nonFiniteVectorEntryMessage(const std::string& who, const std::string& name, std::int64_t index,
                                               double value) {
    return who + ": " + name + "[" + std::to_string(index + 1) + "] is " + nonFiniteText(value) + "; " + name +
           " must hold finite numbers only.";
}

// The smallest column holding a non-finite entry and, within it, the smallest
// row (0-based), whatever the thread count; nothing when every entry is
// finite. Data is any matrix or view with rows(), cols() and coeff(row,
// column); its columns are searched with threads_for(n_threads, rows x
// columns) threads.
template <class Data>
std::optional<MatrixEntry> firstNonFinite(const Data& X, int n_threads) {
    const std::int64_t rows = X.rows();
    const std::int64_t columns = X.cols();
    const auto first_row = [&](std::int64_t column) -> std::int64_t {
        for (std::int64_t r = 0; r < rows; ++r) {
            if (isNonFinite(X.coeff(r, column))) return r;
        }
        return -1;
    };
    const int threads =
        openmp::threads_for(n_threads, static_cast<double>(rows) * static_cast<double>(columns));
    // Lowered only by compare-and-swap, so the smallest offending column wins
    // however the threads interleave; columns at or above it need no reading.
    std::atomic<std::int64_t> first_bad{columns};
#pragma omp parallel for num_threads(threads) schedule(static)
    for (std::int64_t j = 0; j < columns; ++j) {
        if (j >= first_bad.load(std::memory_order_relaxed)) continue;
        if (first_row(j) < 0) continue;
        std::int64_t current = first_bad.load(std::memory_order_relaxed);
        while (current > j && !first_bad.compare_exchange_weak(current, j, std::memory_order_relaxed)) {
        }
    }
    const std::int64_t column = first_bad.load();
    if (column == columns) return std::nullopt;
    return MatrixEntry{first_row(column), column};
}

}  // namespace zelk::utils
