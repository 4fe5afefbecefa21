#include "solvers/cd/dual_projection_ball.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

// |y_perp|^2 is |y|^2 less the square of its part along the fit, summed with
// cancellation where y lies near the fit: this many units of rounding of
// |y|^2 under the root cover its error and that of a column's x^T y_perp.
constexpr double kPerpRoundingUnits = 16.0;

}  // namespace

std::optional<DualProjectionBall> DualProjectionBall::below(double f, double y_sq, double fitted_y,
                                                            double fitted_sq) {
    // At the top of the path theta0 = y / f itself, and the ball is the one
    // of the non-expansion about its midpoint.
    double along = 0.0;
    if (fitted_sq > 0.0) {
        if (!(fitted_y >= 0.0)) return std::nullopt;
        along = fitted_y / fitted_sq;
    }
    const double room = kPerpRoundingUnits * std::numeric_limits<double>::epsilon() * y_sq;
    const double perp = std::sqrt(std::max(0.0, y_sq - along * fitted_y) + room);
    if (!std::isfinite(perp)) return std::nullopt;
    return DualProjectionBall(f, along, perp);
}

DualProjectionBall::Bounds DualProjectionBall::at(double l, double score, double xty, double norm) const {
    const double delta = 1.0 / l - 1.0 / f_;
    // x^T X beta0 = xty - score, so x^T y_perp = xty - along (xty - score).
    const double centre = score / f_ + 0.5 * delta * (xty - along_ * (xty - score));
    const double radius = 0.5 * delta * norm * perp_;
    return Bounds{centre - radius, centre + radius};
}

bool DualProjectionBall::staysInside(double m, double score, double xty, double norm) const {
    const Bounds top = at(f_, score, xty, norm);
    const Bounds bottom = at(m, score, xty, norm);
    return top.low > -1.0 && top.high < 1.0 && bottom.low > -1.0 && bottom.high < 1.0;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
