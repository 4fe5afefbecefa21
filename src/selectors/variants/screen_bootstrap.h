// The resampling behind the screening's bootstrap interval, written out so
// that a seed gives the same means with every standard library: the index draw
// is the multiply-and-reject rule that libstdc++ applies to a 64-bit engine,
// coded here rather than taken from std::uniform_int_distribution, whose
// algorithm the standard leaves open.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_screening {

// The full 128-bit product a * b as (high, low) 64-bit halves, from 32-bit
// pieces: no compiler extension needed.
inline std::pair<std::uint64_t, std::uint64_t> wideProduct(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kLow32 = 0xffffffffULL;
    const std::uint64_t a_lo = a & kLow32, a_hi = a >> 32;
    const std::uint64_t b_lo = b & kLow32, b_hi = b >> 32;
    const std::uint64_t lo_lo = a_lo * b_lo;
    const std::uint64_t lo_hi = a_lo * b_hi;
    const std::uint64_t hi_lo = a_hi * b_lo;
    const std::uint64_t middle = (lo_lo >> 32) + (lo_hi & kLow32) + (hi_lo & kLow32);
    const std::uint64_t low = (middle << 32) | (lo_lo & kLow32);
    const std::uint64_t high = a_hi * b_hi + (lo_hi >> 32) + (hi_lo >> 32) + (middle >> 32);
    return {high, low};
}

// An index in [0, n), n >= 1, from a source of uniform 64-bit words: the high
// 64 bits of x * n for the first word x whose product's low 64 bits are not
// below (2^64 - n) mod n. Unbiased: every index keeps the same number of
// words.
template <class Words>
std::uint64_t drawIndex(Words& next, std::uint64_t n) {
    auto product = wideProduct(next(), n);
    if (product.second < n) {
        const std::uint64_t threshold = (0 - n) % n;  // (2^64 - n) mod n
        while (product.second < threshold) product = wideProduct(next(), n);
    }
    return product.first;
}

// Holds the R means of a bootstrap against physical memory: std::invalid_argument
// "ScreenZelkSelector: R_boot = <R> needs <bytes> bytes of bootstrap means
// (R_boot doubles), more than ...; lower R_boot.", <bytes> reading "more than
// 2^64" when the count does not fit 64 bits. The selectors call it when they
// are built, so that R_boot is refused before X is touched.
void requireBootstrapStorage(std::uint64_t R);

// R means of resamples of the pool, in the order drawn: each one adds up
// pool.size() values at drawn indices, in draw order, and divides by the pool
// size. The buffer is sized by requireBootstrapStorage before it is reserved.
// An empty pool gives R means of nothing (NaN) without drawing.
std::vector<double> bootstrapMeans(const std::vector<double>& pool, std::uint64_t R, std::mt19937_64& engine);

// Mean (summed in order, divided by the count) and sample standard deviation
// (divisor count - 1) of the bootstrap means; NaN for fewer than two.
struct BootstrapSpread {
    double mean = 0.0;
    double sd = 0.0;
};
BootstrapSpread spreadOf(const std::vector<double>& means);

// (2a - e - z s, 2a - e + z s) for the spread (e, s) and the quantile z.
std::pair<double, double> reflectedInterval(const BootstrapSpread& spread, double a, double z);

// The standard normal quantile sqrt(2) erfinv(2q - 1); 0 unless 0 < q < 1.
double standardNormalQuantile(double q);

}  // namespace zelk::zelk_selector_methods::ad::zelk_screening
