// Cross-validation of the quadratic-penalty weight lambda2 of the integrated
// elastic net (ien_gaussian) over a two-dimensional grid: an ascending lambda2
// grid and, for each lambda2, the descending lambda1 grid. Each lambda2 first
// has its whole lambda1 path fitted on all rows with early stopping; how far
// that profile reaches fixes the part of the path the folds refit (without
// early stopping) and score on their held-out rows. A lambda2 is judged by the
// best mean error along its profile; the picks are the lambda2 of the smallest
// such error and the largest lambda2 within one standard error of it. Where
// the profiles ended is kept for the callers' diagnostics.
//
// Warm starts run along the lambda2 grid, on all rows and within each fold.
// Rows go to folds by fold_permutation(n, seed). Every inner fit runs under
// an Eigen thread guard with the object's thread count.
//
// A fit stops at the user's interrupt between two inner fits and two sweeps of
// one. It commits its results only when it completes: one that throws
// anywhere leaves every result of the previous fit as it was. Not for
// concurrent use.
#pragma once

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include <cstdint>
#include <string>
#include <vector>

#include "ml/ien_gaussian.h"

namespace zelk::ml_methods::model_selection {

class ienet_cv_ccd {
public:
    using MatrixView = ien_gaussian::MatrixView;
    using VectorView = ien_gaussian::VectorView;
    using SparseMatrix = ien_gaussian::SparseMatrix;

    // The group penalty of 0-based contiguous ids, one per column (checked by
    // every inner fit), or the sparse penalty K (p x p, symmetric). The thread
    // count starts at the process-wide default.
    explicit ienet_cv_ccd(Eigen::VectorXi groups);
    explicit ienet_cv_ccd(SparseMatrix K);

    void set_num_threads(int n_threads);

    // lambda1_ratio <= 0 means 0.01; dfmax_ratio <= 0 means no support cap. A
    // column of finite entries whose sum of squares about its mean overflows
    // is refused after the argument checks, before the grid's anchor
    // ("ienet_cv_ccd::fit: column <j + 1> of X has finite entries, but its
    // scale overflows ..."), unless it is constant at its own scale. The
    // grid's anchor is refused when it is not above 1e-12 in the unit of y.
    void run_cv(const MatrixView& X, const VectorView& y, std::int32_t n_folds, std::int64_t n_lambda2,
                double lambda2_ratio, std::int64_t n_lambda1, double lambda1_ratio, std::uint32_t seed,
                std::int32_t max_iter, double tol, double dfmax_ratio);

    // Refuses a grid whose storage cannot fit in memory, before any of it is
    // allocated. Every lambda_1 holds its value and, in the all-rows
    // profiles, a coefficient per column three times over (path, unscaled
    // coefficients, warm start) with its sorted value, intercept and deviance
    // ratio; every lambda_2 holds its value, best error, standard error and
    // lambda_1, and for every lambda_1 an error per fold, their mean and
    // standard error and the kept mean. n_lambda1 is sized first, so that the
    // per-lambda_2 count is formed only once it fits. who names the caller and
    // key_prefix the prefix of its keys: run_cv refuses as
    // "ienet_cv_ccd::fit: n_lambda1 = ...", a selector that reads the counts
    // from its list passes its own name and "cv_". Counts below 1 and a fold
    // count outside [2, n] are left to run_cv's own refusals.
    static void require_grid_storage(std::int64_t n, std::int64_t p, std::int32_t n_folds, std::int64_t n_lambda2,
                                     std::int64_t n_lambda1, const std::string& who, const std::string& key_prefix);

    // Results of the last successful fit; each refused before the first.
    const Eigen::VectorXd& lambda2s() const;
    const Eigen::VectorXd& lambda1s() const;
    const Eigen::VectorXd& best_cv() const;
    const Eigen::VectorXd& best_se() const;
    const Eigen::VectorXd& best_lambda1() const;
    // Mean held-out squared error, lambda2 x lambda1; beyond a profile its
    // last solved value.
    const Eigen::MatrixXd& cv_errors() const;
    const Eigen::VectorXi& profile_length() const;
    std::int64_t index_min() const;
    std::int64_t index_1se() const;
    std::int64_t n_profile_at_edge() const;
    const std::vector<char>& profile_at_edge() const;
    const std::vector<char>& profile_at_support_cap() const;
    // -1 for none.
    std::int64_t support_cap() const;
    double dfmax_ratio() const;
    // No support cap, or one of at least p.
    bool low_dimensional() const;
    bool fitted() const { return fitted_; }

private:
    struct Results {
        Eigen::VectorXd lambda2s;
        Eigen::VectorXd lambda1s;
        Eigen::VectorXd best_cv;
        Eigen::VectorXd best_se;
        Eigen::VectorXd best_lambda1;
        Eigen::MatrixXd cv_errors;
        Eigen::VectorXi profile_length;
        std::int64_t index_min = 0;
        std::int64_t index_1se = 0;
        std::int64_t n_profile_at_edge = 0;
        std::vector<char> profile_at_edge;
        std::vector<char> profile_at_support_cap;
        std::int64_t support_cap = -1;
        double dfmax_ratio = 0.0;
        bool low_dimensional = true;
    };

    // One inner fit, set up with this object's penalty and threads; warm is
    // the previous path or null.
    void fit_one_(ien_gaussian& model, const MatrixView& X, const VectorView& y, double lambda2,
                  const VectorView& lambda1s, const Eigen::MatrixXd* warm, std::int32_t max_iter, double tol,
                  double min_rel_dev_change, double max_dev_ratio, std::int64_t dfmax) const;
    void ensure_fitted_() const;

    std::int32_t n_threads_;
    bool fitted_ = false;
    bool use_groups_;
    Eigen::VectorXi groups_;
    SparseMatrix K_;
    Results r_;
};

}  // namespace zelk::ml_methods::model_selection
