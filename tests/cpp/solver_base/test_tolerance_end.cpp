// The rule that tells a path end caused by y's scale from an exhausted fit,
// on values placed by hand against its two bounds: the rounding floor
// sqrt(machine epsilon) and the limit itself, both relative to ||y|| times
// the columns' scale as each quantity carries them; and the warning's words.
#include "solvers/base/tolerance_end.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace ad = zelk::tsolvers::ad;
using ad::ToleranceEnd;
using ad::tolerance_end::isScaleEnd;
using ad::tolerance_end::kRoundingFloor;
using ad::tolerance_end::scaleEndWarning;

namespace {

constexpr double kTol = 2.220446049250313e-16;  // the default, 2^-52

}  // namespace

TEST(ToleranceEnd, AnEndAtRoundingLevelOfAnOrdinaryYIsAnExhaustedFit) {
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, 1e-14, kTol, 10.0, 1.0));
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::ACTIVE_CORRELATION, 1e-14, kTol, 10.0, 1.0));
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::CHOSEN_CORRELATION, 1e-16, kTol, 10.0, 1.0));
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::SQUARED_IMAGE, 1e-17, kTol, 10.0, 1.0));
}

TEST(ToleranceEnd, AnEndOfASmallYIsItsScale) {
    EXPECT_TRUE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, 1e-19, kTol, 1e-18, 1.0));
    EXPECT_TRUE(isScaleEnd(ToleranceEnd::ACTIVE_CORRELATION, 1e-19, kTol, 1e-18, 1.0));
    EXPECT_TRUE(isScaleEnd(ToleranceEnd::CHOSEN_CORRELATION, 1e-19, kTol, 1e-18, 1.0));
    // sqrt(1e-20) / 1e-9 = 0.1
    EXPECT_TRUE(isScaleEnd(ToleranceEnd::SQUARED_IMAGE, 1e-20, kTol, 1e-9, 1.0));
}

TEST(ToleranceEnd, TheRoundingFloorIsSqrtEpsilonOfTheBound) {
    // Powers of two, so that the relative size is the floor exactly.
    const double y_norm = std::ldexp(1.0, -33);
    const double at_floor = kRoundingFloor * y_norm;
    EXPECT_TRUE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, at_floor, kTol, y_norm, 1.0));
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, std::nextafter(at_floor, 0.0), kTol, y_norm, 1.0));
    // A squared quantity meets it in root.
    const double squared = at_floor * at_floor * 1.0001;
    EXPECT_TRUE(isScaleEnd(ToleranceEnd::SQUARED_IMAGE, squared, kTol, y_norm, 1.0));
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::SQUARED_IMAGE, squared / 1.001, kTol, y_norm, 1.0));
}

// With tol 1e-6 a path ends below 1e-4. For y at unit norm or more that is
// the tolerance asked for, not y's scale; for a y of norm 0.1 it is.
TEST(ToleranceEnd, ALargeTolEndsAPathOfAnOrdinaryYWithoutBlamingY) {
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, 5e-5, 1e-6, std::sqrt(50.0), 1.0));
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, 5e-5, 1e-6, 1.0, 1.0));
    EXPECT_TRUE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, 5e-5, 1e-6, 0.1, 1.0));
    // 1e-7 in root: below the limit's root, 1e-3, for a y of unit norm.
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::SQUARED_IMAGE, 1e-7 * 1e-7, 1e-6, 1.0, 1.0));
    EXPECT_TRUE(isScaleEnd(ToleranceEnd::SQUARED_IMAGE, 1e-7 * 1e-7, 1e-6, 1e-5, 1.0));
}

TEST(ToleranceEnd, EachQuantityCarriesTheColumnsScaleAsItGrowsWithThem) {
    // A correlation of tiny columns is small however large y is.
    EXPECT_TRUE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, 1e-16, kTol, 1.0, 1e-10));
    // The orthogonal score is per unit norm of a column: not so.
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::ORTHOGONAL_SCORE, 1e-16, kTol, 1.0, 1e-10));
    // The squared image carries the columns' scale four times: the root of
    // 1e-20 / 2^4 over 1e-9 is 0.025, of 1e-20 / 1e4^4 over 1e-9 1e-9.
    EXPECT_TRUE(isScaleEnd(ToleranceEnd::SQUARED_IMAGE, 1e-20, kTol, 1e-9, 2.0));
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::SQUARED_IMAGE, 1e-20, kTol, 1e-9, 1e4));
}

TEST(ToleranceEnd, AZeroOrNonFiniteMeasureNeverBlamesY) {
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, 0.0, kTol, 0.0, 1.0));
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, 0.0, kTol, 1e-20, 1.0));
    EXPECT_FALSE(isScaleEnd(ToleranceEnd::LARGEST_CORRELATION, std::numeric_limits<double>::quiet_NaN(), kTol,
                            1e-20, 1.0));
}

TEST(ToleranceEnd, TheWarningNamesTheQuantityYsRootMeanSquareAndTheRemedy) {
    const std::string linear =
        scaleEndWarning(ToleranceEnd::LARGEST_CORRELATION, 1.61e-19, kTol, 3, 2.98e-20, true, 1.0);
    EXPECT_EQ(linear,
              "The path ends after 3 steps: the largest absolute correlation of a column with the residual, "
              "1.61e-19, fell below 100 tol (2.22e-14) because y is small, not because the fit is exhausted. The "
              "solver's tests are absolute and y's root mean square is 2.98e-20: scale y to a root mean square "
              "near 1, or lower tol in proportion (to about 6.62e-36), to follow the path of y at unit scale.");
    const std::string squared = scaleEndWarning(ToleranceEnd::SQUARED_IMAGE, 2.6e-22, kTol, 1, 1e-12, true, 1.0);
    EXPECT_NE(squared.find("The path ends after 1 step: "), std::string::npos);
    EXPECT_NE(squared.find("fell below tol (2.22e-16)"), std::string::npos);
    // tol times the square of y's root mean square
    EXPECT_NE(squared.find("or lower tol in proportion (to about 2.22e-40)"), std::string::npos);
    // Columns left as given count as y does: tol x 1e-15 x 0.5.
    const std::string raw = scaleEndWarning(ToleranceEnd::CHOSEN_CORRELATION, 1e-17, kTol, 0, 1e-15, false, 0.5);
    EXPECT_NE(raw.find("because y is small for columns of this scale, not because the fit is exhausted. The "
                       "solver's tests are absolute and y's root mean square is 1e-15, the largest norm of its "
                       "columns, which are not normalised, 0.5: scale y to a root mean square near 1 and the "
                       "columns to unit norm, or lower tol in proportion (to about 1.11e-31), to follow the path of "
                       "the data at unit scale."),
              std::string::npos);
    // A score per unit norm of a column carries no column scale.
    const std::string score = scaleEndWarning(ToleranceEnd::ORTHOGONAL_SCORE, 1e-17, kTol, 0, 1e-15, false, 0.5);
    EXPECT_NE(score.find("because y is small"), std::string::npos);
    EXPECT_EQ(score.find("not normalised"), std::string::npos);
}
