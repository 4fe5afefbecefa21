#include "selectors/core/response_check.h"

#include "ml/cv_response.h"
#include "ml/penalty_grid.h"
#include "utils/binary_scale.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zelk::zelk_selector_methods::ad::zelk_core {

namespace {

// The relative size of the cross-validations' anchor, on unit-norm columns and
// a unit-norm response, below which their grids refuse; and the bound that
// their anchors must pass.
constexpr double kNoCorrelation = 1e-12;
constexpr double kSmallestAnchor = 1e-12;

std::string refusal(const std::string& who, const std::string& reason) {
    return who + ": y " + reason +
           ", so lambda_2 = -1 (cross-validated) has nothing to fit; give a fixed lambda_2 (at least 0) instead.";
}

// The anchor of `fit` from every column's centred norm and |x_cj^T y_c|, as
// the cross-validation forms it on the columns it is handed. On scaled
// columns no scale is floored, and a column without spread is one the
// selector refuses of itself. ridge_unit is the scale ridge_cv_svd gives a
// floored column: the unit of X's entries; units holds each column's own.
double gridAnchor(const Eigen::ArrayXd& norms, const Eigen::ArrayXd& products, const Eigen::ArrayXd& units,
                  Eigen::Index rows, CrossValidatedFit fit, double ridge_unit) {
    namespace bs = zelk::utils::binary_scale;
    const double n = static_cast<double>(rows);
    const double largest_norm = norms.size() ? norms.maxCoeff() : 0.0;
    const bool root_mean_square = fit.anchor == GridAnchor::RidgeNet;
    double largest = 0.0;
    for (Eigen::Index j = 0; j < norms.size(); ++j) {
        double s = root_mean_square ? norms(j) / std::sqrt(n) : norms(j);
        if (fit.columns_scaled) {
            if (!(s > 0.0)) continue;
        } else {
            if (fit.anchor == GridAnchor::Ridge) {
                if (!(largest_norm > 0.0) || s < largest_norm * 1e-10) s = ridge_unit;
            } else if (fit.anchor == GridAnchor::GroupNet) {
                s = bs::spreadOrUnit(s, units(j), 1e-10);
            } else if (!bs::hasSpread(s, units(j), 1e-12)) {
                continue;
            }
        }
        largest = std::max(largest, products(j) / s);
    }
    return root_mean_square ? largest / (0.001 * n) : largest;
}

}  // namespace

void requireResponseToCrossValidate(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X,
                                    const Eigen::Ref<const Eigen::VectorXd>& y, CrossValidatedFit fit,
                                    const std::string& who) {
    if (y.size() == 0 || y.size() != X.rows() || !y.allFinite()) return;
    const Eigen::ArrayXd y_c = ml_methods::model_selection::crossValidationResponse(y).values.array();
    // Entries near the largest double that no centring keeps finite: the
    // selector's own refusal.
    if (!y_c.allFinite()) return;
    const double y_norm = y_c.matrix().norm();
    if ((y.array() == y(0)).all() || !(y_norm > 0.0)) throw std::invalid_argument(refusal(who, "is constant"));

    const Eigen::Index p = X.cols();
    Eigen::ArrayXd norms(p), products(p);
    Eigen::VectorXd raw_squares(p);
    Eigen::ArrayXd units(p);
    bool varies = false;
    bool correlates = false;
    for (Eigen::Index j = 0; j < p; ++j) {
        const auto column = X.col(j).array();
        if (!column.allFinite()) return;
        const Eigen::ArrayXd x_c = column - column.mean();
        raw_squares(j) = column.matrix().squaredNorm();
        units(j) = zelk::utils::binary_scale::unitOf(column.matrix());
        norms(j) = x_c.matrix().norm();
        products(j) = std::abs((x_c * y_c).sum());
        if (!(norms(j) > 0.0)) continue;
        varies = true;
        if (products(j) > kNoCorrelation * norms(j) * y_norm) correlates = true;
    }
    if (!varies) return;
    if (!correlates) throw std::invalid_argument(refusal(who, "is orthogonal to every centred column of X"));
    const double ridge_unit = ml_methods::model_selection::rows_unit(raw_squares, static_cast<double>(X.rows()));
    if (fit.anchor == GridAnchor::Profiled || gridAnchor(norms, products, units, X.rows(), fit, ridge_unit) > kSmallestAnchor)
        return;
    throw std::invalid_argument(who +
                                ": y's centred inner products with the columns of X, as the cross-validation of "
                                "lambda_2 scales them, leave its penalty grid no anchor above 1e-12. Give a fixed "
                                "lambda_2 (at least 0) instead.");
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
