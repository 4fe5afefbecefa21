/*
 * Tests how the solver breaks ties between columns whose absolute correlations are nearly equal:
 * the search for the tied set, the pruning of tied dummies to the remaining budget, and the random
 * choice among near equivalent predictors. The tests write correlations, index sets and counters
 * straight into a ProbeSolver and call one step at a time, so no solver path is run. Columns share
 * one index space, X first and then the dummies of D. Where a step is random, the test repeats the
 * draw on its own std::mt19937 with the same seed and compares both the result and the engine
 * state, so one extra or missing draw is noticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "solver_base/probe_solver.h"

using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::TiedMaxCorrelations;
using zelk_test::ProbeSolver;
using zelk_test::Problem;
using zelk_test::thrownMessage;

namespace {

using Indices = std::vector<std::size_t>;

SolverOptions seeded(std::int64_t seed, int threads = 1) {
    SolverOptions options = zelk_test::readerOptions();
    options.tie_seed = seed;
    options.n_threads = threads;
    return options;
}

}  // namespace

TEST(SolverTies, TieSearchTable) {
    const double e = 1e-3;
    struct Case {
        std::vector<double> correlations;
        Indices inactive;
        double max_abs;
        Indices tied;
    };
    const Case cases[] = {
        // A later column more than eps above the running maximum discards the
        // earlier ties even when they lie within eps of the new maximum.
        {{0.5, 0.5 + 0.6 * e, 0.5 + 1.2 * e}, {0, 1, 2}, 0.5 + 1.2 * e, {2}},
        {{0.5, -0.5, 0.2}, {0, 1, 2}, 0.5, {0, 1}},
        {{0.9, 0.2, 0.9 - 0.5 * e, -0.9 - 0.5 * e}, {0, 1, 2, 3}, 0.9, {0, 2, 3}},
        {{0.0, 0.0, 0.0}, {0, 1, 2}, 0.0, {0, 1, 2}},
        {{0.3, 0.1, 0.2}, {}, 0.0, {}},
        {{5.0, 0.1, 0.2, 0.2}, {1, 3}, 0.2, {3}},  // column 0 is not a candidate
    };
    Problem data = Problem::random(5, 2, 2);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    // The tolerance is the width of a tie. In the third case |-0.9 - 0.5 e| exceeds 0.9 by half of
    // e, so column 3 joins the ties while max_abs stays 0.9: the reported maximum can lie up to e
    // below the largest value.
    solver.setTolerance(e);
    for (const Case& c : cases) {
        solver.correlations_ = Eigen::Map<const Eigen::VectorXd>(
            c.correlations.data(), static_cast<Eigen::Index>(c.correlations.size()));
        solver.inactive_set_ = c.inactive;
        const TiedMaxCorrelations ties = solver.findTiedMaxCorrelations();
        EXPECT_EQ(ties.max_abs, c.max_abs);
        EXPECT_EQ(ties.indices, c.tied);
    }
}

// Columns 1 and 3 both hold 0.9, but 3 is dropped, so the wide search returns the active column 1
// alone. The search over the inactive set sees neither and finds 0.7 and -0.7 tied by absolute
// value.
TEST(SolverTies, SearchOverAllNonDroppedColumns) {
    Problem data = Problem::random(5, 3, 2);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    solver.correlations_ = (Eigen::VectorXd(5) << 0.7, 0.9, -0.7, 0.9, 0.1).finished();
    solver.active_set_ = {1};
    solver.dropped_ = {3};
    solver.inactive_set_ = {0, 2, 4};
    EXPECT_EQ(solver.findTiedMaxCorrelationsAllNonDropped().indices, (Indices{1}));
    EXPECT_EQ(solver.findTiedMaxCorrelations().indices, (Indices{0, 2}));
}

TEST(SolverTies, PruningKeepsTheDummyBudgetReproducibly) {
    Problem data = Problem::random(5, 3, 4);  // dummies are columns 3 to 6
    const Indices candidates{4, 1, 5, 6};

    // The expected draw, by the standard shuffle on an engine seeded alike.
    std::mt19937 engine(7);
    // The dummies must be listed in their candidate order, since the shuffle's result depends on
    // the order it starts from.
    Indices dummies{4, 5, 6};
    std::shuffle(dummies.begin(), dummies.end(), engine);
    // With T_stop 5 and 3 active dummies, 5 - 3 = 2 places are left: predictor 1 is kept and moves
    // to the front, followed by the first two shuffled dummies.
    const Indices expected{1, dummies[0], dummies[1]};

    for (int threads : {1, 4}) {
        ProbeSolver solver(data.Xm, data.Dm, data.ym, seeded(7, threads));
        solver.count_active_dummies_ = 3;
        Indices pruned = candidates;
        solver.pruneTiedDummies(pruned, 5, true);
        EXPECT_EQ(pruned, expected) << threads;
        // Equal engines mean that pruning used exactly the random numbers of one shuffle of three.
        EXPECT_EQ(solver.tie_rng_, engine);
    }

    ProbeSolver solver(data.Xm, data.Dm, data.ym, seeded(7));
    const std::mt19937 untouched = solver.tie_rng_;
    solver.count_active_dummies_ = 2;  // budget 3: everything fits
    Indices unchanged = candidates;
    solver.pruneTiedDummies(unchanged, 5, true);
    EXPECT_EQ(unchanged, candidates);

    solver.count_active_dummies_ = 9;  // spent, but nothing to choose between
    Indices single{4};
    solver.pruneTiedDummies(single, 5, true);
    Indices no_early_stop = candidates, no_limit = candidates;
    // With 9 active dummies the budget of 5 is overspent, so these calls pass unchanged because
    // early stopping is off or the limit is 0.
    solver.pruneTiedDummies(no_early_stop, 5, false);
    solver.pruneTiedDummies(no_limit, 0, true);
    EXPECT_EQ(single, Indices{4});
    EXPECT_EQ(no_early_stop, candidates);
    EXPECT_EQ(no_limit, candidates);
    // One comparison covers the four calls above: a step that has nothing to choose must not
    // advance the engine, or later draws would shift.
    EXPECT_EQ(solver.tie_rng_, untouched);

    Indices spent = candidates;
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { solver.pruneTiedDummies(spent, 5, true); }),
              "TSolver_Base::pruneTiedDummies: dummy budget already exhausted "
              "(count_active_dummies_ >= T_stop)");
}

TEST(SolverTies, ExchangeableTieBreakDrawsAmongNearEquivalentPredictors) {
    // Eigen's Random() draws from std::rand, so this fixes the data.
    std::srand(21);
    Eigen::MatrixXd X = Eigen::MatrixXd::Random(50, 3);
    X.col(1) = X.col(0) + 0.01 * Eigen::VectorXd::Random(50);  // near copy of the leader
    // Column 2 has the correlation 0.995, closer to the leader than the 0.99 of column 1. Removing
    // its projection on column 0 leaves the similarity floor as the reason it is left out.
    X.col(2) -= X.col(2).dot(X.col(0)) / X.col(0).squaredNorm() * X.col(0);  // orthogonal
    Problem data(X, Eigen::MatrixXd::Random(50, 2), Eigen::VectorXd::Random(50));
    const Eigen::VectorXd correlations =
        (Eigen::VectorXd(5) << 1.0, 0.99, 0.995, 1.0, 0.2).finished();
    const auto prepare = [&](ProbeSolver& solver, double alpha, double floor = 0.5) {
        solver.setExchangeableTie(alpha, floor);
        solver.correlations_ = correlations;
        solver.inactive_set_ = {0, 1, 2, 3, 4};
        solver.residual_ = data.y;
    };

    std::set<std::size_t> drawn;
    for (unsigned seed = 0; seed < 60; ++seed) {
        ProbeSolver solver(data.Xm, data.Dm, data.ym, seeded(seed));
        prepare(solver, 50.0);
        Indices candidates{0, 3};
        solver.applyExchangeableTieBreak(candidates);
        // The draw among [leader, near copy]: the orthogonal column is below the
        // floor and dummies never take part.
        std::mt19937 engine(seed);
        const std::size_t k = std::uniform_int_distribution<std::size_t>(0, 1)(engine);
        // Column 1 was not among the candidates {0, 3}; it comes in from the inactive set, and the
        // list shrinks to the one column drawn.
        EXPECT_EQ(candidates, Indices{k == 0 ? 0u : 1u});
        EXPECT_EQ(solver.tie_rng_, engine);
        drawn.insert(candidates[0]);
    }
    // Both columns must turn up over the 60 seeds, which a rule that keeps the leader would fail.
    EXPECT_EQ(drawn, (std::set<std::size_t>{0, 1}));

    struct Unchanged {
        double alpha;
        Indices candidates;
        double floor;
    };
    // Each case switches off one condition for the draw and leaves the candidates and the engine
    // as they were.
    for (const Unchanged& c :
         {Unchanged{0.0, {0, 3}, 0.5},     // switched off
          Unchanged{50.0, {3, 0}, 0.5},    // a dummy leads (first of equals)
          Unchanged{1e-9, {0, 3}, 0.5},    // the gap is beyond the noise
          Unchanged{50.0, {}, 0.5},        // nothing to choose from
          Unchanged{50.0, {0, 3}, 1.0}}) {  // even the near copy is below the floor
        ProbeSolver solver(data.Xm, data.Dm, data.ym, seeded(3));
        prepare(solver, c.alpha, c.floor);
        const std::mt19937 before = solver.tie_rng_;
        Indices candidates = c.candidates;
        solver.applyExchangeableTieBreak(candidates);
        EXPECT_EQ(candidates, c.candidates) << c.alpha;
        EXPECT_EQ(solver.tie_rng_, before) << c.alpha;
    }
}
