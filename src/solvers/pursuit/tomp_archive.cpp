// The class section of a saved pursuit state (TOMP_Solver::serialize), which
// follows the base section. Orthogonal least squares and matching pursuit
// append their own members after it.
#include <string>

#include "solvers/pursuit/tomp_solver.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

template <class Archive>
void TOMP_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<TSolver_Base>(this));
    auto stored_type = static_cast<std::int32_t>(omp_type_);
    archive(stored_type);
    if constexpr (Archive::is_loading::value) {
        validateClassSection(stored_type);
        // Not stored: the next refit rebuilds it from the active set.
        active_xty_.clear();
    }
}

void TOMP_Solver::validateClassSection(std::int32_t stored_type) const {
    const std::string label = solverTypeToString();
    solver_archive::requireSavedState(
        stored_type == static_cast<std::int32_t>(omp_type_), label,
        "the file holds a solver of kind " + std::to_string(stored_type) + " (" +
            solverTypeLabel(static_cast<SolverTypeOMPBased>(stored_type)) + "), not " + label);
    const bool entries_match = acceptsEntriesOfEndedSteps() ? actions_.size() >= num_steps_
                                                            : actions_.size() == num_steps_;
    solver_archive::requireSavedState(
        entries_match && beta_path_.size() == num_steps_ + 1, label,
        "the action entries and the recorded path do not match the step count");
}

void TOMP_Solver::requireSavedLength(Eigen::Index length, std::size_t expected, bool empty_allowed,
                                     const std::string& name) const {
    const auto size = static_cast<std::size_t>(length);
    solver_archive::requireSavedState(
        size == expected || (empty_allowed && size == 0), solverTypeToString(),
        name + " has " + std::to_string(length) + " entries instead of " +
            (empty_allowed ? "0 or " : "") + std::to_string(expected));
}

template void TOMP_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TOMP_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
