// The response the cross-validations are handed: y centred and divided by its
// root mean square, at any scale of y, near the largest double too; a
// constant of any magnitude left 0, and a y of tiny spread about a level kept.
#include "ml/cv_response.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using zelk::ml_methods::model_selection::crossValidationResponse;
using zelk::ml_methods::model_selection::UnitResponse;

namespace {

Eigen::VectorXd gaussianResponse(Eigen::Index n, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    Eigen::VectorXd y(n);
    for (Eigen::Index i = 0; i < n; ++i) y(i) = 3.0 + 2.0 * z(engine);
    return y;
}

// The centred y over its root mean square, written out in long double.
Eigen::VectorXd reference(const Eigen::VectorXd& y) {
    long double mean = 0.0L;
    for (Eigen::Index i = 0; i < y.size(); ++i) mean += y(i);
    mean /= y.size();
    long double squares = 0.0L;
    for (Eigen::Index i = 0; i < y.size(); ++i) squares += (y(i) - mean) * (y(i) - mean);
    const long double rms = std::sqrt(squares / y.size());
    Eigen::VectorXd out(y.size());
    for (Eigen::Index i = 0; i < y.size(); ++i) out(i) = static_cast<double>((y(i) - mean) / rms);
    return out;
}

}  // namespace

// y times c is read as y: the same values, and a divisor c times y's.
TEST(CvResponse, TheSameValuesAtAnyScaleOfY) {
    const Eigen::VectorXd y = gaussianResponse(50, 3);
    const UnitResponse unit = crossValidationResponse(y);
    EXPECT_LT((unit.values - reference(y)).cwiseAbs().maxCoeff(), 1e-14);
    for (const double c : {1e-300, 1e-160, 1e-8, 1e8, 1e160, 1e300}) {
        SCOPED_TRACE(c);
        const UnitResponse scaled = crossValidationResponse(y * c);
        EXPECT_LT((scaled.values - unit.values).cwiseAbs().maxCoeff(), 1e-13);
        EXPECT_NEAR(scaled.divisor, c * unit.divisor, 1e-13 * c * unit.divisor);
    }
}

// Entries near the largest double whose sums overflow: both passes of the
// centring stay finite (the second once took a plain mean of the centred
// values, whose sum overflows here).
TEST(CvResponse, EntriesNearTheLargestDouble) {
    Eigen::VectorXd y(5);
    y << 1.7e308, 1.7e308, -1.7e308, -1.7e308, 0.0;
    const UnitResponse r = crossValidationResponse(y);
    ASSERT_TRUE(r.values.allFinite());
    const double expected = 1.0 / std::sqrt(0.8);  // 1.7e308 over sqrt(4 * 1.7e308^2 / 5)
    EXPECT_NEAR(r.values(0), expected, 1e-15);
    EXPECT_NEAR(r.values(2), -expected, 1e-15);
    EXPECT_EQ(r.values(4), 0.0);
    EXPECT_NEAR(r.divisor, 1.7e308 * std::sqrt(0.8), 1e-15 * 1.7e308);
}

// A constant of any magnitude, its mean rounded or not (and its sum beyond
// the largest double or not), is left exactly 0 and divided by the power of
// two nearest it; a spread of 1e-14 of y's level is no constant, and reads as
// the same spread about 0.
TEST(CvResponse, AConstantIsZeroAtAnyMagnitudeAndATinySpreadIsNot) {
    for (const double level : {0.1, -7.3, 1e-300, 3.3e300, 1.7e308, -1.7e308}) {
        SCOPED_TRACE(level);
        const UnitResponse r = crossValidationResponse(Eigen::VectorXd::Constant(61, level));
        EXPECT_TRUE((r.values.array() == 0.0).all());
        if (std::abs(level) < 1e308) EXPECT_EQ(r.divisor, std::exp2(std::round(std::log2(std::abs(level)))));
    }
    const UnitResponse zeros = crossValidationResponse(Eigen::VectorXd::Zero(4));
    EXPECT_TRUE((zeros.values.array() == 0.0).all());
    EXPECT_EQ(zeros.divisor, 1.0);

    const Eigen::VectorXd y = gaussianResponse(50, 4);
    const Eigen::VectorXd level = (1.0 + 1e-14 * y.array()).matrix();
    const Eigen::VectorXd about_zero = (level.array() - 1.0).matrix();  // exact
    const UnitResponse r = crossValidationResponse(level);
    EXPECT_LT((r.values - crossValidationResponse(about_zero).values).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_NEAR((r.values - reference(y)).norm() / std::sqrt(50.0), 0.0, 0.05);
}
