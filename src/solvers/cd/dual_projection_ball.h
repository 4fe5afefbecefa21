// Where the dual point of a lasso path can lie below a level f at which it
// is known exactly. With the data augmented by a factor of the penalty (a
// quadratic penalty makes the problem a lasso), the dual point at a level l
// is the projection of y / l onto the set where no column's score exceeds 1,
// and at f it is theta0 = (y - X beta0) / f. Projections are firmly
// non-expansive and y / f - theta0 = X beta0 / f lies in the normal cone of
// that set at theta0, so for delta = 1/l - 1/f the dual point at l lies in
// the ball around theta0 + delta y_perp / 2 of radius delta |y_perp| / 2,
// y_perp the part of y orthogonal to X beta0 (the enhanced dual polytope
// projection). Against the ball around theta0 of radius delta |y| that the
// non-expansion alone gives, it is half as wide at most, and far narrower
// where the fit X beta0 already points along y, as it does once a path has
// taken in many columns.
#pragma once

#include <optional>

namespace zelk::tsolvers::ad::linear_model::cd_based {

class DualProjectionBall {
public:
    // f > 0; y_sq = |y|^2, fitted_y = y^T X beta0 and fitted_sq =
    // |X beta0|^2 + beta0^T Q beta0 (the fit augmented by the penalty); beta0
    // = 0 at the top of the path. Empty where fitted_y < 0 with a fit: an
    // exact solution never has it, and the ball needs it.
    static std::optional<DualProjectionBall> below(double f, double y_sq, double fitted_y, double fitted_sq);

    // The bounds of a column's score over the level, x^T theta(l), at l in
    // (0, f]: score = x^T (y - X beta0) - (Q beta0)_x at f, xty = x^T y and
    // norm = the column's augmented norm, sqrt(|x|^2 + Q_xx).
    struct Bounds {
        double low;
        double high;
    };
    Bounds at(double l, double score, double xty, double norm) const;

    // Whether the column's score over the level stays strictly inside
    // (-1, 1) at every level in [m, f]: each bound is linear in delta, so
    // its extremes lie at the two ends.
    bool staysInside(double m, double score, double xty, double norm) const;

private:
    DualProjectionBall(double f, double along, double perp) : f_(f), along_(along), perp_(perp) {}

    double f_;
    double along_;  // y_perp = y - along X beta0
    double perp_;   // |y_perp|, with room for its rounding
};

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
