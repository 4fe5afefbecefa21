// Statistics of a vector that stay finite over the whole range of doubles.
// A plain sum of squares overflows once entries pass about 1e154 and loses
// every digit once they fall below about 1e-154, and a plain sum overflows
// near the largest double. Scaling by a power of two changes no digit of a
// double, so each statistic here is the plain one wherever that one is
// exact, bit for bit, and the plain one of the vector brought near unit scale
// by a power of two, scaled back, elsewhere.
#pragma once

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelk::utils::binary_scale {

namespace detail {

// Below this largest magnitude the squares of a vector's entries may lose
// digits to gradual underflow (2^-500, about 3e-151).
constexpr double kSmallestExactSquares = 3.0549363634996047e-151;

// The exponent e with 2^e <= largest < 2^(e + 1), for a finite largest
// magnitude above 0 (subnormal ones included).
inline int exponentOf(double largest) { return std::ilogb(largest); }

template <class Vector>
Eigen::VectorXd scaledCopy(const Vector& v, int exponent) {
    Eigen::VectorXd scaled(v.size());
    for (Eigen::Index i = 0; i < v.size(); ++i) scaled(i) = std::ldexp(v(i), -exponent);
    return scaled;
}

}  // namespace detail

// The mean of finite entries: v.sum() / n where that sum is finite, else the
// mean of v scaled down by a power of two, scaled back (finite, since it lies
// between the smallest and the largest entry). NaN for an empty vector; with a
// non-finite entry, the plain form (as in the other statistics here).
template <class Vector>
double mean(const Vector& v) {
    const double n = static_cast<double>(v.size());
    const double plain = v.sum() / n;
    if (std::isfinite(plain) || v.size() == 0) return plain;
    const double largest = v.cwiseAbs().maxCoeff();
    if (!std::isfinite(largest)) return plain;
    const int exponent = detail::exponentOf(largest);
    return std::ldexp(detail::scaledCopy(v, exponent).sum() / n, exponent);
}

// The root mean square of finite entries, ||v|| / sqrt(n): the plain form
// where the squares neither overflow nor underflow, else computed on v scaled
// by a power of two. Finite for every finite v (it is at most the largest
// magnitude); 0 for a vector of zeros.
template <class Vector>
double rootMeanSquare(const Vector& v) {
    const double root_n = std::sqrt(static_cast<double>(v.size()));
    const double largest = v.size() ? v.cwiseAbs().maxCoeff() : 0.0;
    if (!(largest > 0.0)) return 0.0;
    const double plain = v.norm() / root_n;
    if ((std::isfinite(plain) && largest >= detail::kSmallestExactSquares) || !std::isfinite(largest)) return plain;
    const int exponent = detail::exponentOf(largest);
    return std::ldexp(detail::scaledCopy(v, exponent).norm() / root_n, exponent);
}

// The L2 norm of finite entries, as rootMeanSquare: infinite only where the
// norm itself exceeds the largest double.
template <class Vector>
double norm(const Vector& v) {
    const double largest = v.size() ? v.cwiseAbs().maxCoeff() : 0.0;
    if (!(largest > 0.0)) return 0.0;
    const double plain = v.norm();
    if ((std::isfinite(plain) && largest >= detail::kSmallestExactSquares) || !std::isfinite(largest)) return plain;
    const int exponent = detail::exponentOf(largest);
    return std::ldexp(detail::scaledCopy(v, exponent).norm(), exponent);
}

// The exponent k of the power of two nearest a finite positive x on a
// logarithmic scale (x / 2^k in [1/sqrt(2), sqrt(2))).
inline int nearestPowerOfTwoExponent(double x) {
    int exponent = 0;
    const double mantissa = std::frexp(x, &exponent);  // x = mantissa 2^exponent, mantissa in [0.5, 1)
    return mantissa < 0.70710678118654752 ? exponent - 1 : exponent;
}

// The power of two nearest a finite positive x, on a logarithmic scale (the
// largest power of two a double holds, 2^1023, for x beyond 2^1023 sqrt(2),
// whose nearest is not one); 1 for 0 and for anything not finite. A routine
// reads a fixed threshold of its own in such a unit of the data it is
// handed, so that the threshold means the same for the data times any c, and
// exactly what it says for data of unit scale (where the unit is 1).
inline double powerOfTwoNear(double x) {
    if (!(x > 0.0) || !std::isfinite(x)) return 1.0;
    return std::ldexp(1.0, std::min(nearestPowerOfTwoExponent(x), std::numeric_limits<double>::max_exponent - 1));
}

// The unit of a vector as given, not centred: the power of two nearest its
// root mean square; 1 for a vector of zeros. A spread measured about a centre
// is read against it, so that a constant vector's rounding residue stays a
// residue whatever the constant.
template <class Vector>
double unitOf(const Vector& v) {
    return powerOfTwoNear(rootMeanSquare(v));
}

// Whether a spread measured about a centre (a root mean square or a norm of
// the centred data) is more than the rounding residue of a constant: more
// than `floor` units of the data as given. A routine's fixed floor on a spread
// thus recognises a constant of any magnitude, and nothing else.
inline bool hasSpread(double spread, double unit, double floor) { return spread > floor * unit; }

// The divisor that brings such a spread to unit size: the spread where it
// counts, else the unit, which leaves a constant's residue at rounding size
// whatever the constant (and 1 for data of unit scale, where the residue is
// left as it is).
inline double spreadOrUnit(double spread, double unit, double floor) {
    return hasSpread(spread, unit, floor) ? spread : unit;
}

// Multiplies every entry by 2^exponent, exactly (save where the result falls
// below the smallest normal double), without forming 2^exponent itself, which
// may lie outside the range of doubles.
template <class Vector>
void scaleByPowerOfTwo(Vector&& v, int exponent) {
    for (Eigen::Index i = 0; i < v.size(); ++i) v(i) = std::ldexp(v(i), exponent);
}

}  // namespace zelk::utils::binary_scale
