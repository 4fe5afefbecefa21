// The construction recipes of the coordinate-descent nets in the dispatch.
#include <stdexcept>

#include "selectors/core/solver_dispatch.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"

namespace zelk::zelk_selector_methods::ad::utils::solver_dispatch {

namespace cd = zelk::tsolvers::ad::linear_model::cd_based;

// X, D and y are dereferenced to build the solver, so config must point to all three; the two
// recipes below share this precondition.
template <>
std::unique_ptr<cd::TCDENET_Solver> makeSolverForConfig<cd::TCDENET_Solver>(
    const SolverConfig& config) {
    const SolverOptions options = toSolverOptions(config);
    return std::make_unique<cd::TCDENET_Solver>(*config.X, *config.D, *config.y, options);
}

template <>
std::unique_ptr<cd::TCDIENET_Solver> makeSolverForConfig<cd::TCDIENET_Solver>(
    const SolverConfig& config) {
    const SolverOptions options = toSolverOptions(config);
    // Of the recipes here only this one reads tikhonov_groups, so a config for another solver may
    // leave it null. The test has to precede the dereference below, and its message names the
    // field to set.
    if (config.tikhonov_groups == nullptr) {
        throw std::invalid_argument(
            "zelk_solver_dispatch: the IEN solvers require a group assignment "
            "(SolverConfig::tikhonov_groups).");
    }
    return std::make_unique<cd::TCDIENET_Solver>(*config.X, *config.D, *config.y,
                                                 *config.tikhonov_groups, options);
}

template <>
std::unique_ptr<cd::TCDTIKNET_Solver> makeSolverForConfig<cd::TCDTIKNET_Solver>(
    const SolverConfig& config) {
    const SolverOptions options = toSolverOptions(config);
    // The penalty comes from tikhonov_K alone here: a config that sets only tikhonov_groups is
    // still refused, before the null pointer would be dereferenced.
    if (config.tikhonov_K == nullptr) {
        throw std::invalid_argument(
            "zelk_solver_dispatch: the sparse-K solvers require a Tikhonov matrix "
            "(SolverConfig::tikhonov_K).");
    }
    return std::make_unique<cd::TCDTIKNET_Solver>(*config.X, *config.D, *config.y,
                                                  *config.tikhonov_K, options);
}

}  // namespace zelk::zelk_selector_methods::ad::utils::solver_dispatch
