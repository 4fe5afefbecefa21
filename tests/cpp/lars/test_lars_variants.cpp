// Behaviour of the lasso, stepwise and stagewise steps on small designs whose
// paths are known by hand: the sign-change length and the held-out floor, the
// bookkeeping of lasso drops, the end of a drop-continuation step, stepwise
// ties and collinear candidates, and the positive-cone reduction down to the
// terminal empty step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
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
using LassoProbe = LarsProbe<TLASSO_Solver>;

// Unit columns e_first .. e_{first+k-1} of an n-row design, each times scale.
Eigen::MatrixXd unitColumns(Eigen::Index n, Eigen::Index first, Eigen::Index k, double scale = 1.0) {
    Eigen::MatrixXd M = Eigen::MatrixXd::Zero(n, k);
    for (Eigen::Index j = 0; j < k; ++j) M(first + j, j) = scale;
    return M;
}

Eigen::VectorXd vec(std::initializer_list<double> values) {
    Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (const double x : values) v[i++] = x;
    return v;
}

TEST(LarsVariants, KindsAndLabels) {
    Problem data = Problem::random(8, 3, 2);
    TLASSO_Solver lasso(data.Xm, data.Dm, data.ym, readerOptions());
    TSTEPWISE_Solver stepwise(data.Xm, data.Dm, data.ym, readerOptions());
    TSTAGEWISE_Solver stagewise(data.Xm, data.Dm, data.ym, readerOptions());
    const TLASSO_Solver empty_lasso;
    const TSTEPWISE_Solver empty_stepwise;
    const TSTAGEWISE_Solver empty_stagewise;
    const std::vector<std::pair<const KAVRA_Solver*, SolverTypeLarsBased>> cases = {
        {&lasso, SolverTypeLarsBased::TLASSO},          {&empty_lasso, SolverTypeLarsBased::TLASSO},
        {&stepwise, SolverTypeLarsBased::TSTEPWISE},    {&empty_stepwise, SolverTypeLarsBased::TSTEPWISE},
        {&stagewise, SolverTypeLarsBased::TSTAGEWISE},  {&empty_stagewise, SolverTypeLarsBased::TSTAGEWISE},
    };
    const std::vector<std::string> labels = {"TLASSO", "TLASSO", "TSTEPWISE", "TSTEPWISE", "TSTAGEWISE",
                                             "TSTAGEWISE"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].first->solverType(), cases[i].second);
        EXPECT_EQ(cases[i].first->solverTypeToString(), labels[i]);
        EXPECT_EQ(cases[i].first->isConnected(), i % 2 == 0);
    }
    EXPECT_EQ(static_cast<int>(SolverTypeLarsBased::TSTAGEWISE), 5);
}

TEST(LassoStep, SignChangeLengthAndTheColumnsThatReachZero) {
    Problem data = Problem::random(8, 3, 1);
    LassoProbe solver(data.Xm, data.Dm, data.ym, readerOptions());
    solver.eps_ = 1e-12;
    solver.active_set_ = {0, 1, 2};
    struct Case {
        const char* name;
        Eigen::VectorXd beta, w;
        double gamma;
        std::vector<bool> hits;
    };
    const std::vector<Case> cases = {
        {"first crossing cuts the step", vec({0.4, 1.0, -1.0}), vec({-1.0, 1.0, 1.0}), 0.4, {true, false, false}},
        {"crossings within eps leave together", vec({0.4, 0.4 + 5e-13, 0.9}), vec({-1.0, -1.0, -1.0}), 0.4,
         {true, true, false}},
        {"a crossing at eps or less is ignored", vec({1e-13, 1.0, 1.0}), vec({-1.0, 1.0, 1.0}), 1.0,
         {true, false, true}},
        {"a crossing beyond the step is ignored", vec({2.0, 1.0, 1.0}), vec({-1.0, 1.0, 1.0}), 1.0,
         {true, false, true}},
        {"0 / 0 is no crossing", vec({0.0, 1.0, 1.0}), vec({0.0, 1.0, 1.0}), 1.0, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        solver.setRunningBeta({0, 1, 2}, c.beta);
        std::vector<bool> hits = {true, false, true};  // left alone when nothing crosses
        EXPECT_EQ(solver.computeGammaSignChange(1.0, hits, c.w), c.gamma);
        EXPECT_EQ(hits, c.hits);
    }
}

TEST(LassoStep, HeldOutColumnsEndAStepOnlyBeyondTheFloor) {
    Problem data = Problem::random(8, 3, 1);
    LassoProbe solver(data.Xm, data.Dm, data.ym, readerOptions());
    solver.eps_ = 1e-12;
    solver.equiangular_scale_ = 2.0;
    const double C = 1.0, factor = 1e-6;  // floor: (C / A) * factor = 5e-7
    // With a = 0 the held-out correlation c = C - 2 g meets the active ones
    // at step length g.
    auto meetingAt = [&](double g) { return std::pair{0.0, C - 2.0 * g}; };
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> pairs;
        double eps, expected;
    };
    const std::vector<Case> cases = {
        {"none held out", {}, 1e-12, 0.3},
        {"just above the floor", {meetingAt(6e-7)}, 1e-12, 6e-7},
        {"below the floor", {meetingAt(4e-7)}, 1e-12, 0.3},
        {"the nearest of two", {meetingAt(0.2), meetingAt(0.1)}, 1e-12, 0.1},
        {"meeting with the opposite sign", {{0.0, -C + 2.0 * 0.05}}, 1e-12, 0.05},
        // |A - a| <= eps: that candidate is not formed, though it would be 1e-5.
        {"denominator within eps", {{2.0 - 1e-4, C - 1e-9}}, 1e-3, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        solver.eps_ = c.eps;
        EXPECT_NEAR(solver.capGammaByExcluded(0.3, C, c.pairs, factor), c.expected, 1e-15);
    }
}

TEST(LassoStep, DropsLeaveFromTheLastActivePositionFirst) {
    // Orthonormal columns; y puts dummy 2 first, then dummy 3, then 0, then 1.
    Problem data(unitColumns(6, 0, 2), unitColumns(6, 2, 2), vec({2.0, 1.0, 3.0, 2.5, 0.0, 0.0}));
    LassoProbe solver(data.Xm, data.Dm, data.ym, readerOptions());
    solver.verbose_ = true;
    solver.max_steps_ = 3;
    solver.executeStep(0, false);
    ASSERT_EQ(solver.active_set_, (std::vector<std::size_t>{2, 3, 0}));
    ASSERT_EQ(solver.count_active_dummies_, 2u);

    ConsoleCapture console;
    solver.processLassoDrops({true, false, true});
    EXPECT_EQ(solver.just_dropped_, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(solver.active_set_, std::vector<std::size_t>{3});
    EXPECT_EQ(solver.active_signs_, std::vector<std::int32_t>{1});
    EXPECT_EQ(solver.inactive_set_, (std::vector<std::size_t>{1, 0, 2}));
    EXPECT_EQ(solver.actions().back(), (std::vector<std::int32_t>{1, ~0, ~2}));
    EXPECT_EQ(solver.numRemovals(), 2u);
    EXPECT_EQ(solver.count_active_dummies_, 1u);
    EXPECT_EQ(console.out(), "[Info] Dummy variable 2 removed from active set (count: 1)\n");
    // The coefficients are gone, the others untouched; the correlations of the
    // removed columns are exact; the factor is that of the remaining column.
    EXPECT_EQ(solver.running_beta_idx_, std::vector<std::size_t>{3});
    EXPECT_DOUBLE_EQ(solver.runningBeta(3), 1.5);
    const Eigen::VectorXd exact = solver.exactCorrelations();
    for (const std::size_t j : {0u, 2u}) {
        EXPECT_DOUBLE_EQ(solver.correlations_[j], exact[j]);
        EXPECT_DOUBLE_EQ(solver.correlations_[j], 1.0);
        EXPECT_EQ(solver.kahan_comp_[j], 0.0);
    }
    ASSERT_EQ(solver.R_.rows(), 1);
    EXPECT_DOUBLE_EQ(std::abs(solver.R_(0, 0)), 1.0);

    // A dummy that leaves while no dummy is counted leaves the count at 0.
    solver.count_active_dummies_ = 0;
    solver.processLassoDrops({true});
    EXPECT_EQ(solver.count_active_dummies_, 0u);
    EXPECT_EQ(console.out(), "[Info] Dummy variable 2 removed from active set (count: 1)\n");
    EXPECT_TRUE(solver.active_set_.empty());
    EXPECT_EQ(solver.R_.size(), 0);
}

TEST(LassoStep, ContinuationWithNoActiveCorrelationLeftEndsTheCall) {
    // y lies in the span of columns 0 and 1: two steps reach the exact fit.
    Problem data(unitColumns(6, 0, 4), unitColumns(6, 4, 1), vec({2.0, 1.0, 0.0, 0.0, 0.0, 0.0}));
    LassoProbe solver(data.Xm, data.Dm, data.ym, readerOptions());
    solver.executeStep(0, false);
    ASSERT_EQ(solver.numSteps(), 2u);

    solver.verbose_ = true;
    ConsoleCapture console;
    solver.dropped_last_step_ = true;
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), 2u);
    EXPECT_FALSE(solver.dropped_last_step_);
    solver.executeStep(0, false);  // the flag was cleared: a normal step is tried
    EXPECT_EQ(solver.numSteps(), 2u);
    EXPECT_EQ(console.out(),
              "[Info] Active |corr| approx 0 after drop; exiting.\n"
              "[Info] Max |corr| approx 0 or no variables to add; exiting.\n");
}

TEST(StepwiseStep, TiedColumnsJoinTogetherAndEveryStepIsALeastSquaresFit) {
    Problem data(unitColumns(6, 0, 4), unitColumns(6, 4, 1), vec({2.0, 2.0, 1.0, 0.0, 0.5, 0.0}));
    LarsProbe<TSTEPWISE_Solver> solver(data.Xm, data.Dm, data.ym, readerOptions());
    solver.verbose_ = true;
    ConsoleCapture console;
    solver.executeStep(0, false);

    ASSERT_EQ(solver.numSteps(), 3u);
    EXPECT_EQ(solver.actions(), (std::vector<std::vector<std::int32_t>>{{1, 2}, {3}, {5}}));
    EXPECT_EQ(solver.lambdaPath(), (std::vector<double>{2.0, 1.0, 0.5}));
    const std::vector<Eigen::VectorXd> fits = {vec({2, 2, 0, 0, 0}), vec({2, 2, 1, 0, 0}), vec({2, 2, 1, 0, 0.5})};
    for (std::size_t k = 0; k < fits.size(); ++k) {
        EXPECT_LT((solver.getBeta(static_cast<int>(k + 1)) - fits[k]).cwiseAbs().maxCoeff(), 1e-14);
    }
    EXPECT_EQ(solver.active_signs_, (std::vector<std::int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(solver.dummiesPerStep(), (std::vector<std::size_t>{0, 0, 0, 1}));
    EXPECT_EQ(console.out(), "[Info] Max |corr| approx 0 or no variables to add; exiting.\n");
}

TEST(StepwiseStep, AStepWhoseOnlyCandidateIsCollinearIsUndone) {
    // Column 1 is at 60 degrees to column 0: under a tolerance of 0.9 it counts
    // as collinear with it, and it is the strongest candidate once column 0
    // is fitted. The path drops it and goes on with column 2.
    Eigen::MatrixXd X(3, 3);
    X << 1.0, 0.5, 0.0, 0.0, std::sqrt(0.75), 0.0, 0.0, 0.0, 1.0;
    Problem data(X, Eigen::MatrixXd(3, 0), vec({10000.0, 5000.0, 1000.0}));
    SolverOptions options = readerOptions();
    options.tol = 0.9;
    LarsProbe<TSTEPWISE_Solver> solver(data.Xm, data.Dm, data.ym, options);
    solver.executeStep(0, false);

    EXPECT_EQ(solver.actions(), (std::vector<std::vector<std::int32_t>>{{1}, {3}}));
    EXPECT_EQ(solver.lambdaPath(), (std::vector<double>{10000.0, 1000.0}));
    EXPECT_EQ(solver.dropped_, std::vector<std::size_t>{1});
    EXPECT_EQ(solver.warnings(), std::vector<std::string>{"Variable 1 collinear; dropped."});
    EXPECT_LT((solver.getBeta(-1) - vec({10000.0, 0.0, 1000.0})).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_EQ(solver.rssPath().size(), 3u);
}

// Dummy 1 of norm 2 joins first; alone its s g is 1 / 4.
Problem normTwoDummyProblem() {
    return Problem(unitColumns(4, 0, 1), unitColumns(4, 1, 1, 2.0), vec({1.0, 50.0, 0.0, 0.0}));
}

TEST(StagewiseStep, ALoneColumnLeavesOnlyWhenItsDirectionIsWithinTolerance) {
    for (const double tol : {0.2499, 0.25}) {
        SCOPED_TRACE(tol);
        Problem data = normTwoDummyProblem();
        SolverOptions options = readerOptions();
        options.tol = tol;
        LarsProbe<TSTAGEWISE_Solver> solver(data.Xm, data.Dm, data.ym, options);
        solver.verbose_ = true;
        ConsoleCapture console;
        solver.executeStep(0, false);
        if (tol < 0.25) {
            EXPECT_EQ(solver.numRemovals(), 0u);
            EXPECT_NE(solver.getBeta(1)[1], 0.0);
            continue;
        }
        // Removed before it moved: its coefficient is exactly 0, so it no
        // longer counts, and the path ends with an empty step.
        EXPECT_EQ(solver.numSteps(), 1u);
        EXPECT_EQ(solver.actions()[0], (std::vector<std::int32_t>{2, ~1}));
        EXPECT_NE(console.out().find("[Info] Dummy variable 1 removed during NNLS reduction (count: 0)\n"),
                  std::string::npos);
        EXPECT_EQ(solver.warnings(), std::vector<std::string>{"Active set is empty after NNLS reduction; terminating."});
        EXPECT_TRUE(solver.getBetaPathSparse().steps.back().indices.empty());
        EXPECT_EQ(solver.dummiesPerStep(), (std::vector<std::size_t>{0, 0}));
    }
}

TEST(StagewiseStep, TerminalEmptyStepEndsThePathWithNothingStale) {
    FixtureProblem f("stagewise");
    f.data.y *= 1e4;  // correlations far above 100 x the tolerance used below
    LarsProbe<TSTAGEWISE_Solver> solver(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    solver.verbose_ = true;
    solver.executeStep(1, true);
    ASSERT_EQ(solver.count_active_dummies_, 1u);
    const std::size_t steps = solver.numSteps();

    // Under a tolerance of 10 no unit column passes the positive-cone test:
    // the reduction removes every active column, the moving dummy among them.
    ConsoleCapture console;
    solver.setTolerance(10.0);
    solver.executeStep(3, true);
    ASSERT_EQ(solver.numSteps(), steps + 1);
    EXPECT_NE(console.out().find("removed during NNLS reduction, frozen coefficient keeps counting (count: 1)\n"),
              std::string::npos);
    EXPECT_EQ(solver.warnings().back(), "Active set is empty after NNLS reduction; terminating.");
    EXPECT_TRUE(solver.active_set_.empty());
    EXPECT_TRUE(solver.getBetaPathSparse().steps.back().indices.empty());
    EXPECT_EQ(solver.rssPath().back(), f.data.y.squaredNorm());
    EXPECT_EQ(solver.r2Path().back(), 0.0);
    EXPECT_EQ(solver.dofPath().back(), 1u);
    // No coefficient is left, so no dummy counts, in the record or the state.
    EXPECT_EQ(solver.count_active_dummies_, 0u);
    EXPECT_EQ(solver.dummiesPerStep().back(), 0u);
    // The correlations of the columns that can still join are those of the
    // reset residual.
    const Eigen::VectorXd fresh = f.Z.transpose() * f.data.y;
    ASSERT_EQ(solver.inactive_set_.size() + solver.dropped_.size(), static_cast<std::size_t>(f.Z.cols()));
    for (const std::size_t j : solver.inactive_set_) EXPECT_NEAR(solver.correlations_[j], fresh[j], 1e-9);
    EXPECT_TRUE((solver.kahan_comp_.array() == 0.0).all());

    // The path has ended: a larger budget, or any tolerance, adds nothing.
    solver.setTolerance(1e-12);
    solver.executeStep(10, true);
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), steps + 1);
}

}  // namespace
}  // namespace zelk_test
