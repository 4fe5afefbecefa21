// The solvers of a selection's K experiments, kept between T-steps so that each
// path continues from the previous T instead of starting again: as live objects
// (mode 0) or as checkpoint files in a temporary directory (mode 1).
//
// The experiment runner reads the mode and the slots directly and fills slot k
// only from experiment k, so a parallel experiment loop needs no lock; the
// slot vectors are resized only by construction, invalidate() and release(),
// all outside the loops.
//
// In mode 0 a kept solver views X and its dummy block, which must outlive it:
// either a block the dummy generator keeps until the next invalidate(), or the
// block the runner moved into dummies[k] for it.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "solvers/base/tsolver_base.h"

namespace zelk::zelk_selector_methods::ad::utils::warm_start_manager {

using zelk::tsolvers::ad::TSolver_Base;

class WarmStartManager {
public:
    static constexpr std::int32_t kSolversInMemory = 0;
    static constexpr std::int32_t kCheckpointFiles = 1;
    // Bytes of the solver, dummy and file slot of one experiment.
    static constexpr std::uint64_t kSlotBytes = sizeof(std::unique_ptr<TSolver_Base>) +
                                                sizeof(Eigen::MatrixXd) + sizeof(std::string);

    // K empty solver, dummy and file slots and no directory. Throws
    // std::invalid_argument for a mode other than 0 or 1.
    WarmStartManager(std::int32_t mode, std::uint64_t K);

    // Destroys the kept solvers before their dummy blocks and removes the
    // checkpoint directory, ignoring a removal failure.
    ~WarmStartManager();

    WarmStartManager(const WarmStartManager&) = delete;
    WarmStartManager& operator=(const WarmStartManager&) = delete;

    // Mode 1: file slot k names a checkpoint; mode 0: solver slot k holds a
    // solver. False for k >= K.
    bool hasSolver(std::uint64_t k) const;

    // checkpoint_dir + "/tsolver_state_" + k + ".bin" once the directory
    // exists; the empty string before.
    std::string plannedSolverFile(std::uint64_t k) const;

    // Mode 1 only: creates the checkpoint directory unless it exists already.
    // It then serves every later step, also after invalidate(). Throws the
    // free-space or creation std::runtime_error of TempDirManager::create,
    // leaving dir_created false so that the next call tries again.
    void ensureCheckpointDirectory();

    // Forgets every kept solver, dummy block and checkpoint name; the slots
    // become K empty ones. Files on disk are left to be overwritten.
    void invalidate();

    // End of a selection: destroys the solvers, frees the dummy blocks (the
    // slot vectors are left without slots) and removes the checkpoint
    // directory with its files. A removal failure throws TempDirManager's
    // std::runtime_error; the directory is then still known and the destructor
    // tries again.
    void release();

    bool keepsSolversInMemory() const { return mode == kSolversInMemory; }
    bool keepsCheckpointFiles() const { return mode == kCheckpointFiles; }

    std::int32_t mode;
    std::uint64_t K;
    std::vector<std::unique_ptr<TSolver_Base>> solvers;  // mode 0
    std::vector<Eigen::MatrixXd> dummies;                // mode 0, blocks made for one experiment
    std::vector<std::string> solver_files;               // mode 1
    std::string checkpoint_dir;                          // mode 1, empty until created
    bool dir_created = false;

private:
    void dropSlots();
    void removeDirectory(bool throw_on_error);
};

}  // namespace zelk::zelk_selector_methods::ad::utils::warm_start_manager
