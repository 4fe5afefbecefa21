/*
 * Builds a seeded permutation from the front, swapping position i with a uniform one in 0 .. i,
 * then reads a fold out of it by stride. For small n one draw serves two positions. The number and
 * order of the draws fix the result, so changing either changes the folds a seed gives.
 */
#include "ml/fold_shuffle.h"

#include <numeric>
#include <random>
#include <utility>

namespace zelk::ml_methods::model_selection {

namespace {

constexpr std::uint64_t kTwo32 = std::uint64_t{1} << 32;

// Uniform integer in [0, range] by a 64-bit product of one draw, rejecting
// the few low words that would bias the high word.
std::uint64_t uniform_upto(std::mt19937& engine, std::uint64_t range) {
    if (range == kTwo32 - 1) return engine();
    const std::uint64_t span = range + 1;
    std::uint64_t product = std::uint64_t{engine()} * span;
    std::uint64_t low = product & (kTwo32 - 1);
    if (low < span) {
        // This is 2^32 mod span, which is below span, so the division is needed only when low <
        // span. With span 6 it is 4: low words 0 to 3 are redrawn.
        const std::uint64_t threshold = (kTwo32 - span) % span;
        while (low < threshold) {
            product = std::uint64_t{engine()} * span;
            low = product & (kTwo32 - 1);
        }
    }
    return product >> 32;
}

}  // namespace

std::vector<std::int64_t> fold_permutation(std::int64_t n, std::uint32_t seed) {
    std::vector<std::int64_t> perm(static_cast<std::size_t>(n > 0 ? n : 0));
    std::iota(perm.begin(), perm.end(), std::int64_t{0});
    if (n < 2) return perm;
    std::mt19937 engine(seed);
    const auto un = static_cast<std::uint64_t>(n);
    if ((kTwo32 - 1) / un < un) {
        for (std::uint64_t i = 1; i < un; ++i) std::swap(perm[i], perm[uniform_upto(engine, i)]);
        return perm;
    }
    // Small n: one draw places two positions, as (i + 1)(i + 2) fits the range.
    std::uint64_t i = 1;
    // For even n the positions 1 .. n-1 are odd in number, so position 1 is placed alone.
    if (un % 2 == 0) {
        std::swap(perm[1], perm[uniform_upto(engine, 1)]);
        i = 2;
    }
    while (i < un) {
        // Quotient and remainder are independent and uniform: with i = 3, x = 13 out of 0 .. 19
        // gives the partners 13 / 5 = 2 and 13 % 5 = 3.
        const std::uint64_t x = uniform_upto(engine, (i + 1) * (i + 2) - 1);
        std::swap(perm[i], perm[x / (i + 2)]);
        std::swap(perm[i + 1], perm[x % (i + 2)]);
        i += 2;
    }
    return perm;
}

std::vector<std::int64_t> fold_rows(const std::vector<std::int64_t>& permutation, std::int64_t n_folds,
                                    std::int64_t fold) {
    std::vector<std::int64_t> rows;
    const auto n = static_cast<std::int64_t>(permutation.size());
    // n_folds must be positive: it divides here and advances the loop below.
    rows.reserve(static_cast<std::size_t>(n / n_folds + 1));
    for (std::int64_t i = fold; i < n; i += n_folds) rows.push_back(permutation[i]);
    return rows;
}

}  // namespace zelk::ml_methods::model_selection
