// The construction recipes of the solvers that need more of a run than its
// data and options.
#include "selectors/core/solver_dispatch.h"
#include "solvers/lars/tiknet_solver.h"

namespace zelk::zelk_selector_methods::ad::utils::solver_dispatch {

using zelk::tsolvers::ad::linear_model::lars_based::TIKNET_Solver;

// The header declares this specialisation, so dispatchSolver calls it instead of instantiating the
// primary template, which would pass no matrix to the constructor.
template <>
std::unique_ptr<TIKNET_Solver> makeSolverForConfig<TIKNET_Solver>(const SolverConfig& config) {
    const SolverOptions options = toSolverOptions(config);
    if (config.tikhonov_K == nullptr) {
        throw std::invalid_argument(
            "zelk_solver_dispatch: the sparse-K solvers require a Tikhonov matrix "
            "(SolverConfig::tikhonov_K).");
    }
    // dispatchByType tests the matrix but not the coupling, and tikhonov_fold_dummies defaults to
    // false, so a caller has to set it explicitly. Throwing here comes before any TIKNET_Solver is
    // constructed.
    if (!config.tikhonov_fold_dummies) {
        throw std::invalid_argument(
            "zelk_solver_dispatch: TIKNET implements FOLDED dummy coupling only; set "
            "tikhonov_fold_dummies = true (the INDEPENDENT_RIDGE escape exists only on the "
            "TCDTIKNET path).");
    }
    return std::make_unique<TIKNET_Solver>(*config.X, *config.D, *config.y, *config.tikhonov_K,
                                           options);
}

}  // namespace zelk::zelk_selector_methods::ad::utils::solver_dispatch
