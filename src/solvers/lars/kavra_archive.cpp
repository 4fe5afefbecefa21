// The class section of a saved LARS-family state (KAVRA_Solver::serialize),
// which follows the base section. Lasso, stepwise and stagewise solvers store
// exactly this; the elastic and Tikhonov nets append their own members.
#include <string>

#include "solvers/lars/kavra_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

// One body both writes and reads, so the order of the archive calls is the file layout. The base
// section comes first because the checks after reading compare this section with the dimensions,
// active set and step count.
template <class Archive>
void KAVRA_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<TSolver_Base>(this));
    // A local copy keeps solver_type_ as constructed: reading overwrites only the copy, which is
    // then compared with the object's own kind.
    auto stored_type = static_cast<std::int32_t>(solver_type_);
    using solver_archive::counted;
    archive(stored_type, counted(lambda_path_, "the lambda path"),
            counted(kahan_comp_, "the Kahan terms"), equiangular_scale_,
            counted(active_signs_, "the active signs"), kahan_refresh_interval_, num_removals_,
            counted(dropped_last_step_, "the last step's drop flag"),
            counted(just_dropped_, "the columns just dropped"));
    // Runs after the members are already overwritten, so a refused state leaves them as read.
    if constexpr (Archive::is_loading::value) validateClassSection(stored_type);
}

void KAVRA_Solver::validateClassSection(std::int32_t stored_type) const {
    using solver_archive::requireIndicesBelow;
    using solver_archive::requireSavedState;
    const std::string label = solverTypeToString();
    requireSavedState(stored_type == static_cast<std::int32_t>(solver_type_), label,
                      "the file holds a solver of kind " + std::to_string(stored_type) + " (" +
                          solverTypeLabel(static_cast<SolverTypeLarsBased>(stored_type)) +
                          "), not " + label);
    const std::size_t columns = p_ + d_;
    requireSavedState(static_cast<std::size_t>(kahan_comp_.size()) == columns, label,
                      "the Kahan terms do not have p + d entries");
    // Signs are matched to active columns by position, and removeActiveColumn erases the same
    // position from both lists.
    requireSavedState(active_signs_.size() == active_set_.size(), label,
                      "the active signs do not have one entry per active column");
    // Forward stepwise zeroes the signs of the columns that joined before the
    // latest step; every other kind keeps +1 or -1.
    const bool zero_allowed = solver_type_ == SolverTypeLarsBased::TSTEPWISE;
    for (const std::int32_t sign : active_signs_) {
        if (sign != 1 && sign != -1 && !(zero_allowed && sign == 0)) {
            solver_archive::failSavedState(label, zero_allowed
                                                      ? "an active sign is not -1, 0 or +1"
                                                      : "an active sign is neither +1 nor -1");
        }
    }
    requireSavedState(kahan_refresh_interval_ >= 1, label, "the Kahan refresh interval is 0");
    // Each step has one action entry, while the recorded path holds one entry more than there are
    // steps: 3 steps go with 3 action entries and 4 path entries.
    requireSavedState(lambdaPathFitsSteps() && actions_.size() == num_steps_ &&
                          beta_path_.size() == num_steps_ + 1,
                      label,
                      "the lambda path, the action entries and the recorded path do not match "
                      "the step count");
    // The step after a drop looks these columns up in the inactive set to hold them out.
    requireIndicesBelow(just_dropped_, columns, label,
                        "the list of columns dropped in the last step");
}

// The template body is visible only in this source, so each archive type that other sources use
// needs its own instantiation.
template void KAVRA_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void KAVRA_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
