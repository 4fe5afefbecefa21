// Cross-validated elastic net: against a direct per-fold computation (fold
// rows taken out by hand, one elastic net per fold on the full-data grid,
// errors averaged in the test), the two routes and thread counts against each
// other, the picks' rules and every refusal.
#include "ml/enet_cv.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ml/fold_shuffle.h"
#include "ml/cv_design.h"
#include "solver_base/thrown_message.h"

using zelk::ml_methods::model_selection::enet_cv_ccd;
using zelk::ml_methods::model_selection::enet_gaussian;
using zelk::ml_methods::model_selection::fold_permutation;
using zelk_test::thrownMessage;

namespace {

using Data = zelk_test::CvData;
using zelk_test::relDiff;
// A function pointer, so calls through it must pass all three arguments; default arguments do not
// carry over.
constexpr auto design = zelk_test::cvDesign;

// Entry l of both vectors belongs to grid(l), in the order of the grid handed in.
struct Reference {
    Eigen::VectorXd mean;
    Eigen::VectorXd se;
};

// Folds as position i mod K of the shuffle, each fitted on its kept rows with
// the plain given-grid fit.
Reference directCv(const Data& d, const Eigen::VectorXd& grid, int K, unsigned seed, double alpha) {
    const int n = static_cast<int>(d.X.rows());
    // Must be drawn with the same n and seed as the fit under test, or the folds differ and the
    // errors cannot match.
    const std::vector<std::int64_t> perm = fold_permutation(n, seed);
    Eigen::MatrixXd E(grid.size(), K);
    for (int f = 0; f < K; ++f) {
        std::vector<int> keep, out;
        // With n = 60 and K = 5, fold 0 holds out positions 0, 5, ..., 55 of the shuffle: 12 rows
        // out, 48 kept.
        for (int i = 0; i < n; ++i) (i % K == f ? out : keep).push_back(static_cast<int>(perm[i]));
        Eigen::MatrixXd Xt(keep.size(), d.X.cols());
        Eigen::VectorXd yt(keep.size());
        for (std::size_t k = 0; k < keep.size(); ++k) {
            Xt.row(k) = d.X.row(keep[k]);
            yt(k) = d.y(keep[k]);
        }
        enet_gaussian model(false, 1);
        // The grid is passed in rather than derived from the kept rows, so column l means the same
        // penalty in every fold. The closing 100000 and 1e-14 equal those of the fits compared
        // with this reference.
        model.fit(Xt, yt, grid, alpha, true, true, false, 100000, 1e-14);
        for (Eigen::Index l = 0; l < grid.size(); ++l) {
            double ss = 0.0;
            for (int r : out) {
                const double e = d.X.row(r).dot(model.get_coef().col(l)) + model.get_intercepts()(l) - d.y(r);
                ss += e * e;
            }
            // Dividing by the fold's own size gives folds equal weight in the mean even when their
            // sizes differ.
            E(l, f) = ss / static_cast<double>(out.size());
        }
    }
    // The second vector starts uninitialised; the loop below fills it.
    Reference ref{E.rowwise().mean(), Eigen::VectorXd(grid.size())};
    // The sample variance over K - 1, divided again by K: fold errors 2 and 4 have mean 3 and
    // squares 1 + 1, so se = sqrt(2 / (2 * 1)) = 1. K must be at least 2.
    for (Eigen::Index l = 0; l < grid.size(); ++l)
        ref.se(l) = std::sqrt((E.row(l).array() - ref.mean(l)).square().sum() / (K * (K - 1.0)));
    return ref;
}

}  // namespace

// The estimator runs first and its own grid feeds the reference, so this checks the errors and
// picks at those penalties, not how the grid was chosen.
TEST(EnetCv, BothRoutesMatchTheDirectComputation) {
    const Data d = design(60, 8, 5);
    for (const bool raw : {false, true}) {
        for (const double alpha : {1.0, 0.5}) {
            SCOPED_TRACE(std::string(raw ? "raw" : "copying") + ", alpha " + std::to_string(alpha));
            enet_cv_ccd cv(raw, 1);
            cv.fit(d.X, d.y, alpha, 5, 30, -1.0, 17u, true, true, 100000, 1e-14);
            const Reference ref = directCv(d, cv.get_lambdas(), 5, 17u, alpha);
            EXPECT_LT(relDiff(cv.get_cv_errors(), ref.mean), 1e-9);
            EXPECT_LT(relDiff(cv.get_cv_std(), ref.se), 1e-9);
            EXPECT_EQ(cv.get_n_lambda(), 30);
            Eigen::Index best;
            ref.mean.minCoeff(&best);
            EXPECT_EQ(cv.index_min(), best);
            EXPECT_EQ(cv.lambda_min(), cv.get_lambdas()(best));
            // Walks from the start of the grid to the first mean within one standard error of the
            // minimum. Means 9, 6, 4, 5 with se 2.5 at index 2 give the threshold 6.5, so it stops
            // at index 1. It cannot pass best, whose mean is never above its own threshold.
            std::int64_t one_se = 0;
            while (ref.mean(one_se) > ref.mean(best) + ref.se(best)) ++one_se;
            EXPECT_EQ(cv.index_1se(), one_se);
            EXPECT_EQ(cv.lambda_1se(), cv.get_lambdas()(one_se));
        }
    }
}

TEST(EnetCv, ThreadCountDoesNotChangeTheResult) {
    const Data d = design(50, 6, 9);
    for (const bool raw : {false, true}) {
        // Eight threads exceed the four folds, so this also covers more threads than folds.
        enet_cv_ccd one(raw, 1), eight(raw, 8);
        one.fit(d.X, d.y, 0.5, 4, 20, -1.0, 3u, true, true, 100000, 1e-12);
        eight.fit(d.X, d.y, 0.5, 4, 20, -1.0, 3u, true, true, 100000, 1e-12);
        // The grid and the picks must agree exactly; only the errors and their relative slack of
        // 1e-12 allow for rounding.
        EXPECT_EQ(one.get_lambdas(), eight.get_lambdas());
        EXPECT_LT(relDiff(eight.get_cv_errors(), one.get_cv_errors()), 1e-12);
        EXPECT_EQ(one.index_min(), eight.index_min());
        EXPECT_EQ(one.index_1se(), eight.index_1se());
    }
}

// Leave-one-out: every fold is one row, so its error is one squared residual.
TEST(EnetCv, LeaveOneOutOnBothRoutes) {
    // As many folds as rows, the largest count accepted; each reference fit keeps 11 rows.
    const Data d = design(12, 3, 21);
    enet_cv_ccd copying(false, 1), raw(true, 1);
    copying.fit(d.X, d.y, 1.0, 12, 10, -1.0, 0u, true, true, 100000, 1e-14);
    raw.fit(d.X, d.y, 1.0, 12, 10, -1.0, 0u, true, true, 100000, 1e-14);
    // Built on the copying route's grid but compared with both routes, so the raw route has to
    // arrive at matching penalties too.
    const Reference ref = directCv(d, copying.get_lambdas(), 12, 0u, 1.0);
    EXPECT_LT(relDiff(copying.get_cv_errors(), ref.mean), 1e-9);
    EXPECT_LT(relDiff(raw.get_cv_errors(), ref.mean), 1e-9);
    EXPECT_LT(relDiff(raw.get_cv_std(), ref.se), 1e-9);
}

TEST(EnetCv, RefusalsInOrderAndWithTheirRoute) {
    const Data d = design(10, 3, 2);
    // Two rows in two folds leave one training row each. Three rows in two folds put positions 0
    // and 2 in fold 0, which leaves it one training row, while fold 1 keeps two.
    const Data two = design(2, 3, 2);
    const Data three = design(3, 3, 2);
    struct Case {
        bool raw;
        const Data* data;
        Eigen::Index y_size;
        int folds;
        std::int64_t n_lambda;
        double alpha;
        std::string message;
    };
    // The first rows break several rules at once, and each next one mends the rule just reported,
    // which pins the order of the checks. The last four reach the same shortage of training rows
    // by either route, each with its own wording.
    const std::vector<Case> cases{
        {false, &d, 9, 1, 0, 2.0, "enet_cv_ccd::fit: X.rows() != y.size()"},
        {false, &d, 10, 1, 0, 2.0, "enet_cv_ccd::fit: n_folds >= 2"},
        {false, &d, 10, 11, 0, 2.0, "enet_cv_ccd::fit: n_folds <= n"},
        {false, &d, 10, 2, 0, 2.0, "enet_cv_ccd::fit: n_lambda > 0"},
        {false, &d, 10, 2, 5, 2.0, "enet_gaussian: alpha must be in [0,1]"},
        {false, &two, 2, 2, 5, 1.0, "enet_gaussian: need n >= 2"},
        {true, &two, 2, 2, 5, 1.0, "enet_gaussian: fewer than 2 training rows"},
        {false, &three, 3, 2, 5, 1.0, "enet_gaussian: need n >= 2"},
        {true, &three, 3, 2, 5, 1.0, "enet_gaussian: fewer than 2 training rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        enet_cv_ccd cv(c.raw, 1);
        const Eigen::VectorXd y = c.data->y.head(c.y_size);
        EXPECT_EQ(thrownMessage([&] {
                      cv.fit(c.data->X, y, c.alpha, c.folds, c.n_lambda, -1.0, 1u, true, true, 1000, 1e-7);
                  }),
                  c.message);
        // The estimator is new for each case, so these show that a refused fit stores nothing.
        EXPECT_FALSE(cv.fitted());
        EXPECT_EQ(cv.get_lambdas().size(), 0);
    }
    // Zero threads are refused on construction, before any fit, in the name of the setter.
    EXPECT_EQ(thrownMessage([] { enet_cv_ccd(false, 0); }),
              "enet_cv_ccd::set_num_threads: n_threads must be a whole number from 1 to 1024. Got: 0.");
}

TEST(EnetCv, PicksBeforeAFit) {
    const enet_cv_ccd cv(false, 1);
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { cv.lambda_min(); }), "enet_cv_ccd: call fit() first");
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { cv.lambda_1se(); }), "enet_cv_ccd: call fit() first");
    // The indices read 0 instead of throwing, which is also a valid pick after a fit; only
    // fitted() or the sizes tell the two apart.
    EXPECT_EQ(cv.index_min(), 0);
    EXPECT_EQ(cv.index_1se(), 0);
    EXPECT_EQ(cv.get_n_lambda(), 0);
    EXPECT_EQ(cv.get_cv_errors().size(), 0);
}

// A refit that fails after its checks (degenerate anchor, then a fold with
// one training row) keeps every result of the earlier fit.
TEST(EnetCv, FailedRefitKeepsTheEarlierResults) {
    const Data d = design(30, 4, 8);
    const Data three = design(3, 4, 8);
    for (const bool raw : {false, true}) {
        enet_cv_ccd cv(raw, 1);
        cv.fit(d.X, d.y, 1.0, 3, 15, -1.0, 4u, true, true, 100000, 1e-10);
        // Held by value, so the later comparisons are with copies that a refit cannot change.
        const Eigen::VectorXd lambdas = cv.get_lambdas(), errors = cv.get_cv_errors(), se = cv.get_cv_std();
        const std::int64_t best = cv.index_min(), one_se = cv.index_1se();
        const double at_min = cv.lambda_min();
        const Eigen::VectorXd constant = Eigen::VectorXd::Constant(30, 2.0);
        // Asks for 40 penalties where the earlier fit had 15, so a grid stored before the failure
        // would show in the checks below.
        EXPECT_THROW(cv.fit(d.X, constant, 1.0, 3, 40, -1.0, 4u, true, true, 1000, 1e-7), std::runtime_error);
        EXPECT_THROW(cv.fit(three.X, three.y, 1.0, 2, 40, -1.0, 4u, true, true, 1000, 1e-7), std::invalid_argument);
        EXPECT_EQ(cv.get_lambdas(), lambdas);
        EXPECT_EQ(cv.get_cv_errors(), errors);
        EXPECT_EQ(cv.get_cv_std(), se);
        EXPECT_EQ(cv.index_min(), best);
        EXPECT_EQ(cv.index_1se(), one_se);
        EXPECT_EQ(cv.get_n_lambda(), 15);
        EXPECT_EQ(cv.lambda_min(), at_min);
    }
}
