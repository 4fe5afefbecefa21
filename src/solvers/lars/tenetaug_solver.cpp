/*
 * Turns the elastic net into an ordinary dense least-squares problem by appending scaled penalty
 * rows to X and D and zeros to y, then hands the copies to an inner solver. Construction fixes the
 * order: settings and scale first, then the checks, the memory test, the three buffers and finally
 * the inner solver. Nets that differ only in D and y can read one augmented X through a slot
 * guarded by a mutex, which also gives them a common pool of spare D buffers. With lambda2 = 0 no
 * augmented buffer is built here.
 */
#include "solvers/lars/tenetaug_solver.h"

#include <cmath>
#include <stdexcept>

namespace zelk::tsolvers::ad::linear_model::lars_based {

TENETAug_Solver::TENETAug_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                 const SolverOptions& options)
    : TENETAug_Solver(X, D, y, options, nullptr) {}

TENETAug_Solver::TENETAug_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                 const SolverOptions& options, SharedAugmentedX& shared)
    : TENETAug_Solver(X, D, y, options, &shared) {}

// Both public constructors delegate here; a null slot pointer means that the net builds its own X
// copy.
TENETAug_Solver::TENETAug_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                 const SolverOptions& options, SharedAugmentedX* shared) {
    const auto p = static_cast<std::size_t>(X.cols());
    const auto d = static_cast<std::size_t>(D.cols());
    // Has to come first: the scale, the branches below and sharedCopy read lambda2_, p_ and d_.
    initialise(options, static_cast<std::size_t>(X.rows()), p, d,
               "TENETAug_Solver");
    aug_scale_ = 1.0 / std::sqrt(1.0 + lambda2_);
    const bool augmented = lambda2_ != 0.0;
    // Without augmentation the inner solver checks the copies as every solver
    // checks its data; the augmented copies it is given no longer show a
    // missing row or a bad entry as such.
    if (augmented) requireSampleRows(X, D, y);
    // Runs ahead of the allocations. With 100 data rows, p = 30 and d = 20 it is asked about 150
    // rows when augmented and 100 otherwise.
    requireBufferMemory(static_cast<std::size_t>(X.rows()) + (augmented ? p + d : 0));
    if (augmented) {
        // As every solver checks the data its options ask it to centre or
        // scale; what the options leave as it is, the caller checks.
        if (normalize_ || intercept_) requireUsableData(X, d > 0 ? &D : nullptr, y);
        const double s = std::sqrt(lambda2_);
        // sharedCopy returns null when the slot belongs to a different problem, and X_aug_ is then
        // built instead, so only one of the two holds the matrix.
        if (shared) shared_X_aug_ = sharedCopy(X, *shared, s);
        if (!shared_X_aug_) X_aug_ = buildXAug(X, p, d, s, aug_scale_);
        const Eigen::Index n = X.rows(), rows = n + static_cast<Eigen::Index>(p + d);
        // A spare of the slot has these penalty rows already.
        if (takeSpareD(rows, D.cols()))
            D_aug_.topRows(n) = aug_scale_ * D;
        else
            D_aug_ = buildDAug(D, p, d, s, aug_scale_);
        y_aug_ = buildYAug(y, p + d);
    }
    startInner(X, D, y, augmented, options);
}

TENETAug_Solver::TENETAug_Solver() = default;

std::shared_ptr<Eigen::MatrixXd> TENETAug_Solver::sharedCopy(const MatrixMap& X, SharedAugmentedX& shared,
                                                             double s) {
    // Held during the build too, so a net arriving meanwhile waits and then reads a finished
    // matrix.
    const std::lock_guard<std::mutex> lock(shared.mutex_);
    if (!shared.matrix_) {
        shared.matrix_ = std::make_shared<Eigen::MatrixXd>(buildXAug(X, p_, d_, s, aug_scale_));
        shared.x_data_ = X.data();
        shared.x_rows_ = X.rows();
        shared.x_cols_ = X.cols();
        shared.d_ = d_;
        shared.lambda2_ = lambda2_;
        shared.spare_d_ = std::make_shared<SpareAugmentedD>();
        spare_d_ = shared.spare_d_;
        return shared.matrix_;
    }
    // X is recognised by its address and shape, not by its values. The factors s and m need no
    // comparison, as both follow from lambda2.
    const bool same = shared.x_data_ == X.data() && shared.x_rows_ == X.rows() && shared.x_cols_ == X.cols() &&
                      shared.d_ == d_ && shared.lambda2_ == lambda2_;
    // Leaves before spare_d_ is set, so a net with another shape or penalty cannot pick up D
    // buffers whose penalty rows do not fit it.
    if (!same) return nullptr;
    spare_d_ = shared.spare_d_;
    return shared.matrix_;
}

TENETAug_Solver::~TENETAug_Solver() = default;

Eigen::MatrixXd TENETAug_Solver::buildXAug(const Eigen::Ref<const Eigen::MatrixXd>& X,
                                           std::size_t p, std::size_t d, double s, double m) {
    const Eigen::Index n = X.rows();
    Eigen::MatrixXd aug = Eigen::MatrixXd::Zero(n + static_cast<Eigen::Index>(p + d), X.cols());
    aug.topRows(n) = m * X;
    // With n = 3, p = 2 and d = 1 the result is 6 x 2, with m * s at (3, 0) and (4, 1) and row 5
    // left zero for the dummy. A column of unit norm keeps it, since m^2 (1 + lambda2) = 1.
    for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(p); ++i) aug(n + i, i) = m * s;
    return aug;
}

Eigen::MatrixXd TENETAug_Solver::buildDAug(const Eigen::Ref<const Eigen::MatrixXd>& D,
                                           std::size_t p, std::size_t d, double s, double m) {
    const Eigen::Index n = D.rows();
    const auto offset = static_cast<Eigen::Index>(p);
    Eigen::MatrixXd aug = Eigen::MatrixXd::Zero(n + static_cast<Eigen::Index>(p + d), D.cols());
    aug.topRows(n) = m * D;
    // The offset p places these entries below those of X: for n = 3, p = 2 and d = 1 the only one
    // is at (5, 0). As no penalty row is shared, the penalty adds nothing to products between
    // different columns.
    for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(d); ++j) aug(n + offset + j, j) = m * s;
    return aug;
}

Eigen::VectorXd TENETAug_Solver::buildYAug(const Eigen::Ref<const Eigen::VectorXd>& y,
                                           std::size_t k) {
    Eigen::VectorXd aug = Eigen::VectorXd::Zero(y.size() + static_cast<Eigen::Index>(k));
    aug.head(y.size()) = y;
    return aug;
}

void TENETAug_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TENETAug_Solver TENETAug_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    TENETAug_Solver solver = readImpl<TENETAug_Solver>(path);
    // p and d are known only once the state has been read, so the check follows the read.
    solver.requireSavedDimensions(X, D);
    return solver;
}

void TENETAug_Solver::validateScale() const {
    // Exact equality works because the constructor evaluates the same expression; change both
    // together, or saved states are refused.
    solver_archive::requireSavedState(aug_scale_ == 1.0 / std::sqrt(1.0 + lambda2_),
                                      solverTypeToString(),
                                      "the augmentation scale does not follow from lambda2");
}

template void TENETAug_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TENETAug_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
