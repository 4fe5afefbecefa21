// Gaussian elastic net by cyclic coordinate descent along a descending penalty
// grid: least squares of y on X under alpha |b|_1 + (1 - alpha) / 2 |b|_2^2,
// solved on standardized data (population moments; y always scaled to unit
// SD) with warm starts, sequential strong-rule screening guarded by a KKT
// check, and, on a generated grid, an early stop once the explained deviance
// saturates. Results come back in the units of X and y.
//
// Two routes, fixed at construction:
//  - copying: a centred and scaled n x p copy of X is solved on and released
//    at the end of the fit;
//  - raw: the caller's X is read as it is and every standardized inner product
//    is formed on the fly, so no n x p array is ever allocated. It also takes
//    0/1 row weights (fit_masked), which lets cross-validation leave out a
//    fold without copying the rows it keeps.
// Both give the same grid and path up to rounding.
//
// The object keeps no reference to X or y. A fit stops at the user's interrupt
// between two sweeps. It commits its results only when it completes: one that
// is refused in its checks or interrupted leaves every result of the previous
// fit in place. Not for concurrent use: a fit sets Eigen's process-wide thread
// count for its duration.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <string>
#include <vector>

#include "utils/value_range.h"

namespace zelk::ml_methods::model_selection {

// What a fit takes: at least two rows, a mix alpha in [0, 1] and penalty
// levels of its own that are finite and at least 0.
inline constexpr zelk::utils::ValueRange kRowCounts = zelk::utils::wholeAtLeast(2);
inline constexpr zelk::utils::ValueRange kMixings = zelk::utils::closedRange(0, 1);
inline constexpr zelk::utils::ValueRange kPenaltyLevels = zelk::utils::atLeast(0);
// The smallest level of a generated grid over its largest: above 1 the grid
// would climb, and an infinite ratio puts NaN in it. 0 or below picks a
// default.
inline constexpr zelk::utils::ValueRange kEnetLambdaRatios = zelk::utils::atMost(1);

namespace detail {
struct PathOutcome;
}

class enet_gaussian {
public:
    // Column-major X with any outer stride: R matrices, memory-mapped
    // matrices and blocks of either.
    using MatrixView = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
    using VectorView = Eigen::Ref<const Eigen::VectorXd>;

    enet_gaussian(bool use_raw, int n_threads);

    void set_num_threads(int n_threads);
    std::int32_t num_threads() const { return n_threads_; }

    // Generated grid of n_lambda levels from the anchor (the smallest penalty
    // at which every coefficient is 0) down to lambda_min_ratio times it; a
    // ratio <= 0 means 0.01 when n < p, else 1e-4. Early stop on. X and y
    // must be finite: other data leave the grid no anchor. Both fits refuse a
    // column of X or a y whose scale overflows, and a y whose scale
    // underflows (require_measurable_data_), and every fit a path whose
    // coefficient overflows in the units of X and y (finish_path_).
    void fit(const MatrixView& X, const VectorView& y, double alpha, std::int64_t n_lambda,
             double lambda_min_ratio, bool standardize, bool fit_intercept, bool strong_rules,
             std::int32_t max_iter, double tol);

    // Given grid, solved in full in descending order. Grid values must be
    // finite and >= 0; a zero level is unpenalised least squares. X and y
    // must be finite: other data are refused as a generated grid refuses them,
    // for want of an anchor.
    void fit(const MatrixView& X, const VectorView& y, const VectorView& lambda_grid, double alpha,
             bool standardize, bool fit_intercept, bool strong_rules, std::int32_t max_iter, double tol);

    // As the given-grid fit, on the copying route whatever the object's
    // route, adopting X's storage as the standardized copy. Holds no thread
    // guard: its caller does.
    void fit_owned(Eigen::MatrixXd&& X, const VectorView& y, const VectorView& lambda_grid, double alpha,
                   bool standardize, bool fit_intercept, bool strong_rules, std::int32_t max_iter, double tol);

    // Given grid with row weights meant to be 0 (row left out) or 1, always
    // on the raw route. Every row of X counts for the n >= 2 check; the
    // weights must sum to at least 2.
    void fit_masked(const MatrixView& X, const VectorView& y, const VectorView& mask,
                    const VectorView& lambda_grid, double alpha, bool standardize, bool fit_intercept,
                    bool strong_rules, std::int32_t max_iter, double tol);

    // Predictions of the given rows of X (p columns, indices in range; not
    // verified) at every solved level: rows.size() x L.
    Eigen::MatrixXd predict_rows(const MatrixView& X, const std::vector<std::int64_t>& rows) const;

    static void validate_inputs(const MatrixView& X, const VectorView& y, double alpha);
    static Eigen::VectorXd make_log_grid(double hi, double lo, std::int64_t n);

    // p x L, one column per level of get_lambdas(); empty before a fit.
    const Eigen::MatrixXd& get_coef() const { return coef_; }
    const Eigen::VectorXd& get_intercepts() const { return intercepts_; }
    const Eigen::VectorXd& get_lambdas() const { return lambdas_; }
    const Eigen::VectorXd& get_dev_ratio() const { return dev_ratio_; }
    // Whether every sweep run of the last fit met tol; false before a fit,
    // which has no run to vouch for.
    bool converged() const { return lambdas_.size() > 0 && n_nonconverged_ == 0; }
    // Sweep runs of the last fit that hit max_iter; a level whose KKT check
    // reopens it can count more than once.
    std::int32_t n_nonconverged() const { return n_nonconverged_; }

private:
    void preprocess(const MatrixView& X, const VectorView& y, bool standardize, bool fit_intercept);
    void preprocess_owned(Eigen::MatrixXd&& X, const VectorView& y, bool standardize, bool fit_intercept);
    // x_unit: the unit of each column of X as given.
    void finish_preprocess(const VectorView& y, const Eigen::VectorXd& x_unit, bool standardize, bool fit_intercept);
    // y's unit and scale from its spread about its centre: the spread, or
    // the unit for a y constant at its own scale.
    void scale_response_(double spread, double unit);
    // x_scale_ and column_exponent_ from each column's spread about its
    // centre and its unit. A column constant at its own scale is divided by
    // its unit, which leaves its residue far below the negligible mean
    // square; the others by their spread when standardized, else by W, the
    // unit of the centred entries of them all.
    void scale_columns_(const Eigen::VectorXd& spread, const Eigen::VectorXd& unit, bool standardize);
    // Solve the path over grid (descending) and commit it as the results.
    void solve(Eigen::VectorXd grid, double alpha, bool strong_rules, std::int32_t max_iter, double tol,
               bool early_stop);

    void fit_raw_(const MatrixView& X, const VectorView& y, const VectorView* mask, const VectorView* lambda_grid,
                  double alpha, std::int64_t n_lambda, double lambda_min_ratio, bool standardize,
                  bool fit_intercept, bool strong_rules, std::int32_t max_iter, double tol, bool early_stop);
    void solve_raw_(const MatrixView& X, const VectorView* mask, double h, Eigen::VectorXd grid, double alpha,
                    bool strong_rules, std::int32_t max_iter, double tol, bool early_stop);

    // Refuses an empty given grid, a value that is negative or not finite
    // (a negative level would zero or flip the sign of a coordinate's
    // denominator), and a grid whose path over p columns cannot fit in
    // memory (require_path_storage_); method names the entry point in the
    // message.
    static void check_given_grid_(const VectorView& lambda_grid, std::int64_t p, const char* method);
    // Refuses X or y with an entry that is NaN or infinite, in the words of a
    // degenerate anchor.
    static void require_finite_data_(const MatrixView& X, const VectorView& y);
    // Refuses, before anything is computed, a column of X or a y of finite
    // entries whose sum of squares about its centre (the mean with
    // fit_intercept, else 0) overflows, and a y whose sum underflows (falls
    // below the smallest normal double), unless it is constant at its own
    // scale, in scalable_columns' words.
    void require_measurable_data_(const MatrixView& X, const VectorView& y, bool fit_intercept) const;
    // The generated grid from c, the inner products of the working columns
    // with the standardized y over m training rows, taken over the columns
    // whose mean square xsq is not negligible; or the refusal of a
    // degenerate anchor (no columns, not above 1e-12 in the units of y and
    // of the working columns, not finite).
    Eigen::VectorXd generated_grid_(const Eigen::VectorXd& c, const Eigen::VectorXd& xsq, double m, double alpha,
                                    double lambda_min_ratio, std::int64_t n_lambda) const;
    // Refuses a grid of `levels` levels whose path over p columns cannot fit
    // in memory, before any of it is allocated: every level holds a
    // coefficient and a solver value per column, its penalty, intercept and
    // deviance ratio. The sentence is "<subject> needs <bytes> bytes of
    // per-penalty storage (<levels_name> x (2 p + 3) doubles), more than
    // ...; <remedy>." A count below 1 is make_log_grid's to refuse.
    static void require_path_storage_(std::int64_t levels, std::int64_t p, const std::string& subject,
                                      const std::string& levels_name, const std::string& remedy);
    // Replaces every result by the solved part of the path, in the units of X
    // and y; refuses, keeping the previous results, a path with a coefficient
    // that overflows in those units (a tiny column beside a large y).
    void finish_path_(Eigen::VectorXd grid, detail::PathOutcome& out);
    void release_work_();

    std::int32_t n_threads_ = 1;
    std::int64_t n_ = 0;
    std::int64_t p_ = 0;
    Eigen::MatrixXd Xs_;
    Eigen::VectorXd ys_;
    Eigen::VectorXd x_mean_;
    Eigen::VectorXd x_scale_;
    double y_mean_ = 0.0;
    double y_scale_ = 1.0;
    // The unit of y over the fitted rows, and the exponent of the working
    // columns' unit W = 2^column_exponent_ (0 when standardized), in which
    // the path reads its fixed thresholds.
    double y_unit_ = 1.0;
    int column_exponent_ = 0;
    Eigen::VectorXd lambdas_;
    Eigen::MatrixXd coef_;
    Eigen::VectorXd intercepts_;
    Eigen::VectorXd dev_ratio_;
    std::int32_t n_nonconverged_ = 0;
    bool use_raw_ = false;
    Eigen::VectorXd x_sum_;
    Eigen::VectorXd x_msq_;
};

}  // namespace zelk::ml_methods::model_selection
