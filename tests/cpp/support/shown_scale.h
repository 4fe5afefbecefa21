// Test support: refusals of data whose sums overflow or underflow end with
// the scale they measured, " Got: <value>.". A test works that scale out on
// its own, in long double, whose range holds the square of every double, and
// compares it with the one shown to a relative 1e-13: the library forms it
// by its own order of summation, so its last digits may differ. The sentence
// before it is compared exactly.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zelk_test {

inline long double sumOfSquares(const Eigen::Ref<const Eigen::VectorXd>& v) {
    long double sum = 0.0L;
    for (Eigen::Index i = 0; i < v.size(); ++i) sum += static_cast<long double>(v(i)) * v(i);
    return sum;
}

// The L2 norm and the root mean square of v, Inf where they exceed the
// largest double.
inline double longDoubleNorm(const Eigen::Ref<const Eigen::VectorXd>& v) {
    return static_cast<double>(std::sqrt(sumOfSquares(v)));
}
inline double longDoubleRootMeanSquare(const Eigen::Ref<const Eigen::VectorXd>& v) {
    return static_cast<double>(std::sqrt(sumOfSquares(v) / static_cast<long double>(v.size())));
}

// Whether message is sentence + " Got: " + a number within a relative 1e-13
// of scale (or both infinite).
inline ::testing::AssertionResult refusesWithScale(const std::string& message, const std::string& sentence,
                                                   double scale) {
    const std::string head = sentence + " Got: ";
    if (message.compare(0, head.size(), head) != 0 || message.empty() || message.back() != '.') {
        return ::testing::AssertionFailure() << "'" << message << "' is not '" << head << "<scale>.'";
    }
    const std::string shown = message.substr(head.size(), message.size() - head.size() - 1);
    char* end = nullptr;
    const double value = std::strtod(shown.c_str(), &end);
    const bool same = std::isinf(scale) ? value == scale : std::abs(value - scale) <= 1e-13 * std::abs(scale);
    if (end == shown.c_str() || *end != '\0' || !same) {
        return ::testing::AssertionFailure() << "'" << message << "' shows " << shown << ", not " << scale;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zelk_test
