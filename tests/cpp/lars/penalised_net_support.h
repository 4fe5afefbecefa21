// Test support for the natively penalised nets: a tie-free design and the
// checks of a path against the dense penalised problem.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lars/enet_test_support.h"
#include "support/file_bytes.h"

namespace zelk_test {

// Centred unit-norm Gaussian columns: X the first p, D the next d; a response
// driven by X.
struct PenalisedNetProblem {
    Eigen::MatrixXd Z;
    Problem data;
    PenalisedNetProblem(int n, int p, int d, unsigned seed)
        : Z(normalisedGaussian(n, p + d, seed)),
          data(Z.leftCols(p), Z.rightCols(d), sparseResponse(Z.leftCols(p), seed)) {}
};

// The groups of the reference design's eight predictors.
inline Eigen::VectorXi eightGroups() {
    Eigen::VectorXi g(8);
    g << 0, 0, 1, 1, 1, 2, 3, 3;
    return g;
}

// P with P_ij = lambda2 / |g| when columns i and j (real or dummy, dummy k in
// the group of predictor k mod p) are both in group g: 1/2 β'Pβ is the
// group-ridge penalty.
inline Eigen::MatrixXd groupPenalty(const Eigen::VectorXi& groups, Eigen::Index d, double lambda2) {
    const Eigen::Index p = groups.size();
    std::vector<int> g(static_cast<std::size_t>(p + d));
    for (Eigen::Index j = 0; j < p + d; ++j) g[j] = groups[j < p ? j : (j - p) % p];
    Eigen::MatrixXd P = Eigen::MatrixXd::Zero(p + d, p + d);
    for (Eigen::Index i = 0; i < p + d; ++i) {
        for (Eigen::Index j = 0; j < p + d; ++j) {
            if (g[i] == g[j]) P(i, j) = lambda2 / static_cast<double>((groups.array() == g[i]).count());
        }
    }
    return P;
}

// Steps the solver one step at a time (at most max_steps) and checks after
// every step, against the dense penalty P of 1/2 β'Pβ: the penalised
// gradient g = Z'(y − Zβ) − Pβ equals the active level times sign(β_j) where
// β_j ≠ 0 and is no larger elsewhere, and the factor's R'R is the penalised
// Gram matrix Z_A'Z_A + P_AA of the active columns. Returns the steps taken.
template <class Probe>
std::size_t expectPenalisedKnots(Probe& solver, const Eigen::MatrixXd& Z, const Eigen::VectorXd& y,
                                 const Eigen::MatrixXd& P, std::size_t max_steps) {
    const std::size_t step_limit = solver.max_steps_;
    while (solver.numSteps() < max_steps) {
        const std::size_t before = solver.numSteps();
        solver.max_steps_ = before + 1;
        solver.executeStep(0, false);
        solver.max_steps_ = step_limit;
        if (solver.numSteps() == before) break;

        const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(solver.numSteps()));
        const Eigen::VectorXd g = Z.transpose() * (y - Z * beta) - P * beta;
        double level = 0.0;
        for (const std::size_t j : solver.active_set_) level = std::max(level, std::abs(g[j]));
        for (Eigen::Index j = 0; j < g.size(); ++j) {
            if (beta[j] != 0.0) {
                EXPECT_NEAR(g[j], level * (beta[j] > 0 ? 1.0 : -1.0), 1e-9) << "column " << j;
            } else {
                EXPECT_LE(std::abs(g[j]), level + 1e-9) << "column " << j;
            }
        }
        const std::vector<std::size_t>& A = solver.active_set_;
        Eigen::MatrixXd gram(A.size(), A.size());
        for (std::size_t a = 0; a < A.size(); ++a) {
            for (std::size_t b = 0; b < A.size(); ++b) {
                gram(a, b) = Z.col(A[a]).dot(Z.col(A[b])) + P(A[a], A[b]);
            }
        }
        EXPECT_LT((solver.R_.transpose() * solver.R_ - gram).cwiseAbs().maxCoeff(), 1e-10)
            << "after step " << solver.numSteps();
    }
    return solver.numSteps();
}

// Saves a fresh solver (make()) after every step k of an uninterrupted run,
// loads it, checks that saving again gives the same bytes and that the loaded
// solver continues exactly as the uninterrupted one. check(part, loaded) adds
// the class's own comparisons.
template <class Probe, class Solver, class Make, class Check>
void expectResumesBitForBit(Make make, Problem& data, const std::string& file,
                            const std::string& again, Check check) {
    Probe whole = make();
    const std::size_t step_limit = whole.max_steps_;
    whole.executeStep(0, false);
    ASSERT_GT(whole.numSteps(), 21u);  // past the first exact refresh
    for (std::size_t k = 0; k < whole.numSteps(); ++k) {
        SCOPED_TRACE("saved after step " + std::to_string(k));
        Probe part = make();
        if (k > 0) {
            part.max_steps_ = k;
            part.executeStep(0, false);
            part.max_steps_ = step_limit;
        }
        part.save(file);
        Probe loaded(Solver::load(file, data.Xm, data.Dm));
        check(part, loaded);
        loaded.save(again);
        EXPECT_EQ(contentOf(again), contentOf(file));
        loaded.executeStep(0, false);
        ASSERT_EQ(loaded.numSteps(), whole.numSteps());
        EXPECT_EQ(loaded.actions(), whole.actions());
        EXPECT_EQ(loaded.lambdaPath(), whole.lambdaPath());
        EXPECT_EQ(loaded.residual(), whole.residual());
        EXPECT_EQ(loaded.getBeta(-1), whole.getBeta(-1));
    }
}

}  // namespace zelk_test
