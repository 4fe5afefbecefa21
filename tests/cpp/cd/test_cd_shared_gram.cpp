// Gram columns that solvers over one design hand to each other: the store's
// rules, and certified paths of solvers sharing a store, each the path the
// solver makes on its own.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <memory>
#include <string>

#include "cd/cd_probe.h"
#include "solvers/cd/shared_gram_columns.h"
#include "solvers/cd/tcdienet_solver.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::cd_based::SharedGramColumns;
using zelk::tsolvers::ad::linear_model::cd_based::TCDIENET_Solver;

TEST(SharedGramColumns, KeepsTheFirstColumnOfAnIdWithinItsWidthAndBudget) {
    // Room for two columns of width 4 and the index of their four slots.
    SharedGramColumns store(3.5 * 4 * sizeof(double));
    Eigen::VectorXd out(4);
    EXPECT_FALSE(store.copyTo(1, out));
    store.offer(1, Eigen::Vector4d(1, 2, 3, 4));
    store.offer(1, Eigen::Vector4d(9, 9, 9, 9));
    store.offer(2, Eigen::Vector3d(1, 2, 3));
    store.offer(7, Eigen::Vector4d(1, 1, 1, 1));
    store.offer(3, Eigen::Vector4d(5, 6, 7, 8));
    store.offer(0, Eigen::Vector4d(0, 0, 0, 1));
    ASSERT_TRUE(store.copyTo(1, out));
    EXPECT_EQ(out, Eigen::Vector4d(1, 2, 3, 4));
    ASSERT_TRUE(store.copyTo(3, out));
    EXPECT_EQ(out, Eigen::Vector4d(5, 6, 7, 8));
    // Another width, an id beyond the width, and a column over the budget
    // are not kept; nor is a kept column copied into a vector of another
    // width.
    EXPECT_FALSE(store.copyTo(2, out));
    EXPECT_FALSE(store.copyTo(7, out));
    EXPECT_FALSE(store.copyTo(0, out));
    Eigen::VectorXd narrow(3);
    EXPECT_FALSE(store.copyTo(1, narrow));
}

// The index over the design's columns is as large as a column: a store whose
// budget holds a column but not the column and the index keeps nothing, and
// one whose budget holds neither makes no index either (twenty stores over a
// million columns would hold 153 MiB of indices and no column).
TEST(SharedGramColumns, CountsItsIndexInTheBudget) {
    const Eigen::Index width = 1000;
    const double column_bytes = static_cast<double>(width) * sizeof(double);
    for (const double columns : {0.5, 1.5}) {
        SCOPED_TRACE(columns);
        SharedGramColumns store(columns * column_bytes);
        store.offer(2, Eigen::VectorXd::Constant(width, 1.0));
        Eigen::VectorXd out(width);
        EXPECT_FALSE(store.copyTo(2, out));
        EXPECT_EQ(store.memoryBytes(), 0u);
    }
    SharedGramColumns store(2.0 * column_bytes);
    store.offer(2, Eigen::VectorXd::Constant(width, 1.0));
    EXPECT_GE(store.memoryBytes(), static_cast<std::size_t>(2.0 * column_bytes));
}

// Group nets over one design at three strengths, run in turn on one store as
// a pilot's probes run one experiment: each path, levels and coefficients, is
// bit for bit the path of the same net on its own, and the store ends up
// holding the Gram columns Z^T z_a of the supports, as the dense design gives
// them.
TEST(SharedGramColumns, NetsSharingAStoreMakeTheirOwnPathsBitForBit) {
    Problem data = gaussianProblem(60, 40, 40, 11);
    Eigen::MatrixXd Z(60, 80);
    Z << data.X, data.D;
    Eigen::VectorXi groups(40);
    for (Eigen::Index j = 0; j < 40; ++j) groups[j] = static_cast<int>(j / 4);
    auto store = std::make_shared<SharedGramColumns>(1e9);

    std::vector<std::size_t> support;
    for (const double lambda2 : {30.0, 1.0, 0.0}) {
        SCOPED_TRACE("lambda2 " + std::to_string(lambda2));
        SolverOptions options = plainRunOptions();
        options.lambda2 = lambda2;
        options.group_penalty = 1;
        TCDIENET_Solver own(data.Xm, data.Dm, data.ym, groups, options);
        TCDIENET_Solver sharing(data.Xm, data.Dm, data.ym, groups, options);
        sharing.shareScoreColumns(store);
        own.executeStep(5, true);
        sharing.executeStep(5, true);
        ASSERT_EQ(own.numSteps(), 5u);
        EXPECT_EQ(sharing.lambdaPath(), own.lambdaPath());
        const auto mine = own.getBetaPathSparse();
        const auto theirs = sharing.getBetaPathSparse();
        ASSERT_EQ(theirs.steps.size(), mine.steps.size());
        for (std::size_t s = 0; s < mine.steps.size(); ++s) {
            EXPECT_EQ(theirs.steps[s].indices, mine.steps[s].indices);
            EXPECT_EQ(theirs.steps[s].values, mine.steps[s].values);
        }
        support = mine.steps.back().indices;
    }
    ASSERT_FALSE(support.empty());
    for (const std::size_t a : support) {
        Eigen::VectorXd kept(80);
        ASSERT_TRUE(store->copyTo(a, kept)) << "column " << a;
        const Eigen::VectorXd dense = Z.transpose() * Z.col(static_cast<Eigen::Index>(a));
        EXPECT_LE((kept - dense).cwiseAbs().maxCoeff(), 1e-14) << "column " << a;
    }
}

}  // namespace
}  // namespace zelk_test
