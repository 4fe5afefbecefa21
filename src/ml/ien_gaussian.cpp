/*
 * Fits the path on standardized data and converts it back at the end. preprocess centres and
 * scales X and y, a setup call stores the penalty, and solve walks the descending grid with one
 * Coordinates object, whose coefficients carry over from one lambda1 to the next unless a warm
 * start replaces them. Coordinates keeps the residual and the coupling in step with the
 * coefficients, so an update need not recompute them. The setup and preprocess must both come
 * before solve and agree on the number of columns.
 */
#include "ml/ien_gaussian.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "ml/data_units.h"
#include "ml/enet_path.h"
#include "utils/binary_scale.h"
#include "utils/interrupt.h"
#include "utils/interrupt_pieces.h"
#include "utils/openmp_budget.h"

namespace zelk::ml_methods::model_selection {

namespace bs = zelk::utils::binary_scale;

// The working state of one solve: coefficients b on the scale of ys_, the
// residual ys_ - Xs b and the coupling of each coefficient to the others
// through Q (the group sums, or K b).
class ien_gaussian::Coordinates {
public:
    // Zero coefficients, residual ys_ and zero coupling agree with each other, so sweeps can begin
    // without reset. m is held by reference: its standardized arrays and penalty must not change
    // while this object is in use.
    Coordinates(const ien_gaussian& m, double lambda2)
        : m_(m),
          lambda2_(lambda2),
          xsq_(m.Xs_.colwise().squaredNorm().transpose()),
          b_(Eigen::VectorXd::Zero(m.p_)),
          r_(m.ys_),
          coupling_(Eigen::VectorXd::Zero(m.use_groups_ ? m.inv_group_size_.size() : m.p_)) {}

    // Starts from the given coefficients: residual and coupling recomputed.
    void reset(const Eigen::VectorXd& b) {
        b_ = b;
        r_ = m_.ys_;
        for (std::int64_t j = 0; j < m_.p_; ++j)
            if (b_(j) != 0.0) r_.noalias() -= b_(j) * m_.Xs_.col(j);
        if (m_.use_groups_) {
            coupling_.setZero();
            for (std::int64_t j = 0; j < m_.p_; ++j) coupling_(m_.group_ids_(j)) += b_(j);
        } else {
            coupling_ = m_.K_ * b_;
        }
    }

    // One coordinate update at working weight t; the change it made, in
    // units of the residual.
    double update(std::int64_t j, double t) {
        const double bj = b_(j);
        // The residual already has column j's share taken out, so adding xsq_(j) * bj gives the
        // product with the residual that leaves j out of the fit.
        double z = m_.Xs_.col(j).dot(r_) + xsq_(j) * bj;
        double q_jj;
        if (m_.use_groups_) {
            const int g = m_.group_ids_(j);
            q_jj = m_.inv_group_size_(g);
            // The sum of the group's other members over the group size: in a group of 4 with sum 5
            // and bj = 2 this takes off lambda2 * 0.25 * 3.
            z -= lambda2_ * q_jj * (coupling_(g) - bj);
        } else {
            q_jj = m_.K_diag_(j);
            z -= lambda2_ * (coupling_(j) - q_jj * bj);
        }
        // Soft threshold: with t = 1, z = 3 gives 2, z = -3 gives -2 and z = 0.5 gives exactly 0,
        // which is what keeps the support sparse.
        const double shrunk = z > t ? z - t : (z < -t ? z + t : 0.0);
        const double denominator = xsq_(j) + lambda2_ * q_jj;
        // A column constant on the fitted rows with no quadratic penalty of
        // its own has no curvature: it stays at 0 instead of turning into
        // 0/0, which would spread NaN along the whole path.
        const double b_new = denominator > 0.0 ? shrunk / denominator : 0.0;
        const double d = b_new - bj;
        if (d == 0.0) return 0.0;
        // Residual, coefficient and coupling must move by the same d; if one were missed, later
        // updates would work from a state that no longer matches b_.
        r_.noalias() -= d * m_.Xs_.col(j);
        b_(j) = b_new;
        if (m_.use_groups_) {
            coupling_(m_.group_ids_(j)) += d;
        } else {
            for (SparseMatrix::InnerIterator it(m_.K_, j); it; ++it) coupling_(it.row()) += d * it.value();
        }
        // This is the L2 norm of the change in the residual, which makes steps comparable between
        // columns of different norm.
        return std::abs(d) * std::sqrt(xsq_(j));
    }

    const Eigen::VectorXd& b() const { return b_; }
    double rss() const { return r_.squaredNorm(); }

private:
    const ien_gaussian& m_;
    double lambda2_;
    Eigen::VectorXd xsq_;
    Eigen::VectorXd b_;
    Eigen::VectorXd r_;
    Eigen::VectorXd coupling_;
};

ien_gaussian::ien_gaussian() : n_threads_(utils::openmp::detail::default_threads().load()) {}

void ien_gaussian::set_num_threads(int n_threads) {
    utils::openmp::requireThreadCount(n_threads, "ien_gaussian::set_num_threads");
    n_threads_ = n_threads;
}

void ien_gaussian::validate(const MatrixView& X, const VectorView& y, double lambda2, const VectorView& lambda1_grid) {
    if (X.rows() != y.size()) throw std::invalid_argument("ien_gaussian: X.rows() != y.size()");
    if (X.rows() < 2) throw std::invalid_argument("ien_gaussian: need n >= 2");
    if (!(lambda2 >= 0.0)) throw std::invalid_argument("ien_gaussian: lambda2 must be >= 0");
    if (lambda1_grid.size() == 0) throw std::invalid_argument("ien_gaussian: lambda1_grid is empty");
    // Any value not above 0 (NaN included) is refused, not only the smallest.
    if (!(lambda1_grid.array() > 0.0).all())
        throw std::invalid_argument(
            "ien_gaussian: lambda1 values must be > 0 (the lambda1 = 0 backbone is ill-posed for p > n; see "
            "tikhonov_cv_svd)");
}

void ien_gaussian::setup_group_penalty(const Eigen::VectorXi& groups, std::int64_t p) {
    if (groups.size() != p) throw std::invalid_argument("ien_gaussian: groups.size() != X.cols()");
    // Ids 0, 0, 2 give G = 3 and are refused below, because id 1 has no column and its size of 0
    // would become a divisor.
    const std::int64_t G = groups.size() ? static_cast<std::int64_t>(groups.maxCoeff()) + 1 : 0;
    if (G <= 0) throw std::invalid_argument("ien_gaussian: empty grouping");
    std::vector<std::int64_t> count(static_cast<std::size_t>(G), 0);
    for (Eigen::Index j = 0; j < groups.size(); ++j) {
        if (groups(j) < 0) throw std::invalid_argument("ien_gaussian: group ids must be 0-based contiguous");
        ++count[groups(j)];
    }
    Eigen::VectorXd inv_size(G);
    for (std::int64_t g = 0; g < G; ++g) {
        if (count[g] == 0)
            throw std::invalid_argument(
                "ien_gaussian: group ids must be 0-based contiguous (empty group id encountered)");
        inv_size(g) = 1.0 / static_cast<double>(count[g]);
    }
    // Stored only once the checks have passed, so a refused grouping leaves the earlier penalty in
    // place.
    use_groups_ = true;
    group_ids_ = groups;
    inv_group_size_ = std::move(inv_size);
}

void ien_gaussian::setup_sparse_penalty(const SparseMatrix& K, std::int64_t p) {
    if (K.rows() != p || K.cols() != p)
        throw std::invalid_argument("ien_gaussian: K must be p x p, p being the number of columns of X");
    use_groups_ = false;
    K_ = K;
    // Compressed storage has no gaps, so the outer indices bound column j exactly. The binary
    // search below also relies on sorted row indices; a diagonal entry that is not stored counts
    // as 0.
    K_.makeCompressed();
    K_diag_ = Eigen::VectorXd::Zero(p);
    for (std::int64_t j = 0; j < p; ++j) {
        const auto* first = K_.innerIndexPtr() + K_.outerIndexPtr()[j];
        const auto* last = K_.innerIndexPtr() + K_.outerIndexPtr()[j + 1];
        const auto* hit = std::lower_bound(first, last, static_cast<SparseMatrix::StorageIndex>(j));
        if (hit != last && *hit == j) K_diag_(j) = K_.valuePtr()[hit - K_.innerIndexPtr()];
    }
    // Values down to -1e-12 pass as rounding. The p > 0 test comes first because minCoeff needs a
    // non-empty vector.
    if (p > 0 && K_diag_.minCoeff() < -1e-12)
        throw std::invalid_argument("ien_gaussian: K has negative diagonal (not PSD)");
}

void ien_gaussian::preprocess(const MatrixView& X, const VectorView& y) {
    n_ = X.rows();
    p_ = X.cols();
    const double n = static_cast<double>(n_);
    x_mean_ = X.colwise().sum().transpose() / n;
    y_mean_ = y.sum() / n;
    Xs_ = X.rowwise() - x_mean_.transpose();
    x_norm_.resize(p_);
    for (std::int64_t j = 0; j < p_; ++j) {
        // Read in the column's unit as given: a constant column of any
        // magnitude keeps its residue at rounding size. A NaN norm fails the
        // test too.
        const double unit = bs::unitOf(X.col(j));
        x_norm_(j) = bs::spreadOrUnit(unit * (Xs_.col(j) / unit).norm(), unit, kConstantNorm);
        Xs_.col(j) /= x_norm_(j);
    }
    ys_ = y.array() - y_mean_;
    const double y_unit = bs::unitOf(y);
    // For a y that is not constant this leaves ys_ with mean square 1, so its sum of squares is n;
    // solve relies on that when it takes 1 - rss / n as the deviance ratio.
    y_scale_ = bs::spreadOrUnit(detail::root_mean_square_in(ys_, y_unit, n), y_unit, detail::kConstantSpread);
    ys_ /= y_scale_;
}

void ien_gaussian::solve(double lambda2, const VectorView& lambda1_grid, std::int32_t max_iter, double tol,
                         double min_rel_dev_change, double max_dev_ratio, std::int64_t dfmax) {
    // Taken and cleared before the checks, so a solve that throws also uses up the warm start and
    // keeps no pointer to the caller's matrix.
    const Eigen::MatrixXd* warm = warm_start_;
    warm_start_ = nullptr;
    // Guards the arrays the coordinate updates index: a penalty set up for
    // another width would read past them.
    const bool penalty_fits = use_groups_ ? group_ids_.size() == p_ : (K_.rows() == p_ && K_.cols() == p_);
    if (!penalty_fits || Xs_.cols() != p_)
        throw std::invalid_argument("ien_gaussian: the penalty and the preprocessed X differ in their columns");

    lambdas_ = detail::sorted_descending(lambda1_grid);
    const std::int64_t L = lambdas_.size();
    path_.resize(p_, L);
    utils::interrupt::setZero(path_);
    dev_ratio_ = Eigen::VectorXd::Zero(L);
    iterations_ = Eigen::VectorXi::Zero(L);
    n_nonconverged_ = 0;
    total_iterations_ = 0;
    dfmax_reached_ = false;
    n_fitted_ = L;
    const bool early_stop = min_rel_dev_change > 0.0 || max_dev_ratio < 1.0;

    if (warm && (warm->rows() != p_ || warm->cols() == 0))
        throw std::invalid_argument(
            "ien_gaussian: warm-start matrix must be p x k (k >= 1) on the standardized/solver scale");

    Coordinates c(*this, lambda2);
    const double n = static_cast<double>(n_);
    std::vector<std::int64_t> active;
    // A sweep costs an inner product per column it visits, over n rows.
    utils::interrupt::WorkCheckpoint interrupt;
    for (std::int64_t k = 0; k < L; ++k) {
        // Dividing y by y_scale_ divides the coefficients and lambda1 by it too, while lambda2 is
        // unchanged: lambda1 = 2 with y_scale_ = 4 is solved at t = 0.5.
        const double t = lambdas_(k) / y_scale_;
        if (warm) c.reset(warm->col(std::min<Eigen::Index>(k, warm->cols() - 1)) / y_scale_);

        std::int32_t i = 0;
        // No sweep runs: the starting coefficients are stored as they are and the point counts as
        // not converged.
        if (max_iter <= 0) {
            ++n_nonconverged_;
        } else {
            for (bool done = false; !done;) {
                double change = 0.0;
                for (std::int64_t j = 0; j < p_; ++j) change = std::max(change, c.update(j, t));
                ++i;
                interrupt.add(static_cast<double>(p_ + 1) * n);
                // Only a full sweep can end a point as converged. The comparison is strict, so
                // with tol = 0 the sweeps go on to max_iter.
                if (change < tol) break;
                active.clear();
                for (std::int64_t j = 0; j < p_; ++j)
                    if (c.b()(j) != 0.0) active.push_back(j);
                for (;;) {
                    if (i >= max_iter) {
                        ++n_nonconverged_;
                        done = true;
                        break;
                    }
                    change = 0.0;
                    for (const std::int64_t j : active) change = std::max(change, c.update(j, t));
                    ++i;
                    interrupt.add(static_cast<double>(active.size() + 1) * n);
                    if (change < tol) {
                        // The active set settled on the last allowed sweep, with none left to
                        // check the other columns, so the point counts as not converged.
                        if (i >= max_iter) {
                            ++n_nonconverged_;
                            done = true;
                        }
                        break;
                    }
                }
            }
        }

        iterations_(k) = i;
        total_iterations_ += i;
        path_.col(k) = y_scale_ * c.b();
        const double dev = 1.0 - c.rss() / n;
        dev_ratio_(k) = dev;

        // The second test stops on too small a relative gain: 0.80000 after 0.79999 with
        // min_rel_dev_change = 1e-4 compares 0.00008 > 0.00001. k > 0 guards the read of the
        // previous entry.
        const bool deviance_stop =
            early_stop && k > 0 && (dev > max_dev_ratio || min_rel_dev_change * dev > dev - dev_ratio_(k - 1));
        // The point that passes dfmax is kept and counted in n_fitted_; with dfmax = 0 that is the
        // first one with a non-zero coefficient.
        const bool support_stop = dfmax >= 0 && (c.b().array() != 0.0).count() > dfmax;
        if (deviance_stop || support_stop) {
            // When both rules fire, the deviance rule takes precedence and the flag stays false.
            dfmax_reached_ = !deviance_stop;
            n_fitted_ = k + 1;
            // The copies keep iterations_ at 0, and the conversion below treats them like solved
            // columns.
            for (std::int64_t later = k + 1; later < L; ++later) {
                interrupt.add(static_cast<double>(p_));
                path_.col(later) = path_.col(k);
                dev_ratio_(later) = dev;
            }
            break;
        }
    }

    coef_.resize(p_, L);
    intercepts_.resize(L);
    utils::interrupt::inPieces(L, 2.0 * static_cast<double>(p_), [&](std::int64_t begin, std::int64_t size) {
        auto piece = coef_.middleCols(begin, size);
        // The division by x_norm_ comes first, since the intercept needs coefficients in the units
        // of X: for one column with y_mean_ = 10, x_mean_ = 2 and coefficient 3 it is 10 - 6 = 4.
        piece = path_.middleCols(begin, size).array().colwise() / x_norm_.array();
        intercepts_.segment(begin, size) = (y_mean_ - (x_mean_.transpose() * piece).array()).transpose();
    });
}

}  // namespace zelk::ml_methods::model_selection
