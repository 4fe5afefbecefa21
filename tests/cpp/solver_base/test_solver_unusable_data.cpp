#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "solver_base/probe_solver.h"
#include "solvers/base/buffer_registry.h"
#include "support/shown_scale.h"

namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using zelk::tsolvers::ad::SolverOptions;
using zelk_test::ProbeSolver;
using zelk_test::Problem;
using zelk_test::thrownMessage;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool sameBits(const double* a, const double* b, Eigen::Index count) {
    return std::memcmp(a, b, static_cast<std::size_t>(count) * sizeof(double)) == 0;
}

// The cell as the caller counts it, from 1.
std::string nonFinite(const std::string& name, int row, int col, const std::string& value) {
    const std::string c = std::to_string(col + 1);
    return "PROBE: " + name + "[" + std::to_string(row + 1) + ", " + c + "] is " + value + "; " + name +
           " must hold finite numbers only: clean or impute column " + c + " first.";
}

// norm: the column's L2 norm as the refusal shows it. A column of moderate
// entries and one of 1e300 has the norm 1e300: the others' squares are lost
// beside its own.
std::string overflow(const std::string& name, int col, const std::string& norm) {
    return "PROBE: column " + std::to_string(col + 1) + " of " + name +
           " has finite entries, but its scale overflows (a sum over the column exceeds the "
           "largest double): rescale the column before constructing the solver. Got: " + norm + ".";
}

}  // namespace

// Every refusal happens before the claim and before the first write: the
// caller's matrices keep their bits and a second solver can still claim them.
TEST(SolverUnusableData, RefusedBeforeAnythingIsClaimedOrChanged) {
    struct Case {
        const char* what;
        char matrix;  // 'X', 'D' or 'y'
        std::vector<std::pair<int, int>> cells;
        double value;
        bool center, scale;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"NaN in X", 'X', {{5, 3}, {0, 7}}, kNaN, true, true, nonFinite("X", 5, 3, "NaN")},
        {"NA-like NaN first row", 'X', {{0, 0}}, kNaN, false, true, nonFinite("X", 0, 0, "NaN")},
        {"Inf in D", 'D', {{2, 1}, {9, 4}}, kInf, true, true, nonFinite("D", 2, 1, "Inf")},
        {"-Inf in D, centring only", 'D', {{7, 0}}, -kInf, true, false, nonFinite("D", 7, 0, "-Inf")},
        {"squares overflow in X", 'X', {{4, 6}}, 1e300, true, true, overflow("X", 6, "1e+300")},
        {"squares overflow without centring", 'D', {{4, 2}}, 1e300, false, true, overflow("D", 2, "1e+300")},
        // sqrt(2) 1.7e308 exceeds the largest double.
        {"sum overflows while centring", 'X', {{0, 1}, {1, 1}}, 1.7e308, true, false, overflow("X", 1, "Inf")},
        {"NaN in y", 'y', {{11, 0}}, kNaN, true, true,
         "PROBE: y[12] is NaN; y must hold finite numbers only."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Problem data = Problem::random(20, 8, 5);
        for (const auto& [row, col] : c.cells) {
            if (c.matrix == 'X') data.X(row, col) = c.value;
            if (c.matrix == 'D') data.D(row, col) = c.value;
            if (c.matrix == 'y') data.y(row) = c.value;
        }
        const Eigen::MatrixXd X0 = data.X, D0 = data.D;
        const Eigen::VectorXd y0 = data.y;
        SolverOptions options;
        options.intercept = c.center;
        options.normalize = c.scale;
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { ProbeSolver(data.Xm, data.Dm, data.ym, options); }),
                  c.message);
        EXPECT_TRUE(sameBits(data.X.data(), X0.data(), X0.size()));
        EXPECT_TRUE(sameBits(data.D.data(), D0.data(), D0.size()));
        EXPECT_TRUE(sameBits(data.y.data(), y0.data(), y0.size()));
        EXPECT_FALSE(registry::isClaimed(data.X.data()));
        EXPECT_FALSE(registry::isClaimed(data.D.data()));
    }
}

// A solver that neither centres nor scales reads the data as given and never
// writes them, so it is not refused.
TEST(SolverUnusableData, ReaderIsNotChecked) {
    Problem data = Problem::random(10, 3, 2);
    data.X(1, 1) = kNaN;
    SolverOptions options;
    options.intercept = false;
    options.normalize = false;
    EXPECT_NO_THROW(ProbeSolver(data.Xm, data.Dm, data.ym, options));
}

// Large enough for the parallel check: the reported entry is the one of the
// smallest column, a non-finite entry before an overflowing column, whatever
// the team size.
TEST(SolverUnusableData, ReportedEntryDoesNotDependOnThreads) {
    Problem data = Problem::random(2000, 600, 0);
    data.X(0, 590) = kNaN;
    data.X(1999, 300) = kInf;
    data.X(17, 300) = kNaN;
    data.X(3, 10) = 1e300;  // overflow in an earlier column loses to the entries
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        SolverOptions options;
        options.n_threads = threads;
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { ProbeSolver(data.Xm, data.Dm, data.ym, options); }),
                  nonFinite("X", 17, 300, "NaN"));
    }
    data.X(17, 300) = 1.0;
    data.X(1999, 300) = 1.0;
    data.X(0, 590) = 1.0;
    data.X(5, 400) = 1e300;
    for (int threads : {1, 8}) {
        SolverOptions options;
        options.n_threads = threads;
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { ProbeSolver(data.Xm, data.Dm, data.ym, options); }),
                  overflow("X", 10, "1e+300"));
    }
}

// Finite data in range: the statistics are those of the arithmetic used
// before the check existed (mean by sum, norm of the centred column).
TEST(SolverUnusableData, LargeButRepresentableColumnIsAccepted) {
    Problem data = Problem::random(30, 2, 0);
    data.X.col(1) *= 1e150;  // squares near 1e300, still finite
    const Eigen::VectorXd column = data.X.col(1);
    SolverOptions options;
    ProbeSolver solver(data.Xm, data.Dm, data.ym, options);
    const double mean = column.sum() / 30.0;
    EXPECT_EQ(solver.X_means_[1], mean);
    EXPECT_EQ(solver.X_scales_[1], std::sqrt((column.array() - mean).matrix().squaredNorm()));
}

// The path's RSS starts at y's sum of squares about the centre the solver
// takes off, and R^2 and Cp divide by it: a y of finite entries whose sum
// overflows, or underflows though y has deviations, is refused before
// anything is claimed or changed, also for a solver that reads y as it is
// (whose caller asks requireUsableData), with y's root mean square. A y
// without deviations is fitted exactly from the start and is accepted.
TEST(SolverUnusableData, ResponseWhoseSumOfSquaresIsNotAPositiveFiniteNumber) {
    const std::string over =
        "PROBE: y has finite entries, but its scale overflows (a sum over y exceeds the largest double): rescale y "
        "before constructing the solver.";
    const auto under = [](bool centred) {
        return std::string("PROBE: y ") +
               (centred ? "is not constant, but its scale underflows (the sum of squares of its deviations from its "
                          "mean"
                        : "is not zero, but its scale underflows (the sum of its squares") +
               " is below the smallest normal double): multiply y by a power of ten before constructing the "
               "solver.";
    };
    struct Case {
        const char* what;
        double scale, shift;
        bool center, scale_columns;
        std::string message;  // before " Got: <root mean square>."; empty: accepted
    };
    const std::vector<Case> cases = {
        {"times 1e160", 1e160, 0.0, true, true, over},
        {"times 1e160, read as it is", 1e160, 0.0, false, false, over},
        {"times 1e152: squares near 1e305", 1e152, 0.0, true, true, ""},
        {"a level of 1e160, centred away", 1.0, 1e160, true, false, ""},
        {"a level of 1e160, not centred", 1.0, 1e160, false, true, over},
        {"times 1e-300", 1e-300, 0.0, true, true, under(true)},
        {"times 1e-300, not centred", 1e-300, 0.0, false, true, under(false)},
        {"times 1e-300, read as it is", 1e-300, 0.0, false, false, under(false)},
        {"times 1e-160: squares below the smallest normal, but not 0", 1e-160, 0.0, true, true, under(true)},
        {"times 1e-150: squares near 1e-300", 1e-150, 0.0, true, true, ""},
        {"constant", 0.0, 4.0, true, true, ""},
        {"constant 1e-300", 0.0, 1e-300, true, true, ""},
        {"zero, not centred", 0.0, 0.0, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Problem data = Problem::random(20, 4, 3);
        data.y = (data.y.array() - 4.0) * c.scale + c.shift;
        const Eigen::MatrixXd X0 = data.X, D0 = data.D;
        const Eigen::VectorXd y0 = data.y;
        SolverOptions options;
        options.intercept = c.center;
        options.normalize = c.scale_columns;
        const auto build = [&] {
            ProbeSolver solver(data.Xm, data.Dm, data.ym, options);
            solver.requireUsableData(data.Xm, &data.Dm, data.y);
        };
        if (c.message.empty()) {
            EXPECT_NO_THROW(build());
            continue;
        }
        EXPECT_TRUE(zelk_test::refusesWithScale(thrownMessage<std::invalid_argument>(build), c.message,
                                                zelk_test::longDoubleRootMeanSquare(y0)));
        EXPECT_TRUE(sameBits(data.X.data(), X0.data(), X0.size()));
        EXPECT_TRUE(sameBits(data.D.data(), D0.data(), D0.size()));
        EXPECT_TRUE(sameBits(data.y.data(), y0.data(), y0.size()));
        EXPECT_FALSE(registry::isClaimed(data.X.data()));
    }
}
