// Test support for the elastic nets: the reference designs of
// fixtures/make_enet_fixtures.py and the elastic-net optimality conditions
// computed densely from the data.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <string>

#include "lars/kavra_probe.h"

namespace zelk_test {

// One reference design: "enet_<shape>_Z.txt" split into X (its first p
// columns) and the dummy block, with "enet_<shape>_y.txt".
struct EnetDesign {
    std::string shape;
    Eigen::Index p;
};

struct EnetProblem {
    Eigen::MatrixXd Z;
    Problem data;
    EnetProblem(const EnetDesign& design)
        : Z(readFixture("enet_" + design.shape + "_Z.txt")),
          data(Z.leftCols(design.p), Z.rightCols(Z.cols() - design.p),
               readFixture("enet_" + design.shape + "_y.txt").col(0)) {}
};

// The runner's options (plainRunOptions) with the ridge penalty lambda2.
inline SolverOptions enetOptions(double lambda2) {
    SolverOptions options = plainRunOptions();
    options.lambda2 = lambda2;
    return options;
}

// Worst violation of the elastic-net conditions of
// 1/2 ||y - Z beta||^2 + 1/2 lambda2 ||beta||^2 + l1 ||beta||_1 at beta:
// g = Z^T (y - Z beta) - lambda2 beta equals l1 sign(beta_j) where beta_j != 0
// and is at most l1 in magnitude elsewhere.
inline double enetViolation(const Eigen::MatrixXd& Z, const Eigen::VectorXd& y,
                            const Eigen::VectorXd& beta, double lambda2, double l1) {
    const Eigen::VectorXd g = Z.transpose() * (y - Z * beta) - lambda2 * beta;
    double worst = 0.0;
    for (Eigen::Index j = 0; j < beta.size(); ++j) {
        const double v = beta[j] != 0.0 ? std::abs(g[j] - l1 * (beta[j] > 0 ? 1.0 : -1.0))
                                         : std::max(0.0, std::abs(g[j]) - l1);
        worst = std::max(worst, v);
    }
    return worst;
}

}  // namespace zelk_test
