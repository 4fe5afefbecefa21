// K-fold cross-validation of the weight lambda of a quadratic penalty
// lambda * b'Kb on standardized columns (the column rule of ridge_cv_svd),
// K either a sparse symmetric positive semidefinite p x p matrix or the
// penalty of a grouping of the columns (the squared group sums over the group
// sizes). The coefficients are split as b = P a + C c: P spans the penalized
// directions, scaled so that the penalty is |a|^2, and C is an orthonormal
// basis of the penalty's null space (the contrasts). Every fit profiles the
// contrast block out (a ridge of weight eps on it), so that each lambda of the
// grid is one ridge regression on the profiled penalized block; all lambdas of
// a fold come from one thin SVD of each block.
//
// When the contrast block alone has at least as many columns as the smallest
// training set has rows it interpolates the folds: the fit still completes
// (with eps = 0.001 when eps is automatic) and says so through
// contrast_interpolates(); the pick is then not to be trusted.
//
// Rows go to folds by fold_permutation(n, seed), as in ridge_cv_svd. A fit
// stops at the user's interrupt between two folds. It commits its results
// only when it completes: one that throws anywhere leaves
// every result of the previous fit as it was (the bases excepted, which every
// fit rebuilds). Not for concurrent use.
#pragma once

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include <cstdint>
#include <string>

namespace zelk::ml_methods::model_selection {

class tikhonov_cv_svd {
public:
    using MatrixView = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
    using VectorView = Eigen::Ref<const Eigen::VectorXd>;
    using SparseMatrix = Eigen::SparseMatrix<double>;

    // Thread count: the process-wide default.
    tikhonov_cv_svd();

    void set_num_threads(int n_threads);

    // eps < 0 (or NaN): automatic, 0.001 when the contrast block interpolates
    // the folds and 0 otherwise. A column of finite entries whose raw sum of
    // squares overflows is refused after the argument checks, before the basis
    // is built ("tikhonov_cv_svd::fit: column <j + 1> of X has finite
    // entries, but its scale overflows ...").
    void fit(const MatrixView& X, const VectorView& y, const Eigen::VectorXi& groups, std::int32_t n_folds,
             std::int64_t n_lambda, double lambda_ratio, std::uint32_t seed, double eps);
    void fit(const MatrixView& X, const VectorView& y, const SparseMatrix& K, std::int32_t n_folds,
             std::int64_t n_lambda, double lambda_ratio, std::uint32_t seed, double eps);

    // The bases of a fit: 0-based contiguous group ids, one per column, or K
    // (p x p, symmetric, positive semidefinite).
    void build_group_basis(const Eigen::VectorXi& groups, std::int64_t p);
    void build_general_basis(const SparseMatrix& K, std::int64_t p);

    // Fold errors (lambdas x folds) into the mean, its standard error and the
    // picks: the first strict minimum, and the largest lambda within one
    // standard error of it on the grid that lambda_ratio made.
    void aggregate_and_select(const Eigen::MatrixXd& errors, std::int32_t n_folds, double lambda_ratio);

    // The penalties at the two picks; refused before a fit.
    double lambda_min() const;
    double lambda_1se() const;

    // No fit check: 0, false or empty before a fit.
    std::int64_t index_min() const { return index_min_; }
    std::int64_t index_1se() const { return index_1se_; }
    const Eigen::VectorXd& get_lambdas() const { return lambdas_; }
    const Eigen::VectorXd& get_cv_errors() const { return cv_errors_; }
    // Standard error of the mean over the folds, not their spread.
    const Eigen::VectorXd& get_cv_std() const { return cv_std_; }
    bool contrast_interpolates() const { return contrast_interpolates_; }
    // Whether `contrasts` unpenalized directions interpolate the smallest
    // training set of n rows split into n_folds: the rule a fit reports
    // through contrast_interpolates(), for a caller that knows the count
    // before it fits.
    static bool contrasts_interpolate(std::int64_t contrasts, std::int64_t n, std::int32_t n_folds) {
        return contrasts >= n - (n + n_folds - 1) / n_folds;
    }
    double contrast_eps() const { return contrast_eps_; }
    const Eigen::MatrixXd& penalized_basis() const { return penalized_basis_; }
    const Eigen::MatrixXd& contrast_basis() const { return contrast_basis_; }
    std::int64_t penalized_dimension() const { return M_; }
    bool fitted() const { return fitted_; }

private:
    struct Projection {
        Eigen::MatrixXd A;  // standardized rows times the penalized basis
        Eigen::MatrixXd Z;  // ... times the contrast basis
        Eigen::VectorXd y_c;
        double y_mean = 0.0;
        Eigen::MatrixXd A_held_out;  // held-out rows, standardized as the others
        Eigen::MatrixXd Z_held_out;
    };

    void check_fit_arguments_(const MatrixView& X, const VectorView& y, std::int32_t n_folds,
                              std::int64_t n_lambda, double lambda_ratio) const;
    Projection standardize_and_project_(const Eigen::Ref<const Eigen::MatrixXd>& X, const Eigen::VectorXd& y,
                                        const Eigen::MatrixXd* held_out) const;
    void run_cv_(const MatrixView& X, const VectorView& y, std::int32_t n_folds, std::int64_t n_lambda,
                 double lambda_ratio, std::uint32_t seed, double eps);

    bool fitted_ = false;
    std::int64_t p_ = 0;
    std::int64_t M_ = 0;
    std::int32_t n_threads_;
    Eigen::MatrixXd penalized_basis_;
    Eigen::MatrixXd contrast_basis_;
    double contrast_eps_ = 0.0;
    bool contrast_interpolates_ = false;
    Eigen::VectorXd lambdas_;
    Eigen::VectorXd cv_errors_;
    Eigen::VectorXd cv_std_;
    std::int64_t index_min_ = 0;
    std::int64_t index_1se_ = 0;
};

}  // namespace zelk::ml_methods::model_selection
