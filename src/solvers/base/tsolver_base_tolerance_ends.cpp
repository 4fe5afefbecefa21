// The warning of a path that y's scale ended at the tolerance.
#include <algorithm>
#include <cmath>

#include "solvers/base/tsolver_base.h"
#include "utils/binary_scale.h"

namespace zelk::tsolvers::ad {

void TSolver_Base::warnIfScaleEndsPath(ToleranceEnd end, double value) const {
    namespace binary_scale = zelk::utils::binary_scale;
    // binary_scale keeps every digit of a norm whose squares would underflow.
    const double y_norm = binary_scale::norm(y_);
    if (!(y_norm > 0.0)) return;
    double column_norm = 0.0;
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        column_norm = std::max(column_norm, binary_scale::norm(getColumn(j)));
    }
    if (!tolerance_end::isScaleEnd(end, value, eps_, y_norm, column_norm)) return;
    logWarning(tolerance_end::scaleEndWarning(end, value, eps_, num_steps_, binary_scale::rootMeanSquare(y_),
                                              normalize_, column_norm));
}

void TSolver_Base::warnIfTiesEndPath(const TiedMaxCorrelations& ties) const {
    if (ties.indices.empty()) return;
    double largest = 0.0;
    for (const std::size_t j : ties.indices) {
        largest = std::max(largest, std::abs(correlations_[static_cast<Eigen::Index>(j)]));
    }
    warnIfScaleEndsPath(ToleranceEnd::LARGEST_CORRELATION, largest);
}

}  // namespace zelk::tsolvers::ad
