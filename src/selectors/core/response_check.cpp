#include "selectors/core/response_check.h"

#include <cmath>
#include <stdexcept>

namespace zelk::zelk_selector_methods::ad::zelk_core {

namespace {

// The relative size of the cross-validations' anchor, on unit-norm columns and
// a unit-norm response, below which their grids refuse.
constexpr double kNoCorrelation = 1e-12;

std::string refusal(const std::string& who, const std::string& reason) {
    return who + ": y " + reason +
           ", so lambda_2 = -1 (cross-validated) has nothing to fit; give a fixed lambda_2 (at least 0) instead.";
}

}  // namespace

void requireResponseToCrossValidate(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X,
                                    const Eigen::Ref<const Eigen::VectorXd>& y, const std::string& who) {
    if (y.size() == 0 || y.size() != X.rows() || !y.allFinite()) return;
    const Eigen::ArrayXd y_c = y.array() - y.mean();
    const double y_norm = y_c.matrix().norm();
    if ((y.array() == y(0)).all() || !(y_norm > 0.0)) throw std::invalid_argument(refusal(who, "is constant"));

    bool varies = false;
    for (Eigen::Index j = 0; j < X.cols(); ++j) {
        const auto column = X.col(j).array();
        if (!column.allFinite()) return;
        const Eigen::ArrayXd x_c = column - column.mean();
        const double x_norm = x_c.matrix().norm();
        if (!(x_norm > 0.0)) continue;
        varies = true;
        if (std::abs((x_c * y_c).sum()) > kNoCorrelation * x_norm * y_norm) return;
    }
    if (varies) throw std::invalid_argument(refusal(who, "is orthogonal to every centred column of X"));
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
