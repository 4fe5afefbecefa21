// The LASSO, forward-stepwise and forward-stagewise paths against independent
// computations made by tests/fixtures/make_lars_variants_fixtures.py (scikit-learn's
// lars_path and orthogonal_mp, a small-step stagewise simulation), against the
// LASSO optimality conditions, and against the closed form on an orthonormal
// design, where least angle, LASSO and stagewise are one path.
#include <gtest/gtest.h>

#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lars/kavra_probe.h"
#include "solvers/lars/tlasso_solver.h"
#include "solvers/lars/tstagewise_solver.h"
#include "solvers/lars/tstepwise_solver.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TSTAGEWISE_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TSTEPWISE_Solver;

constexpr Eigen::Index kP = kFixtureP;
constexpr double kTol = 1e-9;

double maxAbsDiff(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    return (a - b).cwiseAbs().maxCoeff();
}

std::vector<std::int32_t> sorted(std::vector<std::int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The removals recorded in the action entries.
std::size_t removalEntries(const KAVRA_Solver& solver) {
    std::size_t count = 0;
    for (const auto& entry : solver.actions()) {
        count += static_cast<std::size_t>(
            std::count_if(entry.begin(), entry.end(), [](std::int32_t a) { return a < 0; }));
    }
    return count;
}

std::size_t nonZeroDummies(const Eigen::VectorXd& beta) {
    std::size_t count = 0;
    for (Eigen::Index j = kP; j < beta.size(); ++j) count += beta[j] != 0.0 ? 1 : 0;
    return count;
}

TEST(LassoReference, MatchesSklearnLassoPathKnotByKnot) {
    FixtureProblem f("lasso");
    const Eigen::MatrixXd alphas = readFixture("lasso_sklearn_alphas.txt");
    const Eigen::MatrixXd coefs = readFixture("lasso_sklearn_coefs.txt");
    const Eigen::MatrixXd actions = readFixture("lasso_sklearn_actions.txt");
    const Eigen::Index knots = coefs.cols() - 1;
    const double n = static_cast<double>(f.Z.rows());

    TLASSO_Solver solver(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    solver.executeStep(0, false);
    ASSERT_EQ(solver.numSteps(), static_cast<std::size_t>(knots));

    // Entries (j + 1) and drops (~j) of every step; the order within a step
    // is the solver's own, so they are compared as sets.
    for (Eigen::Index k = 0; k < knots; ++k) {
        std::vector<std::int32_t> expected;
        for (Eigen::Index e = 0; e < actions.cols(); ++e) {
            if (actions(k, e) != 0.0) expected.push_back(static_cast<std::int32_t>(actions(k, e)));
        }
        EXPECT_EQ(sorted(solver.actions()[k]), sorted(expected)) << "step " << k + 1;
    }
    EXPECT_GE(removalEntries(solver), 5u);
    EXPECT_EQ(solver.numRemovals(), removalEntries(solver));

    for (Eigen::Index k = 0; k < knots; ++k) {
        const double expected = n * alphas(0, k);
        EXPECT_NEAR(solver.lambdaPath()[k], expected, kTol * std::max(1.0, expected)) << "step " << k + 1;
    }
    for (Eigen::Index k = 0; k <= knots; ++k) {
        const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(k));
        EXPECT_LT(maxAbsDiff(beta, coefs.col(k)), kTol) << "knot " << k;
        // A dummy counts as active exactly while its coefficient is non-zero.
        EXPECT_EQ(solver.dummiesPerStep()[k], nonZeroDummies(beta)) << "knot " << k;
    }
}

TEST(LassoReference, EveryKnotSatisfiesTheLassoConditions) {
    FixtureProblem f("lasso");
    TLASSO_Solver solver(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    solver.executeStep(0, false);
    const std::size_t steps = solver.numSteps();
    const std::vector<double>& lambdas = solver.lambdaPath();

    // The penalty level at a knot is where the next step starts; the path
    // ends at the least-squares fit, level 0.
    for (std::size_t k = 0; k <= steps; ++k) {
        SCOPED_TRACE("knot " + std::to_string(k));
        const double level = k < steps ? lambdas[k] : 0.0;
        const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(k));
        const Eigen::VectorXd c = f.Z.transpose() * (f.data.y - f.Z * beta);
        for (Eigen::Index j = 0; j < beta.size(); ++j) {
            if (beta[j] != 0.0) {
                EXPECT_NEAR(c[j], level * (beta[j] > 0 ? 1.0 : -1.0), kTol) << "active column " << j;
            } else {
                EXPECT_LE(std::abs(c[j]), level + kTol) << "inactive column " << j;
            }
        }
        if (k > 0) EXPECT_LE(level, lambdas[k - 1] + kTol);
    }
}

TEST(StepwiseReference, MatchesOrthogonalMatchingPursuitStepByStep) {
    FixtureProblem f("lasso");
    const Eigen::MatrixXd order = readFixture("stepwise_omp_order.txt");
    const Eigen::MatrixXd coefs = readFixture("stepwise_omp_coefs.txt");
    const Eigen::Index m = f.Z.cols();

    LarsProbe<TSTEPWISE_Solver> solver(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    solver.executeStep(0, false);
    ASSERT_EQ(solver.numSteps(), static_cast<std::size_t>(m));
    const std::vector<long> entries = entryOrder(solver);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(m));
    for (Eigen::Index k = 0; k < m; ++k) {
        EXPECT_EQ(solver.actions()[k].size(), 1u) << "step " << k + 1;
        EXPECT_EQ(entries[k], order(0, k)) << "step " << k + 1;
        EXPECT_LT(maxAbsDiff(solver.getBeta(static_cast<int>(k + 1)), coefs.col(k)), kTol)
            << "step " << k + 1;
    }
    EXPECT_EQ(solver.numRemovals(), 0u);
    EXPECT_TRUE(std::all_of(solver.active_signs_.begin(), solver.active_signs_.end(),
                            [](std::int32_t s) { return s == 0; }));
}

// The point of a piecewise-linear coefficient path whose L1 norm is t. The
// norm grows along the path, though not always linearly within a segment (a
// coefficient may pass through zero), so the segment is searched by bisection.
Eigen::VectorXd pathAtL1(const std::vector<Eigen::VectorXd>& knots, double t) {
    std::size_t k = 1;
    while (k + 1 < knots.size() && knots[k].lpNorm<1>() < t) ++k;
    const Eigen::VectorXd& a = knots[k - 1];
    const Eigen::VectorXd step = knots[k] - a;
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        ((a + mid * step).lpNorm<1>() < t ? lo : hi) = mid;
    }
    return a + lo * step;
}

TEST(StagewiseReference, AgreesWithSmallStepStagewiseAtEqualL1Norm) {
    FixtureProblem f("stagewise");
    const Eigen::MatrixXd l1 = readFixture("stagewise_eps_l1.txt");
    const Eigen::MatrixXd simulated = readFixture("stagewise_eps_coefs.txt");

    TSTAGEWISE_Solver solver(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    solver.executeStep(0, false);
    std::vector<Eigen::VectorXd> knots;
    for (std::size_t k = 0; k <= solver.numSteps(); ++k) knots.push_back(solver.getBeta(static_cast<int>(k)));
    for (std::size_t k = 1; k < knots.size(); ++k) {
        EXPECT_GE(knots[k].lpNorm<1>(), knots[k - 1].lpNorm<1>()) << "knot " << k;
    }
    const double last = l1(0, l1.cols() - 1);
    ASSERT_GT(knots.back().lpNorm<1>(), last);

    // The simulation moves by 1e-4 at a time; it stays within a few steps of
    // the path, while LASSO departs from it by more than 0.05 on this design.
    for (Eigen::Index i = 0; i < l1.cols(); ++i) {
        EXPECT_LT(maxAbsDiff(pathAtL1(knots, l1(0, i)), simulated.col(i)), 1e-3) << "L1 norm " << l1(0, i);
    }

    // Over the compared range: removals happen, one column at a time, each
    // appended to its step's entry with its coefficient left where it was.
    std::size_t removal_steps = 0;
    for (std::size_t k = 1; k < knots.size() && knots[k - 1].lpNorm<1>() <= last; ++k) {
        const auto& entry = solver.actions()[k - 1];
        const auto removed = std::count_if(entry.begin(), entry.end(), [](std::int32_t a) { return a < 0; });
        EXPECT_LE(removed, 1) << "step " << k;
        if (removed == 0) continue;
        ++removal_steps;
        EXPECT_GT(entry.front(), 0) << "step " << k;
        const auto j = static_cast<Eigen::Index>(~entry.back());
        EXPECT_EQ(knots[k][j], knots[k - 1][j]) << "step " << k;
    }
    EXPECT_GE(removal_steps, 4u);
    EXPECT_EQ(solver.numRemovals(), removalEntries(solver));
    // Removed dummies with a frozen coefficient keep counting.
    for (std::size_t k = 0; k < knots.size(); ++k) {
        EXPECT_EQ(solver.dummiesPerStep()[k], nonZeroDummies(knots[k])) << "knot " << k;
    }
}

TEST(LarsFamilyOrthonormal, LarsLassoAndStagewiseAreSoftThresholding) {
    const Eigen::Index n = 30, p = 8, d = 4, m = p + d;
    std::srand(3);
    const Eigen::MatrixXd Q =
        Eigen::HouseholderQR<Eigen::MatrixXd>(Eigen::MatrixXd::Random(n, m)).householderQ() *
        Eigen::MatrixXd::Identity(n, m);
    const Eigen::VectorXd y = Eigen::VectorXd::Random(n) * 5.0;
    const Eigen::VectorXd z = Q.transpose() * y;

    // Columns by decreasing |z|; after k steps the first k are active and the
    // common correlation is the (k + 1)-th largest |z|.
    std::vector<long> order(static_cast<std::size_t>(m));
    for (Eigen::Index j = 0; j < m; ++j) order[static_cast<std::size_t>(j)] = static_cast<long>(j);
    std::sort(order.begin(), order.end(), [&](long a, long b) { return std::abs(z[a]) > std::abs(z[b]); });
    auto softThreshold = [&](std::size_t k) {
        const double level = k < order.size() ? std::abs(z[order[k]]) : 0.0;
        Eigen::VectorXd beta = Eigen::VectorXd::Zero(m);
        for (std::size_t i = 0; i < k; ++i) {
            const long j = order[i];
            beta[j] = (z[j] > 0 ? 1.0 : -1.0) * (std::abs(z[j]) - level);
        }
        return beta;
    };

    Problem a(Q.leftCols(p), Q.rightCols(d), y), b(Q.leftCols(p), Q.rightCols(d), y),
        c(Q.leftCols(p), Q.rightCols(d), y);
    KAVRA_Solver lars(a.Xm, a.Dm, a.ym, readerOptions());
    TLASSO_Solver lasso(b.Xm, b.Dm, b.ym, readerOptions());
    TSTAGEWISE_Solver stagewise(c.Xm, c.Dm, c.ym, readerOptions());
    for (KAVRA_Solver* solver : std::vector<KAVRA_Solver*>{&lars, &lasso, &stagewise}) {
        SCOPED_TRACE(solver->solverTypeToString());
        solver->executeStep(0, false);
        ASSERT_EQ(solver->numSteps(), static_cast<std::size_t>(m));
        EXPECT_EQ(entryOrder(*solver), order);
        EXPECT_EQ(solver->numRemovals(), 0u);
        for (std::size_t k = 0; k <= static_cast<std::size_t>(m); ++k) {
            EXPECT_LT(maxAbsDiff(solver->getBeta(static_cast<int>(k)), softThreshold(k)), 1e-12) << "knot " << k;
        }
    }
}

}  // namespace
}  // namespace zelk_test
