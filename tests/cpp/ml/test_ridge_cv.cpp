// Ridge cross-validation against a dense per-fold computation through the
// normal equations (no SVD, no kernel), on both routes, for tall and wide X;
// the grid, the picks' rules, the refusals and their fold numbers.
#include "ml/ridge_cv.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ml/fold_shuffle.h"
#include "ml/cv_design.h"
#include "solver_base/thrown_message.h"
#include "support/shown_scale.h"

using zelk::ml_methods::model_selection::fold_permutation;
using zelk::ml_methods::model_selection::ridge_cv_svd;
using zelk_test::thrownMessage;

namespace {

using Data = zelk_test::CvData;
using zelk_test::relDiff;
constexpr auto design = zelk_test::cvDesign;

// Per fold: standardize the training rows (mean, root of the centred sum of
// squares), centre y, solve (Xs'Xs + lambda I) g = Xs'yc, back to X's units.
Eigen::MatrixXd denseFoldErrors(const Data& d, const Eigen::VectorXd& grid, int K, unsigned seed) {
    const int n = static_cast<int>(d.X.rows()), p = static_cast<int>(d.X.cols());
    const std::vector<std::int64_t> perm = fold_permutation(n, seed);
    Eigen::MatrixXd E(grid.size(), K);
    for (int f = 0; f < K; ++f) {
        std::vector<int> keep, out;
        for (int i = 0; i < n; ++i) (i % K == f ? out : keep).push_back(static_cast<int>(perm[i]));
        const int m = static_cast<int>(keep.size());
        Eigen::MatrixXd Xt(m, p);
        Eigen::VectorXd yt(m);
        for (int k = 0; k < m; ++k) {
            Xt.row(k) = d.X.row(keep[k]);
            yt(k) = d.y(keep[k]);
        }
        const Eigen::RowVectorXd mu = Xt.colwise().mean();
        Eigen::MatrixXd Xs = Xt.rowwise() - mu;
        const Eigen::RowVectorXd s = Xs.colwise().norm();
        Xs = Xs.array().rowwise() / s.array();
        const double y_bar = yt.mean();
        const Eigen::VectorXd yc = yt.array() - y_bar;
        for (Eigen::Index l = 0; l < grid.size(); ++l) {
            const Eigen::MatrixXd A = Xs.transpose() * Xs + grid(l) * Eigen::MatrixXd::Identity(p, p);
            const Eigen::VectorXd g = A.ldlt().solve(Xs.transpose() * yc);
            const Eigen::VectorXd beta = g.array() / s.transpose().array();
            const double b0 = y_bar - mu.dot(beta);
            double ss = 0.0;
            for (int r : out) ss += std::pow(d.X.row(r).dot(beta) + b0 - d.y(r), 2);
            E(l, f) = ss / static_cast<double>(out.size());
        }
    }
    return E;
}

}  // namespace

TEST(RidgeCv, BothRoutesMatchTheDenseComputation) {
    struct Shape {
        int n, p, K;
        bool interpolates;
    };
    for (const Shape& sh : {Shape{40, 6, 5, false}, Shape{20, 30, 4, true}, Shape{10, 6, 3, true}}) {
        const Data d = design(sh.n, sh.p, 3);
        // 1e-3 runs the same span downwards.
        for (const double ratio : {1000.0, 1e-3})
        for (const bool kernel : {false, true}) {
            SCOPED_TRACE("n " + std::to_string(sh.n) + ", p " + std::to_string(sh.p) + (kernel ? ", kernel" : ", svd") +
                         ", ratio " + std::to_string(ratio));
            ridge_cv_svd cv(kernel);
            cv.fit(d.X, d.y, sh.K, 12, ratio, 8u);
            const Eigen::MatrixXd E = denseFoldErrors(d, cv.get_lambdas(), sh.K, 8u);
            const Eigen::VectorXd mean = E.rowwise().mean();
            Eigen::VectorXd se(mean.size());
            for (Eigen::Index l = 0; l < mean.size(); ++l)
                se(l) = std::sqrt((E.row(l).array() - mean(l)).square().sum() / (sh.K * (sh.K - 1.0)));
            EXPECT_LT(relDiff(cv.get_cv_errors(), mean), 1e-9);
            EXPECT_LT(relDiff(cv.get_cv_std(), se), 1e-9);
            EXPECT_EQ(cv.interpolates(), sh.interpolates);
            Eigen::Index best;
            mean.minCoeff(&best);
            EXPECT_EQ(cv.index_min(), best);
            // The largest penalty within one standard error, by its value.
            const Eigen::VectorXd& grid = cv.get_lambdas();
            std::int64_t one_se = best;
            for (Eigen::Index l = 0; l < mean.size(); ++l)
                if (mean(l) <= mean(best) + se(best) && grid(l) > grid(one_se)) one_se = l;
            EXPECT_EQ(cv.index_1se(), one_se);
            EXPECT_EQ(cv.lambda_1se(), cv.get_lambdas()(one_se));
        }
    }
}

// The anchor: the largest |inner product| of a standardized column with the
// centred y; the grid runs from it / ratio up to it, or their geometric mean.
TEST(RidgeCv, GridFromTheAnchor) {
    const Data d = design(30, 4, 1);
    Eigen::MatrixXd Xc = d.X.rowwise() - d.X.colwise().mean();
    Xc = Xc.array().rowwise() / Xc.colwise().norm().array();
    const double c_max = (Xc.transpose() * (d.y.array() - d.y.mean()).matrix()).cwiseAbs().maxCoeff();
    ridge_cv_svd cv(false);
    cv.fit(d.X, d.y, 3, 5, 100.0, 1u);
    EXPECT_NEAR(cv.get_lambdas()(0), c_max / 100.0, 1e-12 * c_max);
    EXPECT_NEAR(cv.get_lambdas()(2), c_max / 10.0, 1e-12 * c_max);
    EXPECT_NEAR(cv.get_lambdas()(4), c_max, 1e-12 * c_max);
    cv.fit(d.X, d.y, 3, 1, 100.0, 1u);
    ASSERT_EQ(cv.get_lambdas().size(), 1);
    EXPECT_NEAR(cv.get_lambdas()(0), c_max / 10.0, 1e-12 * c_max);
    EXPECT_TRUE(cv.selection_at_grid_edge());
    cv.fit(d.X, d.y, 3, 4, 0.5, 1u);
    EXPECT_GT(cv.get_lambdas()(0), cv.get_lambdas()(3));
    // A ratio of 1 is a grid of one penalty, c_max itself.
    cv.fit(d.X, d.y, 3, 1, 1.0, 1u);
    ASSERT_EQ(cv.get_lambdas().size(), 1);
    EXPECT_NEAR(cv.get_lambdas()(0), c_max, 1e-12 * c_max);
}

// A column of zeros and a constant one are scaled by the unit of X's
// entries, not by 1, so that the constant's rounding residue stays at
// rounding size at any scale of X: X times c has the grid, errors and picks
// of X on both routes (where 1 once made the residue of a constant times 1e30
// the largest column).
TEST(RidgeCv, ZeroAndConstantColumnsAtAnyScaleOfX) {
    Data d = design(40, 6, 12);
    d.X.col(2).setConstant(1.1);
    d.X.col(4).setZero();
    const Eigen::VectorXd y = (d.y.array() - d.y.mean()) / std::sqrt((d.y.array() - d.y.mean()).square().mean());
    for (const bool kernel : {false, true}) {
        SCOPED_TRACE(kernel);
        ridge_cv_svd reference(kernel);
        reference.fit(d.X, y, 4, 9, 1e4, 3u);
        for (const double c : {1e-100, 1e-8, 3.0, 1e30, 1e100}) {
            SCOPED_TRACE(c);
            const Eigen::MatrixXd X = d.X * c;
            ridge_cv_svd cv(kernel);
            cv.fit(X, y, 4, 9, 1e4, 3u);
            EXPECT_LT(relDiff(cv.get_lambdas(), reference.get_lambdas()), 1e-10);
            EXPECT_LT(relDiff(cv.get_cv_errors(), reference.get_cv_errors()), 1e-10);
            EXPECT_EQ(cv.index_min(), reference.index_min());
            EXPECT_EQ(cv.index_1se(), reference.index_1se());
        }
    }
}

TEST(RidgeCv, RefusalsInOrder) {
    const Data d = design(10, 3, 2);
    const Data two = design(2, 3, 2);
    const Eigen::MatrixXd nan_x = [&] {
        Eigen::MatrixXd X = d.X;
        X(4, 1) = std::numeric_limits<double>::quiet_NaN();
        return X;
    }();
    const std::string orthogonal = "ridge_cv_svd::fit: y is (nearly) orthogonal to X; lambda grid anchor c_max ≈ 0.";
    struct Case {
        bool kernel;
        Eigen::MatrixXd X;
        Eigen::VectorXd y;
        int folds;
        std::int64_t n_lambda;
        double ratio;
        std::string message;
        // The scale a refusal of an underflowing scale ends with; NaN for the others.
        double scale = std::numeric_limits<double>::quiet_NaN();
    };
    const auto largest_norm = [](const Eigen::MatrixXd& X) {
        double largest = 0.0;
        for (Eigen::Index j = 0; j < X.cols(); ++j) largest = std::max(largest, zelk_test::longDoubleNorm(X.col(j)));
        return largest;
    };
    const std::vector<Case> cases{
        {false, d.X, d.y.head(9), 1, 0, 0.0, "ridge_cv_svd::fit: X.rows() != y.size()"},
        {false, d.X, d.y, 1, 0, 0.0, "ridge_cv_svd::fit: n_folds must be >= 2"},
        {false, d.X, d.y, 11, 0, 0.0, "ridge_cv_svd::fit: n_folds must be <= n_samples"},
        {false, d.X, d.y, 2, 0, 0.0, "ridge_cv_svd::fit: n_lambda must be positive"},
        {false, d.X, d.y, 2, 3, 0.0, "ridge_cv_svd::fit: lambda_ratio must be positive"},
        {false, d.X.leftCols(0), d.y, 2, 2, 1.0,
         "ridge_cv_svd::fit: lambda_ratio = 1 makes a grid of n_lambda copies of one penalty; give lambda_ratio "
         "other than 1, or n_lambda = 1. Got: n_lambda = 2."},
        {false, d.X.leftCols(0), d.y, 2, 3, 10.0, "ridge_cv_svd::fit: X has no columns"},
        {false, d.X, Eigen::VectorXd::Zero(10), 2, 3, 10.0, orthogonal},
        {true, Eigen::MatrixXd::Zero(10, 3), d.y, 2, 3, 10.0, orthogonal},
        {true, nan_x, d.y, 2, 3, 10.0, orthogonal},
        // The raw sums of squares of X's columns all underflow, but after y's.
        {false, d.X * 1e-160, d.y * 1e-160, 2, 3, 10.0,
         "ridge_cv_svd::fit: y is not constant, but its scale underflows (the sum of squares of its deviations from "
         "its mean is below the smallest normal double): multiply y by a power of ten before fitting the "
         "cross-validation.",
         zelk_test::longDoubleRootMeanSquare(d.y * 1e-160)},
        {true, d.X * 1e-160, d.y, 2, 3, 10.0,
         "ridge_cv_svd::fit: X is not constant, but its scale underflows (the sum of squares of every column is "
         "below the smallest normal double): multiply X by a power of ten before fitting the cross-validation.",
         largest_norm(d.X * 1e-160)},
        {false, two.X, two.y, 2, 3, 10.0, "ridge_cv_svd::fit: SVD rank is zero in training fold 0"},
        {true, two.X, two.y, 2, 3, 10.0, "ridge_cv_svd::fit: SVD rank is zero in training fold 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ridge_cv_svd cv(c.kernel);
        const std::string thrown = thrownMessage([&] { cv.fit(c.X, c.y, c.folds, c.n_lambda, c.ratio, 1u); });
        if (std::isnan(c.scale)) EXPECT_EQ(thrown, c.message);
        else EXPECT_TRUE(zelk_test::refusesWithScale(thrown, c.message, c.scale));
        EXPECT_FALSE(cv.fitted());
        EXPECT_EQ(cv.get_lambdas().size(), 0);
        EXPECT_FALSE(cv.selection_at_grid_edge());
    }
    EXPECT_EQ(thrownMessage([] { ridge_cv_svd(false).set_num_threads(0); }),
              "ridge_cv_svd::set_num_threads: n_threads must be a whole number from 1 to 1024. Got: 0.");
}

TEST(RidgeCv, FailedRefitKeepsTheEarlierResults) {
    const Data d = design(30, 4, 8);
    const Data two = design(2, 4, 8);
    for (const bool kernel : {false, true}) {
        ridge_cv_svd cv(kernel);
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { cv.lambda_min(); }),
                  "ridge_cv_svd: call fit() before using this method");
        cv.fit(d.X, d.y, 3, 7, 1000.0, 4u);
        const Eigen::VectorXd lambdas = cv.get_lambdas(), errors = cv.get_cv_errors();
        const std::int64_t best = cv.index_min(), one_se = cv.index_1se();
        EXPECT_THROW(cv.fit(two.X, two.y, 2, 40, 10.0, 4u), std::runtime_error);
        EXPECT_EQ(cv.get_lambdas(), lambdas);
        EXPECT_EQ(cv.get_cv_errors(), errors);
        EXPECT_EQ(cv.index_min(), best);
        EXPECT_EQ(cv.index_1se(), one_se);
        EXPECT_EQ(cv.lambda_1se(), lambdas(one_se));
        EXPECT_FALSE(cv.interpolates());
    }
}
