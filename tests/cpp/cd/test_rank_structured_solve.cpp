// The solve of (P + D + U U^T) x = r through the penalty's structure and the
// rows, against a dense factorisation of the same matrix: ridges, folded
// Tikhonov matrices whose copies leave P singular, short chains, and the
// systems the route must leave to the dense factor.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "solvers/cd/rank_structured_solve.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::cd_based::PenaltyEntry;
using zelk::tsolvers::ad::linear_model::cd_based::solveRankStructured;

// Column a's fold under a penalty of `layers` copies of each real column
// (real columns first, then the copies layer by layer).
Eigen::Index foldOf(Eigen::Index a, Eigen::Index real) { return a % real; }

struct Case {
    std::string name;
    Eigen::Index k;
    Eigen::Index n;
    double ridge;  // D = ridge diag(P + U U^T)
    // P(a, b) for a >= b.
    std::function<double(Eigen::Index, Eigen::Index)> penalty;
};

struct System {
    std::vector<PenaltyEntry> entries;
    Eigen::MatrixXd U;
    Eigen::VectorXd added, scale, rhs;
    Eigen::MatrixXd H;  // dense P + D + U U^T
};

System systemOf(const Case& c, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    System s;
    s.U = Eigen::MatrixXd(c.k, c.n);
    for (Eigen::Index i = 0; i < s.U.size(); ++i) s.U.data()[i] = normal(engine);
    s.rhs = Eigen::VectorXd(c.k);
    for (Eigen::Index i = 0; i < c.k; ++i) s.rhs[i] = normal(engine);
    s.H = s.U * s.U.transpose();
    for (Eigen::Index a = 0; a < c.k; ++a) {
        for (Eigen::Index b = 0; b <= a; ++b) {
            const double v = c.penalty(a, b);
            if (v == 0.0) continue;
            s.entries.push_back({a, b, v});
            s.H(a, b) += v;
            if (a != b) s.H(b, a) += v;
        }
    }
    s.added = c.ridge * s.H.diagonal();
    s.H.diagonal() += s.added;
    s.scale = s.H.diagonal();
    return s;
}

TEST(RankStructuredSolve, AgreesWithADenseFactor) {
    const Eigen::Index real = 90;
    const std::vector<Case> cases = {
        {"ridge", 200, 5, 0.0, [](Eigen::Index a, Eigen::Index b) { return a == b ? 0.7 : 0.0; }},
        {"ridge far below the data", 200, 5, 0.0, [](Eigen::Index a, Eigen::Index b) { return a == b ? 1e-3 : 0.0; }},
        {"varying diagonal, one row", 100, 1, 0.0,
         [](Eigen::Index a, Eigen::Index b) { return a == b ? 0.1 + 0.01 * static_cast<double>(a % 7) : 0.0; }},
        // 90 real columns and 4 copies of the first few: P = K over the folds
        // is singular along each copy's difference from its column, and the
        // rows make H regular.
        {"folded identity, copies within the rows", real + 4, 6, 0.0,
         [](Eigen::Index a, Eigen::Index b) { return foldOf(a, 90) == foldOf(b, 90) ? 2.0 : 0.0; }},
        {"folded identity, copies beyond the rows under a ridge", 2 * real, 3, 1e-3,
         [](Eigen::Index a, Eigen::Index b) { return foldOf(a, 90) == foldOf(b, 90) ? 2.0 : 0.0; }},
        // Chains of five neighbours, a second-difference-like coupling.
        {"short chains", 150, 4, 0.0,
         [](Eigen::Index a, Eigen::Index b) {
             if (a == b) return 2.5;
             return a - b == 1 && a % 5 != 0 ? -1.0 : 0.0;
         }},
    };
    for (const Case& c : cases) {
        for (const unsigned seed : {1u, 7u}) {
            SCOPED_TRACE(c.name + ", seed " + std::to_string(seed));
            const System s = systemOf(c, seed);
            Eigen::VectorXd x;
            ASSERT_TRUE(solveRankStructured(c.k, s.entries, s.added, s.U, s.scale, s.rhs, x));
            const Eigen::VectorXd dense = s.H.ldlt().solve(s.rhs);
            EXPECT_LE((x - dense).norm(), 1e-10 * dense.norm());
        }
    }
}

TEST(RankStructuredSolve, LeavesToTheDenseFactorWhatDoesNotPay) {
    const std::vector<Case> cases = {
        {"order near the rows", 60, 20, 0.0, [](Eigen::Index a, Eigen::Index b) { return a == b ? 1.0 : 0.0; }},
        {"order below the smallest that pays", 40, 2, 0.0, [](Eigen::Index a, Eigen::Index b) { return a == b ? 1.0 : 0.0; }},
        {"a penalty coupling every column", 120, 3, 0.0,
         [](Eigen::Index a, Eigen::Index b) { return a == b ? 3.0 : (a - b == 1 ? -1.0 : 0.0); }},
        // Each copy adds a direction only the rows could fix: more of them
        // than the route's small system absorbs.
        {"copies far beyond the rows", 180, 3, 0.0,
         [](Eigen::Index a, Eigen::Index b) { return foldOf(a, 90) == foldOf(b, 90) ? 1.0 : 0.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const System s = systemOf(c, 3);
        Eigen::VectorXd x = Eigen::VectorXd::Constant(2, 5.0);
        EXPECT_FALSE(solveRankStructured(c.k, s.entries, s.added, s.U, s.scale, s.rhs, x));
        EXPECT_EQ(x, Eigen::VectorXd::Constant(2, 5.0));
    }
}

}  // namespace
}  // namespace zelk_test
