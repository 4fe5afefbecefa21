// How the elastic nets read their data in the data's own unit.
//
// A fixed threshold on a spread (a y or column constant below it, a column
// too small to move, an anchor too small to start a grid) reads the data in
// the unit of the data as given: binary_scale::unitOf, the power of two
// nearest its root mean square, not centred. At unit scale the unit is 1 and
// the threshold is the number it says; for the data times any c it moves with
// them, so that a constant of any magnitude is recognised as one and nothing
// else is. The spreads themselves are formed on the data divided by the unit:
// a power of two changes no digit, so each equals the plain form bit for bit
// wherever that neither overflows nor underflows, and keeps its digits for a
// column of 1e-200, whose plain sum of squares is 0.
#pragma once

#include <Eigen/Dense>

#include <cmath>
#include <string>

#include "utils/binary_scale.h"

namespace zelk::ml_methods::model_selection::detail {

// A y or a column of the elastic net is constant when its root mean square
// about its centre is not above this many of its units: a constant's
// rounding residue stays far below it, whatever the constant.
inline constexpr double kConstantSpread = 1e-12;

// sqrt(|deviations|^2 / count), formed on deviations / unit.
template <class Deviations>
double root_mean_square_in(const Deviations& deviations, double unit, double count) {
    return unit * std::sqrt((deviations / unit).squaredNorm() / count);
}

// The unit of v over the rows a fit weights: with weights (w >= 0, summing to
// weight_sum) the power of two nearest sqrt(sum w v^2 / weight_sum), else
// binary_scale::unitOf(v).
template <class Vector>
double unit_over(const Vector& v, const Eigen::Ref<const Eigen::VectorXd>* weights, double weight_sum) {
    namespace bs = zelk::utils::binary_scale;
    if (!weights) return bs::unitOf(v);
    const double spread = bs::rootMeanSquare(v.cwiseProduct(weights->cwiseSqrt()));
    return bs::powerOfTwoNear(spread * std::sqrt(static_cast<double>(v.size()) / weight_sum));
}

// Refuses (std::invalid_argument, in scalable_columns' words) a column of
// finite entries whose sum of squares about its centre (its mean when
// centred, else 0) overflows, unless the column is constant at its own
// scale: then the sum is only its mean's rounding residue squared, which
// the fit never forms.
void require_measurable_columns(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X, bool centred,
                                int n_threads, const std::string& who, const std::string& next);

// scalable_columns::requireResponseScale for a y that is not constant at its
// own scale; a constant y of any magnitude passes.
void require_measurable_response(const Eigen::Ref<const Eigen::VectorXd>& y, bool centred, const std::string& who,
                                 const std::string& next);

}  // namespace zelk::ml_methods::model_selection::detail
