// The penalty hooks of the elastic, group and Tikhonov nets against dense
// penalty matrices built here from the folding and grouping maps: diagonal,
// single entries, the block of a support, Q beta after random rank updates and after a state build,
// products with a support, the strong-convexity modulus; and the edge cases
// of the group layering and the folded coupling.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cd/cd_net_probe.h"
#include "solver_base/thrown_message.h"

namespace zelk_test {
namespace {

constexpr Eigen::Index kP = 5;
const std::vector<int> kGroups = {0, 0, 1, 2, 2};  // group 1 is a singleton

// A path-graph Laplacian over the first four columns plus 0.1 I: sparse and
// positive definite.
Eigen::MatrixXd pathLaplacian(Eigen::Index p) {
    Eigen::MatrixXd K = 0.1 * Eigen::MatrixXd::Identity(p, p);
    for (Eigen::Index i = 0; i + 1 < std::min<Eigen::Index>(p, 4); ++i) {
        K(i, i) += 1.0;
        K(i + 1, i + 1) += 1.0;
        K(i, i + 1) = K(i + 1, i) = -1.0;
    }
    return K;
}

using zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver;

// A net over random data with its dense Q and its hook-level view.
struct HookCase {
    std::string name;
    Eigen::Index d;
    double lambda2;
    std::function<Eigen::MatrixXd(Problem&, std::unique_ptr<TCDLASSO_Solver>&)> build;
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

SolverOptions netOptions(double lambda2, double kappa = 1.0) {
    SolverOptions options = plainRunOptions();
    options.lambda2 = lambda2;
    options.kappa_dummy = kappa;
    return options;
}

HookCase enetCase(double kappa) {
    return {"enet_kappa" + std::to_string(static_cast<int>(kappa * 10)), 2 * kP, 0.7,
            [kappa](Problem& data, std::unique_ptr<TCDLASSO_Solver>& out) {
                out = std::make_unique<NetProbe<TCDENET_Solver>>(data.Xm, data.Dm, data.ym,
                                                                 netOptions(0.7, kappa));
                return denseRidgeQ(Eigen::VectorXd::Ones(kP), 2 * kP, 0.7, kappa);
            }};
}

HookCase groupCase(bool centering, Eigen::Index layers) {
    return {std::string(centering ? "centering" : "mean") + "_layers" + std::to_string(layers),
            layers * kP, 0.7,
            [centering, layers](Problem& data, std::unique_ptr<TCDLASSO_Solver>& out) {
                SolverOptions options = netOptions(0.7, 0.3);  // kappa plays no part
                options.group_penalty = centering ? 1 : 0;
                out = std::make_unique<NetProbe<TCDIENET_Solver>>(data.Xm, data.Dm, data.ym,
                                                                  groupVector(kGroups), options);
                return centering ? denseGroupCenteringQ(kGroups, layers * kP, 0.7)
                                 : denseGroupMeanQ(kGroups, layers * kP, 0.7);
            }};
}

HookCase tikhonovCase(bool folded, Eigen::Index d) {
    return {std::string(folded ? "folded" : "independent") + "_d" + std::to_string(d), d, 0.7,
            [folded, d](Problem& data, std::unique_ptr<TCDLASSO_Solver>& out) {
                SolverOptions options = netOptions(0.7, 0.5);
                options.fold_dummies = folded;
                const Eigen::MatrixXd K = pathLaplacian(kP);
                out = std::make_unique<NetProbe<TCDTIKNET_Solver>>(
                    data.Xm, data.Dm, data.ym, Eigen::SparseMatrix<double>(K.sparseView()),
                    options);
                return folded ? denseFoldedQ(K, d, 0.7) : denseTikhonovQ(K, d, 0.7, 0.5);
            }};
}

class CdNetHooks : public ::testing::TestWithParam<HookCase> {};

template <class Net>
void expectHooksMatch(NetProbe<Net>& solver, const Eigen::MatrixXd& Q) {
    const Eigen::Index P = Q.rows();
    solver.ensureCdState();
    EXPECT_LT(maxAbs(solver.penalty_diag_ - Eigen::VectorXd(Q.diagonal())), 1e-15);
    for (Eigen::Index i = 0; i < P; ++i) {
        for (Eigen::Index j = 0; j < P; ++j) {
            EXPECT_NEAR(
                solver.penaltyPair(static_cast<std::size_t>(i), static_cast<std::size_t>(j)),
                Q(i, j), 1e-15)
                << i << ", " << j;
        }
        EXPECT_EQ(solver.penaltyPair(static_cast<std::size_t>(i), static_cast<std::size_t>(i)),
                  solver.penalty_diag_[i]);
    }

    // The penalty block of a support in no order, real columns and dummies
    // mixed, added to a matrix that already holds numbers: exactly the pairs
    // added one by one, and Q_SS; with lower, the upper triangle untouched.
    std::vector<std::size_t> S;
    for (Eigen::Index j = P; j-- > 0;) {
        if (j % 3 != 1) S.push_back(static_cast<std::size_t>(j));
    }
    std::swap(S.front(), S[S.size() / 2]);
    const auto k = static_cast<Eigen::Index>(S.size());
    const Eigen::MatrixXd start = Eigen::MatrixXd::Random(k, k);
    for (const bool lower : {false, true}) {
        SCOPED_TRACE(lower ? "lower" : "full");
        Eigen::MatrixXd H = start, pairs = start;
        solver.penaltyBlock(S, H, lower);
        for (Eigen::Index b = 0; b < k; ++b) {
            for (Eigen::Index a = lower ? b : 0; a < k; ++a) {
                pairs(a, b) += solver.penaltyPair(S[static_cast<std::size_t>(a)], S[static_cast<std::size_t>(b)]);
                EXPECT_NEAR(H(a, b) - start(a, b),
                            Q(static_cast<Eigen::Index>(S[static_cast<std::size_t>(a)]),
                              static_cast<Eigen::Index>(S[static_cast<std::size_t>(b)])),
                            1e-15);
            }
        }
        EXPECT_EQ(H, pairs);
    }

    // Random rank updates: the gradient hook is Q beta throughout.
    std::mt19937 engine(23);
    std::uniform_int_distribution<Eigen::Index> column(0, P - 1);
    std::normal_distribution<double> change;
    Eigen::VectorXd beta = Eigen::VectorXd::Zero(P);
    for (int update = 0; update < 40; ++update) {
        const Eigen::Index j = column(engine);
        const double delta = change(engine);
        beta[j] += delta;
        solver.beta_cd_[j] += delta;
        solver.penaltyRankUpdate(static_cast<std::size_t>(j), delta);
    }
    const Eigen::VectorXd Qbeta = Q * beta;
    const auto gradient = [&solver, P] {
        Eigen::VectorXd g(P);
        for (Eigen::Index j = 0; j < P; ++j)
            g[j] = solver.penaltyGradient(static_cast<std::size_t>(j));
        return g;
    };
    EXPECT_LT(maxAbs(gradient() - Qbeta), 1e-12);

    // The product with the support, in descending order.
    const auto [support, values] = descendingSupport(beta);
    Eigen::VectorXd out = Eigen::VectorXd::Constant(2, 9.0);
    solver.penaltyMatVec(support, values, out);
    EXPECT_LT(maxAbs(out - Qbeta), 1e-12);

    // The same product on the support alone, added to what the vector
    // holds: penaltyMatVec's entries bit for bit.
    const Eigen::VectorXd held = Eigen::VectorXd::LinSpaced(values.size(), -1.0, 1.0);
    Eigen::VectorXd on_support = held;
    solver.addPenaltyOnSupport(support, values, on_support);
    ASSERT_EQ(on_support.size(), held.size());
    for (std::size_t a = 0; a < support.size(); ++a) {
        const auto at = static_cast<Eigen::Index>(a);
        EXPECT_EQ(on_support[at], held[at] + out[static_cast<Eigen::Index>(support[a])]);
    }

    // Rebuilt from the working set after a reset.
    solver.active_set_ = support;
    solver.zeroPenaltyState();
    EXPECT_EQ(maxAbs(gradient()), 0.0);
    solver.rebuildPenaltyState();
    EXPECT_LT(maxAbs(gradient() - Qbeta), 1e-12);

    // mu bounds Q from below; only the diagonal ridge claims one.
    const double mu = solver.strongConvexityMu();
    const double smallest =
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(Q).eigenvalues().minCoeff();
    EXPECT_LE(mu, smallest + 1e-12);
    if (solver.penalty_kind_ != CdPenaltyKind::RIDGE_WEIGHTS) {
        EXPECT_EQ(mu, 0.0);
    } else {
        EXPECT_EQ(mu, Q.diagonal().minCoeff());
    }
}

TEST_P(CdNetHooks, AgreeWithTheDenseMatrix) {
    const HookCase& c = GetParam();
    Problem data = Problem::random(30, kP, c.d);
    std::unique_ptr<TCDLASSO_Solver> solver;
    const Eigen::MatrixXd Q = c.build(data, solver);
    ASSERT_EQ(Q.rows(), kP + c.d);
    if (auto* enet = dynamic_cast<NetProbe<TCDENET_Solver>*>(solver.get())) {
        expectHooksMatch(*enet, Q);
    } else if (auto* group = dynamic_cast<NetProbe<TCDIENET_Solver>*>(solver.get())) {
        expectHooksMatch(*group, Q);
        // The group state is rebuilt from the coefficients by every state
        // build, not carried: a reset one comes back.
        const Eigen::VectorXd beta = group->beta_cd_;
        group->zeroPenaltyState();
        group->ensureCdState();
        for (Eigen::Index j = 0; j < Q.rows(); ++j) {
            EXPECT_NEAR(group->penaltyGradient(static_cast<std::size_t>(j)), (Q * beta)[j], 1e-12);
        }
    } else if (auto* tik = dynamic_cast<NetProbe<TCDTIKNET_Solver>*>(solver.get())) {
        expectHooksMatch(*tik, Q);
        if (tik->folded()) {
            const Eigen::VectorXd beta = tik->beta_cd_;
            tik->zeroPenaltyState();
            tik->ensureCdState();
            for (Eigen::Index j = 0; j < Q.rows(); ++j) {
                EXPECT_NEAR(tik->penaltyGradient(static_cast<std::size_t>(j)), (Q * beta)[j],
                            1e-12);
            }
        }
    } else {
        FAIL() << "unknown net";
    }
}

INSTANTIATE_TEST_SUITE_P(Nets, CdNetHooks,
                         ::testing::Values(enetCase(1.0), enetCase(0.5), enetCase(0.0),
                                           groupCase(false, 1), groupCase(false, 2),
                                           groupCase(true, 0), groupCase(true, 2),
                                           tikhonovCase(false, 2 * kP), tikhonovCase(true, kP),
                                           tikhonovCase(true, 2 * kP)),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zelk_test
