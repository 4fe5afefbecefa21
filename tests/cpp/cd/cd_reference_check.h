// The comparison of a full-path grid with the exact solutions of
// fixtures/make_cd_fixtures.py, shared by the lasso and the nets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cd/cd_probe.h"

namespace zelk_test {

inline constexpr double kCoefTol = 1e-7;

// Support and signs of b: +1 / -1 where non-zero, 0 elsewhere.
inline Eigen::VectorXd signPattern(const Eigen::VectorXd& b) {
    return b.unaryExpr([](double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); });
}

// Runs the full-path grid over the fixture's levels and compares the recorded
// steps with its coefficients (given in the units of Z, the solver's own
// design), checking the optimality of every recorded step densely. The run
// stops where the fixture does: with more than n/3 columns on these
// near-square designs, the sweeps no longer reach a KKT violation of 1e-8
// within their budget at the grid tolerance. max_steps is the solver's step
// limit, opened by its probe.
inline void expectMatchesExactPath(TCDLASSO_Solver& solver, std::size_t& max_steps,
                                   const Eigen::MatrixXd& Z, const Eigen::VectorXd& y,
                                   const Eigen::MatrixXd& Q, const Eigen::MatrixXd& levels,
                                   const Eigen::MatrixXd& coefs, const Eigen::VectorXd& unit) {
    const double q = std::pow(0.001, 1.0 / 100.0);
    max_steps = static_cast<std::size_t>(levels.cols());
    solver.executeStep(0, false);
    ASSERT_EQ(solver.numSteps(), max_steps);
    EXPECT_EQ(solver.getSweepCapHits(), 0);

    const double lambda_max = (Z.transpose() * y).cwiseAbs().maxCoeff();
    EXPECT_NEAR(solver.lambdaMax(), lambda_max, 1e-12 * lambda_max);
    const std::vector<double>& path = solver.lambdaPath();

    for (Eigen::Index k = 1; k <= levels.cols(); ++k) {
        const double level = levels(0, k - 1);
        EXPECT_NEAR(path[k - 1], level, 1e-12 * level) << "level " << k;
        EXPECT_NEAR(path[k - 1], lambda_max * std::pow(q, static_cast<double>(k)), 1e-12 * level);
        const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(k)).cwiseProduct(unit);
        const Eigen::VectorXd exact = coefs.col(k - 1);
        EXPECT_EQ(signPattern(beta), signPattern(exact)) << "level " << k;
        EXPECT_LE(maxAbs(beta - exact), kCoefTol * std::max(1.0, maxAbs(exact))) << "level " << k;
    }

    // Every recorded step solves its level.
    const double kkt_tol = 1e-8 * std::max(1.0, lambda_max);
    double last = 0.0;
    for (std::size_t k = 1; k <= path.size(); ++k) {
        const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(k)).cwiseProduct(unit);
        last = denseKktViolation(Z, y, Q, beta, path[k - 1]);
        EXPECT_LE(last, kkt_tol) << "step " << k;
    }
    EXPECT_NEAR(solver.getKktViolation(-1.0), last, 1e-12 * std::max(1.0, lambda_max));
}

inline Eigen::VectorXd supportOf(const Eigen::VectorXd& b) {
    return b.unaryExpr([](double v) { return v != 0.0 ? 1.0 : 0.0; });
}

}  // namespace zelk_test
