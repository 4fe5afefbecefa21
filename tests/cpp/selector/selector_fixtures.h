// Designs, responses and control records for the selector tests.
#pragma once

#include "selectors/core/zelk_control_parameter.h"
#include "selectors/core/zelk_selector.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace selector_fixtures {

namespace core = zelk::zelk_selector_methods::ad::zelk_core;

// Gaussian columns with their own offsets and spreads, so that centring and
// scaling really change X.
inline Eigen::MatrixXd gaussianDesign(long n, long p, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd X(n, p);
    for (long c = 0; c < p; ++c) {
        const double offset = 0.3 * static_cast<double>(c % 11) - 1.0;
        const double spread = 0.5 + 0.25 * static_cast<double>(c % 5);
        for (long r = 0; r < n; ++r) X(r, c) = offset + spread * normal(engine);
    }
    return X;
}

// y = sum of the first `actives` columns (after standardising them) times
// `amplitude`, plus standard normal noise.
inline Eigen::VectorXd plantedResponse(const Eigen::MatrixXd& X, long actives, double amplitude,
                                       unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::VectorXd y(X.rows());
    for (long r = 0; r < X.rows(); ++r) y[r] = normal(engine);
    for (long c = 0; c < actives; ++c) {
        Eigen::VectorXd col = X.col(c).array() - X.col(c).mean();
        col /= std::sqrt(col.squaredNorm() / static_cast<double>(X.rows()));
        y += (c % 2 == 0 ? amplitude : -amplitude) * col;
    }
    return y;
}

// Largest |a - b| relative to the largest |b| (absolute when b is all zero).
inline double maxRelativeDifference(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    const double scale = std::max(b.cwiseAbs().maxCoeff(), 1e-300);
    return (a - b).cwiseAbs().maxCoeff() / scale;
}

inline core::ZelkControlParameter control(std::uint64_t K = 20) {
    core::ZelkControlParameter ctrl;
    ctrl.K = K;
    return ctrl;
}

// The owner of a selector's inputs: R memory in the package, plain matrices
// here. The Maps stay put for the selector's lifetime.
struct Inputs {
    Eigen::MatrixXd X_data;
    Eigen::VectorXd y_data;
    core::ZelkSelector::XMap X;
    core::ZelkSelector::YMap y;
    Eigen::MatrixXd X_original;

    Inputs(Eigen::MatrixXd X_, Eigen::VectorXd y_)
        : X_data(std::move(X_)),
          y_data(std::move(y_)),
          X(X_data.data(), X_data.rows(), X_data.cols()),
          y(y_data.data(), y_data.size()),
          X_original(X_data) {}
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;
};

}  // namespace selector_fixtures
