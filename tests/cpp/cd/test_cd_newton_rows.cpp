// The Newton step of a folded Tikhonov net on a support far above the rows,
// where H is solved through the penalty's structure and the rows: from inside
// the orthant of its sign-held minimiser it lands on the dense closed form,
// also with dummy copies in the support that leave the penalty block singular,
// and with a penalty that couples every column (which the dense factor takes).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <vector>

#include "cd/cd_net_probe.h"
#include "cd/cd_reference_check.h"

namespace zelk_test {
namespace {

TEST(CdNewtonRows, LandsOnTheSignHeldMinimiserOnAFewRows) {
    constexpr int kRows = 4;
    constexpr int kReal = 80;
    struct Row {
        const char* what;
        bool gram;
        bool chain;                 // K a chain over all real columns, else the identity
        std::size_t copies;         // dummy copies of the first real columns in the support
    };
    for (const Row row : {Row{"identity, residual", false, false, 0},
                          Row{"identity, Gram", true, false, 0},
                          Row{"identity with copies, residual", false, false, 3},
                          Row{"identity with copies, Gram", true, false, 3},
                          Row{"chain with copies, residual", false, true, 2}}) {
        SCOPED_TRACE(row.what);
        Problem data = gaussianProblem(kRows, kReal, kReal, 11);
        Eigen::MatrixXd K = Eigen::MatrixXd::Identity(kReal, kReal);
        if (row.chain) {
            K *= 2.5;
            for (Eigen::Index j = 1; j < kReal; ++j) K(j, j - 1) = K(j - 1, j) = -1.0;
        }
        SolverOptions options = plainRunOptions();
        options.lambda2 = 0.5;
        options.fold_dummies = true;
        TikNetProbe probe(data.Xm, data.Dm, data.ym, Eigen::SparseMatrix<double>(K.sparseView()), options);
        probe.ensureCdState();
        probe.gram_mode_ = row.gram;

        std::vector<std::size_t> support;
        for (std::size_t j = 0; j < 70; ++j) support.push_back(j);
        for (std::size_t c = 0; c < row.copies; ++c) support.push_back(kReal + c);
        Eigen::MatrixXd Z(kRows, 2 * kReal);
        Z << data.Xm, data.Dm;
        const Eigen::MatrixXd Q = denseFoldedQ(K, kReal, options.lambda2);
        const Eigen::VectorXd y = data.ym;

        // The signs of the minimiser at lambda = 0 on the support, and the
        // minimiser with them held at a small lambda, checked to keep them.
        Eigen::VectorXd pattern = Eigen::VectorXd::Zero(Z.cols());
        for (const std::size_t j : support) pattern[static_cast<Eigen::Index>(j)] = 1.0;
        const Eigen::VectorXd free_signs = closedFormOnSigns(Z, y, Q, pattern, 0.0);
        const double lambda = 1e-6 * probe.lambdaMax();
        const Eigen::VectorXd target = closedFormOnSigns(Z, y, Q, free_signs, lambda);
        ASSERT_EQ(signPattern(target), signPattern(free_signs));

        TCDLASSO_Solver::CertifiedPoint point;
        point.lambda = lambda;
        point.support = support;
        for (const std::size_t j : support) point.beta.push_back(0.5 * target[static_cast<Eigen::Index>(j)]);
        probe.loadIterate(point);
        ASSERT_EQ(probe.gram_mode_, row.gram);
        ASSERT_TRUE(probe.newtonStepOnSigns(lambda, 1e-12));
        EXPECT_LE(maxAbs(probe.beta_cd_ - target), 1e-9 * std::max(1.0, maxAbs(target)));
    }
}

}  // namespace
}  // namespace zelk_test
