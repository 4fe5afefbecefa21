// The low-rank route of the nets' systems (Newton steps, the certification's
// curvature, the continuation's piece) on supports far wider than the rows,
// against the dense factorisations and eigen-decompositions it replaces:
// every net, on either driver, records the same path to rounding; and the
// folded net on three rows, whose Newton steps there run through many faces,
// solves each level within its sweep budget. A step there costs about n / 2
// sweeps, and the nets take one that often.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cd/cd_net_probe.h"

namespace zelk_test {
namespace {

constexpr Eigen::Index kRows = 4;
constexpr Eigen::Index kReal = 60;

// kRows rows, kReal real and as many dummy columns (centred, unit norm), y
// the sum of every real column.
Problem denseSignalProblem(unsigned seed) {
    const Eigen::MatrixXd Z = normalisedGaussian(kRows, 2 * kReal, seed);
    Eigen::VectorXd y = Z.leftCols(kReal).rowwise().sum();
    y.array() -= y.mean();
    return Problem(Z.leftCols(kReal), Z.rightCols(kReal), y);
}

struct RouteNet {
    const char* name;
    // Builds the net over data, on the certified driver or the legacy one,
    // taking the low-rank route where it may or never.
    std::function<std::unique_ptr<TCDLASSO_Solver>(Problem&, bool certified, bool low_rank)> build;
};

SolverOptions routeOptions(double lambda2, bool certified) {
    SolverOptions options = plainRunOptions();
    options.cd_certified_localization = certified;
    options.lambda2 = lambda2;
    return options;
}

// The route taken on every support of at least the rows (its default waits
// for eight times as many, which these short paths do not reach), or never.
template <class Probe>
std::unique_ptr<TCDLASSO_Solver> routed(std::unique_ptr<Probe> net, bool low_rank) {
    net->low_rank_share_ = low_rank ? 1 : 1000000;
    return net;
}

Eigen::SparseMatrix<double> diagonalK(Eigen::Index p, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> weight(0.5, 2.0);
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(p, p);
    for (Eigen::Index j = 0; j < p; ++j) K(j, j) = weight(engine);
    return K.sparseView();
}

Eigen::SparseMatrix<double> identityK(Eigen::Index p) { return Eigen::MatrixXd::Identity(p, p).sparseView(); }

// Neighbours coupled in pairs: blocks of two on the real columns.
Eigen::SparseMatrix<double> pairedK(Eigen::Index p) {
    Eigen::MatrixXd K = Eigen::MatrixXd::Identity(p, p);
    for (Eigen::Index j = 0; j + 1 < p; j += 2) K(j, j + 1) = K(j + 1, j) = 0.5;
    return K.sparseView();
}

std::vector<RouteNet> routeNets() {
    const auto tikhonov = [](std::function<Eigen::SparseMatrix<double>(Eigen::Index)> K, double lambda2, bool folded) {
        return [K, lambda2, folded](Problem& data, bool certified, bool low_rank) {
            SolverOptions options = routeOptions(lambda2, certified);
            options.fold_dummies = folded;
            return routed(std::make_unique<TikNetProbe>(data.Xm, data.Dm, data.ym, K(data.Xm.cols()), options),
                          low_rank);
        };
    };
    return {
        {"elastic net",
         [](Problem& data, bool certified, bool low_rank) {
             return routed(std::make_unique<NetProbe<TCDENET_Solver>>(data.Xm, data.Dm, data.ym,
                                                                      routeOptions(0.5, certified)),
                           low_rank);
         }},
        {"Tikhonov net, diagonal K", tikhonov([](Eigen::Index p) { return diagonalK(p, 4); }, 0.8, false)},
        {"Tikhonov net, paired K", tikhonov(pairedK, 0.8, false)},
        {"folded Tikhonov net, identity K",
         tikhonov(identityK, 1.0, true)},
        {"group-centring net",
         [](Problem& data, bool certified, bool low_rank) {
             SolverOptions options = routeOptions(0.4, certified);
             options.group_penalty = 1;
             std::vector<int> groups(static_cast<std::size_t>(data.Xm.cols()));
             for (std::size_t j = 0; j < groups.size(); ++j) groups[j] = static_cast<int>(j / 4);
             return routed(std::make_unique<GroupNetProbe>(data.Xm, data.Dm, data.ym, groupVector(groups), options),
                           low_rank);
         }},
    };
}

// The same path to rounding: the same knots and events, each step's
// coefficients on the same columns and equal to a millionth of the largest.
void expectSamePathToRounding(const TCDLASSO_Solver& a, const TCDLASSO_Solver& b) {
    const auto la = a.lambdaPath(), lb = b.lambdaPath();
    ASSERT_EQ(la.size(), lb.size());
    for (std::size_t k = 0; k < la.size(); ++k) EXPECT_NEAR(la[k], lb[k], 1e-8 * std::abs(lb[k])) << k;
    EXPECT_EQ(a.actions(), b.actions());
    const auto pa = a.getBetaPathSparse(), pb = b.getBetaPathSparse();
    ASSERT_EQ(pa.steps.size(), pb.steps.size());
    for (std::size_t k = 0; k < pa.steps.size(); ++k) {
        EXPECT_EQ(pa.steps[k].indices, pb.steps[k].indices) << k;
        ASSERT_EQ(pa.steps[k].values.size(), pb.steps[k].values.size());
        double largest = 0.0;
        for (const double v : pb.steps[k].values) largest = std::max(largest, std::abs(v));
        for (std::size_t i = 0; i < pa.steps[k].values.size(); ++i) {
            EXPECT_NEAR(pa.steps[k].values[i], pb.steps[k].values[i], 1e-6 * largest) << k << " " << i;
        }
    }
}

TEST(CdLowRankRoute, EveryNetRecordsTheDensePathToRounding) {
    constexpr std::size_t kTStop = 4;
    for (const bool certified : {true, false}) {
        for (const RouteNet& net : routeNets()) {
            for (const unsigned seed : {2u, 7u}) {
                SCOPED_TRACE(std::string(certified ? "certified" : "legacy") + " driver, " + net.name + ", seed " +
                             std::to_string(seed));
                Problem dense_data = denseSignalProblem(seed);
                Problem low_rank_data = denseSignalProblem(seed);
                const std::unique_ptr<TCDLASSO_Solver> dense = net.build(dense_data, certified, false);
                const std::unique_ptr<TCDLASSO_Solver> low_rank = net.build(low_rank_data, certified, true);
                dense->executeStep(kTStop, true);
                low_rank->executeStep(kTStop, true);
                ASSERT_GT(dense->numSteps(), 0);
                expectSamePathToRounding(*low_rank, *dense);
                std::size_t widest = 0;
                for (const auto& step : dense->getBetaPathSparse().steps) {
                    widest = std::max(widest, step.indices.size());
                }
                EXPECT_GT(widest, static_cast<std::size_t>(kRows));
            }
        }
    }
}

// One experiment of the Tikhonov selector's pilot at lambda_2 = 3,000 on
// three rows and 400 predictors (the fixture: its unit-norm real columns,
// its dummies and y, centred, as the solver saw them; y the last column).
// Its folded net holds hundreds of real columns beside their dummies with
// the same signs, along directions only the rows see, and a Newton step takes
// them to zero one per leg. Each level down a chain must still be solved
// within the sweep budget, to the KKT conditions of the dense problem.
TEST(CdLowRankRoute, FoldedNetOnThreeRowsSolvesDeepLevelsWithinTheBudget) {
    constexpr double kCoupling = 3000.0;
    const Eigen::MatrixXd fixture = readFixture("cd_folded_three_rows.txt");
    const Eigen::Index wide = (fixture.cols() - 1) / 2;
    const Eigen::MatrixXd Z = fixture.leftCols(2 * wide);
    const Eigen::VectorXd y = fixture.col(2 * wide);
    Problem data(Z.leftCols(wide), Z.rightCols(wide), y);
    SolverOptions options = routeOptions(kCoupling, true);
    options.fold_dummies = true;
    TikNetProbe net(data.Xm, data.Dm, data.ym, identityK(wide), options);
    net.ensureCdState();
    const Eigen::MatrixXd Q = denseFoldedQ(Eigen::MatrixXd::Identity(wide, wide), wide, kCoupling);
    std::size_t widest = 0;
    for (const double fraction : {0.5, 0.2, 0.1, 0.05, 0.02, 0.01}) {
        const double level = fraction * net.lambdaMax();
        net.solveAtLambda(level, 1e-8, nullptr);
        EXPECT_EQ(net.getSweepCapHits(), 0) << fraction;
        const Eigen::VectorXd b = net.beta_cd_;
        const Eigen::VectorXd scores = Z.transpose() * (y - Z * b) - Q * b;
        double violation = 0.0;
        std::size_t support = 0;
        for (Eigen::Index j = 0; j < b.size(); ++j) {
            if (b[j] != 0.0) ++support;
            violation = std::max(violation, b[j] != 0.0 ? std::abs(scores[j] - std::copysign(level, b[j]))
                                                        : std::abs(scores[j]) - level);
        }
        EXPECT_LT(violation, 1e-6 * level) << fraction;
        widest = std::max(widest, support);
    }
    EXPECT_GT(widest, static_cast<std::size_t>(100 * y.size()));
}

// The unconverged sweeps between two Newton steps of a net whose support is
// at least eight times the rows: n / 2 of them (at least one) where the
// step takes the low-rank route, the usual ten where the rows are many
// enough for that to be ten or more, where the route is off, or where the
// penalty over the support is one block wider than the route takes.
TEST(CdLowRankRoute, NetsStepAsOftenAsTheRouteRepays) {
    constexpr Eigen::Index kWide = 200;
    struct Case {
        Eigen::Index rows;
        bool dense_K;
        std::size_t share;
        std::size_t period;
    };
    for (const Case& c : std::vector<Case>{{3, false, 8, 1}, {5, false, 8, 2}, {9, false, 8, 4}, {40, false, 8, 10},
                                           {3, false, 1000000, 10}, {3, true, 8, 10}}) {
        SCOPED_TRACE("rows " + std::to_string(c.rows) + (c.dense_K ? ", dense K" : ", identity K") + ", share " +
                     std::to_string(c.share));
        const Eigen::MatrixXd Z = normalisedGaussian(c.rows, 2 * kWide, 5);
        Eigen::VectorXd y = Z.leftCols(kWide).rowwise().sum();
        y.array() -= y.mean();
        Problem data(Z.leftCols(kWide), Z.rightCols(kWide), y);
        SolverOptions options = routeOptions(100.0, true);
        const Eigen::MatrixXd G = normalisedGaussian(kWide, kWide, 6);
        const Eigen::SparseMatrix<double> K =
            c.dense_K ? Eigen::SparseMatrix<double>((G.transpose() * G).sparseView()) : identityK(kWide);
        TikNetProbe net(data.Xm, data.Dm, data.ym, K, options);
        net.low_rank_share_ = c.share;
        net.ensureCdState();
        net.solveAtLambda(0.001 * net.lambdaMax(), 1e-8, nullptr);
        ASSERT_GE(net.active_set_.size(), static_cast<std::size_t>(std::max<Eigen::Index>(8 * c.rows, 65)));
        EXPECT_EQ(net.netNewtonPeriod(), c.period);
        // Asked again at the next sweep, from the kept answer (empty or not).
        EXPECT_EQ(net.netNewtonPeriod(), c.period);
    }
}

TEST(CdLowRankRoute, KeptSystemsAnswerForTheirOwnSupport) {
    // A certification steps on the support (in the order of the active set)
    // and proves on the uncertain columns (ascending, a column or two
    // beside); a third support pushes out the oldest. Every answer, kept or
    // built anew, is the one a solver that kept nothing gives, bit for bit,
    // and the same columns in another order are another support. A solve
    // keeps them; a state build and the end of a step let them go.
    constexpr Eigen::Index kWide = 120;
    const Eigen::MatrixXd Z = normalisedGaussian(3, 2 * kWide, 8);
    Eigen::VectorXd y = Z.leftCols(kWide).rowwise().sum();
    y.array() -= y.mean();
    Problem data(Z.leftCols(kWide), Z.rightCols(kWide), y);
    SolverOptions options = routeOptions(1.0, true);
    options.fold_dummies = true;
    TikNetProbe net(data.Xm, data.Dm, data.ym, identityK(kWide), options);
    TikNetProbe fresh(data.Xm, data.Dm, data.ym, identityK(kWide), options);
    net.low_rank_share_ = fresh.low_rank_share_ = 1;
    net.ensureCdState();
    net.solveAtLambda(0.01 * net.lambdaMax(), 1e-8, nullptr);
    std::vector<std::size_t> support;
    ASSERT_TRUE(net.newtonSupport(support));
    ASSERT_GE(support.size(), 4u * 3u);
    std::vector<std::size_t> sorted = support;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_NE(sorted, support);
    std::vector<std::size_t> uncertain = sorted;
    for (std::size_t j = 0; uncertain.size() == support.size(); ++j) {
        if (std::find(support.begin(), support.end(), j) == support.end()) {
            uncertain.insert(std::upper_bound(uncertain.begin(), uncertain.end(), j), j);
        }
    }

    fresh.ensureCdState();
    const auto expectFreshAnswer = [&](const std::vector<std::size_t>& S) {
        const auto kept = net.lowRankSystem(S);
        fresh.forgetLowRankSystem();
        const auto built = fresh.lowRankSystem(S);
        if (kept == nullptr || built == nullptr) {
            ADD_FAILURE() << "the support takes another route";
            return kept;
        }
        const auto ends = kept->extremes(1e-10);
        const auto reference = built->extremes(1e-10);
        EXPECT_EQ(ends.has_value(), reference.has_value());
        if (ends && reference) {
            EXPECT_EQ(ends->smallest, reference->smallest);
            EXPECT_EQ(ends->largest, reference->largest);
        }
        Eigen::VectorXd rhs = Eigen::VectorXd::LinSpaced(static_cast<Eigen::Index>(S.size()), -1.0, 2.0);
        std::vector<Eigen::Index> all(S.size());
        std::iota(all.begin(), all.end(), Eigen::Index{0});
        Eigen::VectorXd a, b;
        EXPECT_EQ(kept->solve(all, rhs, a), built->solve(all, rhs, b));
        EXPECT_EQ(a, b);
        return kept;
    };
    const auto first_support = expectFreshAnswer(support);
    const auto first_uncertain = expectFreshAnswer(uncertain);
    // Both kept, whichever is asked: the same systems.
    EXPECT_EQ(expectFreshAnswer(support), first_support);
    EXPECT_EQ(expectFreshAnswer(uncertain), first_uncertain);
    // A solve between keeps them (the data and the penalty hold still).
    net.solveAtLambda(0.01 * net.lambdaMax(), 1e-8, nullptr);
    EXPECT_EQ(net.lowRankSystem(support), first_support);
    // The support's columns in another order are another system; they
    // push out the one asked longest ago (the uncertain columns), which is
    // built anew when asked again.
    EXPECT_NE(expectFreshAnswer(sorted), first_support);
    EXPECT_EQ(net.lowRankSystem(support), first_support);
    EXPECT_NE(expectFreshAnswer(uncertain), first_uncertain);
    // A state build forgets every kept system, and so does the end of a step.
    net.ensureCdState();
    EXPECT_NE(net.lowRankSystem(support), first_support);
    net.executeStep(2, true);
    EXPECT_TRUE(net.low_rank_kept_.empty());
}

}  // namespace
}  // namespace zelk_test
