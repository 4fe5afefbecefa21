/*
 * Checks two rates that compare an estimated vector with the true one, and a count of true indices
 * found in a selected list. Fixed cases with answers worked out by hand pin the edges: thresholds,
 * empty input, NaN and repeated indices. The last test recounts the same quantities with plain
 * loops on random input.
 */
#include "utils/metrics.h"

#include <Eigen/Core>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

using zelk::utils::eval::counts::IndexList;
using zelk::utils::eval::counts::true_positives_count;
using zelk::utils::eval::rates::compute_fdp;
using zelk::utils::eval::rates::compute_tpp;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::VectorXd vec(std::initializer_list<double> values) {
    Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double x : values) v(i++) = x;
    return v;
}

}  // namespace

TEST(Rates, FixedCases) {
    struct Case {
        const char* what;
        Eigen::VectorXd beta_hat, beta;
        double eps, fdp, tpp;
    };
    // With eps 0.1, only the estimate 0.3 is selected, and its truth of 0.1 counts as zero, so fdp
    // is 1/1. The one true non-zero is 0.3 at index 1, where the estimate of -0.1 is not selected,
    // so tpp is 0/1. Where a denominator is zero, the expected rate is 0, not NaN.
    const Case cases[] = {
        {"one false of two selected", vec({0.5, 0, 2}), vec({1, 0, 0}), 0.0, 0.5, 1.0},
        {"entries equal to eps are zero", vec({0.1, -0.1, 0.3}), vec({-0.1, 0.3, 0.1}), 0.1, 1.0, 0.0},
        {"nothing selected", vec({0.01, -0.02}), vec({1, 1}), 0.05, 0.0, 0.0},
        {"no true non-zero", vec({1, 2}), vec({0, 0}), 0.0, 1.0, 0.0},
        {"empty vectors", Eigen::VectorXd(0), Eigen::VectorXd(0), 0.0, 0.0, 0.0},
        // A NaN estimate is never selected; a NaN truth is neither non-zero nor zero.
        {"NaN estimate and NaN truth", vec({kNaN, 1, 1}), vec({1, kNaN, 0}), 0.0, 0.5, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(compute_fdp(c.beta_hat, c.beta, c.eps), c.fdp) << c.what;
        EXPECT_DOUBLE_EQ(compute_tpp(c.beta_hat, c.beta, c.eps), c.tpp) << c.what;
    }
}

TEST(Rates, LengthMismatchIsRefused) {
    for (auto rate : {&compute_fdp, &compute_tpp}) {
        try {
            rate(Eigen::VectorXd::Ones(3), Eigen::VectorXd::Ones(4), 0.0);
            FAIL() << "expected a length error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "beta_hat and beta must have the same length. Got: 3 and 4.");
        }
    }
}

TEST(Counts, FixedCases) {
    struct Case {
        IndexList selected, truth;
        std::uint64_t expected;
    };
    // The count runs over the entries of truth: 3 listed twice there counts twice, while 1
    // repeated in selected counts once. The ~0ULL case checks that the largest 64-bit index is
    // matched like the others.
    const Case cases[] = {
        {{1, 2, 3}, {3, 3, 4}, 2}, {{1, 1}, {1}, 1}, {{}, {1, 2}, 0}, {{1, 2}, {}, 0},
        {{~0ULL, 5}, {~0ULL}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(true_positives_count(c.selected, c.truth), c.expected);
}

// Rates and counts against a direct count over random sparse vectors and lists.
TEST(Metrics, AgreeWithDirectCountsOnRandomCases) {
    // The fixed seed gives the same cases on each run with a given standard library, so a failure
    // can be repeated.
    std::mt19937 engine(17);
    std::uniform_int_distribution<int> small(0, 30);
    std::bernoulli_distribution sparse(0.3);
    std::normal_distribution<double> normal;
    for (int round = 0; round < 50; ++round) {
        // A length of 0 can be drawn, so the loop may be skipped and the zero-denominator branches
        // below are needed.
        const int n = small(engine);
        Eigen::VectorXd beta_hat(n), beta(n);
        int selected = 0, false_found = 0, true_nonzero = 0, found = 0;
        for (int i = 0; i < n; ++i) {
            beta_hat(i) = sparse(engine) ? normal(engine) : 0.0;
            beta(i) = sparse(engine) ? normal(engine) : 0.0;
            selected += beta_hat(i) != 0.0;
            false_found += beta_hat(i) != 0.0 && beta(i) == 0.0;
            true_nonzero += beta(i) != 0.0;
            found += beta_hat(i) != 0.0 && beta(i) != 0.0;
        }
        EXPECT_DOUBLE_EQ(compute_fdp(beta_hat, beta, 0.0), selected ? double(false_found) / selected : 0.0);
        EXPECT_DOUBLE_EQ(compute_tpp(beta_hat, beta, 0.0), true_nonzero ? double(found) / true_nonzero : 0.0);

        IndexList a(small(engine)), b(small(engine));
        for (auto& v : a) v = small(engine);
        for (auto& v : b) v = small(engine);
        std::uint64_t direct = 0;
        // Walks the truth list b and adds at most one per entry, however often that value occurs
        // in a.
        for (auto t : b) {
            bool in = false;
            for (auto s : a) in = in || s == t;
            direct += in;
        }
        EXPECT_EQ(true_positives_count(a, b), direct);
    }
}
