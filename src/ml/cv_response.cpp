#include "ml/cv_response.h"

#include "utils/binary_scale.h"

#include <utility>

namespace zelk::ml_methods::model_selection {

UnitResponse crossValidationResponse(const Eigen::Ref<const Eigen::VectorXd>& y) {
    namespace binary_scale = zelk::utils::binary_scale;
    Eigen::VectorXd centred = y.array() - binary_scale::mean(y);
    // The mean of a y far from 0 carries rounding of the size of its level; a
    // second pass takes it out, so that the unit is y's spread alone.
    centred.array() -= binary_scale::mean(centred);
    // Every spread counts (binary_scale::spreadOrUnit with a floor of 0): the
    // two passes leave a constant of any magnitude exactly 0, for the first
    // leaves every entry the same difference of the constant and its rounded
    // mean, a few units of the constant's last bit, and the second takes out
    // their mean, which they add up to without rounding. So no spread of a y
    // that is not constant is a rounding residue, however small beside y's
    // level. y's unit is taken only where y has no spread: near the largest
    // double the power of two nearest y's root mean square can lie beyond it.
    const double spread = binary_scale::rootMeanSquare(centred);
    const double divisor = spread > 0.0 ? spread : binary_scale::unitOf(y);
    centred /= divisor;
    return {std::move(centred), divisor};
}

}  // namespace zelk::ml_methods::model_selection
