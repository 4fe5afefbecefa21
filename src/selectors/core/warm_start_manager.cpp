/*
 * Keeps one slot per experiment for a solver, its dummy block and a checkpoint name, and owns the
 * temporary directory of the files. The constructor sizes the slots through invalidate(), which
 * can be repeated to start afresh, while release() and the destructor share dropSlots and
 * removeDirectory. In file mode ensureCheckpointDirectory has to run before plannedSolverFile
 * gives a usable path.
 */
#include "selectors/core/warm_start_manager.h"

#include <stdexcept>

#include "utils/temp_dir.h"

namespace zelk::zelk_selector_methods::ad::utils::warm_start_manager {

namespace {

using filesystem::TempDirManager;

// A fixed allowance: the checkpoints of one selection rarely reach it, and a
// volume with less room left is too full to write them safely.
constexpr std::uint64_t kCheckpointSpaceBytes = 5ULL << 30;

}  // namespace

WarmStartManager::WarmStartManager(std::int32_t mode_, std::uint64_t K_) : mode(mode_), K(K_) {
    if (mode != kSolversInMemory && mode != kCheckpointFiles) {
        throw std::invalid_argument(
            "WarmStartManager: mode must be 0 (solvers in memory) or 1 (checkpoint files). Got: " +
            std::to_string(mode));
    }
    invalidate();
}

WarmStartManager::~WarmStartManager() {
    // Members are destroyed in reverse order of declaration, which would free dummies before the
    // solvers that view them, so the slots are emptied explicitly first.
    dropSlots();
    removeDirectory(false);
}

// The size tests also cover the time after release(), when the vectors are empty and every k gives
// false.
bool WarmStartManager::hasSolver(std::uint64_t k) const {
    if (mode == kCheckpointFiles) return k < solver_files.size() && !solver_files[k].empty();
    return k < solvers.size() && solvers[k] != nullptr;
}

std::string WarmStartManager::plannedSolverFile(std::uint64_t k) const {
    if (!dir_created || checkpoint_dir.empty()) return std::string();
    return checkpoint_dir + "/tsolver_state_" + std::to_string(k) + ".bin";
}

void WarmStartManager::ensureCheckpointDirectory() {
    if (mode != kCheckpointFiles || dir_created) return;
    checkpoint_dir = TempDirManager::create("zelk_warmstart_", kCheckpointSpaceBytes,
                                            "WarmStartManager: the serialized solver checkpoints",
                                            "Free disk space or point the temporary directory to a "
                                            "larger volume.");
    dir_created = true;
}

void WarmStartManager::invalidate() {
    // Solvers first: each may view a block held in dummies.
    solvers.clear();
    solvers.resize(K);
    dummies.clear();
    dummies.resize(K);
    // Blank names make hasSolver false even though the old files are still on disk.
    solver_files.assign(K, std::string());
}

void WarmStartManager::release() {
    dropSlots();
    removeDirectory(true);
}

void WarmStartManager::dropSlots() {
    solvers.clear();
    solvers.shrink_to_fit();
    dummies.clear();
    dummies.shrink_to_fit();
}

void WarmStartManager::removeDirectory(bool throw_on_error) {
    // If the removal throws, the lines below do not run, so the path and dir_created survive for
    // another attempt.
    if (dir_created && !checkpoint_dir.empty()) TempDirManager::remove(checkpoint_dir, throw_on_error);
    checkpoint_dir.clear();
    solver_files.clear();
    solver_files.shrink_to_fit();
    dir_created = false;
}

}  // namespace zelk::zelk_selector_methods::ad::utils::warm_start_manager
