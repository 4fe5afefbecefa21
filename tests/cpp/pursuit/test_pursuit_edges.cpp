// The edges of the pursuit paths on small designs whose every step is known in
// closed form: the stopping rules, ties, collinear candidates, the dummy
// budget, the step limit, the constructor summary, the orthogonal-least-
// squares energies and the reselection of matching pursuit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pursuit/pursuit_probe.h"
#include "solvers/afs/tafs_solver.h"
#include "solvers/pursuit/tncgmp_solver.h"
#include "support/shown_scale.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::afs_based::TAFS_Solver;
using zelk::tsolvers::ad::linear_model::omp_based::TNCGMP_Solver;

// Column k of the n x n identity.
Eigen::VectorXd e(Eigen::Index n, Eigen::Index k) { return Eigen::VectorXd::Unit(n, k); }

Problem fromColumns(const std::vector<Eigen::VectorXd>& real, const std::vector<Eigen::VectorXd>& dummies,
                    const Eigen::VectorXd& y) {
    const Eigen::Index n = y.size();
    Eigen::MatrixXd X(n, static_cast<Eigen::Index>(real.size()));
    Eigen::MatrixXd D(n, static_cast<Eigen::Index>(dummies.size()));
    for (std::size_t j = 0; j < real.size(); ++j) X.col(static_cast<Eigen::Index>(j)) = real[j];
    for (std::size_t j = 0; j < dummies.size(); ++j) D.col(static_cast<Eigen::Index>(j)) = dummies[j];
    return Problem(X, D, y);
}

SolverOptions withTolerance(double tol, bool verbose = false) {
    SolverOptions options = readerOptions();
    options.tol = tol;
    options.verbose = verbose;
    options.tie_seed = 3;
    return options;
}

SolverOptions withVariant(SolverOptions options, std::int32_t variant) {
    options.ncgmp_variant = variant;
    return options;
}

using Codes = std::vector<std::vector<std::int32_t>>;

TEST(PursuitEdges, StoppingRulesWithoutADummyLimit) {
    struct Case {
        const char* name;
        std::function<Problem()> make;
        std::function<std::unique_ptr<TSolver_Base>(Problem&)> build;
        std::size_t steps, active;
        bool info_line;  // the path ended on a correlation below 100 eps
    };
    const auto omp = [](SolverOptions o) {
        return [o](Problem& d) { return std::make_unique<TOMP_Solver>(d.Xm, d.Dm, d.ym, o); };
    };
    const auto mp = [](SolverOptions o) {
        return [o](Problem& d) { return std::make_unique<TMP_Solver>(d.Xm, d.Dm, d.ym, o); };
    };
    const Case cases[] = {
        // Five columns in 20 dimensions: every column joins, then none is left.
        {"no inactive column", [] { return Problem::random(20, 3, 2, 4); }, omp(withTolerance(1e-12)), 5, 5,
         false},
        // Six rows: the active set is full at n_eff = 6 columns.
        {"full active set", [] { return Problem::random(6, 6, 4, 5); }, omp(withTolerance(1e-12)), 6, 6, false},
        // Matching pursuit on three correlated columns reselects them until
        // the step limit 8 x min(n_eff, p + d) = 24.
        {"step limit",
         [] {
             Problem d = Problem::random(10, 3, 0, 6);
             Eigen::MatrixXd X = d.X;
             X.col(1) = X.col(0) + 0.5 * X.col(1);
             return Problem(X, d.D, d.y);
         },
         mp(withTolerance(1e-14)), 24, 3, false},
        // y in the span of two columns: after two steps the residual is zero.
        {"correlation below 100 eps",
         [] {
             Problem d = Problem::random(12, 4, 2, 7);
             return Problem(d.X, d.D, 2.0 * d.X.col(1) - d.X.col(3));
         },
         omp(withTolerance(1e-10, true)), 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem data = c.make();
        ConsoleCapture console;
        auto solver = c.build(data);
        solver->executeStep(0, false);
        EXPECT_EQ(solver->numSteps(), c.steps);
        EXPECT_EQ(solver->numActive(), c.active);
        EXPECT_EQ(console.out().find("[Info] Max |corr| approx 0 or no variables to add; exiting.\n") !=
                      std::string::npos,
                  c.info_line);
        // T_stop 0 with early_stop is no dummy limit either: nothing is left.
        solver->executeStep(0, true);
        EXPECT_EQ(solver->numSteps(), c.steps);
    }
}

TEST(PursuitEdges, StepLimitCountsTheColumnsLeftAfterPreprocessing) {
    Problem data = Problem::random(30, 5, 3, 8);
    data.X.col(2).setConstant(4.0);  // zero variance: dropped by the preprocessing
    ConsoleCapture console;
    PursuitProbe<TOMP_Solver> solver(data.Xm, data.Dm, data.ym, SolverOptions());
    EXPECT_EQ(solver.droppedIndices(), std::vector<std::size_t>{2});
    EXPECT_EQ(solver.max_active_, 7u);
    EXPECT_EQ(solver.max_steps_, 56u);
    Problem few = Problem::random(6, 5, 3, 8);
    PursuitProbe<TMP_Solver> narrow(few.Xm, few.Dm, few.ym, SolverOptions());
    EXPECT_EQ(narrow.max_steps_, 8u * 5u);  // n_eff = 5 with the intercept
}

TEST(PursuitEdges, ACallAfterTheStepLimitRecordsNothing) {
    Problem data = Problem::random(10, 3, 0, 6);
    data.X.col(1) = data.X.col(0) + 0.5 * data.X.col(1);
    TMP_Solver solver(data.Xm, data.Dm, data.ym, withTolerance(1e-14));
    solver.executeStep(0, false);
    ASSERT_EQ(solver.numSteps(), 24u);
    const auto rss = solver.rssPath();
    const auto actions = solver.actions();
    const Eigen::VectorXd beta = solver.getBeta(-1);
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), 24u);
    EXPECT_EQ(solver.rssPath(), rss);
    EXPECT_EQ(solver.actions(), actions);
    EXPECT_EQ(solver.getBeta(-1), beta);
}

// Two columns tie exactly at the first step; a third shares their span.
Problem tiedPair() {
    const Eigen::Index n = 6;
    const Eigen::VectorXd shared = (e(n, 0) + e(n, 1) + e(n, 2)) / std::sqrt(3.0);
    return fromColumns({e(n, 0), e(n, 1), shared, e(n, 3)}, {},
                       3.0 * e(n, 0) + 3.0 * e(n, 1) - 2.0 * e(n, 2) + e(n, 3));
}

TEST(PursuitEdges, TiedColumnsEnterInOneStep) {
    {
        Problem data = tiedPair();
        PursuitProbe<TOMP_Solver> omp(data.Xm, data.Dm, data.ym, withTolerance(1e-12));
        stepTo(omp, 1);
        EXPECT_EQ(omp.actions(), (Codes{{1, 2}}));
        EXPECT_EQ(omp.numActive(), 2u);
    }
    // Orthogonal least squares: two deflation passes, the correlations
    // refreshed after the second. x_2 keeps its e_2 part, 1/3 of its energy.
    Problem data = tiedPair();
    PursuitProbe<TOOLS_Solver> ols(data.Xm, data.Dm, data.ym, withTolerance(1e-12));
    stepTo(ols, 1);
    EXPECT_EQ(ols.actions(), (Codes{{1, 2}}));
    EXPECT_EQ(ols.num_folded_, 2u);
    EXPECT_NEAR(ols.orth_norm_sq_[2], 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(ols.orth_norm_sq_[3], 1.0, 1e-15);
    const Eigen::VectorXd exact = ols.exactCorrelations();
    for (const std::size_t j : ols.inactive_set_) EXPECT_EQ(ols.correlations_[static_cast<Eigen::Index>(j)], exact[static_cast<Eigen::Index>(j)]);
    EXPECT_NEAR(ols.correlations_[2], -2.0 / std::sqrt(3.0), 1e-15);
}

TEST(PursuitEdges, OrthogonalLeastSquaresStartsLikeMatchingPursuitOnUnitColumns) {
    PursuitFixture f("unit");
    TOMP_Solver omp(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    TOOLS_Solver ols(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    omp.executeStep(1, true);
    ols.executeStep(1, true);
    EXPECT_EQ(ols.actions().front(), omp.actions().front());
}

// x_1 = (e_0 + 0.2 e_1) / |.| scaled by `scale` lies within the collinearity
// tolerance 0.1 of x_0 = e_0 (its part outside is 3.8 % of its energy), and
// is the largest correlation once x_0 and x_2 = e_2 are active.
Problem nearlyCollinear(double scale) {
    const Eigen::Index n = 5;
    const Eigen::VectorXd x1 = scale * (e(n, 0) + 0.2 * e(n, 1)).normalized();
    return fromColumns({e(n, 0), x1, e(n, 2)}, {e(n, 3)}, 1000.0 * e(n, 0) + 90.0 * e(n, 1) + 500.0 * e(n, 2));
}

template <class Solver>
void expectCollinearDropStep(double scale) {
    Problem data = nearlyCollinear(scale);
    PursuitProbe<Solver> solver(data.Xm, data.Dm, data.ym, withTolerance(0.1));
    stepTo(solver, 2);
    ASSERT_EQ(solver.actions(), (Codes{{1}, {3}}));
    // A wrong correlation of the dummy, small enough not to be chosen: the
    // drop-only step must recompute it.
    solver.correlations_[3] = 0.5;
    ConsoleCapture console;
    solver.executeStep(0, false);
    EXPECT_EQ(solver.actions(), (Codes{{1}, {3}, {-2}}));
    EXPECT_EQ(solver.numSteps(), 3u);
    EXPECT_EQ(solver.warnings(), std::vector<std::string>{"Variable 1 collinear; dropped."});
    EXPECT_NE(console.err().find("] [WARNING] Variable 1 collinear; dropped.\n"), std::string::npos);
    EXPECT_EQ(solver.droppedIndices(), std::vector<std::size_t>{1});
    EXPECT_EQ(solver.activeSet(), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(solver.inactiveSet(), std::vector<std::size_t>{3});
    EXPECT_EQ(solver.getBeta(3), solver.getBeta(2));
    EXPECT_EQ(solver.rssPath()[3], solver.rssPath()[2]);
    EXPECT_EQ(solver.dofPath()[3], solver.dofPath()[2]);
    EXPECT_EQ(solver.correlations_[3], 0.0);
}

TEST(PursuitEdges, CollinearCandidateIsDroppedAndTheStepRecorded) {
    expectCollinearDropStep<TOMP_Solver>(1.0);
    // Scaled up, its orthogonal energy (3.8) clears the tolerance while its
    // share of the column's energy does not, so least squares offers it too.
    expectCollinearDropStep<TOOLS_Solver>(10.0);
}

TEST(PursuitEdges, CollinearTwinInATieIsDroppedWhileTheOtherEnters) {
    const Eigen::Index n = 4;
    Problem data = fromColumns({e(n, 0), e(n, 1), e(n, 0)}, {}, 2.0 * e(n, 0) + e(n, 1));
    ConsoleCapture console;
    TOMP_Solver solver(data.Xm, data.Dm, data.ym, withTolerance(1e-12));
    solver.executeStep(0, false);
    EXPECT_EQ(solver.actions(), (Codes{{1, -3}, {2}}));
    EXPECT_EQ(solver.droppedIndices(), std::vector<std::size_t>{2});
    EXPECT_TRUE(solver.inactiveSet().empty());
}

TEST(PursuitEdges, ColumnWithoutOrthogonalEnergyIsNeverChosen) {
    const Eigen::Index n = 5;
    // x_2 is x_0 plus 1e-7 e_3: once x_0 is active its energy is about 1e-14,
    // below the tolerance, although |c_2| / sqrt(energy) = 2 would beat x_1.
    Problem data = fromColumns({e(n, 0), e(n, 1), e(n, 0) + 1e-7 * e(n, 3)}, {},
                               5.0 * e(n, 0) + e(n, 1) - 2.0 * e(n, 3));
    PursuitProbe<TOOLS_Solver> solver(data.Xm, data.Dm, data.ym, withTolerance(1e-12));
    stepTo(solver, 1);
    ASSERT_EQ(solver.activeSet(), std::vector<std::size_t>{0});
    EXPECT_LT(solver.orth_norm_sq_[2], 1e-12);
    EXPECT_GT(std::abs(solver.correlations_[2]) / std::sqrt(solver.orth_norm_sq_[2]), 1.5);
    solver.executeStep(0, false);
    EXPECT_EQ(solver.activeSet(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(solver.numSteps(), 2u);
}

// One real column e_0 and three dummies that tie exactly after it.
Problem tiedDummies() {
    const Eigen::Index n = 8;
    return fromColumns({e(n, 0)}, {e(n, 1), e(n, 2), e(n, 3)},
                       3.0 * e(n, 0) + 2.0 * (e(n, 1) + e(n, 2) + e(n, 3)));
}

TEST(PursuitEdges, TiedDummiesBeyondTheBudgetArePruned) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TSolver_Base>(Problem&)> build;
        std::size_t steps;
    };
    const SolverOptions options = withTolerance(1e-12);
    const Case cases[] = {
        {"TOMP", [&](Problem& d) { return std::make_unique<TOMP_Solver>(d.Xm, d.Dm, d.ym, options); }, 2},
        {"TOOLS", [&](Problem& d) { return std::make_unique<TOOLS_Solver>(d.Xm, d.Dm, d.ym, options); }, 2},
        // Matching pursuit takes one of the tied columns per step.
        {"TMP", [&](Problem& d) { return std::make_unique<TMP_Solver>(d.Xm, d.Dm, d.ym, options); }, 3},
        // So do both variants of the two-variant pursuit, while shrunken
        // forward stepwise lets the two dummies the budget allows enter together.
        {"TNCGMP line search",
         [&](Problem& d) { return std::make_unique<TNCGMP_Solver>(d.Xm, d.Dm, d.ym, withVariant(options, 0)); }, 3},
        {"TNCGMP fully corrective",
         [&](Problem& d) { return std::make_unique<TNCGMP_Solver>(d.Xm, d.Dm, d.ym, withVariant(options, 1)); }, 3},
        {"TAFS", [&](Problem& d) { return std::make_unique<TAFS_Solver>(d.Xm, d.Dm, d.ym, options); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem data = tiedDummies();
        auto solver = c.build(data);
        solver->executeStep(2, true);
        EXPECT_EQ(solver->numSteps(), c.steps);
        EXPECT_EQ(solver->dummiesPerStep().back(), 2u);
        EXPECT_EQ(solver->getActiveDummyIndices().size(), 2u);
        EXPECT_EQ(solver->actions().front(), std::vector<std::int32_t>{1});
        // A larger budget continues the same path.
        solver->executeStep(3, true);
        EXPECT_EQ(solver->dummiesPerStep().back(), 3u);
    }
}

TEST(PursuitEdges, ConstructorSummaryCountsRealAndDummyColumns) {
    for (const char* label : {"TOMP", "TOOLS", "TMP"}) {
        SCOPED_TRACE(label);
        Problem data = Problem::random(20, 3, 2, 9);
        const SolverOptions options = withTolerance(1e-12, true);
        ConsoleCapture console;
        std::unique_ptr<TSolver_Base> solver;
        if (std::string(label) == "TOMP") solver = std::make_unique<TOMP_Solver>(data.Xm, data.Dm, data.ym, options);
        if (std::string(label) == "TOOLS") solver = std::make_unique<TOOLS_Solver>(data.Xm, data.Dm, data.ym, options);
        if (std::string(label) == "TMP") solver = std::make_unique<TMP_Solver>(data.Xm, data.Dm, data.ym, options);
        EXPECT_EQ(console.out(), std::string("[Info] ") + label +
                                     " sequence\n  Samples (n): 20\n  Features (p): 5 (3 real + 2 "
                                     "dummies)\n  Max steps: 40\n\n");
        EXPECT_EQ(solver->solverTypeToString(), label);
    }
}

// Each gradient step is a ratio of two sums on y's squared scale: once y's
// squared norm overflows, the ratio is Inf / Inf and every coefficient NaN.
// Both gradient pursuits refuse such a y before X, D or y change; a y just
// below keeps the path of y at unit scale, scaled by the same factor.
TEST(PursuitEdges, GradientPursuitsRefuseAResponseWhoseScaleOverflows) {
    const auto make = [](const std::string& label, Problem& data, const SolverOptions& options) {
        std::unique_ptr<TSolver_Base> solver;
        if (label == "TGP") solver = std::make_unique<TGP_Solver>(data.Xm, data.Dm, data.ym, options);
        if (label == "TACGP") solver = std::make_unique<TACGP_Solver>(data.Xm, data.Dm, data.ym, options);
        return solver;
    };
    for (const std::string label : {"TGP", "TACGP"}) {
        for (const bool intercept : {false, true}) {
            SCOPED_TRACE(label + (intercept ? " centred" : " as it is"));
            SolverOptions options = withTolerance(1e-12);
            options.intercept = intercept;
            options.normalize = intercept;
            Problem data = Problem::random(20, 3, 2, 9);
            data.y(0) = 1.7e308;
            data.y(1) = -1.7e308;
            const Eigen::MatrixXd X = data.X;
            const Eigen::VectorXd y = data.y;
            EXPECT_TRUE(zelk_test::refusesWithScale(
                thrownMessage<std::invalid_argument>([&] { make(label, data, options); }),
                "TGP_Solver: y has finite entries, but its scale overflows (a sum over y exceeds the largest "
                "double): rescale y before constructing the solver.",
                zelk_test::longDoubleRootMeanSquare(y)));
            EXPECT_TRUE(data.X == X);
            EXPECT_TRUE(data.y == y);

            Problem unit = Problem::random(20, 3, 2, 9);
            Problem large = Problem::random(20, 3, 2, 9);
            large.y *= 1e150;
            const auto small_path = make(label, unit, options);
            const auto large_path = make(label, large, options);
            small_path->executeStep(2, true);
            large_path->executeStep(2, true);
            const Eigen::VectorXd expected = small_path->getBeta(-1) * 1e150;
            const Eigen::VectorXd beta = large_path->getBeta(-1);
            ASSERT_TRUE(beta.allFinite());
            EXPECT_LE((beta - expected).norm(), 1e-10 * expected.norm());
        }
    }
}

TEST(PursuitEdges, MatchingPursuitReselectsAColumnWithoutCountingItAgain) {
    // x_0 = e_0 and the dummy d = (0.8, 0.6, 0) alternate: d (c = 1.4), then
    // x_0 (c = -0.12), then d again (c = 0.096).
    Problem data = fromColumns({e(3, 0)}, {Eigen::Vector3d(0.8, 0.6, 0.0)}, Eigen::Vector3d(1.0, 1.0, 0.0));
    PursuitProbe<TMP_Solver> solver(data.Xm, data.Dm, data.ym, withTolerance(1e-12));
    stepTo(solver, 3);
    EXPECT_EQ(solver.actions(), (Codes{{2}, {1}, {2}}));
    EXPECT_EQ(solver.activeSet(), (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(solver.dummiesPerStep(), (std::vector<std::size_t>{0, 1, 1, 1}));
    EXPECT_EQ(solver.dofPath(), (std::vector<std::size_t>{0, 1, 2, 2}));
    EXPECT_EQ(solver.numAdditions(), 2u);
    const Eigen::VectorXd beta = solver.getBeta(-1);
    EXPECT_NEAR(beta[1], 1.4 + 0.096, 1e-14);
    EXPECT_NEAR(beta[0], -0.12, 1e-14);
    EXPECT_NEAR(solver.lastIncrement(), 0.096, 1e-15);
    EXPECT_TRUE(solver.R_.size() == 0);
}

TEST(PursuitEdges, MatchingPursuitUsesOnlyTheFirstOfTiedColumns) {
    const Eigen::Index n = 3;
    Problem data = fromColumns({e(n, 0), e(n, 1)}, {}, e(n, 0) + e(n, 1));
    TMP_Solver solver(data.Xm, data.Dm, data.ym, withTolerance(1e-12));
    solver.executeStep(0, false);
    EXPECT_EQ(solver.actions(), (Codes{{1}, {2}}));
    EXPECT_EQ(solver.getBeta(1), Eigen::Vector2d(1.0, 0.0));
}

TEST(PursuitEdges, MemoryReportAddsTheClassMembers) {
    Problem data = Problem::random(20, 6, 4, 10);
    PursuitProbe<TOMP_Solver> omp(data.Xm, data.Dm, data.ym, readerOptions());
    PursuitProbe<TOOLS_Solver> ols(data.Xm, data.Dm, data.ym, readerOptions());
    PursuitProbe<TMP_Solver> mp(data.Xm, data.Dm, data.ym, readerOptions());
    for (TSolver_Base* solver : std::vector<TSolver_Base*>{&omp, &ols, &mp}) solver->executeStep(2, true);
    EXPECT_EQ(omp.memoryBytes(), omp.baseMemoryBytes() + 8 * omp.active_xty_.capacity());
    EXPECT_EQ(ols.memoryBytes(), ols.baseMemoryBytes() + 8 * ols.active_xty_.capacity() + 8 * 10);
    EXPECT_EQ(mp.memoryBytes(), mp.baseMemoryBytes() + 8 * mp.numActive());
}

}  // namespace
}  // namespace zelk_test

namespace zelk_test {
namespace {

TEST(PursuitGradientEdges, TiedColumnsEnterTogetherAndReselectedOnesMoveAgain) {
    const Eigen::Index n = 4;
    {
        // x_0 = e_0 and x_1 = (e_0 + e_1) / sqrt(2) tie at c = 1: both enter
        // and both move along the gradient.
        Problem data = fromColumns({e(n, 0), (e(n, 0) + e(n, 1)) / std::sqrt(2.0)}, {e(n, 3)},
                                   e(n, 0) + (std::sqrt(2.0) - 1.0) * e(n, 1));
        PursuitProbe<TGP_Solver> solver(data.Xm, data.Dm, data.ym, withTolerance(1e-12));
        stepTo(solver, 1);
        EXPECT_EQ(solver.actions(), (Codes{{1, 2}}));
        ASSERT_EQ(solver.coef_.size(), 2);
        EXPECT_NE(solver.coef_[0], 0.0);
        EXPECT_NE(solver.coef_[1], 0.0);
    }
    // x_0 = e_0 joins (c = 2 against 1.6), then x_1 = 0.6 e_0 + 0.8 e_1 (the
    // residual is 0.5 e_1), then x_0 again (c_0 = -0.24, c_1 = 0): a step that
    // only reselects an active column.
    Problem data = fromColumns({e(n, 0), 0.6 * e(n, 0) + 0.8 * e(n, 1)}, {e(n, 3)},
                               2.0 * e(n, 0) + 0.5 * e(n, 1));
    PursuitProbe<TGP_Solver> solver(data.Xm, data.Dm, data.ym, withTolerance(1e-12));
    stepTo(solver, 3);
    ASSERT_EQ(solver.numSteps(), 3u);
    EXPECT_EQ(solver.actions(), (Codes{{1}, {2}, {1}}));
    EXPECT_EQ(solver.dofPath(), (std::vector<std::size_t>{0, 1, 2, 2}));
    EXPECT_EQ(solver.numAdditions(), 2u);
    EXPECT_NEAR(solver.getBeta(2)[1], 0.4, 1e-15);
    EXPECT_GT((solver.getBeta(3) - solver.getBeta(2)).cwiseAbs().maxCoeff(), 0.1);
}

// The path of a gradient pursuit of class Solver on the problem ends in a
// failed line search: it keeps one action entry per step taken, and the
// coefficients and residual where the last step put them; the columns the
// failed step admitted stay active at coefficient 0.
template <class Solver>
void expectLineSearchEnd(Problem data, double tol, const Codes& actions, const Eigen::VectorXd& coef,
                         const Eigen::VectorXd& residual, const std::vector<std::string>& warnings) {
    ConsoleCapture console;
    PursuitProbe<Solver> solver(data.Xm, data.Dm, data.ym, withTolerance(tol, true));
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), actions.size());
    EXPECT_EQ(solver.actions(), actions);
    EXPECT_EQ(solver.warnings(), warnings);
    EXPECT_NE(console.out().find("[Info] Step size approx 0; exiting.\n"), std::string::npos);
    EXPECT_EQ(solver.coef_, coef);
    EXPECT_EQ(solver.residual(), residual);
    // A later call meets the same failure and records nothing more.
    solver.executeStep(0, false);
    EXPECT_EQ(solver.actions(), actions);
}

TEST(PursuitGradientEdges, LineSearchFailuresEndThePathWithoutMovingTheCoefficients) {
    struct Case {
        const char* name;
        Problem (*make)();
        double tol;
        Codes actions;
        Eigen::VectorXd coef, residual;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        // A chosen column of norm 1e-6: alpha = 1 / ||x||^2 = 1e12.
        {"huge step", [] { return fromColumns({1e-6 * e(3, 0)}, {}, 1e-6 * e(3, 0)); }, 1e-40, {},
         Eigen::VectorXd::Zero(1), 1e-6 * e(3, 0), {"Computed step size is huge; terminating path."}},
        // ||p||^2 = c^2 ||x||^2 = 1e-14 below a tolerance of 1e-7. With y and
        // the column at unit norm it would be 1: the data's scale ended the
        // path, and a second warning says so.
        {"projection about zero", [] { return fromColumns({1e-3 * e(3, 0)}, {}, 0.1 * e(3, 0)); }, 1e-7, {},
         Eigen::VectorXd::Zero(1), 0.1 * e(3, 0),
         {"||p^{n}||^2 ~0; numerical issue.",
          "The path ends after 0 steps: the squared norm of the step's direction in the space of the rows, X_A "
          "times the active columns' correlations with the residual (for a conjugate pursuit, plus a multiple of "
          "the previous direction), 1e-14, fell below tol (1e-07) because y is small for columns of this scale, "
          "not because the fit is exhausted. The solver's tests are absolute and y's root mean square is "
          "0.0577, the largest norm of its columns, which are not normalised, 0.001: scale y to a root mean "
          "square near 1 and the columns to unit norm, or lower tol in proportion (to about 3.33e-22), to follow "
          "the path of the data at unit scale."}},
        // e_0 takes the first step whole (c = 1 against 1e-12); the residual
        // 1e-6 e_1 then lies along x_1 = 1e-6 e_1, and the step along it
        // would be 1e12.
        {"huge step after a step",
         [] { return fromColumns({e(3, 0), 1e-6 * e(3, 1)}, {}, e(3, 0) + 1e-6 * e(3, 1)); }, 1e-40, {{1}},
         Eigen::Vector2d(1.0, 0.0), 1e-6 * e(3, 1), {"Computed step size is huge; terminating path."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("TGP");
            expectLineSearchEnd<TGP_Solver>(c.make(), c.tol, c.actions, c.coef, c.residual, c.warnings);
        }
        {
            SCOPED_TRACE("TACGP");
            expectLineSearchEnd<TACGP_Solver>(c.make(), c.tol, c.actions, c.coef, c.residual, c.warnings);
        }
    }
}

TEST(PursuitGradientEdges, ConjugateSolverStartsAsGradientPursuitAndNamesItselfAfterConstruction) {
    Problem data = Problem::random(20, 3, 2, 9);
    ConsoleCapture console;
    PursuitProbe<TACGP_Solver> conjugate(data.Xm, data.Dm, data.ym, withTolerance(1e-12, true));
    EXPECT_EQ(console.out().rfind("[Info] TGP sequence\n", 0), 0u);
    EXPECT_EQ(conjugate.solverTypeToString(), "TACGP");
    PursuitProbe<TGP_Solver> plain(data.Xm, data.Dm, data.ym, withTolerance(1e-12));
    stepTo(conjugate, 1);
    stepTo(plain, 1);
    EXPECT_EQ(conjugate.getBeta(1), plain.getBeta(1));
    EXPECT_EQ(conjugate.b1(), 0.0);
    EXPECT_TRUE(conjugate.warnings().empty());
}

TEST(PursuitGradientEdges, ConjugateFallBacksTakeAPlainGradientStepAndTheSolverGoesOn) {
    struct Case {
        const char* name;
        double tol;
        double length;  // of the previous projected direction, put in its place
        const char* warning;
    };
    const Case cases[] = {
        {"previous projection about zero", 1e-12, 1e-8, "||p^{n-1}||^2 ~0; falling back to pure gradient."},
        // |b_1| is about |(X_A g)^T p'| / |p'| = O(1) over a length of 1e-12.
        {"huge b_1", 1e-40, 1e-12, "Computed b_1 is huge; falling back to pure gradient."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem a = Problem::random(20, 3, 2, 9);
        Problem b = Problem::random(20, 3, 2, 9);
        PursuitProbe<TACGP_Solver> conjugate(a.Xm, a.Dm, a.ym, withTolerance(c.tol));
        PursuitProbe<TGP_Solver> plain(b.Xm, b.Dm, b.ym, withTolerance(c.tol));
        stepTo(conjugate, 1);
        stepTo(plain, 1);
        ASSERT_EQ(conjugate.getBeta(1), plain.getBeta(1));
        conjugate.prev_proj_direction_ = c.length * conjugate.prev_proj_direction_.normalized();
        ConsoleCapture console;
        stepTo(conjugate, 2);
        stepTo(plain, 2);
        ASSERT_EQ(conjugate.numSteps(), 2u);
        EXPECT_EQ(conjugate.warnings(), std::vector<std::string>{c.warning});
        EXPECT_NE(console.err().find(std::string("[TACGP] [WARNING] ") + c.warning + "\n"), std::string::npos);
        EXPECT_EQ(conjugate.b1(), 0.0);
        EXPECT_EQ(conjugate.getBeta(2), plain.getBeta(2));
        // The path goes on, and conjugate again.
        stepTo(conjugate, 3);
        EXPECT_EQ(conjugate.numSteps(), 3u);
        EXPECT_NE(conjugate.b1(), 0.0);
        EXPECT_EQ(conjugate.warnings().size(), 1u);
    }
}

}  // namespace
}  // namespace zelk_test
