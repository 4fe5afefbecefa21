// SimHash over 64 Gaussian hyperplanes: the fixed random directions, the
// signature of a projected vector, and the correlation distance that a Hamming
// distance between signatures stands for. The directions depend only on the
// number of coordinates, so every policy over the same data agrees on them.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::simhash {

constexpr int kBits = 64;

// m x 64; column k is the normal of hyperplane k.
using Hyperplanes = Eigen::Matrix<double, Eigen::Dynamic, kBits>;
using Projection = Eigen::Matrix<double, kBits, 1>;

// Standard normal draws from a fresh std::mt19937 seeded with 42, filled row
// by row on the calling thread, so that signatures never depend on threads.
Hyperplanes draw_hyperplanes(Eigen::Index m);

// Bit k (value 2^k) is set exactly when v[k] > 0; zeros and NaN leave it clear.
std::uint64_t signature_of(const Eigen::Ref<const Projection>& v);

// 1 - |cos(h * pi / 64)| for h = 0 .. 64 differing bits.
const std::array<double, kBits + 1>& hamming_correlation_distances();

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::simhash
