// The copying route of enet_gaussian, the checks shared by both routes and the
// conversion of a solved path into the units of X and y.
#include "ml/enet_gaussian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ml/data_units.h"
#include "ml/enet_path.h"
#include "utils/binary_scale.h"
#include "utils/disk_space.h"
#include "utils/first_non_finite.h"
#include "utils/interrupt_pieces.h"
#include "utils/openmp_budget.h"

namespace zelk::ml_methods::model_selection {

namespace {

// What a generated grid says when it has no anchor; a non-finite entry of X or
// y leaves it none.
[[noreturn]] void refuse_degenerate_anchor() {
    throw std::runtime_error(
        "enet_gaussian::fit: lambda grid anchor is degenerate (y is constant or (nearly) orthogonal to X).");
}

// A coefficient of column j (0-based) whose value in the units of X and y,
// b times y's scale over the column's, exceeds the largest double: no finite
// answer holds it, and the intercepts and predictions would read Inf - Inf.
[[noreturn]] void refuse_overflowing_coefficient(Eigen::Index j, double b, double y_scale, double x_scale) {
    using zelk::utils::numberText;
    throw std::invalid_argument(
        "enet_gaussian::fit: the coefficient of column " + std::to_string(j + 1) +
        " of X overflows in the units of X and y (its value on the fit's scale times y's scale over the scale the "
        "column was divided by exceeds the largest double): rescale y or the column before fitting the elastic "
        "net. Got: " + numberText(b) + " x " + numberText(y_scale) + " / " + numberText(x_scale) + ".");
}

// b y_scale / x_scale with no intermediate ratio that overflows or
// underflows: Inf or a subnormal only where the coefficient is one.
double in_units(double b, double y_scale, double x_scale) {
    int y_exponent = 0, x_exponent = 0;
    const double y_fraction = std::frexp(y_scale, &y_exponent), x_fraction = std::frexp(x_scale, &x_exponent);
    return std::ldexp(b * (y_fraction / x_fraction), y_exponent - x_exponent);
}

// The unit of every column of X as given.
template <class Matrix>
Eigen::VectorXd column_units(const Matrix& X) {
    Eigen::VectorXd unit(X.cols());
    for (Eigen::Index j = 0; j < X.cols(); ++j) unit(j) = zelk::utils::binary_scale::unitOf(X.col(j));
    return unit;
}

// The standardized copy Xs_ meets the residual directly.
class CopiedColumns {
public:
    CopiedColumns(const Eigen::MatrixXd& Xs, const Eigen::VectorXd& ys)
        : Xs_(Xs), r_(ys), room_(detail::rounding_room(Xs.rows())) {}
    std::int64_t p() const { return Xs_.cols(); }
    double m() const { return static_cast<double>(Xs_.rows()); }
    double xsq(std::int64_t j) const { return Xs_.col(j).squaredNorm() / m(); }
    double dot(std::int64_t j) const { return Xs_.col(j).dot(r_); }
    // Each entry of the residual rounds once or twice per update, by at most
    // u of its product with the column and 2 u of itself.
    double update(std::int64_t j, double d, double norm, double reach) {
        r_.noalias() -= d * Xs_.col(j);
        return std::abs(d) * norm * (1.0 + 2.0 * room_) + room_ * reach;
    }
    void flush() {}
    double rss() const { return r_.squaredNorm(); }
    bool bounded() const { return true; }
    double room() const { return room_; }
    double dot_error(std::int64_t, double norm, double reach) const { return room_ * norm * reach; }

private:
    const Eigen::MatrixXd& Xs_;
    Eigen::VectorXd r_;
    double room_;
};

}  // namespace

enet_gaussian::enet_gaussian(bool use_raw, int n_threads) : use_raw_(use_raw) {
    n_threads_ = utils::openmp::detail::default_threads().load();
    set_num_threads(n_threads);
}

void enet_gaussian::set_num_threads(int n_threads) {
    zelk::utils::openmp::requireThreadCount(n_threads, "enet_gaussian::set_num_threads");
    n_threads_ = n_threads;
}

void enet_gaussian::validate_inputs(const MatrixView& X, const VectorView& y, double alpha) {
    if (X.rows() != y.size()) throw std::invalid_argument("enet_gaussian: X.rows() != y.size()");
    if (!kRowCounts.contains(static_cast<double>(X.rows()))) throw std::invalid_argument("enet_gaussian: need n >= 2");
    if (!kMixings.contains(alpha)) throw std::invalid_argument("enet_gaussian: alpha must be in [0,1]");
}

void enet_gaussian::require_finite_data_(const MatrixView& X, const VectorView& y) {
    if (!X.allFinite() || !y.allFinite()) refuse_degenerate_anchor();
}

void enet_gaussian::require_measurable_data_(const MatrixView& X, const VectorView& y, bool fit_intercept) const {
    // Both routes measure every column's spread about its centre, even
    // unstandardized, and y's, to scale y to unit SD; a column or y whose sum
    // of squares overflows, and a y whose sum underflows, would leave the
    // fit in units no double holds (its deviances and held-out errors are on
    // y's squared scale), so they are refused in words about X or y.
    detail::require_measurable_columns(X, fit_intercept, n_threads_, "enet_gaussian::fit", "fitting the elastic net");
    detail::require_measurable_response(y, fit_intercept, "enet_gaussian::fit", "fitting the elastic net");
}

void enet_gaussian::check_given_grid_(const VectorView& lambda_grid, std::int64_t p, const char* method) {
    const std::string where = std::string("enet_gaussian::") + method + ": ";
    if (lambda_grid.size() == 0) throw std::invalid_argument(where + "lambda_grid is empty");
    for (Eigen::Index k = 0; k < lambda_grid.size(); ++k)
        if (!(std::isfinite(lambda_grid(k)) && kPenaltyLevels.contains(lambda_grid(k))))
            throw std::invalid_argument(where + "lambda_grid values must be finite and >= 0");
    // A given grid is a vector, not a count: the sentence names its length.
    const std::string levels = std::to_string(lambda_grid.size());
    require_path_storage_(lambda_grid.size(), p, where + "lambda_grid of " + levels + " levels", "levels",
                          "give a shorter lambda_grid");
}

Eigen::VectorXd enet_gaussian::make_log_grid(double hi, double lo, std::int64_t n) {
    if (n < 1) throw std::invalid_argument("enet_gaussian: n_lambda must be positive");
    if (n == 1) return Eigen::VectorXd::Constant(1, hi);
    Eigen::VectorXd grid(n);
    const double span = std::log(hi) - std::log(lo);
    for (std::int64_t i = 0; i < n; ++i)
        grid(i) = std::exp(std::log(hi) - (static_cast<double>(i) / static_cast<double>(n - 1)) * span);
    return grid;
}

Eigen::VectorXd enet_gaussian::generated_grid_(const Eigen::VectorXd& c, const Eigen::VectorXd& xsq, double m,
                                               double alpha, double lambda_min_ratio, std::int64_t n_lambda) const {
    // A column that cannot move has no say in the grid's top: a constant
    // column's residue would otherwise set it for data of 1e300.
    const double largest = detail::max_abs(c, [&](Eigen::Index j) { return detail::usable_column(xsq(j)); });
    // Per unit W of the working columns, which multiplies it back.
    const double per_unit = y_scale_ * (largest / (std::max(alpha, 0.001) * m));
    const double anchor = std::ldexp(per_unit, column_exponent_);
    if (c.size() == 0 || !(per_unit > detail::kSmallestAnchor * y_unit_) ||
        !(std::abs(anchor) <= std::numeric_limits<double>::max()))
        refuse_degenerate_anchor();
    if (!(lambda_min_ratio > 0.0)) lambda_min_ratio = n_ < p_ ? 0.01 : 1e-4;
    require_path_storage_(n_lambda, p_, "enet_gaussian::fit: n_lambda = " + std::to_string(n_lambda), "n_lambda",
                          "lower n_lambda");
    return make_log_grid(anchor, lambda_min_ratio * anchor, n_lambda);
}

void enet_gaussian::require_path_storage_(std::int64_t levels, std::int64_t p, const std::string& subject,
                                         const std::string& levels_name, const std::string& remedy) {
    if (levels < 1) return;
    utils::physical_memory::requireFitsInMemory(static_cast<std::uint64_t>(levels),
                                                static_cast<std::uint64_t>(2 * p + 3) * sizeof(double), subject,
                                                "per-penalty storage (" + levels_name + " x (2 p + 3) doubles)", remedy);
}

void enet_gaussian::fit(const MatrixView& X, const VectorView& y, double alpha, std::int64_t n_lambda,
                        double lambda_min_ratio, bool standardize, bool fit_intercept, bool strong_rules,
                        std::int32_t max_iter, double tol) {
    const utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    validate_inputs(X, y, alpha);
    require_finite_data_(X, y);
    require_measurable_data_(X, y, fit_intercept);
    if (use_raw_) {
        fit_raw_(X, y, nullptr, nullptr, alpha, n_lambda, lambda_min_ratio, standardize, fit_intercept,
                 strong_rules, max_iter, tol, true);
        return;
    }
    const detail::OnExit release([this] { release_work_(); });
    preprocess(X, y, standardize, fit_intercept);
    const Eigen::VectorXd c = Xs_.transpose() * ys_;
    const double n = static_cast<double>(n_);
    Eigen::VectorXd xsq(p_);
    for (std::int64_t j = 0; j < p_; ++j) xsq(j) = Xs_.col(j).squaredNorm() / n;
    solve(generated_grid_(c, xsq, n, alpha, lambda_min_ratio, n_lambda), alpha, strong_rules, max_iter, tol, true);
}

void enet_gaussian::fit(const MatrixView& X, const VectorView& y, const VectorView& lambda_grid, double alpha,
                        bool standardize, bool fit_intercept, bool strong_rules, std::int32_t max_iter, double tol) {
    const utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    validate_inputs(X, y, alpha);
    check_given_grid_(lambda_grid, X.cols(), "fit");
    require_finite_data_(X, y);
    require_measurable_data_(X, y, fit_intercept);
    if (use_raw_) {
        fit_raw_(X, y, nullptr, &lambda_grid, alpha, 0, -1.0, standardize, fit_intercept, strong_rules, max_iter,
                 tol, false);
        return;
    }
    const detail::OnExit release([this] { release_work_(); });
    preprocess(X, y, standardize, fit_intercept);
    solve(detail::sorted_descending(lambda_grid), alpha, strong_rules, max_iter, tol, false);
}

void enet_gaussian::fit_owned(Eigen::MatrixXd&& X, const VectorView& y, const VectorView& lambda_grid,
                              double alpha, bool standardize, bool fit_intercept, bool strong_rules,
                              std::int32_t max_iter, double tol) {
    validate_inputs(X, y, alpha);
    check_given_grid_(lambda_grid, X.cols(), "fit_owned");
    const detail::OnExit release([this] { release_work_(); });
    preprocess_owned(std::move(X), y, standardize, fit_intercept);
    solve(detail::sorted_descending(lambda_grid), alpha, strong_rules, max_iter, tol, false);
}

void enet_gaussian::preprocess(const MatrixView& X, const VectorView& y, bool standardize, bool fit_intercept) {
    n_ = X.rows();
    p_ = X.cols();
    x_mean_ = fit_intercept ? Eigen::VectorXd(X.colwise().mean().transpose()) : Eigen::VectorXd::Zero(p_);
    const Eigen::VectorXd x_unit = column_units(X);
    Xs_ = X.rowwise() - x_mean_.transpose();
    finish_preprocess(y, x_unit, standardize, fit_intercept);
}

void enet_gaussian::preprocess_owned(Eigen::MatrixXd&& X, const VectorView& y, bool standardize,
                                     bool fit_intercept) {
    n_ = X.rows();
    p_ = X.cols();
    const Eigen::VectorXd x_unit = column_units(X);
    Xs_ = std::move(X);
    x_mean_ = fit_intercept ? Eigen::VectorXd(Xs_.colwise().mean().transpose()) : Eigen::VectorXd::Zero(p_);
    if (fit_intercept) Xs_.rowwise() -= x_mean_.transpose();
    finish_preprocess(y, x_unit, standardize, fit_intercept);
}

void enet_gaussian::finish_preprocess(const VectorView& y, const Eigen::VectorXd& x_unit, bool standardize,
                                      bool fit_intercept) {
    const double n = static_cast<double>(n_);
    y_mean_ = fit_intercept ? y.mean() : 0.0;
    ys_ = (y.array() - y_mean_).matrix();
    const double y_unit = zelk::utils::binary_scale::unitOf(y);
    scale_response_(detail::root_mean_square_in(ys_, y_unit, n), y_unit);
    if (y_scale_ != 1.0) ys_ /= y_scale_;
    Eigen::VectorXd spread(p_);
    for (std::int64_t j = 0; j < p_; ++j) spread(j) = detail::root_mean_square_in(Xs_.col(j), x_unit(j), n);
    scale_columns_(spread, x_unit, standardize);
    for (std::int64_t j = 0; j < p_; ++j)
        if (x_scale_(j) != 1.0) Xs_.col(j) /= x_scale_(j);
}

void enet_gaussian::scale_response_(double spread, double unit) {
    y_unit_ = unit;
    y_scale_ = zelk::utils::binary_scale::spreadOrUnit(spread, unit, detail::kConstantSpread);
}

void enet_gaussian::scale_columns_(const Eigen::VectorXd& spread, const Eigen::VectorXd& unit, bool standardize) {
    namespace bs = zelk::utils::binary_scale;
    x_scale_.resize(p_);
    std::vector<std::int64_t> varying;
    for (std::int64_t j = 0; j < p_; ++j) {
        if (!bs::hasSpread(spread(j), unit(j), detail::kConstantSpread)) x_scale_(j) = unit(j);
        else if (standardize) x_scale_(j) = spread(j);
        else varying.push_back(j);
    }
    column_exponent_ = 0;
    if (varying.empty()) return;
    Eigen::VectorXd spreads(static_cast<Eigen::Index>(varying.size()));
    for (std::size_t k = 0; k < varying.size(); ++k) spreads(static_cast<Eigen::Index>(k)) = spread(varying[k]);
    column_exponent_ = bs::nearestPowerOfTwoExponent(bs::rootMeanSquare(spreads));
    for (const std::int64_t j : varying) x_scale_(j) = std::ldexp(1.0, column_exponent_);
}

void enet_gaussian::solve(Eigen::VectorXd grid, double alpha, bool strong_rules, std::int32_t max_iter, double tol,
                          bool early_stop) {
    CopiedColumns cols(Xs_, ys_);
    detail::PathOutcome out =
        detail::run_path(cols, grid, y_scale_, {alpha, strong_rules, max_iter, tol, early_stop, column_exponent_});
    finish_path_(std::move(grid), out);
}

void enet_gaussian::finish_path_(Eigen::VectorXd grid, detail::PathOutcome& out) {
    const std::int64_t solved = out.solved;
    if (solved != grid.size()) {
        grid.conservativeResize(solved);
        out.dev_ratio.conservativeResize(solved);
    }
    const Eigen::ArrayXd unit = y_scale_ / x_scale_.array();
    // y's scale over a column's can leave the doubles (a column of 1e-300
    // beside a y of 1e13) where the coefficient itself does not: those
    // columns' coefficients are formed without the ratio.
    std::vector<Eigen::Index> outside;
    for (Eigen::Index j = 0; j < unit.size(); ++j)
        if (!std::isnormal(unit(j))) outside.push_back(j);
    Eigen::MatrixXd coef(out.path.rows(), solved);
    Eigen::VectorXd intercepts(solved);
    utils::interrupt::inPieces(solved, 2.0 * static_cast<double>(coef.rows()), [&](std::int64_t begin,
                                                                                  std::int64_t size) {
        auto piece = coef.middleCols(begin, size);
        piece = (out.path.middleCols(begin, size).array().colwise() * unit).matrix();
        for (const Eigen::Index j : outside)
            for (std::int64_t k = 0; k < size; ++k)
                piece(j, k) = in_units(out.path(j, begin + k), y_scale_, x_scale_(j));
        intercepts.segment(begin, size) = Eigen::VectorXd::Constant(size, y_mean_) - piece.transpose() * x_mean_;
    });
    if (const auto entry = utils::firstNonFinite(coef, n_threads_))
        refuse_overflowing_coefficient(entry->row, out.path(entry->row, entry->column), y_scale_,
                                       x_scale_(entry->row));
    lambdas_ = std::move(grid);
    dev_ratio_ = std::move(out.dev_ratio);
    n_nonconverged_ = out.n_nonconverged;
    coef_ = std::move(coef);
    intercepts_ = std::move(intercepts);
}

Eigen::MatrixXd enet_gaussian::predict_rows(const MatrixView& X, const std::vector<std::int64_t>& rows) const {
    Eigen::MatrixXd picked(static_cast<Eigen::Index>(rows.size()), X.cols());
    for (std::size_t i = 0; i < rows.size(); ++i) picked.row(static_cast<Eigen::Index>(i)) = X.row(rows[i]);
    Eigen::MatrixXd result = picked * coef_;
    result.rowwise() += intercepts_.transpose();
    return result;
}

void enet_gaussian::release_work_() {
    Xs_ = Eigen::MatrixXd();
    ys_ = Eigen::VectorXd();
}

}  // namespace zelk::ml_methods::model_selection
