/*
 * Draws the hyperplane normals, packs the signs of a projection into a word, and tabulates the
 * distance for each count of differing bits.
 */
#include "clustering/simhash.h"

#include <cmath>
#include <random>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::simhash {

Hyperplanes draw_hyperplanes(Eigen::Index m) {
    std::mt19937 engine(42);
    std::normal_distribution<double> normal(0.0, 1.0);
    Hyperplanes H(m, kBits);
    for (Eigen::Index r = 0; r < m; ++r) {
        // One generator feeds all draws, so swapping the loops would change every direction and
        // signature.
        for (int k = 0; k < kBits; ++k) H(r, k) = normal(engine);
    }
    return H;
}

std::uint64_t signature_of(const Eigen::Ref<const Projection>& v) {
    std::uint64_t bits = 0;
    for (int k = 0; k < kBits; ++k) {
        if (v[k] > 0.0) bits |= std::uint64_t{1} << k;
    }
    return bits;
}

const std::array<double, kBits + 1>& hamming_correlation_distances() {
    static const std::array<double, kBits + 1> table = [] {
        constexpr double pi = 3.141592653589793;
        std::array<double, kBits + 1> values{};
        // The factor 0.015625 is 1/64. The absolute value folds the scale: h = 0 and h = 64 give
        // 0, h = 32 gives about 1.
        for (int h = 0; h <= kBits; ++h) values[h] = 1.0 - std::abs(std::cos(static_cast<double>(h) * pi * 0.015625));
        return values;
    }();
    return table;
}

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::simhash
