#include "selectors/core/data_normalizer.h"

#include "utils/binary_scale.h"
#include "utils/console.h"
#include "utils/first_non_finite.h"
#include "utils/openmp_budget.h"
#include "utils/scalable_columns.h"
#include "utils/setting_refusal.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zelk::zelk_selector_methods::ad::utils::data_normalizer {

namespace {

// The name that the routines' barrier replaces by the routine's.
constexpr const char* kWho = "data_normalizer";

// The dummies are unit-L2, and a user-managed design is compared with them
// as it is: columns of common norm 1.25 already raise the realised FDP far
// above the target (0.27 at a target of 0.1), norm 1.1 barely (0.12).
constexpr double kNoneNormLow = 0.9;
constexpr double kNoneNormHigh = 1.1;

// Numbers in messages use the stream's default six significant digits.
std::string num(double value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

const char* modeName(ScalingMode mode) {
    switch (mode) {
        case ScalingMode::ZSCORE: return "ZSCORE";
        case ScalingMode::NONE: return "NONE";
        default: return "L2";
    }
}

// The sample standard deviation divides the centred norm by sqrt(n - 1).
double divisor(ScalingMode mode, Eigen::Index n) {
    return mode == ScalingMode::ZSCORE && n > 1 ? std::sqrt(static_cast<double>(n - 1)) : 1.0;
}

// A zero divisor is refused even when eps is 0 or negative: it would turn the
// column into NaN.
bool usableDivisor(double s, double eps) { return !(s < eps) && s > 0.0; }

int teamSize(int n_threads, const ConstColumnsRef& X) {
    // A count below 2 runs one thread; only one above the ceiling is refused.
    if (n_threads > 1) zelk::utils::openmp::requireThreadCount(n_threads, kWho);
    return zelk::utils::openmp::threads_for(n_threads, static_cast<double>(X.rows()) * static_cast<double>(X.cols()));
}

// Outcome of the check pass of the design. Each record keeps its smallest
// column, so the column named in an error is the same for every thread count.
struct DesignCheck {
    Eigen::Index nonfinite_col = -1;
    Eigen::Index nonfinite_row = -1;
    double nonfinite_value = 0.0;
    Eigen::Index overflow_col = -1;
    Eigen::Index degenerate_col = -1;
    double degenerate_scale = 0.0;
    // Whether that column's values are all equal (truly constant) rather than
    // merely on a scale below eps.
    bool degenerate_constant = true;
    long long out_of_range = 0;
};

// Reads X only. Under L2 and ZSCORE fills the column means and scales that the
// normalising pass applies, so the divisor recorded is the one checked.
DesignCheck checkDesign(const ConstColumnsRef& X, double eps, ScalingMode mode, int threads, Eigen::VectorXd& means,
                        Eigen::VectorXd& scales) {
    DesignCheck check;
    const Eigen::Index p = X.cols();
    const double d = divisor(mode, X.rows());
#pragma omp parallel num_threads(threads)
    {
        long long local_out_of_range = 0;
#pragma omp for schedule(static)
        for (Eigen::Index c = 0; c < p; ++c) {
            const auto column = X.col(c);
            if (!column.allFinite()) {
                Eigen::Index r = 0;
                while (std::isfinite(column(r))) ++r;
#pragma omp critical
                if (check.nonfinite_col < 0 || c < check.nonfinite_col) {
                    check.nonfinite_col = c;
                    check.nonfinite_row = r;
                    check.nonfinite_value = column(r);
                }
                continue;
            }
            double s;
            bool unusable;
            if (mode == ScalingMode::NONE) {
                // A plain norm underflows to 0 below about 1e-154 and would
                // call a column of tiny entries all zero.
                s = zelk::utils::binary_scale::norm(column);
                unusable = s < eps;
                if (!unusable && (s < kNoneNormLow || s > kNoneNormHigh)) ++local_out_of_range;
            } else {
                const auto measured = zelk::utils::scalable_columns::columnScale(column, true);
                means(c) = measured.centre;
                s = measured.norm / d;
                scales(c) = s;
                // Finite entries whose sum or sum of squares overflows: the
                // divisor would be Inf and the column would become zeros.
                if (!std::isfinite(s)) {
#pragma omp critical
                    if (check.overflow_col < 0 || c < check.overflow_col) check.overflow_col = c;
                    continue;
                }
                unusable = !usableDivisor(s, eps);
            }
            if (unusable) {
#pragma omp critical
                if (check.degenerate_col < 0 || c < check.degenerate_col) {
                    check.degenerate_col = c;
                    check.degenerate_scale = s;
                    check.degenerate_constant = column.size() == 0 || (column.array() == column(0)).all();
                }
            }
        }
#pragma omp atomic
        check.out_of_range += local_out_of_range;
    }
    return check;
}

[[noreturn]] void throwNonFinite(Eigen::Index row, Eigen::Index column, double value) {
    throw std::invalid_argument(zelk::utils::nonFiniteEntryMessage(kWho, "X", row, column, value));
}

void throwOnFailedCheck(const ConstColumnsRef& X, const DesignCheck& check, double eps, ScalingMode mode,
                        const char* eps_setting) {
    if (check.nonfinite_col >= 0) throwNonFinite(check.nonfinite_row, check.nonfinite_col, check.nonfinite_value);
    if (check.overflow_col >= 0) {
        throw std::invalid_argument(zelk::utils::scalable_columns::scaleOverflowMessage(
            kWho, X, check.overflow_col, "X", "constructing the selector"));
    }
    if (check.degenerate_col < 0) return;
    const std::string column = std::to_string(check.degenerate_col + 1);
    const std::string measure = mode == ScalingMode::NONE     ? std::string("L2 norm ")
                                : mode == ScalingMode::ZSCORE ? std::string("centered sample SD ")
                                                              : std::string("centered L2 norm ");
    // A column with a scale to divide by stands below the floor only because
    // the floor is set above it: the setting is what to change. A scale that
    // underflows to 0 stays refused as the column's fault.
    const bool scalable =
        check.degenerate_scale > 0.0 && (mode == ScalingMode::NONE || !check.degenerate_constant);
    if (eps_setting != nullptr && scalable) {
        zelk::utils::refuseSetting(
            kWho, eps_setting,
            "must be at most the " + measure + "of every column of X that is not " +
                (mode == ScalingMode::NONE ? "all zero" : "constant") + ", and column " + column + " has " +
                num(check.degenerate_scale) + ": lower " + eps_setting +
                ", or multiply the column by a power of ten. Got: " + zelk::utils::numberText(eps) + ".");
    }
    const std::string head = std::string(kWho) + ": column " + column + " of X ";
    // The divisor is formed from the plain sum of squares, which underflows
    // to 0 below about 1e-154; the refusal shows the column's scale formed
    // without it.
    double shown = check.degenerate_scale;
    if (shown == 0.0 && mode != ScalingMode::NONE && !check.degenerate_constant) {
        const auto values = X.col(check.degenerate_col);
        shown = zelk::utils::binary_scale::norm((values.array() - values.mean()).matrix()) /
                divisor(mode, X.rows());
    }
    const std::string value = num(shown) + " < eps " + num(eps);
    if (mode == ScalingMode::NONE) {
        throw std::invalid_argument(head + "has L2 norm " + value +
                                    " under scaling_mode = \"NONE\" (an all-zero column cannot be selected): "
                                    "remove it from X.");
    }
    if (!check.degenerate_constant) {
        throw std::invalid_argument(head + "is not constant, but its scale is below eps (" + measure + value +
                                    "): multiply the column by a power of ten before constructing the selector.");
    }
    throw std::invalid_argument(head + "is constant (" + measure + value +
                                "). A constant predictor cannot be selected: remove it from X (an intercept is "
                                "handled by centering; for an intercept-free dictionary with a constant atom use "
                                "scaling_mode = \"NONE\").");
}

[[noreturn]] void throwNoRows(ScalingMode mode) {
    throw std::invalid_argument(std::string(kWho) + ": X has no rows. Centring and scaling its "
                                            "columns under scaling_mode = \"" +
                                modeName(mode) + "\" needs at least one observation.");
}

void warnOutOfRange(long long count, Eigen::Index p) {
    zelk::utils::console::err("scaling_mode = \"NONE\": " + std::to_string(count) + " of " + std::to_string(p) +
                              " design columns have L2 norm outside [" + num(kNoneNormLow) + ", " +
                              num(kNoneNormHigh) +
                              "]. The dummy blocks follow the unit-L2 standard, so a user-managed design should be "
                              "unit-L2-commensurate (for z-scored data use scaling_mode = \"ZSCORE\", otherwise "
                              "rescale the columns).\n");
}

}  // namespace

void centerY(VectorRef y, NormalizationParams& params, ScalingMode mode) {
    for (Eigen::Index i = 0; i < y.size(); ++i) {
        if (!std::isfinite(y(i))) {
            throw std::invalid_argument(std::string(kWho) + ": y[" + std::to_string(i + 1) + "] is " +
                                        zelk::utils::nonFiniteText(y(i)) + "; y must hold finite numbers only.");
        }
    }
    if (mode == ScalingMode::NONE) {
        params.y_mean = 0.0;
        return;
    }
    if (y.size() == 0) {
        throw std::invalid_argument(std::string(kWho) + ": y is empty. Centring it under scaling_mode = \"" +
                                    modeName(mode) + "\" needs at least one observation.");
    }
    requireCentrableY(y, mode, "y");
    params.y_mean = zelk::utils::binary_scale::mean(y);
    y.array() -= params.y_mean;
}

void requireCentrableY(const ConstVectorRef& y, ScalingMode mode, const std::string& name) {
    if (mode == ScalingMode::NONE || y.size() == 0 || !y.allFinite()) return;
    const double mean = zelk::utils::binary_scale::mean(y);
    for (Eigen::Index i = 0; i < y.size(); ++i) {
        if (std::isfinite(y(i) - mean)) continue;
        throw std::invalid_argument(std::string(kWho) + ": " + name +
                                    " has finite entries, but its scale overflows (entry " + std::to_string(i + 1) +
                                    " less the mean of " + name + " exceeds the largest double): rescale " + name +
                                    " before centring it.");
    }
}

int scaleYToItsUnit(VectorRef y) {
    const double root_mean_square = zelk::utils::binary_scale::rootMeanSquare(y);
    if (!(root_mean_square > 0.0)) return 0;
    const int exponent = zelk::utils::binary_scale::nearestPowerOfTwoExponent(root_mean_square);
    zelk::utils::binary_scale::scaleByPowerOfTwo(y, -exponent);
    return exponent;
}

void decenterY(VectorRef y, const NormalizationParams& params) {
    if (params.scaling_mode == ScalingMode::NONE) return;
    y.array() += params.y_mean;
}

void centerAndL2NormalizeX(ColumnsRef X, NormalizationParams& params, double eps, [[maybe_unused]] bool verbose,
                           ScalingMode mode, int n_threads, const char* eps_setting) {
    const Eigen::Index p = X.cols();
    if (mode != ScalingMode::NONE && X.rows() == 0) throwNoRows(mode);
    const int threads = teamSize(n_threads, X);
    Eigen::VectorXd means = Eigen::VectorXd::Zero(p);
    Eigen::VectorXd scales = Eigen::VectorXd::Ones(p);
    const DesignCheck check = checkDesign(X, eps, mode, threads, means, scales);
    throwOnFailedCheck(X, check, eps, mode, eps_setting);
    if (mode == ScalingMode::NONE && check.out_of_range > 0) warnOutOfRange(check.out_of_range, p);

    if (mode != ScalingMode::NONE) {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (Eigen::Index c = 0; c < p; ++c) {
            X.col(c).array() -= means(c);
            X.col(c) /= scales(c);
        }
    }
    params.scaling_mode = mode;
    params.x_means = std::move(means);
    params.x_l2_norms = std::move(scales);
}

void requireScalableX(const ConstColumnsRef& X, double eps, ScalingMode mode, int n_threads,
                      const char* eps_setting) {
    if (mode != ScalingMode::NONE && X.rows() == 0) throwNoRows(mode);
    Eigen::VectorXd means(X.cols());
    Eigen::VectorXd scales(X.cols());
    throwOnFailedCheck(X, checkDesign(X, eps, mode, teamSize(n_threads, X), means, scales), eps, mode, eps_setting);
}

void denormalizeX(ColumnsRef X, const NormalizationParams& params, int n_threads) {
    if (params.scaling_mode == ScalingMode::NONE) return;
    const Eigen::Index p = X.cols();
    if (params.x_means.size() != p || params.x_l2_norms.size() != p) {
        throw std::invalid_argument(std::string(kWho) + ": denormalizeX got X with " + std::to_string(p) +
                                    " columns, but the normalization parameters were recorded for " +
                                    std::to_string(params.x_l2_norms.size()) + ".");
    }
    const int threads = teamSize(n_threads, X);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (Eigen::Index c = 0; c < p; ++c) {
        X.col(c).array() = X.col(c).array() * params.x_l2_norms(c) + params.x_means(c);
    }
}

void centerAndL2NormalizeMatrix(ColumnsRef block, double eps, bool warn, ScalingMode mode, int n_threads) {
    if (mode == ScalingMode::NONE || block.rows() == 0) return;
    const double d = divisor(mode, block.rows());
    const int threads = teamSize(n_threads, block);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (Eigen::Index c = 0; c < block.cols(); ++c) {
        auto column = block.col(c);
        column.array() -= column.mean();
        const double s = column.norm() / d;
        if (usableDivisor(s, eps)) {
            column /= s;
        } else if (warn) {
#pragma omp critical
            zelk::utils::console::err("Warning: Dummy column " + std::to_string(c) +
                                      " has near-zero scale. Skipping normalization.\n");
        }
    }
    zelk::utils::console::flushPending();
}

}  // namespace zelk::zelk_selector_methods::ad::utils::data_normalizer
