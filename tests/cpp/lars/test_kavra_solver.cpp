// Behaviour of the LARS path step: stop rules and their messages, ties,
// collinear columns, dummy budget, Kahan refresh, thread independence and the
// non-finite guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "lars/kavra_probe.h"

namespace zelk_test {
namespace {

// Orthonormal columns e_0 .. e_{k-1} of an n-row design.
Eigen::MatrixXd unitColumns(Eigen::Index n, Eigen::Index first, Eigen::Index k) {
    Eigen::MatrixXd M = Eigen::MatrixXd::Zero(n, k);
    // Column j has its one in row first + j, so unitColumns(6, 1, 3) yields e1, e2 and e3. The sum
    // first + k must not exceed n.
    for (Eigen::Index j = 0; j < k; ++j) M(first + j, j) = 1.0;
    return M;
}

bool contains(const std::vector<std::size_t>& v, std::size_t j) {
    return std::find(v.begin(), v.end(), j) != v.end();
}

TEST(KavraSolver, ConstructionSizesAndStepZero) {
    struct Case {
        Eigen::Index n;
        bool intercept, precentered;
        std::size_t max_active, max_steps, dof0;
    };
    // All cases have 100 + 100 = 200 columns. The active limit is the smaller of 200 and the row
    // count, less one row when the data are centred by the solver or beforehand: 49 for 50 rows,
    // 200 for 500. The step limit is eight times that, such as 8 x 49 = 392, and the starting
    // degrees of freedom are 1 exactly when a row was given up.
    const Case cases[] = {
        {50, true, false, 49, 392, 1},
        {500, true, false, 200, 1600, 1},
        {50, false, false, 50, 400, 0},
        {50, false, true, 49, 392, 1},
    };
    for (const Case& c : cases) {
        Problem data = Problem::random(c.n, 100, 100);
        SolverOptions options;
        options.normalize = c.intercept;
        options.intercept = c.intercept;
        options.precentered = c.precentered;
        KavraProbe solver(data.Xm, data.Dm, data.ym, options);
        EXPECT_EQ(solver.max_active_, c.max_active) << "n=" << c.n;
        EXPECT_EQ(solver.max_steps_, c.max_steps) << "n=" << c.n;
        ASSERT_EQ(solver.rssPath().size(), 1u);
        // Compared with the solver's own y_, which can differ from the caller's response once an
        // intercept has been removed.
        EXPECT_DOUBLE_EQ(solver.rssPath()[0], solver.y_.squaredNorm());
        EXPECT_EQ(solver.r2Path()[0], 0.0);
        EXPECT_EQ(solver.dofPath()[0], c.dof0);
        EXPECT_EQ(solver.dummiesPerStep(), std::vector<std::size_t>{0});
        // The other paths begin with an entry for step zero, but a lambda belongs to a step taken,
        // so this one starts empty.
        EXPECT_TRUE(solver.lambdaPath().empty());
        EXPECT_EQ(solver.kahanRefreshInterval(), 20u);
        // Every correlation starts as x_j^T y.
        EXPECT_LT((solver.correlations_ - solver.exactCorrelations()).cwiseAbs().maxCoeff(), 1e-12);
    }
}

TEST(KavraSolver, LabelsAndConstructionSummary) {
    Problem data = Problem::random(8, 3, 2);
    SolverOptions options = readerOptions();
    options.verbose = true;
    // Capturing has to start before construction, because the summary is printed by the
    // constructor.
    ConsoleCapture console;
    KAVRA_Solver lasso_kind(data.Xm, data.Dm, data.ym, options, SolverTypeLarsBased::TLASSO);
    EXPECT_EQ(lasso_kind.solverTypeToString(), "TLASSO");
    // Five columns on eight rows allow five active columns, and eight times five gives the 40
    // steps.
    EXPECT_EQ(console.out(),
              "[Info] TLASSO sequence\n  Samples (n): 8\n  Features (p): 5 (3 real + 2 dummies)\n"
              "  Max steps: 40\n\n");
    // The value 7 stands for a kind the solver does not know, which must give a fallback label
    // instead of failing.
    EXPECT_EQ(KAVRA_Solver(static_cast<SolverTypeLarsBased>(7)).solverTypeToString(),
              "UnknownSolver");
    EXPECT_EQ(KAVRA_Solver().solverTypeToString(), "KAVRA");
}

TEST(KavraSolver, KahanRefreshIntervalSetter) {
    Problem data = Problem::random(8, 3, 2);
    KAVRA_Solver solver(data.Xm, data.Dm, data.ym, readerOptions());
    ConsoleCapture console;
    // Zero is refused with a warning and the old value stays; 100 is taken silently; 101 is taken
    // too, but with a warning. The warning for large values thus starts just above 100.
    solver.setKahanRefreshInterval(0);
    EXPECT_EQ(solver.kahanRefreshInterval(), 20u);
    solver.setKahanRefreshInterval(100);
    EXPECT_EQ(solver.kahanRefreshInterval(), 100u);
    solver.setKahanRefreshInterval(101);
    EXPECT_EQ(solver.kahanRefreshInterval(), 101u);
    const std::vector<std::string> expected{
        "Kahan refresh interval must be at least 1; keeping current value (20).",
        "Kahan refresh interval (101) is large; numerical drift may accumulate. Recommended range: "
        "10-50."};
    EXPECT_EQ(solver.warnings(), expected);
    // Each warning is both kept in the solver's list and printed to the error stream, where it
    // gains the prefix.
    EXPECT_EQ(console.err(),
              "[KAVRA] [WARNING] " + expected[0] + "\n[KAVRA] [WARNING] " + expected[1] + "\n");
}

TEST(KavraSolver, TiedColumnsJoinInOneStepAndTheLastStepIsLeastSquares) {
    // Three orthonormal columns equally correlated with y: all join in step 1,
    // the inactive set is then empty and the step goes to the LS fit.
    const Eigen::MatrixXd X = unitColumns(5, 0, 3);
    Eigen::VectorXd y(5);
    // The last two entries lie in rows that no column reaches. They stay in the residual, so the
    // fit ends the path without explaining y completely.
    y << 2.0, 2.0, 2.0, 0.5, -1.0;
    Problem data(X, Eigen::MatrixXd(5, 0), y);
    KAVRA_Solver solver(data.Xm, data.Dm, data.ym, readerOptions());
    solver.executeStep(0, false);
    ASSERT_EQ(solver.numSteps(), 1u);
    // Actions number the columns from 1, so columns 0, 1 and 2 appear as 1, 2 and 3 in a single
    // step.
    EXPECT_EQ(solver.actions()[0], (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(solver.lambdaPath(), std::vector<double>{2.0});
    EXPECT_LT((solver.getBeta(-1) - Eigen::Vector3d(2.0, 2.0, 2.0)).cwiseAbs().maxCoeff(), 1e-14);
    EXPECT_LT((X.transpose() * solver.residual()).cwiseAbs().maxCoeff(), 1e-14);
    // The path is over: another call changes nothing.
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), 1u);
}

TEST(KavraSolver, EndOfPathAndFallbackStepMessages) {
    struct Case {
        const char* name;
        Problem data;
        double tol;
        // Zero keeps the limit the solver chose for itself.
        std::size_t max_steps;
        std::size_t steps;
        std::string info;
        std::vector<std::string> warnings;
    };
    // Tolerance 5 with columns of norm 1000: C = 2000 passes 100 tol, but the
    // step lengths 1 and 3 at which the dummy would catch up do not pass tol.
    Eigen::VectorXd fallback_y(3);
    fallback_y << 2.0, 1.0, 0.0;
    Eigen::VectorXd exhausted_y = Eigen::VectorXd::Zero(3);
    // The first column explains y completely, so after one step the residual is zero and no column
    // is left with any correlation.
    exhausted_y[0] = 2.0;
    Eigen::VectorXd tied_y(5);
    tied_y << 2.0, 2.0, 2.0, 0.5, -1.0;
    Case cases[] = {
        {"every correlation is zero after the fit",
         Problem(unitColumns(3, 0, 2), Eigen::MatrixXd(3, 0), exhausted_y), 1e-12, 0, 1,
         "[Info] Max |corr| approx. 0 or no variables to add; terminating.\n", {}},
        {"the last inactive columns join",
         Problem(unitColumns(5, 0, 3), Eigen::MatrixXd(5, 0), tied_y), 1e-12, 0, 1,
         "[Info] Inactive set empty; taking terminal LS step.\n", {}},
        {"no step length passes the tolerance",
         Problem(1000.0 * unitColumns(3, 0, 1), 1000.0 * unitColumns(3, 1, 1), fallback_y), 5.0, 1,
         1, "", {"No valid gamma among 1 inactive candidates; using fallback step."}},
    };
    // Taken by reference and not const, because the solver works on the matrices held inside the
    // case.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolverOptions options = readerOptions();
        options.tol = c.tol;
        KavraProbe solver(c.data.Xm, c.data.Dm, c.data.ym, options);
        // The fallback case is held to one step. Without the limit the path would go on, since the
        // dummy still has correlation 1000, above 100 times the tolerance, which is 500.
        if (c.max_steps > 0) solver.max_steps_ = c.max_steps;
        // Switched on only after construction, so the captured text holds just the messages of the
        // path.
        solver.verbose_ = true;
        ConsoleCapture console;
        solver.executeStep(0, false);
        EXPECT_EQ(solver.numSteps(), c.steps);
        EXPECT_EQ(console.out(), c.info);
        EXPECT_EQ(solver.warnings(), c.warnings);
        // Whichever way the step length was found, the first step takes the
        // active columns to their least-squares fit.
        EXPECT_LT(std::abs(solver.residual_[0]), 1e-12);
    }
}

TEST(KavraSolver, IdenticalColumnIsDroppedAsCollinear) {
    Problem base = Problem::random(12, 4, 0, 7);
    Eigen::MatrixXd X = base.X;
    X.col(2) = X.col(1);
    // The factor 3 makes column 1 and its copy lead together, so both are candidates in the first
    // step; the small share of column 0 keeps y from being an exact multiple of one column.
    Eigen::VectorXd y = 3.0 * X.col(1) + 0.01 * base.X.col(0);
    Problem data(X, Eigen::MatrixXd(12, 0), y);
    KavraProbe solver(data.Xm, data.Dm, data.ym, readerOptions());
    solver.executeStep(1, false);  // dummies never stop this path
    ASSERT_GE(solver.numSteps(), 1u);
    // A positive entry means joined and a negative one dropped, both counted from 1: column 1
    // joins as 2 and its copy, column 2, is dropped as -3.
    EXPECT_EQ(solver.actions()[0], (std::vector<std::int32_t>{2, -3}));
    // The warning counts columns from 0, unlike the action list, so the same column is called 2
    // here.
    EXPECT_EQ(solver.warnings().front(), "Variable 2 collinear; dropped.");
    EXPECT_TRUE(contains(solver.dropped_, 2));
    // The dropped column must leave the inactive set as well; if it stayed, its tie with column 1
    // would bring it up again in later steps.
    EXPECT_FALSE(contains(solver.inactive_set_, 2));
    EXPECT_FALSE(contains(solver.active_set_, 2));
}

TEST(KavraSolver, DummyBudgetPrunesTiedDummiesAndStopsThePath) {
    // Orthonormal design: dummy e1 leads, then dummies e2 and e3 tie exactly.
    const Eigen::Index n = 6;
    Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
    // The correlations are 1 for the real column and 3, 2, 2 for the dummies, so the real column
    // would come last.
    y << 1.0, 3.0, 2.0, 2.0, 0.0, 0.0;
    // Without early_stop, or with T_stop = 0, there is no dummy limit.
    const std::pair<std::size_t, bool> calls[] = {{2, true}, {2, false}, {0, true}};
    for (const auto& [T_stop, early_stop] : calls) {
        SCOPED_TRACE("T_stop " + std::to_string(T_stop) + (early_stop ? ", early stop" : ""));
        // Built anew for each call, so no run starts from matrices that an earlier solver has
        // used.
        Problem data(unitColumns(n, 0, 1), unitColumns(n, 1, 3), y);
        KavraProbe solver(data.Xm, data.Dm, data.ym, readerOptions());
        solver.executeStep(T_stop, early_stop);
        if (!early_stop || T_stop == 0) {
            // The dummy count never stops this path: every column joins.
            EXPECT_EQ(solver.active_set_.size(), 4u);
            continue;
        }
        ASSERT_EQ(solver.numSteps(), 2u);
        EXPECT_EQ(solver.count_active_dummies_, 2u);
        // After the first dummy a budget of 2 has room for one more, so only one of the two tied
        // dummies may join although both reach the lead together.
        ASSERT_EQ(solver.actions()[1].size(), 1u);
        // Turns the action back into a column number counted from 0. Either of the two tied
        // dummies is accepted, because the tie may be broken either way.
        const std::int32_t joined = solver.actions()[1][0] - 1;
        EXPECT_TRUE(joined == 2 || joined == 3) << joined;
        EXPECT_EQ(solver.lambdaPath(), (std::vector<double>{3.0, 2.0}));
        // The entries are running totals and not the number added in each step, beginning with 0
        // for step zero.
        EXPECT_EQ(solver.dummiesPerStep(), (std::vector<std::size_t>{0, 1, 2}));
    }
}

TEST(KavraSolver, ActiveSetStopsAtTheEffectiveSampleSize) {
    Problem data = Problem::random(10, 20, 0, 3);
    SolverOptions options;  // normalise and fit an intercept: n_eff = 9
    KAVRA_Solver solver(data.Xm, data.Dm, data.ym, options);
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numActive(), 9u);
    const std::size_t steps = solver.numSteps();
    // With all nine places taken, a further call must return without recording a step.
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), steps);
}

TEST(KavraSolver, IncrementalCallsFollowTheSamePath) {
    Problem a = Problem::random(40, 30, 30, 11);
    Problem b = Problem::random(40, 30, 30, 11);
    KAVRA_Solver whole(a.Xm, a.Dm, a.ym, SolverOptions());
    KAVRA_Solver parts(b.Xm, b.Dm, b.ym, SolverOptions());
    whole.executeStep(6, true);
    // T is the total number of dummies on the path and not an increment, so six calls with T from
    // 1 to 6 end where the single call with 6 does.
    for (std::size_t T = 1; T <= 6; ++T) parts.executeStep(T, true);
    EXPECT_EQ(parts.numSteps(), whole.numSteps());
    EXPECT_EQ(parts.lambdaPath(), whole.lambdaPath());
    EXPECT_EQ(parts.getBeta(-1), whole.getBeta(-1));
    // Makes sure the path really reached six dummies, so the comparison covers all six partial
    // calls.
    EXPECT_GE(whole.dummiesPerStep().back(), 6u);
}

TEST(KavraSolver, KahanUpdatesTrackExactCorrelations) {
    // With interval 1 the correlations are recomputed after every step; with 20 they are carried
    // forward by compensated updates in between, and that drift is what the tolerance bounds.
    for (const std::uint64_t interval : {1u, 20u}) {
        Problem data = Problem::random(60, 40, 40, 5);
        KavraProbe solver(data.Xm, data.Dm, data.ym, SolverOptions());
        solver.setKahanRefreshInterval(interval);
        // The second condition ends the loop when the step limit is reached before 30 dummies have
        // joined.
        for (std::size_t T = 1; T <= 30 && solver.numSteps() < solver.max_steps_; ++T) {
            solver.executeStep(T, true);
            const Eigen::VectorXd exact = solver.exactCorrelations();
            for (const std::size_t j : solver.inactive_set_) {
                const auto k = static_cast<Eigen::Index>(j);
                EXPECT_NEAR(solver.correlations_[k], exact[k], 1e-12) << "column " << j;
                if (interval == 1) {
                    // A refresh replaces the correlation by its exact value, so the rounding error
                    // carried along with it must be cleared too.
                    EXPECT_EQ(solver.kahan_comp_[k], 0.0);
                }
            }
            // Active columns share the common correlation C - gamma A.
            const double common = std::abs(exact[static_cast<Eigen::Index>(solver.active_set_[0])]);
            for (const std::size_t j : solver.active_set_) {
                EXPECT_NEAR(std::abs(exact[static_cast<Eigen::Index>(j)]), common, 1e-12);
            }
        }
    }
}

TEST(KavraSolver, PathDoesNotDependOnTheThreadCount) {
    // Large enough (n x |I| >= 1e6) for the parallel regions to use a team.
    Problem a = Problem::random(400, 1500, 1500, 21);
    Problem b = Problem::random(400, 1500, 1500, 21);
    SolverOptions one, four;
    four.n_threads = 4;
    KAVRA_Solver single(a.Xm, a.Dm, a.ym, one);
    KAVRA_Solver team(b.Xm, b.Dm, b.ym, four);
    // The default of 20 may not come up in such a short path; an interval of 3 lets the
    // recomputation take part in the comparison.
    single.setKahanRefreshInterval(3);
    team.setKahanRefreshInterval(3);
    single.executeStep(5, true);
    team.executeStep(5, true);
    // Compared without a tolerance, so a sum whose order depends on how the work is divided among
    // threads would show up here.
    EXPECT_EQ(team.lambdaPath(), single.lambdaPath());
    EXPECT_EQ(team.actions(), single.actions());
    EXPECT_EQ(team.residual(), single.residual());
}

TEST(KavraSolver, NonFiniteCorrelationEndsThePathWithAWarning) {
    Problem data = Problem::random(10, 4, 2, 9);
    data.X(3, 1) = std::numeric_limits<double>::infinity();
    // The response must not be zero in the row of the infinity: 1 times infinity is infinite,
    // whereas 0 times infinity would be NaN, a different non-finite value.
    data.y(3) = 1.0;
    KavraProbe solver(data.Xm, data.Dm, data.ym, readerOptions());
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), 0u);
    // The one remaining entry is step zero, so the abandoned step left nothing in the path.
    EXPECT_EQ(solver.getBetaPathSparse().steps.size(), 1u);
    ASSERT_EQ(solver.warnings().size(), 1u);
    EXPECT_NE(solver.warnings()[0].find("Max |corr| is not finite"), std::string::npos);
    solver.executeStep(0, false);  // the path stays ended
    EXPECT_EQ(solver.warnings().size(), 1u);
}

// A factor update that reports a broken pivot, as a numerically singular
// Gram matrix would: the equiangular scale becomes NaN.
class BrokenFactorProbe : public KavraProbe {
public:
    using KavraProbe::KavraProbe;
    int updates = 0;
    Eigen::MatrixXd updateR(const Eigen::Ref<const Eigen::VectorXd>& x, double threshold) override {
        // Lets the real update run first, so only the one entry set below differs from a normal
        // factor.
        Eigen::MatrixXd grown = KavraProbe::updateR(x, threshold);
        // Entry (2, 2) is the diagonal element of the third column. It exists at the third call
        // only if the first two columns were both accepted, which this random design provides.
        if (++updates == 3) grown(2, 2) = std::numeric_limits<double>::quiet_NaN();
        return grown;
    }
};

TEST(KavraSolver, NonFiniteEquiangularScaleUndoesTheStepAndEndsThePath) {
    Problem data = Problem::random(30, 8, 4, 13);
    BrokenFactorProbe solver(data.Xm, data.Dm, data.ym, readerOptions());
    solver.executeStep(0, false);
    // Two good steps are kept; the third is undone.
    ASSERT_EQ(solver.numSteps(), 2u);
    // The column of the failed step had already been added when the scale was computed, so the
    // sets, signs, factor and paths must all return to two steps together; one left behind would
    // contradict the others.
    EXPECT_EQ(solver.active_set_.size(), 2u);
    EXPECT_EQ(solver.active_signs_.size(), 2u);
    EXPECT_EQ(solver.R_.rows(), 2);
    EXPECT_EQ(solver.lambdaPath().size(), 2u);
    EXPECT_EQ(solver.actions().size(), 2u);
    // Step zero plus the two steps that were kept.
    EXPECT_EQ(solver.getBetaPathSparse().steps.size(), 3u);
    // The design has 8 + 4 = 12 columns, and the undone column must be back among the inactive
    // ones.
    EXPECT_EQ(solver.inactive_set_.size(), 12u - 2u);
    EXPECT_TRUE(solver.getBeta(-1).allFinite());
    ASSERT_EQ(solver.warnings().size(), 1u);
    EXPECT_NE(solver.warnings()[0].find("Equiangular scale is not finite"), std::string::npos);
    // The ended state is remembered, so another call does not try the failed step again.
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), 2u);
}

TEST(KavraSolver, UnconnectedSolverRefusesToStep) {
    // A default-constructed solver has no matrices attached, so stepping has to raise an error
    // before any data are touched.
    KAVRA_Solver solver;
    EXPECT_THROW(solver.executeStep(1, true), std::runtime_error);
}

TEST(KavraSolver, MemoryReportCountsReservedLambdaEntries) {
    Problem data = Problem::random(20, 10, 10, 4);
    KavraProbe solver(data.Xm, data.Dm, data.ym, readerOptions());
    const std::size_t before = solver.memoryBytes();
    const std::size_t capacity = solver.lambda_path_.capacity();
    // Reserving raises the capacity but leaves the length as it is, so the report changes only if
    // it counts reserved memory.
    solver.lambda_path_.reserve(capacity + 10);
    // Uses the capacity actually obtained, since reserve() may allocate more than was asked; each
    // entry is a double of 8 bytes.
    EXPECT_EQ(solver.memoryBytes() - before, 8 * (solver.lambda_path_.capacity() - capacity));
}

}  // namespace
}  // namespace zelk_test
