// Recording the coordinate-descent iterate as a path step: actions from the
// support change, the counters, the step statistics.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "cd/cd_probe.h"

namespace zelk_test {
namespace {

// Sets the working set to the given columns and coefficients (every other
// coefficient 0) and marks the residual stale, as a Gram-mode solve leaves it.
void setIterate(CdProbe& solver, const std::map<std::size_t, double>& support) {
    solver.beta_cd_.setZero();
    std::fill(solver.in_work_set_.begin(), solver.in_work_set_.end(), 0);
    solver.active_set_.clear();
    for (const auto& [j, value] : support) {
        solver.active_set_.push_back(j);
        solver.in_work_set_[j] = 1;
        solver.beta_cd_[static_cast<Eigen::Index>(j)] = value;
    }
    solver.residual_stale_ = true;
}

TEST(CdRecordStep, SupportChangesBecomeActionsAndCounters) {
    Problem data = Problem::random(30, 10, 5);  // columns 10..14 are dummies
    CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    solver.ensureCdState();

    setIterate(solver, {{3, 1.0}, {7, -2.0}});
    solver.recordCrossingStep(0.9);
    setIterate(solver, {{7, -1.5}, {12, 0.5}});
    solver.recordCrossingStep(0.8);
    setIterate(solver, {{7, -1.2}, {12, 0.7}});
    solver.recordCrossingStep(0.7);

    const std::vector<std::vector<std::int32_t>> actions{{4, 8}, {13, -4}, {}};
    EXPECT_EQ(solver.actions(), actions);
    EXPECT_EQ(solver.numAdditions(), 3u);
    EXPECT_EQ(solver.numRemovals(), 1u);
    EXPECT_EQ(solver.lambdaPath(), (std::vector<double>{0.9, 0.8, 0.7}));
    EXPECT_EQ(solver.numSteps(), 3u);
    const auto path = solver.getBetaPathSparse();
    ASSERT_EQ(path.steps.size(), 4u);
    EXPECT_EQ(path.steps[2].indices, (std::vector<std::size_t>{7, 12}));
    EXPECT_EQ(path.steps[3].indices, path.steps[2].indices);
    EXPECT_EQ(path.steps[3].values, (std::vector<double>{-1.2, 0.7}));
    EXPECT_EQ(solver.dummiesPerStep(), (std::vector<std::size_t>{0, 0, 1, 1}));
    // The inactive set is everything outside the working set.
    EXPECT_EQ(solver.inactiveSet().size(), 13u);
    EXPECT_FALSE(solver.residual_stale_);
}

// Degrees of freedom count the intercept when one is fitted or the data are
// pre-centred; a dummy listed with a coefficient of exactly 0 is not active.
TEST(CdRecordStep, StatisticsOfTheStep) {
    struct Case {
        bool intercept, precentered;
        std::size_t dof;
    };
    for (const Case c : {Case{true, false, 6}, Case{false, false, 5}, Case{false, true, 6}}) {
        Problem data = Problem::random(30, 6, 4);
        SolverOptions options;
        options.normalize = c.intercept;
        options.intercept = c.intercept;
        options.precentered = c.precentered;
        CdProbe solver(data.Xm, data.Dm, data.ym, options);
        solver.ensureCdState();
        setIterate(solver, {{0, 0.4}, {2, -0.3}, {5, 0.2}, {6, 0.0}, {8, 0.1}});
        solver.recordCrossingStep(0.5);

        EXPECT_EQ(solver.dofPath().back(), c.dof);
        EXPECT_EQ(solver.dummiesPerStep().back(), 1u);
        // RSS and R^2 of the (preprocessed) y against the iterate, densely.
        const Eigen::VectorXd r = solver.y_ - solver.design() * solver.beta_cd_;
        EXPECT_NEAR(solver.rssPath().back(), r.squaredNorm(), 1e-12 * r.squaredNorm());
        EXPECT_NEAR(solver.r2Path().back(), 1.0 - r.squaredNorm() / solver.y_.squaredNorm(),
                    1e-12);
        EXPECT_LT(maxAbs(solver.residual() - r), 1e-12);
    }
}

}  // namespace
}  // namespace zelk_test
