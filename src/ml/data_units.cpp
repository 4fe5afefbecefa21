#include "ml/data_units.h"

#include <stdexcept>

#include "utils/scalable_columns.h"

namespace zelk::ml_methods::model_selection::detail {

namespace {

// Whether v has a spread about its centre beyond a constant's residue, at its
// own scale. A centre that is not finite is a sum that overflowed, which no
// constant's is.
template <class Vector>
bool varies(const Vector& v, bool centred) {
    const double centre = centred ? v.mean() : 0.0;
    if (!std::isfinite(centre)) return true;
    const double unit = utils::binary_scale::unitOf(v);
    const double spread = root_mean_square_in((v.array() - centre).matrix(), unit, static_cast<double>(v.size()));
    return utils::binary_scale::hasSpread(spread, unit, kConstantSpread);
}

}  // namespace

void require_measurable_columns(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X, bool centred,
                                int n_threads, const std::string& who, const std::string& next) {
    namespace check = zelk::utils::scalable_columns;
    const Eigen::Index first = check::findColumnFaults(X, centred, check::Spread::L2, n_threads).overflow_col;
    if (first < 0) return;
    for (Eigen::Index j = first; j < X.cols(); ++j) {
        const auto column = X.col(j);
        if (check::measurable(column, centred, check::Spread::L2) || !column.allFinite() || !varies(column, centred))
            continue;
        throw std::invalid_argument(check::scaleOverflowMessage(who, X, j, "X", next));
    }
}

void require_measurable_response(const Eigen::Ref<const Eigen::VectorXd>& y, bool centred, const std::string& who,
                                 const std::string& next) {
    if (y.size() == 0 || !varies(y, centred)) return;
    zelk::utils::scalable_columns::requireResponseScale(y, centred, who, next);
}

}  // namespace zelk::ml_methods::model_selection::detail
