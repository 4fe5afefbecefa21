#include "clustering/non_finite_scan.h"

#include "clustering/clustering_codes.h"
#include "utils/openmp_budget.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail {

namespace {

// All eleven exponent bits set: an infinity or a NaN. Read from the bits so
// that no floating-point mode can make the test pass.
bool non_finite(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr std::uint64_t exponent = 0x7ff0000000000000ULL;
    return (bits & exponent) == exponent;
}

template <class Data>
std::int64_t first_non_finite_row(const Data& X, std::int64_t column) {
    for (std::int64_t r = 0; r < X.rows(); ++r) {
        if (non_finite(X.coeff(r, column))) return r;
    }
    return -1;
}

}  // namespace

template <class Data>
void reject_non_finite(const Data& X, int n_threads) {
    const std::int64_t n = X.cols();
    const int threads =
        utils::openmp::threads_for(n_threads, static_cast<double>(X.rows()) * static_cast<double>(n));
    // Lowered only by compare-and-swap, so the smallest offending column wins
    // however the threads interleave; columns at or above it need no reading.
    std::atomic<std::int64_t> first_bad{n};
#pragma omp parallel for num_threads(threads) schedule(static)
    for (std::int64_t j = 0; j < n; ++j) {
        if (j >= first_bad.load(std::memory_order_relaxed)) continue;
        if (first_non_finite_row(X, j) < 0) continue;
        std::int64_t current = first_bad.load(std::memory_order_relaxed);
        while (current > j && !first_bad.compare_exchange_weak(current, j, std::memory_order_relaxed)) {
        }
    }
    const std::int64_t column = first_bad.load();
    if (column == n) return;
    throw std::invalid_argument("AgglomerativeClustering: non-finite entry at row " +
                                std::to_string(first_non_finite_row(X, column)) + ", column " +
                                std::to_string(column) +
                                " \u2014 every distance of that column would be NaN and the nearest-neighbour search "
                                "undefined; clean the data first.");
}

template void reject_non_finite<DenseData>(const DenseData&, int);
template void reject_non_finite<MappedData>(const MappedData&, int);
template void reject_non_finite<FileRowsData>(const FileRowsData&, int);

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
