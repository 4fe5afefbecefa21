// The quantities whose absolute tests against a solver's tolerance tol end a
// path, and the rule that tells an end caused by y's scale from an exhausted
// fit.
//
// Each such quantity grows with y's scale (and most with the columns'), so an
// absolute test of it also reads y's units: with y small enough a path ends
// at step 0 although nothing has been fitted. Measured against the largest
// value y gives it (a correlation x_j . r is at most ||y|| times the largest
// column norm), the quantity shows which it is: an exhausted fit leaves it at
// rounding level, a small y leaves it where y at unit scale would have it.
#pragma once

#include <cstddef>
#include <string>

namespace zelk::tsolvers::ad {

enum class ToleranceEnd {
    LARGEST_CORRELATION,  // max |x_j . r| over the candidate columns, below 100 tol
    ORTHOGONAL_SCORE,     // max |x_j . r| per unit norm of x_j's part outside the active span, below 100 tol
    ACTIVE_CORRELATION,   // max |x_j . r| over the active columns after a drop, below 100 tol
    CHOSEN_CORRELATION,   // x_j . r of the column a step would move, below tol
    SQUARED_IMAGE,        // ||X_A d||^2, d the active correlations (plus a conjugate term), below tol
};

namespace tolerance_end {

// The rounding floor of a quantity relative to the largest value y gives it:
// sqrt(machine epsilon), 2^-26.
inline constexpr double kRoundingFloor = 1.4901161193847656e-08;

// How a quantity reads: its limit is limit_factor times tol; it grows as the
// y_power-th power (1 or 2) of y's scale and the column_power-th power of the
// columns' scale; words name it in a sentence.
struct Quantity {
    double limit_factor;
    int y_power;
    int column_power;
    const char* words;
};

Quantity quantityOf(ToleranceEnd end);

// Whether an end at value (below the limit of end under tol) is y's scale,
// given y's norm and the largest column norm. The value is measured against
// the largest one they give it, brought to y's first power: (value /
// column_norm^column_power)^(1 / y_power) / y_norm, for a correlation its
// ratio to ||y|| times the largest column norm. It is y's scale when that is
// at least the rounding floor and at least the limit brought to y's first
// power, so that the same data with y and the columns at unit norm would not
// have ended the path. Never for a y of zero norm.
bool isScaleEnd(ToleranceEnd end, double value, double tol, double y_norm, double column_norm);

// The warning of such an end after `steps` steps, with y's root mean square
// y_rms and the remedy. Columns that were not normalised carry their scale
// into the quantity as y does: the warning then weighs y against them, names
// column_norm (the largest) and asks for unit columns too.
std::string scaleEndWarning(ToleranceEnd end, double value, double tol, std::size_t steps, double y_rms,
                            bool columns_normalized, double column_norm);

}  // namespace tolerance_end
}  // namespace zelk::tsolvers::ad
