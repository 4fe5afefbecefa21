/*
 * Ranks columns by correlation divided by the length of their part orthogonal to the active
 * columns, and leaves the step sequence to TOMP_Solver::takeStep. orth_norm_sq_ starts as the
 * squared column norms and loses a share for each column that becomes active. num_folded_ counts
 * the leading entries of active_set_ already taken off, so updateCorrelations handles just the
 * rest, in order, and none twice. score combines these energies with correlations_, so both must
 * be current for the inactive columns before the next search.
 */
#include "solvers/pursuit/tools_solver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "solvers/base/memory_bytes.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

TOOLS_Solver::TOOLS_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : TOMP_Solver(X, D, y, options, SolverTypeOMPBased::TOOLS) {
    // The base constructor has already run, so these are norms of the columns as it left them,
    // after any centring and scaling.
    const std::size_t columns = p_ + d_;
    orth_norm_sq_.resize(static_cast<Eigen::Index>(columns));
    const int threads = teamFor(static_cast<double>(y_.size()) * static_cast<double>(columns));
    const auto count = static_cast<std::ptrdiff_t>(columns);
    // Each iteration writes only its own entry, so the threads need no lock.
    utils::openmp::parallel_for(threads, count, [&](std::ptrdiff_t j) {
        orth_norm_sq_[j] = getColumn(static_cast<std::size_t>(j)).squaredNorm();
    });
}

TOOLS_Solver::TOOLS_Solver() : TOMP_Solver(SolverTypeOMPBased::TOOLS) {}

TOOLS_Solver::~TOOLS_Solver() = default;

std::string TOOLS_Solver::solverTypeToString() const { return "TOOLS"; }

// The square of the score is the drop in the residual sum of squares if column j joined and all
// coefficients were refitted. A correlation of 3 with energy 0.25 scores 6 and beats a correlation
// of 4 with energy 1, which scores 4.
double TOOLS_Solver::score(std::size_t j, bool first_step) const {
    const auto at = static_cast<Eigen::Index>(j);
    const double energy = orth_norm_sq_[at];
    const double magnitude = std::abs(correlations_[at]);
    // With nothing active the orthogonal energy is still the squared norm
    // computed at construction, so the norm need not be computed again.
    if (first_step) {
        // This step compares the norm with eps_, later steps the squared length. For eps_ = 1e-6,
        // an energy of 1e-8 passes here (norm 1e-4) but is rejected once a column is active.
        const double norm = std::sqrt(energy);
        return norm > eps_ ? magnitude / norm : -1.0;
    }
    // A column almost inside the active span gets -1, below any real score. The test also catches
    // an energy that rounding has pushed below zero, before the square root is taken.
    return energy < eps_ ? -1.0 : magnitude / std::sqrt(energy);
}

TiedMaxCorrelations TOOLS_Solver::findTiedMaxCorrelations() const {
    TiedMaxCorrelations ties;
    const bool first_step = active_set_.empty();
    for (const std::size_t j : inactive_set_) {
        const double value = score(j, first_step);
        // Ties are measured against the score that set max_abs, which a tie does not raise. With
        // eps_ = 0.1, scores 1.0 and 1.05 tie; a following 1.12 exceeds 1.1 and replaces both.
        if (value > ties.max_abs + eps_) {
            ties.indices.assign(1, j);
            ties.max_abs = value;
        } else if (value >= ties.max_abs - eps_ && value > 0.0) {
            ties.indices.push_back(j);
        }
    }
    return ties;
}

void TOOLS_Solver::warnIfTiesEndPath(const TiedMaxCorrelations& ties) const {
    if (ties.indices.empty()) return;
    const bool first_step = active_set_.empty();
    double largest = 0.0;
    // max_abs can lie up to eps_ below the best tied score, so the largest is worked out again
    // from the ties.
    for (const std::size_t j : ties.indices) largest = std::max(largest, score(j, first_step));
    warnIfScaleEndsPath(ToleranceEnd::ORTHOGONAL_SCORE, largest);
}

void TOOLS_Solver::updateCorrelations() {
    const std::size_t active = active_set_.size();
    // With no new active column the energies stand as they are, and only the correlations need
    // renewing.
    if (num_folded_ >= active) {
        refreshInactiveCorrelations();
    } else {
        // The residual is already final for this step, so one refresh, in the last fold, is
        // enough. With 2 folded and 4 active, k = 2 only lowers energies and k = 3 also renews
        // correlations.
        for (std::size_t k = num_folded_; k < active; ++k) foldActiveColumn(k, k + 1 == active);
    }
    num_folded_ = active;
}

void TOOLS_Solver::foldActiveColumn(std::size_t k, bool refresh) {
    const auto order = static_cast<Eigen::Index>(k + 1);
    // w = R_k^-1 e_k, so q = X_A w is the k-th column of X_A R^-1: the unit
    // direction that the k-th active column adds to the span of those before.
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(order);
    unit[order - 1] = 1.0;
    // The leading block of R_ is the factor of the first k + 1 active columns alone, so columns
    // admitted together can still be folded one at a time.
    const Eigen::VectorXd w = backsolve(R_.topLeftCorner(order, order), unit);
    Eigen::VectorXd q = Eigen::VectorXd::Zero(y_.size());
    for (Eigen::Index i = 0; i < order; ++i) {
        q.noalias() += w[i] * getColumn(active_set_[static_cast<std::size_t>(i)]);
    }

    const std::size_t* columns = inactive_set_.data();
    const auto count = static_cast<std::ptrdiff_t>(inactive_set_.size());
    const int threads = teamFor(static_cast<double>(y_.size()) * static_cast<double>(count));
    // Only inactive columns are updated, as score is asked for no others; the energy of an active
    // column stays at its last value. Each iteration touches the entries of its own column only.
    utils::openmp::parallel_for(threads, count, [&](std::ptrdiff_t position) {
        const std::size_t j = columns[position];
        const auto at = static_cast<Eigen::Index>(j);
        const ColumnView x = getColumn(j);
        const double along = q.dot(x);
        // q has unit length and is orthogonal to the directions folded before, so Pythagoras
        // applies: energy 5 with a component of 2 along q leaves 1.
        orth_norm_sq_[at] -= along * along;
        if (refresh) correlations_[at] = x.dot(residual_);
    });
}

std::size_t TOOLS_Solver::memoryBytes() const {
    using solver_utils::memory_bytes::heapProduct;
    using solver_utils::memory_bytes::saturatingAdd;
    return saturatingAdd(
        TOMP_Solver::memoryBytes(),
        heapProduct(static_cast<std::size_t>(orth_norm_sq_.size()), 1, sizeof(double)));
}

void TOOLS_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TOOLS_Solver TOOLS_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TOOLS_Solver>(path, X, D);
}

template <class Archive>
void TOOLS_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<TOMP_Solver>(this));
    // The energies mean something only together with the number of active columns already taken
    // off them, so the two are stored as a pair.
    archive(orth_norm_sq_, num_folded_);
    if constexpr (Archive::is_loading::value) validateClassSection();
}

void TOOLS_Solver::validateClassSection() const {
    const std::string label = solverTypeToString();
    solver_archive::requireSavedState(
        static_cast<std::size_t>(orth_norm_sq_.size()) == p_ + d_, label,
        "the orthogonal energies have " + std::to_string(orth_norm_sq_.size()) +
            " entries instead of p + d = " + std::to_string(p_ + d_));
    // A smaller count is valid, since the next updateCorrelations folds the remainder. A larger
    // one would claim columns that are not in the active set.
    solver_archive::requireSavedState(
        num_folded_ <= active_set_.size(), label,
        std::to_string(num_folded_) + " active columns are folded into the orthogonal energies, "
                                      "but only " +
            std::to_string(active_set_.size()) + " are active");
}

template void TOOLS_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TOOLS_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
