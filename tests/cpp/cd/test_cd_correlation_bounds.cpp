// The bounds that let a certification skip most correlations, against dense
// scores: they hold after the residual has moved away from the products they
// start from, the columns they settle stay below the threshold, and the gap
// computed through them is the dense duality gap. The certified records read
// through them are checked against dense ones with the certified points.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "cd/cd_probe.h"

namespace zelk_test {
namespace {

Eigen::VectorXd denseScores(const Eigen::MatrixXd& Z, const Eigen::VectorXd& y,
                            const Eigen::MatrixXd& Q, const Eigen::VectorXd& b) {
    return Z.transpose() * (y - Z * b) - Q * b;
}

// A full product pass at one level leaves the reference; a solve restricted
// to a candidate list (which never makes a full pass) then moves the iterate
// to another level, so the bounds must cover the residual's drift.
TEST(CdCorrelationBounds, HoldAfterTheResidualMovesAway) {
    CdFixture fx("corr", 15);
    const Eigen::MatrixXd K = readFixture("cd_corr_tikhonov_K.txt");
    struct Case {
        const char* name;
        bool tikhonov;
        double moved_to;  // the second level over the first
    };
    for (const Case c : {Case{"lasso, unmoved", false, 1.0}, Case{"lasso, near", false, 0.95},
                         Case{"lasso, far", false, 0.3}, Case{"tikhonov, unmoved", true, 1.0},
                         Case{"tikhonov, far", true, 0.3}}) {
        SCOPED_TRACE(c.name);
        CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
        Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(fx.Z.cols(), fx.Z.cols());
        if (c.tikhonov) {
            solver.setTikhonov(K, 0.5, 1.0);
            Q = denseTikhonovQ(K, 10, 0.5, 1.0);
        }
        solver.ensureCdState();
        const double first = 0.5 * solver.lambdaMax();
        solver.solveAtLambda(first, 1e-12, nullptr);
        std::vector<std::size_t> every(static_cast<std::size_t>(fx.Z.cols()));
        std::iota(every.begin(), every.end(), std::size_t{0});
        const double level = c.moved_to * first;
        solver.solveAtLambda(level, 1e-12, &every);
        if (solver.residual_stale_) solver.refreshResidualCd();

        const Eigen::VectorXd b = solver.beta_cd_;
        const Eigen::VectorXd s = denseScores(fx.Z, fx.data.y, Q, b);
        const double slack = solver.referenceSlack();
        ASSERT_GE(slack, 0.0);
        if (c.moved_to == 1.0) EXPECT_LT(slack, 1e-10);
        for (Eigen::Index j = 0; j < s.size(); ++j) {
            const double ceiling = solver.referenceCeiling(static_cast<std::size_t>(j), slack);
            EXPECT_GE(ceiling, std::abs(s[j])) << "column " << j;
            if (c.moved_to == 1.0) EXPECT_NEAR(ceiling, std::abs(s[j]), 1e-10) << "column " << j;
        }

        const std::vector<std::uint8_t> settled = solver.settledBelow(level);
        if (c.moved_to == 1.0) EXPECT_FALSE(settled.empty());
        for (std::size_t j = 0; j < settled.size(); ++j) {
            if (settled[j] == 0) continue;
            EXPECT_EQ(solver.in_work_set_[j], 0) << "column " << j;
            EXPECT_LE(std::abs(s[static_cast<Eigen::Index>(j)]), level) << "column " << j;
        }

        double infeasibility = 0.0;
        const double gap = solver.currentGap(level, infeasibility);
        const Eigen::VectorXd r = fx.data.y - fx.Z * b;
        const double primal = 0.5 * r.squaredNorm() + level * b.lpNorm<1>() + 0.5 * b.dot(Q * b);
        EXPECT_NEAR(gap, std::max(0.0, denseAugmentedGap(fx.Z, fx.data.y, Q, b, level)),
                    1e-12 * primal);
        EXPECT_NEAR(infeasibility, s.cwiseAbs().maxCoeff(), 1e-12 * solver.lambdaMax());
    }
}

}  // namespace
}  // namespace zelk_test
