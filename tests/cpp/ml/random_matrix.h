// Test support: reproducible standard normal matrices for the learning methods.
#pragma once

#include <Eigen/Dense>
#include <random>

namespace zelk_test {

inline Eigen::MatrixXd gaussian(Eigen::Index n, Eigen::Index p, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(n, p);
    for (Eigen::Index j = 0; j < p; ++j)
        for (Eigen::Index i = 0; i < n; ++i) X(i, j) = normal(engine);
    return X;
}

}  // namespace zelk_test
