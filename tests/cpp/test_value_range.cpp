// The ranges that checks and help pages share: each end closed or open as the
// range's kind says, infinity inside an unbounded range, NaN in none.
#include "utils/value_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zelk::utils::above;
using zelk::utils::atLeast;
using zelk::utils::closedRange;
using zelk::utils::leftOpenRange;
using zelk::utils::ValueRange;

TEST(ValueRange, TakesEachEndAsItsKindSays) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double below_one = std::nextafter(1.0, 0.0);
    const double above_one = std::nextafter(1.0, 2.0);
    const double above_zero = std::nextafter(0.0, 1.0);
    struct Case {
        const char* name;
        ValueRange range;
        double value;
        bool inside;
    };
    const Case cases[] = {
        {"at least: the bound", atLeast(1), 1.0, true},
        {"at least: just below", atLeast(1), below_one, false},
        {"at least: infinity", atLeast(1), inf, true},
        {"above: the bound", above(0), 0.0, false},
        {"above: just above", above(0), above_zero, true},
        {"closed: low end", closedRange(0, 1), 0.0, true},
        {"closed: high end", closedRange(0, 1), 1.0, true},
        {"closed: just above", closedRange(0, 1), above_one, false},
        {"closed: -0", closedRange(0, 1), -0.0, true},
        {"left open: low end", leftOpenRange(0, 1), 0.0, false},
        {"left open: just above the low end", leftOpenRange(0, 1), above_zero, true},
        {"left open: high end", leftOpenRange(0, 1), 1.0, true},
        {"left open: just above the high end", leftOpenRange(0, 1), above_one, false},
        {"closed: minus infinity", closedRange(0, 1), -inf, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.range.contains(c.value), c.inside) << c.name;
    for (const ValueRange range : {atLeast(0), above(0), closedRange(0, 1), leftOpenRange(0, 1)})
        EXPECT_FALSE(range.contains(std::numeric_limits<double>::quiet_NaN()));
}
