// TCDLASSO_Solver as a path solver: construction and its summary, options and
// setters with their refusals, the full-path grid and its stop rules, the
// guards of executeStep and the memory report.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cd/cd_probe.h"

namespace zelk_test {
namespace {

// Drives the coordinate-descent solver from construction to the end of its path and checks the
// state a caller can read at each stage. Most tests build a random or fixture problem, construct a
// solver over its maps, adjust settings and then call executeStep, which appends steps to the
// records that the accessors return. Repeated calls on one solver matter here: levels, records and
// warnings carry over, while the grid's level count and the solve budget start afresh. Tests that
// need internal state, such as counters, limits or the Gram cache, go through CdProbe, whose
// members they read or set between construction and the step.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

TEST(CdSolverConstruction, SummaryStartRecordsAndDefaults) {
    Problem data = Problem::random(100, 20, 20);
    SolverOptions options;
    options.verbose = true;
    // The capture has to exist before the solver does, because the summary is printed during
    // construction.
    ConsoleCapture console;
    CdProbe solver(data.Xm, data.Dm, data.ym, options);
    EXPECT_EQ(console.out(),
              "[Info] TCDLASSO sequence\n  Samples (n): 100\n  Features (p): 40 (20 real + 20 "
              "dummies)\n  Max steps: 320\n\n");
    // With 100 rows n_eff_ is 99, one less than the row count; the 40 columns are fewer than that,
    // so they set the limit on active columns.
    EXPECT_EQ(solver.n_eff_, 99u);
    EXPECT_EQ(solver.max_active_, 40u);

    // These records start with an entry for the empty model: the whole squared norm of y_, an R2
    // of 0, one degree of freedom and no dummies. The level path has no such entry, so step k of
    // the beta path belongs to lambdaPath()[k - 1], an offset the grid tests below rely on.
    EXPECT_EQ(solver.rssPath(), std::vector<double>{solver.y_.squaredNorm()});
    EXPECT_EQ(solver.r2Path(), std::vector<double>{0.0});
    EXPECT_EQ(solver.dofPath(), std::vector<std::size_t>{1});
    EXPECT_EQ(solver.dummiesPerStep(), std::vector<std::size_t>{0});
    EXPECT_TRUE(solver.lambdaPath().empty());
    // The largest absolute product of a column with y_ is the smallest level at which the all-zero
    // lasso solution is still optimal, so the path starts there. The dense product may round
    // differently from the solver's own sums, hence the relative tolerance; the current level must
    // equal the solver's own maximum exactly.
    const double lambda_max = (solver.design().transpose() * solver.y_).cwiseAbs().maxCoeff();
    EXPECT_NEAR(solver.lambdaMax(), lambda_max, 1e-12 * lambda_max);
    EXPECT_EQ(solver.lambdaCurrent(), solver.lambdaMax());
    // The coordinate-descent state waits for the first step.
    EXPECT_FALSE(solver.cd_state_ready_);
    EXPECT_EQ(solver.beta_cd_.size(), 0);

    EXPECT_EQ(solver.lambdaRelTol(), 0.001);
    EXPECT_EQ(solver.tolCertify(), 1e-10);
    EXPECT_EQ(solver.tolProbe(), 1e-8);
    EXPECT_EQ(solver.gramCap(), 400u);
    EXPECT_EQ(solver.maxSweeps(), 2000u);
    EXPECT_EQ(solver.gridSize(), 100u);
    EXPECT_EQ(solver.gridRatio(), 0.001);
    EXPECT_EQ(solver.localizationMode(), 1);
    EXPECT_TRUE(solver.warnings().empty());
}

TEST(CdSolverConstruction, LabelsByType) {
    struct Case {
        std::int32_t code;
        const char* label;
    };
    // Codes 4 and -1 lie on either side of the four labelled types and must reach the fallback
    // label rather than borrow a neighbour's.
    for (const Case c : {Case{0, "TCDLASSO"}, Case{1, "TCDENET"}, Case{2, "TCDIENET"},
                         Case{3, "TCDTIKNET"}, Case{4, "UnknownSolver"}, Case{-1, "UnknownSolver"}}) {
        EXPECT_EQ(TCDLASSO_Solver(static_cast<SolverTypeCdBased>(c.code)).solverTypeToString(),
                  c.label);
    }
    EXPECT_EQ(TCDLASSO_Solver().solverTypeToString(), "TCDLASSO");
}

TEST(CdSolverConstruction, OptionsAreAppliedOrRefusedWithAWarning) {
    struct Case {
        const char* name;
        void (*set)(SolverOptions&);
        void (*check)(const TCDLASSO_Solver&);
        const char* warning;  // empty: none
    };
    // Each row changes the options, then checks the accessors and the complete warning list. The
    // lambdas capture nothing, which is what lets them convert to the plain function pointers in
    // Case. A sweep limit of 0 is the quiet row: the default of 2000 stays and no warning is
    // recorded.
    const Case cases[] = {
        {"lambda tolerance 1.5", [](SolverOptions& o) { o.cd_lambda_rel_tol = 1.5; },
         [](const TCDLASSO_Solver& s) { EXPECT_EQ(s.lambdaRelTol(), 0.001); },
         "Lambda tolerance must be in (0, 1); keeping current value (0.001)."},
        {"lambda tolerance 0.01", [](SolverOptions& o) { o.cd_lambda_rel_tol = 0.01; },
         [](const TCDLASSO_Solver& s) { EXPECT_EQ(s.lambdaRelTol(), 0.01); }, ""},
        {"probe tolerance 0", [](SolverOptions& o) {
             // The certify tolerance of 1e-9 is valid by itself, but the pair is taken or refused
             // as a whole: the zero probe tolerance keeps both defaults, so tolCertify() must
             // still be 1e-10.
             o.cd_tol_certify = 1e-9;
             o.cd_tol_probe = 0.0;
         },
         [](const TCDLASSO_Solver& s) {
             EXPECT_EQ(s.tolCertify(), 1e-10);
             EXPECT_EQ(s.tolProbe(), 1e-8);
         },
         "CD tolerances must be positive; keeping current values."},
        {"max sweeps 0", [](SolverOptions& o) { o.cd_max_sweeps = 0; },
         [](const TCDLASSO_Solver& s) { EXPECT_EQ(s.maxSweeps(), 2000u); }, ""},
        {"max sweeps 7, gram cap 0, legacy", [](SolverOptions& o) {
             // A Gram cap of 0 is a real setting that is stored as given, unlike a sweep limit of
             // 0. Switching certified localization off shows up as mode 0 instead of the default
             // 1.
             o.cd_max_sweeps = 7;
             o.cd_gram_cap = 0;
             o.cd_certified_localization = false;
         },
         [](const TCDLASSO_Solver& s) {
             EXPECT_EQ(s.maxSweeps(), 7u);
             EXPECT_EQ(s.gramCap(), 0u);
             EXPECT_EQ(s.localizationMode(), 0);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem data = Problem::random(12, 3, 3);
        SolverOptions options;
        c.set(options);
        TCDLASSO_Solver solver(data.Xm, data.Dm, data.ym, options);
        c.check(solver);
        // An empty warning text stands for an empty list, not for a list with one empty string, so
        // a row without a warning also fails if the solver records an unexpected one.
        const std::vector<std::string> expected =
            std::string(c.warning).empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.warning};
        EXPECT_EQ(solver.warnings(), expected);
    }
}

TEST(CdSolverSettings, SettersKeepTheCurrentValueOnARefusal) {
    // NaN compares false with every number, so a range check written as "refuse if too small or
    // too large" would let it through. Each setter is therefore tried with it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Problem data = Problem::random(12, 3, 3);
    TCDLASSO_Solver solver(data.Xm, data.Dm, data.ym, SolverOptions());

    solver.setLambdaRelTol(0.5);
    // Both ends of the open interval are refused. The value that survives is the 0.5 set just
    // before, not the default 0.001, and the warning text must quote that current value.
    for (const double refused : {0.0, 1.0, -0.1, nan}) solver.setLambdaRelTol(refused);
    EXPECT_EQ(solver.lambdaRelTol(), 0.5);
    const std::string lambda_text = "Lambda tolerance must be in (0, 1); keeping current value (0.5).";

    solver.setCdTolerances(1e-9, 1e-7);
    // One bad tolerance in either position refuses the pair: the valid 1e-6 in the last two calls
    // must not replace the probe tolerance of 1e-7.
    solver.setCdTolerances(1e-9, 0.0);
    solver.setCdTolerances(0.0, 1e-6);
    solver.setCdTolerances(nan, 1e-6);
    EXPECT_EQ(solver.tolCertify(), 1e-9);
    EXPECT_EQ(solver.tolProbe(), 1e-7);
    const std::string tolerance_text = "CD tolerances must be positive; keeping current values.";

    solver.setFullPathGrid(50, 0.01);
    // A single level is refused even with a valid ratio, and the ratios 1, 0 and NaN are refused
    // even with a valid size. Neither field may change alone, so 50 and 0.01 both survive.
    solver.setFullPathGrid(1, 0.5);
    solver.setFullPathGrid(10, 1.0);
    solver.setFullPathGrid(10, 0.0);
    solver.setFullPathGrid(10, nan);
    EXPECT_EQ(solver.gridSize(), 50u);
    EXPECT_EQ(solver.gridRatio(), 0.01);
    const std::string grid_text = "Invalid full-path grid configuration; keeping current values.";

    // Repeated refusals are not merged: four for the lambda tolerance, three for the CD tolerances
    // and four for the grid give eleven entries, in call order.
    const std::vector<std::string> expected{lambda_text,    lambda_text,    lambda_text,
                                            lambda_text,    tolerance_text, tolerance_text,
                                            tolerance_text, grid_text,      grid_text,
                                            grid_text,      grid_text};
    EXPECT_EQ(solver.warnings(), expected);
}

TEST(CdFullPathGrid, GeometricLevelsToTheFloorThenNothing) {
    Problem data = Problem::random(100, 20, 20);
    CdProbe solver(data.Xm, data.Dm, data.ym, SolverOptions());
    solver.setFullPathGrid(20, 0.01);
    const double lambda_max = solver.lambdaMax();
    solver.executeStep(0, false);

    ASSERT_EQ(solver.numSteps(), 20u);
    // The ratio covers the whole grid, so each level is 0.01^(1/20), about 0.794, times the one
    // before. Step 1 already lies below lambda_max, step 10 is at 0.1 of it and step 20 at 0.01.
    const double q = std::pow(0.01, 1.0 / 20.0);
    for (std::size_t k = 1; k <= 20; ++k) {
        const double level = lambda_max * std::pow(q, static_cast<double>(k));
        EXPECT_NEAR(solver.lambdaPath()[k - 1], level, 1e-12 * level) << k;
    }
    EXPECT_NEAR(solver.lambdaCurrent(), 0.01 * lambda_max, 1e-13 * lambda_max);
    // Each recorded level costs exactly one solve here, and each solve needs at least one sweep
    // and one full KKT check.
    EXPECT_EQ(solver.numSolves(), 20);
    EXPECT_GE(solver.totalSweeps(), 20);
    EXPECT_GE(solver.fullKktChecks(), 20);

    // At the floor a second call records nothing.
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), 20u);

    // A lower floor: the next call continues from the current level with a
    // fresh count and ends exactly on the new floor.
    solver.setFullPathGrid(10, 0.001);
    // Early stopping is off, so the 5 does not limit the run. The new factor is 0.001^(1/10),
    // about 0.501: from 0.01 the levels are about 0.00501, 0.00251 and 0.00126 of lambda_max, and
    // the next, 0.00063, would pass the floor and becomes 0.001. That makes four new steps, 24 in
    // all.
    solver.executeStep(5, false);
    const double q2 = std::pow(0.001, 0.1);
    ASSERT_EQ(solver.numSteps(), 24u);
    for (std::size_t k = 1; k <= 3; ++k) {
        const double level = 0.01 * lambda_max * std::pow(q2, static_cast<double>(k));
        EXPECT_NEAR(solver.lambdaPath()[19 + k], level, 1e-12 * level) << k;
    }
    // Exact equality holds only because the last level is set to the floor itself instead of being
    // reached by repeated multiplication, which would leave a rounding error.
    EXPECT_EQ(solver.lambdaPath().back(), 0.001 * lambda_max);
    EXPECT_TRUE(solver.warnings().empty());
}

// The path ends when the working set holds n_eff columns, unless the penalty
// makes the problem strongly convex; and at the step and solve limits.
TEST(CdFullPathGrid, StopsAtTheActiveStepAndSolveLimits) {
    // Eight rows against 30 columns give n_eff_ = 7, so a lasso path fills its working set long
    // before a deep grid runs out.
    Problem data = Problem::random(8, 15, 15, 3);
    SolverOptions options;
    {
        CdProbe lasso(data.Xm, data.Dm, data.ym, options);
        lasso.setFullPathGrid(40, 1e-5);
        lasso.executeStep(0, false);
        EXPECT_LT(lasso.numSteps(), 40u);
        EXPECT_GE(lasso.numActive(), lasso.n_eff_);
        EXPECT_EQ(lasso.n_eff_, 7u);
    }
    {
        CdProbe ridge(data.Xm, data.Dm, data.ym, options);
        ridge.setRidge(Eigen::VectorXd::Ones(15), 0.05, 1.0);
        ridge.executeStep(0, false);
        // The largest support over all steps is compared, since a column can leave again and the
        // last support need not be the largest.
        std::size_t largest = 0;
        for (const auto& step : ridge.getBetaPathSparse().steps) {
            largest = std::max(largest, step.indices.size());
        }
        EXPECT_GT(largest, ridge.n_eff_);
    }
    {
        CdProbe capped(data.Xm, data.Dm, data.ym, options);
        capped.max_steps_ = 3;
        capped.executeStep(0, false);
        EXPECT_EQ(capped.numSteps(), 3u);
    }
    {
        CdProbe budget(data.Xm, data.Dm, data.ym, options);
        // The solve budget counts per call: two calls of two solves give four steps, the second
        // call continuing where the first ended.
        budget.max_solves_per_step_ = 2;
        budget.executeStep(0, false);
        budget.executeStep(0, false);
        EXPECT_EQ(budget.numSteps(), 4u);
        EXPECT_EQ(budget.numSolves(), 4);
    }
}

// Every recorded level of the grid is a lasso solution, checked densely:
// with a sweep budget the correlated design outruns on plain sweeps (the
// Newton step a stalled lasso solve takes is kept out of reach), the grid
// ends (with a warning) at the level whose solve was cut short instead of
// recording it, keeps the last recorded level as the current one, and a later
// call retries from there.
TEST(CdFullPathGrid, RecordsOnlyConvergedLevels) {
    struct Case {
        std::size_t max_sweeps;
        bool ends_early;
    };
    for (const Case c : {Case{2000, false}, Case{64, true}}) {
        SCOPED_TRACE("max sweeps " + std::to_string(c.max_sweeps));
        CdFixture fx("corr", 15);
        SolverOptions options = plainRunOptions();
        options.cd_max_sweeps = c.max_sweeps;
        CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, options);
        solver.newton_period_ = std::numeric_limits<std::size_t>::max();
        solver.setFullPathGrid(20, 0.01);
        solver.executeStep(0, false);

        // A zero Q reduces the dense optimality check to the plain lasso conditions.
        const Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(fx.Z.cols(), fx.Z.cols());
        const auto path = solver.getBetaPathSparse();
        ASSERT_EQ(path.steps.size(), solver.numSteps() + 1);
        for (std::size_t k = 1; k < path.steps.size(); ++k) {
            // The sparse step lists only its support, so the dense vector must start at zero for
            // the check to cover the inactive columns too.
            Eigen::VectorXd beta = Eigen::VectorXd::Zero(fx.Z.cols());
            for (std::size_t i = 0; i < path.steps[k].indices.size(); ++i) {
                beta[static_cast<Eigen::Index>(path.steps[k].indices[i])] = path.steps[k].values[i];
            }
            const double level = solver.lambdaPath()[k - 1];
            EXPECT_LT(denseKktViolation(fx.Z, fx.data.y, Q, beta, level), 1e-6 * level) << k;
        }
        EXPECT_EQ(solver.numSteps() < 20, c.ends_early);
        EXPECT_EQ(solver.getSweepCapHits() > 0, c.ends_early);
        // The cut-short solve is counted, its level is not.
        EXPECT_EQ(solver.numSolves(),
                  static_cast<std::int32_t>(solver.numSteps()) + (c.ends_early ? 1 : 0));
        if (!c.ends_early) continue;
        ASSERT_GT(solver.numSteps(), 0u);
        EXPECT_EQ(solver.lambdaCurrent(), solver.lambdaPath().back());
        const auto& warnings = solver.warnings();
        ASSERT_FALSE(warnings.empty());
        EXPECT_NE(warnings.back().find("the full-path grid ends above level"), std::string::npos);

        const std::size_t steps = solver.numSteps();
        // The level that was cut short is still the next one due, so with the larger sweep budget
        // the same solver must be able to record it and move on.
        solver.max_sweeps_ = 2000;
        solver.executeStep(0, false);
        EXPECT_GT(solver.numSteps(), steps);
    }
}

// The statistics counters stop at the int32 maximum instead of wrapping; a
// saturated solve counter leaves no budget.
TEST(CdCounters, SaturateAtTheInt32Maximum) {
    struct Case {
        std::int32_t start;
        std::int64_t amount, expected;
    };
    // The last row adds the int64 maximum to 3, a sum that would overflow even in 64 bits, so the
    // counter has to compare the amount with the room left before adding.
    for (const Case c : {Case{0, 5, 5}, Case{kInt32Max - 1, 5, kInt32Max}, Case{kInt32Max, 1, kInt32Max},
                         Case{3, std::numeric_limits<std::int64_t>::max(), kInt32Max}}) {
        std::int32_t counter = c.start;
        CdProbe::bumpCounter(counter, c.amount);
        EXPECT_EQ(counter, c.expected) << c.start << " + " << c.amount;
    }

    Problem data = Problem::random(40, 10, 10);
    CdProbe solver(data.Xm, data.Dm, data.ym, SolverOptions());
    // One below the maximum leaves room for a single solve. The first call records one level and
    // ends, although the default grid has 100, and the second finds no budget and adds nothing.
    solver.num_solves_ = kInt32Max - 1;
    solver.total_sweeps_ = kInt32Max - 1;
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), 1u);
    EXPECT_EQ(solver.numSolves(), kInt32Max);
    EXPECT_EQ(solver.totalSweeps(), kInt32Max);
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), 1u);
}

TEST(CdExecuteStep, EarlyStoppingRunsTheCertifiedDriverByDefault) {
    Problem data = Problem::random(30, 5, 5);
    TCDLASSO_Solver solver(data.Xm, data.Dm, data.ym, SolverOptions());
    solver.executeStep(2, true);
    ASSERT_GT(solver.numSteps(), 0u);
    // The certified driver stores one gap per recorded step. The full-path call afterwards adds
    // steps but no gaps, so the gap count must stay at the earlier step count.
    EXPECT_EQ(solver.recordGaps().size(), solver.numSteps());
    EXPECT_GT(solver.certifyCalls(), 0);
    const std::size_t steps = solver.numSteps();
    solver.executeStep(0, true);  // T_stop = 0: the full path, without records
    EXPECT_GT(solver.numSteps(), steps);
    EXPECT_EQ(solver.recordGaps().size(), steps);

    // A default-constructed solver has no design attached; stepping it must throw, with a message
    // that names the solver type, before any data is touched.
    TCDLASSO_Solver detached;
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { detached.executeStep(0, false); }),
              "TCDLASSO is not connected to its design matrix X; tsolver_load attaches X and D to a loaded "
              "solver.");
}

// A non-finite value in X, D or y would make a path of NaN steps look like a
// result: the step warns once, naming the first affected column, and records
// nothing, now and later.
TEST(CdExecuteStep, NonFiniteDataEndThePathWithOneWarning) {
    struct Case {
        const char* name;
        // Columns are counted across [X | D]: with five columns in X, index 6 is column 1 of D. A
        // non-finite y spoils its product with every column, so the first affected column reported
        // is 0.
        Eigen::Index row, col;  // col < 0: y
        double value;
        std::size_t column;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"NaN in X", 4, 2, std::numeric_limits<double>::quiet_NaN(), 2},
        {"Inf in D", 1, 5 + 1, inf, 6},
        {"Inf in y", 3, -1, -inf, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem data = Problem::random(20, 5, 4);
        if (c.col < 0) {
            data.y[c.row] = c.value;
        } else if (c.col < 5) {
            data.X(c.row, c.col) = c.value;
        } else {
            data.D(c.row, c.col - 5) = c.value;
        }
        CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
        solver.executeStep(0, false);
        solver.executeStep(0, false);
        EXPECT_EQ(solver.numSteps(), 0u);
        EXPECT_EQ(solver.warnings(),
                  std::vector<std::string>{"executeStep: column " + std::to_string(c.column) +
                                           " of [X | D] or y holds a non-finite value; the path "
                                           "ends."});
    }
}

// Whatever mode the engine ended in, the residual handed back is exact.
TEST(CdExecuteStep, ResidualIsExactWhenTheStepReturns) {
    CdFixture fx("gauss", 40);
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
    solver.setFullPathGrid(10, 0.1);
    solver.executeStep(0, false);
    // In Gram mode the sweeps work on correlations and can leave the residual behind, so this
    // assertion makes sure the run really ended in the mode where the residual must be rebuilt
    // before returning.
    ASSERT_TRUE(solver.gram_mode_);
    EXPECT_FALSE(solver.residual_stale_);
    const Eigen::VectorXd r = fx.data.y - fx.Z * solver.getBeta(-1);
    EXPECT_LT(maxAbs(solver.residual() - r), 1e-12 * fx.data.y.norm());
}

TEST(CdExecuteStep, EigenThreadSettingIsRestored) {
    // Eigen's thread count is a process-wide setting, so a solver asking for three threads would
    // otherwise change the speed and threading of unrelated code after it returns.
    const int before = Eigen::nbThreads();
    Problem data = Problem::random(30, 5, 5);
    SolverOptions options;
    options.n_threads = 3;
    TCDLASSO_Solver solver(data.Xm, data.Dm, data.ym, options);
    solver.executeStep(0, false);
    EXPECT_EQ(Eigen::nbThreads(), before);
}

// The report counts the coordinate-descent state and the Gram cache.
TEST(CdMemory, ReportGrowsWithTheStateAndTheCache) {
    CdFixture fx("gauss", 40);
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
    const std::size_t P = 100;
    const std::size_t fresh = solver.memoryBytes();
    // Building the state directly, without a step, keeps path records and cached Gram columns out
    // of the first difference. For 100 columns the bound is 100 * 50 = 5000 bytes.
    solver.ensureCdState();
    const std::size_t built = solver.memoryBytes();
    // beta, penalty gradient and diagonal, squared norms, x^T y, Gram slots
    // (8 bytes each per column) and the two flag vectors.
    EXPECT_GE(built - fresh, P * (6 * 8 + 2));
    solver.setFullPathGrid(10, 0.1);
    solver.executeStep(0, false);
    // The bound is deliberately low: c cached columns must each hold at least the entries for the
    // c cached variables, 8 bytes apiece, so ten columns would account for at least 800 bytes.
    const std::size_t cached = solver.gram_cols_.size();
    ASSERT_GT(cached, 5u);
    EXPECT_GE(solver.memoryBytes() - built, 8 * cached * cached);
}

}  // namespace
}  // namespace zelk_test
