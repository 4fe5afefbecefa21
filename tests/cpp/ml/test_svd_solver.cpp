#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <stdexcept>
#include <string>

#include "ml/svd_solver.h"
#include "ml/random_matrix.h"
#include "solver_base/thrown_message.h"

namespace {

using zelk::ml_methods::svd::SVDResult;
using zelk::ml_methods::svd::SVDSolver;
using zelk_test::gaussian;
using zelk_test::thrownMessage;

// A product of Gaussian factors: exactly rank r, with well-spread spectrum.
Eigen::MatrixXd lowRank(Eigen::Index n, Eigen::Index p, Eigen::Index r, unsigned seed) {
    Eigen::MatrixXd left = gaussian(n, r, seed);
    left *= Eigen::VectorXd::LinSpaced(r, 2.0 * static_cast<double>(r), 1.0).asDiagonal();
    return left * gaussian(r, p, seed + 1);
}

bool sameBits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() && (a.array() == b.array()).all();
}

bool sameResult(const SVDResult& a, const SVDResult& b) {
    return sameBits(a.U, b.U) && sameBits(a.S, b.S) && sameBits(a.V, b.V);
}

struct Shape {
    const char* name;
    Eigen::Index n, p, rank;  // rank 0: full
    std::int64_t min_dim, block_rows, M;
};

class SvdAgainstDense : public ::testing::TestWithParam<Shape> {};

// Every method against a divide-and-conquer SVD of the whole matrix: values,
// vectors up to sign, and the triplet relation X v = s u.
TEST_P(SvdAgainstDense, LeadingTripletsMatch) {
    const Shape& s = GetParam();
    const Eigen::MatrixXd X = s.rank > 0 ? lowRank(s.n, s.p, s.rank, 7) : gaussian(s.n, s.p, 7);
    const SVDResult r = SVDSolver(s.min_dim, s.block_rows, 2).compute(X, s.M);
    const Eigen::BDCSVD<Eigen::MatrixXd> ref(X, Eigen::ComputeThinU | Eigen::ComputeThinV);
    ASSERT_EQ(r.U.rows(), s.n);
    ASSERT_EQ(r.V.rows(), s.p);
    ASSERT_EQ(r.S.size(), s.M);
    const double s1 = ref.singularValues()(0);
    for (Eigen::Index k = 0; k < s.M; ++k) {
        EXPECT_NEAR(r.S(k), ref.singularValues()(k), 1e-10 * s1) << s.name << " k=" << k;
        EXPECT_GE(std::abs(r.U.col(k).dot(ref.matrixU().col(k))), 1 - 1e-9) << s.name << " k=" << k;
        EXPECT_GE(std::abs(r.V.col(k).dot(ref.matrixV().col(k))), 1 - 1e-9) << s.name << " k=" << k;
        EXPECT_LT((X * r.V.col(k) - r.S(k) * r.U.col(k)).norm(), 1e-9 * s1) << s.name << " k=" << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, SvdAgainstDense,
    ::testing::Values(Shape{"gram", 20, 90, 0, 1000, 7, 5}, Shape{"gram_all", 12, 40, 0, 1000, 64, 12},
                      Shape{"thin_tall", 90, 20, 0, 1000, 7, 6}, Shape{"thin_square", 30, 30, 0, 1000, 7, 30},
                      Shape{"randomized", 200, 150, 6, 50, 7, 4}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

struct Choice {
    const char* name;
    Eigen::Index n, p;
    std::int64_t min_dim, M;
    const char* method;
};

class SvdMethodChoice : public ::testing::TestWithParam<Choice> {};

// The method compute() takes, identified by bit-identity with a direct call.
TEST_P(SvdMethodChoice, FollowsShapeAndSize) {
    const Choice& c = GetParam();
    const Eigen::MatrixXd X = gaussian(c.n, c.p, 3);
    const SVDSolver solver(c.min_dim, 16, 1);
    const SVDResult r = solver.compute(X, c.M);
    std::string taken = "thin";
    if (sameResult(r, solver.compute_gram_svd(X, c.M))) taken = "gram";
    if (sameResult(r, solver.compute_redsvd(X, c.M, 10))) taken = "randomized";
    EXPECT_EQ(taken, c.method);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, SvdMethodChoice,
    ::testing::Values(Choice{"wide_2n_below_p", 3, 7, 1000, 2, "gram"},
                      Choice{"wide_2n_equal_p", 4, 8, 1000, 2, "thin"},
                      // Gram comes first however small min_dim is.
                      Choice{"wide_beats_randomized", 30, 61, 10, 1, "gram"},
                      Choice{"above_min_dim", 61, 61, 60, 5, "randomized"},
                      Choice{"M_at_tenth", 61, 61, 60, 6, "thin"},
                      Choice{"at_min_dim", 60, 80, 60, 1, "thin"}),
    [](const ::testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

TEST(SvdSolver, RankDeficientWideMatrixGivesZeroColumnsOfV) {
    // Rank 2 with 2n < p: the third singular value is zero and its V column
    // is exactly zero, where an orthonormal completion would be arbitrary.
    const Eigen::MatrixXd X = lowRank(3, 7, 2, 11);
    const SVDResult r = SVDSolver(1000, 1024, 1).compute(X, 3);
    EXPECT_LE(r.S(2), 1e-12 * r.S(0));
    EXPECT_TRUE((r.V.col(2).array() == 0.0).all());
    EXPECT_NEAR(r.V.col(0).norm(), 1.0, 1e-12);
}

TEST(SvdSolver, DiagonalMatrix) {
    const Eigen::MatrixXd X = Eigen::Vector3d(3, 2, 1).asDiagonal();
    const SVDResult r = SVDSolver(1000, 1024, 1).compute(X, 2);
    EXPECT_NEAR(r.S(0), 3.0, 1e-14);
    EXPECT_NEAR(r.S(1), 2.0, 1e-14);
}

TEST(SvdSolver, RandomizedIsRepeatableAndThreadIndependent) {
    const Eigen::MatrixXd X = lowRank(400, 300, 8, 5);
    const SVDResult one = SVDSolver(100, 1024, 1).compute(X, 5);
    EXPECT_TRUE(sameResult(one, SVDSolver(100, 1024, 1).compute(X, 5)));
    EXPECT_TRUE(sameResult(one, SVDSolver(100, 1024, 8).compute(X, 5)));
}

TEST(SvdSolver, RefusalsAndThreadSettingRestored) {
    const Eigen::MatrixXd X = gaussian(5, 4, 1);
    const SVDSolver solver(1000, 1024, 3);
    const int before = Eigen::nbThreads();
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { solver.compute(X, 0); }), "M must be at least 1");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { solver.compute(X, -1); }), "M must be at least 1");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { solver.compute(X, 5); }),
              "M must not exceed min(n, p)");
    EXPECT_EQ(Eigen::nbThreads(), before);
    EXPECT_NO_THROW(solver.compute(X, 4));
    EXPECT_EQ(thrownMessage<std::invalid_argument>([] { SVDSolver(1000, 1024, 0); }),
              "SVDSolver: n_threads must be a whole number from 1 to 1024.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([] { SVDSolver(1000, 0, 1); }),
              "SVDSolver: block_rows must be >= 1.");
}

}  // namespace
