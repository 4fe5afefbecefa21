// Centring and scaling of a selection's data, in place, and its undoing: the
// response y, the design X with its input checks, and blocks of dummy columns.
// Matrices are column-major views with an arbitrary column stride, so R memory,
// memory-mapped files and column blocks are all normalised without a copy.
//
// Every error is std::invalid_argument and leaves its input untouched; indices
// in messages are 0-based. Warnings go to the console's error stream. The
// outcome (values, the reported column, the warning count) does not depend on
// the thread count.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>

namespace zelk::zelk_selector_methods::ad::utils::data_normalizer {

// How the columns of X and of the dummy blocks are scaled.
enum class ScalingMode : std::int32_t {
    L2 = 0,      // centred, then unit Euclidean norm; y centred
    ZSCORE = 1,  // centred, then unit sample standard deviation; y centred
    NONE = 2,    // left as they are, y too
};

// What was done to X and y, so that it can be reported and undone.
struct NormalizationParams {
    Eigen::VectorXd x_means;     // column means before centring; 0 under NONE
    Eigen::VectorXd x_l2_norms;  // column divisors: centred norm (L2) or sample SD (ZSCORE); 1 under NONE
    double y_mean = 0.0;         // 0 under NONE
    ScalingMode scaling_mode = ScalingMode::L2;
};

using ColumnsRef = Eigen::Ref<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using ConstColumnsRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using VectorRef = Eigen::Ref<Eigen::VectorXd>;
using ConstVectorRef = Eigen::Ref<const Eigen::VectorXd>;

// Refuses a NaN or infinite entry (the first by index) in every mode. Under L2
// and ZSCORE records the mean of y and subtracts it (an empty y is refused, and
// so is what requireCentrableY refuses); under NONE records 0 and leaves y
// alone.
void centerY(VectorRef y, NormalizationParams& params, ScalingMode mode);

// Only reads y: under L2 and ZSCORE refuses a y of finite entries that centerY
// could not centre, one whose entry less the mean exceeds the largest double
// (which needs entries near it), calling y `name` in the message. The mean
// itself is always finite. Decides nothing on an empty y or one with a
// non-finite entry, which keep their own refusals.
void requireCentrableY(const ConstVectorRef& y, ScalingMode mode, const std::string& name);

// Divides y by 2^k, the power of two nearest its root mean square (about 0
// when y is centred), and returns k; a y of zeros stays as it is (k = 0).
// What is computed from y in its unit, in the units of y, is that of y itself
// once multiplied by 2^k, exactly.
// The solvers' tolerances are absolute, in the units of what they are handed:
// a selection hands them X's columns at a scale of their own, and y in this
// unit, so that their tests read the same at every scale of y. A power of two
// changes no digit, so what they compute is what they would compute on y,
// scaled, wherever no tolerance decides; and every scale-free statistic of y
// keeps its bits.
int scaleYToItsUnit(VectorRef y);

// Adds the recorded mean back unless the recorded mode is NONE.
void decenterY(VectorRef y, const NormalizationParams& params);

// Checks every column first: a non-finite entry, then a column whose centred
// scale (L2/ZSCORE; also when it is 0 and eps is not positive) or plain norm
// (NONE) is below eps, is refused, naming the smallest such column. Under NONE prints one warning line when columns have a
// norm outside [0.9, 1.1] and leaves X alone; otherwise centres and scales every
// column. Records means, divisors and mode. A row-less X is refused under L2
// and ZSCORE. The verbose flag is accepted for the callers' convenience and has
// no effect. Where eps is the caller's setting eps_setting names it, and a
// column refused only for a positive scale below eps (not constant; under
// NONE, any) is refused as that setting, by utils::SettingRefusal: "<eps_setting>
// must be at most the <measure> of every column of X that is not constant, and
// column <j> has <scale>: lower <eps_setting>, or multiply the column by a
// power of ten. Got: <eps>."
void centerAndL2NormalizeX(ColumnsRef X, NormalizationParams& params, double eps, bool verbose,
                           ScalingMode mode, int n_threads, const char* eps_setting = nullptr);

// Only reads X: refuses what centerAndL2NormalizeX with eps and mode would
// refuse, with its errors and naming the same entry or column, and prints
// nothing. For a caller that changes X before a selector normalises it, and
// could give X back only within rounding after the selector's refusal.
void requireScalableX(const ConstColumnsRef& X, double eps, ScalingMode mode, int n_threads,
                      const char* eps_setting = nullptr);

// Undoes centerAndL2NormalizeX with the recorded means and divisors; nothing
// under NONE. Refuses parameters recorded for another column count.
void denormalizeX(ColumnsRef X, const NormalizationParams& params, int n_threads);

// Centres and scales every column of a dummy block, recording nothing. NONE is
// a no-op. A column whose centred scale is below eps, or 0, stays centred but
// unscaled, with a warning line when warn is set; this is never an error.
void centerAndL2NormalizeMatrix(ColumnsRef block, double eps, bool warn, ScalingMode mode, int n_threads);

}  // namespace zelk::zelk_selector_methods::ad::utils::data_normalizer
