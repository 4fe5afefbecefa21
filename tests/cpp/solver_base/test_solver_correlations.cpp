/*
 * Checks how the solver keeps its candidate columns and their correlations with the response or
 * the residual. Columns of X and D share one numbering, with dummy j at index p + j, and the
 * inactive set holds those neither active nor dropped. The tests write the sets by hand, have the
 * inactive set rebuilt, run a correlation pass and compare it with a dense product over [X D]. One
 * case compares runs on one and four threads bit for bit, and the last covers the queries on
 * active columns and the record of dummy counts.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "solver_base/probe_solver.h"
#include "utils/openmp_budget.h"

using zelk::tsolvers::ad::SolverOptions;
using zelk_test::ProbeSolver;
using zelk_test::Problem;

namespace {

using Indices = std::vector<std::size_t>;

// Half-open: range(0, 7) gives 0 to 6. A call with to below from would wrap the unsigned size.
Indices range(std::size_t from, std::size_t to) {
    Indices all(to - from);
    std::iota(all.begin(), all.end(), from);
    return all;
}

// [X D]^T v by one dense product.
Eigen::VectorXd denseCorrelations(const Problem& data, const Eigen::VectorXd& v) {
    Eigen::MatrixXd XD(data.X.rows(), data.X.cols() + data.D.cols());
    XD << data.X, data.D;
    return XD.transpose() * v;
}

}  // namespace

TEST(SolverSets, InactivesAreTheColumnsNotDropped) {
    struct Case {
        Eigen::Index p, d;
        Indices dropped, inactive;
    };
    const Case cases[] = {
        {4, 3, {}, range(0, 7)},
        {4, 3, {5, 1}, {0, 2, 3, 4, 6}},
        // More than nine dropped columns take the hashed membership test.
        {8, 6, {9, 0, 1, 2, 3, 4, 5, 6, 7, 12}, {8, 10, 11, 13}},
        {2, 0, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        Problem data = Problem::random(5, c.p, c.d);
        ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
        // Set by hand before the rebuild, and in some cases unsorted; the inactive set must still
        // come out in ascending order.
        solver.dropped_ = c.dropped;
        solver.initializeInactives();
        EXPECT_EQ(solver.inactive_set_, c.inactive);
    }
}

TEST(SolverSets, RebuildOnlyWhenFlagged) {
    Problem data = Problem::random(5, 4, 3);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    solver.initializeInactives();
    solver.active_set_ = {3, 0};
    solver.dropped_ = {5};
    solver.updateInactiveSet();
    EXPECT_EQ(solver.inactive_set_, range(0, 7));  // flag clear: stale on purpose
    solver.inactive_dirty_ = true;
    solver.updateInactiveSet();
    // Of the seven columns, 3 and 0 are active and 5 is dropped, which leaves 1, 2, 4 and 6.
    EXPECT_EQ(solver.inactive_set_, (Indices{1, 2, 4, 6}));
    EXPECT_FALSE(solver.inactive_dirty_);
}

TEST(SolverCorrelations, PassesMatchTheDenseProduct) {
    Problem data = Problem::random(40, 6, 4);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, SolverOptions{});  // on the preprocessed data
    // With six columns in X, index 7 is the second dummy, so the active set spans both matrices.
    solver.active_set_ = {2, 7};
    solver.dropped_ = {4};
    solver.inactive_dirty_ = true;
    solver.updateInactiveSet();

    solver.initializeCorrelations();
    // The solver transformed data.X and data.D in place, so this product over the same storage
    // uses the preprocessed values too. It takes the solver's y_ for the same reason.
    const Eigen::VectorXd from_y = denseCorrelations(data, solver.y_);
    ASSERT_EQ(solver.correlations_.size(), 10);
    for (Eigen::Index j = 0; j < 10; ++j) {
        const bool candidate = j != 2 && j != 7 && j != 4;
        EXPECT_NEAR(solver.correlations_[j], candidate ? from_y[j] : 0.0, 1e-12) << j;
    }

    // Makes the residual differ from y, so a pass that still used y would miss the reference.
    solver.residual_ = solver.y_ - 0.3 * solver.getColumn(2) + 0.1 * solver.getColumn(7);
    const Eigen::VectorXd from_r = denseCorrelations(data, solver.residual_);
    // Marker values that no pass would produce by chance; an entry that is skipped keeps its
    // marker.
    solver.correlations_[2] = 5.0;
    solver.correlations_[4] = 99.0;
    solver.refreshInactiveCorrelations();
    EXPECT_EQ(solver.correlations_[2], 5.0);  // active and dropped entries stay as they were
    EXPECT_EQ(solver.correlations_[4], 99.0);
    for (std::size_t j : solver.inactive_set_)
        EXPECT_NEAR(solver.correlations_[j], from_r[j], 1e-12);

    solver.refreshAllCorrelations();
    // The full refresh recomputes active columns as well, and resets the dropped one from 99 to 0.
    EXPECT_EQ(solver.correlations_[4], 0.0);
    for (Eigen::Index j : {0, 1, 2, 3, 5, 6, 7, 8, 9}) {
        EXPECT_NEAR(solver.correlations_[j], from_r[j], 1e-12) << j;
    }

    solver.inactive_set_.clear();
    solver.initializeCorrelations();
    // With no candidates left the vector must be cleared, not left with the values of the previous
    // pass.
    EXPECT_TRUE(solver.correlations_.isZero(0.0));
}

TEST(SolverCorrelations, BitIdenticalForOneAndFourThreadsAboveTheThreshold) {
    Problem data = Problem::random(2000, 400, 200, 3);  // 2000 x 600 > 1e6 multiply-adds
    std::srand(11);
    const Eigen::VectorXd residual = Eigen::VectorXd::Random(2000);
    Eigen::VectorXd results[2];
    const int budgets[2] = {1, 4};
    const zelk::utils::openmp::detail::ShareOverride idle({4, 0.0, 4});
    for (int r = 0; r < 2; ++r) {
        // Reader options leave X and D untouched, so both runs see identical input; a solver that
        // scales and restores would pass rounding on to the second run.
        SolverOptions options = zelk_test::readerOptions();
        options.n_threads = budgets[r];
        ProbeSolver solver(data.Xm, data.Dm, data.ym, options);
        // Confirms that the second run really gets four threads. Without this the comparison below
        // could pass on two serial runs.
        EXPECT_EQ(solver.teamFor(2000.0 * 600.0), budgets[r]);
        // One dropped column in each matrix: 450 is column 50 of D, since X has 400.
        solver.dropped_ = {17, 450};
        solver.initializeInactives();
        solver.initializeCorrelations();
        solver.residual_ = residual;
        solver.refreshAllCorrelations();
        results[r] = solver.correlations_;
    }
    // Compared exactly, so the work may not be split in a way that changes the order of additions
    // within a column.
    EXPECT_EQ(results[0], results[1]);
    const Eigen::VectorXd reference = denseCorrelations(data, residual);
    for (Eigen::Index j = 0; j < 600; ++j) {
        const double expected = (j == 17 || j == 450) ? 0.0 : reference[j];
        EXPECT_NEAR(results[0][j], expected, 1e-10) << j;
    }
}

TEST(SolverSets, ActiveIndexQueriesKeepEntryOrder) {
    Problem data = Problem::random(5, 3, 3);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    EXPECT_TRUE(solver.getActivePredictorIndices().empty());
    EXPECT_TRUE(solver.getActiveDummyIndices().empty());
    // With p = 3, indices 4 and 5 are dummies and 1 and 0 are predictors. Both queries keep the
    // order of entry, and dummies are reported in the joint numbering, not as 1 and 2.
    solver.active_set_ = {4, 1, 5, 0};
    // The counter is kept apart from the set, so writing active_set_ directly means setting it to
    // match.
    solver.count_active_dummies_ = 2;
    EXPECT_EQ(solver.getActivePredictorIndices(), (Indices{1, 0}));
    EXPECT_EQ(solver.getActiveDummyIndices(), (Indices{4, 5}));
    solver.active_set_ = {2, 0};
    solver.count_active_dummies_ = 0;
    EXPECT_TRUE(solver.getActiveDummyIndices().empty());

    solver.updateDummyTracking();
    // Each call to updateDummyTracking() appends the current counter, giving 0 and then 3. The
    // active set holds no dummy here, so the 3 can only come from the counter.
    solver.count_active_dummies_ = 3;
    solver.updateDummyTracking();
    EXPECT_EQ(solver.dummiesPerStep(), (Indices{0, 3}));
}
