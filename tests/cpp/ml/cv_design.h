// Test support for the cross-validations: a regression design whose columns
// have different scales and offsets and whose y depends on the first two,
// and the relative difference the comparisons use.
#pragma once

#include <Eigen/Dense>

#include <random>

namespace zelk_test {

struct CvData {
    Eigen::MatrixXd X;
    Eigen::VectorXd y;
};

inline CvData cvDesign(int n, int p, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    CvData d{Eigen::MatrixXd(n, p), Eigen::VectorXd(n)};
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < n; ++i) d.X(i, j) = (0.5 + 0.4 * j) * z(gen) + 2.0 * j - 3.0;
    for (int i = 0; i < n; ++i) d.y(i) = 4.0 + d.X(i, 0) - 0.3 * d.X(i, 1) + 1.5 * z(gen);
    return d;
}

// Largest difference relative to the largest entry of the reference b.
inline double relDiff(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    return (a - b).cwiseAbs().maxCoeff() / b.cwiseAbs().maxCoeff();
}

}  // namespace zelk_test
