// Test support for the coordinate-descent nets: a net with its hooks and
// penalty state opened to the tests, and the dense penalty matrices of the
// group and folded penalties, built from the folding and grouping maps (not
// from the sums the nets keep).
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <utility>
#include <vector>

#include "cd/cd_probe.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"

namespace zelk_test {

using zelk::tsolvers::ad::linear_model::cd_based::TCDENET_Solver;
using zelk::tsolvers::ad::linear_model::cd_based::TCDIENET_Solver;
using zelk::tsolvers::ad::linear_model::cd_based::TCDTIKNET_Solver;

template <class Net>
class NetProbe : public Net {
public:
    using Net::Net;
    NetProbe(Net&& net) : Net(std::move(net)) {}

    using Net::addPenaltyOnSupport;
    using Net::buildNewtonSystem;
    using Net::forgetLowRankSystem;
    using Net::loadIterate;
    using Net::lowRankSystem;
    using Net::netNewtonPeriod;
    using Net::newtonSupport;
    using Net::newtonStepOnSigns;
    using Net::refreshNewtonFactor;
    using typename Net::NewtonSystem;
    using Net::penaltyGradient;
    using Net::penaltyMatVec;
    using Net::penaltyBlock;
    using Net::penaltyPair;
    using Net::penaltyRankUpdate;
    using Net::rebuildPenaltyState;
    using Net::solveAtLambda;
    using Net::strongConvexityMu;
    using Net::zeroPenaltyState;

    using Net::active_set_;
    using Net::dense_support_cap_;
    using Net::beta_cd_;
    using Net::gram_corr_;
    using Net::gram_mode_;
    using Net::gram_slot_;
    using Net::in_work_set_;
    using Net::kappa_dummy_;
    using Net::lambda2_;
    using Net::low_rank_kept_;
    using Net::low_rank_share_;
    using Net::max_steps_;
    using Net::newton_direct_limit_;
    using Net::newton_factor_;
    using Net::penalty_diag_;
    using Net::penalty_grad_;
    using Net::penalty_kind_;
    using Net::residual_;
    using Net::ridge_weights_;
    using Net::tikhonov_K_;
    using Net::warnings_;
};

struct GroupNetProbe : NetProbe<TCDIENET_Solver> {
    using NetProbe<TCDIENET_Solver>::NetProbe;
    using TCDIENET_Solver::group_of_;
    using TCDIENET_Solver::group_sizes_;
};

struct TikNetProbe : NetProbe<TCDTIKNET_Solver> {
    using NetProbe<TCDTIKNET_Solver>::NetProbe;
    using TCDTIKNET_Solver::folded_;
};

// F = [I_p I_p ... I_p], p x (p + d): column j maps onto its real column.
inline Eigen::MatrixXd foldingMap(Eigen::Index p, Eigen::Index d) {
    Eigen::MatrixXd F = Eigen::MatrixXd::Zero(p, p + d);
    for (Eigen::Index j = 0; j < p + d; ++j) F(j % p, j) = 1.0;
    return F;
}

// lambda2 F^T K F.
inline Eigen::MatrixXd denseFoldedQ(const Eigen::MatrixXd& K, Eigen::Index d, double lambda2) {
    const Eigen::MatrixXd F = foldingMap(K.rows(), d);
    return lambda2 * F.transpose() * K * F;
}

// G: the within-group averaging of the p folded coordinates, G_kl = 1/m_g
// when k and l are both in group g.
inline Eigen::MatrixXd groupAveraging(const std::vector<int>& groups) {
    const auto p = static_cast<Eigen::Index>(groups.size());
    Eigen::MatrixXd G = Eigen::MatrixXd::Zero(p, p);
    for (Eigen::Index k = 0; k < p; ++k) {
        double m = 0.0;
        for (const int g : groups) m += g == groups[static_cast<std::size_t>(k)] ? 1.0 : 0.0;
        for (Eigen::Index l = 0; l < p; ++l) {
            if (groups[static_cast<std::size_t>(l)] == groups[static_cast<std::size_t>(k)]) {
                G(k, l) = 1.0 / m;
            }
        }
    }
    return G;
}

// MEAN: lambda2 / m_g on every pair of columns (real or dummy) of group g,
// i.e. lambda2 F^T (G) F with G the averaging above.
inline Eigen::MatrixXd denseGroupMeanQ(const std::vector<int>& groups, Eigen::Index d,
                                       double lambda2) {
    const Eigen::MatrixXd F = foldingMap(static_cast<Eigen::Index>(groups.size()), d);
    return lambda2 * F.transpose() * groupAveraging(groups) * F;
}

// CENTERING: lambda2 F^T (I - G) F.
inline Eigen::MatrixXd denseGroupCenteringQ(const std::vector<int>& groups, Eigen::Index d,
                                            double lambda2) {
    const auto p = static_cast<Eigen::Index>(groups.size());
    const Eigen::MatrixXd F = foldingMap(p, d);
    return lambda2 * F.transpose() * (Eigen::MatrixXd::Identity(p, p) - groupAveraging(groups)) * F;
}

// The group ids of the net fixture's p real columns.
inline std::vector<int> netFixtureGroups() {
    const Eigen::MatrixXd row = readFixture("cd_net_groups.txt");
    std::vector<int> groups;
    for (Eigen::Index k = 0; k < row.cols(); ++k) groups.push_back(static_cast<int>(row(0, k)));
    return groups;
}

inline Eigen::VectorXi groupVector(const std::vector<int>& groups) {
    Eigen::VectorXi v(static_cast<Eigen::Index>(groups.size()));
    for (std::size_t k = 0; k < groups.size(); ++k) v[static_cast<Eigen::Index>(k)] = groups[k];
    return v;
}

}  // namespace zelk_test
