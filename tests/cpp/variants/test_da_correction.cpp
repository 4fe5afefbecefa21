// The per-step correction of the DA selector against plain all-pairs loops
// written from the method's definition.
#include "da_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

using da_test::Selector;
using da_test::zelk_da::DAMethod;
using da_test::zelk_da::ZelkDAControlParameter;

namespace {

// Relative occurrences of K = 8 experiments: many exact ties.
Eigen::MatrixXd occurrences(long p, long T, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> count(0, 8);
    Eigen::MatrixXd M(p, T);
    // Every entry is a multiple of 1/8 between 0 and 1, which a double holds exactly. Differences
    // of entries are therefore exact too, and the tests below can compare with EXPECT_EQ instead
    // of a tolerance.
    for (long k = 0; k < M.size(); ++k) M.data()[k] = count(engine) / 8.0;
    return M;
}

// 2 - min(2, min |v(k) - v(l)| over `others`), or `empty` without others.
double penalty(const Eigen::VectorXd& v, long k, const std::vector<std::int64_t>& others, double empty) {
    if (others.empty()) return empty;
    // Starting at 2 applies the cap of the definition, so the result stays in [0, 2]. With v[k] =
    // 0.5 and a nearest value of 0.375 the penalty is 2 - 0.125 = 1.875; an exact tie gives the
    // full 2.
    double m = 2.0;
    for (std::int64_t l : others) m = std::min(m, std::abs(v[k] - v[l]));
    return 2.0 - m;
}

}  // namespace

TEST(DACorrection, WindowPenaltiesEqualTheAllPairsDefinition) {
    const long p = 23, T = 4;
    const Eigen::MatrixXd M = occurrences(p, T, 1);
    // The widths cover an empty window (0), the direct neighbours (1), a partial window (3),
    // exactly p - 1 = 22, which reaches every other predictor from either end, and 40, which is
    // wider than the matrix and must behave like 22.
    for (const std::uint64_t kap : {0ull, 1ull, 3ull, 22ull, 40ull}) {
        const Eigen::MatrixXd D = da_test::zelk_da::windowPenalties(M, kap);
        for (long t = 0; t < T; ++t) {
            const Eigen::VectorXd column = M.col(t);
            for (long k = 0; k < p; ++k) {
                std::vector<std::int64_t> window;
                for (long l = 0; l < p; ++l)
                    if (l != k && static_cast<std::uint64_t>(std::labs(l - k)) <= kap) window.push_back(l);
                EXPECT_EQ(D(k, t), penalty(column, k, window, 0.0)) << "kap " << kap << " k " << k << " t " << t;
            }
        }
    }
    // A single predictor has no others whatever the width, so each of the three steps gets the
    // empty value 0.
    EXPECT_EQ(da_test::zelk_da::windowPenalties(occurrences(1, 3, 2), 5), Eigen::MatrixXd::Zero(1, 3));
}

TEST(DACorrection, LevelPenaltiesEqualTheAllPairsDefinitionForClustersAndNeighbours) {
    const Eigen::MatrixXd X = da_test::blockDesign(60, 4, 6, 1.0, 3);
    // One value for each of the 4 x 6 = 24 columns of the block design; levelPenalties takes one
    // vector, not a matrix over T.
    const Eigen::VectorXd phi = occurrences(24, 1, 4).col(0);
    for (const DAMethod method : {DAMethod::BT, DAMethod::NN}) {
        ZelkDAControlParameter ctrl;
        ctrl.da_method = method;
        ctrl.hc_grid_length = 9;
        Selector s(X, ctrl);
        s->setupDA();
        const auto& setup = s->setupResult();
        const Eigen::MatrixXd D2 = setup.levelPenalties(phi);
        ASSERT_EQ(D2.cols(), 9);
        // A predictor without neighbours gets 2 here, whereas the window version gives 0. Swapping
        // the two empty values would turn halving into no correction, or the reverse.
        for (long k = 0; k < 24; ++k)
            for (std::uint64_t g = 0; g < 9; ++g)
                EXPECT_EQ(D2(k, g), penalty(phi, k, setup.neighbors(k, g), 2.0))
                    << static_cast<int>(method) << " k " << k << " g " << g;
    }
}

TEST(DACorrection, DivisionsFollowTheMethod) {
    const long p = 12, T = 3;
    const Eigen::MatrixXd M = occurrences(p, T, 5);
    // The last column of M, so the corrected phi_T must equal the last column of the corrected
    // matrix.
    const Eigen::VectorXd phi_T = M.col(T - 1);
    const Eigen::MatrixXd X = da_test::blockDesign(40, 3, 4, 0.8, 6);

    // AR1 with the band of the configured correlation; EQUI only above the
    // threshold (equal is no correction); each divides where the window has
    // members.
    struct Case {
        DAMethod method;
        double cor_coef, rho_thr;
        std::uint64_t kap;  // the window; p for every other predictor, 0 for none
    };
    // For AR1, log(0.02) / log(0.5) is about 5.64, rounded up to 6, and a threshold of 1 gives
    // log(1) = 0 and no window. For EQUI, 0.3 exceeds 0.2 and the window spans all 12 predictors,
    // while -0.3 against 0.3 does not exceed it.
    const Case cases[] = {{DAMethod::AR1, 0.5, 0.02, 6}, {DAMethod::AR1, 0.5, 1.0, 0},
                          {DAMethod::EQUI, 0.3, 0.2, 12}, {DAMethod::EQUI, -0.3, 0.3, 0}};
    for (const Case& c : cases) {
        ZelkDAControlParameter ctrl;
        ctrl.da_method = c.method;
        ctrl.cor_coef = c.cor_coef;
        ctrl.rho_thr_DA = c.rho_thr;
        Selector s(X, ctrl);
        s->setupDA();
        const auto corr = s->daCorrect(M, phi_T, T);
        const Eigen::MatrixXd D = da_test::zelk_da::windowPenalties(M, c.kap);
        Eigen::MatrixXd expected = M;
        // Occurrences differ by at most 1, so a window with members gives a penalty between 1 and
        // 2. Only the empty value 0 falls under 1e-6, and there the entry stays as it was, which
        // also avoids a division by zero.
        for (long k = 0; k < p; ++k)
            for (long t = 0; t < T; ++t)
                if (D(k, t) > 1e-6) expected(k, t) /= D(k, t);
        EXPECT_EQ(corr.phi_mat, expected) << static_cast<int>(c.method) << " " << c.cor_coef;
        EXPECT_EQ(corr.phi_T, expected.col(T - 1));
        // The per-level results belong to the BT-style path and stay empty for these two methods.
        EXPECT_EQ(corr.phi_mat_by_rho.size(), 0u);
        EXPECT_EQ(corr.phi_T_by_rho.size(), 0);
    }

    // BT: every row divided by its level's penalty; at the top level, where
    // every predictor is alone, everything is halved.
    ZelkDAControlParameter bt;
    bt.hc_grid_length = 4;
    Selector s(X, bt);
    s->setupDA();
    const auto corr = s->daCorrect(M, phi_T, T);
    const Eigen::MatrixXd D2 = s->setupResult().levelPenalties(phi_T);
    // On this path phi_mat comes back uncorrected; the corrected values are found only in the
    // per-level results, one matrix for each of the 4 levels.
    EXPECT_EQ(corr.phi_mat, M);
    ASSERT_EQ(corr.phi_mat_by_rho.size(), 4u);
    for (long g = 0; g < 4; ++g) {
        EXPECT_EQ(corr.phi_mat_by_rho[g], (M.array().colwise() / D2.col(g).array()).matrix());
        EXPECT_EQ(corr.phi_T_by_rho.col(g), phi_T.cwiseQuotient(D2.col(g)));
    }
    // Index 3 is the top level of the 4. No predictor has a neighbour there, so the penalty is the
    // empty value 2 throughout.
    EXPECT_EQ(corr.phi_T_by_rho.col(3), phi_T / 2.0);
}
