// The values a setting accepts, written once for the check that refuses the
// others, for the sentence of that refusal and for the help page that states
// them. tools/make-rd.R reads a constant defined as `kName = atLeast(2);` (or
// any other maker below) wherever a page's text says @kName@ and writes the
// same words as `words()`, so that a page cannot promise a range its check
// does not keep, nor a refusal state another.
//
// A range of numbers other than whole ones is finite at an end that has no
// bound of its own: "at least 0" refuses Inf, and its words say "a finite
// number". NaN lies in no range.
#pragma once

#include <cmath>
#include <limits>
#include <string>

namespace zelk::utils {

struct ValueRange {
    double low;
    double high;
    bool low_open;
    bool high_open;
    // Only whole numbers: a fraction is refused rather than cut.
    bool whole;
    // Whether the words name the upper end (a range made with a bound above).
    bool bounded_above;
    // What a value means where it means something of its own ("; a negative
    // seed draws a random one"), appended to the words.
    const char* note = "";

    bool contains(double value) const {
        const bool above_low = low_open ? value > low : value >= low;
        const bool below_high = high_open ? value < high : value <= high;
        return above_low && below_high && (!whole || value == std::trunc(value));
    }

    // What a value must be, as a page and a refusal say it: "a whole number
    // from 1 to 1024", "a whole number of at least 2", "a finite number of at
    // least 0", "a finite number above 0", "a finite number of at most 1",
    // "a number in [0, 1]", "a number in (0, 1]", "a finite number", "a whole
    // number", "a number" (any but NA and NaN).
    std::string words() const;
};

// Every number but NaN, infinities included: for a value that a later check
// of its own reads.
constexpr ValueRange anyNumber() {
    return {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), false, false, false,
            false};
}

// Every finite number.
constexpr ValueRange finiteNumber() {
    return {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), false, false, false, false};
}

// Every finite whole number (every finite double beyond 2^53 is whole).
constexpr ValueRange wholeNumber() {
    return {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), false, false, true, false};
}

// [lowest finite double, high]
constexpr ValueRange atMost(double high) {
    return {std::numeric_limits<double>::lowest(), high, false, false, false, true};
}

// [low, largest finite double]
constexpr ValueRange atLeast(double low) {
    return {low, std::numeric_limits<double>::max(), false, false, false, false};
}

// (low, largest finite double]
constexpr ValueRange above(double low) {
    return {low, std::numeric_limits<double>::max(), true, false, false, false};
}

// [low, high]
constexpr ValueRange closedRange(double low, double high, const char* note = "") {
    return {low, high, false, false, false, true, note};
}

// (low, high]
constexpr ValueRange leftOpenRange(double low, double high) { return {low, high, true, false, false, true}; }

// The whole numbers from low (every finite double beyond 2^53 is whole).
constexpr ValueRange wholeAtLeast(double low) {
    return {low, std::numeric_limits<double>::max(), false, false, true, false};
}

// The whole numbers from low to high.
constexpr ValueRange wholeRange(double low, double high, const char* note = "") {
    return {low, high, false, false, true, true, note};
}

// The range with its upper end lowered to `bound`, a count that another value
// sets ("at most n"); the words then state the bound.
constexpr ValueRange cappedAt(ValueRange range, double bound) {
    if (bound < range.high) range.high = bound;
    range.bounded_above = true;
    return range;
}

// What a range capped at `bound` says where the cap lies below its low end
// and no value fits: "<range.words()> and at most <bound_name>, which is
// <bound> here, so none fits", in place of an empty "from 2 to 1".
std::string unfittableWords(const ValueRange& range, double bound, const std::string& bound_name);

// requireInRange over cappedAt(range, bound), `bound_name` naming the value
// that sets the bound ("n", "min(n, p)"); where no value fits, the refusal
// states unfittableWords.
double requireInCappedRange(double value, const ValueRange& range, double bound, const std::string& bound_name,
                            const std::string& who, const std::string& what);

// A number as the caller would write it, in at most 15 significant digits
// ("0.1", "2.5", "1e+308", "1e-6"), and "NaN", "Inf" or "-Inf".
std::string numberText(double value);

// The refusal of a value outside the range, thrown as std::invalid_argument:
// "<who>: <what> must be <range.words()>. Got: <numberText(value)>."
[[noreturn]] void refuseOutOfRange(double value, const ValueRange& range, const std::string& who,
                                   const std::string& what);

// Returns the value when the range holds it and refuses it otherwise.
inline double requireInRange(double value, const ValueRange& range, const std::string& who, const std::string& what) {
    if (!range.contains(value)) refuseOutOfRange(value, range, who, what);
    return value;
}

}  // namespace zelk::utils
