// The group-ridge and Tikhonov nets against scikit-learn's lasso path of
// their explicitly augmented designs (fixtures/make_penalised_net_fixtures.py):
// the columns that enter and leave, the levels and the coefficients of the
// early path, and optimality of the penalised problem at every knot.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lars/penalised_net_support.h"
#include "solvers/lars/tienet_solver.h"
#include "solvers/lars/tiknet_solver.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::lars_based::TIENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TIKNET_Solver;

// Solves four penalised problems, two penalty types at two ridge weights, and checks each path in
// two independent ways. The early steps are held against reference files made from the augmented
// design, with columns sorted so that their order within a step does not matter. The whole path is
// then tested against the optimality conditions, using a penalty matrix P built densely here and
// not taken from the solver.
std::vector<std::int32_t> sorted(std::vector<std::int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// P of the Tikhonov net: lambda2 F'KF, column j folding onto predictor j mod p.
Eigen::MatrixXd foldedPenalty(const Eigen::MatrixXd& K, Eigen::Index d, double lambda2) {
    // The result is square with p + d rows. With p = 8, columns 8 and 16 both fold onto predictor
    // 0, so a dummy is penalised exactly like the predictor it stands on.
    const Eigen::Index p = K.rows();
    Eigen::MatrixXd F = Eigen::MatrixXd::Zero(p, p + d);
    for (Eigen::Index j = 0; j < p + d; ++j) F(j % p, j) = 1.0;
    return lambda2 * F.transpose() * K * F;
}

// net and tag form the fixture prefix, as in penalised_group_l05, and net also selects the solver.
// lambda2 is not read from the files, so it has to match the weight the tagged fixtures were made
// with.
struct NetCase {
    std::string net, tag;
    double lambda2;
};

TEST(PenalisedNetReference, AgreesWithTheLassoPathOfTheAugmentedDesign) {
    const Eigen::MatrixXd Z = readFixture("penalised_Z.txt");
    const Eigen::VectorXd y = readFixture("penalised_y.txt").col(0);
    const Eigen::MatrixXd K = readFixture("penalised_tikhonov_K.txt");
    const Eigen::SparseMatrix<double> K_sparse = K.sparseView();
    for (const NetCase& c : {NetCase{"group", "l05", 0.5}, NetCase{"group", "l3", 3.0},
                             NetCase{"tikhonov", "l05", 0.5}, NetCase{"tikhonov", "l3", 3.0}}) {
        const std::string prefix = "penalised_" + c.net + "_" + c.tag;
        SCOPED_TRACE(prefix);
        const Eigen::MatrixXd alphas = readFixture(prefix + "_alphas.txt");
        const Eigen::MatrixXd coefs = readFixture(prefix + "_coefs.txt");
        const Eigen::MatrixXd actions = readFixture(prefix + "_actions.txt");
        // The first 8 columns of Z are the predictors and the other 16 the dummies, so coefficient
        // j of the solver belongs to column j of Z in the checks below.
        Problem data(Z.leftCols(8), Z.rightCols(16), y);
        const bool group = c.net == "group";
        // The rows scikit-learn counted: n and the penalty block's.
        const double rows = static_cast<double>(Z.rows() + (group ? 4 : 8));
        const Eigen::MatrixXd P =
            group ? groupPenalty(eightGroups(), 16, c.lambda2) : foldedPenalty(K, 16, c.lambda2);
        std::unique_ptr<KAVRA_Solver> solver;
        if (group) {
            solver = std::make_unique<TIENET_Solver>(data.Xm, data.Dm, data.ym, eightGroups(),
                                                     enetOptions(c.lambda2));
        } else {
            solver = std::make_unique<TIKNET_Solver>(data.Xm, data.Dm, data.ym, K_sparse,
                                                     enetOptions(c.lambda2));
        }
        solver->executeStep(0, false);
        const std::vector<double>& lambdas = solver->lambdaPath();

        // The first column of coefs is the start of the path, so there is one step fewer than
        // columns: 13 columns allow 12 compared steps, and 20 is the most.
        const Eigen::Index compared = std::min<Eigen::Index>(20, coefs.cols() - 1);
        // Fatal because the loop below indexes the solver's actions and levels up to compared.
        ASSERT_GE(static_cast<Eigen::Index>(solver->numSteps()), compared);
        for (Eigen::Index i = 0; i < compared; ++i) {
            std::vector<std::int32_t> expected;
            for (Eigen::Index e = 0; e < actions.cols(); ++e) {
                // Steps with fewer events are filled up with zeros to the width of the table, so a
                // zero is no column.
                if (actions(i, e) != 0.0) expected.push_back(static_cast<std::int32_t>(actions(i, e)));
            }
            EXPECT_EQ(sorted(solver->actions()[static_cast<std::size_t>(i)]), sorted(expected)) << i;
            // scikit-learn divides the squared error by the number of rows, so its alpha is
            // multiplied back: 0.1 on 40 rows would be level 4.
            const double level = alphas(0, i) * rows;
            // The tolerance is relative for levels above 1 and absolute below, where a relative
            // one would become too strict.
            EXPECT_NEAR(lambdas[static_cast<std::size_t>(i)], level, 1e-9 * std::max(1.0, level)) << i;
            EXPECT_LT((solver->getBeta(static_cast<int>(i)) - coefs.col(i)).cwiseAbs().maxCoeff(), 1e-9)
                << i;
        }
        // Every knot of the whole path solves the penalised problem at its level.
        for (std::size_t i = 0; i < lambdas.size(); ++i) {
            const Eigen::VectorXd beta = solver->getBeta(static_cast<int>(i));
            // Negative gradient of the smooth part, half the squared error plus half of beta'P
            // beta.
            const Eigen::VectorXd g = Z.transpose() * (y - Z * beta) - P * beta;
            for (Eigen::Index j = 0; j < g.size(); ++j) {
                if (beta[j] != 0.0) {
                    // An active column sits exactly on the level with the sign of its coefficient:
                    // at level 2, a coefficient of -0.3 needs g = -2.
                    EXPECT_NEAR(g[j], lambdas[i] * (beta[j] > 0 ? 1.0 : -1.0), 1e-9) << i << " " << j;
                } else {
                    // An inactive column may lie anywhere between minus and plus the level.
                    EXPECT_LE(std::abs(g[j]), lambdas[i] + 1e-9) << i << " " << j;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zelk_test
