// The parts of a sparse component against independent computations: seeds
// from Python integers, ridge loadings from a least-squares problem on the
// augmented matrix, thresholds from a full sort, adjusted variances from
// Gram-Schmidt residuals.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "ml/random_matrix.h"
#include "selectors/variants/spca_components.h"
#include "solver_base/thrown_message.h"

namespace {

using namespace zelk::zelk_selector_methods::ad::zelk_spca;
using zelk_test::gaussian;
using zelk_test::thrownMessage;

// fmix32(s ^ (i + 0x9E3779B9 + (s << 6) + (s >> 2))) & 0x7FFFFFFF, computed
// with Python integers reduced modulo 2^32.
TEST(SpcaComponents, ComponentSeedsMatchIndependentMixing) {
    const struct { int seed; std::int32_t expected[4]; } cases[] = {
        {0, {315240206, 379648363, 876747707, 1837227731}},
        {1, {965019569, 1136411094, 895259726, 841114902}},
        {42, {369270661, 1678105191, 973214365, 806577000}},
        {2147483647, {1903302238, 289802310, 1073948652, 931518951}},
        {-7, {-1, -1, -1, -1}},
    };
    for (const auto& c : cases)
        for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(componentSeed(c.seed, i), c.expected[i]) << c.seed << " " << i;
}

// argmin ||z - X_S b||^2 + lambda ||b||^2 as the least-squares solution of
// [X_S; sqrt(lambda) I] b = [z; 0], by column-pivoted QR.
Eigen::VectorXd augmentedRidge(const Eigen::MatrixXd& X_S, const Eigen::VectorXd& z, double lambda) {
    const Eigen::Index n = X_S.rows(), k = X_S.cols();
    Eigen::MatrixXd A(n + k, k);
    A << X_S, std::sqrt(lambda) * Eigen::MatrixXd::Identity(k, k);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n + k);
    rhs.head(n) = z;
    return A.colPivHouseholderQr().solve(rhs);
}

// Both the tall (normal equations) and the wide (dual) form, and an active
// set out of order so that every coefficient must land on its own row.
TEST(SpcaComponents, ActiveSetLoadingIsTheNormalisedRidgeFit) {
    const struct { Eigen::Index n; std::vector<std::int64_t> S; double lambda; } cases[] = {
        {30, {7, 2, 4}, 0.5},
        {30, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 1e-6},
        {5, {11, 0, 3, 8, 5, 9, 1, 6}, 0.3},
    };
    for (const auto& c : cases) {
        const Eigen::MatrixXd X = gaussian(c.n, 12, 4);
        const Eigen::VectorXd z = gaussian(c.n, 1, 5).col(0);
        Eigen::MatrixXd X_S(c.n, static_cast<Eigen::Index>(c.S.size()));
        for (std::size_t j = 0; j < c.S.size(); ++j) X_S.col(static_cast<Eigen::Index>(j)) = X.col(c.S[j]);
        const Eigen::VectorXd b = augmentedRidge(X_S, z, c.lambda).normalized();

        Eigen::VectorXd v = Eigen::VectorXd::Constant(12, 9.0);  // stale values must go
        assembleActiveSetLoadings(X, z, c.S, c.lambda, 2, v);
        Eigen::VectorXd expected = Eigen::VectorXd::Zero(12);
        for (std::size_t j = 0; j < c.S.size(); ++j) expected(c.S[j]) = b(static_cast<Eigen::Index>(j));
        EXPECT_LT((v - expected).norm(), 1e-10) << "n = " << c.n;
        EXPECT_NEAR(v.norm(), 1.0, 1e-14);
    }
}

TEST(SpcaComponents, ActiveSetLoadingOfAnOrthogonalResponseStaysZero) {
    Eigen::MatrixXd X = Eigen::MatrixXd::Zero(4, 3);
    X(0, 0) = 1.0;
    X(1, 1) = 1.0;
    Eigen::VectorXd z = Eigen::VectorXd::Zero(4);
    z(2) = 1.0;
    Eigen::VectorXd v(3);
    assembleActiveSetLoadings(X, z, {0, 1}, 1e-6, 1, v);
    EXPECT_TRUE(v.isZero(0.0));
    EXPECT_FALSE(std::isnan(v.sum()));
}

TEST(SpcaComponents, ActiveSetLoadingRefusals) {
    const Eigen::MatrixXd X = gaussian(6, 4, 1);
    const Eigen::VectorXd z = gaussian(6, 1, 2).col(0);
    Eigen::VectorXd v(4), short_v(3);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { assembleActiveSetLoadings(X, z, {0, 4}, 0.1, 1, v); }),
              "ZelkSPCA::assembleActiveSetLoadings: active index 4 is outside [0, 4).");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { assembleActiveSetLoadings(X, z, {-1}, 0.1, 1, v); }),
              "ZelkSPCA::assembleActiveSetLoadings: active index -1 is outside [0, 4).");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { assembleActiveSetLoadings(X, z, {0}, 0.1, 1, short_v); }),
              "ZelkSPCA::assembleActiveSetLoadings: the loading column has length 3, expected 4.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { assembleActiveSetLoadings(X, z, {0}, -1.0, 1, v); }),
              "RidgeSolver::solve: lambda must be a finite number of at least 0. Got: -1.");
}

// The entries at or above the k-th largest magnitude, found by a full sort.
Eigen::VectorXd keptBySort(const Eigen::VectorXd& u, std::int64_t k) {
    std::vector<double> m(u.data(), u.data() + u.size());
    for (double& x : m) x = std::abs(x);
    std::sort(m.begin(), m.end(), std::greater<double>());
    const double d = m[static_cast<std::size_t>(k - 1)];
    Eigen::VectorXd v = Eigen::VectorXd::Zero(u.size());
    for (Eigen::Index j = 0; j < u.size(); ++j)
        if (std::abs(u(j)) >= d) v(j) = u(j);
    return v / v.norm();
}

TEST(SpcaComponents, ThresholdedLoadingKeepsTheLargestMagnitudes) {
    const struct { std::vector<double> u; std::int64_t k; std::int64_t kept; } cases[] = {
        {{0.1, -0.9, 0.3, 0.5, -0.2}, 3, 3},   // signs kept, -0.9 is the largest
        {{0.5, -0.5, 0.5, 0.1, 0.2}, 2, 3},    // a tie at the cut keeps all three
        {{0.4, 0.3, -0.2, 0.1}, 4, 4},         // k = p keeps everything
        {{0.0, 0.0, 0.7, 0.0}, 1, 1},
        {{0.0, 0.0, 0.7, 0.0}, 2, 1},          // the cut falls on the zeros
    };
    for (const auto& c : cases) {
        const Eigen::VectorXd u = Eigen::Map<const Eigen::VectorXd>(c.u.data(), static_cast<Eigen::Index>(c.u.size()));
        Eigen::VectorXd v = Eigen::VectorXd::Constant(u.size(), 5.0);
        assembleThresholdedLoadings(u, c.k, v);
        EXPECT_LT((v - keptBySort(u, c.k)).norm(), 1e-15) << "k = " << c.k;
        EXPECT_EQ(std::count_if(v.data(), v.data() + v.size(), [](double x) { return x != 0.0; }), c.kept)
            << "k = " << c.k;
    }
}

TEST(SpcaComponents, ThresholdedLoadingRefusals) {
    const Eigen::VectorXd u = Eigen::VectorXd::LinSpaced(4, 0.1, 0.4);
    Eigen::VectorXd v(4), short_v(3);
    const char* range = "ZelkSPCA::assembleThresholdedLoadings: k must lie in [1, 4]. Got: ";
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { assembleThresholdedLoadings(u, 0, v); }),
              std::string(range) + "0.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { assembleThresholdedLoadings(u, 5, v); }),
              std::string(range) + "5.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { assembleThresholdedLoadings(u, 1, short_v); }),
              "ZelkSPCA::assembleThresholdedLoadings: the loading column has length 3, expected 4.");
    Eigen::VectorXd bad = u;
    bad(2) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { assembleThresholdedLoadings(bad, 2, v); }),
              "ZelkSPCA::assembleThresholdedLoadings: the PCA loading is not finite.");
}

// Columns a loading leaves out are never read: an infinite one would turn the
// dense product into NaN.
TEST(SpcaComponents, SparseScoresSkipTheColumnsLeftOut) {
    Eigen::MatrixXd X = gaussian(7, 5, 8);
    Eigen::VectorXd v = Eigen::VectorXd::Zero(5);
    v(1) = 0.6;
    v(4) = -0.8;
    const Eigen::VectorXd dense = X * v;
    X.col(2).setConstant(std::numeric_limits<double>::infinity());
    EXPECT_LT((sparseScores(X, v) - dense).norm(), 1e-14);
    v(2) = std::numeric_limits<double>::quiet_NaN();  // a NaN loading is not left out
    EXPECT_TRUE(sparseScores(X, v).array().isNaN().all());
}

// Squared norms of the Gram-Schmidt residuals of Z's columns, in order.
Eigen::VectorXd residualSquares(const Eigen::MatrixXd& Z) {
    std::vector<Eigen::VectorXd> basis;
    Eigen::VectorXd out(Z.cols());
    for (Eigen::Index j = 0; j < Z.cols(); ++j) {
        Eigen::VectorXd r = Z.col(j);
        for (int pass = 0; pass < 2; ++pass)
            for (const Eigen::VectorXd& q : basis) r -= q.dot(r) * q;
        out(j) = r.squaredNorm();
        if (r.norm() > 1e-12 * (1.0 + Z.col(j).norm())) basis.push_back(r.normalized());
    }
    return out;
}

// Score 2 adds nothing to the span of the earlier ones, as an empty component
// or one that repeats an earlier score; score 3 must still count all of its
// own part.
TEST(SpcaComponents, AdjustedVarianceIsTheUnexplainedPartOfEachScore) {
    const Eigen::Index n = 25;
    Eigen::MatrixXd X = gaussian(n, 8, 11);
    X.rowwise() -= X.colwise().mean();
    Eigen::MatrixXd V = Eigen::MatrixXd::Zero(8, 4);
    V.col(0) = gaussian(8, 1, 12).col(0).normalized();
    V.col(1) = (V.col(0) + 0.5 * gaussian(8, 1, 13).col(0)).normalized();  // correlated with the first
    V(5, 3) = 1.0;
    for (const double repeat : {0.0, -2.0}) {
        V.col(2) = repeat * V.col(0);
        ZelkSPCAResult result;
        result.Z = X * V;
        adjustExplainedVariance(result, X);

        const Eigen::VectorXd expected = residualSquares(result.Z) / static_cast<double>(n - 1);
        EXPECT_LT((result.adjusted_ev - expected).cwiseAbs().maxCoeff(), 1e-12 * expected.maxCoeff()) << repeat;
        EXPECT_LT(result.adjusted_ev(2), 1e-20 * expected.maxCoeff()) << repeat;
        EXPECT_LT(result.adjusted_ev(1), result.Z.col(1).squaredNorm() / (n - 1));
        Eigen::VectorXd cumulative(4);
        std::partial_sum(expected.data(), expected.data() + 4, cumulative.data());
        cumulative /= X.squaredNorm() / static_cast<double>(n - 1);
        EXPECT_LT((result.cumulative_ev - cumulative).cwiseAbs().maxCoeff(), 1e-12) << repeat;
        EXPECT_LE(result.cumulative_ev(3), 1.0);
    }
}

// Orthonormal loadings of the full principal basis explain everything.
TEST(SpcaComponents, FullPrincipalBasisExplainsTheTotalVariance) {
    Eigen::MatrixXd X = gaussian(10, 4, 21);
    X.rowwise() -= X.colwise().mean();
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(X, Eigen::ComputeThinV);
    ZelkSPCAResult result;
    result.Z = X * svd.matrixV();
    adjustExplainedVariance(result, X);
    const Eigen::VectorXd expected = svd.singularValues().array().square() / 9.0;
    EXPECT_LT((result.adjusted_ev - expected).cwiseAbs().maxCoeff(), 1e-12 * expected(0));
    EXPECT_NEAR(result.cumulative_ev(3), 1.0, 1e-13);
}

TEST(SpcaComponents, AdjustedVarianceRefusals) {
    ZelkSPCAResult result;
    result.Z = Eigen::MatrixXd::Zero(3, 1);
    const Eigen::MatrixXd X4 = Eigen::MatrixXd::Ones(4, 2);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { adjustExplainedVariance(result, X4); }),
              "ZelkSPCA::adjustExplainedVariance: Z has 3 rows, X has 4.");
    result.Z = Eigen::MatrixXd::Zero(1, 1);
    const Eigen::MatrixXd X1 = Eigen::MatrixXd::Ones(1, 2);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { adjustExplainedVariance(result, X1); }),
              "ZelkSPCA::adjustExplainedVariance: needs at least 2 rows.");
}

}  // namespace
