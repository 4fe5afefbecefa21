// Principal components of a matrix that the caller owns, computed in place:
// the constructor centres and scales the caller's X and keeps it so until the
// PCA writes the old values back (restore or destruction).
//
// A PCA that centres or scales X claims X's buffer in the single-writer
// registry, so no selector, solver or second PCA can transform the same buffer
// on top of it while it holds X; the claim ends when X is written back. A PCA
// with both steps off writes nothing but reads X as it is: it shares the
// buffer as a reader until its fit has read it, so that no writer scales X
// underneath it, and it is refused a buffer that a writer holds scaled.
#pragma once

#include <Eigen/Dense>
#include <cstdint>

#include "solvers/base/buffer_registry.h"

namespace zelk::ml_methods::pca {

struct PCAFitResult {
    Eigen::MatrixXd Z;  // n x M scores, U diag(S)
    Eigen::MatrixXd V;  // p x M loadings
    Eigen::VectorXd explained_variance;  // S^2 / (n - 1)
};

// The refusal of a design with fewer than two rows.
inline constexpr const char* kTooFewSamples = "PCA: requires at least 2 samples to compute variance.";

class PCA {
public:
    using MatrixView = Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

    // X must outlive the PCA. Throws std::invalid_argument, in this order, for
    // n_threads < 1, M < 1, M > min(n, p), n < 2, a column with finite
    // entries whose mean (when centring) or entries less it overflow, or,
    // without scaling, whose L2 norm about its centre (the mean when
    // centring, else 0) does (the check and sentence of
    // utils/scalable_columns.h, the column counted from 1) and, without
    // scaling, an X of finite entries whose sum of squares about that centre
    // overflows, and
    // std::runtime_error "PCA: ..." when X's buffer is held by another live
    // in-place writer, or (with a step on) shared by a live reader; X is
    // untouched by a refused construction.
    PCA(Eigen::Ref<Eigen::MatrixXd> X, std::int64_t M, bool center, bool scale, std::int32_t n_threads);
    ~PCA();
    PCA(const PCA&) = delete;
    PCA& operator=(const PCA&) = delete;

    // Once only. The SVD runs with the process-wide default thread count; X
    // stays preprocessed afterwards. A completed fit ends a reader's share,
    // since nothing reads X after it; an interrupted one can be run again.
    // Refused (std::runtime_error, X and the PCA unchanged) once restore has
    // written X back: X then holds the caller's values, not the preprocessed
    // data that means_ and norms_ describe and transform assumes.
    PCAFitResult fit();

    // Scores of new rows (n' x M); Xnew must have p columns and is not changed.
    Eigen::MatrixXd transform(const Eigen::Ref<const Eigen::MatrixXd>& Xnew) const;

    // Writes X's values back when a step is applied; X must be the very matrix
    // the PCA was built on (same shape and data address). Does nothing, without
    // looking at X, when nothing is applied. A fitted model stays usable for
    // transform; an unfitted one can no longer be fitted.
    void restore(const Eigen::Ref<const Eigen::MatrixXd>& X);

    Eigen::MatrixXd getLoadings() const;
    Eigen::VectorXd getExplainedVariance() const;
    Eigen::VectorXd getMeans() const { return means_; }
    // The divisors of the columns: with scaling, each column's norm about its
    // centre, or, for a column that is constant at its own scale (a centred
    // norm at most 1e-10 of its unit: the power of two nearest its root mean
    // square as given, 1 for a column of zeros), that unit; ones without.
    Eigen::VectorXd getNorms() const { return norms_; }
    std::int32_t getNumThreads() const { return n_threads_; }
    bool isFitted() const { return fitted_; }
    // The columns of the X the PCA was built on, which transform takes.
    Eigen::Index columns() const { return X_.cols(); }

private:
    void preprocess_(MatrixView& X);
    // Un-scales, then un-centres, and releases the claim. Never throws.
    void write_back_() noexcept;

    MatrixView X_;
    std::int64_t M_;
    bool center_;
    bool scale_;
    bool centered_ = false;
    bool scaled_ = false;
    bool fitted_ = false;
    // restore wrote X back: the buffer no longer holds what this PCA prepared.
    bool given_back_ = false;
    bool claimed_ = false;
    zelk::tsolvers::ad::solver_utils::buffer_registry::ReadShare share_;
    std::int32_t n_threads_;
    Eigen::VectorXd means_;
    Eigen::VectorXd norms_;
    Eigen::MatrixXd loadings_;
    Eigen::VectorXd explained_variance_;
};

}  // namespace zelk::ml_methods::pca
