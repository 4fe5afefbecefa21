/*
 * Follows a solver from construction to destruction, mainly through what it does to the caller's
 * memory. With default options the constructor centres and scales X and D in place and claims
 * their buffers in the registry; restore or the destructor undoes this and releases the claim, and
 * a move hands the duty on. Reader options leave the data alone, which lets the tests on clamps,
 * seeds, setters and reconnecting reuse one data set. Refused calls are checked twice: for the
 * exact message and for state left as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "solver_base/probe_solver.h"
#include "utils/openmp_budget.h"
#include "solvers/base/buffer_registry.h"

namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using zelk::tsolvers::ad::SolverOptions;
using ScalingMode = zelk::tsolvers::ad::solver_utils::preprocessing::ScalingMode;
using zelk_test::ConsoleCapture;
using zelk_test::ProbeSolver;
using zelk_test::Problem;
using zelk_test::thrownMessage;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The error is relative to the largest entry of b, so b is the reference and must not be all zero.
double relativeError(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return (a - b).cwiseAbs().maxCoeff() / b.cwiseAbs().maxCoeff();
}

// Centred, unit-norm copy of M, by plain loops.
Eigen::MatrixXd standardised(Eigen::MatrixXd M) {
    // The mean has to go first, since the norm wanted is that of the centred values. M is taken by
    // value, so the caller's matrix is not changed. A constant column would divide by zero; the
    // callers pass random data.
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
        M.col(j).array() -= M.col(j).mean();
        M.col(j) /= M.col(j).norm();
    }
    return M;
}

}  // namespace

// Runs both scaling modes against statistics computed from copies of the raw data. L2 divides by
// the norm of the centred column, ZSCORE by that norm over sqrt(n - 1), so with 30 rows the
// preprocessed columns have norm 1 or sqrt(29).
TEST(SolverLifecycle, PreprocessThenRestoreRoundTripsWithReferenceStatistics) {
    for (ScalingMode mode : {ScalingMode::L2, ScalingMode::ZSCORE}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Problem data = Problem::random(30, 5, 4);
        // Two columns without variance, one constant and one zero. In the common numbering over X
        // and D they are 2 and 5 + 1 = 6, the indices expected in dropped_ and in the warnings.
        data.X.col(2).setConstant(3.0);
        data.D.col(1).setZero();
        // Real copies, taken before construction because the solver overwrites the same storage
        // that data.X and data.D own.
        const Eigen::MatrixXd X0 = data.X, D0 = data.D;
        const Eigen::VectorXd y0 = data.y;
        SolverOptions options;
        options.scaling_mode = mode;
        {
            ProbeSolver solver(data.Xm, data.Dm, data.ym, options);
            const double divisor = mode == ScalingMode::ZSCORE ? std::sqrt(29.0) : 1.0;
            for (Eigen::Index j = 0; j < 5; ++j) {
                EXPECT_NEAR(solver.X_means_[j], X0.col(j).mean(), 1e-14);
                // The constant column has a centred norm of 0, so its scale is a small positive
                // floor, tested separately below.
                if (j == 2) continue;
                const double norm = (X0.col(j).array() - X0.col(j).mean()).matrix().norm();
                EXPECT_NEAR(solver.X_scales_[j], norm / divisor, 1e-12);
                EXPECT_NEAR(data.X.col(j).norm(), divisor, 1e-12);
            }
            // In L2 mode this is 90 * kEps, from 30 rows and the value 3. A floor above zero keeps
            // the division and the later write-back finite even for a dropped column.
            EXPECT_EQ(solver.X_scales_[2], kEps * 30.0 * 3.0 / divisor);
            EXPECT_EQ(solver.D_scales_[1], kEps * std::sqrt(30.0) / divisor);
            EXPECT_EQ(solver.dropped_, (std::vector<std::size_t>{2, 6}));
            ASSERT_EQ(solver.warnings().size(), 2u);
            EXPECT_EQ(solver.warnings()[0], "Column 2 has variance < eps_; dropped");
            EXPECT_EQ(solver.warnings()[1], "Column 6 has variance < eps_; dropped");
            EXPECT_NEAR(solver.y_mean_, y0.mean(), 1e-14);
            EXPECT_NEAR(solver.y_.sum(), 0.0, 1e-12);
            EXPECT_EQ(data.y, y0);  // the caller's y is never touched
            // One degree of freedom goes to the mean: 30 - 1 = 29.
            EXPECT_EQ(solver.n_eff_, 29u);

            solver.restore(data.Xm, data.Dm, data.ym);
            EXPECT_LE(relativeError(data.X, X0), 1e-12);
            EXPECT_LE(relativeError(data.D, D0), 1e-12);
            EXPECT_FALSE(registry::isClaimed(data.X.data()));
            const Eigen::MatrixXd after_restore = data.X;
            // Scaling and shifting back a second time would move data that is already in the
            // caller's units, so the comparison is exact.
            solver.restore(data.Xm, data.Dm, data.ym);  // a second restore does nothing
            EXPECT_EQ(data.X, after_restore);
        }
    }
}

// No call to restore here: leaving the scope must be enough to bring X and D back and to free both
// claims.
TEST(SolverLifecycle, DestructionWritesBackAndReleases) {
    Problem data = Problem::random(25, 3, 2);
    const Eigen::MatrixXd X0 = data.X, D0 = data.D;
    {
        ProbeSolver solver(data.Xm, data.Dm, data.ym, {});
        // Shows that construction really changed X; without this the checks after the scope would
        // pass for a solver that did nothing.
        EXPECT_GT(relativeError(data.X, X0), 0.1);
    }
    EXPECT_LE(relativeError(data.X, X0), 1e-12);
    EXPECT_LE(relativeError(data.D, D0), 1e-12);
    EXPECT_FALSE(registry::isClaimed(data.X.data()));
    EXPECT_FALSE(registry::isClaimed(data.D.data()));
}

// A moved-from solver must neither write back nor release the claim when it is destroyed, or the
// target would work on data in the wrong units and the write-back would run twice.
TEST(SolverLifecycle, MovingHandsOverTheWriteBack) {
    Problem data = Problem::random(25, 3, 2);
    const Eigen::MatrixXd X0 = data.X;
    auto source = std::make_unique<ProbeSolver>(data.Xm, data.Dm, data.ym, SolverOptions{});
    const Eigen::MatrixXd transformed = data.X;
    ProbeSolver target(std::move(*source));
    // Destroys the moved-from object while target lives. X must then still equal the transformed
    // copy bit for bit and stay claimed.
    source.reset();
    EXPECT_EQ(data.X, transformed);
    EXPECT_TRUE(registry::isClaimed(data.X.data()));
    target.restore(data.Xm, data.Dm, data.ym);
    EXPECT_LE(relativeError(data.X, X0), 1e-12);
    EXPECT_FALSE(registry::isClaimed(data.X.data()));
}

// The write-back has to depend on a record of what was done to the buffers at construction, not on
// the public statistics, options or views, since these can be replaced later.
TEST(SolverLifecycle, WriteBackUsesTheStatisticsActuallyApplied) {
    Problem data = Problem::random(25, 3, 2);
    const Eigen::MatrixXd X0 = data.X, D0 = data.D;
    Problem other = Problem::random(25, 3, 2, 99);
    {
        ProbeSolver solver(data.Xm, data.Dm, data.ym, {});
        // What reading a saved state into this solver would do: replace the
        // stored statistics and options, then attach the handle's views.
        solver.X_means_.setConstant(100.0);
        // Were these values used, an entry x would come back as 0.5 * x + 100, and D, with scales
        // of 0, would lose its contents.
        solver.X_scales_.setConstant(0.5);
        solver.D_scales_.setZero();
        solver.normalize_ = false;
        // The solver now looks at other's matrices, yet the destructor must still write to data,
        // whose buffers it claimed.
        solver.reconnect(other.Xm, other.Dm);
    }
    EXPECT_LE(relativeError(data.X, X0), 1e-12);
    EXPECT_LE(relativeError(data.D, D0), 1e-12);
    EXPECT_FALSE(registry::isClaimed(data.X.data()));
}

TEST(SolverLifecycle, ConstructorMessages) {
    struct Case {
        Eigen::Index x_rows, y_len, d_rows, d_cols;
        bool intercept;
        int threads;
        std::string message;
    };
    // Some rows break several rules at once and so fix the order of the checks. The fifth has
    // wrong y and D lengths but reports the thread count, and the seventh has an intercept and no
    // rows but reports the missing rows, not the single-sample rule. The third shows that the rows
    // of D count even when it has no columns.
    const Case cases[] = {
        {5, 4, 5, 2, true, 1, "TSolver_Base: X rows (5) do not match y entries (4)"},
        {5, 5, 3, 2, true, 1, "TSolver_Base: D rows (3) do not match X rows (5)"},
        {5, 5, 3, 0, false, 1, "TSolver_Base: D rows (3) do not match X rows (5)"},
        {1, 1, 1, 1, true, 1, "TSolver_Base: cannot fit intercept with only one sample."},
        {5, 4, 3, 2, true, 0, "TSolver_Base: n_threads must be a whole number from 1 to 1024. Got: 0."},
        {2, 2, 2, 1, false, -4, "TSolver_Base: n_threads must be a whole number from 1 to 1024. Got: -4."},
        {0, 0, 0, 1, true, 1, "TSolver_Base: X has no rows; at least one sample is required."},
        {0, 0, 0, 1, false, 1, "TSolver_Base: X has no rows; at least one sample is required."},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd X = Eigen::MatrixXd::Random(c.x_rows, 2);
        Eigen::MatrixXd D = Eigen::MatrixXd::Random(c.d_rows, c.d_cols);
        Eigen::VectorXd y = Eigen::VectorXd::Random(c.y_len);
        ProbeSolver::MatrixMap Xm(X.data(), X.rows(), X.cols()), Dm(D.data(), D.rows(), D.cols());
        ProbeSolver::VectorMap ym(y.data(), y.size());
        SolverOptions options;
        options.intercept = c.intercept;
        options.n_threads = c.threads;
        // Separates no exception from one with the wrong text. An exception of another type is not
        // caught here and fails the test by itself.
        bool invalid_argument = false;
        std::string message;
        try {
            ProbeSolver solver(Xm, Dm, ym, options);
        } catch (const std::invalid_argument& e) {
            invalid_argument = true;
            message = e.what();
        }
        EXPECT_TRUE(invalid_argument) << c.message;
        EXPECT_EQ(message, c.message);
        // No object exists after a throwing constructor, so no destructor could release a claim
        // made before the throw.
        EXPECT_FALSE(registry::isClaimed(X.data()));
    }
}

TEST(SolverLifecycle, EffectiveSampleSizeAndClamps) {
    struct Case {
        Eigen::Index n;
        bool intercept, precentered;
        std::size_t n_eff;
    };
    // One is subtracted if the data is centred by the solver or was centred before, and only once
    // when both hold: 6 rows give 5, not 4. A single precentred row gives 0. One row with an
    // intercept is absent because the constructor refuses it.
    for (const Case& c :
         {Case{1, false, false, 1}, Case{1, false, true, 0}, Case{6, true, false, 5},
          Case{6, false, true, 5}, Case{6, true, true, 5}, Case{6, false, false, 6}}) {
        Problem data = Problem::random(c.n, 2, 1);
        SolverOptions options = zelk_test::readerOptions();
        options.intercept = c.intercept;
        options.precentered = c.precentered;
        ProbeSolver solver(data.Xm, data.Dm, data.ym, options);
        EXPECT_EQ(solver.n_eff_, c.n_eff) << c.n << c.intercept << c.precentered;
        EXPECT_EQ(solver.p_, 2u);
        EXPECT_EQ(solver.d_, 1u);
        EXPECT_EQ(solver.dummy_start_, 2u);
    }

    const double inf = std::numeric_limits<double>::infinity();
    struct Clamp {
        double alpha, floor, want_alpha, want_floor;
    };
    // alpha is only bounded below, so infinity passes through, while the floor is held in [0, 1 -
    // kEps]. The literal 0.9999999999999998 is the same double as 1 - kEps, the largest value the
    // floor may take.
    for (const Clamp& c : {Clamp{-3.0, 1.5, 0.0, 0.9999999999999998}, Clamp{0.7, -0.2, 0.7, 0.0},
                           Clamp{2.0, 1.0, 2.0, 1.0 - kEps}, Clamp{inf, -inf, inf, 0.0},
                           Clamp{-inf, inf, 0.0, 1.0 - kEps}}) {
        Problem data = Problem::random(4, 2, 1);
        SolverOptions options = zelk_test::readerOptions();
        options.exch_tie_alpha = c.alpha;
        options.exch_tie_floor = c.floor;
        ProbeSolver solver(data.Xm, data.Dm, data.ym, options);
        EXPECT_EQ(solver.exch_tie_alpha_, c.want_alpha);
        EXPECT_EQ(solver.exch_tie_floor_, c.want_floor);
        // The setter must apply the same limits as the constructor, so the same inputs have to
        // give the same stored values.
        solver.setExchangeableTie(c.alpha, c.floor);
        EXPECT_EQ(solver.exch_tie_alpha_, c.want_alpha);
        EXPECT_EQ(solver.exch_tie_floor_, c.want_floor);
    }
}

// A NaN weight or floor is refused by the constructor before the solver claims
// X, and by the setter without touching the rule in force.
TEST(SolverLifecycle, NaNTieSettingsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string alpha_message =
        "TSolver_Base: exch_tie_alpha is NaN or NA; give a number (0 or below turns the tie rule off).";
    const std::string floor_message =
        "TSolver_Base: exch_tie_floor is NaN or NA; give a number (it is clamped into [0, 1)).";
    struct Case {
        double alpha, floor;
        const std::string& message;
    };
    // With both values NaN the message about alpha wins, because alpha is checked first.
    for (const Case& c : {Case{nan, 0.25, alpha_message}, Case{0.5, nan, floor_message},
                          Case{nan, nan, alpha_message}}) {
        Problem data = Problem::random(4, 2, 1);
        SolverOptions options = zelk_test::readerOptions();
        options.exch_tie_alpha = c.alpha;
        options.exch_tie_floor = c.floor;
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { ProbeSolver(data.Xm, data.Dm, data.ym, options); }),
                  c.message);
        EXPECT_FALSE(registry::isClaimed(data.X.data()));

        ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
        // Values that differ from the defaults, so that a reset would show up as well as a partial
        // update. In the second case alpha is valid and only the floor is NaN; alpha must still
        // stay 0.3, which means both are checked before either is stored.
        solver.setExchangeableTie(0.3, 0.6);
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { solver.setExchangeableTie(c.alpha, c.floor); }),
                  c.message);
        EXPECT_EQ(solver.exch_tie_alpha_, 0.3);
        EXPECT_EQ(solver.exch_tie_floor_, 0.6);
    }
}

TEST(SolverLifecycle, TieSeedAndSetters) {
    Problem data = Problem::random(4, 2, 1);
    // Returns a copy of the engine from a temporary solver, so the state compared is the one right
    // after construction.
    const auto engineFor = [&](std::int64_t seed) {
        SolverOptions options = zelk_test::readerOptions();
        options.tie_seed = seed;
        return ProbeSolver(data.Xm, data.Dm, data.ym, options).tie_rng_;
    };
    EXPECT_EQ(engineFor(0), std::mt19937(0));
    // Only the low 32 bits of a seed that is not negative reach the engine: 2^32 acts as 0 and
    // 2^32 + 17 as 17.
    EXPECT_EQ(engineFor(std::int64_t{1} << 32), std::mt19937(0));
    EXPECT_EQ(engineFor((std::int64_t{1} << 32) + 17), std::mt19937(17));
    // A negative seed asks for a start that is not reproducible, so two solvers built with -1
    // differ.
    EXPECT_NE(engineFor(-1), engineFor(-1));

    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    solver.setTieSeed(5u);
    EXPECT_EQ(solver.tie_rng_, std::mt19937(5));
    // The tolerance is stored as given; unlike the tie settings it is not clamped.
    solver.setTolerance(-1.0);
    EXPECT_EQ(solver.eps_, -1.0);
    solver.setNumThreads(6);
    EXPECT_EQ(solver.numThreads(), 6);
    EXPECT_EQ(thrownMessage([&] { solver.setNumThreads(0); }),
              "TSolver_Base: n_threads must be a whole number from 1 to 1024. Got: 0.");
    EXPECT_EQ(solver.numThreads(), 6);
    const zelk::utils::openmp::detail::ShareOverride idle({8, 0.0, 8});
    // The work estimate decides between the full team and one thread: 1e6 is enough for all 6, one
    // unit less runs alone.
    EXPECT_EQ(solver.teamFor(1e6), 6);
    EXPECT_EQ(solver.teamFor(999999.0), 1);
}

// The label names only the transformations that this solver would itself repeat. X is centred and
// scaled in each case, yet with intercept off the text says just "unit-norm".
TEST(SolverLifecycle, AlreadyPreprocessedDataWarnsOnceWithItsLabel) {
    const std::string tail =
        " (every column within 1e-10) before this solver preprocessed it in place; the second "
        "transformation moves the data by rounding. If X was pre-scaled, construct the solver "
        "with normalize = false and intercept = false (run as constructed); if a previous solver "
        "preprocessed it, call tsolver_restore on that solver first.";
    struct Case {
        bool intercept, normalize;
        ScalingMode mode;
        std::string state;
    };
    for (const Case& c : {Case{true, true, ScalingMode::L2, "centered and unit-norm"},
                          Case{true, false, ScalingMode::L2, "centered"},
                          Case{false, true, ScalingMode::L2, "unit-norm"},
                          Case{false, true, ScalingMode::ZSCORE, "unit-norm"}}) {
        Problem raw = Problem::random(20, 4, 2);
        Eigen::MatrixXd X = standardised(raw.X);
        // In this mode a finished column has norm sqrt(n - 1), here sqrt(19), so X is brought to
        // that size to count as already scaled.
        if (c.mode == ScalingMode::ZSCORE) X *= std::sqrt(19.0);
        ProbeSolver::MatrixMap Xm(X.data(), X.rows(), X.cols());
        SolverOptions options;
        options.intercept = c.intercept;
        options.normalize = c.normalize;
        options.scaling_mode = c.mode;
        // Has to exist before the solver, because the warning is printed during construction.
        ConsoleCapture console;
        ProbeSolver solver(Xm, raw.Dm, raw.ym, options);
        const std::string expected = "the input matrix X was already " + c.state + tail;
        ASSERT_EQ(solver.warnings().size(), 1u) << c.state;  // D was raw: no warning for it
        EXPECT_EQ(solver.warnings()[0], expected);
        // The console line carries the solver's tag and level; the stored warning is the bare
        // text.
        EXPECT_EQ(console.err(), "[PROBE] [WARNING] " + expected + "\n");
        solver.clearWarnings();
        EXPECT_TRUE(solver.warnings().empty());
    }
}

TEST(SolverLifecycle, RestoreChecks) {
    Problem data = Problem::random(10, 3, 2);
    // Same shape as data but a different matrix, so the dimension checks pass and only the test
    // for the original matrix can refuse it.
    Problem twin = Problem::random(10, 3, 2, 5);
    Eigen::MatrixXd wide = Eigen::MatrixXd::Random(10, 4);
    Eigen::VectorXd short_y = Eigen::VectorXd::Random(9);
    ProbeSolver::MatrixMap wide_m(wide.data(), 10, 4);
    ProbeSolver::VectorMap short_ym(short_y.data(), 9);
    const Eigen::MatrixXd X0 = data.X;
    {
        ProbeSolver solver(data.Xm, data.Dm, data.ym, {});
        const Eigen::MatrixXd transformed = data.X;
        EXPECT_EQ(thrownMessage([&] { solver.restore(wide_m, data.Dm, data.ym); }),
                  "PROBE::restore: X columns mismatch.");
        EXPECT_EQ(thrownMessage([&] { solver.restore(data.Xm, wide_m, data.ym); }),
                  "PROBE::restore: D columns mismatch.");
        EXPECT_EQ(thrownMessage([&] { solver.restore(data.Xm, data.Dm, short_ym); }),
                  "PROBE::restore: y length mismatch with X rows.");
        EXPECT_EQ(thrownMessage([&] { solver.restore(twin.Xm, data.Dm, data.ym); }),
                  "PROBE::restore: X is not the matrix this solver was constructed on.");
        EXPECT_EQ(thrownMessage([&] { solver.restore(data.Xm, twin.Dm, data.ym); }),
                  "PROBE::restore: D is not the matrix this solver was constructed on.");
        // After five refusals X is still in its preprocessed form and the claim is still held, so
        // the destructor can do the write-back that is checked below.
        EXPECT_EQ(data.X, transformed);
        EXPECT_TRUE(solver.owns_buffers_);
        EXPECT_TRUE(registry::isClaimed(data.X.data()));
    }
    EXPECT_LE(relativeError(data.X, X0), 1e-12);

    ProbeSolver reader(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    EXPECT_NO_THROW(reader.restore(wide_m, wide_m, short_ym));  // never preprocessed: no checks
}

TEST(SolverLifecycle, ReconnectAndConnection) {
    ProbeSolver detached;
    EXPECT_FALSE(detached.isConnected());
    EXPECT_EQ(thrownMessage([&] { detached.validateConnected(); }),
              "PROBE is not connected to its design matrix X; tsolver_load attaches X and D to a loaded solver.");

    Problem data = Problem::random(8, 3, 2);
    Problem same_shape = Problem::random(8, 3, 2, 4);
    Problem fewer_rows = Problem::random(7, 3, 2);
    // Left without values because only the shapes matter: no_rows has the right number of columns
    // but no rows, narrow lacks a column, and the two D variants are wrong in one dimension each.
    Eigen::MatrixXd no_rows(0, 3), narrow(8, 2), d_short(7, 2), d_wide(8, 3);
    ProbeSolver::MatrixMap no_rows_m(no_rows.data(), 0, 3), narrow_m(narrow.data(), 8, 2),
        d_short_m(d_short.data(), 7, 2), d_wide_m(d_wide.data(), 8, 3);

    SolverOptions options = zelk_test::readerOptions();
    options.verbose = true;
    ProbeSolver solver(data.Xm, data.Dm, data.ym, options);
    const std::string x_message = "PROBE::reconnect: X dimensions do not match serialized state.";
    const std::string d_message = "PROBE::reconnect: D dimensions do not match serialized state.";
    EXPECT_EQ(thrownMessage([&] { solver.reconnect(narrow_m, data.Dm); }), x_message);
    EXPECT_EQ(thrownMessage([&] { solver.reconnect(no_rows_m, data.Dm); }), x_message);
    // X and D agree with each other here, at 7 rows, but the solver was built on 8, and that is
    // what counts.
    EXPECT_EQ(thrownMessage([&] { solver.reconnect(fewer_rows.Xm, fewer_rows.Dm); }), x_message);
    // X fits and only D is wrong. Both must be checked before either is attached, or the solver
    // would be left with a new X and the old D.
    EXPECT_EQ(thrownMessage([&] { solver.reconnect(same_shape.Xm, d_wide_m); }), d_message);
    EXPECT_EQ(thrownMessage([&] { solver.reconnect(same_shape.Xm, d_short_m); }), d_message);
    EXPECT_EQ(solver.X_->data(), data.X.data());  // a refused reconnect attaches nothing

    ConsoleCapture console;
    solver.reconnect(same_shape.Xm, same_shape.Dm);
    EXPECT_EQ(console.out(), "[Info] [PROBE] reconnect successful: Unified space ready.\n");
    // Equal addresses show that columns are read straight from the attached matrix. Attaching does
    // not claim it, since there is nothing to write back there.
    EXPECT_EQ(solver.getColumn(0).data(), same_shape.X.data());
    EXPECT_FALSE(registry::isClaimed(same_shape.X.data()));

    // X stays attached, so the check gets past it and reports D.
    solver.D_.reset();
    EXPECT_EQ(thrownMessage([&] { solver.validateConnected(); }),
              "PROBE is not connected to its dummy matrix D; tsolver_load attaches X and D to a loaded solver.");
}

TEST(SolverLifecycle, DefaultStateAndQuietLogging) {
    ProbeSolver solver;
    EXPECT_EQ(solver.eps_, kEps);
    EXPECT_EQ(solver.exch_tie_alpha_, 0.0);
    EXPECT_EQ(solver.exch_tie_floor_, 0.5);
    EXPECT_EQ(solver.numThreads(), 1);
    EXPECT_TRUE(solver.normalize_);
    EXPECT_TRUE(solver.intercept_);
    EXPECT_FALSE(solver.owns_buffers_);

    Problem data = Problem::random(8, 3, 2);
    // The same successful reconnect as in the verbose case, but without the option it prints
    // nothing.
    ProbeSolver quiet(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    Problem same_shape = Problem::random(8, 3, 2, 4);
    ConsoleCapture console;
    quiet.reconnect(same_shape.Xm, same_shape.Dm);
    EXPECT_EQ(console.out(), "");
}
