// The kept Cholesky factor that the lasso's Newton steps carry from one
// support to the next: after every change of the support it is the factor of
// the dense Z_S^T Z_S on exactly the support, whichever columns left or
// entered, in Gram and in residual mode.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <string>
#include <vector>

#include "cd/cd_probe.h"

namespace zelk_test {
namespace {

using Support = std::vector<std::size_t>;

// Whether the kept factor covers S and holds the factor of Z_F^T Z_F in its
// own order F.
void expectFactorOf(CdProbe& solver, const Eigen::MatrixXd& Z, const Support& S) {
    const auto& f = solver.newton_factor_;
    Support sorted_order = f.order;
    Support sorted_support = S;
    std::sort(sorted_order.begin(), sorted_order.end());
    std::sort(sorted_support.begin(), sorted_support.end());
    ASSERT_EQ(sorted_order, sorted_support);
    ASSERT_EQ(f.columns, S.size());
    const auto k = static_cast<Eigen::Index>(S.size());
    Eigen::MatrixXd ZF(Z.rows(), k);
    for (Eigen::Index a = 0; a < k; ++a) {
        const std::size_t j = f.order[static_cast<std::size_t>(a)];
        EXPECT_EQ(f.position[j], a);
        ZF.col(a) = Z.col(static_cast<Eigen::Index>(j));
    }
    const Eigen::MatrixXd H = ZF.transpose() * ZF;
    const Eigen::MatrixXd L = f.lower.topLeftCorner(k, k).triangularView<Eigen::Lower>();
    EXPECT_LE((L * L.transpose() - H).cwiseAbs().maxCoeff(), 1e-12 * H.cwiseAbs().maxCoeff());
}

TEST(CdNewtonFactor, FollowsTheSupportWhereverColumnsLeaveOrEnter) {
    // Each support after the first: the columns that leave and enter.
    const std::vector<std::pair<const char*, Support>> steps = {
        {"first", {4, 9, 0, 17, 30, 22, 11}},
        {"the first and one in the middle leave", {9, 0, 30, 22, 11}},
        {"the last leaves, two enter", {9, 0, 30, 22, 35, 2}},
        {"every other leaves, three enter", {0, 22, 2, 5, 39, 13}},
        {"unchanged", {0, 22, 2, 5, 39, 13}},
        {"all leave but one", {5}},
        {"many enter", {5, 1, 3, 7, 8, 10, 12, 14, 16, 18, 20, 21, 23}},
    };
    for (const bool gram : {true, false}) {
        SCOPED_TRACE(gram ? "Gram mode" : "residual mode");
        Problem data = gaussianProblem(30, 20, 20, 4);
        SolverOptions options = plainRunOptions();
        options.cd_gram_cap = gram ? 40 : 0;
        CdProbe solver(data.Xm, data.Dm, data.ym, options);
        solver.ensureCdState();
        if (gram) {
            for (std::size_t j = 0; j < 40; ++j) solver.gramEnter(j);
        } else {
            solver.gram_mode_ = false;
        }
        const Eigen::MatrixXd Z = solver.design();
        for (const auto& [what, S] : steps) {
            SCOPED_TRACE(what);
            typename CdProbe::NewtonSystem system;
            solver.buildNewtonSystem(S, system);
            ASSERT_TRUE(solver.trackNewtonFactor(system));
            expectFactorOf(solver, Z, S);
        }
    }
}

// A column in the span of the factored ones has no pivot: the factor leaves
// it out (the conjugate gradients take it on the sweeps' divisor) and covers
// the rest. A support beyond the factor's limit drops the factor.
TEST(CdNewtonFactor, LeavesOutADependentColumnAndDropsAnOversizedSupport) {
    Problem data = gaussianProblem(30, 20, 20, 4);
    data.D.col(19) = data.X.col(3);
    CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    solver.ensureCdState();
    solver.gram_mode_ = false;
    const Eigen::MatrixXd Z = solver.design();

    typename CdProbe::NewtonSystem system;
    solver.buildNewtonSystem({3, 8, 39, 12}, system);
    ASSERT_TRUE(solver.trackNewtonFactor(system));
    expectFactorOf(solver, Z, {3, 8, 12});

    solver.newton_factor_limit_ = 3;
    solver.buildNewtonSystem({3, 8, 12, 15}, system);
    EXPECT_FALSE(solver.trackNewtonFactor(system));
    EXPECT_EQ(solver.newton_factor_.columns, 0u);
}

// A fresh factor that fails (H singular on the support) is not built again
// from the same numbers: the same support in the same mode keeps no factor
// without trying, while another support, or the same one gathered in the
// other mode, is factorised.
TEST(CdNewtonFactor, DoesNotRetryAFreshFactorThatFailedOnTheSameSupport) {
    Problem data = gaussianProblem(30, 20, 20, 4);
    data.D.col(19).setZero();  // column 39: a zero pivot in any factor holding it
    CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    solver.ensureCdState();
    solver.gram_mode_ = false;
    const Eigen::MatrixXd Z = solver.design();
    // A fresh factor is due: no factor kept, the conjugate gradients ran long.
    const auto refresh = [&solver](const Support& S) {
        typename CdProbe::NewtonSystem system;
        solver.buildNewtonSystem(S, system);
        solver.newton_factor_.columns = 0;
        solver.newton_factor_.last_iterations = 1000;
        solver.refreshNewtonFactor(system);
    };

    const Support singular = {3, 39, 8};
    refresh(singular);
    EXPECT_EQ(solver.newton_factor_.columns, 0u);
    EXPECT_EQ(solver.newton_factor_.singular_support, singular);
    EXPECT_FALSE(solver.newton_factor_.singular_from_gram);
    EXPECT_EQ(solver.newton_factor_.last_iterations, 0u);

    // Marked as failed, a support whose factor exists is not tried.
    const Support regular = {3, 12, 8};
    solver.newton_factor_.singular_support = regular;
    refresh(regular);
    EXPECT_EQ(solver.newton_factor_.columns, 0u);
    EXPECT_EQ(solver.newton_factor_.singular_support, regular);
    EXPECT_EQ(solver.newton_factor_.last_iterations, 0u);

    // Another support, or the marked one from the Gram rows, is factorised.
    refresh({3, 12});
    expectFactorOf(solver, Z, {3, 12});
    solver.newton_factor_ = {};
    solver.newton_factor_.singular_support = regular;
    for (std::size_t j = 0; j < 40; ++j) solver.gramEnter(j);
    solver.gram_mode_ = true;
    refresh(regular);
    expectFactorOf(solver, Z, regular);
}

}  // namespace
}  // namespace zelk_test
