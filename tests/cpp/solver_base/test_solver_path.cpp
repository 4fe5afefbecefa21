/*
 * Tests the recorded coefficient path and what is read from it. A sparse running beta is edited in
 * place, each recordBetaStep appends a copy to beta_path_, and initBetaPathStorage must come first
 * because it stores the empty step 0. The getters convert a step to the caller's units on the way
 * out and leave the stored path in the solver's own units. Mallows' Cp needs only rss_path_ and
 * dof_path_, which its test fills by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "solver_base/probe_solver.h"

using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::SparseBetaPath;
using zelk_test::ProbeSolver;
using zelk_test::Problem;
using zelk_test::thrownMessage;

namespace {

using Indices = std::vector<std::size_t>;
using Values = std::vector<double>;

// True for an empty vector too, so where the length matters it is checked separately.
bool allNaN(const std::vector<double>& values) {
    for (double v : values) {
        if (!std::isnan(v)) return false;
    }
    return true;
}

}  // namespace

TEST(SolverPath, RecordedStepsKeepTheRunningOrder) {
    Problem data = Problem::random(6, 3, 2);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    solver.initBetaPathStorage();
    ASSERT_EQ(solver.beta_path_.size(), 1u);
    EXPECT_TRUE(solver.beta_path_[0].indices.empty());
    EXPECT_EQ(solver.getBeta(0), Eigen::VectorXd::Zero(5));
    // A negative step reads the last one, which is still step 0.
    EXPECT_EQ(solver.getBeta(-1), Eigen::VectorXd::Zero(5));
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { solver.getBeta(1); }),
              "PROBE::getBeta: step must be a whole number from 0 to 0; a negative one reads the last. Got: 1.");

    // Positions follow the first access, not the column number, so the later += on 4 changes the
    // first entry: 1.5 + 0.5 = 2.0. The recorded order is 4, 0, 2.
    solver.runningBetaRef(4) = 1.5;
    solver.runningBetaRef(0) = 2.0;
    solver.runningBetaRef(2) = 0.0;  // set to zero, not removed: stays listed
    solver.runningBetaRef(4) += 0.5;
    solver.recordBetaStep();
    EXPECT_EQ(solver.beta_path_[1].indices, (Indices{4, 0, 2}));
    EXPECT_EQ(solver.beta_path_[1].values, (Values{2.0, 2.0, 0.0}));

    // Filling the gap with the last entry turns 4, 0, 2 into 2, 0. The position kept for column 2
    // must change with it, or later reads would find the wrong value.
    solver.removeRunningBeta(4);  // the last moves into the first position
    solver.removeRunningBeta(9);  // none: no effect
    solver.recordBetaStep();
    EXPECT_EQ(solver.beta_path_[2].indices, (Indices{2, 0}));
    EXPECT_EQ(solver.runningBeta(4), 0.0);
    EXPECT_EQ(solver.runningBeta(0), 2.0);
    solver.runningBetaRef(1) = -3.0;  // positions stay consistent after the swap
    EXPECT_EQ(solver.runningBeta(2), 0.0);
    EXPECT_EQ(solver.runningBeta(1), -3.0);

    // Replaces the whole running set: columns 2 and 0 are gone, and the position map is left with
    // 2 entries.
    solver.setRunningBeta({3, 1}, Eigen::Vector2d(0.5, -1.0));
    // Recorded twice without a change in between, which still gives two steps, 3 and 4, so 4 is
    // the last valid index.
    solver.recordBetaStep();
    solver.recordBetaStep();
    EXPECT_EQ(solver.runningBeta(3), 0.5);
    EXPECT_EQ(solver.running_beta_pos_.size(), 2u);
    EXPECT_EQ(solver.getBeta(-7), solver.getBeta(4));
    EXPECT_EQ(solver.getBeta(4), (Eigen::VectorXd(5) << 0.0, -1.0, 0.0, 0.5, 0.0).finished());
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { solver.getBeta(5); }),
              "PROBE::getBeta: step must be a whole number from 0 to 4; a negative one reads the last. Got: 5.");

    const SparseBetaPath path = solver.getBetaPathSparse();
    EXPECT_EQ(path.total_columns, 5u);
    ASSERT_EQ(path.steps.size(), 5u);
    EXPECT_TRUE(path.steps[0].indices.empty());
    EXPECT_EQ(path.steps[1].values, (Values{2.0, 2.0, 0.0}));

    EXPECT_EQ(solver.getIntercept(99), 0.0);  // no intercept: 0 even for an invalid step
    // An empty path is a matter of state, not of a bad argument, so the exception type differs
    // from that of an invalid step.
    solver.beta_path_.clear();
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { solver.getBeta(0); }),
              "PROBE::getBeta: No path available.");
}

TEST(SolverPath, CoefficientsAndInterceptInTheCallersUnits) {
    Problem data = Problem::random(40, 4, 3);
    const Eigen::MatrixXd X0 = data.X, D0 = data.D;
    const Eigen::VectorXd y0 = data.y;
    ProbeSolver solver(data.Xm, data.Dm, data.ym, SolverOptions{});
    // Copied after construction, when data.X and data.D already hold the centred, unit-norm
    // columns. X0 and D0 above keep the raw ones.
    Eigen::MatrixXd XDs(40, 7);
    XDs << data.X, data.D;  // the preprocessed columns the solver works on

    solver.initBetaPathStorage();
    const Indices columns{5, 1, 3};
    const Eigen::Vector3d standardised(0.8, -1.25, 2.0);
    solver.setRunningBeta(columns, standardised);
    solver.recordBetaStep();

    Eigen::MatrixXd XD0(40, 7);
    XD0 << X0, D0;
    Eigen::VectorXd expected = Eigen::VectorXd::Zero(7);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Eigen::Index j = static_cast<Eigen::Index>(columns[i]);
        const double norm = (XD0.col(j).array() - XD0.col(j).mean()).matrix().norm();
        // A coefficient for x / norm becomes one for x when divided by the same norm. Column 5 is
        // the second dummy, as X has four columns.
        expected[j] = standardised[static_cast<Eigen::Index>(i)] / norm;
    }
    const Eigen::VectorXd beta = solver.getBeta(1);
    EXPECT_TRUE(beta.isApprox(expected, 1e-12));

    const double intercept = solver.getIntercept(1);
    // Centring is undone in the intercept: mean(y) less the sum of each column's mean times its
    // coefficient.
    EXPECT_NEAR(intercept, y0.mean() - XD0.colwise().mean().dot(beta), 1e-12);
    // The same fitted values in the caller's units as on the preprocessed data.
    Eigen::VectorXd beta_s = Eigen::VectorXd::Zero(7);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        beta_s[static_cast<Eigen::Index>(columns[i])] = standardised[static_cast<Eigen::Index>(i)];
    }
    const Eigen::VectorXd fitted = XD0 * beta + Eigen::VectorXd::Constant(40, intercept);
    EXPECT_TRUE(fitted.isApprox(XDs * beta_s + Eigen::VectorXd::Constant(40, y0.mean()), 1e-12));
    // Step 0 has no coefficients, so nothing is subtracted and the mean comes out exactly.
    EXPECT_EQ(solver.getIntercept(0), solver.y_mean_);

    const SparseBetaPath path = solver.getBetaPathSparse();
    EXPECT_EQ(path.steps[1].indices, columns);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_DOUBLE_EQ(path.steps[1].values[i], beta[static_cast<Eigen::Index>(columns[i])]);
    }
}

TEST(SolverPath, ScaledPathDividesByDivisorThenScale) {
    Problem data = Problem::random(6, 2, 1);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    // The scales are set by hand on data that was never transformed, which gives round numbers to
    // check the divisions with.
    solver.normalize_ = true;
    solver.X_scales_ = Eigen::Vector2d(2.0, 4.0);  // D_scales_ stays empty: dummies unscaled
    solver.initBetaPathStorage();
    solver.setRunningBeta({1, 2}, Eigen::Vector2d(1.0, 3.0));
    solver.recordBetaStep();
    // Column 1 gives 1 / 4 = 0.25. Column 2 is the dummy and keeps its 3.
    EXPECT_EQ(solver.getBeta(1), Eigen::Vector3d(0.0, 0.25, 3.0));
    EXPECT_EQ(solver.getBetaPathSparse().steps[1].values, (Values{0.25, 3.0}));
    // The extra divisor applies to both columns: 1 / 2 / 4 = 0.125 and 3 / 2 = 1.5.
    EXPECT_EQ(solver.makeScaledSparsePath(2.0).steps[1].values, (Values{0.125, 1.5}));
    EXPECT_EQ(solver.beta_path_[1].values, (Values{1.0, 3.0}));  // a copy was scaled
}

TEST(SolverPath, MallowsCp) {
    const double inf = std::numeric_limits<double>::infinity();
    for (bool intercept : {false, true}) {
        SCOPED_TRACE(intercept);
        Problem data = Problem::random(10, 3, 1);
        SolverOptions options = zelk_test::readerOptions();
        options.intercept = intercept;
        ProbeSolver solver(data.Xm, data.Dm, data.ym, options);
        const double N = 10.0;  // observations, with or without an intercept
        EXPECT_TRUE(solver.getCp().empty());
        EXPECT_TRUE(solver.getCp(1.0).empty());

        solver.rss_path_ = {50.0, 20.0, 12.0, 9.0};
        solver.dof_path_ = {0, 1, 2, 3};
        // Cp is RSS / sigma2 - N + 2 * dof. With sigma2 = 2 the steps give 15, 2, 0 and 0.5; the
        // second, for instance, is 20 / 2 - 10 + 2.
        const std::vector<double> given = solver.getCp(2.0);
        ASSERT_EQ(given.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ(given[k], solver.rss_path_[k] / 2.0 - N + 2.0 * k);
        }
        const double sigma2 = 9.0 / (N - 3.0);  // from the last step
        const std::vector<double> estimated = solver.getCp();
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ(estimated[k], solver.rss_path_[k] / sigma2 - N + 2.0 * k);
        }
        // A variance that is zero, negative, infinite or NaN gives NaN for each step and does not
        // throw.
        for (double bad : {0.0, -1.0, inf, std::nan("")}) EXPECT_TRUE(allNaN(solver.getCp(bad)));

        // The last step has no residual degrees of freedom: sigma2 from step 2.
        solver.rss_path_ = {50.0, 20.0, 12.0, 0.0};
        solver.dof_path_ = {0, 1, 2, 10};
        const std::vector<double> saturated = solver.getCp();
        // With dof 10 = N the last step is passed over, and step 2 gives 12 / (10 - 2) = 1.5. The
        // skipped step itself has no Cp.
        EXPECT_DOUBLE_EQ(saturated[1], 20.0 / 1.5 - N + 2.0);
        EXPECT_TRUE(std::isnan(saturated[3]));

        // A step with residual freedom but no residual does not estimate sigma2.
        solver.rss_path_ = {50.0, 20.0, 0.0, 0.0};
        // Step 2 now has RSS 0, which would make sigma2 zero, so the search goes back to step 1:
        // 20 / 9, and Cp is 22.5 - 10 = 12.5.
        EXPECT_DOUBLE_EQ(solver.getCp()[0], 50.0 / (20.0 / (N - 1.0)) - N);

        // No step has dof below N, so there is no estimate at all. The result keeps one entry per
        // step so that it still lines up with the path.
        solver.dof_path_ = {10, 11, 12, 13};
        EXPECT_TRUE(allNaN(solver.getCp()));
        EXPECT_EQ(solver.getCp().size(), 4u);

        // Every step with residual freedom fits exactly, as a constant y is
        // fitted from the start: RSS / sigma2 is 0 for every positive sigma2,
        // so Cp needs no estimate; a step without that freedom stays NaN.
        solver.rss_path_ = {0.0, 0.0, 0.0};
        solver.dof_path_ = {1, 2, 10};
        // The values are the same with and without a given variance: 2 * 1 - 10 = -8 and 2 * 2 -
        // 10 = -6.
        for (const std::vector<double>& exact : {solver.getCp(), solver.getCp(0.7)}) {
            ASSERT_EQ(exact.size(), 3u);
            EXPECT_EQ(exact[0], 2.0 - N);
            EXPECT_EQ(exact[1], 4.0 - N);
            EXPECT_TRUE(std::isnan(exact[2]));
        }
    }
}

TEST(SolverPath, MemoryGrowsWithEveryRecordedStep) {
    Problem data = Problem::random(6, 3, 2);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    solver.initBetaPathStorage();
    // Gives each recorded step an entry to store.
    solver.runningBetaRef(1) = 1.0;
    std::size_t previous = solver.memoryBytes();
    for (int step = 0; step < 3; ++step) {
        solver.recordBetaStep();
        const std::size_t now = solver.memoryBytes();
        // Compared with the step before, not with the start, so each single step has to be
        // counted.
        EXPECT_GT(now, previous);
        previous = now;
    }
}
