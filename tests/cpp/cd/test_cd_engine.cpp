// The coordinate-descent engine at one penalty level: the coordinate update,
// the KKT entry test, the sweep budget, the Gram cache limits, candidate
// lists, the state a solve leaves, and the KKT violation measure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cd/cd_probe.h"

namespace zelk_test {
namespace {

const std::string kBudgetWarning =
    "solveAtLambda hit the sweep budget (1); accepting the current iterate (further hits counted "
    "silently; a larger cd_max_sweeps removes them).";

// n rows, X = e_0 and D = e_1, y given: one real and one dummy column of unit
// norm.
Problem unitPair(const Eigen::VectorXd& y) {
    Eigen::MatrixXd X = Eigen::MatrixXd::Zero(y.size(), 1);
    Eigen::MatrixXd D = Eigen::MatrixXd::Zero(y.size(), 1);
    X(0, 0) = 1.0;
    D(1, 0) = 1.0;
    return Problem(X, D, y);
}

// The residual y - Z beta of the solver's current iterate, densely.
Eigen::VectorXd denseResidual(CdProbe& solver) {
    return solver.y_ - solver.design() * solver.beta_cd_;
}

TEST(CdCoordinateUpdate, SoftThresholdsAndCallsThePenaltyOnlyOnAChange) {
    struct Case {
        double g, q_jj, delta;
    };
    const Case cases[] = {
        {3.0, 0.0, 2.0}, {3.0, 1.0, 1.0}, {-3.0, 0.0, -2.0}, {0.5, 0.0, 0.0}, {0.5, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("g " + std::to_string(c.g) + ", Q_jj " + std::to_string(c.q_jj));
        Problem data = unitPair(Eigen::VectorXd::Ones(4));
        CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
        if (c.q_jj > 0.0) solver.setRidge(Eigen::VectorXd::Constant(1, c.q_jj), 1.0, 1.0);
        solver.ensureCdState();
        ASSERT_EQ(solver.col_sq_norms_[0], 1.0);
        EXPECT_EQ(solver.coordinateUpdate(0, c.g, 1.0), c.delta);
        EXPECT_EQ(solver.beta_cd_[0], c.delta);
        EXPECT_EQ(solver.rank_updates, c.delta != 0.0 ? 1 : 0);
        EXPECT_EQ(solver.penalty_grad_[0], c.q_jj * c.delta);
    }
}

// The entry test is strict: a score of exactly (1 + kkt_slack) lambda stays
// out, the next double above it enters.
TEST(CdKktEntry, ScoreOnTheSlackBoundaryDoesNotEnter) {
    const double boundary = (1.0 + 1e-7) * 1.0;
    for (const double score : {boundary, std::nextafter(boundary, 2.0)}) {
        Eigen::VectorXd y = Eigen::VectorXd::Zero(4);
        y[0] = score;
        Problem data = unitPair(y);
        CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
        solver.ensureCdState();
        solver.solveAtLambda(1.0, 1e-10, nullptr);
        EXPECT_EQ(solver.numActive(), score > boundary ? 1u : 0u) << score;
        if (score == boundary) EXPECT_EQ(solver.correlations_[0], score);
    }
}

TEST(CdSolve, EmptyWorkingSetAboveEveryScoreTakesOneSweep) {
    Problem data = Problem::random(30, 8, 6);
    CdProbe solver(data.Xm, data.Dm, data.ym, SolverOptions());
    solver.ensureCdState();
    EXPECT_EQ(solver.solveAtLambda(solver.lambdaMax(), 1e-10, nullptr), 1);
    EXPECT_EQ(solver.numActive(), 0u);
    EXPECT_EQ(solver.full_kkt_checks_, 1);
    EXPECT_EQ(solver.candidate_kkt_checks_, 0);
    EXPECT_FALSE(solver.residual_stale_);
}

// With a budget of one sweep: the first solve converges on the empty set,
// lets columns in and spends its budget on them (two sweeps, two KKT passes,
// one warning); the next solve spends it at once and is only counted.
TEST(CdSolve, SweepBudgetIsAWarningOnceThenACount) {
    CdFixture fx("corr", 15);
    SolverOptions options = plainRunOptions();
    options.cd_max_sweeps = 1;
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, options);
    solver.ensureCdState();
    ConsoleCapture console;

    EXPECT_EQ(solver.solveAtLambda(0.3 * solver.lambdaMax(), 1e-10, nullptr), 2);
    EXPECT_GT(solver.numActive(), 1u);
    EXPECT_EQ(solver.full_kkt_checks_, 2);
    EXPECT_EQ(solver.getSweepCapHits(), 1);
    EXPECT_EQ(solver.warnings(), std::vector<std::string>{kBudgetWarning});
    EXPECT_EQ(console.err(), "[TCDLASSO] [WARNING] " + kBudgetWarning + "\n");

    EXPECT_EQ(solver.solveAtLambda(0.2 * solver.lambdaMax(), 1e-10, nullptr), 1);
    EXPECT_EQ(solver.full_kkt_checks_, 3);
    EXPECT_EQ(solver.getSweepCapHits(), 2);
    EXPECT_EQ(solver.warnings().size(), 1u);
}

const std::string kStallWarning =
    "solveAtLambda stalled: two KKT checks in a row did not halve the working set's violation, which rounding "
    "holds above the tolerance; accepting the current iterate (further stalls counted silently; a larger "
    "cd_max_sweeps does not remove them, a larger cd_tol_certify or cd_tol_probe accepts them).";

// A ridge net whose penalty gradient comes back off its value by +-offset in
// turn, as a rounding too coarse for the sweeps to see would leave it: with a
// large Q_jj a coordinate moves by offset / Q_jj, below any sweep tolerance,
// while the KKT violation stays near offset, however many sweeps run.
class HeldViolation : public CdProbe {
public:
    using CdProbe::CdProbe;
    double offset = 0.0;
    double penaltyGradient(std::size_t j) const override {
        const double held = (calls_++ % 2 == 0) ? offset : -offset;
        return CdProbe::penaltyGradient(j) + held;
    }

private:
    mutable std::uint64_t calls_ = 0;
};

// A solve that spends its sweeps and one whose violation stops shrinking with
// sweeps to spare are told apart: each is counted, and warned about once, as
// what it is.
TEST(CdSolve, AStallIsCountedAndWarnedApartFromTheSweepBudget) {
    struct Case {
        const char* name;
        std::size_t max_sweeps;
        double ridge, offset;
        int budget_hits, stalls;
        std::string warning;
    };
    const Case cases[] = {{"budget", 1, 0.0, 0.0, 1, 0, kBudgetWarning},
                          {"stall", 2000, 1e10, 1e-7, 0, 1, kStallWarning}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CdFixture fx("corr", 15);
        SolverOptions options = plainRunOptions();
        options.cd_max_sweeps = c.max_sweeps;
        HeldViolation solver(fx.data.Xm, fx.data.Dm, fx.data.ym, options);
        if (c.ridge > 0.0) solver.setRidge(Eigen::VectorXd::Constant(15, c.ridge), 1.0, c.ridge);
        solver.offset = c.offset;
        solver.ensureCdState();
        ConsoleCapture console;
        solver.solveAtLambda(1e-3 * solver.lambdaMax(), 1e-10, nullptr);
        EXPECT_GT(solver.numActive(), 0u);
        EXPECT_EQ(solver.getSweepCapHits(), c.budget_hits);
        EXPECT_EQ(solver.getStallHits(), c.stalls);
        EXPECT_EQ(solver.warnings(), std::vector<std::string>{c.warning});
        EXPECT_EQ(console.err(), "[TCDLASSO] [WARNING] " + c.warning + "\n");
    }
}

// Level by level down the lasso path to a support near n, with a budget of
// 100 sweeps that the plain sweeps of the lower levels would spend many times
// over: no solve spends it, since the stalled ones take the Newton step as the
// stall shows, and every level ends certified: on the support each score is
// within tol of the level (densely), and no other column exceeds it by more
// than the entry slack. The first levels, whose sweeps converge at once, take
// no Newton step.
TEST(CdSolve, ALassoSolveThatStallsTakesTheNewtonStepLongBeforeItsBudget) {
    constexpr double kTol = 1e-10;
    Problem data = gaussianProblem(40, 40, 40, 3);
    Eigen::MatrixXd Z(40, 80);
    Z << data.X, data.D;
    SolverOptions options = plainRunOptions();
    options.cd_max_sweeps = 100;
    CdProbe solver(data.Xm, data.Dm, data.ym, options);
    solver.ensureCdState();

    const double q = std::pow(0.001, 0.01);
    double level = solver.lambdaMax();
    for (int k = 1; k <= 100; ++k) {
        SCOPED_TRACE("level " + std::to_string(k));
        level *= q;
        solver.solveAtLambda(level, kTol, nullptr);
        ASSERT_FALSE(solver.last_solve_capped_);
        const Eigen::VectorXd& b = solver.beta_cd_;
        const Eigen::VectorXd score = Z.transpose() * (data.y - Z * b);
        for (Eigen::Index j = 0; j < b.size(); ++j) {
            if (b[j] != 0.0) {
                EXPECT_LE(std::abs(score[j] - level * (b[j] > 0.0 ? 1.0 : -1.0)), 2.0 * kTol * level);
            } else {
                EXPECT_LE(std::abs(score[j]), (1.0 + 1e-7) * level);
            }
        }
        if (k <= 5) EXPECT_EQ(solver.newtonSteps(), 0);
    }
    EXPECT_GT(solver.newtonSteps(), 0);
    EXPECT_EQ(solver.getSweepCapHits(), 0);
}

// A warm start far above the level finds many more columns over it than the
// rows, and the solve still ends at the level's optimum: within tolerance of
// its conditions (densely), and, where a ridge makes the optimum unique, on
// the coefficients that a chain of nearby warm starts reaches. In Gram mode
// and on the residual.
TEST(CdSolve, AWarmStartFarAboveTheLevelEndsAtItsOptimum) {
    constexpr double kTol = 1e-10;
    constexpr Eigen::Index kRows = 20, kReal = 120, kDummies = 40;
    Problem data = gaussianProblem(kRows, kReal, kDummies, 5);
    Eigen::MatrixXd Z(kRows, kReal + kDummies);
    Z << data.X, data.D;
    struct Case {
        double lambda2;
        std::size_t gram_cap;
    };
    for (const Case c : {Case{0.0, 400}, Case{0.5, 400}, Case{0.5, 0}}) {
        SCOPED_TRACE("lambda2 " + std::to_string(c.lambda2) + ", cap " + std::to_string(c.gram_cap));
        SolverOptions options = plainRunOptions();
        options.cd_gram_cap = c.gram_cap;
        CdProbe jump(data.Xm, data.Dm, data.ym, options);
        CdProbe chain(data.Xm, data.Dm, data.ym, options);
        const Eigen::VectorXd weights = Eigen::VectorXd::Ones(kReal);
        Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(Z.cols(), Z.cols());
        if (c.lambda2 > 0.0) {
            jump.setRidge(weights, c.lambda2, 1.0);
            chain.setRidge(weights, c.lambda2, 1.0);
            Q = denseRidgeQ(weights, kDummies, c.lambda2, 1.0);
        }
        jump.ensureCdState();
        chain.ensureCdState();
        const double high = 0.9 * jump.lambdaMax();
        const double low = 0.02 * jump.lambdaMax();

        jump.solveAtLambda(high, kTol, nullptr);
        const Eigen::VectorXd start = jump.beta_cd_;
        const Eigen::VectorXd score = Z.transpose() * (data.y - Z * start) - Q * start;
        ASSERT_GT((score.cwiseAbs().array() > low).count(), 2 * kRows);
        jump.solveAtLambda(low, kTol, nullptr);
        EXPECT_FALSE(jump.last_solve_capped_);
        EXPECT_LE(denseKktViolation(Z, data.y, Q, jump.beta_cd_, low), 2.0 * kTol * low);

        for (double level = high; level > low; level *= 0.8) chain.solveAtLambda(level, kTol, nullptr);
        chain.solveAtLambda(low, kTol, nullptr);
        EXPECT_LE(denseKktViolation(Z, data.y, Q, chain.beta_cd_, low), 2.0 * kTol * low);
        if (c.lambda2 > 0.0) EXPECT_LT(maxAbs(jump.beta_cd_ - chain.beta_cd_), 1e-8);
    }
}

// What every solve leaves, in Gram mode, with no cache at all (the first
// entering column switches to residual mode) and with a cache the solve
// outgrows: a working set of non-zero coefficients flagged in in_work_set_,
// exact correlations for it, and an exact residual outside Gram mode.
TEST(CdSolve, LeavesAPrunedWorkingSetWithExactCorrelations) {
    for (const std::size_t cap : {400, 0, 3}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        CdFixture fx("gauss", 40);
        SolverOptions options = plainRunOptions();
        options.cd_gram_cap = cap;
        CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, options);
        solver.ensureCdState();
        for (const double fraction : {0.6, 0.3, 0.15}) {
            solver.solveAtLambda(fraction * solver.lambdaMax(), 1e-10, nullptr);
            const Eigen::VectorXd r = denseResidual(solver);
            std::vector<std::uint8_t> flags(solver.in_work_set_.size(), 0);
            for (const std::size_t j : solver.activeSet()) {
                EXPECT_NE(solver.beta_cd_[static_cast<Eigen::Index>(j)], 0.0);
                EXPECT_NEAR(solver.correlations_[static_cast<Eigen::Index>(j)],
                            fx.Z.col(static_cast<Eigen::Index>(j)).dot(r), 1e-12);
                flags[j] = 1;
            }
            EXPECT_EQ(solver.in_work_set_, flags);
            for (Eigen::Index j = 0; j < fx.Z.cols(); ++j) {
                if (flags[static_cast<std::size_t>(j)] == 0) {
                    EXPECT_EQ(solver.beta_cd_[j], 0.0);
                }
            }
            if (!solver.gram_mode_) {
                EXPECT_FALSE(solver.residual_stale_);
                EXPECT_LT(maxAbs(solver.residual_ - r), 1e-12);
            }
        }
        EXPECT_EQ(solver.gram_mode_, cap == 400);
        EXPECT_EQ(solver.gram_cols_.empty(), cap != 400);
        EXPECT_GT(solver.numActive(), 3u);
    }
}

// A candidate list restricts the KKT pass: an empty one scores nothing (yet
// counts a pass), a list of one column lets at most that column in.
TEST(CdSolve, CandidateListsRestrictTheKktPass) {
    CdFixture fx("gauss", 40);
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
    solver.ensureCdState();
    solver.solveAtLambda(0.5 * solver.lambdaMax(), 1e-10, nullptr);
    const std::vector<std::size_t> before = solver.activeSet();
    ASSERT_FALSE(before.empty());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Eigen::Index j = 0; j < fx.Z.cols(); ++j) {
        if (solver.in_work_set_[static_cast<std::size_t>(j)] == 0) solver.correlations_[j] = nan;
    }

    const std::int32_t full_passes = solver.full_kkt_checks_;
    const std::vector<std::size_t> none;
    EXPECT_GE(solver.solveAtLambda(0.2 * solver.lambdaMax(), 1e-10, &none), 1);
    EXPECT_EQ(solver.candidate_kkt_checks_, 1);
    EXPECT_EQ(solver.full_kkt_checks_, full_passes);
    for (Eigen::Index j = 0; j < fx.Z.cols(); ++j) {
        if (solver.in_work_set_[static_cast<std::size_t>(j)] == 0) {
            EXPECT_TRUE(std::isnan(solver.correlations_[j])) << j;
        }
    }
    for (const std::size_t j : solver.activeSet()) {
        EXPECT_NE(std::find(before.begin(), before.end(), j), before.end()) << j;
    }

    // The strongest outside column at the lower level, offered alone.
    const Eigen::VectorXd scores = fx.Z.transpose() * denseResidual(solver);
    std::size_t strongest = 0;
    for (std::size_t j = 0; j < solver.in_work_set_.size(); ++j) {
        if (solver.in_work_set_[j] != 0) continue;
        if (std::abs(scores[static_cast<Eigen::Index>(j)]) >
            std::abs(scores[static_cast<Eigen::Index>(strongest)])) {
            strongest = j;
        }
    }
    ASSERT_GT(std::abs(scores[static_cast<Eigen::Index>(strongest)]), 0.2 * solver.lambdaMax());
    const std::vector<std::size_t> one{strongest};
    solver.solveAtLambda(0.2 * solver.lambdaMax(), 1e-10, &one);
    EXPECT_GE(solver.candidate_kkt_checks_, 2);
    EXPECT_EQ(solver.full_kkt_checks_, full_passes);
    EXPECT_EQ(solver.in_work_set_[strongest], 1);
    for (const std::size_t j : solver.activeSet()) {
        EXPECT_TRUE(j == strongest || std::find(before.begin(), before.end(), j) != before.end());
    }
}

TEST(CdKktViolation, NeverNegativeAndMeasuredAtTheCurrentLevelForLambdaAtMostZero) {
    CdFixture fx("corr", 15);
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
    const double lambda_max = solver.lambdaMax();
    // beta = 0: the violation is the largest score above lambda, or 0.
    EXPECT_EQ(solver.getKktViolation(lambda_max), 0.0);
    EXPECT_EQ(solver.getKktViolation(2.0 * lambda_max), 0.0);
    EXPECT_NEAR(solver.getKktViolation(0.25 * lambda_max), 0.75 * lambda_max, 1e-12);

    solver.setFullPathGrid(5, 0.2);
    solver.executeStep(0, false);
    const double current = solver.getKktViolation(solver.lambdaCurrent());
    EXPECT_GE(current, 0.0);
    EXPECT_EQ(solver.getKktViolation(0.0), current);
    EXPECT_EQ(solver.getKktViolation(-3.0), current);
    EXPECT_EQ(solver.getKktViolation(std::numeric_limits<double>::quiet_NaN()), current);
    EXPECT_GT(solver.getKktViolation(0.5 * solver.lambdaCurrent()), current);

    TCDLASSO_Solver detached;
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { detached.getKktViolation(1.0); }),
              "TCDLASSO is not connected to its design matrix X; tsolver_load attaches X and D to a loaded "
              "solver.");
}

TEST(CdActiveDummies, CountsDummiesWithNonZeroCoefficientsOnly) {
    Problem data = Problem::random(20, 5, 5);
    CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    solver.ensureCdState();
    // real, dummy at 0, dummy, dummy at NaN, real
    solver.active_set_ = {1, 5, 6, 8, 3};
    solver.beta_cd_[1] = 2.0;
    solver.beta_cd_[5] = 0.0;
    solver.beta_cd_[6] = -1.0;
    solver.beta_cd_[8] = std::numeric_limits<double>::quiet_NaN();
    solver.beta_cd_[3] = 0.5;
    EXPECT_EQ(solver.countActiveDummiesCd(), 2u);
}

}  // namespace
}  // namespace zelk_test
