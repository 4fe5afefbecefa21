// Recording the coordinate-descent iterate as a path step: actions from the
// support change, the counters, the step statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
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

// A design whose first dummy (column 40) copies its last real column (39):
// a support that holds both has a singular Gram matrix, and no piece.
class CdCopiedColumn : public ::testing::Test {
protected:
    void SetUp() override {
        data_.D.col(0) = data_.X.col(39);
        solver_ = std::make_unique<CdProbe>(data_.Xm, data_.Dm, data_.ym, plainRunOptions());
        solver_->ensureCdState();
    }
    // The point certified at share times lambda_max; it holds neither copy.
    TCDLASSO_Solver::CertifiedPoint certifiedAt(double share) {
        TCDLASSO_Solver::CertifiedPoint point;
        EXPECT_TRUE(solver_->certifyPoint(share * solver_->lambdaMax(), point));
        for (const std::size_t j : {kCopied, kCopy}) {
            EXPECT_TRUE(std::find(point.support.begin(), point.support.end(), j) == point.support.end());
        }
        return point;
    }
    // The point with both copies added at 1e-3.
    static TCDLASSO_Solver::CertifiedPoint withBothCopies(TCDLASSO_Solver::CertifiedPoint point) {
        std::vector<std::pair<std::size_t, double>> entries;
        for (std::size_t a = 0; a < point.support.size(); ++a) entries.emplace_back(point.support[a], point.beta[a]);
        entries.emplace_back(kCopied, 1e-3);
        entries.emplace_back(kCopy, 1e-3);
        std::sort(entries.begin(), entries.end());
        point.support.clear();
        point.beta.clear();
        point.signs.clear();
        for (const auto& [j, beta] : entries) {
            point.support.push_back(j);
            point.beta.push_back(beta);
            point.signs.push_back(beta > 0.0 ? 1 : -1);
        }
        point.num_dummies += 1;
        return point;
    }
    // The last step holds the point's coefficients, and no others.
    void expectLastStepHolds(const TCDLASSO_Solver::CertifiedPoint& point) const {
        const Eigen::VectorXd beta = solver_->getBeta(-1);
        for (std::size_t a = 0; a < point.support.size(); ++a) {
            EXPECT_EQ(beta[static_cast<Eigen::Index>(point.support[a])], point.beta[a]) << point.support[a];
        }
        EXPECT_EQ((beta.array() != 0.0).count(), static_cast<Eigen::Index>(point.support.size()));
    }
    static constexpr std::size_t kCopied = 39, kCopy = 40;
    Problem data_{gaussianProblem(60, 40, 40, 5)};
    std::unique_ptr<CdProbe> solver_;
};

// A certified step whose proving point's piece is unknown keeps that point's
// coefficients, gap and KKT violation, and says so. A step read from its
// piece says nothing; neither leaves a final solution beyond itself that it
// does not know.
TEST_F(CdCopiedColumn, AStepOffItsProvingPointsPieceIsFlagged) {
    CdProbe& solver = *solver_;
    const TCDLASSO_Solver::CertifiedPoint regular = certifiedAt(0.5);
    solver.recordKnotStep(regular, 1.0001 * regular.lambda, solver.solutionPastEntry(regular, regular, 0), true);
    EXPECT_TRUE(solver.getBetaPathSparse().beyond_last.has_value());

    TCDLASSO_Solver::CertifiedPoint singular = withBothCopies(regular);
    singular.lambda = 0.9 * regular.lambda;
    singular.gap = 0.25;
    singular.kkt = 0.125;
    const double knot = 0.95 * regular.lambda;
    solver.recordKnotStep(singular, knot, solver.solutionPastEntry(singular, singular, 0), true);

    EXPECT_EQ(solver.recordProvingPoint(), (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(solver.recordGaps().back(), 0.25);
    EXPECT_EQ(solver.recordKkt().back(), 0.125);
    EXPECT_EQ(solver.lambdaPath().back(), knot);
    expectLastStepHolds(singular);
    EXPECT_FALSE(solver.getBetaPathSparse().beyond_last.has_value());
}

// Where the path from the point above an entry cannot be followed (its
// support holds both copies) and the lower point's piece does not end at
// the bracket's knot, the knot of the entry is not known: the step is
// recorded at the bracket's knot with the lower point's own coefficients,
// gap and KKT violation, and says so.
TEST_F(CdCopiedColumn, AnEntryThePathCannotReachIsFlagged) {
    CdProbe& solver = *solver_;
    TCDLASSO_Solver::CertifiedPoint lower = certifiedAt(0.2);
    ASSERT_GE(lower.num_dummies, 1u);
    const TCDLASSO_Solver::CertifiedPoint top = withBothCopies(certifiedAt(0.6));
    const double knot = 0.5 * solver.lambdaMax();
    {
        CdProbe::SolveStateGuard cut_short(solver);
        solver.closeEntry(top, lower, knot, 1, 1, false, cut_short);
    }
    ASSERT_EQ(solver.numSteps(), 1u);
    EXPECT_EQ(solver.lambdaPath().back(), knot);
    EXPECT_EQ(solver.recordProvingPoint(), std::vector<std::uint8_t>{1});
    EXPECT_EQ(solver.recordGaps().back(), lower.gap);
    EXPECT_EQ(solver.recordKkt().back(), lower.kkt);
    expectLastStepHolds(lower);
}

}  // namespace
}  // namespace zelk_test
