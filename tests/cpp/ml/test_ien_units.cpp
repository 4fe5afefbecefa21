// The integrated elastic net and its cross-validation read X and y in their
// own units: X times a and y times b give the fit of X and y scaled (its
// coefficients times b / a, its path, intercepts and lambda_1 grid times b,
// its deviance ratios and picks unchanged) from 1e-300 to 1e300, and a
// constant column or y of any magnitude is recognised as one.
#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ml/cv_design.h"
#include "ml/ien_gaussian.h"
#include "ml/ienet_cv.h"
#include "solver_base/thrown_message.h"
#include "support/shown_scale.h"

using zelk::ml_methods::model_selection::ien_gaussian;
using zelk::ml_methods::model_selection::ienet_cv_ccd;
using zelk_test::relDiff;
using zelk_test::thrownMessage;

namespace {

const std::vector<double> kScales = {1e-300, 1e-200, 1e-155, 1e-100, 1e-30, 1e-13, 1e-8,
                                     1e8,    1e13,   1e30,   1e100,  1e155, 1e200, 1e300};

// Differences relative to the largest entry of the reference, which is
// scaled first.
double scaledDiff(const Eigen::MatrixXd& got, const Eigen::MatrixXd& reference, double factor) {
    const Eigen::MatrixXd expected = reference * factor;
    return (got - expected).cwiseAbs().maxCoeff() / expected.cwiseAbs().maxCoeff();
}

Eigen::VectorXd flat(const Eigen::MatrixXd& m) { return Eigen::Map<const Eigen::VectorXd>(m.data(), m.size()); }

struct Fit {
    Eigen::MatrixXd coef;
    Eigen::MatrixXd path;
    Eigen::VectorXd intercepts;
    Eigen::VectorXd dev_ratio;
    std::int64_t n_fitted;
};

// Converged far below the differences compared.
Fit fitIen(const Eigen::MatrixXd& X, const Eigen::VectorXd& y, const Eigen::VectorXd& grid,
           const Eigen::VectorXi& groups) {
    ien_gaussian m;
    m.setup_group_penalty(groups, X.cols());
    m.preprocess(X, y);
    m.solve(0.7, grid, 100000, 1e-13, 1e-5, 0.999, -1);
    return {m.coef(), m.path(), m.intercepts(), m.dev_ratio(), m.n_fitted()};
}

ienet_cv_ccd singletons(int p) { return ienet_cv_ccd(Eigen::VectorXi(Eigen::VectorXi::LinSpaced(p, 0, p - 1))); }

struct CvFit {
    Eigen::VectorXd lambda2s;
    Eigen::VectorXd lambda1s;
    Eigen::MatrixXd cv_errors;
    std::int64_t index_min;
    std::int64_t index_1se;
};

CvFit runCv(const Eigen::MatrixXd& X, const Eigen::VectorXd& y) {
    ienet_cv_ccd cv = singletons(static_cast<int>(X.cols()));
    cv.run_cv(X, y, 4, 4, 1000.0, 6, -1.0, 3u, 100000, 1e-13, 0.0);
    return {cv.lambda2s(), cv.lambda1s(), cv.cv_errors(), cv.index_min(), cv.index_1se()};
}

}  // namespace

TEST(IenUnits, ScaledDataGiveTheScaledFit) {
    const zelk_test::CvData d = zelk_test::cvDesign(30, 6, 17);
    const Eigen::VectorXd grid = (Eigen::VectorXd(5) << 1.0, 0.6, 0.4, 0.2, 0.1).finished();
    const Eigen::VectorXi groups = (Eigen::VectorXi(6) << 0, 0, 1, 2, 2, 2).finished();
    const Fit reference = fitIen(d.X, d.y, grid, groups);
    for (const double s : kScales) {
        for (const auto& [a, b] : {std::pair{s, 1.0}, std::pair{1.0, s}, std::pair{s, s}}) {
            SCOPED_TRACE(testing::Message() << "X times " << a << ", y times " << b);
            const Fit fit = fitIen(d.X * a, d.y * b, grid * b, groups);
            ASSERT_EQ(fit.n_fitted, reference.n_fitted);
            EXPECT_LT(scaledDiff(fit.coef, reference.coef, b / a), 1e-9);
            EXPECT_LT(scaledDiff(fit.path, reference.path, b), 1e-9);
            EXPECT_LT(scaledDiff(fit.intercepts, reference.intercepts, b), 1e-9);
            EXPECT_LT((fit.dev_ratio - reference.dev_ratio).cwiseAbs().maxCoeff(), 1e-9);
        }
    }
}

// A constant column keeps coefficient 0 and leaves the others as they are
// without it; a constant y has nothing to fit, at any magnitude.
TEST(IenUnits, ConstantsOfAnyMagnitudeAreConstant) {
    const zelk_test::CvData d = zelk_test::cvDesign(30, 5, 23);
    const Eigen::VectorXd grid = (Eigen::VectorXd(4) << 1.0, 0.5, 0.2, 0.1).finished();
    const Fit without = fitIen(d.X, d.y, grid, Eigen::VectorXi::LinSpaced(5, 0, 4));
    // Levels whose mean over 30 rows rounds off them, but 0.
    for (const double level : {0.0, 7e-200, 3.1, 3.3e250}) {
        SCOPED_TRACE(testing::Message() << "constant " << level);
        Eigen::MatrixXd X(30, 6);
        X << d.X.leftCols(2), Eigen::VectorXd::Constant(30, level), d.X.rightCols(3);
        const Fit fit = fitIen(X, d.y, grid, Eigen::VectorXi::LinSpaced(6, 0, 5));
        ASSERT_EQ(fit.n_fitted, without.n_fitted);
        EXPECT_TRUE((fit.coef.row(2).array() == 0.0).all());
        Eigen::MatrixXd others(5, fit.coef.cols());
        others << fit.coef.topRows(2), fit.coef.bottomRows(3);
        EXPECT_LT(relDiff(flat(others), flat(without.coef)), 1e-9);

        // The grid in the units of y: a constant's rounding residue stays
        // inside every penalty.
        ien_gaussian m;
        m.setup_group_penalty(Eigen::VectorXi::Zero(5), 5);
        m.preprocess(d.X, Eigen::VectorXd::Constant(30, level));
        m.solve(0.7, grid * std::max(level, 1.0), 1000, 1e-10, 1e-5, 0.999, -1);
        EXPECT_TRUE((m.coef().array() == 0.0).all());
        EXPECT_EQ(m.n_fitted(), 2);
        EXPECT_LE((m.intercepts().array() - level).abs().maxCoeff(), 1e-15 * level);
    }
}

// The cross-validation's grids and errors are free of X's units; a y of other
// units moves both grids with it (lambda_2 is free of them), so only X is
// scaled here. Where a column's sum of squares about its mean overflows, the
// fit refuses it by name.
TEST(IenUnits, CrossValidationOfScaledColumnsIsTheSame) {
    const zelk_test::CvData d = zelk_test::cvDesign(32, 5, 29);
    const CvFit reference = runCv(d.X, d.y);
    for (const double a : kScales) {
        SCOPED_TRACE(testing::Message() << "X times " << a);
        const Eigen::MatrixXd X = d.X * a;
        const bool overflows = !std::isfinite((X.rowwise() - X.colwise().mean()).colwise().squaredNorm().sum());
        if (overflows) {
            EXPECT_TRUE(zelk_test::refusesWithScale(
                thrownMessage<std::invalid_argument>([&] { runCv(X, d.y); }),
                "ienet_cv_ccd::fit: column 1 of X has finite entries, but its scale overflows (a sum over the "
                "column exceeds the largest double): rescale the column before fitting the cross-validation.",
                zelk_test::longDoubleNorm(X.col(0))));
            continue;
        }
        const CvFit fit = runCv(X, d.y);
        EXPECT_LT(relDiff(fit.lambda2s, reference.lambda2s), 1e-9);
        EXPECT_LT(relDiff(fit.lambda1s, reference.lambda1s), 1e-9);
        EXPECT_LT(relDiff(flat(fit.cv_errors), flat(reference.cv_errors)), 1e-9);
        EXPECT_EQ(fit.index_min, reference.index_min);
        EXPECT_EQ(fit.index_1se, reference.index_1se);
    }
}

TEST(IenUnits, CrossValidationKnowsConstantsOfAnyMagnitude) {
    const zelk_test::CvData d = zelk_test::cvDesign(32, 5, 31);
    const CvFit without = runCv(d.X, d.y);
    // Levels whose mean over 32 rows rounds off them, but 0.
    for (const double level : {0.0, 4.9e-200, 3.1, 3.9e250}) {
        SCOPED_TRACE(testing::Message() << "constant " << level);
        Eigen::MatrixXd X(32, 6);
        X << d.X, Eigen::VectorXd::Constant(32, level);
        const CvFit fit = runCv(X, d.y);
        EXPECT_LT(relDiff(fit.lambda2s, without.lambda2s), 1e-9);
        EXPECT_LT(relDiff(flat(fit.cv_errors), flat(without.cv_errors)), 1e-9);
        EXPECT_EQ(fit.index_min, without.index_min);

        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { runCv(d.X, Eigen::VectorXd::Constant(32, level)); }),
                  "ienet_cv_ccd::fit: y is (nearly) orthogonal to X; grid anchor c_max ~ 0.");
    }
}
