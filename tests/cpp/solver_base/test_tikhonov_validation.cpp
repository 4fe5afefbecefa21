/*
 * Tests the check a Tikhonov matrix must pass before a solver uses it: square, finite, symmetric
 * and positive semi-definite within a tolerance. The first test runs a table of matrices, each
 * with its exact message or none. The second follows an accepted matrix with slightly changed
 * ones, because an earlier acceptance must not carry over to other values or to a stricter
 * tolerance. The calls in that test therefore depend on their order.
 */
#include <gtest/gtest.h>

#include <Eigen/SparseCore>
#include <limits>
#include <stdexcept>
#include <string>

#include "solver_base/thrown_message.h"
#include "solvers/base/tikhonov_validation.h"

using zelk::tsolvers::ad::solver_utils::tikhonov::validateTikhonovK;
using zelk_test::thrownMessage;

TEST(TikhonovValidation, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string not_psd =
        "TIKNET_Solver: Tikhonov matrix is not positive semi-definite within tolerance (LDLT pivot "
        "below the -tol bound).";
    Eigen::MatrixXd gram = Eigen::MatrixXd::Random(3, 5);
    // The 5x5 product has rank 3, so two eigenvalues are 0 and rounding may push pivots slightly
    // below it; the tolerance has to absorb that. eval() completes the product before gram, which
    // is also its input, is resized.
    gram = (gram.transpose() * gram).eval();  // PSD of rank 3
    struct Case {
        Eigen::MatrixXd K;
        std::string message;  // empty: accepted
    };
    // The symmetry bound grows with the size of the entries: at 1e6 and 1e-10 it is about 1e-4, so
    // a difference of 5e-5 passes and 2e-4 is refused. The matrix with both an asymmetry and a NaN
    // is reported as non-finite, so that check comes before symmetry. Empty and zero matrices are
    // accepted.
    const Case cases[] = {
        {(Eigen::MatrixXd(2, 2) << 1, 0.5, 0.5, 1).finished(), ""},
        {gram, ""},
        {Eigen::MatrixXd::Zero(2, 2), ""},
        {Eigen::MatrixXd(0, 0), ""},
        {(Eigen::MatrixXd(2, 2) << 1e6, 0.5, 0.5 + 5e-5, 1e6).finished(), ""},
        {(Eigen::MatrixXd(2, 2) << 1, 0.5, 0.4, 1).finished(),
         "TIKNET_Solver: Tikhonov matrix is not symmetric within tolerance at (1, 0)."},
        {(Eigen::MatrixXd(2, 2) << 1e6, 0.5, 0.5 + 2e-4, 1e6).finished(),
         "TIKNET_Solver: Tikhonov matrix is not symmetric within tolerance at (1, 0)."},
        {(Eigen::MatrixXd(2, 2) << 1, 2, 2, 1).finished(), not_psd},
        {(Eigen::MatrixXd(3, 3) << 2, 0, 0, 0, -1e-3, 0, 0, 0, 2).finished(), not_psd},
        {(Eigen::MatrixXd(2, 2) << 1, 0.5, 0.4, nan).finished(),
         "TIKNET_Solver: Tikhonov matrix has a non-finite entry at (1, 1)."},
        {(Eigen::MatrixXd(2, 2) << 1, inf, 0, 1).finished(),
         "TIKNET_Solver: Tikhonov matrix has a non-finite entry at (0, 1)."},
        {Eigen::MatrixXd::Identity(2, 3),
         "TIKNET_Solver: Tikhonov matrix must be square; got 2x3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Eigen::SparseMatrix<double> K = c.K.sparseView();
        const Eigen::SparseMatrix<double> before = K;
        if (c.message.empty()) {
            EXPECT_NO_THROW(validateTikhonovK(K, "TIKNET_Solver", 1e-10));
        } else {
            EXPECT_EQ(thrownMessage<std::invalid_argument>(
                          [&] { validateTikhonovK(K, "TIKNET_Solver", 1e-10); }),
                      c.message);
        }
        // The matrix must come out with its values unchanged. Non-finite cases are left out, as
        // NaN never equals itself.
        if (c.K.allFinite()) EXPECT_EQ(Eigen::MatrixXd(K), Eigen::MatrixXd(before));
    }
}

TEST(TikhonovValidation, OnlyTheVeryKLastAcceptedSkipsTheCheck) {
    // A block of a group-centring matrix, whose eigenvalue 0 sits right at
    // the tolerance, and changes of it each of which must be caught although
    // it follows an accepted K of the same structure.
    Eigen::MatrixXd centring = Eigen::MatrixXd::Identity(3, 3) - Eigen::MatrixXd::Constant(3, 3, 1.0 / 3.0);
    const Eigen::SparseMatrix<double> accepted = centring.sparseView();
    Eigen::MatrixXd indefinite = centring;
    // The last LDLT pivot drops from 0 to about -1e-6, which is within a tolerance of 1e-3 but far
    // outside 1e-10. The same matrix can thus serve as accepted and as refused.
    indefinite(1, 1) -= 1e-6;
    Eigen::MatrixXd asymmetric = centring;
    // Changes one triangle and leaves (0, 2) alone, so the pair differs by 1e-3.
    asymmetric(2, 0) += 1e-3;
    Eigen::MatrixXd infinite = centring;
    infinite(0, 0) = std::numeric_limits<double>::infinity();
    const std::string not_psd =
        "TCDTIKNET_Solver: Tikhonov matrix is not positive semi-definite within tolerance (LDLT pivot "
        "below the -tol bound).";
    struct Case {
        Eigen::MatrixXd K;
        double tol;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {centring, 1e-10, ""},
        {indefinite, 1e-3, ""},
        {indefinite, 1e-10, not_psd},
        {asymmetric, 1e-10, "TCDTIKNET_Solver: Tikhonov matrix is not symmetric within tolerance at (2, 0)."},
        {infinite, 1e-10, "TCDTIKNET_Solver: Tikhonov matrix has a non-finite entry at (0, 0)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Accepted first, then the case: only the case's own check decides.
        EXPECT_NO_THROW(validateTikhonovK(accepted, "TCDTIKNET_Solver", 1e-10));
        const Eigen::SparseMatrix<double> K = c.K.sparseView();
        // Both matrices store 9 entries, so a shortcut that compared just the structure would take
        // the changed matrix for the accepted one.
        EXPECT_EQ(K.nonZeros(), accepted.nonZeros());
        if (c.message.empty()) {
            EXPECT_NO_THROW(validateTikhonovK(K, "TCDTIKNET_Solver", c.tol));
        } else {
            EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { validateTikhonovK(K, "TCDTIKNET_Solver", c.tol); }),
                      c.message);
        }
    }
    // Accepted at a loose tolerance does not vouch for a strict one.
    const Eigen::SparseMatrix<double> slightly_indefinite = indefinite.sparseView();
    // This makes the slightly indefinite matrix itself the last one accepted, so in the next call
    // nothing but the tolerance differs.
    EXPECT_NO_THROW(validateTikhonovK(slightly_indefinite, "TCDTIKNET_Solver", 1e-3));
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { validateTikhonovK(slightly_indefinite, "TCDTIKNET_Solver", 1e-10); }),
              not_psd);
    // The same values stored uncompressed are checked afresh, and pass.
    Eigen::SparseMatrix<double> uncompressed = accepted;
    // Room for 4 entries in columns that hold 3 leaves gaps between them, which puts the matrix in
    // uncompressed mode. Code that walks the value array as one dense run would read those gaps.
    uncompressed.reserve(Eigen::VectorXi::Constant(3, 4));
    // Stops the test if the reserve did not have that effect, since the call below would then
    // repeat the compressed case.
    ASSERT_FALSE(uncompressed.isCompressed());
    EXPECT_NO_THROW(validateTikhonovK(uncompressed, "TCDTIKNET_Solver", 1e-10));
}
