// The LARS elastic net against independent computations: scikit-learn's
// lars_path on the explicitly augmented design and its ElasticNet
// (fixtures/make_enet_fixtures.py), the elastic-net optimality conditions
// computed densely from the data at every knot, the lasso solver at
// lambda2 = 0, and the augmented Gram matrix behind the factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lars/enet_test_support.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tlasso_solver.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::lars_based::TENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver;
using TenetProbe = LarsProbe<TENET_Solver>;

// Compares the elastic-net path with several independent answers, moving between the scales in
// which each one states its coefficients and levels. With m = 1 / sqrt(1 + lambda2), the solver's
// coefficients times m are those of the lasso on the augmented design, and divided by 1 + lambda2
// they are those that meet the elastic-net conditions, whose level is the solver's lambda over m.
// Probes expose the stored levels, residual, active set and triangular factor, and a temporary cap
// on max_steps_ lets the factor be examined after single steps.
std::vector<std::int32_t> sorted(std::vector<std::int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// shape and tag form the fixture prefix, as in enet_n40_l05. lambda2 has to match the tag, because
// it is handed to the solver and not read from the files.
struct ReferenceCase {
    EnetDesign design;
    std::string tag;
    double lambda2;
};

const std::vector<ReferenceCase> kReferenceCases = {
    {{"n40", 12}, "l05", 0.5},
    {{"n40", 12}, "l2", 2.0},
    {{"n20", 20}, "l05", 0.5},
    {{"n20", 20}, "l2", 2.0},
};

TEST(TenetReference, AgreesWithLarsPathOnTheAugmentedDesignAndWithElasticNet) {
    for (const ReferenceCase& c : kReferenceCases) {
        const std::string prefix = "enet_" + c.design.shape + "_" + c.tag;
        SCOPED_TRACE(prefix);
        EnetProblem f(c.design);
        const Eigen::MatrixXd alphas = readFixture(prefix + "_alphas.txt");
        const Eigen::MatrixXd coefs = readFixture(prefix + "_coefs.txt");
        const Eigen::MatrixXd actions = readFixture(prefix + "_actions.txt");
        const Eigen::MatrixXd enet = readFixture(prefix + "_elasticnet.txt");
        // For lambda2 = 0.5 this is about 0.816, and its square, 1 / (1 + lambda2), about 0.667.
        const double m = 1.0 / std::sqrt(1.0 + c.lambda2);
        // The augmented design has one extra row for each column of Z, and scikit-learn's alphas
        // are divided by this full row count.
        const double rows = static_cast<double>(f.Z.rows() + f.Z.cols());

        TenetProbe solver(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(c.lambda2));
        solver.executeStep(0, false);
        const std::size_t steps = solver.numSteps();
        // One level more than steps: the starting level and the one reached after each step. The
        // loops below that run to i <= steps rely on it.
        ASSERT_EQ(solver.lambda_path_.size(), steps + 1);
        // With fewer rows than columns the path must reach at least n active columns; the ridge
        // keeps the augmented Gram matrix invertible even beyond the rank of Z.
        if (f.Z.rows() < f.Z.cols()) EXPECT_GT(solver.numActive(), f.data.y.size() - 1u);

        const Eigen::Index compared = std::min<Eigen::Index>(20, coefs.cols() - 1);
        ASSERT_GE(static_cast<Eigen::Index>(steps), compared);
        for (Eigen::Index i = 0; i < compared; ++i) {
            std::vector<std::int32_t> expected;
            for (Eigen::Index e = 0; e < actions.cols(); ++e) {
                // Short rows of the table are filled with zeros, which stand for no column.
                if (actions(i, e) != 0.0) expected.push_back(static_cast<std::int32_t>(actions(i, e)));
            }
            EXPECT_EQ(sorted(solver.actions()[static_cast<std::size_t>(i)]), sorted(expected)) << i;
        }
        // Runs one further than the loop over actions, because levels and coefficients include the
        // starting point before the first step.
        for (Eigen::Index i = 0; i <= compared; ++i) {
            const double expected = alphas(0, i) * rows;
            EXPECT_NEAR(solver.lambda_path_[static_cast<std::size_t>(i)], expected,
                        1e-9 * std::max(1.0, expected)) << i;
            EXPECT_LT(((solver.getBeta(static_cast<int>(i)) * m) - coefs.col(i)).cwiseAbs().maxCoeff(), 1e-9)
                << i;
        }

        // The whole path: optimality at every knot, and ElasticNet wherever the
        // reference has the same knot.
        for (std::size_t i = 0; i <= steps; ++i) {
            // Undoes the solver's scaling in full: m once for the augmented columns and once more
            // for the way its coefficients are reported, m * m = 1 / (1 + lambda2).
            const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(i)) / (1.0 + c.lambda2);
            const double lambda = solver.lambda_path_[i];
            EXPECT_LT(enetViolation(f.Z, f.data.y, beta, c.lambda2, lambda / m), 1e-9) << i;
            // ElasticNet is consulted only where both levels are positive and its table still has
            // a column; at level zero the optimality check above stands alone.
            if (lambda > 0.0 && static_cast<Eigen::Index>(i) < enet.cols() &&
                alphas(0, static_cast<Eigen::Index>(i)) > 0.0) {
                EXPECT_LT((beta - enet.col(static_cast<Eigen::Index>(i))).cwiseAbs().maxCoeff(), 1e-9) << i;
            }
        }
        EXPECT_EQ(static_cast<Eigen::Index>(steps), coefs.cols() - 1);
        EXPECT_NEAR(solver.betaL1Norm(), solver.getBeta(-1).lpNorm<1>(), 1e-12);
    }
}

// The lasso fixture has many sign changes; a small ridge keeps them, so the
// drops and drop-continuation steps are checked against the conditions.
TEST(TenetReference, DropsKeepTheConditionsAtEveryKnot) {
    FixtureProblem f("lasso");
    const double lambda2 = 0.01;
    const double m = 1.0 / std::sqrt(1.0 + lambda2);
    TenetProbe solver(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(lambda2));
    solver.executeStep(0, false);
    // Makes sure the path contains drops at all; without them the checks below would say nothing
    // about removals.
    EXPECT_GE(solver.numRemovals(), 2u);
    std::size_t removal_entries = 0;
    for (const auto& entry : solver.actions()) {
        // Removals are the negative entries. They are counted one by one, not by step, since a
        // step's entry is a list and may hold more than one.
        removal_entries += static_cast<std::size_t>(
            std::count_if(entry.begin(), entry.end(), [](std::int32_t a) { return a < 0; }));
    }
    EXPECT_EQ(removal_entries, solver.numRemovals());
    for (std::size_t i = 0; i <= solver.numSteps(); ++i) {
        const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(i)) / (1.0 + lambda2);
        EXPECT_LT(enetViolation(f.Z, f.data.y, beta, lambda2, solver.lambda_path_[i] / m), 1e-9) << i;
    }
}

TEST(TenetReference, WithoutRidgeItIsTheLasso) {
    FixtureProblem f("lasso");
    // With lambda2 = 0 both scale factors are 1, so coefficients and levels can be compared with
    // the lasso directly.
    TenetProbe enet(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(0.0));
    LarsProbe<TLASSO_Solver> lasso(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    enet.executeStep(0, false);
    lasso.executeStep(0, false);
    ASSERT_EQ(enet.numSteps(), lasso.numSteps());
    ASSERT_GE(lasso.numRemovals(), 5u);
    EXPECT_EQ(enet.actions(), lasso.actions());
    const Eigen::Index n = f.data.y.size();
    for (std::size_t i = 0; i <= enet.numSteps(); ++i) {
        EXPECT_LT((enet.getBeta(static_cast<int>(i)) - lasso.getBeta(static_cast<int>(i))).cwiseAbs().maxCoeff(),
                  1e-12) << i;
        // The level after the last step is left out of the comparison, while the coefficients
        // there are still compared.
        if (i < enet.numSteps()) EXPECT_NEAR(enet.lambda_path_[i], lasso.lambda_path_[i], 1e-12) << i;
    }
    // The residual carries one extra entry per column of Z behind the n observations.
    ASSERT_EQ(enet.residual_.size(), n + f.Z.cols());
    EXPECT_LT((enet.residual_.head(n) - lasso.residual_).cwiseAbs().maxCoeff(), 1e-12);
    // These entries must be exactly zero, not just small: without a ridge the extra rows
    // contribute nothing.
    EXPECT_TRUE((enet.residual_.tail(f.Z.cols()).array() == 0.0).all());
}

// Raw columns with offsets and scales: the solver centres and scales them,
// and its coefficients in the caller's units satisfy the conditions of the
// elastic net on the centred, L2-scaled columns once multiplied by the scales.
TEST(TenetReference, NormalisedRawColumnsGiveTheStandardisedElasticNet) {
    Problem data = Problem::random(30, 6, 6, 5);
    Eigen::MatrixXd Z(30, 12);
    Z << data.X, data.D;
    const Eigen::VectorXd y = data.y;
    const Eigen::RowVectorXd means = Z.colwise().mean();
    Eigen::MatrixXd Zc = Z.rowwise() - means;
    // Taken from the centred columns, so the means have to be removed first; norms of the raw
    // columns would include the offsets.
    const Eigen::RowVectorXd scales = Zc.colwise().norm();
    const Eigen::MatrixXd Zs = Zc.array().rowwise() / scales.array();
    const Eigen::VectorXd yc = y.array() - y.mean();

    const double lambda2 = 0.7;
    const double m = 1.0 / std::sqrt(1.0 + lambda2);
    SolverOptions options;
    options.lambda2 = lambda2;
    options.tol = 1e-12;
    TenetProbe solver(data.Xm, data.Dm, data.ym, options);
    solver.executeStep(0, false);
    ASSERT_GE(solver.numSteps(), 5u);
    for (std::size_t i = 0; i <= solver.numSteps(); ++i) {
        const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(i));
        // A raw-unit coefficient times its column's scale is the coefficient on the scaled column:
        // 0.5 on a scale of 4 becomes 2, and 2 / 1.7 is about 1.18.
        const Eigen::VectorXd standardised = beta.cwiseProduct(scales.transpose()) / (1.0 + lambda2);
        EXPECT_LT(enetViolation(Zs, yc, standardised, lambda2, solver.lambda_path_[i] / m), 1e-9) << i;
        // Uses the coefficients as reported, without the division by 1 + lambda2, because the
        // intercept has to fit the predictions the caller makes with them.
        EXPECT_NEAR(solver.getIntercept(static_cast<int>(i)), y.mean() - means.dot(beta), 1e-9) << i;
    }
}

TEST(TenetReference, FactorIsThatOfTheAugmentedGramAfterEveryStep) {
    for (const double lambda2 : {0.5, 2.0}) {
        SCOPED_TRACE(lambda2);
        EnetProblem f({"n20", 20});
        TenetProbe solver(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(lambda2));
        const std::size_t step_limit = solver.max_steps_;
        for (std::size_t k = 1; k <= 30; ++k) {
            solver.max_steps_ = k;  // one step at a time
            solver.executeStep(0, false);
            // Restored at once, so that outside the call the solver holds its regular limit.
            solver.max_steps_ = step_limit;
            ASSERT_EQ(solver.numSteps(), k);
            Eigen::MatrixXd ZA(f.Z.rows(), static_cast<Eigen::Index>(solver.numActive()));
            for (std::size_t i = 0; i < solver.numActive(); ++i) {
                // Columns are taken in the order of active_set_, the order in which the factor was
                // built; any other order would permute the Gram matrix and the comparison would
                // fail.
                ZA.col(static_cast<Eigen::Index>(i)) = f.Z.col(static_cast<Eigen::Index>(solver.active_set_[i]));
            }
            // Dividing by 1 + lambda2 keeps the diagonal at 1 for a column of unit norm: (1 + 0.5)
            // / 1.5 = 1.
            const Eigen::MatrixXd gram =
                (ZA.transpose() * ZA + lambda2 * Eigen::MatrixXd::Identity(ZA.cols(), ZA.cols())) /
                (1.0 + lambda2);
            // Only the upper triangle belongs to the factor, so whatever is stored below the
            // diagonal is left out of the product.
            const Eigen::MatrixXd R = solver.R_.triangularView<Eigen::Upper>();
            EXPECT_LT((R.transpose() * R - gram).cwiseAbs().maxCoeff(), 1e-10) << "step " << k;
        }
    }
}

}  // namespace
}  // namespace zelk_test
