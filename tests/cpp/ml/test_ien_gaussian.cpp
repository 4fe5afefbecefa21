// Integrated elastic net: paths against scikit-learn's lasso on the augmented
// design and its elastic net (fixtures from fixtures/make_ien_fixtures.py),
// the sweep and stop rules on small designs whose outcome is known in closed
// form, warm starts, the constant-column case and every refusal.
#include "ml/ien_gaussian.h"

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ml/cv_design.h"
#include "solver_base/thrown_message.h"
#include "support/fixture_matrix.h"

using zelk::ml_methods::model_selection::ien_gaussian;
using zelk_test::readFixture;
using zelk_test::thrownMessage;

namespace {

using Sparse = Eigen::SparseMatrix<double>;

// The largest absolute difference over the largest entry of b, so b is the reference and must not
// be all zero: 0 / 0 is NaN, which fails any EXPECT_LT.
double matrixRelDiff(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return (a - b).cwiseAbs().maxCoeff() / b.cwiseAbs().maxCoeff();
}

// The fixture reader returns doubles, while the group setup takes integer ids.
Eigen::VectorXi groupIds(const Eigen::MatrixXd& column) { return column.col(0).cast<int>(); }

// A fitted object with the groups or K of a fixture case.
void setPenalty(ien_gaussian& m, const std::string& penalty_case, std::int64_t p) {
    const Eigen::MatrixXd penalty = readFixture("ien_" + penalty_case + "_penalty.txt");
    // The shape of the fixture picks the penalty: a single column holds group ids, anything wider
    // is K itself, stored dense and made sparse here.
    if (penalty.cols() == 1) m.setup_group_penalty(groupIds(penalty), p);
    else m.setup_sparse_penalty(penalty.sparseView(), p);
}

Eigen::VectorXd descendingGrid(double hi, double lo, int L) {
    Eigen::VectorXd g(L);
    for (int k = 0; k < L; ++k) g(k) = hi * std::pow(lo / hi, k / (L - 1.0));
    return g;
}

}  // namespace

TEST(IenGaussian, PathsMatchTheAugmentedLassoAndTheElasticNet) {
    const Eigen::MatrixXd X = readFixture("ien_X.txt");
    const Eigen::VectorXd y = readFixture("ien_y.txt").col(0);
    const Eigen::VectorXd grid = readFixture("ien_lambda1.txt").col(0);
    for (const std::string penalty : {"groups", "banded", "singleton"}) {
        for (const std::string lambda2 : {"0.5", "5"}) {
            SCOPED_TRACE(penalty + ", lambda2 " + lambda2);
            ien_gaussian m;
            ien_gaussian::validate(X, y, std::stod(lambda2), grid);
            setPenalty(m, penalty, X.cols());
            m.preprocess(X, y);
            // Given ascending: solved in descending order all the same.
            m.solve(std::stod(lambda2), grid.reverse(), 100000, 1e-12, 0.0, 1.0, -1);
            const std::string tag = "ien_" + penalty + "_l" + lambda2;
            // The fixture grid is descending, so the reversed input must come back sorted into it,
            // and the columns of the path line up with the fixture's.
            EXPECT_EQ(m.lambdas(), grid);
            // The last three arguments of solve (0.0, 1.0, -1) leave the early stops without
            // effect here; a path cut short would hold padded columns and could not match the
            // fixtures.
            EXPECT_EQ(m.n_fitted(), grid.size());
            EXPECT_EQ(m.n_nonconverged(), 0);
            EXPECT_LT(matrixRelDiff(m.path(), readFixture(tag + "_path.txt")), 1e-7);
            EXPECT_LT(matrixRelDiff(m.coef(), readFixture(tag + "_coef.txt")), 1e-7);
            EXPECT_LT(matrixRelDiff(m.intercepts(), readFixture(tag + "_intercepts.txt")), 1e-7);
        }
    }
}

TEST(IenGaussian, RefusesBadInputWithItsMessages) {
    const zelk_test::CvData d = zelk_test::cvDesign(8, 3, 1);
    const Eigen::VectorXd grid = Eigen::Vector2d(0.5, 0.1);
    // Entry (2, 2) is never inserted, so an absent diagonal has to pass as zero; d0 alone decides
    // whether K is refused.
    auto diagonalK = [](double d0) {
        Sparse K(3, 3);
        K.insert(0, 0) = d0;
        K.insert(1, 1) = 1.0;
        return K;
    };
    const Eigen::MatrixXd wide_start = Eigen::MatrixXd::Zero(4, 1);
    const Eigen::MatrixXd empty_start = Eigen::MatrixXd::Zero(3, 0);
    // Runs the whole sequence up to solve, so the expected message may come from set_warm_start or
    // from solve. With p = 3, one start has a row too many and the other has no columns.
    auto solveWith = [&](const Eigen::MatrixXd& start) {
        ien_gaussian m;
        m.setup_group_penalty(Eigen::Vector3i(0, 1, 2), 3);
        m.preprocess(d.X, d.y);
        m.set_warm_start(start);
        m.solve(1.0, grid, 100, 1e-8, 0.0, 1.0, -1);
    };
    const std::string positive =
        "ien_gaussian: lambda1 values must be > 0 (the lambda1 = 0 backbone is ill-posed for p > n; see "
        "tikhonov_cv_svd)";
    const std::string contiguous = "ien_gaussian: group ids must be 0-based contiguous";
    // Each call is paired with its exact message. "(no matching exception)" marks input that must
    // be accepted: a diagonal of -1e-13 passes as rounding and -1e-11 does not, whereas lambda2
    // has no such slack and -1e-300 is refused. NaN in the grid must fail the positivity check
    // too. The closures hold references to the locals above, which have to outlive the loop below.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { ien_gaussian().setup_group_penalty(Eigen::Vector3i(0, 0, 2), 3); },
         contiguous + " (empty group id encountered)"},
        {[&] { ien_gaussian().setup_group_penalty(Eigen::Vector3i(0, -1, 1), 3); }, contiguous},
        {[&] { ien_gaussian().setup_group_penalty(Eigen::Vector2i(0, 1), 3); },
         "ien_gaussian: groups.size() != X.cols()"},
        {[&] { ien_gaussian().setup_group_penalty(Eigen::Vector3i(-1, -1, -1), 3); },
         "ien_gaussian: empty grouping"},
        {[&] { ien_gaussian().setup_group_penalty(Eigen::VectorXi(), 0); }, "ien_gaussian: empty grouping"},
        {[&] { ien_gaussian().setup_sparse_penalty(diagonalK(-1e-13), 3); }, "(no matching exception)"},
        {[&] { ien_gaussian().setup_sparse_penalty(diagonalK(-1e-11), 3); },
         "ien_gaussian: K has negative diagonal (not PSD)"},
        {[&] { ien_gaussian().setup_sparse_penalty(Sparse(3, 2), 3); },
         "ien_gaussian: K must be p x p, p being the number of columns of X"},
        {[&] { ien_gaussian::validate(d.X, d.y.head(7), 1.0, grid); }, "ien_gaussian: X.rows() != y.size()"},
        {[&] { ien_gaussian::validate(d.X.topRows(1), d.y.head(1), 1.0, grid); }, "ien_gaussian: need n >= 2"},
        {[&] { ien_gaussian::validate(d.X, d.y, -1e-300, grid); }, "ien_gaussian: lambda2 must be >= 0"},
        {[&] { ien_gaussian::validate(d.X, d.y, 1.0, Eigen::VectorXd()); }, "ien_gaussian: lambda1_grid is empty"},
        {[&] { ien_gaussian::validate(d.X, d.y, 1.0, Eigen::Vector3d(0.5, 0.1, 0.0)); }, positive},
        {[&] { ien_gaussian::validate(d.X, d.y, 1.0, Eigen::Vector2d(0.5, NAN)); }, positive},
        {[&] { solveWith(wide_start); },
         "ien_gaussian: warm-start matrix must be p x k (k >= 1) on the standardized/solver scale"},
        {[&] { solveWith(empty_start); },
         "ien_gaussian: warm-start matrix must be p x k (k >= 1) on the standardized/solver scale"},
        {[&] { ien_gaussian().set_num_threads(0); },
         "ien_gaussian::set_num_threads: n_threads must be a whole number from 1 to 1024. Got: 0."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The calls cannot be printed, so a failure is traced by its position in the table,
        // counted from 0.
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(thrownMessage<std::invalid_argument>(cases[i].first), cases[i].second);
    }
}

// A y without spread keeps its own unit as its scale: 4, the power of two
// nearest 3.25.
TEST(IenGaussian, ConstantResponseStopsAtTheSecondValue) {
    const zelk_test::CvData d = zelk_test::cvDesign(20, 4, 2);
    ien_gaussian m;
    m.setup_group_penalty(Eigen::Vector4i(0, 0, 1, 2), 4);
    m.preprocess(d.X, Eigen::VectorXd::Constant(20, 3.25));
    m.solve(1.0, descendingGrid(1.0, 0.01, 6), 1000, 1e-10, 1e-5, 0.999, -1);
    EXPECT_EQ(m.y_scale(), 4.0);
    // The deviance ratio is already 1 at the first value and cannot improve, yet the expected
    // count is 2 of the 6 values, not 1. The next check makes sure the support cap did not cause
    // the stop.
    EXPECT_EQ(m.n_fitted(), 2);
    EXPECT_FALSE(m.dfmax_reached());
    EXPECT_TRUE(m.path().isZero(0.0));
    // The minimum runs over all six entries, so the values after the stop must carry the ratio as
    // well.
    EXPECT_NEAR(m.dev_ratio().minCoeff(), 1.0, 1e-12);
    // Exact equality is possible because 3.25 / 4 = 0.8125 has no rounding error, nor has the way
    // back.
    EXPECT_EQ(m.intercepts(), Eigen::VectorXd::Constant(6, 3.25));
}

TEST(IenGaussian, SupportRuleStopsAtTheFirstNonZeroAndPadsTheRest) {
    const zelk_test::CvData d = zelk_test::cvDesign(30, 5, 3);
    // The grid starts high enough for the first solutions to be all zero, which the support rule
    // needs in order to have something to pass over.
    const Eigen::VectorXd grid = descendingGrid(200.0, 0.01, 15);
    ien_gaussian full;
    full.setup_group_penalty(Eigen::VectorXi::LinSpaced(5, 0, 4), 5);
    full.preprocess(d.X, d.y);
    full.solve(2.0, grid, 10000, 1e-12, 0.0, 1.0, -1);
    Eigen::Index first = 0;
    while (full.path().col(first).isZero(0.0)) ++first;
    // With first = 0 the capped fit would stop at its very first value, and the test could not
    // tell the rule from a fit that always stops there.
    ASSERT_GT(first, 0);

    ien_gaussian capped;
    capped.setup_group_penalty(Eigen::VectorXi::LinSpaced(5, 0, 4), 5);
    capped.preprocess(d.X, d.y);
    // A cap of 0 is a real limit that any non-zero coefficient exceeds, unlike the -1 above, which
    // sets none.
    capped.solve(2.0, grid, 10000, 1e-12, 0.0, 1.0, 0);
    EXPECT_TRUE(capped.dfmax_reached());
    // The value that breaks the cap is kept and counted. If first is 3, columns 0 to 3 are fitted
    // and columns 4 to 14 repeat column 3.
    EXPECT_EQ(capped.n_fitted(), first + 1);
    for (Eigen::Index k = 0; k < grid.size(); ++k) {
        const Eigen::Index source = std::min(k, first);
        // Compared exactly: up to the stop both fits take the same steps from the same data, so
        // the cap must not alter the numbers.
        EXPECT_EQ(capped.path().col(k), full.path().col(source)) << k;
        EXPECT_EQ(capped.dev_ratio()(k), full.dev_ratio()(source)) << k;
    }
}

TEST(IenGaussian, SweepBudgetAndWarmStarts) {
    const zelk_test::CvData d = zelk_test::cvDesign(25, 4, 4);
    const Eigen::VectorXd grid = descendingGrid(20.0, 1.0, 4);
    // Each call gives a preprocessed object with no warm start or earlier solution, so the solves
    // compared below share no state.
    auto fresh = [&] {
        ien_gaussian m;
        m.setup_group_penalty(Eigen::Vector4i(0, 1, 1, 2), 4);
        m.preprocess(d.X, d.y);
        return m;
    };

    // No budget: nothing moves from the start, every value counts.
    Eigen::MatrixXd start(4, 2);
    // Filled row by row, so the two starts are the columns (0.1, 0.3, 0, -1) and (-0.2, 0, 0.5,
    // 2).
    start << 0.1, -0.2, 0.3, 0.0, 0.0, 0.5, -1.0, 2.0;
    ien_gaussian m = fresh();
    m.set_warm_start(start);
    m.solve(1.0, grid, 0, 1e-8, 0.0, 1.0, -1);
    EXPECT_EQ(m.n_nonconverged(), 4);
    EXPECT_EQ(m.total_iterations(), 0);
    // Grid value k starts from column k, and values past the last column reuse it: here value 0
    // takes column 0 and values 1 to 3 take column 1.
    for (Eigen::Index k = 0; k < 4; ++k) EXPECT_TRUE(m.path().col(k).isApprox(start.col(std::min<Eigen::Index>(k, 1))));
    // The start was consumed by that solve.
    m.solve(1.0, grid, 0, 1e-8, 0.0, 1.0, -1);
    EXPECT_TRUE(m.path().isZero(0.0));

    // tol 0 never converges: each value spends the whole budget.
    m.solve(1.0, grid, 7, 0.0, 0.0, 1.0, -1);
    EXPECT_EQ(m.iterations(), Eigen::VectorXi::Constant(4, 7));
    // Four grid values of 7 sweeps each.
    EXPECT_EQ(m.total_iterations(), 28);
    EXPECT_EQ(m.n_nonconverged(), 4);

    // Started at its own solution, a solve converges in one full sweep.
    ien_gaussian cold = fresh();
    cold.solve(1.0, grid, 100000, 1e-13, 0.0, 1.0, -1);
    ien_gaussian warm = fresh();
    const Eigen::MatrixXd solution = cold.path();
    // One start column per grid value, so each value begins at its own solution rather than at its
    // neighbour's.
    warm.set_warm_start(solution);
    // The tolerance is looser than the 1e-13 of the cold solve, so the small changes left in the
    // first sweep already count as converged.
    warm.solve(1.0, grid, 100000, 1e-10, 0.0, 1.0, -1);
    EXPECT_EQ(warm.iterations(), Eigen::VectorXi::Ones(4));
    EXPECT_LT(matrixRelDiff(warm.path(), cold.path()), 1e-10);
}

// A column that is constant on the fitted rows and carries no quadratic
// penalty of its own (a zero diagonal in K, or lambda2 = 0) has a zero
// denominator in its update: it stays at 0 and the rest of the path is as if
// the column were absent.
TEST(IenGaussian, ConstantColumnWithoutCurvatureStaysAtZero) {
    zelk_test::CvData d = zelk_test::cvDesign(30, 4, 5);
    // Centring turns this column into zeros, so the data add nothing to its denominator and the
    // quadratic penalty is all that could.
    d.X.col(2).setConstant(1.0);
    const Eigen::VectorXd grid = descendingGrid(30.0, 0.05, 10);
    // A difference penalty on the first two columns and a ridge on the last;
    // the constant column 2 is left out of K altogether.
    auto penalty = [](int p, int last) {
        // The quadratic form is (b0 - b1)^2 + b_last^2. Called with (4, 3) it leaves index 2
        // empty; called with (3, 2) it is the same penalty once that column is dropped.
        Sparse K(p, p);
        K.insert(0, 0) = 1.0;
        K.insert(1, 1) = 1.0;
        K.insert(last, last) = 1.0;
        K.insert(0, 1) = -1.0;
        K.insert(1, 0) = -1.0;
        return K;
    };
    const Sparse K = penalty(4, 3);
    // At 0 no column has a quadratic penalty; at 2 column 2 alone lacks one, through its empty
    // diagonal in K.
    for (const double lambda2 : {0.0, 2.0}) {
        SCOPED_TRACE(lambda2);
        ien_gaussian m;
        m.setup_sparse_penalty(K, 4);
        m.preprocess(d.X, d.y);
        m.solve(lambda2, grid, 100000, 1e-12, 0.0, 1.0, -1);
        // A division by the zero denominator would give NaN or infinity, and the shared residual
        // would spread it to the other columns.
        EXPECT_TRUE(m.path().allFinite());
        EXPECT_TRUE(m.coef().row(2).isZero(0.0));
        EXPECT_TRUE(m.intercepts().allFinite());

        Eigen::MatrixXd X3(30, 3);
        X3 << d.X.col(0), d.X.col(1), d.X.col(3);
        ien_gaussian without;
        without.setup_sparse_penalty(penalty(3, 2), 3);
        without.preprocess(X3, d.y);
        without.solve(lambda2, grid, 100000, 1e-12, 0.0, 1.0, -1);
        Eigen::MatrixXd kept(3, grid.size());
        // Rows 0, 1 and 3 of the full fit correspond to rows 0, 1 and 2 of the fit without the
        // constant column.
        kept << m.coef().row(0), m.coef().row(1), m.coef().row(3);
        EXPECT_LT(matrixRelDiff(kept, without.coef()), 1e-9);
    }
}
