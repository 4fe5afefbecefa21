// The Newton systems of a support far wider than the rows, solved through
// the penalty's blocks and an n x n system, against a dense reference: the
// solution of H_FF x = rhs where H_FF is regular, a minimiser where it is
// singular and the right side lies in its range, and a direction of
// unbounded descent where it does not.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "solvers/cd/low_rank_newton.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::cd_based::LowRankNewton;

struct Design {
    Eigen::MatrixXd Q;
    Eigen::MatrixXd X;
};

// n rows, k columns; Q couples position 2i with 2i+1 for i < pairs (the
// folded penalty of a column and its dummy: weight * [1 1; 1 1]), gives the
// next `triples` groups of three a random positive definite block, and
// weight to the rest alone.
Design design(Eigen::Index n, Eigen::Index k, Eigen::Index pairs, Eigen::Index triples, double weight,
              unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    Design d;
    d.X = Eigen::MatrixXd::NullaryExpr(n, k, [&] { return normal(rng); });
    d.Q = Eigen::MatrixXd::Zero(k, k);
    Eigen::Index at = 0;
    for (Eigen::Index i = 0; i < pairs; ++i, at += 2) d.Q.block(at, at, 2, 2).setConstant(weight);
    for (Eigen::Index i = 0; i < triples; ++i, at += 3) {
        const Eigen::MatrixXd R = Eigen::MatrixXd::NullaryExpr(3, 3, [&] { return normal(rng); });
        d.Q.block(at, at, 3, 3) = weight * (R * R.transpose() + 0.1 * Eigen::MatrixXd::Identity(3, 3));
    }
    for (; at < k; ++at) d.Q(at, at) = weight;
    return d;
}

// The low-rank system of a design, Q given by its entries on and below the
// diagonal.
std::optional<LowRankNewton> lowRank(const Eigen::MatrixXd& Q, const Eigen::MatrixXd& X, Eigen::Index max_block) {
    std::vector<LowRankNewton::Entry> entries;
    for (Eigen::Index b = 0; b < Q.cols(); ++b) {
        for (Eigen::Index a = b; a < Q.rows(); ++a) {
            if (Q(a, b) != 0.0) entries.push_back(LowRankNewton::Entry{a, b, Q(a, b)});
        }
    }
    return LowRankNewton::build(entries, X, max_block);
}

Eigen::MatrixXd hessianOn(const Design& d, const std::vector<Eigen::Index>& free) {
    const auto f = static_cast<Eigen::Index>(free.size());
    const Eigen::MatrixXd H = d.Q + d.X.transpose() * d.X;
    Eigen::MatrixXd out(f, f);
    for (Eigen::Index a = 0; a < f; ++a) {
        for (Eigen::Index b = 0; b < f; ++b) out(a, b) = H(free[a], free[b]);
    }
    return out;
}

std::vector<Eigen::Index> every(Eigen::Index k, Eigen::Index skip) {
    std::vector<Eigen::Index> free;
    for (Eigen::Index j = 0; j < k; ++j) {
        if (skip == 0 || j % skip != 1) free.push_back(j);
    }
    return free;
}

TEST(LowRankNewton, SolvesRegularSystemsAsADenseFactorisationDoes) {
    struct Case {
        const char* name;
        Eigen::Index n, k, pairs, triples;
        double weight;
        Eigen::Index skip;  // every skip-th position (from 1) held, 0 for none
    };
    const std::vector<Case> cases = {
        {"a ridge alone", 3, 60, 0, 0, 1.0, 0},
        {"a weak ridge", 5, 80, 0, 0, 1e-3, 0},
        {"dense blocks of three", 4, 61, 0, 12, 0.5, 0},
        {"as many pairs as rows", 3, 90, 3, 0, 1.0, 0},
        {"pairs the data tell apart, some held", 6, 120, 5, 4, 2.0, 7},
        {"more rows than columns", 12, 8, 2, 0, 1.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Design d = design(c.n, c.k, c.pairs, c.triples, c.weight, 11);
        const std::vector<Eigen::Index> free = every(c.k, c.skip);
        const auto solver = lowRank(d.Q, d.X, 8);
        ASSERT_TRUE(solver.has_value());
        std::mt19937 rng(3);
        std::normal_distribution<double> normal;
        const Eigen::VectorXd rhs =
            Eigen::VectorXd::NullaryExpr(static_cast<Eigen::Index>(free.size()), [&] { return normal(rng); });
        Eigen::VectorXd solved;
        ASSERT_EQ(solver->solve(free, rhs, solved), LowRankNewton::Outcome::MINIMISER);
        const Eigen::MatrixXd H = hessianOn(d, free);
        const Eigen::VectorXd reference = H.ldlt().solve(rhs);
        EXPECT_LE((solved - reference).norm(), 1e-9 * reference.norm());
    }
}

TEST(LowRankNewton, SingularSystemsGiveAMinimiserOrADescentDirection) {
    // Eight pairs on three rows: five directions that neither the penalty
    // nor the data curve.
    const Design d = design(3, 50, 8, 0, 1.0, 5);
    const std::vector<Eigen::Index> free = every(50, 0);
    const auto solver = lowRank(d.Q, d.X, 8);
    ASSERT_TRUE(solver.has_value());
    const Eigen::MatrixXd H = hessianOn(d, free);
    std::mt19937 rng(9);
    std::normal_distribution<double> normal;
    const Eigen::VectorXd x0 = Eigen::VectorXd::NullaryExpr(50, [&] { return normal(rng); });
    Eigen::VectorXd solved;

    SCOPED_TRACE("right side in the range of H");
    const Eigen::VectorXd in_range = H * x0;
    ASSERT_EQ(solver->solve(free, in_range, solved), LowRankNewton::Outcome::MINIMISER);
    EXPECT_LE((H * solved - in_range).norm(), 1e-9 * in_range.norm());
    // The least-norm minimiser: no part along the null space of H.
    Eigen::FullPivLU<Eigen::MatrixXd> lu(H);
    lu.setThreshold(1e-10);
    const Eigen::MatrixXd null_space = lu.kernel();
    ASSERT_EQ(null_space.cols(), 5);
    EXPECT_LE((null_space.transpose() * solved).norm(), 1e-8 * solved.norm());

    SCOPED_TRACE("right side with a part H leaves free");
    const Eigen::VectorXd off_range = in_range + null_space.col(0);
    ASSERT_EQ(solver->solve(free, off_range, solved), LowRankNewton::Outcome::DESCENT);
    EXPECT_LE((H * solved).norm(), 1e-8 * H.norm() * solved.norm());
    EXPECT_GT(off_range.dot(solved), 0.5 * solved.norm() * null_space.col(0).norm() / 5.0);
}

TEST(LowRankNewton, EndsOfTheSpectrumMatchADenseEigenDecomposition) {
    struct Case {
        const char* name;
        Eigen::Index n, k, pairs, triples;
        double weight;
    };
    const std::vector<Case> cases = {
        {"a ridge alone", 3, 60, 0, 0, 1.0},
        {"dense blocks of three", 4, 61, 0, 12, 0.5},
        {"as many pairs as rows", 3, 90, 3, 0, 1.0},
        {"more pairs than rows (singular)", 3, 40, 9, 0, 1.0},
        {"a strong penalty", 5, 50, 4, 3, 1e4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Design d = design(c.n, c.k, c.pairs, c.triples, c.weight, 17);
        const auto solver = lowRank(d.Q, d.X, 8);
        ASSERT_TRUE(solver.has_value());
        const Eigen::MatrixXd H = d.Q + d.X.transpose() * d.X;
        const Eigen::VectorXd dense = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(H).eigenvalues();
        const auto ends = solver->extremes(1e-10);
        ASSERT_TRUE(ends.has_value());
        const double unit = 64.0 * std::numeric_limits<double>::epsilon() * H.trace();
        // A smallest eigenvalue below the floor is reported as 0; another
        // from below, to a millionth.
        if (dense[0] > 1e-10 * dense[c.k - 1]) {
            EXPECT_LE(ends->smallest, dense[0] + unit);
            EXPECT_GE(ends->smallest, (1.0 - 2e-6) * dense[0] - unit);
        } else {
            EXPECT_EQ(ends->smallest, 0.0);
        }
        EXPECT_GE(ends->largest, dense[c.k - 1] - unit);
        EXPECT_LE(ends->largest, (1.0 + 2e-3) * dense[c.k - 1] + unit);
        EXPECT_NEAR(solver->trace(), H.trace(), unit);
        // Just below and just above the smallest eigenvalue.
        EXPECT_TRUE(solver->exceeds(dense[0] - 1e-6 * dense[c.k - 1]) || dense[0] < 1e-6 * dense[c.k - 1]);
        EXPECT_FALSE(solver->exceeds(dense[0] + 1e-6 * dense[c.k - 1]));
    }
}

TEST(LowRankNewton, RefusesWideBlocksAndIndefinitePenalties) {
    Design d = design(3, 20, 0, 0, 1.0, 2);
    d.Q.topLeftCorner(6, 6).setConstant(1.0);  // one block of six
    EXPECT_FALSE(lowRank(d.Q, d.X, 5).has_value());
    EXPECT_TRUE(lowRank(d.Q, d.X, 6).has_value());
    d.Q(10, 10) = -1.0;
    EXPECT_FALSE(lowRank(d.Q, d.X, 6).has_value());
    Design e = design(3, 20, 0, 0, 1.0, 2);
    e.Q.block(0, 0, 2, 2) << 1.0, 2.0, 2.0, 1.0;  // eigenvalues 3 and -1
    const auto solver = lowRank(e.Q, e.X, 6);
    ASSERT_TRUE(solver.has_value());
    Eigen::VectorXd solved;
    EXPECT_EQ(solver->solve(every(20, 0), Eigen::VectorXd::Ones(20), solved), LowRankNewton::Outcome::FAILED);
}

}  // namespace
}  // namespace zelk_test
