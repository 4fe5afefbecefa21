// The LARS path against two independent computations made by
// tests/fixtures/make_lars_fixtures.py: scikit-learn's lars_path on the early path,
// and a direct dense solution of the least-angle equations on the whole path
// up to the least-squares fit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lars/kavra_probe.h"

namespace zelk_test {
namespace {

constexpr Eigen::Index kP = 15;  // real columns of the fixtures; the rest are dummies
constexpr double kTol = 1e-9;

struct ReferenceCase {
    const char* name;
    bool preprocess;  // raw data, normalised and centred by the solver
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class LarsReference : public ::testing::TestWithParam<ReferenceCase> {};

double maxAbsDiff(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    return (a - b).cwiseAbs().maxCoeff();
}

TEST_P(LarsReference, MatchesSklearnEarlyAndDenseLeastAngleToTheEnd) {
    const ReferenceCase c = GetParam();
    const std::string prefix = std::string("lars_") + c.name + "_";
    const Eigen::MatrixXd Z = readFixture(prefix + "Z.txt");
    const Eigen::VectorXd yRaw = readFixture(prefix + "y.txt").col(0);
    const Eigen::MatrixXd skOrder = readFixture(prefix + "sklearn_order.txt");
    const Eigen::MatrixXd skAlphas = readFixture(prefix + "sklearn_alphas.txt");
    const Eigen::MatrixXd skCoefs = readFixture(prefix + "sklearn_coefs.txt");
    const Eigen::MatrixXd denseOrder = readFixture(prefix + "dense_order.txt");
    const Eigen::MatrixXd denseLambdas = readFixture(prefix + "dense_lambdas.txt");
    const Eigen::MatrixXd denseCoefs = readFixture(prefix + "dense_coefs.txt");
    const Eigen::Index n = Z.rows();
    const Eigen::Index m = Z.cols();

    Problem data(Z.leftCols(kP), Z.rightCols(m - kP), yRaw);
    SolverOptions options;
    options.normalize = c.preprocess;
    options.intercept = c.preprocess;
    options.precentered = !c.preprocess;
    KAVRA_Solver solver(data.Xm, data.Dm, data.ym, options);
    solver.executeStep(0, false);

    // The whole path: one column per step until every column is active.
    ASSERT_EQ(solver.numSteps(), static_cast<std::size_t>(m));
    const std::vector<long> order = entryOrder(solver);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(m));
    for (Eigen::Index i = 0; i < m; ++i) EXPECT_EQ(order[i], denseOrder(0, i)) << "entry " << i;
    for (Eigen::Index i = 0; i < skOrder.cols(); ++i)
        EXPECT_EQ(order[i], skOrder(0, i)) << "entry " << i;

    // Largest absolute correlation at the start of each step.
    const std::vector<double>& lambdas = solver.lambdaPath();
    for (Eigen::Index i = 0; i < m; ++i) {
        EXPECT_NEAR(lambdas[i], denseLambdas(0, i), kTol * std::max(1.0, denseLambdas(0, i)));
    }
    for (Eigen::Index i = 0; i < skAlphas.cols(); ++i) {
        const double expected = static_cast<double>(n) * skAlphas(0, i);
        EXPECT_NEAR(lambdas[i], expected, kTol * std::max(1.0, expected)) << "step " << i;
    }

    // Coefficients of every step, in the units of the caller's columns.
    for (Eigen::Index k = 0; k <= m; ++k) {
        EXPECT_LT(maxAbsDiff(solver.getBeta(static_cast<int>(k)), denseCoefs.col(k)), kTol)
            << "step " << k;
    }
    for (Eigen::Index k = 0; k < skCoefs.cols(); ++k) {
        EXPECT_LT(maxAbsDiff(solver.getBeta(static_cast<int>(k)), skCoefs.col(k)), kTol)
            << "step " << k;
    }

    // The end of the path is the least-squares fit: the residual of the
    // caller's data is orthogonal to every column (and to the intercept).
    const Eigen::VectorXd beta = solver.getBeta(-1);
    const double b0 = solver.getIntercept(-1);
    if (c.preprocess) {
        const Eigen::VectorXd means = Z.colwise().mean();
        EXPECT_NEAR(b0, yRaw.mean() - means.dot(beta), kTol);
    } else {
        EXPECT_EQ(b0, 0.0);
    }
    const Eigen::VectorXd r = yRaw - Z * beta - Eigen::VectorXd::Constant(n, b0);
    EXPECT_LT((Z.transpose() * r).cwiseAbs().maxCoeff(), 1e-8 * Z.norm() * yRaw.norm());
    EXPECT_NEAR(r.sum(), 0.0, 1e-9 * yRaw.cwiseAbs().sum());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LarsReference,
                         ::testing::Values(ReferenceCase{"centred", false},
                                           ReferenceCase{"raw", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk_test
