// Cross-validation of the integrated elastic net against an independent loop
// (fixtures from fixtures/make_ien_fixtures.py: the folds of the shuffle, the
// profile lengths from scikit-learn's paths under the stop rules, every
// fold's solution inside the profile from the augmented lasso), the grid and
// cap formulas, the refusals and what a failed fit leaves.
#include "ml/ienet_cv.h"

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

using zelk::ml_methods::model_selection::ienet_cv_ccd;
using zelk_test::readFixture;
using zelk_test::relDiff;
using zelk_test::thrownMessage;

namespace {

// The column count of the fixture picks the constructor: one column is read as an integer group
// label per coefficient, anything wider as a penalty matrix, whose exact zeros sparseView drops. A
// 1 x 1 penalty matrix would therefore be taken for a label.
ienet_cv_ccd withPenalty(const Eigen::MatrixXd& penalty) {
    if (penalty.cols() == 1) return ienet_cv_ccd(Eigen::VectorXi(penalty.col(0).cast<int>()));
    return ienet_cv_ccd(Eigen::SparseMatrix<double>(penalty.sparseView()));
}

// LinSpaced gives the labels 0 to p - 1, for p = 3 the groups 0, 1, 2, so that each column is a
// group of its own.
ienet_cv_ccd singletons(Eigen::Index p) { return ienet_cv_ccd(Eigen::VectorXi::LinSpaced(p, 0, p - 1)); }

// Turns a fixture column of 0 and 1 into the vector<char> that the profile readers are compared
// with. Any nonzero entry becomes 1, so the comparison does not depend on how the fixture wrote a
// true value.
std::vector<char> flags(const Eigen::MatrixXd& column) {
    std::vector<char> out;
    for (Eigen::Index i = 0; i < column.rows(); ++i) out.push_back(column(i) != 0.0 ? 1 : 0);
    return out;
}

}  // namespace

// Each fixture holds the data, the penalty, the arguments of run_cv and the results expected from
// them. Values with a closed form, such as the grids, are held to 1e-12, while those that come out
// of the iterative solver get 1e-6 or 1e-5.
TEST(IenetCv, MatchesTheIndependentLoop) {
    for (const std::string name : {"groups", "banded"}) {
        SCOPED_TRACE(name);
        const std::string pre = "ienet_cv_" + name + "_";
        const Eigen::MatrixXd X = readFixture(pre + "X.txt");
        const Eigen::VectorXd y = readFixture(pre + "y.txt").col(0);
        // The entries follow the argument order of run_cv: folds, number of lambda_2, their ratio,
        // number of lambda_1, their smallest share of the anchor, seed and, as s(6), the
        // support-cap ratio. s(7) is no argument but the cap expected from them, negative for no
        // cap.
        const Eigen::MatrixXd s = readFixture(pre + "settings.txt");
        ienet_cv_ccd cv = withPenalty(readFixture(pre + "penalty.txt"));
        cv.set_num_threads(2);
        cv.run_cv(X, y, static_cast<int>(s(0)), static_cast<std::int64_t>(s(1)), s(2), static_cast<std::int64_t>(s(3)),
                  s(4), static_cast<std::uint32_t>(s(5)), 100000, 1e-10, s(6));

        EXPECT_LT(relDiff(cv.lambda2s(), readFixture(pre + "lambda2s.txt").col(0)), 1e-12);
        EXPECT_LT(relDiff(cv.lambda1s(), readFixture(pre + "lambda1s.txt").col(0)), 1e-12);
        EXPECT_EQ(cv.support_cap(), static_cast<std::int64_t>(s(7)));
        EXPECT_EQ(cv.dfmax_ratio(), s(6));
        // A fit counts as low-dimensional when the cap cannot bind: there is none, or it is at
        // least the number of columns.
        EXPECT_EQ(cv.low_dimensional(), s(7) < 0 || s(7) >= X.cols());

        const Eigen::MatrixXd profiles = readFixture(pre + "profiles.txt");
        EXPECT_EQ(cv.profile_length(), profiles.col(0).cast<int>());
        EXPECT_EQ(cv.profile_at_support_cap(), flags(profiles.col(1)));
        EXPECT_EQ(cv.profile_at_edge(), flags(profiles.col(2)));
        // The flags are 0 or 1, so their sum is the number of profiles that end at an edge.
        EXPECT_EQ(cv.n_profile_at_edge(), profiles.col(2).sum());

        const Eigen::MatrixXd errors = readFixture(pre + "cv_errors.txt");
        // Checked apart from the difference below, because Eigen's maxCoeff does not promise to
        // return a NaN that is among its entries.
        EXPECT_TRUE(cv.cv_errors().allFinite());
        // Relative to the largest error of the table rather than entry by entry, so a small error
        // is held only to the scale of the whole table.
        EXPECT_LT((cv.cv_errors() - errors).cwiseAbs().maxCoeff() / errors.cwiseAbs().maxCoeff(), 1e-6);
        const Eigen::MatrixXd best = readFixture(pre + "best.txt");
        EXPECT_LT(relDiff(cv.best_cv(), best.col(0)), 1e-6);
        EXPECT_LT(relDiff(cv.best_se(), best.col(1)), 1e-5);
        // As tight as the grids: the choice has to fall on the same lambda_1 as in the fixture,
        // and a neighbouring grid point would fail.
        EXPECT_LT(relDiff(cv.best_lambda1(), best.col(2)), 1e-12);
        const Eigen::MatrixXd picks = readFixture(pre + "picks.txt");
        EXPECT_EQ(cv.index_min(), picks(0, 0));
        EXPECT_EQ(cv.index_1se(), picks(0, 1));
    }
}

TEST(IenetCv, GridsAndSupportCapFollowTheirFormulas) {
    const zelk_test::CvData d = zelk_test::cvDesign(100, 6, 8);
    // The anchor, computed here from the centred data.
    const Eigen::MatrixXd Xc = d.X.rowwise() - d.X.colwise().mean();
    const Eigen::VectorXd yc = d.y.array() - d.y.mean();
    // The largest |x_j'y| / ||x_j|| over the centred columns, with no division by the number of
    // rows. Dividing by the norm frees the anchor from the units of X; both grids below are
    // multiples of it.
    const double c_max = ((Xc.transpose() * yc).array() / Xc.colwise().norm().transpose().array()).abs().maxCoeff();

    ienet_cv_ccd cv = singletons(6);
    cv.run_cv(d.X, d.y, 5, 3, 100.0, 4, -1.0, 3u, 1000, 1e-6, 0.5);
    // Five folds of 100 rows leave 80 to train on, and 0.5 * 80 = 40. The cap is not cut down to
    // the 6 columns, and being above them it leaves the fit low-dimensional.
    EXPECT_EQ(cv.support_cap(), 40);
    EXPECT_TRUE(cv.low_dimensional());
    // lambda_2 ascends in equal log steps and ends at the anchor; the ratio 100 is its largest
    // value over its smallest.
    EXPECT_NEAR(cv.lambda2s()(0), c_max / 100.0, 1e-12 * c_max);
    EXPECT_NEAR(cv.lambda2s()(1), c_max / 10.0, 1e-12 * c_max);
    EXPECT_NEAR(cv.lambda2s()(2), c_max, 1e-12 * c_max);
    // lambda_1 descends from the anchor. The argument -1.0 leaves the smallest share to the class,
    // here 0.01, so the four values are c_max times 1, 0.215, 0.046 and 0.01.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(cv.lambda1s()(k), c_max * std::pow(0.01, k / 3.0), 1e-12 * c_max);

    // A cap below p: not low-dimensional; a tiny ratio still caps at 1.
    cv.run_cv(d.X, d.y, 5, 3, 100.0, 4, 0.5, 3u, 1000, 1e-6, 0.05);
    // 0.05 * 80 training rows = 4, below the 6 columns.
    EXPECT_EQ(cv.support_cap(), 4);
    EXPECT_FALSE(cv.low_dimensional());
    // A positive share is used as given, so the last lambda_1 is half the anchor.
    EXPECT_NEAR(cv.lambda1s()(3), 0.5 * c_max, 1e-12 * c_max);
    cv.run_cv(d.X, d.y, 5, 3, 100.0, 4, 0.5, 3u, 1000, 1e-6, 1e-6);
    EXPECT_EQ(cv.support_cap(), 1);
    cv.run_cv(d.X, d.y, 5, 3, 100.0, 4, 0.5, 3u, 1000, 1e-6, 0.0);
    // A ratio of 0 switches the cap off, which reads as -1. No profile can then stop at it, and
    // the flags are still there, one 0 for each of the three lambda_2.
    EXPECT_EQ(cv.support_cap(), -1);
    EXPECT_TRUE(cv.low_dimensional());
    EXPECT_EQ(cv.profile_at_support_cap(), std::vector<char>(3, 0));

    // One lambda2: the geometric middle of the range, both picks on it; one
    // lambda1: the anchor.
    cv.run_cv(d.X, d.y, 5, 1, 10000.0, 1, -1.0, 3u, 1000, 1e-6, 0.5);
    // The range runs from c_max / 10000 to c_max, and its geometric middle is c_max / sqrt(10000).
    EXPECT_NEAR(cv.lambda2s()(0), c_max / 100.0, 1e-12 * c_max);
    EXPECT_NEAR(cv.lambda1s()(0), c_max, 1e-12 * c_max);
    EXPECT_EQ(cv.index_min(), 0);
    EXPECT_EQ(cv.index_1se(), 0);
}

TEST(IenetCv, RefusalsInOrderAndReadersBeforeAFit) {
    const zelk_test::CvData d = zelk_test::cvDesign(10, 3, 9);
    // y orthogonal to every centred column: the residual of y on [1, X].
    const Eigen::MatrixXd A = (Eigen::MatrixXd(10, 4) << Eigen::VectorXd::Ones(10), d.X).finished();
    // The column of ones in A also takes the mean out of the residual, so centring hardly changes
    // it. Its products with X vanish only up to rounding, which is why the refusal has to work
    // with a tolerance and not with an exact 0.
    const Eigen::VectorXd orthogonal = d.y - A * A.colPivHouseholderQr().solve(d.y);
    auto run = [&](const Eigen::MatrixXd& X, const Eigen::VectorXd& y, int K, std::int64_t L2, double ratio2,
                   std::int64_t L1) {
        // Captured by value: the table calls these closures after the temporaries built from
        // arguments such as d.X.topRows(9) are gone, and references would dangle.
        return [X, y, K, L2, ratio2, L1] {
            singletons(X.cols()).run_cv(X, y, K, L2, ratio2, L1, -1.0, 1u, 1000, 1e-6, 0.5);
        };
    };
    const std::string anchor = "ienet_cv_ccd::fit: y is (nearly) orthogonal to X; grid anchor c_max ~ 0.";
    // The anchor's refusal is a runtime_error, every other an invalid_argument.
    struct Case {
        std::function<void()> run;
        std::string message;
        bool runtime = false;
    };
    // The first entry is the control: 10 folds on 10 rows, the upper limit, run without a refusal.
    // A constant y centres to 0 and an X without columns offers no product to take a maximum of,
    // so both end at the anchor's message.
    const std::vector<Case> cases = {
        {run(d.X, d.y, 10, 2, 10.0, 2), "(no matching exception)"},
        {run(d.X.topRows(9), d.y, 2, 2, 10.0, 2), "ienet_cv_ccd::fit: X.rows() != y.size()"},
        {run(d.X, d.y, 1, 2, 10.0, 2), "ienet_cv_ccd::fit: n_folds must be a whole number from 2 to 10. Got: 1."},
        {run(d.X, d.y, 11, 2, 10.0, 2), "ienet_cv_ccd::fit: n_folds must be a whole number from 2 to 10. Got: 11."},
        {run(d.X, d.y, 2, 2, 10.0, 0), "ienet_cv_ccd::fit: n_lambda1 must be a whole number of at least 1. Got: 0."},
        {run(d.X, d.y, 2, 0, 10.0, 2), "ienet_cv_ccd::fit: n_lambda2 must be a whole number of at least 1. Got: 0."},
        {run(d.X, d.y, 2, 2, 0.0, 2), "ienet_cv_ccd::fit: lambda2_ratio must be positive"},
        {run(d.X, d.y, 2, 2, NAN, 2), "ienet_cv_ccd::fit: lambda2_ratio must be positive"},
        {run(d.X, orthogonal, 2, 2, 10.0, 2), anchor, true},
        {run(d.X, Eigen::VectorXd::Constant(10, 2.0), 2, 2, 10.0, 2), anchor, true},
        {run(Eigen::MatrixXd(10, 0), d.y, 2, 2, 10.0, 2), anchor, true},
        // An inner fit's refusal passes through: two rows leave one to train on.
        {run(d.X.topRows(2), d.y.head(2), 2, 2, 10.0, 2), "ien_gaussian: need n >= 2"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(cases[i].runtime ? thrownMessage<std::runtime_error>(cases[i].run)
                                   : thrownMessage<std::invalid_argument>(cases[i].run),
                  cases[i].message);
    }

    ienet_cv_ccd cv = singletons(3);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { cv.set_num_threads(0); }),
              "ienet_cv_ccd::set_num_threads: n_threads must be a whole number from 1 to 1024. Got: 0.");
    const std::string unfitted = "ienet_cv_ccd: call fit() before using this method";
    // Each reader has to throw before a fit instead of handing out a default. For support_cap that
    // matters most, since -1 is also its valid answer after a fit without a cap.
    const std::vector<std::function<void()>> readers = {
        [&] { cv.lambda2s(); },          [&] { cv.lambda1s(); },        [&] { cv.best_cv(); },
        [&] { cv.best_se(); },           [&] { cv.best_lambda1(); },    [&] { cv.cv_errors(); },
        [&] { cv.profile_length(); },    [&] { cv.index_min(); },       [&] { cv.index_1se(); },
        [&] { cv.n_profile_at_edge(); }, [&] { cv.profile_at_edge(); }, [&] { cv.profile_at_support_cap(); },
        [&] { cv.support_cap(); },       [&] { cv.dfmax_ratio(); },     [&] { cv.low_dimensional(); }};
    for (const auto& read : readers) EXPECT_EQ(thrownMessage<std::runtime_error>(read), unfitted);
}

TEST(IenetCv, SeedFixesTheFoldsAndAFailedFitKeepsTheResults) {
    const zelk_test::CvData d = zelk_test::cvDesign(40, 6, 10);
    ienet_cv_ccd a = singletons(6), b = singletons(6);
    a.run_cv(d.X, d.y, 4, 3, 100.0, 6, -1.0, 21u, 10000, 1e-8, 0.0);
    b.run_cv(d.X, d.y, 4, 3, 100.0, 6, -1.0, 21u, 10000, 1e-8, 0.0);
    // Exact equality: with the same seed and settings, two separate objects must agree to the last
    // bit.
    EXPECT_EQ(a.cv_errors(), b.cv_errors());
    b.run_cv(d.X, d.y, 4, 3, 100.0, 6, -1.0, 22u, 10000, 1e-8, 0.0);
    EXPECT_NE(a.cv_errors(), b.cv_errors());

    // A narrower X fails inside the first inner fit, after the checks.
    const Eigen::MatrixXd errors = a.cv_errors();
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { a.run_cv(d.X.leftCols(5), d.y, 4, 3, 100.0, 6, -1.0, 21u, 10000, 1e-8, 0.5); }),
              "ien_gaussian: groups.size() != X.cols()");
    EXPECT_TRUE(a.fitted());
    EXPECT_EQ(a.cv_errors(), errors);
    // The failed call asked for the ratio 0.5, which on 30 training rows would be a cap of 15. The
    // -1 of the first fit shows that the settings, like the errors, are replaced only by a fit
    // that succeeds.
    EXPECT_EQ(a.support_cap(), -1);
}
