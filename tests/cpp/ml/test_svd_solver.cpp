#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ml/svd_solver.h"
#include "ml/random_matrix.h"
#include "selector/console_capture.h"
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

Eigen::MatrixXd orthonormal(Eigen::Index n, Eigen::Index k, unsigned seed) {
    return Eigen::HouseholderQR<Eigen::MatrixXd>(gaussian(n, k, seed)).householderQ() *
           Eigen::MatrixXd::Identity(n, k);
}

// U diag(s) V^T with random orthonormal U and V of min(n, p) columns.
Eigen::MatrixXd withSpectrum(Eigen::Index n, Eigen::Index p, const Eigen::VectorXd& s, unsigned seed) {
    return orthonormal(n, s.size(), seed) * s.asDiagonal() * orthonormal(p, s.size(), seed + 1).transpose();
}

Eigen::MatrixXd gaussianOf(Eigen::Index n, Eigen::Index p) { return gaussian(n, p, 7); }
Eigen::MatrixXd rankSix(Eigen::Index n, Eigen::Index p) { return lowRank(n, p, 6, 7); }

// s_k = 1 / sqrt(k): no gap anywhere, and the directions beyond the sketch
// carry most of the mass, so one pass of a range finder misses the leading
// ones by far.
Eigen::MatrixXd slowDecay(Eigen::Index n, Eigen::Index p) {
    const Eigen::Index r = std::min(n, p);
    return withSpectrum(n, p, Eigen::VectorXd::LinSpaced(r, 1.0, static_cast<double>(r)).cwiseSqrt().cwiseInverse(),
                        8);
}

// A rank-10 signal falling from 300 to 150, four times the top of the noise.
Eigen::MatrixXd signalAboveNoise(Eigen::Index n, Eigen::Index p) {
    return withSpectrum(n, p, Eigen::VectorXd::LinSpaced(10, 300.0, 150.0), 9) +
           (37.5 / (std::sqrt(static_cast<double>(n)) + std::sqrt(static_cast<double>(p)))) * gaussian(n, p, 10);
}

bool sameBits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() && (a.array() == b.array()).all();
}

bool sameResult(const SVDResult& a, const SVDResult& b) {
    return sameBits(a.U, b.U) && sameBits(a.S, b.S) && sameBits(a.V, b.V);
}

struct Shape {
    const char* name;
    Eigen::Index n, p;
    Eigen::MatrixXd (*make)(Eigen::Index, Eigen::Index);
    std::int64_t min_dim, block_rows, M;
    // Of ||X v - s u|| / s_1: first order in the vectors' error, where S is
    // second order, so the randomised route's residual is the square root of
    // its tolerance on the values (a mere exhausted rank keeps it at rounding).
    double residual = 1e-9;
};

class SvdAgainstDense : public ::testing::TestWithParam<Shape> {};

// Every method against a divide-and-conquer SVD of the whole matrix: values,
// vectors up to sign, and the triplet relation X v = s u.
TEST_P(SvdAgainstDense, LeadingTripletsMatch) {
    const Shape& s = GetParam();
    const Eigen::MatrixXd X = s.make(s.n, s.p);
    const console_capture::Capture console;
    const SVDResult r = SVDSolver(s.min_dim, s.block_rows, 2).compute(X, s.M);
    const Eigen::BDCSVD<Eigen::MatrixXd> ref(X, Eigen::ComputeThinU | Eigen::ComputeThinV);
    ASSERT_EQ(r.U.rows(), s.n);
    ASSERT_EQ(r.V.rows(), s.p);
    ASSERT_EQ(r.S.size(), s.M);
    const double s1 = ref.singularValues()(0);
    for (Eigen::Index k = 0; k < s.M; ++k) {
        EXPECT_NEAR(r.S(k), ref.singularValues()(k), 1e-10 * ref.singularValues()(k)) << s.name << " k=" << k;
        EXPECT_GE(std::abs(r.U.col(k).dot(ref.matrixU().col(k))), 1 - 1e-9) << s.name << " k=" << k;
        EXPECT_GE(std::abs(r.V.col(k).dot(ref.matrixV().col(k))), 1 - 1e-9) << s.name << " k=" << k;
        EXPECT_LT((X * r.V.col(k) - r.S(k) * r.U.col(k)).norm(), s.residual * s1) << s.name << " k=" << k;
    }
    EXPECT_TRUE(console.err().empty()) << s.name;
}

INSTANTIATE_TEST_SUITE_P(
    Methods, SvdAgainstDense,
    ::testing::Values(Shape{"gram", 20, 90, gaussianOf, 1000, 7, 5}, Shape{"gram_all", 12, 40, gaussianOf, 1000, 64, 12},
                      Shape{"thin_tall", 90, 20, gaussianOf, 1000, 7, 6},
                      Shape{"thin_square", 30, 30, gaussianOf, 1000, 7, 30},
                      Shape{"randomized", 200, 150, rankSix, 50, 7, 4},
                      Shape{"randomized_slow_decay", 300, 200, slowDecay, 50, 64, 5, 1e-5},
                      Shape{"randomized_slow_decay_wide", 200, 300, slowDecay, 50, 64, 5, 1e-5},
                      Shape{"randomized_signal_above_noise", 400, 200, signalAboveNoise, 50, 64, 10, 1e-5}),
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

// The Gram method reads its zero singular values in X's unit: X times any c
// has c times the singular values of X and the same vectors up to sign,
// however small or large c is (once, the vectors of singular values at or
// below 1e-12, those of X times 1e-13 among them, were zero). The rounding
// of a zero singular value differs from scale to scale, so only the nonzero
// triplets are compared.
TEST(SvdSolver, GramMethodAnswersAlikeAtAnyScaleOfX) {
    const Eigen::MatrixXd X = lowRank(3, 7, 2, 11);
    const SVDResult unit = SVDSolver(1000, 2, 1).compute(X, 3);
    for (const double c : {1e-13, 1e-100, 1e-150, 1e100, 1e150}) {
        SCOPED_TRACE(c);
        const SVDResult r = SVDSolver(1000, 2, 1).compute(X * c, 3);
        for (Eigen::Index k = 0; k < 2; ++k) {
            EXPECT_NEAR(r.S(k), c * unit.S(k), 1e-12 * c * unit.S(k)) << k;
            EXPECT_NEAR(std::abs(r.V.col(k).dot(unit.V.col(k))), 1.0, 1e-12) << k;
            EXPECT_NEAR(std::abs(r.U.col(k).dot(unit.U.col(k))), 1.0, 1e-12) << k;
        }
    }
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

TEST(SvdSolver, RandomizedWarnsWhenItsValuesDoNotSettleWithinItsPasses) {
    // The slowly decaying spectrum needs several passes; three do not settle it.
    const Eigen::MatrixXd X = slowDecay(300, 200);
    const Eigen::VectorXd exact = Eigen::JacobiSVD<Eigen::MatrixXd>(X).singularValues().head(5);
    const console_capture::Capture console;
    const SVDResult r = SVDSolver(50, 64, 1).compute_redsvd(X, 5, 10, 3);
    ASSERT_EQ(console.err().size(), 1u);
    EXPECT_EQ(console.err()[0],
              "[SVDSolver] [WARNING] randomised SVD: the M = 5 leading singular values still moved by more than "
              "1e-10 of themselves in pass 3 over X; they may be too small, and their vectors inexact.\n");
    // What it returns are Ritz values: below the exact ones, and not far.
    for (Eigen::Index k = 0; k < 5; ++k) {
        EXPECT_LE(r.S(k), exact(k) * (1 + 1e-12)) << k;
        EXPECT_GE(r.S(k), 0.5 * exact(k)) << k;
    }
}

TEST(SvdSolver, RefusalsAndThreadSettingRestored) {
    const Eigen::MatrixXd X = gaussian(5, 4, 1);
    const SVDSolver solver(1000, 1024, 3);
    const int before = Eigen::nbThreads();
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { solver.compute(X, 0); }),
              "SVDSolver: M must be a whole number from 1 to 4. Got: 0.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { solver.compute(X, -1); }),
              "SVDSolver: M must be a whole number from 1 to 4. Got: -1.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { solver.compute(X, 5); }),
              "SVDSolver: M must be a whole number from 1 to 4. Got: 5.");
    EXPECT_EQ(Eigen::nbThreads(), before);
    EXPECT_NO_THROW(solver.compute(X, 4));
    EXPECT_EQ(thrownMessage<std::invalid_argument>([] { SVDSolver(1000, 1024, 0); }),
              "SVDSolver: n_threads must be a whole number from 1 to 1024. Got: 0.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([] { SVDSolver(1000, 0, 1); }),
              "SVDSolver: block_rows must be a whole number of at least 1. Got: 0.");
}

}  // namespace
