#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "ml/pca.h"
#include "solver_base/thrown_message.h"
#include "solvers/base/buffer_registry.h"

namespace {

namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using zelk::ml_methods::pca::PCA;
using zelk::ml_methods::pca::PCAFitResult;
using zelk_test::thrownMessage;

// Columns with offsets and scales far from 0 and 1, so that both steps show.
Eigen::MatrixXd design(Eigen::Index n, Eigen::Index p, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(n, p);
    for (Eigen::Index j = 0; j < p; ++j)
        for (Eigen::Index i = 0; i < n; ++i)
            X(i, j) = 5.0 * static_cast<double>(j) - 3.0 + (1.0 + static_cast<double>(j)) * normal(engine);
    return X;
}

double relativeError(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return (a - b).norm() / b.norm();
}

struct Steps {
    const char* name;
    bool center, scale;
};

class PcaSteps : public ::testing::TestWithParam<Steps> {};

// The fit against a divide-and-conquer SVD of a copy preprocessed here.
TEST_P(PcaSteps, FitTransformAndRestoreAgreeWithDenseReference) {
    const Steps& s = GetParam();
    const Eigen::Index n = 40, p = 9, M = 4;
    const Eigen::MatrixXd original = design(n, p, 2);
    Eigen::MatrixXd X = original;
    Eigen::MatrixXd reference = original;
    if (s.center) reference.rowwise() -= reference.colwise().mean();
    if (s.scale) {
        const Eigen::VectorXd norms = reference.colwise().norm().transpose();
        reference *= norms.cwiseInverse().asDiagonal();
    }
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(reference, Eigen::ComputeThinU | Eigen::ComputeThinV);

    PCA pca(X, M, s.center, s.scale, 2);
    EXPECT_LT(relativeError(X, reference), 1e-13);  // preprocessed in place
    const PCAFitResult fit = pca.fit();
    for (Eigen::Index k = 0; k < M; ++k) {
        const double sign = fit.V.col(k).dot(svd.matrixV().col(k)) < 0 ? -1.0 : 1.0;
        EXPECT_LT(relativeError(sign * fit.V.col(k), svd.matrixV().col(k)), 1e-10) << k;
        const Eigen::VectorXd z = svd.singularValues()(k) * svd.matrixU().col(k);
        EXPECT_LT(relativeError(sign * fit.Z.col(k), z), 1e-10) << k;
        const double variance = svd.singularValues()(k) * svd.singularValues()(k) / (n - 1);
        EXPECT_NEAR(fit.explained_variance(k), variance, 1e-10 * variance) << k;
    }
    EXPECT_TRUE(fit.V == pca.getLoadings());
    EXPECT_TRUE(fit.explained_variance == pca.getExplainedVariance());
    EXPECT_LT(relativeError(pca.transform(original), fit.Z), 1e-10);

    pca.restore(X);
    EXPECT_LT(relativeError(X, original), 1e-14);
    // The fitted model outlives the restore.
    EXPECT_LT(relativeError(pca.transform(original), fit.Z), 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Flags, PcaSteps,
                         ::testing::Values(Steps{"both", true, true}, Steps{"center", true, false},
                                           Steps{"scale", false, true}, Steps{"none", false, false}),
                         [](const ::testing::TestParamInfo<Steps>& info) { return std::string(info.param.name); });

TEST(Pca, ConstructorRefusalsInOrderLeaveXUntouched) {
    struct Case {
        Eigen::Index n, p;
        std::int64_t M;
        std::int32_t threads;
        const char* message;
    };
    const Case cases[] = {
        {1, 4, 9, 0, "PCA: n_threads must be a whole number from 1 to 1024. Got: 0."},
        {1, 4, 0, 1, "PCA: M must be a whole number from 1 to 1. Got: 0."},
        {6, 4, -1, 1, "PCA: M must be a whole number from 1 to 4. Got: -1."},
        {1, 4, 2, 1, "PCA: M must be a whole number from 1 to 1. Got: 2."},
        {6, 4, 5, 1, "PCA: M must be a whole number from 1 to 4. Got: 5."},
        {1, 4, 1, 1, "PCA: requires at least 2 samples to compute variance."},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd X = design(c.n, c.p, 3);
        const Eigen::MatrixXd before = X;
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { PCA(X, c.M, true, true, c.threads); }), c.message);
        EXPECT_TRUE(X == before);
        EXPECT_FALSE(registry::isClaimed(X.data()));
    }
}

// A column for which a sum the PCA forms overflows (the mean's when
// centring; without scaling, the L2 norm about its centre, on whose squared
// scale the explained variances are) is refused after the count checks and
// before the claim; so is, without scaling, an X whose columns' sums of
// squares are finite but add up beyond the largest double. Scaling measures
// the columns without squares that overflow, so it takes a column of any
// magnitude, a constant one too.
TEST(Pca, AColumnOrAnXWhoseScaleOverflowsIsRefused) {
    // The refusal ends with the column's norm: its entry of 1e200, the
    // others' squares lost beside its own; Inf for three entries of 1.7e308;
    // sqrt(6) 1e160 for six of 1e160.
    const auto tail = [](const std::string& norm) {
        return " of X has finite entries, but its scale overflows (a sum over the column exceeds the largest "
               "double): rescale the column before creating the PCA. Got: " + norm + ".";
    };
    const auto whole = [](bool centred) {
        return std::string("PCA: X has finite entries, but its scale overflows (the sum of squares of its entries") +
               (centred ? " about their column means" : "") +
               ", which the explained variances add up to, exceeds the largest double): rescale X before creating "
               "the PCA.";
    };
    Eigen::MatrixXd huge = design(6, 4, 4);
    huge(3, 2) = -1e200;
    Eigen::MatrixXd large_constant = design(6, 4, 4);
    large_constant.col(1).setConstant(1e160);
    Eigen::MatrixXd beyond = design(6, 4, 4);
    beyond.col(0).head(3).setConstant(1.7e308);
    // Every column of mean 0 with squares 1.5e308: four of them add up to 6e308.
    Eigen::MatrixXd crowded(6, 4);
    for (Eigen::Index i = 0; i < crowded.size(); ++i) crowded.data()[i] = (i % 2 == 0 ? 5e153 : -5e153);
    struct Case {
        const Eigen::MatrixXd& X;
        bool center, scale;
        std::int64_t M;
        std::string message;  // empty: built
    };
    const Case cases[] = {
        {huge, true, true, 2, ""},
        {huge, true, false, 2, "PCA: column 3" + tail("1e+200")},
        {beyond, true, false, 2, "PCA: column 1" + tail("Inf")},
        {beyond, true, true, 2, "PCA: column 1" + tail("Inf")},
        {huge, false, true, 2, ""},
        {huge, false, false, 2, "PCA: column 3" + tail("1e+200")},
        {huge, true, true, 5, "PCA: M must be a whole number from 1 to 4. Got: 5."},
        {large_constant, true, true, 2, ""},
        {large_constant, true, false, 2, ""},
        {large_constant, false, true, 2, ""},
        {large_constant, false, false, 2, "PCA: column 2" + tail("2.44948974278318e+160")},
        {crowded, true, false, 2, whole(true)},
        {crowded, false, false, 2, whole(false)},
        {crowded, true, true, 2, ""},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd X = c.X;
        const std::string thrown =
            thrownMessage<std::invalid_argument>([&] { PCA(X, c.M, c.center, c.scale, 1); });
        EXPECT_EQ(thrown, c.message.empty() ? "(no matching exception)" : c.message);
        EXPECT_FALSE(registry::isClaimed(X.data()));
        // A refused PCA wrote nothing; a built one wrote X back when destroyed.
        if (!c.message.empty()) EXPECT_TRUE(X == c.X);
        else EXPECT_LT((X - c.X).cwiseAbs().maxCoeff(), 1e-15 * c.X.cwiseAbs().maxCoeff());
    }
}

// What the checks let through fits as X at unit scale does: a factor c on X
// is a factor c^2 on every explained variance, still finite at c = 1e152.
TEST(Pca, ALargeButMeasurableXFitsAsAtUnitScale) {
    const Eigen::MatrixXd unit = design(8, 3, 5);
    for (const bool center : {true, false}) {
        SCOPED_TRACE(center);
        Eigen::MatrixXd X = unit;
        Eigen::MatrixXd large = unit * 1e152;
        PCA at_unit(X, 2, center, false, 1);
        PCA at_large(large, 2, center, false, 1);
        const Eigen::VectorXd expected = at_unit.fit().explained_variance * 1e304;
        const Eigen::VectorXd got = at_large.fit().explained_variance;
        ASSERT_TRUE(got.allFinite());
        EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-12 * expected.maxCoeff());
    }
}

TEST(Pca, StateErrorsAndEdgeCases) {
    Eigen::MatrixXd X = design(8, 5, 4);
    PCA unfit(X, 2, true, true, 1);
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { unfit.getLoadings(); }),
              "PCA::getLoadings() called before fit().");
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { unfit.getExplainedVariance(); }),
              "PCA::getExplainedVariance() called before fit().");
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { unfit.transform(X); }),
              "PCA::transform() called before fit().");
    EXPECT_EQ(unfit.getMeans().size(), 5);

    Eigen::MatrixXd Y = design(8, 5, 5);
    PCA full(Y, 5, true, false, 1);  // M = min(n, p)
    full.fit();
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { full.fit(); }),
              "PCA::fit() called on an already-fitted instance.");
    const Eigen::MatrixXd wider = design(3, 6, 6);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { full.transform(wider); }),
              "PCA::transform(): expected 5 columns, got 6.");
}

// A constant column of any magnitude is centred to its rounding residue and
// divided by the power of two nearest it (on a log scale): the residue stays
// at rounding size, and the constant comes back bit for bit.
TEST(Pca, ConstantColumnIsDividedByThePowerOfTwoNearItAndComesBack) {
    for (const double level : {4.25, -3e250, 1e-290, 0.3}) {
        SCOPED_TRACE(level);
        Eigen::MatrixXd X = design(10, 3, 7);
        X.col(1).setConstant(level);
        const Eigen::MatrixXd original = X;
        PCA pca(X, 2, true, true, 1);
        EXPECT_EQ(pca.getNorms()(1), std::exp2(std::round(std::log2(std::abs(level)))));
        EXPECT_LT(X.col(1).cwiseAbs().maxCoeff(), 1e-14);
        EXPECT_NEAR(pca.getMeans()(1), level, 1e-15 * std::abs(level));
        pca.restore(X);
        EXPECT_TRUE(X.col(1) == original.col(1));
        EXPECT_LT((X - original).cwiseAbs().maxCoeff(), 1e-14);
    }
}

TEST(Pca, RestoreChecksTheMatrixOnlyWhileAStepIsApplied) {
    Eigen::MatrixXd X = design(10, 3, 8);
    Eigen::MatrixXd copy = X;
    PCA pca(X, 2, true, true, 1);
    copy = X;  // same values, another buffer
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { pca.restore(copy); }),
              "PCA::restore(): X is not the matrix this PCA was constructed on.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { pca.restore(X.leftCols(2)); }),
              "PCA::restore(): X is not the matrix this PCA was constructed on.");
    pca.restore(X);
    const Eigen::MatrixXd restored = X;
    EXPECT_NO_THROW(pca.restore(copy));
    EXPECT_TRUE(X == restored);

    Eigen::MatrixXd Z = design(10, 3, 9);
    const Eigen::MatrixXd before = Z;
    PCA untouched(Z, 2, false, false, 1);
    EXPECT_TRUE(Z == before);
    EXPECT_TRUE(untouched.getMeans() == Eigen::VectorXd::Zero(3));
    EXPECT_TRUE(untouched.getNorms() == Eigen::VectorXd::Ones(3));
    EXPECT_NO_THROW(untouched.restore(copy));
}

// Once restore has written X back, X holds the caller's values: a fit would
// take them for the preprocessed data. A PCA without steps wrote nothing back,
// so its X is still the data it was made for.
TEST(Pca, AFitAfterXWasGivenBackIsRefusedUnlessNothingWasApplied) {
    const char* const refusal =
        "PCA::fit(): pca_restore gave X back in its original units, so this PCA no longer holds the "
        "preprocessed data it was created to fit. Create a new PCA.";
    for (const Steps& s : {Steps{"both", true, true}, Steps{"center", true, false}, Steps{"scale", false, true}}) {
        Eigen::MatrixXd X = design(12, 4, 12);
        PCA pca(X, 2, s.center, s.scale, 1);
        pca.restore(X);
        const Eigen::MatrixXd given_back = X;
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { pca.fit(); }), refusal) << s.name;
        EXPECT_TRUE(X == given_back) << s.name;
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { pca.getLoadings(); }),
                  "PCA::getLoadings() called before fit().")
            << s.name;
    }

    Eigen::MatrixXd X = design(12, 4, 13);
    const Eigen::MatrixXd original = X;
    PCA untouched(X, 2, false, false, 1);
    untouched.restore(X);
    const PCAFitResult fit = untouched.fit();
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(original);
    EXPECT_NEAR(fit.explained_variance(0), svd.singularValues()(0) * svd.singularValues()(0) / 11, 1e-10);
}

TEST(Pca, ClaimsXWhileItHoldsItTransformed) {
    Eigen::MatrixXd X = design(12, 4, 10);
    const Eigen::MatrixXd original = X;
    {
        PCA first(X, 2, true, false, 1);
        EXPECT_TRUE(registry::isClaimed(X.data()));
        const Eigen::MatrixXd held = X;
        const std::string refusal = thrownMessage<std::runtime_error>([&] { PCA(X, 2, false, true, 1); });
        EXPECT_EQ(refusal.rfind("PCA: ", 0), 0u) << refusal;
        EXPECT_NE(refusal.find("pca_restore"), std::string::npos) << refusal;
        EXPECT_TRUE(X == held);  // the refused PCA wrote nothing
        // Nor may a PCA read the scaled values as if they were X's.
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { PCA(X, 2, false, false, 1); })
                      .rfind("PCA: the matrix is held centred and scaled in place by a live PCA;", 0),
                  0u);
        first.restore(X);
        EXPECT_FALSE(registry::isClaimed(X.data()));
        PCA second(X, 2, true, true, 1);
        EXPECT_TRUE(registry::isClaimed(X.data()));
    }
    // Destruction wrote back and released.
    EXPECT_FALSE(registry::isClaimed(X.data()));
    EXPECT_LT((X - original).cwiseAbs().maxCoeff(), 1e-12);

    // A buffer held by another writer is refused with X untouched.
    registry::claimOrThrow(X.data(), "held elsewhere");
    const std::string refusal = thrownMessage<std::runtime_error>([&] { PCA(X, 2, true, true, 1); });
    EXPECT_EQ(refusal.rfind("PCA: ", 0), 0u);
    EXPECT_TRUE(registry::isClaimed(X.data()));
    registry::release(X.data());
    EXPECT_LT((X - original).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(Pca, WithoutStepsItSharesXUntilItsFitHasReadIt) {
    Eigen::MatrixXd X = design(12, 4, 11);
    const Eigen::MatrixXd original = X;
    PCA reader(X, 2, false, false, 1);
    const std::string refusal = thrownMessage<std::runtime_error>([&] { PCA(X, 2, true, false, 1); });
    EXPECT_EQ(refusal.rfind("PCA: the matrix is read as it is by a live PCA (created without centring or scaling)", 0),
              0u)
        << refusal;
    EXPECT_TRUE(X == original);
    EXPECT_THROW(registry::claimOrThrow(X.data(), "held elsewhere", "Selector"), std::runtime_error);
    EXPECT_FALSE(registry::isClaimed(X.data()));
    EXPECT_NO_THROW(PCA(X, 2, false, false, 1));  // readers share

    // Its fit reads X as it was given: the leading right singular vectors.
    const PCAFitResult fit = reader.fit();
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(original, Eigen::ComputeThinV);
    for (Eigen::Index k = 0; k < 2; ++k)
        EXPECT_NEAR(std::abs(fit.V.col(k).dot(svd.matrixV().col(k))), 1.0, 1e-10);
    // Nothing reads X after the fit, so a writer may take it now.
    {
        PCA writer(X, 2, true, true, 1);
        EXPECT_TRUE(registry::isClaimed(X.data()));
    }
    EXPECT_LT((X - original).cwiseAbs().maxCoeff(), 1e-12);
}

}  // namespace
