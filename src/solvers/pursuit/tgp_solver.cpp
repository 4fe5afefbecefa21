#include "solvers/pursuit/tgp_solver.h"

#include <cmath>
#include <utility>

#include "solvers/base/memory_bytes.h"
#include "utils/scalable_columns.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

namespace {

// Every step moves along the correlations, which are on y's scale, by the
// ratio of their image's inner product with the residual to its squared norm:
// once y's squared norm overflows, so do both, and the ratio Inf / Inf leaves
// every coefficient NaN. Such a y is refused before the base class centres
// or scales anything, and also where the options leave y as it is, which the
// base class's construction does not check; a non-finite entry is left to
// its check.
TSolver_Base::VectorMap& measurableResponse(TSolver_Base::VectorMap& y, const SolverOptions& options) {
    zelk::utils::scalable_columns::requireMeasurableResponse(y, options.intercept, "TGP_Solver",
                                                             "constructing the solver");
    return y;
}

}  // namespace

TGP_Solver::TGP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : TOMP_Solver(X, D, measurableResponse(y, options), options, SolverTypeOMPBased::TGP) {}

TGP_Solver::TGP_Solver(SolverTypeOMPBased type) : TOMP_Solver(type) {}

TGP_Solver::~TGP_Solver() = default;

void TGP_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    runSteps(T_stop, early_stop, [&] { return takeGradientStep(T_stop, early_stop); });
}

bool TGP_Solver::stepAllowed(std::size_t T_stop, bool early_stop) const {
    return activeSizeAndDummiesAllow(T_stop, early_stop);
}

TiedMaxCorrelations TGP_Solver::findTiedMaxCorrelations() const {
    return findTiedMaxCorrelationsAllNonDropped();
}

bool TGP_Solver::takeGradientStep(std::size_t T_stop, bool early_stop) {
    TiedMaxCorrelations ties = findTiedMaxCorrelations();
    if (pathExhausted(ties)) return false;
    pruneTiedDummies(ties.indices, T_stop, early_stop);
    // Every tied column is offered; the chosen ones are active afterwards,
    // even when the line search then ends the path. Their entry is recorded
    // only with the step it opens, so entries and steps stay one to one.
    std::vector<std::int32_t> entries = updateActiveSet(ties.indices);
    computeGradientDirection();
    projectDirection();
    storePreviousDirection();
    step_size_ = computeStepSize();
    // The step (p . r) / ||p||^2 is free of y's units, which p and r carry
    // alike: a small y ends the path at the norm test of computeStepSize,
    // which says so, and leaves this test only its zero.
    if (eps_ > std::abs(step_size_)) {
        logInfo("Step size approx 0; exiting.");
        return false;
    }
    actions_.push_back(std::move(entries));
    updateActiveCoefficients();
    updateResiduals();
    ++num_steps_;
    updateBetaPath();
    recordStepStatistics();
    updateCorrelations();
    return true;
}

std::vector<std::int32_t> TGP_Solver::updateActiveSet(const std::vector<std::size_t>& candidates) {
    return admitOrReselect(candidates, coef_);
}

void TGP_Solver::computeGradientDirection() {
    direction_.resize(static_cast<Eigen::Index>(active_set_.size()));
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        direction_[static_cast<Eigen::Index>(i)] =
            correlations_[static_cast<Eigen::Index>(active_set_[i])];
    }
}

void TGP_Solver::storePreviousDirection() {}

void TGP_Solver::projectDirection() {
    proj_direction_ = Eigen::VectorXd::Zero(y_.size());
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        proj_direction_.noalias() +=
            direction_[static_cast<Eigen::Index>(i)] * getColumn(active_set_[i]);
    }
}

double TGP_Solver::computeStepSize() const {
    const double norm_sq = proj_direction_.squaredNorm();
    if (eps_ > norm_sq) {
        logWarning("||p^{n}||^2 ~0; numerical issue.");
        warnIfScaleEndsPath(ToleranceEnd::SQUARED_IMAGE, norm_sq);
        return 0.0;
    }
    const double alpha = proj_direction_.dot(residual_) / norm_sq;
    if (std::abs(alpha) > 1e10) {
        logWarning("Computed step size is huge; terminating path.");
        return 0.0;
    }
    return alpha;
}

void TGP_Solver::updateActiveCoefficients() { coef_.noalias() += step_size_ * direction_; }

void TGP_Solver::updateResiduals() { residual_.noalias() -= step_size_ * proj_direction_; }

void TGP_Solver::updateBetaPath() {
    setRunningBeta(active_set_, coef_);
    recordBetaStep();
}

void TGP_Solver::updateCorrelations() { refreshAllCorrelations(); }

std::size_t TGP_Solver::memoryBytes() const {
    using solver_utils::memory_bytes::heapProduct;
    using solver_utils::memory_bytes::saturatingAdd;
    const auto elements = static_cast<std::size_t>(direction_.size()) +
                          static_cast<std::size_t>(proj_direction_.size()) +
                          static_cast<std::size_t>(coef_.size());
    return saturatingAdd(TOMP_Solver::memoryBytes(), heapProduct(elements, 1, sizeof(double)));
}

void TGP_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TGP_Solver TGP_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TGP_Solver>(path, X, D);
}

template <class Archive>
void TGP_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<TOMP_Solver>(this));
    archive(direction_, proj_direction_, step_size_, coef_);
    if constexpr (Archive::is_loading::value) validateGradientSection();
}

void TGP_Solver::validateGradientSection() const {
    const std::size_t active = active_set_.size();
    requireSavedLength(coef_.size(), active, false, "the coefficient vector");
    requireSavedLength(direction_.size(), active, true, "the direction");
    requireSavedLength(proj_direction_.size(), static_cast<std::size_t>(y_.size()), true,
                       "the projected direction");
}

template void TGP_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TGP_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
