// The Lance-Williams recurrence: the distance from a merged cluster to another
// cluster k from the two old distances to k, the distance between the two
// merged clusters and their difference, weighted by linkage and sizes.
#pragma once

#include "clustering/clustering_codes.h"

#include <cmath>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

struct LanceWilliamsCoefficients {
    double alpha_a;  // weight of d(a, k)
    double alpha_b;  // weight of d(b, k)
    double beta;     // weight of d(a, b)
    double gamma;    // weight of |d(a, k) - d(b, k)|
};

// n_a and n_b are the sizes of the merged clusters, n_k that of the other one.
template <LinkageMethod linkage>
LanceWilliamsCoefficients lance_williams_coefficients(double n_a, double n_b, double n_k) {
    static_assert(linkage != LinkageMethod::Single, "single linkage needs no distance update");
    if constexpr (linkage == LinkageMethod::Ward) {
        const double total = (n_a + n_b) + n_k;
        return {(n_a + n_k) / total, (n_b + n_k) / total, (-n_k) / total, 0.0};
    } else if constexpr (linkage == LinkageMethod::Average) {
        return {n_a / (n_a + n_b), n_b / (n_a + n_b), 0.0, 0.0};
    } else if constexpr (linkage == LinkageMethod::Complete) {
        return {0.5, 0.5, 0.0, 0.5};
    } else if constexpr (linkage == LinkageMethod::WPGMA) {
        return {0.5, 0.5, 0.0, 0.0};
    } else if constexpr (linkage == LinkageMethod::Median) {
        return {0.5, 0.5, -0.25, 0.0};
    } else {
        const double merged = n_a + n_b;
        return {n_a / merged, n_b / merged, -(n_a * n_b) / (merged * merged), 0.0};
    }
}

// The updated distance, every term included and summed in this order, and
// never below 0.
inline double lance_williams_update(const LanceWilliamsCoefficients& c, double d_ak, double d_bk, double d_ab) {
    const double v = ((c.alpha_a * d_ak + c.alpha_b * d_bk) + c.beta * d_ab) + c.gamma * std::abs(d_ak - d_bk);
    return v < 0.0 ? 0.0 : v;
}

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
