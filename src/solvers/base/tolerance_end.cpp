#include "solvers/base/tolerance_end.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace zelk::tsolvers::ad::tolerance_end {

namespace {

std::string number(double value) {
    std::ostringstream text;
    text.precision(3);
    text << value;
    return text.str();
}

// The value as a multiple of the largest one y and the columns give it,
// brought to y's first power: (value / column_norm^column_power)^(1 / y_power)
// / y_norm, for a correlation its ratio to ||y|| times the largest column
// norm. NaN for a y of zero norm.
double relativeSize(const Quantity& quantity, double value, double y_norm, double column_norm) {
    if (!(y_norm > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    const double root = quantity.y_power == 1 ? value : std::sqrt(value);
    const double per_column = static_cast<double>(quantity.column_power) / quantity.y_power;
    return root / (y_norm * std::pow(column_norm, per_column));
}

}  // namespace

Quantity quantityOf(ToleranceEnd end) {
    switch (end) {
        case ToleranceEnd::LARGEST_CORRELATION:
            return {100.0, 1, 1, "the largest absolute correlation of a column with the residual"};
        case ToleranceEnd::ORTHOGONAL_SCORE:
            // |x_j . r| over the norm of x_j's part outside the active span,
            // which is what of x_j meets r: at most ||r||, whatever the columns.
            return {100.0, 1, 0,
                    "the largest absolute correlation with the residual per unit norm of a column's part outside "
                    "the span of the active columns"};
        case ToleranceEnd::ACTIVE_CORRELATION:
            return {100.0, 1, 1, "the largest absolute correlation of an active column with the residual"};
        case ToleranceEnd::CHOSEN_CORRELATION:
            return {1.0, 1, 1, "the correlation with the residual of the column the step would move"};
        case ToleranceEnd::SQUARED_IMAGE:
            // X_A d with d along c_A = X_A^T r: y's scale once, the columns'
            // twice, then squared.
            return {1.0, 2, 4,
                    "the squared norm of the step's direction in the space of the rows, X_A times the active "
                    "columns' correlations with the residual (for a conjugate pursuit, plus a multiple of the "
                    "previous direction)"};
    }
    throw std::logic_error("tolerance_end::quantityOf: unknown tolerance end.");
}

bool isScaleEnd(ToleranceEnd end, double value, double tol, double y_norm, double column_norm) {
    const Quantity quantity = quantityOf(end);
    const double relative = relativeSize(quantity, value, y_norm, column_norm);
    if (std::isnan(relative)) return false;
    const double limit = quantity.limit_factor * tol;
    const double limit_root = quantity.y_power == 1 ? limit : std::sqrt(limit);
    // A NaN limit root (a negative tol) leaves the floor alone.
    return relative >= std::max(kRoundingFloor, limit_root);
}

std::string scaleEndWarning(ToleranceEnd end, double value, double tol, std::size_t steps, double y_rms,
                            bool columns_normalized, double column_norm) {
    const Quantity quantity = quantityOf(end);
    // Columns left as given carry their scale into the quantity as y does.
    const bool columns_count = !columns_normalized && quantity.column_power != 0;
    const std::string limit_name = quantity.limit_factor == 1.0 ? "tol" : number(quantity.limit_factor) + " tol";
    const std::string small = columns_count ? "y is small for columns of this scale" : "y is small";
    std::string text = "The path ends after " + std::to_string(steps) + (steps == 1 ? " step: " : " steps: ") +
                       quantity.words + ", " + number(value) + ", fell below " + limit_name + " (" +
                       number(quantity.limit_factor * tol) + ") because " + small +
                       ", not because the fit is exhausted. The solver's tests are absolute and y's root mean "
                       "square is " +
                       number(y_rms);
    double remedy = tol * std::pow(y_rms, quantity.y_power);
    if (columns_count) {
        text += ", the largest norm of its columns, which are not normalised, " + number(column_norm);
        remedy *= std::pow(column_norm, quantity.column_power);
    }
    const std::string unit_columns = columns_count ? " and the columns to unit norm" : "";
    return text + ": scale y to a root mean square near 1" + unit_columns +
           ", or lower tol in proportion (to about " + number(remedy) + "), to follow the path of " +
           (columns_count ? "the data" : "y") + " at unit scale.";
}

}  // namespace zelk::tsolvers::ad::tolerance_end
