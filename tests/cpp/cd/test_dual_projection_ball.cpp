// The ball of the dual points below a level of the path against exact
// solutions found by enumeration: every support and sign pattern of a few
// columns is solved, and the one that meets the optimality conditions is the
// solution of the strictly convex problem
//     1/2 |y - X b|^2 + 1/2 b^T Q b + l |b|_1.
// Every column's score over the level at every level below f must lie within
// the ball's bounds, and a column the ball keeps inside the boundary over
// [m, f] must never reach it there.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "solvers/cd/dual_projection_ball.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::cd_based::DualProjectionBall;

struct Problem {
    Eigen::MatrixXd X;
    Eigen::VectorXd y;
    Eigen::MatrixXd Q;
};

// The exact solution at level l, by trying every support and sign pattern.
Eigen::VectorXd enumeratedSolution(const Problem& d, double l) {
    const Eigen::Index p = d.X.cols();
    const Eigen::MatrixXd H = d.X.transpose() * d.X + d.Q;
    const Eigen::VectorXd xty = d.X.transpose() * d.y;
    std::vector<int> signs(static_cast<std::size_t>(p), 0);
    const auto patterns = static_cast<long>(std::pow(3.0, static_cast<double>(p)));
    for (long code = 0; code < patterns; ++code) {
        long rest = code;
        std::vector<Eigen::Index> support;
        for (Eigen::Index j = 0; j < p; ++j, rest /= 3) {
            signs[static_cast<std::size_t>(j)] = static_cast<int>(rest % 3) - 1;
            if (signs[static_cast<std::size_t>(j)] != 0) support.push_back(j);
        }
        const auto k = static_cast<Eigen::Index>(support.size());
        Eigen::VectorXd beta = Eigen::VectorXd::Zero(p);
        if (k > 0) {
            Eigen::MatrixXd Hs(k, k);
            Eigen::VectorXd rhs(k);
            for (Eigen::Index a = 0; a < k; ++a) {
                rhs[a] = xty[support[a]] - l * signs[static_cast<std::size_t>(support[a])];
                for (Eigen::Index b = 0; b < k; ++b) Hs(a, b) = H(support[a], support[b]);
            }
            const Eigen::VectorXd b = Hs.ldlt().solve(rhs);
            for (Eigen::Index a = 0; a < k; ++a) beta[support[a]] = b[a];
        }
        bool optimal = true;
        const Eigen::VectorXd score = xty - H * beta;
        for (Eigen::Index j = 0; j < p && optimal; ++j) {
            const int s = signs[static_cast<std::size_t>(j)];
            optimal = s == 0 ? std::abs(score[j]) <= l * (1.0 + 1e-12) : s * beta[j] > 0.0;
        }
        if (optimal) return beta;
    }
    ADD_FAILURE() << "no support and signs meet the optimality conditions at level " << l;
    return Eigen::VectorXd::Zero(p);
}

Problem problem(Eigen::Index n, Eigen::Index p, const std::string& penalty, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    Problem d;
    d.X = Eigen::MatrixXd::NullaryExpr(n, p, [&] { return normal(rng); });
    d.y = d.X * Eigen::VectorXd::Ones(p) + Eigen::VectorXd::NullaryExpr(n, [&] { return normal(rng); });
    d.Q = Eigen::MatrixXd::Zero(p, p);
    if (penalty == "ridge") {
        d.Q.diagonal().setConstant(0.7);
    } else if (penalty == "coupled") {
        // A Tikhonov matrix of first differences, coupling neighbours.
        Eigen::MatrixXd D = Eigen::MatrixXd::Zero(p - 1, p);
        for (Eigen::Index i = 0; i + 1 < p; ++i) {
            D(i, i) = -1.0;
            D(i, i + 1) = 1.0;
        }
        d.Q = 2.0 * D.transpose() * D + 0.05 * Eigen::MatrixXd::Identity(p, p);
    } else if (penalty == "folded") {
        // Each column tied to the next as a column to its dummy.
        for (Eigen::Index i = 0; i + 1 < p; i += 2) d.Q.block(i, i, 2, 2) << 1.5, 1.4, 1.4, 1.5;
    }
    return d;
}

TEST(DualProjectionBall, HoldsEveryScoreBelowTheLevelWhereItIsKnown) {
    struct Case {
        Eigen::Index n;
        Eigen::Index p;
        const char* penalty;
    };
    // The lasso needs as many rows as columns for a unique solution; the
    // penalties make it unique on three rows.
    const std::vector<Case> cases = {
        {8, 6, "none"}, {3, 6, "ridge"}, {3, 6, "coupled"}, {4, 6, "folded"}, {2, 5, "ridge"}};
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(c.penalty) + " n " + std::to_string(c.n) + " seed " + std::to_string(seed));
            const Problem d = problem(c.n, c.p, c.penalty, seed);
            const Eigen::VectorXd xty = d.X.transpose() * d.y;
            const double top = xty.cwiseAbs().maxCoeff();
            for (const double share : {1.0, 0.8, 0.5, 0.3, 0.1}) {
                const double f = share * top;
                const Eigen::VectorXd beta = enumeratedSolution(d, f);
                const Eigen::VectorXd fit = d.X * beta;
                const Eigen::VectorXd at_f = xty - (d.X.transpose() * fit + d.Q * beta);
                const std::optional<DualProjectionBall> ball = DualProjectionBall::below(
                    f, d.y.squaredNorm(), d.y.dot(fit), fit.squaredNorm() + beta.dot(d.Q * beta));
                ASSERT_TRUE(ball.has_value());
                std::vector<double> levels;
                std::vector<Eigen::VectorXd> scores;
                for (int i = 1; i <= 40; ++i) {
                    const double l = f * (1.0 - 0.95 * i / 40.0);
                    const Eigen::VectorXd b = enumeratedSolution(d, l);
                    levels.push_back(l);
                    scores.push_back((xty - d.X.transpose() * (d.X * b) - d.Q * b) / l);
                }
                for (Eigen::Index j = 0; j < c.p; ++j) {
                    const double norm = std::sqrt(d.X.col(j).squaredNorm() + d.Q(j, j));
                    bool reached = false;
                    for (std::size_t i = 0; i < levels.size(); ++i) {
                        const double l = levels[i];
                        const double score = scores[i][j];
                        const DualProjectionBall::Bounds bounds = ball->at(l, at_f[j], xty[j], norm);
                        EXPECT_GE(score, bounds.low - 1e-9) << "column " << j << " level " << l;
                        EXPECT_LE(score, bounds.high + 1e-9) << "column " << j << " level " << l;
                        reached = reached || std::abs(score) >= 1.0 - 1e-9;
                        if (ball->staysInside(l, at_f[j], xty[j], norm)) {
                            EXPECT_FALSE(reached) << "column " << j << " reaches the boundary above " << l;
                        }
                    }
                }
            }
        }
    }
}

TEST(DualProjectionBall, RefusesAFitThatPointsAwayFromTheResponse) {
    // y^T X beta >= |X beta|^2 + l |beta|_1 at every solution.
    EXPECT_FALSE(DualProjectionBall::below(1.0, 4.0, -0.5, 2.0).has_value());
    EXPECT_TRUE(DualProjectionBall::below(1.0, 4.0, 0.0, 0.0).has_value());
}

}  // namespace
}  // namespace zelk_test
