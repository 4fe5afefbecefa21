/*
 * Adds a conjugate term to gradient pursuit by overriding two hooks that takeGradientStep calls on
 * either side of projectDirection. computeGradientDirection reads the direction and image kept
 * from the previous step; storePreviousDirection replaces both once the new direction has been
 * projected. The two vectors must come from the same step, since b_1 is computed from the image
 * but applied to the direction.
 */
#include "solvers/pursuit/tacgp_solver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "solvers/base/memory_bytes.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

TACGP_Solver::TACGP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : TGP_Solver(X, D, y, options) {
    omp_type_ = SolverTypeOMPBased::TACGP;
}

TACGP_Solver::TACGP_Solver(SolverTypeOMPBased type) : TGP_Solver(type) {}

TACGP_Solver::~TACGP_Solver() = default;

void TACGP_Solver::computeGradientDirection() {
    TGP_Solver::computeGradientDirection();
    const auto active = static_cast<Eigen::Index>(active_set_.size());
    // Entries are matched to columns by position, so after a shrink the old direction no longer
    // lines up with the active set.
    if (prev_proj_direction_.size() == 0 || active < prev_direction_.size()) {
        b1_ = 0.0;
        return;
    }
    const Eigen::Index before = prev_direction_.size();
    prev_direction_.conservativeResize(active);
    // conservativeResize leaves new entries uninitialised. Going from 3 to 5 active columns keeps
    // the first 3 and zeroes the last 2.
    prev_direction_.tail(active - before).setZero();
    b1_ = computeB_1();
    direction_.noalias() += b1_ * prev_direction_;
}

void TACGP_Solver::storePreviousDirection() {
    prev_direction_ = direction_;
    prev_proj_direction_ = proj_direction_;
}

// Uses (X_A g)ᵀp' = Σ g_i (x_iᵀp'), so X_A g is never formed. For num = 3 and den = 6, b_1 is
// -0.5, and the new image's product with p' is 3 - 0.5 · 6 = 0.
double TACGP_Solver::computeB_1() const {
    const auto count = static_cast<std::ptrdiff_t>(active_set_.size());
    Eigen::VectorXd along(count);
    const int threads = teamFor(static_cast<double>(count) * static_cast<double>(y_.size()));
    // Each iteration writes only its own entry; the sum is taken serially below, so its order of
    // additions does not depend on the thread count.
    utils::openmp::parallel_for(threads, count, [&](std::ptrdiff_t i) {
        along[i] = getColumn(active_set_[static_cast<std::size_t>(i)]).dot(prev_proj_direction_);
    });
    double num = 0.0;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        num += correlations_[static_cast<Eigen::Index>(active_set_[static_cast<std::size_t>(i)])] *
               along[i];
    }
    const double den = prev_proj_direction_.squaredNorm();
    if (eps_ > den) {
        logWarning("||p^{n-1}||^2 ~0; falling back to pure gradient.");
        return 0.0;
    }
    const double b = -num / den;
    if (std::abs(b) > 1e10) {
        logWarning("Computed b_1 is huge; falling back to pure gradient.");
        return 0.0;
    }
    return b;
}

std::size_t TACGP_Solver::memoryBytes() const {
    using solver_utils::memory_bytes::heapProduct;
    using solver_utils::memory_bytes::saturatingAdd;
    const auto elements = static_cast<std::size_t>(prev_direction_.size()) +
                          static_cast<std::size_t>(prev_proj_direction_.size());
    return saturatingAdd(TGP_Solver::memoryBytes(), heapProduct(elements, 1, sizeof(double)));
}

void TACGP_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TACGP_Solver TACGP_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TACGP_Solver>(path, X, D);
}

template <class Archive>
void TACGP_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<TGP_Solver>(this));
    // Reading and writing share this order. The check runs after the base section because it
    // compares against the active set and y_.
    archive(prev_direction_, prev_proj_direction_, b1_);
    if constexpr (Archive::is_loading::value) validateConjugateSection();
}

void TACGP_Solver::validateConjugateSection() const {
    // A shorter direction is accepted because computeGradientDirection pads it with zeros.
    solver_archive::requireSavedState(
        static_cast<std::size_t>(prev_direction_.size()) <= active_set_.size(), solverTypeToString(),
        "the previous direction has " + std::to_string(prev_direction_.size()) +
            " entries for " + std::to_string(active_set_.size()) + " active columns");
    requireSavedLength(prev_proj_direction_.size(), static_cast<std::size_t>(y_.size()), true,
                       "the previous projected direction");
}

// The template body is visible only here, so the header's extern declarations rely on these two
// instantiations.
template void TACGP_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TACGP_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
