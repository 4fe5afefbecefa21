// The legacy localisation of the dummy entries: against the exact lasso path
// of fixtures/make_cd_fixtures.py (scikit-learn's lars_path), resumption
// across calls, and the edge cases of prediction, probing and bisection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cd/cd_probe.h"
#include "cd/cd_reference_check.h"

namespace zelk_test {
namespace {

SolverOptions legacyOptions(double tau) {
    SolverOptions options = plainRunOptions();
    options.cd_certified_localization = false;
    options.cd_lambda_rel_tol = tau;
    return options;
}

struct LegacyCase {
    const char* name;
    Eigen::Index p;
    double tau;
};

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name << " tau " << c.tau; }

class CdLegacyReference : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(CdLegacyReference, OneStepPerDummyEntryAtTheExactLevel) {
    const LegacyCase c = GetParam();
    const std::string prefix = std::string("cd_") + c.name + "_";
    CdFixture fx(c.name, c.p);
    const Eigen::MatrixXd knots = readFixture(prefix + "knot_levels.txt");
    const Eigen::MatrixXd knot_coefs = readFixture(prefix + "knot_coefs.txt");
    const Eigen::MatrixXd entries = readFixture(prefix + "entry_levels.txt");
    const Eigen::MatrixXd supports = readFixture(prefix + "entry_supports.txt");
    const auto T = static_cast<std::size_t>(entries.cols());

    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, legacyOptions(c.tau));
    solver.executeStep(T, true);
    ASSERT_EQ(solver.numSteps(), T);
    for (std::size_t t = 1; t <= T; ++t) {
        SCOPED_TRACE("t = " + std::to_string(t));
        EXPECT_EQ(solver.dummiesPerStep()[t], t);
        const double recorded = solver.lambdaPath()[t - 1];
        const double entry = entries(0, static_cast<Eigen::Index>(t - 1));
        const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(t));
        const Eigen::VectorXd exact = exactLassoAt(knots, knot_coefs, recorded);
        EXPECT_LE(maxAbs(beta - exact), 1e-7 * std::max(1.0, maxAbs(exact)));
        const bool close = std::abs(recorded - entry) <= c.tau * entry / (1.0 - c.tau);
        const bool same_support =
            supportOf(beta) == supports.col(static_cast<Eigen::Index>(t - 1));
        EXPECT_TRUE(close || same_support) << recorded << " vs " << entry;
        EXPECT_LT(recorded, entry * (1.0 + 1e-9));
    }
    EXPECT_TRUE(solver.recordGaps().empty());
    EXPECT_TRUE(solver.recordKkt().empty());

    // One call per t takes the same path, bit for bit.
    CdFixture again(c.name, c.p);
    TCDLASSO_Solver stepped(again.data.Xm, again.data.Dm, again.data.ym, legacyOptions(c.tau));
    for (std::size_t t = 1; t <= T; ++t) stepped.executeStep(t, true);
    EXPECT_EQ(stepped.lambdaPath(), solver.lambdaPath());
    EXPECT_EQ(stepped.actions(), solver.actions());
    const auto a = stepped.getBetaPathSparse(), b = solver.getBetaPathSparse();
    for (std::size_t k = 0; k < a.steps.size(); ++k) {
        EXPECT_EQ(a.steps[k].indices, b.steps[k].indices);
        EXPECT_EQ(a.steps[k].values, b.steps[k].values);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CdLegacyReference,
                         ::testing::Values(LegacyCase{"gauss", 40, 0.001},
                                           LegacyCase{"gauss", 40, 1e-6},
                                           LegacyCase{"entry", 15, 0.001},
                                           LegacyCase{"entry", 15, 1e-6}),
                         [](const auto& info) {
                             return std::string(info.param.name) +
                                    (info.param.tau < 1e-3 ? "_fine" : "_default");
                         });

// An orthogonal design: X = e_0, e_1, e_2 and D = e_3, e_4 (n = 10), so the
// lasso coefficient of column j is sign(c_j) (|c_j| - lambda)_+ with
// c_j = y_j, and every entry level is known.
Problem orthogonal(const std::vector<double>& scores) {
    Eigen::MatrixXd I = Eigen::MatrixXd::Identity(10, 5);
    Eigen::VectorXd y = Eigen::VectorXd::Zero(10);
    for (std::size_t j = 0; j < scores.size(); ++j) y[static_cast<Eigen::Index>(j)] = scores[j];
    y[9] = 0.25;  // residual noise outside every column
    return Problem(I.leftCols(3), I.rightCols(2), y);
}

TEST(CdLegacyEdges, TiesAreNarrowedToTheTolerance) {
    struct Case {
        const char* name;
        std::vector<double> scores;
        std::size_t T, dummies;
        std::vector<std::size_t> support;
    };
    const Case cases[] = {
        // Two dummies enter together at 2: one step with both.
        {"two dummies", {5.0, 3.0, 1.0, 2.0, -2.0}, 1, 2, {0, 1, 3, 4}},
        // A real column and a dummy together at 2: never accepted by the
        // support test, narrowed to the tolerance.
        {"real and dummy", {5.0, 2.0, 1.0, 2.0, 0.5}, 1, 1, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem data = orthogonal(c.scores);
        CdProbe solver(data.Xm, data.Dm, data.ym, legacyOptions(0.001));
        solver.executeStep(c.T, true);
        ASSERT_EQ(solver.numSteps(), 1u);
        EXPECT_EQ(solver.dummiesPerStep().back(), c.dummies);
        const double recorded = solver.lambdaPath()[0];
        EXPECT_LT(recorded, 2.0);
        EXPECT_GE(recorded, 2.0 * (1.0 - 0.001));
        std::vector<std::size_t> support = solver.activeSet();
        std::sort(support.begin(), support.end());
        EXPECT_EQ(support, c.support);
    }
}

TEST(CdLegacyEdges, PredictionWithoutSecantAndWithoutDummies) {
    // A fresh solver predicts the largest inactive dummy score.
    Problem data = orthogonal({5.0, 3.0, 1.0, 2.0, -2.5});
    CdProbe solver(data.Xm, data.Dm, data.ym, legacyOptions(0.001));
    solver.ensureCdState();
    EXPECT_EQ(solver.predictNextCrossing(), 2.5);
    EXPECT_EQ(solver.prevProbe(), std::make_pair(5.0, 2.5));

    // Without a dummy to score the prediction is 0 and the probe halves the
    // level.
    Problem no_dummies(Eigen::MatrixXd::Identity(10, 3) * 2.0, Eigen::MatrixXd(10, 0),
                       data.y);
    CdProbe halving(no_dummies.Xm, no_dummies.Dm, no_dummies.ym, legacyOptions(0.001));
    halving.max_solves_per_step_ = 1;
    halving.executeStep(1, true);
    EXPECT_EQ(halving.numSteps(), 0u);
    EXPECT_EQ(halving.lambdaCurrent(), 0.5 * halving.lambdaMax());
}

// Dummies that follow real columns, probed at a loose tolerance (a KKT
// violation of 5 % of the level): the probe after the first entry shows a
// second dummy, the bisection pins it, and the tight re-solve at the accepted
// level shows one dummy only. Nothing is recorded there, and the path goes on
// from the accepted level. The solve budget ends the call after that round
// (the budget is tested between rounds).
TEST(CdLegacyEdges, AResolveBelowTheTargetRecordsNothing) {
    struct Run {
        std::size_t steps, dummies;
        std::int32_t candidate_passes, solves;
        double level;
    };
    const auto run = [](std::int32_t budget, bool go_on) {
        Problem data = Problem::random(20, 6, 6, 1);
        for (Eigen::Index j = 0; j < 6; ++j) data.D.col(j) += 0.8 * data.X.col(j);
        SolverOptions options;
        options.cd_certified_localization = false;
        options.cd_tol_probe = 0.05;
        CdProbe solver(data.Xm, data.Dm, data.ym, options);
        solver.max_solves_per_step_ = budget;
        solver.executeStep(4, true);
        Run r{solver.numSteps(), solver.count_active_dummies_, solver.candidate_kkt_checks_,
              solver.numSolves(), solver.lambdaCurrent()};
        if (go_on) {
            solver.max_solves_per_step_ = 100000;
            solver.executeStep(4, true);
            EXPECT_GT(solver.numSteps(), 1u);
            EXPECT_EQ(solver.count_active_dummies_, 4u);
            EXPECT_LT(solver.lambdaPath()[1], r.level);
        }
        return r;
    };
    const Run before = run(7, false);
    EXPECT_EQ(before.steps, 1u);
    EXPECT_EQ(before.dummies, 1u);
    EXPECT_EQ(before.candidate_passes, 0);

    const Run after = run(8, true);
    EXPECT_EQ(after.steps, 1u);
    EXPECT_EQ(after.dummies, 1u);  // below the target of 2
    EXPECT_GT(after.candidate_passes, 0);
    EXPECT_GE(after.solves, before.solves + 3);  // probe, bisection, re-solve
    EXPECT_LT(after.level, before.level);
}

// A solve that spends its sweep budget is solved again before the driver
// reads it: every recorded step solves its level (densely checked), and the
// dummy count still rises by one per step. When the solve budget runs out
// while a solve is still capped, the path ends there with a warning,
// recording nothing more.
TEST(CdLegacyEdges, ACappedSolveIsSolvedAgainBeforeTheDriverReadsIt) {
    struct Case {
        const char* name;
        std::size_t sweeps;
        std::int32_t solves;
        bool ends_early;
    };
    const Case cases[] = {
        {"three sweeps per solve", 3, 100000, false},
        {"solve budget spent while capped", 1, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem data = gaussianProblem(40, 20, 20, 1);
        Eigen::MatrixXd Z(40, 40);
        Z << data.X, data.D;
        SolverOptions options = legacyOptions(0.001);
        options.cd_max_sweeps = c.sweeps;
        CdProbe solver(data.Xm, data.Dm, data.ym, options);
        solver.max_solves_per_step_ = c.solves;
        solver.executeStep(5, true);
        EXPECT_GT(solver.getSweepCapHits(), 0);

        const Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(40, 40);
        for (std::size_t t = 1; t <= solver.numSteps(); ++t) {
            const double level = solver.lambdaPath()[t - 1];
            EXPECT_LE(denseKktViolation(Z, data.y, Q, solver.getBeta(static_cast<int>(t)), level),
                      1e-6 * level)
                << "step " << t;
            EXPECT_EQ(solver.dummiesPerStep()[t], t);
        }
        const auto& warnings = solver.warnings();
        const bool ended = !warnings.empty() &&
                           warnings.back().find("the legacy localization ends above level") !=
                               std::string::npos;
        EXPECT_EQ(ended, c.ends_early);
        if (c.ends_early) {
            EXPECT_EQ(solver.numSolves(), c.solves);
            EXPECT_LT(solver.numSteps(), 5u);
        } else {
            EXPECT_EQ(solver.numSteps(), 5u);
        }
    }
}

// More dummies asked for than there are: the driver follows the path down to
// level 0, records every entry and ends there with its information line,
// instead of solving at level 0 until the solve budget is spent.
TEST(CdLegacyEdges, AnUnreachableDummyCountEndsAtLevelZero) {
    Problem data = gaussianProblem(40, 6, 3, 9);
    SolverOptions options = legacyOptions(0.001);
    options.verbose = true;
    CdProbe solver(data.Xm, data.Dm, data.ym, options);
    ConsoleCapture console;
    solver.executeStep(5, true);
    EXPECT_EQ(solver.numSteps(), 3u);
    EXPECT_EQ(solver.dummiesPerStep().back(), 3u);
    EXPECT_EQ(solver.lambdaCurrent(), 0.0);
    // Halving the level from the last entry to 0 takes about 1,100 solves.
    EXPECT_LT(solver.numSolves(), 2000);
    const std::string exhausted =
        "[Info] legacy localization: the penalty level cannot fall further \u2014 path exhausted "
        "before T_stop dummies entered.";
    const std::string out = console.out();
    EXPECT_NE(out.find(exhausted), std::string::npos);
    EXPECT_EQ(out.find(exhausted), out.rfind(exhausted));

    // A later call at level 0 spends nothing.
    const std::int32_t solves = solver.numSolves();
    solver.executeStep(5, true);
    EXPECT_EQ(solver.numSolves(), solves);
    EXPECT_EQ(solver.numSteps(), 3u);
}

TEST(CdLegacyEdges, PaddingAndConstantResponse) {
    Problem data = Problem::random(20, 4, 4);
    CdProbe solver(data.Xm, data.Dm, data.ym, legacyOptions(0.001));
    solver.setFullPathGrid(7, 0.1);
    solver.executeStep(0, false);
    ASSERT_EQ(solver.numSteps(), 7u);
    solver.setRecords({0.1, 0.2, 0.3}, {0.01, 0.02, 0.03});
    solver.padUncertifiedRecords();
    EXPECT_EQ(solver.recordGaps(), (std::vector<double>{0.1, 0.2, 0.3, -1, -1, -1, -1}));
    EXPECT_EQ(solver.recordKkt(), (std::vector<double>{0.01, 0.02, 0.03, -1, -1, -1, -1}));
    solver.padUncertifiedRecords();
    EXPECT_EQ(solver.recordGaps().size(), 7u);

    // A constant response centres to 0: level 0 from the start, nothing can
    // enter and no solve is spent.
    Problem flat = Problem::random(20, 4, 4);
    flat.y.setConstant(3.0);
    SolverOptions options = legacyOptions(0.001);
    options.intercept = true;
    options.normalize = true;
    CdProbe constant(flat.Xm, flat.Dm, flat.ym, options);
    constant.executeStep(3, true);
    EXPECT_EQ(constant.numSteps(), 0u);
    EXPECT_EQ(constant.numSolves(), 0);
}

}  // namespace
}  // namespace zelk_test
