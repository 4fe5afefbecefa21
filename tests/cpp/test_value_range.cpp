// The ranges that checks, refusals and help pages share: each end closed or
// open as the range's kind says, infinity outside a range of finite numbers,
// fractions outside a whole one, NaN in none; the words a refusal and a page
// state; and numbers shown as a caller writes them.
#include "utils/value_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using zelk::utils::above;
using zelk::utils::anyNumber;
using zelk::utils::atLeast;
using zelk::utils::closedRange;
using zelk::utils::leftOpenRange;
using zelk::utils::numberText;
using zelk::utils::ValueRange;
using zelk::utils::wholeAtLeast;
using zelk::utils::wholeRange;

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
        {"at least: the largest finite number", atLeast(1), std::numeric_limits<double>::max(), true},
        {"at least: infinity", atLeast(1), inf, false},
        {"above: the bound", above(0), 0.0, false},
        {"above: just above", above(0), above_zero, true},
        {"above: infinity", above(0), inf, false},
        {"closed: low end", closedRange(0, 1), 0.0, true},
        {"closed: high end", closedRange(0, 1), 1.0, true},
        {"closed: just above", closedRange(0, 1), above_one, false},
        {"closed: -0", closedRange(0, 1), -0.0, true},
        {"left open: low end", leftOpenRange(0, 1), 0.0, false},
        {"left open: just above the low end", leftOpenRange(0, 1), above_zero, true},
        {"left open: high end", leftOpenRange(0, 1), 1.0, true},
        {"left open: just above the high end", leftOpenRange(0, 1), above_one, false},
        {"closed: minus infinity", closedRange(0, 1), -inf, false},
        {"whole: a fraction", wholeRange(1, 1024), 1.5, false},
        {"whole: just above the low end", wholeRange(1, 1024), above_one, false},
        {"whole: the high end", wholeRange(1, 1024), 1024.0, true},
        {"whole: above the high end", wholeRange(1, 1024), 1025.0, false},
        {"whole from: a negative fraction", wholeAtLeast(-1), -0.5, false},
        {"whole from: infinity", wholeAtLeast(1), inf, false},
        {"any: infinity", anyNumber(), inf, true},
        {"any: minus infinity", anyNumber(), -inf, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.range.contains(c.value), c.inside) << c.name;
    for (const ValueRange range : {atLeast(0), above(0), closedRange(0, 1), leftOpenRange(0, 1), wholeAtLeast(0),
                                   wholeRange(0, 1), anyNumber()})
        EXPECT_FALSE(range.contains(std::numeric_limits<double>::quiet_NaN()));
}

TEST(ValueRange, WordsSayWhetherTheRangeIsFiniteOrWhole) {
    EXPECT_EQ(atLeast(0).words(), "a finite number of at least 0");
    EXPECT_EQ(above(0).words(), "a finite number above 0");
    EXPECT_EQ(closedRange(1e-6, 1).words(), "a number in [1e-6, 1]");
    EXPECT_EQ(leftOpenRange(0, 1).words(), "a number in (0, 1]");
    EXPECT_EQ(wholeAtLeast(2).words(), "a whole number of at least 2");
    EXPECT_EQ(wholeRange(1, 1024).words(), "a whole number from 1 to 1024");
    EXPECT_EQ(wholeRange(-1, 4294967295.0, "; a negative one means none").words(),
              "a whole number from -1 to 4294967295; a negative one means none");
    EXPECT_EQ(anyNumber().words(), "a number");
}

TEST(ValueRange, NumbersReadAsWritten) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{0.1, "0.1"},      {2.5, "2.5"},       {1.0, "1"},
                          {-0.5, "-0.5"},    {1e308, "1e+308"},  {1e-6, "1e-6"},
                          {2147483647.0, "2147483647"},          {1.0 + 1e-16, "1"},
                          {std::numeric_limits<double>::infinity(), "Inf"},
                          {-std::numeric_limits<double>::infinity(), "-Inf"},
                          {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
    for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.text;
}

TEST(ValueRange, RefusalNamesTheSettingTheRangeAndTheValue) {
    try {
        zelk::utils::requireInRange(1e308, closedRange(0, 1), "Owner", "tFDR");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Owner: tFDR must be a number in [0, 1]. Got: 1e+308.");
    }
    EXPECT_EQ(zelk::utils::requireInRange(0.5, closedRange(0, 1), "Owner", "tFDR"), 0.5);
}
