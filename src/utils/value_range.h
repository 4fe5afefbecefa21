// The values a setting accepts, written once for the check that refuses the
// others and for the help page that states them. tools/make-rd.R reads a
// constant defined as `kName = atLeast(2);` (or `above`, `closedRange`,
// `leftOpenRange`) wherever a page's text says @kName@, and writes "at least
// 2" ("above 0", "in [0, 1]", "in (0, 1]"), so that a page cannot promise a
// range its check does not keep. NaN lies in no range.
#pragma once

#include <limits>

namespace zelk::utils {

struct ValueRange {
    double low;
    double high;
    bool low_open;
    bool high_open;

    constexpr bool contains(double value) const {
        return (low_open ? value > low : value >= low) && (high_open ? value < high : value <= high);
    }
};

// [low, infinity]
constexpr ValueRange atLeast(double low) { return {low, std::numeric_limits<double>::infinity(), false, false}; }

// (low, infinity]
constexpr ValueRange above(double low) { return {low, std::numeric_limits<double>::infinity(), true, false}; }

// [low, high]
constexpr ValueRange closedRange(double low, double high) { return {low, high, false, false}; }

// (low, high]
constexpr ValueRange leftOpenRange(double low, double high) { return {low, high, true, false}; }

}  // namespace zelk::utils
