// Tikhonov cross-validation: against ridge cross-validation when every column
// is its own group, against the dense normal equations of each fold (written
// out here with the penalty and the contrast ridge as matrices), the bases
// against their formulas, every refusal, the picks' tie rules and what a
// failed fit leaves.
#include "ml/tikhonov_cv.h"

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ml/cv_design.h"
#include "ml/fold_shuffle.h"
#include "ml/ridge_cv.h"
#include "solver_base/thrown_message.h"

using zelk::ml_methods::model_selection::fold_permutation;
using zelk::ml_methods::model_selection::ridge_cv_svd;
using zelk::ml_methods::model_selection::tikhonov_cv_svd;
using zelk_test::relDiff;
using zelk_test::thrownMessage;

namespace {

using Sparse = Eigen::SparseMatrix<double>;

// Builds contiguous 0-based group ids with the columns of a group side by side: sizes {2, 3} give
// 0 0 1 1 1.
Eigen::VectorXi groupsOfSizes(const std::vector<int>& sizes) {
    std::vector<int> ids;
    for (std::size_t g = 0; g < sizes.size(); ++g) ids.insert(ids.end(), sizes[g], static_cast<int>(g));
    // The map only views the local vector; the return type copies it into an owning VectorXi
    // before ids is destroyed.
    return Eigen::Map<Eigen::VectorXi>(ids.data(), static_cast<Eigen::Index>(ids.size()));
}

// Sum over groups of 1_g 1_g' / |g|: the penalty of the groups and the
// projector onto their penalized directions.
Eigen::MatrixXd groupProjector(const Eigen::VectorXi& groups) {
    const Eigen::Index p = groups.size();
    Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(p, p);
    // Sizes {1, 2} give a lone 1 followed by a 2 x 2 block of 0.5. Each block is idempotent, so
    // the eigenvalues are 0 and 1 only, which is why the same matrix can serve as both K and P.
    for (Eigen::Index i = 0; i < p; ++i)
        for (Eigen::Index j = 0; j < p; ++j)
            if (groups(i) == groups(j)) Q(i, j) = 1.0 / (groups.array() == groups(i)).count();
    return Q;
}

// D'D for the first differences of p columns; its null space: the constants.
Sparse firstDifferences(Eigen::Index p) {
    Eigen::MatrixXd D = Eigen::MatrixXd::Zero(p - 1, p);
    // Row i of D takes column i + 1 minus column i. For p = 3, D'D has the rows (1 -1 0), (-1 2
    // -1) and (0 -1 1), each summing to zero.
    for (Eigen::Index i = 0; i + 1 < p; ++i) {
        D(i, i) = -1.0;
        D(i, i + 1) = 1.0;
    }
    return Eigen::MatrixXd(D.transpose() * D).sparseView();
}

// Copies the listed rows in the listed order. A vector may be passed too: it converts to a
// one-column matrix on the way in.
Eigen::MatrixXd rowsOf(const Eigen::MatrixXd& X, const std::vector<Eigen::Index>& rows) {
    Eigen::MatrixXd out(rows.size(), X.cols());
    for (std::size_t i = 0; i < rows.size(); ++i) out.row(i) = X.row(rows[i]);
    return out;
}

// Mean held-out error per lambda from beta = (Xs'Xs + lambda K + eps (I - P))^-1 Xs'yc
// on each fold's standardized training rows (centred form of the column rule).
Eigen::VectorXd denseCv(const Eigen::MatrixXd& X, const Eigen::VectorXd& y, const Eigen::MatrixXd& K,
                        const Eigen::MatrixXd& P, double eps, const Eigen::VectorXd& grid, int n_folds,
                        unsigned seed) {
    const Eigen::Index n = X.rows(), p = X.cols();
    // The errors can agree with the solver's only if both hold out the same rows, so callers pass
    // the seed they gave to fit.
    const std::vector<std::int64_t> perm = fold_permutation(n, seed);
    Eigen::VectorXd total = Eigen::VectorXd::Zero(grid.size());
    for (int f = 0; f < n_folds; ++f) {
        std::vector<Eigen::Index> train, test;
        std::vector<char> out(n, 0);
        // Fold f takes every n_folds-th entry of the permutation: with n = 12 and 3 folds, fold 1
        // holds out perm[1], perm[4], perm[7] and perm[10]. When n is not a multiple of n_folds,
        // the first folds get one row more.
        for (Eigen::Index i = f; i < n; i += n_folds) out[perm[i]] = 1;
        for (Eigen::Index r = 0; r < n; ++r) (out[r] ? test : train).push_back(r);
        const Eigen::MatrixXd Xt = rowsOf(X, train), Xh = rowsOf(X, test);
        // Mean and scale come from the training rows alone and are then applied to the held-out
        // rows, so nothing about the held-out rows enters the fit.
        const Eigen::RowVectorXd mean = Xt.colwise().mean();
        // The scale is the length of the centred column, not its standard deviation, so Xs'Xs has
        // a unit diagonal whatever the number of training rows.
        Eigen::RowVectorXd scale = (Xt.rowwise() - mean).colwise().norm();
        const double top = scale.maxCoeff();
        // A column that is constant on the training rows has a centred length of about zero.
        // Dividing by 1 instead keeps it near zero rather than blowing up rounding noise or
        // producing NaN.
        for (Eigen::Index j = 0; j < p; ++j)
            if (scale(j) < 1e-10 * top) scale(j) = 1.0;
        const Eigen::MatrixXd Xs = (Xt.rowwise() - mean).array().rowwise() / scale.array();
        const Eigen::MatrixXd Hs = (Xh.rowwise() - mean).array().rowwise() / scale.array();
        const Eigen::VectorXd yt = rowsOf(y, train), yh = rowsOf(y, test);
        // The intercept is not penalized: y is centred on its training mean here, and the same
        // mean is added back to the predictions below.
        const Eigen::VectorXd yc = yt.array() - yt.mean();
        for (Eigen::Index l = 0; l < grid.size(); ++l) {
            // I - P projects onto the directions K leaves free, so eps acts there and nowhere
            // else. With eps = 0 those directions are determined by Xs'Xs alone.
            const Eigen::MatrixXd H =
                Xs.transpose() * Xs + grid(l) * K + eps * (Eigen::MatrixXd::Identity(p, p) - P);
            const Eigen::VectorXd beta = H.ldlt().solve(Xs.transpose() * yc);
            const Eigen::VectorXd e = (Hs * beta).array() + yt.mean() - yh.array();
            // Each fold's squared error is divided by its own size and the folds are then averaged
            // with equal weight, rather than pooling all rows.
            total(l) += e.squaredNorm() / static_cast<double>(test.size());
        }
    }
    return total / n_folds;
}

// Columns equal up to sign.
void expectSameColumns(const Eigen::MatrixXd& got, const Eigen::MatrixXd& want) {
    ASSERT_EQ(got.rows(), want.rows());
    ASSERT_EQ(got.cols(), want.cols());
    // An eigenvector is fixed only up to its sign, so the absolute inner product is compared with
    // the squared length of the wanted column, which need not be 1: for (sqrt(0.5), 0, 0) the
    // target is 0.5.
    for (Eigen::Index c = 0; c < want.cols(); ++c)
        EXPECT_NEAR(std::abs(got.col(c).dot(want.col(c))), want.col(c).squaredNorm(), 1e-12) << "column " << c;
}

}  // namespace

TEST(TikhonovCv, SingletonGroupsEqualRidgeCrossValidation) {
    // The second size has more columns than rows, where the unpenalized problem has no unique
    // solution.
    for (const auto& [n, p] : std::vector<std::pair<int, int>>{{40, 8}, {24, 30}}) {
        SCOPED_TRACE("n " + std::to_string(n) + ", p " + std::to_string(p));
        const zelk_test::CvData d = zelk_test::cvDesign(n, p, 12);
        tikhonov_cv_svd tik;
        // With one column per group, 1_g 1_g' / |g| is the 1 x 1 block 1, so K is the identity and
        // the penalty reduces to plain ridge. Folds, grid length, ratio and seed must match the
        // ridge call below.
        tik.fit(d.X, d.y, Eigen::VectorXi::LinSpaced(p, 0, p - 1), 4, 15, 1000.0, 6u, -1.0);
        ridge_cv_svd ridge(false);
        ridge.fit(d.X, d.y, 4, 15, 1000.0, 6u);
        EXPECT_EQ(tik.penalized_dimension(), p);
        EXPECT_EQ(tik.contrast_basis().cols(), 0);
        EXPECT_LT(relDiff(tik.get_lambdas(), ridge.get_lambdas()), 1e-12);
        EXPECT_LT(relDiff(tik.get_cv_errors(), ridge.get_cv_errors()), 1e-9);
        EXPECT_LT(relDiff(tik.get_cv_std(), ridge.get_cv_std()), 1e-9);
        EXPECT_EQ(tik.index_min(), ridge.index_min());
        EXPECT_EQ(tik.index_1se(), ridge.index_1se());
        // No contrast direction exists here, so nothing can interpolate even when p = 30 exceeds
        // the 18 training rows.
        EXPECT_EQ(tik.contrast_interpolates(), false);
    }
}

TEST(TikhonovCv, ErrorsMatchTheDenseNormalEquations) {
    struct Case {
        const char* name;
        int n, n_folds;
        Eigen::VectorXi groups;  // empty: the first-difference K
        int p;
        double eps;  // < 0: automatic
        bool interpolates;
        double eps_used;
    };
    // A negative or NaN eps asks for the automatic value: 0 while the contrast block cannot
    // interpolate, 0.001 once it can. In the first case p - M = 10 - 4 = 6 is well below the 24
    // training rows. An explicit eps is used as given and does not change the interpolation flag.
    const std::vector<Case> cases = {
        {"groups of 1 to 4, eps 0", 30, 5, groupsOfSizes({1, 2, 3, 4}), 10, 0.0, false, 0.0},
        {"groups, explicit eps", 30, 5, groupsOfSizes({3, 1, 2}), 6, 0.05, false, 0.05},
        {"first differences, eps 0", 30, 5, Eigen::VectorXi(), 6, 0.0, false, 0.0},
        {"first differences, automatic", 30, 5, Eigen::VectorXi(), 6, -1.0, false, 0.0},
        // p - M = 8 = n - ceil(n / K): the contrast block just interpolates.
        {"groups interpolating, automatic", 12, 3, groupsOfSizes({4, 4, 3}), 11, -1.0, true, 0.001},
        {"groups interpolating, NaN", 12, 3, groupsOfSizes({4, 4, 3}), 11, NAN, true, 0.001},
        {"groups interpolating, explicit eps", 12, 3, groupsOfSizes({4, 4, 3}), 11, 0.2, true, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zelk_test::CvData d = zelk_test::cvDesign(c.n, c.p, 13);
        tikhonov_cv_svd tik;
        Eigen::MatrixXd K, P;
        if (c.groups.size()) {
            tik.fit(d.X, d.y, c.groups, c.n_folds, 10, 1e4, 9u, c.eps);
            K = P = groupProjector(c.groups);
        } else {
            const Sparse D = firstDifferences(c.p);
            tik.fit(d.X, d.y, D, c.n_folds, 10, 1e4, 9u, c.eps);
            K = Eigen::MatrixXd(D);
            // The first-difference K is no projector, so P is written out separately: the identity
            // minus the projector onto the constants, whose entries are all 1/p.
            P = Eigen::MatrixXd::Identity(c.p, c.p) - Eigen::MatrixXd::Constant(c.p, c.p, 1.0 / c.p);
        }
        EXPECT_EQ(tik.contrast_interpolates(), c.interpolates);
        EXPECT_EQ(tik.contrast_eps(), c.eps_used);
        const Eigen::VectorXd& grid = tik.get_lambdas();
        // Ten grid points run from index 0 to 9, and the last over the first equals the requested
        // ratio.
        EXPECT_NEAR(grid(9) / grid(0), 1e4, 1e-8);
        // The dense reference is evaluated on the solver's own grid, so this compares the errors
        // and not the choice of lambdas.
        EXPECT_LT(relDiff(tik.get_cv_errors(), denseCv(d.X, d.y, K, P, c.eps_used, grid, c.n_folds, 9u)), 1e-8);
    }
}

TEST(TikhonovCv, BasesFollowTheirFormulas) {
    tikhonov_cv_svd tik;
    tik.build_group_basis(groupsOfSizes({2, 3}), 5);
    const double r2 = std::sqrt(0.5), r3 = std::sqrt(1.0 / 3.0), r6 = std::sqrt(1.0 / 6.0);
    // Filled row by row. Each penalized column is a group's indicator over the root of its size.
    // The contrast columns compare a member with those before it in its group: for the group of
    // three, (r2, -r2, 0) and then (r6, r6, -2 r6). That makes 1 + 2 = 3 = p - M columns.
    Eigen::MatrixXd penalized(5, 2), contrast(5, 3);
    penalized << r2, 0, r2, 0, 0, r3, 0, r3, 0, r3;
    contrast << r2, 0, 0, -r2, 0, 0, 0, r2, r6, 0, -r2, r6, 0, 0, -2 * r6;
    EXPECT_EQ(tik.penalized_dimension(), 2);
    EXPECT_LT((tik.penalized_basis() - penalized).cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_LT((tik.contrast_basis() - contrast).cwiseAbs().maxCoeff(), 1e-15);

    // The middle diagonal entry stays zero, so the second axis is the whole null space and M is 2.
    Sparse diagonal(3, 3);
    diagonal.insert(0, 0) = 2.0;
    diagonal.insert(2, 2) = 1.0;
    tik.build_general_basis(diagonal, 3);
    EXPECT_EQ(tik.penalized_dimension(), 2);
    expectSameColumns(tik.contrast_basis(), Eigen::Vector3d(0, 1, 0));
    // Eigenvectors come in ascending order of eigenvalue and are divided by its root, so that B'KB
    // is the identity: the axis with eigenvalue 1 comes first unchanged, the one with eigenvalue 2
    // is scaled by sqrt(0.5).
    expectSameColumns(tik.penalized_basis(), (Eigen::MatrixXd(3, 2) << 0, std::sqrt(0.5), 0, 0, 1, 0).finished());

    // A rotated K with eigenvalues (tiny, 0.5, 1): a tiny negative one within
    // tolerance joins the contrast block, beyond it K is refused.
    const Eigen::Matrix3d Q = Eigen::Quaterniond(0.9, 0.3, -0.2, 0.25).normalized().toRotationMatrix();
    // The explicit return type matters: sparseView only refers to the temporary dense matrix, so
    // it must become a Sparse before that temporary dies.
    auto rotated = [&](double tiny) -> Sparse {
        return Eigen::MatrixXd(Q * Eigen::Vector3d(tiny, 0.5, 1.0).asDiagonal() * Q.transpose()).sparseView();
    };
    // With a largest eigenvalue of 1, the tolerance has to lie between the 1e-11 accepted here and
    // the 1e-9 refused below.
    tik.build_general_basis(rotated(-1e-11), 3);
    EXPECT_EQ(tik.penalized_dimension(), 2);
    expectSameColumns(tik.contrast_basis(), Q.col(0));
    expectSameColumns(tik.penalized_basis(), (Eigen::MatrixXd(3, 2) << Q.col(1) / std::sqrt(0.5), Q.col(2)).finished());
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { tik.build_general_basis(rotated(-1e-9), 3); }),
              "tikhonov_cv_svd: K is not PSD");
}

TEST(TikhonovCv, RefusalsAndTheirMessages) {
    const zelk_test::CvData d = zelk_test::cvDesign(12, 3, 14);
    const Eigen::VectorXi singletons = Eigen::Vector3i(0, 1, 2);
    // The closures capture by value because they run only in the loop further down, after
    // temporaries such as d.y.head(11) are gone.
    auto groupFit = [&](const Eigen::MatrixXd& X, const Eigen::VectorXd& y, const Eigen::VectorXi& groups, int K,
                        std::int64_t L, double ratio) {
        return [X, y, groups, K, L, ratio] { tikhonov_cv_svd().fit(X, y, groups, K, L, ratio, 1u, -1.0); };
    };
    auto kFit = [&](const Eigen::MatrixXd& X, const Sparse& K) {
        return [X, K, y = d.y] { tikhonov_cv_svd().fit(X, y, K, 3, 5, 100.0, 1u, -1.0); };
    };
    // The two mirrored entries differ by a relative 1e-6, which is already too much to count as
    // symmetric.
    Sparse asymmetric(3, 3);
    asymmetric.insert(0, 1) = 1.0;
    asymmetric.insert(1, 0) = 1.0 + 1e-6;
    // The eigenvalues are -1, 0 and 0. With no positive one, the refusal is the zero/negative
    // message and not the PSD one.
    Sparse negative(3, 3);
    negative.insert(0, 0) = -1.0;
    const std::string contiguous = "tikhonov_cv_svd: group ids must be 0-based contiguous";
    struct Case {
        std::function<void()> run;
        std::string message;
    };
    // Fold counts 1 and 13 sit just outside the range 2 to n = 12. A single -1 among valid ids
    // breaks contiguity, whereas ids that are all -1 count as an empty grouping.
    const std::vector<Case> cases = {
        {groupFit(d.X, d.y.head(11), singletons, 3, 5, 100.0), "tikhonov_cv_svd::fit: X.rows() != y.size()"},
        {groupFit(d.X, d.y, singletons, 1, 5, 100.0), "tikhonov_cv_svd::fit: n_folds must be a whole number from 2 to 12. Got: 1."},
        {groupFit(d.X, d.y, singletons, 13, 5, 100.0), "tikhonov_cv_svd::fit: n_folds must be a whole number from 2 to 12. Got: 13."},
        {groupFit(d.X, d.y, singletons, 3, 0, 100.0), "tikhonov_cv_svd::fit: n_lambda must be a whole number of at least 1. Got: 0."},
        {groupFit(d.X, d.y, singletons, 3, 5, 0.0), "tikhonov_cv_svd::fit: lambda_ratio must be positive"},
        {groupFit(d.X, d.y, singletons, 3, 5, NAN), "tikhonov_cv_svd::fit: lambda_ratio must be positive"},
        {groupFit(d.X, d.y, Eigen::Vector2i(0, 1), 3, 5, 100.0), "tikhonov_cv_svd: groups.size() != X.cols()"},
        {groupFit(d.X, d.y, Eigen::Vector3i(0, 2, 2), 3, 5, 100.0), contiguous + " (empty group id encountered)"},
        {groupFit(d.X, d.y, Eigen::Vector3i(0, -1, 0), 3, 5, 100.0), contiguous},
        {groupFit(d.X, d.y, Eigen::Vector3i(-1, -1, -1), 3, 5, 100.0), "tikhonov_cv_svd: empty grouping"},
        {groupFit(Eigen::MatrixXd(12, 0), d.y, Eigen::VectorXi(), 3, 5, 100.0), "tikhonov_cv_svd: empty grouping"},
        {kFit(Eigen::MatrixXd(12, 0), Sparse(0, 0)), "tikhonov_cv_svd: X has no columns"},
        {kFit(d.X, Sparse(3, 2)), "tikhonov_cv_svd: K must be p x p, p being the number of columns of X"},
        {kFit(d.X, asymmetric), "tikhonov_cv_svd: K is not symmetric"},
        {kFit(d.X, Sparse(3, 3)), "tikhonov_cv_svd: K is zero/negative"},
        {kFit(d.X, negative), "tikhonov_cv_svd: K is zero/negative"},
        {[] { tikhonov_cv_svd().set_num_threads(0); },
         "tikhonov_cv_svd::set_num_threads: n_threads must be a whole number from 1 to 1024. Got: 0."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(thrownMessage<std::invalid_argument>(cases[i].run), cases[i].message);
    }

    // y = 0: the anchor, byte for byte (its dash is U+2014).
    const std::string anchor =
        "tikhonov_cv_svd::fit: lambda2 grid anchor is degenerate (profiled penalized block carries no correlation "
        "with y; for p - M >= n_train with eps = 0 the contrast block interpolates and prediction-CV cannot "
        "identify lambda2 \xE2\x80\x94 see contrast_interpolates()).";
    // A zero y has no correlation with any column, so no grid can be anchored. This depends on the
    // data and not on an argument's form, hence runtime_error rather than invalid_argument.
    EXPECT_EQ(thrownMessage<std::runtime_error>(groupFit(d.X, Eigen::VectorXd::Zero(12), singletons, 3, 5, 100.0)),
              anchor);
    tikhonov_cv_svd unfitted;
    const std::string before = "tikhonov_cv_svd: call fit() before using this method";
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { unfitted.lambda_min(); }), before);
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { unfitted.lambda_1se(); }), before);
}

TEST(TikhonovCv, TiedErrorsAndAFailedRefit) {
    tikhonov_cv_svd tik;
    // Rows 1 and 3 tie at the minimum; rows 1, 3 and 4 are within one
    // standard error of it, row 2 is not.
    Eigen::MatrixXd errors(5, 2);
    // Rows are lambdas and columns are folds, so the means are 3, 1.1, 5, 1.1 and 1.125. Row 1 has
    // a sample deviation of sqrt(0.02), and dividing by sqrt(2) gives a standard error of 0.1, so
    // the limit is 1.2.
    errors << 3.0, 3.0, 1.0, 1.2, 5.0, 5.0, 1.2, 1.0, 1.1, 1.15;
    tik.aggregate_and_select(errors, 2, 100.0);
    // Of the tied rows 1 and 3 the first wins. The one-standard-error pick reaches row 4, so the
    // search must not stop at row 2, which is over the limit.
    EXPECT_EQ(tik.index_min(), 1);
    EXPECT_EQ(tik.index_1se(), 4);
    EXPECT_NEAR(tik.get_cv_std()(1), 0.1, 1e-15);

    const zelk_test::CvData d = zelk_test::cvDesign(30, 6, 15);
    tik.fit(d.X, d.y, firstDifferences(6), 5, 8, 100.0, 2u, -1.0);
    // These are copies, so a refit that overwrote the solver's vectors before failing would show
    // in the comparisons below.
    const Eigen::VectorXd grid = tik.get_lambdas(), errors_before = tik.get_cv_errors();
    const double pick = tik.lambda_1se();
    // The refit goes through the group overload, although the first fit used a sparse K. The 45
    // characters are exactly the length of the expected prefix.
    EXPECT_EQ(thrownMessage<std::runtime_error>(
                  [&] { tik.fit(d.X, Eigen::VectorXd::Zero(30), groupsOfSizes({3, 3}), 5, 8, 100.0, 2u, -1.0); })
                  .substr(0, 45),
              "tikhonov_cv_svd::fit: lambda2 grid anchor is ");
    EXPECT_TRUE(tik.fitted());
    EXPECT_EQ(tik.get_lambdas(), grid);
    EXPECT_EQ(tik.get_cv_errors(), errors_before);
    EXPECT_EQ(tik.lambda_1se(), pick);
}

// The one-standard-error pick is the largest penalty whose mean error lies
// within one standard error of the minimum, whether lambda_ratio makes the
// grid ascend (> 1) or descend (< 1).
TEST(TikhonovCv, OneStandardErrorPickIsTheLargestPenaltyEitherWayTheGridRuns) {
    const zelk_test::CvData d = zelk_test::cvDesign(40, 8, 12);
    for (const double ratio : {1000.0, 1e-3}) {
        SCOPED_TRACE("lambda_ratio " + std::to_string(ratio));
        tikhonov_cv_svd tik;
        tik.fit(d.X, d.y, firstDifferences(8), 4, 15, ratio, 6u, -1.0);
        // The expected picks are worked out from these curves by value of lambda, without relying
        // on the order of the grid.
        const Eigen::VectorXd lambdas = tik.get_lambdas(), errors = tik.get_cv_errors(), se = tik.get_cv_std();
        EXPECT_EQ(lambdas(0) < lambdas(14), ratio > 1.0);
        Eigen::Index best = 0;
        // The strict comparison keeps the first index on a tie.
        for (Eigen::Index l = 1; l < errors.size(); ++l)
            if (errors(l) < errors(best)) best = l;
        Eigen::Index largest = best;
        Eigen::Index within = 0;
        for (Eigen::Index l = 0; l < errors.size(); ++l) {
            if (errors(l) > errors(best) + se(best)) continue;
            ++within;
            // Comparing lambdas and not indices makes the rule hold for a descending grid, where
            // the largest penalty has the smallest index.
            if (lambdas(l) > lambdas(largest)) largest = l;
        }
        // The minimum always counts itself, so more than one means a real alternative exists.
        // Otherwise both picks would coincide and any rule would pass.
        ASSERT_GT(within, 1) << "the fixture must leave a choice to the rule";
        EXPECT_EQ(tik.index_min(), best);
        EXPECT_EQ(tik.index_1se(), largest);
        EXPECT_EQ(tik.lambda_1se(), lambdas(largest));
    }
}
