// The decompositions that stop at the user's interrupt give, on every shape
// and kind of matrix their callers hand them, exactly the bits of the Eigen
// classes whose arithmetic they repeat; and an armed interrupt stops each of
// them before it has a result.
#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ml/cholesky.h"
#include "ml/householder_qr.h"
#include "ml/jacobi_svd.h"
#include "ml/random_matrix.h"
#include "ml/symmetric_eigen.h"
#include "support/interrupt_probe.h"

namespace {

namespace dec = zelk::ml_methods::decompositions;
using zelk_test::gaussian;
using zelk_test::ProbeInstalled;
using zelk_test::UserInterrupt;

bool sameBits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() && (a.array() == b.array()).all();
}

// Gaussian factors of rank r with a spread spectrum.
Eigen::MatrixXd lowRank(Eigen::Index n, Eigen::Index p, Eigen::Index r, unsigned seed) {
    Eigen::MatrixXd left = gaussian(n, r, seed);
    left *= Eigen::VectorXd::LinSpaced(r, 2.0 * static_cast<double>(r), 1.0).asDiagonal();
    return left * gaussian(r, p, seed + 1);
}

// Offsets and scales that differ by column, as in unstandardized data.
Eigen::MatrixXd unevenColumns(Eigen::Index n, Eigen::Index p, unsigned seed) {
    Eigen::MatrixXd X = gaussian(n, p, seed);
    for (Eigen::Index j = 0; j < p; ++j) X.col(j) = X.col(j) * (1.0 + 3.0 * j) + Eigen::VectorXd::Constant(n, 5.0 - j);
    return X;
}

struct Matrix {
    std::string name;
    Eigen::MatrixXd A;
};

// Tall, wide and square; enough columns (48) for the reflectors to go by
// blocks, and fewer; rank-deficient, zero, one row or column, repeated
// columns and tiny values.
std::vector<Matrix> svdCases() {
    Eigen::MatrixXd repeated = gaussian(40, 6, 7);
    repeated.col(3) = repeated.col(1);
    repeated.col(5).setZero();
    return {{"tall", gaussian(60, 20, 1)},
            {"wide", gaussian(20, 60, 2)},
            {"square", unevenColumns(30, 30, 3)},
            {"tall with blocks of reflectors", unevenColumns(130, 70, 4)},
            {"wide with blocks of reflectors", gaussian(60, 150, 5)},
            {"square with blocks of reflectors", gaussian(64, 64, 6)},
            {"low rank", lowRank(90, 55, 7, 8)},
            {"repeated and zero columns", repeated},
            {"zero", Eigen::MatrixXd::Zero(7, 4)},
            {"one row", gaussian(1, 9, 9)},
            {"one column", gaussian(9, 1, 10)},
            {"one entry", Eigen::MatrixXd::Constant(1, 1, -3.0)},
            {"tiny values", gaussian(25, 12, 11) * 1e-300}};
}

TEST(InterruptibleDecompositions, TheThinSvdIsEigensJacobiSvdBitForBit) {
    for (const Matrix& c : svdCases()) {
        SCOPED_TRACE(c.name);
        const Eigen::JacobiSVD<Eigen::MatrixXd> eigen(c.A, Eigen::ComputeThinU | Eigen::ComputeThinV);
        const dec::ThinSvd ours = dec::thinJacobiSvd(c.A);
        EXPECT_TRUE(sameBits(ours.U, eigen.matrixU()));
        EXPECT_TRUE(sameBits(ours.S, eigen.singularValues()));
        EXPECT_TRUE(sameBits(ours.V, eigen.matrixV()));
    }
}

// The randomised SVD's range: tall, with fewer columns than a block of
// reflectors (48), exactly one block, and more than two; square and wide too.
TEST(InterruptibleDecompositions, TheHouseholderQrAndItsQAreEigensBitForBit) {
    const std::vector<Matrix> cases = {{"tall, few columns", gaussian(90, 13, 31)},
                                       {"tall, one block", unevenColumns(120, 48, 32)},
                                       {"tall, blocks", gaussian(300, 110, 33)},
                                       {"low rank", lowRank(150, 60, 5, 34)},
                                       {"square", gaussian(64, 64, 35)},
                                       {"wide", gaussian(50, 120, 36)},
                                       {"one column", gaussian(9, 1, 37)}};
    for (const Matrix& c : cases) {
        SCOPED_TRACE(c.name);
        const Eigen::HouseholderQR<Eigen::MatrixXd> eigen(c.A);
        const Eigen::MatrixXd eigen_q =
            eigen.householderQ() * Eigen::MatrixXd::Identity(c.A.rows(), std::min(c.A.rows(), c.A.cols()));
        zelk::utils::interrupt::WorkCheckpoint interrupt;
        Eigen::MatrixXd ours = c.A;
        Eigen::VectorXd coeffs;
        dec::householderQrInPlace(ours, coeffs, interrupt);
        EXPECT_TRUE(sameBits(ours, eigen.matrixQR()));
        EXPECT_TRUE(sameBits(coeffs, eigen.hCoeffs()));
        Eigen::MatrixXd q = Eigen::MatrixXd::Identity(c.A.rows(), std::min(c.A.rows(), c.A.cols()));
        dec::applyHouseholderQ(ours, coeffs, q, interrupt);
        EXPECT_TRUE(sameBits(q, eigen_q));
    }
}

std::vector<Matrix> symmetricCases() {
    const Eigen::MatrixXd g = gaussian(80, 80, 12);
    const Eigen::MatrixXd tall = gaussian(100, 30, 13);
    Eigen::MatrixXd lower_only = (g + g.transpose()).topLeftCorner(20, 20);
    lower_only.triangularView<Eigen::StrictlyUpper>().setConstant(1e300);
    return {{"one row", Eigen::MatrixXd::Constant(1, 1, 2.5)},
            {"two rows", (g + g.transpose()).topLeftCorner(2, 2)},
            {"three rows", (g + g.transpose()).topLeftCorner(3, 3)},
            {"indefinite", g + g.transpose()},
            {"Gram matrix", tall.transpose() * tall},
            {"rank-deficient kernel", lowRank(60, 9, 4, 14) * lowRank(60, 9, 4, 14).transpose()},
            {"diagonal", Eigen::VectorXd::LinSpaced(12, 3.0, -2.0).asDiagonal()},
            {"identity", Eigen::MatrixXd::Identity(15, 15)},
            {"zero", Eigen::MatrixXd::Zero(6, 6)},
            {"upper triangle ignored", lower_only}};
}

TEST(InterruptibleDecompositions, TheSymmetricEigendecompositionIsEigensBitForBit) {
    for (const Matrix& c : symmetricCases()) {
        SCOPED_TRACE(c.name);
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(c.A);
        const dec::SymmetricEigen ours = dec::symmetricEigen(c.A);
        ASSERT_EQ(ours.converged, eigen.info() == Eigen::Success);
        EXPECT_TRUE(sameBits(ours.values, eigen.eigenvalues()));
        EXPECT_TRUE(sameBits(ours.vectors, eigen.eigenvectors()));
    }
}

// Positive definite Gram matrices below, at and above the size where the
// factorisation goes by blocks, a singular one (which LLT refuses and LDLT
// factors with a zero pivot), an indefinite one, and two that LDLT refuses
// too: a zero pivot over a column that is not zero, and a zero diagonal.
std::vector<Matrix> choleskyCases() {
    const auto gram = [](Eigen::Index m, Eigen::Index k, unsigned seed, double ridge) {
        const Eigen::MatrixXd A = gaussian(m, k, seed);
        Eigen::MatrixXd G = A * A.transpose();
        G.diagonal().array() += ridge;
        return G;
    };
    Eigen::MatrixXd zero_pivot = Eigen::MatrixXd::Zero(3, 3);
    zero_pivot(0, 0) = 1.0;
    zero_pivot(2, 1) = 1.0;
    Eigen::MatrixXd zero_diagonal = Eigen::MatrixXd::Zero(2, 2);
    zero_diagonal(1, 0) = 1.0;
    return {{"small", gram(5, 8, 15, 0.1)},
            {"just unblocked", gram(31, 40, 16, 0.5)},
            {"just blocked", gram(32, 40, 17, 0.5)},
            {"blocked", gram(300, 320, 18, 1.0)},
            {"singular", gram(70, 20, 19, 0.0)},
            {"indefinite", gaussian(40, 40, 20) + gaussian(40, 40, 20).transpose()},
            {"zero pivot over a column that is not zero", zero_pivot},
            {"zero diagonal", zero_diagonal},
            {"one row", Eigen::MatrixXd::Constant(1, 1, 4.0)}};
}

TEST(InterruptibleDecompositions, TheCholeskyFactorsAndSolvesAreEigensBitForBit) {
    for (const Matrix& c : choleskyCases()) {
        SCOPED_TRACE(c.name);
        const Eigen::VectorXd rhs = gaussian(c.A.rows(), 1, 21);

        Eigen::MatrixXd eigen_llt_matrix = c.A;
        const Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> eigen_llt(eigen_llt_matrix);
        Eigen::MatrixXd ours_llt = c.A;
        const bool llt_ok = dec::lltInPlace(ours_llt);
        ASSERT_EQ(llt_ok, eigen_llt.info() == Eigen::Success);
        if (llt_ok) {
            EXPECT_TRUE(sameBits(ours_llt.triangularView<Eigen::Lower>().toDenseMatrix(),
                                 eigen_llt_matrix.triangularView<Eigen::Lower>().toDenseMatrix()));
            // Into a vector, as the ridge solver takes it: a matrix takes
            // another triangular solve.
            const Eigen::VectorXd expected = eigen_llt.solve(rhs);
            EXPECT_TRUE(sameBits(dec::lltSolve(ours_llt, rhs), expected));
        }

        Eigen::MatrixXd eigen_ldlt_matrix = c.A;
        const Eigen::LDLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> eigen_ldlt(eigen_ldlt_matrix);
        Eigen::MatrixXd ours_ldlt = c.A;
        const dec::Ldlt factor = dec::ldltInPlace(ours_ldlt);
        ASSERT_EQ(factor.ok, eigen_ldlt.info() == Eigen::Success);
        EXPECT_TRUE(factor.transpositions.indices() == eigen_ldlt.transpositionsP().indices());
        if (factor.ok) {
            EXPECT_TRUE(sameBits(ours_ldlt.triangularView<Eigen::Lower>().toDenseMatrix(),
                                 eigen_ldlt_matrix.triangularView<Eigen::Lower>().toDenseMatrix()));
            const Eigen::VectorXd expected = eigen_ldlt.solve(rhs);
            EXPECT_TRUE(sameBits(dec::ldltSolve(ours_ldlt, factor, rhs), expected));
        }
    }
}

// Each is big enough to reach its first checkpoint long before its end, where
// an armed probe stops it.
TEST(InterruptibleDecompositions, AnArmedInterruptStopsEachBeforeItHasAResult) {
    const Eigen::MatrixXd tall = gaussian(400, 250, 22);
    const Eigen::MatrixXd wide = tall.transpose();
    const Eigen::MatrixXd square = tall.topRows(250);
    Eigen::MatrixXd gram = tall * tall.transpose();
    const struct {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"SVD of a tall matrix", [&] { dec::thinJacobiSvd(tall); }},
        {"SVD of a wide matrix", [&] { dec::thinJacobiSvd(wide); }},
        {"SVD of a square matrix", [&] { dec::thinJacobiSvd(square); }},
        {"Householder QR", [&] {
             Eigen::MatrixXd a = tall;
             Eigen::VectorXd coeffs;
             zelk::utils::interrupt::WorkCheckpoint interrupt;
             dec::householderQrInPlace(a, coeffs, interrupt);
         }},
        {"symmetric eigendecomposition", [&] { dec::symmetricEigen(gram); }},
        {"LLT", [&] {
             Eigen::MatrixXd G = gram;
             G.diagonal().array() += 1.0;
             dec::lltInPlace(G);
         }},
        {"LDLT", [&] {
             Eigen::MatrixXd G = gram;
             dec::ldltInPlace(G);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeInstalled installed;
        installed.armNow();
        EXPECT_THROW(c.run(), UserInterrupt);
    }
}

}  // namespace
