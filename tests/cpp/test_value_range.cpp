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
using zelk::utils::atMost;
using zelk::utils::closedRange;
using zelk::utils::finiteNumber;
using zelk::utils::leftOpenRange;
using zelk::utils::numberText;
using zelk::utils::ValueRange;
using zelk::utils::wholeAtLeast;
using zelk::utils::wholeNumber;
using zelk::utils::wholeRange;

TEST(ValueRange, TakesEachEndAsItsKindSays) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // These are the doubles right next to the bounds: 1 - 2^-53, 1 + 2^-52 and 2^-1074, the
    // smallest positive one. Nothing lies between them and the bound, so a range that applied a
    // tolerance, or mixed up an open end and a closed one, would fail on them.
    const double below_one = std::nextafter(1.0, 0.0);
    const double above_one = std::nextafter(1.0, 2.0);
    const double above_zero = std::nextafter(0.0, 1.0);
    struct Case {
        const char* name;
        ValueRange range;
        double value;
        bool inside;
    };
    // Some rows guard against tempting shortcuts. -0.0 compares equal to 0 and so lies in [0, 1].
    // 1e308 is a whole number far beyond any 64-bit integer, so wholeness cannot be decided by a
    // cast to one. -0.5 would become 0 if it were truncated before the check, and 0 lies in the
    // range from -1. The largest finite double is inside a range without an upper bound, while
    // infinity is not.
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
        {"at most: the bound", atMost(1), 1.0, true},
        {"at most: just above", atMost(1), above_one, false},
        {"at most: the lowest finite number", atMost(1), std::numeric_limits<double>::lowest(), true},
        {"at most: minus infinity", atMost(1), -inf, false},
        {"finite: the largest", finiteNumber(), std::numeric_limits<double>::max(), true},
        {"finite: infinity", finiteNumber(), inf, false},
        {"finite: minus infinity", finiteNumber(), -inf, false},
        {"whole any: a negative whole number", wholeNumber(), -3.0, true},
        {"whole any: 1e308", wholeNumber(), 1e308, true},
        {"whole any: a fraction", wholeNumber(), 2.5, false},
        {"whole any: infinity", wholeNumber(), inf, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.range.contains(c.value), c.inside) << c.name;
    // Each comparison with NaN is false, so a check written as "not below the low end and not
    // above the high end" would let it in. Even the range that takes both infinities must refuse
    // it.
    for (const ValueRange range : {atLeast(0), above(0), closedRange(0, 1), leftOpenRange(0, 1), wholeAtLeast(0),
                                   wholeRange(0, 1), anyNumber(), atMost(1), finiteNumber(), wholeNumber()})
        EXPECT_FALSE(range.contains(std::numeric_limits<double>::quiet_NaN()));
}

TEST(ValueRange, WordsSayWhetherTheRangeIsFiniteOrWhole) {
    EXPECT_EQ(atLeast(0).words(), "a finite number of at least 0");
    EXPECT_EQ(above(0).words(), "a finite number above 0");
    // Ranges with two ends leave out the word finite, since their bounds already rule infinity
    // out. The bracket tells a closed end from an open one, as the next line shows with (0, 1].
    EXPECT_EQ(closedRange(1e-6, 1).words(), "a number in [1e-6, 1]");
    EXPECT_EQ(leftOpenRange(0, 1).words(), "a number in (0, 1]");
    EXPECT_EQ(wholeAtLeast(2).words(), "a whole number of at least 2");
    EXPECT_EQ(wholeRange(1, 1024).words(), "a whole number from 1 to 1024");
    // The third argument is appended as it stands, so it has to bring its own separator. The bound
    // 4294967295 must appear with all its digits and not in exponent form.
    EXPECT_EQ(wholeRange(-1, 4294967295.0, "; a negative one means none").words(),
              "a whole number from -1 to 4294967295; a negative one means none");
    EXPECT_EQ(anyNumber().words(), "a number");
    EXPECT_EQ(atMost(1).words(), "a finite number of at most 1");
    EXPECT_EQ(finiteNumber().words(), "a finite number");
    EXPECT_EQ(wholeNumber().words(), "a whole number");
}

// A bound that another value sets is stated as it is; where it lies below the
// range's own low end, the refusal says that nothing fits rather than stating
// an empty range ("from 2 to 1").
TEST(ValueRange, CappedRangeStatesItsBoundOrThatNothingFits) {
    struct Case {
        double value;
        double bound;
        const char* refusal;  // nullptr: taken
    };
    // Both ends are included, so 2 and 12 pass under a bound of 12, and a bound of 2 still leaves
    // the single value 2. With a bound of 1 the value 2 meets the low end but not the cap; no
    // value could meet both, so the refusal names n and its value instead of a range.
    const Case cases[] = {
        {2, 12, nullptr},
        {12, 12, nullptr},
        {13, 12, "Owner: n_folds must be a whole number from 2 to 12. Got: 13."},
        {1, 12, "Owner: n_folds must be a whole number from 2 to 12. Got: 1."},
        {2, 2, nullptr},
        {2, 1,
         "Owner: n_folds must be a whole number of at least 2 and at most n, which is 1 here, so none fits. "
         "Got: 2."},
        {10, 0,
         "Owner: n_folds must be a whole number of at least 2 and at most n, which is 0 here, so none fits. "
         "Got: 10."},
    };
    for (const Case& c : cases) {
        // This word stands for "no exception", so one comparison below covers both outcomes.
        // Another exception type is not caught and fails the test.
        std::string got = "taken";
        try {
            // The range gives the low end and the demand for a whole number, and the bound gives
            // the high end. The name "n" shows up only in the refusal where nothing fits.
            zelk::utils::requireInCappedRange(c.value, wholeAtLeast(2), c.bound, "n", "Owner", "n_folds");
        } catch (const std::invalid_argument& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.refusal ? c.refusal : "taken") << c.value << " below " << c.bound;
    }
}

TEST(ValueRange, NumbersReadAsWritten) {
    struct Case {
        double value;
        const char* text;
    };
    // The texts are short but keep what matters: 2147483647 has all ten digits, where six
    // significant ones would give 2.14748e+09, and 1e-6 has no padded exponent as in 1e-06. 1.0 +
    // 1e-16 is already 1.0 before the call, because the next double is about 2.2e-16 away and the
    // sum rounds back.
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
        // The value is finite but far outside the range, so the refusal also shows that it is
        // printed as 1e+308 and not with 309 digits.
        zelk::utils::requireInRange(1e308, closedRange(0, 1), "Owner", "tFDR");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Owner: tFDR must be a number in [0, 1]. Got: 1e+308.");
    }
    // An accepted value is returned unchanged, so a caller can check and assign in one expression.
    EXPECT_EQ(zelk::utils::requireInRange(0.5, closedRange(0, 1), "Owner", "tFDR"), 0.5);
}
