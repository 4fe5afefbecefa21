// The raw route of enet_gaussian: the path on the caller's X without a
// standardized copy, optionally with 0/1 row weights. Column j stands for
// (X_j - x_mean_j) / x_scale_j; the residual is kept as a stored r plus a
// pending shift delta common to every row, so that the centring part of an
// update costs O(1) instead of a pass, and rho tracks the weighted sum of the
// stored r for the same reason.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ml/data_units.h"
#include "ml/enet_gaussian.h"
#include "ml/enet_path.h"
#include "utils/openmp_budget.h"

namespace zelk::ml_methods::model_selection {

namespace {

// The bound that lets sweeps skip columns held at zero needs the rounding of
// these products. Over the weighted rows (weights w >= 0, h their sum, |.|
// the weighted length), with R = r + delta the residual represented, the
// exact product of column j is
//   s_j G_j = sum w (x_j - mu_j) R
//           = raw_j + delta x_sum_j - (delta h + rho) mu_j - delta e_j + mu_j e_rho,
// e_j and e_rho the errors of the computed x_sum_j and of the kept rho. By
// Cauchy-Schwarz |x_sum_j|, h |mu_j| <= sqrt(h) |x_j| and |sum w r| <=
// sqrt(h) |r|, where |x_j| / s_j <= norm_j + sqrt(h) |mu_j| / s_j (the raw
// length) and |r| <= reach + sqrt(h) |delta|. So the rounding of every term
// in dot(), and delta e_j, stays within six gamma_n of
// raw length x (reach + sqrt(h) |delta|), and e_rho adds 2 |mu_j| / s_j |e_rho|.
// This is where the centring costs: a column whose mean is large against its
// scale is skipped only further inside the threshold.
//   e_rho is the rounding of the sum at the last flush (gamma_n sqrt(h) |r|)
// plus what each update adds since: the rounding of rho's own step, e times
// e_k, and the roundings of the stored r's entries summed over the weighted
// rows (rho_drift_).
//   An update moves R by d times the standardized column, up to the roundings
// of e = d / s_k, of each entry of r (u |e x_k| + 2 u |r'|) and of delta
// (u |mu_k e| + 2 u |delta'|, on every weighted row).
//   A negative or NaN weight breaks Cauchy-Schwarz: such a fit skips nothing.
class RawColumns {
public:
    RawColumns(const enet_gaussian::MatrixView& X, const enet_gaussian::VectorView* mask, double h,
               const Eigen::VectorXd& ys, const Eigen::VectorXd& x_sum, const Eigen::VectorXd& x_mean,
               const Eigen::VectorXd& x_scale, const Eigen::VectorXd& x_msq)
        : X_(X), w_(mask), h_(h), x_sum_(x_sum), x_mean_(x_mean), x_scale_(x_scale), x_msq_(x_msq), r_(ys),
          offset_(x_mean.cwiseAbs().cwiseQuotient(x_scale)), room_(detail::rounding_room(X.rows())),
          sqrt_h_(std::sqrt(h)),
          bounded_(!mask || (mask->array() >= 0.0).all()) {
        rho_ = weighted_sum(r_);
    }

    std::int64_t p() const { return X_.cols(); }
    double m() const { return h_; }
    double xsq(std::int64_t j) const { return x_msq_(j); }

    double dot(std::int64_t j) const {
        const double raw = w_ ? X_.col(j).cwiseProduct(*w_).dot(r_) : X_.col(j).dot(r_);
        return (x_sum_(j) * delta_ + raw - (delta_ * h_ + rho_) * x_mean_(j)) / x_scale_(j);
    }

    double update(std::int64_t j, double d, double norm, double reach) {
        const double e = d / x_scale_(j);
        r_.noalias() -= e * X_.col(j);
        delta_ += x_mean_(j) * e;
        rho_ -= e * x_sum_(j);
        const double raw = raw_length(j, norm);
        const double shift = std::abs(delta_) * sqrt_h_;
        const double distance = std::abs(d) * (norm + room_ * (norm + raw)) + room_ * (reach + 2.0 * shift);
        rho_drift_ += room_ * (sqrt_h_ * (std::abs(d) * raw + reach + distance + shift) + std::abs(rho_));
        return distance;
    }

    void flush() {
        if (delta_ != 0.0) {
            r_.array() += delta_;
            delta_ = 0.0;
        }
        rho_ = weighted_sum(r_);
        rho_drift_ = 0.0;
    }

    double rss() const { return w_ ? r_.cwiseAbs2().dot(*w_) : r_.squaredNorm(); }

    bool bounded() const { return bounded_; }
    double room() const { return room_; }
    double dot_error(std::int64_t j, double norm, double reach) const {
        return room_ * raw_length(j, norm) * (reach + std::abs(delta_) * sqrt_h_) +
               2.0 * offset_(j) * (room_ * sqrt_h_ * reach + rho_drift_);
    }

private:
    double weighted_sum(const Eigen::VectorXd& v) const { return w_ ? v.dot(*w_) : v.sum(); }
    // The raw column's length over the weighted rows, in units of its scale.
    double raw_length(std::int64_t j, double norm) const { return norm + sqrt_h_ * offset_(j); }

    const enet_gaussian::MatrixView& X_;
    const enet_gaussian::VectorView* w_;
    double h_;
    const Eigen::VectorXd& x_sum_;
    const Eigen::VectorXd& x_mean_;
    const Eigen::VectorXd& x_scale_;
    const Eigen::VectorXd& x_msq_;
    Eigen::VectorXd r_;
    double delta_ = 0.0;
    double rho_ = 0.0;
    // |mean| / scale per column.
    Eigen::VectorXd offset_;
    double room_;
    double sqrt_h_;
    bool bounded_;
    // A bound on how far rho has drifted from the weighted sum of r since
    // the last flush.
    double rho_drift_ = 0.0;
};

}  // namespace

void enet_gaussian::fit_masked(const MatrixView& X, const VectorView& y, const VectorView& mask,
                               const VectorView& lambda_grid, double alpha, bool standardize, bool fit_intercept,
                               bool strong_rules, std::int32_t max_iter, double tol) {
    const utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    validate_inputs(X, y, alpha);
    check_given_grid_(lambda_grid, X.cols(), "fit_masked");
    fit_raw_(X, y, &mask, &lambda_grid, alpha, 0, -1.0, standardize, fit_intercept, strong_rules, max_iter, tol,
             false);
}

void enet_gaussian::fit_raw_(const MatrixView& X, const VectorView& y, const VectorView* mask,
                             const VectorView* lambda_grid, double alpha, std::int64_t n_lambda,
                             double lambda_min_ratio, bool standardize, bool fit_intercept, bool strong_rules,
                             std::int32_t max_iter, double tol, bool early_stop) {
    const detail::OnExit release([this] { release_work_(); });

    n_ = X.rows();
    p_ = X.cols();
    if (mask && mask->size() != n_) throw std::invalid_argument("enet_gaussian::fit_masked: mask length != n");
    const double h = mask ? mask->sum() : static_cast<double>(n_);
    // Written so that a NaN weight sum is refused too.
    if (!(h >= 2.0)) throw std::invalid_argument("enet_gaussian: fewer than 2 training rows");

    // Each column's weighted mean square about its centre, in its own unit
    // over the weighted rows.
    x_sum_.resize(p_);
    x_mean_.resize(p_);
    x_msq_.resize(p_);
    Eigen::VectorXd unit(p_), mean_square(p_), spread(p_);
    for (std::int64_t j = 0; j < p_; ++j) {
        const auto col = X.col(j);
        x_sum_(j) = mask ? col.dot(*mask) : col.sum();
        x_mean_(j) = fit_intercept ? x_sum_(j) / h : 0.0;
        unit(j) = detail::unit_over(col, mask, h);
        const auto centred_sq = ((col.array() - x_mean_(j)) / unit(j)).square();
        mean_square(j) = (mask ? (centred_sq * mask->array()).sum() : centred_sq.sum()) / h;
        spread(j) = unit(j) * std::sqrt(mean_square(j));
    }
    scale_columns_(spread, unit, standardize);
    for (std::int64_t j = 0; j < p_; ++j) {
        const double ratio = x_scale_(j) / unit(j);
        x_msq_(j) = mean_square(j) / (ratio * ratio);
    }

    y_mean_ = fit_intercept ? (mask ? y.dot(*mask) : y.sum()) / h : 0.0;
    ys_ = (y.array() - y_mean_).matrix();
    if (mask) ys_.array() *= mask->array();
    const double y_unit = detail::unit_over(y, mask, h);
    scale_response_(detail::root_mean_square_in(ys_, y_unit, h), y_unit);
    if (y_scale_ != 1.0) ys_ /= y_scale_;

    Eigen::VectorXd grid;
    if (lambda_grid) {
        grid = detail::sorted_descending(*lambda_grid);
    } else {
        // The standardized columns' inner products with the standardized y.
        const double S = ys_.sum();
        Eigen::VectorXd c(p_);
        for (std::int64_t j = 0; j < p_; ++j) {
            const double raw = mask ? X.col(j).cwiseProduct(*mask).dot(ys_) : X.col(j).dot(ys_);
            c(j) = (raw - x_mean_(j) * S) / x_scale_(j);
        }
        grid = generated_grid_(c, x_msq_, h, alpha, lambda_min_ratio, n_lambda);
    }
    solve_raw_(X, mask, h, std::move(grid), alpha, strong_rules, max_iter, tol, early_stop);
}

void enet_gaussian::solve_raw_(const MatrixView& X, const VectorView* mask, double h, Eigen::VectorXd grid,
                               double alpha, bool strong_rules, std::int32_t max_iter, double tol, bool early_stop) {
    RawColumns cols(X, mask, h, ys_, x_sum_, x_mean_, x_scale_, x_msq_);
    detail::PathOutcome out =
        detail::run_path(cols, grid, y_scale_, {alpha, strong_rules, max_iter, tol, early_stop, column_exponent_});
    finish_path_(std::move(grid), out);
}

}  // namespace zelk::ml_methods::model_selection
