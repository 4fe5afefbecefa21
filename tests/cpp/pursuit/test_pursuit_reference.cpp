// The pursuit paths against references that share no code with them
// (make_pursuit_fixtures.py): scikit-learn's orthogonal matching pursuit, a
// brute-force orthogonal least squares and a plain matching-pursuit loop, on
// a unit-norm and an uneven-norm design; and the invariants of every step
// checked by direct dense computation.
#include <gtest/gtest.h>

#include <Eigen/QR>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "pursuit/pursuit_probe.h"

namespace zelk_test {
namespace {

// Each test steps a solver through a probe that opens its internals and compares what it recorded
// with stored fixtures for the same design and method. Two templates hold the shared checks, one
// for the methods that refit by least squares and one for the gradient pursuits. The step-by-step
// tests advance a single solver object, so each step builds on the state of the last. Whatever
// describes the state before a step (correlations, residual, active count) therefore has to be
// read before stepTo is called.
const char* const kDesigns[] = {"unit", "uneven"};

// Flattens the action codes into zero-based column numbers. A drop is listed under its column just
// like an entry, so an unexpected drop makes the list longer than the reference order and fails
// the comparison.
std::vector<std::size_t> entered(const TSolver_Base& solver) {
    std::vector<std::size_t> order;
    for (const auto& step : solver.actions()) {
        // Entries are stored one-based and positive, drops as the bitwise complement: code 4 gives
        // column 3, and code -2 gives ~(-2) = 1.
        for (const std::int32_t code : step) order.push_back(code > 0 ? code - 1 : ~code);
    }
    return order;
}

// Orders, coefficients at every step, and the records computed from those
// coefficients: RSS, R^2 and the degrees of freedom of pre-centred data.
template <class Solver>
void expectLeastSquaresPath(const std::string& design, const std::string& method) {
    SCOPED_TRACE(design + " " + method);
    PursuitFixture f(design);
    const std::vector<std::size_t> order = f.order(method);
    const Eigen::MatrixXd coefs = f.coefs(method);
    PursuitProbe<Solver> solver(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    stepTo(solver, order.size());
    // Must stop the test here: the loop below indexes the records up to order.size() and would
    // read past the end of a shorter path.
    ASSERT_EQ(solver.numSteps(), order.size());
    EXPECT_EQ(entered(solver), order);
    // The plain squared norm is the total sum of squares only because the options declare the data
    // already centred.
    const double rss0 = f.data.y.squaredNorm();
    for (std::size_t s = 1; s <= order.size(); ++s) {
        SCOPED_TRACE(s);
        // The fixture has no column for the empty model while the solver's records start with one,
        // so step s is column s - 1 here but entry s in rssPath, r2Path and dofPath.
        const Eigen::VectorXd reference = coefs.col(static_cast<Eigen::Index>(s - 1));
        EXPECT_LT(relativeDifference(solver.getBeta(static_cast<int>(s)), reference), 1e-10);
        const double rss = (f.data.y - f.Z * reference).squaredNorm();
        EXPECT_NEAR(solver.rssPath()[s], rss, 1e-10 * rss);
        EXPECT_NEAR(solver.r2Path()[s], 1.0 - rss / rss0, 1e-10);
        // One degree of freedom per active column plus one for the mean: 2 after the first step, 4
        // after the third. This relies on each step bringing in exactly one column.
        EXPECT_EQ(solver.dofPath()[s], s + 1);
    }
}

TEST(PursuitReference, OrthogonalMatchingPursuitEqualsScikitLearn) {
    for (const char* design : kDesigns) expectLeastSquaresPath<TOMP_Solver>(design, "omp");
}

TEST(PursuitReference, OrthogonalLeastSquaresEqualsBruteForce) {
    for (const char* design : kDesigns) expectLeastSquaresPath<TOOLS_Solver>(design, "ols");
    // The uneven design tells the two criteria apart.
    PursuitFixture uneven("uneven");
    // Checks the fixture, not the solver: if both stored orders agreed, a solver using the other
    // one's selection rule would pass as well.
    EXPECT_NE(uneven.order("ols"), uneven.order("omp"));
}

TEST(PursuitReference, RawDataGiveTheNormalisedPathInTheirOwnUnits) {
    // Has to be the unit design: L2 normalisation brings the distorted columns back to norm one,
    // which would not restore columns of uneven norm.
    PursuitFixture f("unit");
    Eigen::VectorXd scales(f.Z.cols());
    Eigen::MatrixXd raw = f.Z;
    for (Eigen::Index j = 0; j < raw.cols(); ++j) {
        // Scales run from 0.5 to 1.1 and repeat every seven columns. They stay positive, so no
        // coefficient changes sign.
        scales[j] = 0.5 + 0.1 * static_cast<double>(j % 7);
        raw.col(j) = raw.col(j) * scales[j] + Eigen::VectorXd::Constant(raw.rows(), 2.0 - 0.3 * j);
    }
    Problem data(raw.leftCols(kPursuitP), raw.rightCols(raw.cols() - kPursuitP),
                 f.data.y + Eigen::VectorXd::Constant(f.data.y.size(), 4.0));
    SolverOptions options;  // normalize and intercept: L2 scaling of the centred columns
    options.tol = 1e-12;
    PursuitProbe<TOMP_Solver> solver(data.Xm, data.Dm, data.ym, options);
    const Eigen::MatrixXd coefs = f.coefs("omp");
    stepTo(solver, static_cast<std::size_t>(coefs.cols()));
    for (Eigen::Index s = 1; s <= coefs.cols(); ++s) {
        SCOPED_TRACE(s);
        // A raw column is scale times the fixture column plus a constant, so its coefficient is
        // the reference divided by the scale: with j = 3 the scale is 0.8, and a reference of 2
        // becomes 2.5.
        const Eigen::VectorXd expected = coefs.col(s - 1).cwiseQuotient(scales);
        EXPECT_LT(relativeDifference(solver.getBeta(static_cast<int>(s)), expected), 1e-9);
    }
}

// ||P x_j||^2 of every inactive column, P projecting onto the complement of
// the span of the active columns, by a dense QR of the active columns.
TEST(PursuitReference, OrthogonalEnergiesEqualDenseProjections) {
    for (const char* design : kDesigns) {
        SCOPED_TRACE(design);
        PursuitFixture f(design);
        PursuitProbe<TOOLS_Solver> solver(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
        for (std::size_t s = 1; s <= 25; ++s) {
            SCOPED_TRACE(s);
            stepTo(solver, s);
            Eigen::MatrixXd active(f.Z.rows(), static_cast<Eigen::Index>(solver.active_set_.size()));
            for (std::size_t i = 0; i < solver.active_set_.size(); ++i) {
                active.col(static_cast<Eigen::Index>(i)) = f.Z.col(static_cast<Eigen::Index>(solver.active_set_[i]));
            }
            // Multiplying by the n x k identity keeps only the first k columns of Q. The full
            // square Q would span the whole space and make every projected norm below zero.
            const Eigen::MatrixXd Q = Eigen::HouseholderQR<Eigen::MatrixXd>(active).householderQ() *
                                      Eigen::MatrixXd::Identity(active.rows(), active.cols());
            // The maintained energies match the dense projection only if every active column has
            // been folded into them.
            EXPECT_EQ(solver.num_folded_, solver.active_set_.size());
            for (const std::size_t j : solver.inactive_set_) {
                const Eigen::VectorXd z = f.Z.col(static_cast<Eigen::Index>(j));
                const double dense = (z - Q * (Q.transpose() * z)).squaredNorm();
                // The energies are indexed by column number, not by position in the inactive set.
                EXPECT_NEAR(solver.orth_norm_sq_[static_cast<Eigen::Index>(j)], dense, 1e-10 * dense) << j;
            }
        }
    }
}

TEST(PursuitReference, MatchingPursuitEqualsThePlainLoopAndItsInvariants) {
    for (const char* design : kDesigns) {
        SCOPED_TRACE(design);
        PursuitFixture f(design);
        const std::vector<std::size_t> order = f.order("mp");
        const Eigen::MatrixXd coefs = f.coefs("mp");
        PursuitProbe<TMP_Solver> solver(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
        for (std::size_t s = 1; s <= order.size(); ++s) {
            SCOPED_TRACE(s);
            // Taken before the step, because the step changes the residual these correlations
            // belong to.
            const Eigen::VectorXd before = solver.exactCorrelations();
            stepTo(solver, s);
            ASSERT_EQ(solver.numSteps(), s);
            const std::size_t j = order[s - 1];
            // A step records its column as a positive code even when that column was already
            // chosen earlier.
            EXPECT_EQ(solver.actions().back(), std::vector<std::int32_t>{static_cast<std::int32_t>(j) + 1});
            const Eigen::VectorXd beta = solver.getBeta(-1);
            EXPECT_LT(relativeDifference(beta, coefs.col(static_cast<Eigen::Index>(s - 1))), 1e-12);

            // Independently of the reference: the exact step of x_j.
            const Eigen::VectorXd x = f.Z.col(static_cast<Eigen::Index>(j));
            const Eigen::VectorXd r = solver.residual();
            const double c = before[static_cast<Eigen::Index>(j)];
            EXPECT_LE(std::abs(x.dot(r)), 1e-12 * x.norm() * r.norm());
            // The exact step is c / ||x||^2, which lowers the RSS by c^2 / ||x||^2: with c = 3 and
            // ||x||^2 = 4 the step is 0.75 and the drop 2.25.
            const double drop = c * c / x.squaredNorm();
            // The tolerance scales with the earlier RSS, since the difference of two large sums
            // carries rounding errors of their size, not of the size of the drop.
            EXPECT_NEAR(solver.rssPath()[s - 1] - solver.rssPath()[s], drop, 1e-12 * solver.rssPath()[s - 1]);
            // Rebuilds the residual from the coefficients, which exposes any drift in the one the
            // solver carries along.
            EXPECT_LT(relativeDifference(f.data.y - f.Z * beta, r), 1e-12);
            // Only with ||x|| = 1 is the step length the correlation itself.
            if (std::string(design) == "unit") {
                EXPECT_NEAR(solver.lastIncrement(), c, 1e-15 * std::abs(c));
            }
        }
    }
}

TEST(PursuitReference, MatchingPursuitNeverRaisesTheRssOfZScoredColumns) {
    Problem data = Problem::random(100, 30, 10, 23);
    SolverOptions options;
    // Z-scored columns have a squared norm near n, here about 100, so a step that took the
    // correlation for its length would overshoot and raise the RSS.
    options.scaling_mode = zelk::tsolvers::ad::solver_utils::preprocessing::ScalingMode::ZSCORE;
    PursuitProbe<TMP_Solver> solver(data.Xm, data.Dm, data.ym, options);
    solver.executeStep(0, false);
    // The problem has 40 columns, so more than 100 steps of one column each prove that columns are
    // revisited.
    ASSERT_GT(solver.numSteps(), 100u);
    const std::vector<double>& rss = solver.rssPath();
    for (std::size_t s = 1; s < rss.size(); ++s) EXPECT_LE(rss[s], rss[s - 1]) << s;
    EXPECT_LT(rss.back(), rss.front());
}

// Independently of the loops: after every step the residual is orthogonal to
// the projected direction and the RSS fell by (p^T r)^2 / ||p||^2; a column
// that joins moves along its plain gradient.
template <class Solver>
void expectGradientPath(const std::string& design, const std::string& method) {
    SCOPED_TRACE(design + " " + method);
    PursuitFixture f(design);
    const Eigen::MatrixXd coefs = f.coefs(method);
    PursuitProbe<Solver> solver(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    Eigen::VectorXd previous_direction;
    for (Eigen::Index s = 1; s <= coefs.cols(); ++s) {
        SCOPED_TRACE(s);
        const Eigen::VectorXd before = solver.residual();
        const Eigen::VectorXd correlations = solver.exactCorrelations();
        const std::size_t active_before = solver.activeSet().size();
        stepTo(solver, static_cast<std::size_t>(s));
        ASSERT_EQ(solver.numSteps(), static_cast<std::size_t>(s));
        // A column that joins has no previous direction: its entry is its
        // plain gradient, in either class.
        const std::vector<std::size_t> active = solver.activeSet();
        // New columns sit at the end of the active set, and direction_ follows that order. The
        // loop is empty when the step added no column.
        for (std::size_t i = active_before; i < active.size(); ++i) {
            const double g = correlations[static_cast<Eigen::Index>(active[i])];
            EXPECT_NEAR(solver.direction_[static_cast<Eigen::Index>(i)], g, 1e-12 * std::abs(g));
        }
        EXPECT_LT(relativeDifference(solver.getBeta(-1), coefs.col(s - 1)), 1e-10);
        const Eigen::VectorXd p = solver.proj_direction_;
        const Eigen::VectorXd r = solver.residual();
        EXPECT_LE(std::abs(p.dot(r)), 1e-12 * p.norm() * r.norm());
        const double drop = std::pow(p.dot(before), 2) / p.squaredNorm();
        EXPECT_NEAR(solver.rssPath()[s - 1] - solver.rssPath()[s], drop, 1e-12 * solver.rssPath()[s - 1]);
        if (s == 1) {
            const std::size_t j = solver.activeSet().front();
            const Eigen::VectorXd x = f.Z.col(static_cast<Eigen::Index>(j));
            // With one active column the direction is g x and the coefficient g / ||x||^2: for g =
            // 3 and ||x||^2 = 4, p = 3x, the step is 9 / 36 = 0.25 and the coefficient 0.75.
            EXPECT_NEAR(solver.getBeta(-1)[static_cast<Eigen::Index>(j)],
                        correlations[static_cast<Eigen::Index>(j)] / x.squaredNorm(), 1e-15);
        }
        // Resolved at compile time, so the other solver class need not offer b1().
        if constexpr (std::is_same_v<Solver, TACGP_Solver>) {
            // The first step has no earlier direction to compare with, and a zero b1() means the
            // previous direction was not mixed in, so orthogonality is not expected.
            if (s > 1 && solver.b1() != 0.0) {
                EXPECT_LE(std::abs(p.dot(previous_direction)), 1e-10 * p.norm() * previous_direction.norm());
            }
        }
        previous_direction = p;
    }
}

TEST(PursuitReference, GradientPursuitsEqualTheirLoopsAndKeepTheirInvariants) {
    for (const char* design : kDesigns) {
        expectGradientPath<TGP_Solver>(design, "gp");
        expectGradientPath<TACGP_Solver>(design, "acgp");
    }
}

// Six columns equally correlated with y join together; conjugate directions
// reach the least-squares fit in six steps, plain gradients do not.
TEST(PursuitReference, ConjugateDirectionsReachLeastSquaresInAsManyStepsAsColumns) {
    const Eigen::MatrixXd Z = readFixture("pursuit_conjugacy_Z.txt");
    const Eigen::VectorXd least_squares = readFixture("pursuit_conjugacy_lstsq.txt").col(0);
    Problem data(Z, Eigen::MatrixXd(Z.rows(), 0), readFixture("pursuit_conjugacy_y.txt").col(0));
    SolverOptions options = plainRunOptions();
    options.tol = 1e-10;
    options.verbose = true;
    ConsoleCapture console;
    PursuitProbe<TACGP_Solver> conjugate(data.Xm, data.Dm, data.ym, options);
    conjugate.executeStep(0, false);
    EXPECT_LE(conjugate.numSteps(), 6u);
    // All six columns must enter in the first step; otherwise the six-step bound would not be
    // about conjugacy alone.
    EXPECT_EQ(conjugate.actions().front().size(), 6u);
    EXPECT_LT(relativeDifference(conjugate.getBeta(-1), least_squares), 1e-8);
    // Shows that the run ended because the correlations vanished, not because it met a step limit.
    EXPECT_NE(console.out().find("[Info] Max |corr| approx 0 or no variables to add; exiting.\n"),
              std::string::npos);

    PursuitProbe<TGP_Solver> plain(data.Xm, data.Dm, data.ym, options);
    stepTo(plain, 6);
    EXPECT_EQ(plain.numSteps(), 6u);
    // A lower bound on the error: after the same six steps the plain gradients must still be
    // visibly away from the fit.
    EXPECT_GT(relativeDifference(plain.getBeta(-1), least_squares), 1e-6);
}

}  // namespace
}  // namespace zelk_test
