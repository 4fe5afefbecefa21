// Gaussian integrated elastic net along a descending lambda1 grid at one
// lambda2:
//   minimize (1/2) |yc - Xs b|^2 + lambda1 |b|_1 + (lambda2 / 2) b' Q b
// on centred columns of unit L2 norm (Xs) and the centred y (yc), where Q is
// either the group matrix of a grouping of the columns (each group adds the
// square of the sum of its coefficients over the group size) or a sparse
// symmetric matrix K. Cyclic coordinate descent with full sweeps alternating
// with sweeps over the non-zero coefficients; the residual and the coupling
// state (group sums, or K b) are kept incrementally. The path stops early when
// the explained deviance saturates or the support grows past dfmax.
//
// Use: a penalty setup, preprocess, optionally a warm start, solve, then the
// results. The object owns every array it reads after preprocess. A solve
// stops at the user's interrupt between two sweeps and leaves the results in
// no defined state: the object is fit only to be solved again. Not for
// concurrent use; it holds no thread guard: its caller does.
#pragma once

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include <cstdint>

namespace zelk::ml_methods::model_selection {

// A column is constant when its L2 norm about its mean is not above this
// many of its units (the unit of the column as given): it keeps that unit as
// its scale.
inline constexpr double kConstantNorm = 1e-10;

class ien_gaussian {
public:
    using MatrixView = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
    using VectorView = Eigen::Ref<const Eigen::VectorXd>;
    using SparseMatrix = Eigen::SparseMatrix<double>;

    // Thread count: the process-wide default.
    ien_gaussian();

    void set_num_threads(int n_threads);
    std::int32_t num_threads() const { return n_threads_; }

    // The input checks of a fit, before anything is set up.
    static void validate(const MatrixView& X, const VectorView& y, double lambda2, const VectorView& lambda1_grid);

    // 0-based contiguous group ids, one per column of X.
    void setup_group_penalty(const Eigen::VectorXi& groups, std::int64_t p);
    // A p x p matrix the caller supplies symmetric; only its diagonal is
    // checked for negative entries.
    void setup_sparse_penalty(const SparseMatrix& K, std::int64_t p);

    void preprocess(const MatrixView& X, const VectorView& y);

    // Starting coefficients on the path_ scale, p x k with k >= 1: column
    // min(l, k - 1) seeds the l-th lambda1 of the next solve. The matrix must
    // outlive that solve, which consumes the setting.
    void set_warm_start(const Eigen::MatrixXd& start) { warm_start_ = &start; }

    // Early stopping by deviance is on when min_rel_dev_change > 0 or
    // max_dev_ratio < 1; dfmax < 0 means no support limit.
    void solve(double lambda2, const VectorView& lambda1_grid, std::int32_t max_iter, double tol,
               double min_rel_dev_change, double max_dev_ratio, std::int64_t dfmax);

    // Results of the last solve, one column or entry per lambda1 (the whole
    // grid; after an early stop later columns repeat the last solved one).
    const Eigen::VectorXd& lambdas() const { return lambdas_; }
    // Coefficients in the units of X and y.
    const Eigen::MatrixXd& coef() const { return coef_; }
    // Coefficients of the standardized columns, in the units of y.
    const Eigen::MatrixXd& path() const { return path_; }
    const Eigen::VectorXd& intercepts() const { return intercepts_; }
    const Eigen::VectorXd& dev_ratio() const { return dev_ratio_; }
    const Eigen::VectorXi& iterations() const { return iterations_; }
    std::int64_t n_fitted() const { return n_fitted_; }
    std::int32_t total_iterations() const { return total_iterations_; }
    std::int32_t n_nonconverged() const { return n_nonconverged_; }
    bool dfmax_reached() const { return dfmax_reached_; }

    const Eigen::VectorXd& x_mean() const { return x_mean_; }
    const Eigen::VectorXd& x_norm() const { return x_norm_; }
    double y_mean() const { return y_mean_; }
    double y_scale() const { return y_scale_; }

private:
    class Coordinates;

    std::int32_t n_threads_;
    std::int64_t n_ = 0;
    std::int64_t p_ = 0;
    Eigen::MatrixXd Xs_;
    Eigen::VectorXd ys_;
    Eigen::VectorXd x_mean_;
    Eigen::VectorXd x_norm_;
    double y_mean_ = 0.0;
    double y_scale_ = 1.0;
    bool use_groups_ = true;
    Eigen::VectorXi group_ids_;
    Eigen::VectorXd inv_group_size_;
    SparseMatrix K_;
    Eigen::VectorXd K_diag_;
    Eigen::VectorXd lambdas_;
    Eigen::MatrixXd coef_;
    Eigen::MatrixXd path_;
    Eigen::VectorXd intercepts_;
    Eigen::VectorXd dev_ratio_;
    Eigen::VectorXi iterations_;
    std::int64_t n_fitted_ = 0;
    std::int32_t total_iterations_ = 0;
    std::int32_t n_nonconverged_ = 0;
    bool dfmax_reached_ = false;
    const Eigen::MatrixXd* warm_start_ = nullptr;
};

}  // namespace zelk::ml_methods::model_selection
