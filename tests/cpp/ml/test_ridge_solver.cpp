/*
 * Checks the ridge solver's coefficients against dense Eigen solves and its refusals against exact
 * message texts. The parameterised test sends one problem through solve(), through a full-pivoting
 * LU of the normal equations, and through solve_primal() or solve_dual() as a cross-check. The
 * other tests cover a zero penalty, a singular Gram matrix, bad arguments and columns close to the
 * overflow limit. Inputs come from gaussian() with fixed seeds and the tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "ml/ridge_solver.h"
#include "ml/random_matrix.h"
#include "solver_base/thrown_message.h"
#include "support/shown_scale.h"

namespace {

using zelk::ml_methods::ridge::RidgeSolver;
using zelk_test::gaussian;
using zelk_test::thrownMessage;

// The normal equations solved densely through a full-pivoting LU.
Eigen::VectorXd reference(const Eigen::MatrixXd& X, const Eigen::VectorXd& y, double lambda) {
    const Eigen::MatrixXd A =
        X.transpose() * X + lambda * Eigen::MatrixXd::Identity(X.cols(), X.cols());
    return A.fullPivLu().solve(X.transpose() * y);
}

// One problem shape with its penalty. The name becomes the suffix of the gtest name, so it must be
// unique in the suite and hold only letters, digits and underscores.
struct RidgeCase {
    const char* name;
    Eigen::Index n, p;
    double lambda;
};

class RidgeAgainstDense : public ::testing::TestWithParam<RidgeCase> {};

TEST_P(RidgeAgainstDense, MatchesNormalEquations) {
    const RidgeCase& c = GetParam();
    const Eigen::MatrixXd X = gaussian(c.n, c.p, 3);
    const Eigen::VectorXd y = gaussian(c.n, 1, 4);
    const Eigen::VectorXd ref = reference(X, y, c.lambda);
    const Eigen::VectorXd beta = RidgeSolver::solve(X, y, c.lambda, 4);
    // The bound is relative to the reference's norm, so it means the same for 1 coefficient as for
    // 700.
    EXPECT_LE((beta - ref).norm(), 1e-10 * ref.norm()) << c.name;
    // The form the shape does not choose gives the same coefficients.
    const Eigen::VectorXd other = c.n < c.p ? RidgeSolver::solve_primal(X, y, c.lambda)
                                            : RidgeSolver::solve_dual(X, y, c.lambda);
    EXPECT_LE((beta - other).norm(), 1e-9 * ref.norm()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RidgeAgainstDense,
    ::testing::Values(RidgeCase{"dual", 3, 5, 1.0}, RidgeCase{"square", 4, 4, 1.0}, RidgeCase{"tall", 5, 3, 1.0},
                      RidgeCase{"dual_tiled", 300, 700, 2.5}, RidgeCase{"primal_tiled", 700, 300, 0.5},
                      RidgeCase{"one_column", 6, 1, 0.3}, RidgeCase{"one_row", 1, 6, 0.3}),
    [](const ::testing::TestParamInfo<RidgeCase>& info) { return std::string(info.param.name); });

TEST(RidgeSolver, ZeroPenaltyOnFullRankTallIsLeastSquares) {
    const Eigen::MatrixXd X = gaussian(30, 6, 8);
    const Eigen::VectorXd y = gaussian(30, 1, 9);
    // This QR factors X itself and never forms X^T X, so it is a check independent of the normal
    // equations.
    const Eigen::VectorXd ls = X.colPivHouseholderQr().solve(y);
    EXPECT_LE((RidgeSolver::solve(X, y, 0.0, 1) - ls).norm(), 1e-10 * ls.norm());
}

TEST(RidgeSolver, ZeroColumnWithoutPenaltyFallsBackAndGetsZero) {
    // The zero pivot fails the Cholesky; the pivoted LDLT gives the column 0
    // and the others their least-squares values without it.
    Eigen::MatrixXd X = gaussian(20, 4, 10);
    // With lambda = 0 this leaves row and column 2 of X^T X zero, so the matrix is singular.
    X.col(2).setZero();
    const Eigen::VectorXd y = gaussian(20, 1, 11);
    const Eigen::VectorXd beta = RidgeSolver::solve(X, y, 0.0, 1);
    ASSERT_TRUE(beta.allFinite());
    EXPECT_EQ(beta(2), 0.0);
    Eigen::MatrixXd rest(20, 3);
    // Dropping column 2 shifts the last index: beta(3) is compared with ls(2).
    rest << X.col(0), X.col(1), X.col(3);
    const Eigen::VectorXd ls = rest.colPivHouseholderQr().solve(y);
    EXPECT_NEAR(beta(0), ls(0), 1e-10);
    EXPECT_NEAR(beta(1), ls(1), 1e-10);
    EXPECT_NEAR(beta(3), ls(2), 1e-10);
}

TEST(RidgeSolver, Refusals) {
    const Eigen::MatrixXd X = gaussian(4, 3, 1);
    const Eigen::VectorXd y = gaussian(4, 1, 2);
    const Eigen::VectorXd longer = gaussian(5, 1, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { RidgeSolver::solve(X, y, 1.0, 0); }),
              "RidgeSolver::solve: n_threads must be a whole number from 1 to 1024. Got: 0.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { RidgeSolver::solve(X, longer, 1.0, 1); }),
              "RidgeSolver::solve: X.rows() must match y.size().");
    // A tiny negative value shows that the bound is exactly 0, with no tolerance. NaN needs its
    // own case because every ordered comparison with it is false.
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { RidgeSolver::solve(X, y, -1e-9, 1); }),
              "RidgeSolver::solve: lambda must be a finite number of at least 0. Got: -1e-9.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { RidgeSolver::solve(X, y, nan, 1); }),
              "RidgeSolver::solve: lambda must be a finite number of at least 0. Got: NaN.");
}

// A column whose squared norm exceeds the largest double would put an
// infinity on the Gram matrix's diagonal, in either form, and every
// coefficient would come back NaN.
TEST(RidgeSolver, AColumnWhoseSquaredNormOverflowsIsRefusedInEitherForm) {
    for (const auto [n, p] : {std::pair<Eigen::Index, Eigen::Index>{8, 3}, {3, 8}}) {
        const Eigen::VectorXd y = gaussian(n, 1, 21);
        Eigen::MatrixXd X = gaussian(n, p, 20);
        // The entries stay finite near 1e160, but their squares near 1e320 pass the largest
        // double, about 1.8e308. The message counts columns from 1, so col(1) is its column 2.
        X.col(1) *= 1e160;
        EXPECT_TRUE(zelk_test::refusesWithScale(
            thrownMessage<std::invalid_argument>([&] { RidgeSolver::solve(X, y, 1.0, 2); }),
            "RidgeSolver::solve: column 2 of X has finite entries, but its scale overflows (a sum over the column "
            "exceeds the largest double): rescale the column before solving the ridge regression.",
            zelk_test::longDoubleNorm(X.col(1))))
            << n << " x " << p;
    }
}

// Just below that, least squares on a tall X stays finite and scales the
// column's coefficient down by the column's factor, as the unscaled solve says.
TEST(RidgeSolver, ALargeButMeasurableColumnScalesItsCoefficient) {
    const Eigen::MatrixXd unit = gaussian(8, 3, 20);
    const Eigen::VectorXd y = gaussian(8, 1, 21);
    Eigen::MatrixXd X = unit;
    // Squares near 1e300 still leave room for the sum over 8 rows.
    X.col(1) *= 1e150;
    const Eigen::VectorXd beta = RidgeSolver::solve(X, y, 0.0, 1);
    Eigen::VectorXd expected = RidgeSolver::solve(unit, y, 0.0, 1);
    expected(1) /= 1e150;
    ASSERT_TRUE(beta.allFinite());
    // Compared as a ratio because expected(1) is of the order of 1e-150: an absolute tolerance
    // would accept any tiny value, even 0.
    for (Eigen::Index j = 0; j < 3; ++j) EXPECT_NEAR(beta(j) / expected(j), 1.0, 1e-9) << j;
}

}  // namespace
