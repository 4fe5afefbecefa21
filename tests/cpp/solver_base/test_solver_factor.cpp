/*
 * Checks the triangular factor R of the active columns, for which R^T R equals X_A^T X_A. Columns
 * enter through admit, which calls updateR and commits the result only if the column passes; they
 * leave through downdateR, with the matching entry erased from active_set_. The helpers rebuild
 * the Gram matrix from active_set_, so its order must stay that of the factor's columns. The last
 * test feeds such a factor to the two triangular solves and compares them with dense solves.
 */
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <Eigen/QR>
#include <algorithm>
#include <limits>
#include <vector>

#include "solver_base/probe_solver.h"

using zelk_test::ProbeSolver;
using zelk_test::Problem;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// How every solver admits column j: keep the grown factor, or restore the
// reported size, drop the column and leave the factor as it was.
bool admit(ProbeSolver& solver, std::size_t j, double threshold = kEps) {
    const std::int32_t saved = solver.R_size_;
    Eigen::MatrixXd grown = solver.updateR(solver.getColumn(j), threshold);
    // updateR reports through R_size_: with two active columns an accepted one makes it 3, a
    // refused one leaves it at 2, the present length of active_set_. The comparison therefore has
    // to come before push_back.
    if (solver.R_size_ == static_cast<std::int32_t>(solver.active_set_.size())) {
        solver.R_size_ = saved;
        solver.dropped_.push_back(j);
        return false;
    }
    solver.R_ = grown;
    solver.active_set_.push_back(j);
    return true;
}

// Columns are laid out in admission order, not by index. getColumn counts through X first and then
// D, so with six X columns index 7 is the second dummy.
Eigen::MatrixXd activeColumns(const ProbeSolver& solver) {
    Eigen::MatrixXd XA(solver.getColumn(0).size(),
                       static_cast<Eigen::Index>(solver.active_set_.size()));
    for (std::size_t i = 0; i < solver.active_set_.size(); ++i) {
        XA.col(static_cast<Eigen::Index>(i)) = solver.getColumn(solver.active_set_[i]);
    }
    return XA;
}

// max |R^T R - X_A^T X_A| relative to the largest Gram entry, reading only
// the upper triangle of R.
double gramError(const ProbeSolver& solver) {
    const Eigen::MatrixXd XA = activeColumns(solver);
    const Eigen::MatrixXd gram = XA.transpose() * XA;
    const Eigen::MatrixXd upper = solver.R_.triangularView<Eigen::Upper>();
    // Dividing by the largest Gram entry makes the tolerance independent of the data's scale; it
    // needs at least one active column that is not zero.
    return (upper.transpose() * upper - gram).cwiseAbs().maxCoeff() / gram.cwiseAbs().maxCoeff();
}

double strictlyLowerMagnitude(const Eigen::MatrixXd& R) {
    const Eigen::MatrixXd lower = R.triangularView<Eigen::StrictlyLower>();
    // maxCoeff may not be called on an empty matrix, so that case returns first.
    return lower.size() == 0 ? 0.0 : lower.cwiseAbs().maxCoeff();
}

}  // namespace

TEST(SolverFactor, UpdatesAndDowndatesKeepTheGramMatrix) {
    Problem data = Problem::random(30, 6, 3);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    for (std::size_t j : {4u, 0u, 7u, 2u, 8u, 5u}) {
        ASSERT_TRUE(admit(solver, j));
        EXPECT_EQ(solver.R_size_, static_cast<std::int32_t>(solver.active_set_.size()));
        EXPECT_LE(gramError(solver), 1e-12);
        EXPECT_EQ(strictlyLowerMagnitude(solver.R_), 0.0);
    }
    const auto removeAt = [&](std::size_t k) {
        // k is a position in active_set_, not a column index. Both lines must use the same k, or
        // factor and set go out of step.
        solver.R_ = ProbeSolver::downdateR(solver.R_, k, solver.eps_);
        solver.active_set_.erase(solver.active_set_.begin() + static_cast<std::ptrdiff_t>(k));
    };
    removeAt(1);  // column 0, from the middle: rotations
    EXPECT_EQ(solver.R_.rows(), 5);
    EXPECT_LE(gramError(solver), 1e-12);
    // Rotations cancel the entries below the diagonal only up to rounding, hence a tolerance where
    // plain growth gave exact zeros.
    EXPECT_LE(strictlyLowerMagnitude(solver.R_), 1e-12);

    const Eigen::MatrixXd before_last = solver.R_;
    removeAt(4);  // the last column: no rotation, the leading block
    EXPECT_EQ(solver.R_, before_last.topLeftCorner(4, 4));

    removeAt(0);
    removeAt(0);
    EXPECT_EQ(solver.R_.rows(), 2);
    EXPECT_LE(gramError(solver), 1e-12);
    ASSERT_TRUE(admit(solver, 1));  // growing again after downdates
    EXPECT_LE(gramError(solver), 1e-12);

    const Eigen::MatrixXd one = Eigen::MatrixXd::Constant(1, 1, 3.0);
    EXPECT_EQ(ProbeSolver::downdateR(one, 0, kEps).size(), 0);
}

TEST(SolverFactor, RotationAtOrBelowTheThresholdWritesTheThreshold) {
    // Removing column 0 leaves a 2 x 1 block whose rotation radius is 0.
    Eigen::MatrixXd R(2, 2);
    R << 1.0, 0.0, 0.0, 0.0;
    // The column that remains is (0, 0), so its radius sqrt(0 + 0) lies below 0.25 and the
    // diagonal becomes 0.25, not a zero that a triangular solve would divide by.
    const Eigen::MatrixXd reduced = ProbeSolver::downdateR(R, 0, 0.25);
    ASSERT_EQ(reduced.rows(), 1);
    EXPECT_EQ(reduced(0, 0), 0.25);
}

TEST(SolverFactor, CollinearColumnIsRefusedAndLeavesTheFactor) {
    Problem data = Problem::random(20, 5, 1);
    data.X.col(3) = data.X.col(1);
    data.X.col(4) = 2.0 * data.X.col(0) - data.X.col(1);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());

    Eigen::VectorXd zero = Eigen::VectorXd::Zero(20);
    const Eigen::MatrixXd first = solver.updateR(zero, kEps);
    EXPECT_EQ(first, Eigen::MatrixXd::Zero(1, 1));  // no test for the first column
    EXPECT_EQ(solver.R_size_, 1);

    ASSERT_TRUE(admit(solver, 1));
    ASSERT_TRUE(admit(solver, 0));
    const Eigen::MatrixXd factor = solver.R_;
    // Called without admit so that the refused result can be read: it is still 3 x 3, with the
    // threshold as its last diagonal entry.
    const Eigen::MatrixXd grown = solver.updateR(solver.getColumn(3), kEps);
    EXPECT_EQ(solver.R_size_, 2);
    EXPECT_EQ(grown(2, 2), kEps);
    EXPECT_EQ(grown.topLeftCorner(2, 2), factor);

    solver.R_size_ = 2;
    EXPECT_FALSE(admit(solver, 3));
    // Column 4 is 2 * x0 - x1, so what is left after projection is rounding noise and not an exact
    // zero; the threshold is raised above kEps to cover it.
    EXPECT_FALSE(admit(solver, 4, 1e-10));  // in the span, not a copy
    EXPECT_EQ(solver.R_, factor);
    EXPECT_EQ(solver.R_size_, 2);
    EXPECT_EQ(solver.active_set_, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(solver.dropped_, (std::vector<std::size_t>{3, 4}));
    EXPECT_TRUE(admit(solver, 5));
}

TEST(SolverFactor, TriangularSolvesAgreeWithDenseSolves) {
    Problem data = Problem::random(25, 5, 2);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    for (std::size_t j : {3u, 6u, 0u, 1u}) ASSERT_TRUE(admit(solver, j));
    const Eigen::MatrixXd upper = solver.R_.triangularView<Eigen::Upper>();
    std::srand(5);
    const Eigen::VectorXd b = Eigen::VectorXd::Random(4);
    EXPECT_TRUE(ProbeSolver::backsolve(solver.R_, b).isApprox(upper.fullPivLu().solve(b), 1e-12));
    EXPECT_TRUE(ProbeSolver::backsolveT(solver.R_, b)
                    .isApprox(upper.transpose().fullPivLu().solve(b), 1e-12));

    // Only the upper triangle is read.
    Eigen::MatrixXd with_garbage = solver.R_;
    with_garbage.triangularView<Eigen::StrictlyLower>().setConstant(7.0);
    EXPECT_EQ(ProbeSolver::backsolve(with_garbage, b), ProbeSolver::backsolve(solver.R_, b));
    EXPECT_EQ(ProbeSolver::backsolveT(with_garbage, b), ProbeSolver::backsolveT(solver.R_, b));

    // The normal equations through both solves give the least-squares fit.
    const Eigen::MatrixXd XA = activeColumns(solver);
    // With R^T R b = X_A^T y, the inner solve gives z from R^T z = X_A^T y and the outer one b
    // from R b = z. The order cannot be swapped.
    const Eigen::VectorXd normal = ProbeSolver::backsolve(
        solver.R_, ProbeSolver::backsolveT(solver.R_, XA.transpose() * data.y));
    EXPECT_TRUE(normal.isApprox(XA.colPivHouseholderQr().solve(data.y), 1e-10));

    const Eigen::MatrixXd empty(0, 0);
    // With no active columns the right-hand side comes back unchanged, whatever its length.
    EXPECT_EQ(ProbeSolver::backsolve(empty, b), b);
    EXPECT_EQ(ProbeSolver::backsolveT(empty, b), b);
}
