// The response a cross-validation of a ridge or Tikhonov penalty is handed: y
// in one unit of its own.
#pragma once

#include <Eigen/Dense>

namespace zelk::ml_methods::model_selection {

// y centred and divided by `divisor`.
struct UnitResponse {
    Eigen::VectorXd values;
    double divisor;
};

// y centred and divided by its root mean square about its mean; a y without
// spread, a constant of any magnitude, which the centring leaves exactly 0,
// is divided by its unit instead (utils/binary_scale.h), so that the
// cross-validations' anchor tests refuse it as one with nothing to fit.
// A penalty on unit-norm columns weighs ||b||^2 against ||y - Xb||^2, and a
// change of y's units scales both alike, so the penalty is free of them; the
// cross-validations anchor their grids on |x_j^T y|, which is not, and are
// therefore handed y in one unit of its own. What they report on y's squared
// scale (held-out errors) is that of y divided by divisor^2.
// Neither squared nor summed beyond the range of doubles: finite for every y
// whose entries less its mean are finite.
UnitResponse crossValidationResponse(const Eigen::Ref<const Eigen::VectorXd>& y);

}  // namespace zelk::ml_methods::model_selection
