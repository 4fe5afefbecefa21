/*
 * Sets up the elastic net as a configuration of the lasso solver rather than a new algorithm. The
 * public constructor checks both strengths, and the protected one builds the lasso and then fills
 * the inherited ridge fields. Saving and loading pass through the lasso's state, and a load then
 * checks the weights it read.
 */
#include "solvers/cd/tcdenet_solver.h"

#include <cmath>
#include <stdexcept>

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

// Handing back its argument lets the checks run inside the delegating initializer, ahead of the
// base constructor.
const SolverOptions& checkedOptions(const SolverOptions& options) {
    requirePenaltyStrength("TCDENET_Solver", "lambda2", options.lambda2);
    requirePenaltyStrength("TCDENET_Solver", "kappa_dummy", options.kappa_dummy);
    return options;
}

}  // namespace

TCDENET_Solver::TCDENET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                               const SolverOptions& options)
    : TCDENET_Solver(X, D, y, checkedOptions(options), SolverTypeCdBased::TCDENET) {}

TCDENET_Solver::TCDENET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                               const SolverOptions& options, SolverTypeCdBased type)
    : TCDLASSO_Solver(X, D, y, options, type) {
    penalty_kind_ = CdPenaltyKind::RIDGE_WEIGHTS;
    lambda2_ = options.lambda2;
    kappa_dummy_ = options.kappa_dummy;
    // Sized in the body because p_ is known only once the base is built.
    ridge_weights_ = Eigen::VectorXd::Ones(static_cast<Eigen::Index>(p_));
}

TCDENET_Solver::TCDENET_Solver(SolverTypeCdBased type) : TCDLASSO_Solver(type) {}

TCDENET_Solver::TCDENET_Solver() : TCDENET_Solver(SolverTypeCdBased::TCDENET) {}

TCDENET_Solver::~TCDENET_Solver() = default;

void TCDENET_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TCDENET_Solver TCDENET_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TCDENET_Solver>(path, X, D);
}

template <class Archive>
void TCDENET_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<TCDLASSO_Solver>(this));
    // Runs after the base has read p_ and the penalty kind. An empty vector passes for the group
    // kinds, which keep no weights.
    if constexpr (Archive::is_loading::value) {
        // The nets are built with unit weights; a file may hold others, but
        // never weights that would put a NaN or a negative curvature into Q,
        // nor a ridge penalty without them.
        solver_archive::requireSavedState(
            ridge_weights_.allFinite() && (ridge_weights_.array() >= 0.0).all() &&
                (penalty_kind_ != CdPenaltyKind::RIDGE_WEIGHTS ||
                 static_cast<std::size_t>(ridge_weights_.size()) == p_),
            solverTypeToString(), "the ridge weights are not p finite values >= 0");
    }
}

template void TCDENET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TCDENET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
