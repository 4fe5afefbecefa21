#include "utils/value_range.h"

#include <cstdio>
#include <string>
#include <stdexcept>

namespace zelk::utils {

std::string numberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    // Fifteen digits, as R prints them at most: the value a caller typed
    // comes back as typed, without the noise of the last binary digits.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    // An exponent as the pages write it: 1e-6, not 1e-06.
    std::string text = buffer;
    const std::size_t exponent = text.find('e');
    if (exponent != std::string::npos) {
        const std::size_t digits = exponent + 2;
        while (text.size() > digits + 1 && text[digits] == '0') text.erase(digits, 1);
    }
    return text;
}

namespace {

std::string boundsWords(const ValueRange& range) {
    // A range without a lower bound of its own states only its upper one.
    if (range.low == std::numeric_limits<double>::lowest()) {
        const std::string kind = range.whole ? "a whole number" : "a finite number";
        return range.bounded_above ? kind + " of at most " + numberText(range.high) : kind;
    }
    if (range.whole) {
        if (range.bounded_above)
            return "a whole number from " + numberText(range.low) + " to " + numberText(range.high);
        return "a whole number of at least " + numberText(range.low);
    }
    if (std::isinf(range.low)) return "a number";
    if (range.bounded_above) {
        return std::string("a number in ") + (range.low_open ? "(" : "[") + numberText(range.low) + ", " +
               numberText(range.high) + (range.high_open ? ")" : "]");
    }
    return std::string("a finite number ") + (range.low_open ? "above " : "of at least ") + numberText(range.low);
}

}  // namespace

std::string ValueRange::words() const { return boundsWords(*this) + note; }

std::string unfittableWords(const ValueRange& range, double bound, const std::string& bound_name) {
    return range.words() + " and at most " + bound_name + ", which is " + numberText(bound) + " here, so none fits";
}

double requireInCappedRange(double value, const ValueRange& range, double bound, const std::string& bound_name,
                            const std::string& who, const std::string& what) {
    const ValueRange capped = cappedAt(range, bound);
    if (capped.high >= capped.low) return requireInRange(value, capped, who, what);
    throw std::invalid_argument(who + ": " + what + " must be " + unfittableWords(range, bound, bound_name) +
                                ". Got: " + numberText(value) + ".");
}

void refuseOutOfRange(double value, const ValueRange& range, const std::string& who, const std::string& what) {
    throw std::invalid_argument(who + ": " + what + " must be " + range.words() + ". Got: " + numberText(value) + ".");
}

}  // namespace zelk::utils
