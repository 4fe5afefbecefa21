// The warm-start store: slots, checkpoint names, the checkpoint directory and
// its removal on every way out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "runner/runner_test_support.h"
#include "selectors/core/warm_start_manager.h"
#include "solver_base/probe_solver.h"

namespace {

namespace fs = std::filesystem;
using zelk::zelk_selector_methods::ad::utils::warm_start_manager::WarmStartManager;
using zelk_test::ScratchTempDir;

// A solver that counts its destructions.
class CountingSolver : public zelk_test::ProbeSolver {
public:
    // The counter belongs to the test and must still be alive when the solver dies, since the
    // destructor writes to it.
    explicit CountingSolver(int& destroyed) : destroyed_(destroyed) {}
    ~CountingSolver() override { ++destroyed_; }

private:
    int& destroyed_;
};

TEST(WarmStartManager, SlotsAndHasSolverInMemory) {
    WarmStartManager manager(0, 3);
    EXPECT_TRUE(manager.keepsSolversInMemory());
    // All three lists get one slot per experiment from the constructor's second argument, so one
    // index serves a solver, its dummies and its file name alike.
    ASSERT_EQ(manager.solvers.size(), 3u);
    ASSERT_EQ(manager.dummies.size(), 3u);
    ASSERT_EQ(manager.solver_files.size(), 3u);

    int destroyed = 0;
    manager.solvers[1] = std::make_unique<CountingSolver>(destroyed);
    EXPECT_FALSE(manager.hasSolver(0));
    EXPECT_TRUE(manager.hasSolver(1));
    // Index 3 is one past the last slot. The all-ones index would wrap to 0 if one were added to
    // it, so the range check has to compare the index as it stands.
    EXPECT_FALSE(manager.hasSolver(3));
    EXPECT_FALSE(manager.hasSolver(~std::uint64_t{0}));
    // A file name means nothing to a manager that keeps solvers in memory.
    manager.solver_files[0] = "somewhere.bin";
    EXPECT_FALSE(manager.hasSolver(0));

    manager.dummies[1] = Eigen::MatrixXd::Ones(4, 2);
    // invalidate destroys the solver and empties the block and the name, but keeps the three
    // slots, so the manager can be filled again without being rebuilt.
    manager.invalidate();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(manager.hasSolver(1));
    ASSERT_EQ(manager.solvers.size(), 3u);
    EXPECT_EQ(manager.dummies[1].size(), 0);
    EXPECT_TRUE(manager.solver_files[0].empty());
}

TEST(WarmStartManager, CheckpointNamesAndDirectory) {
    ScratchTempDir scratch("names");
    WarmStartManager manager(1, 4);
    EXPECT_TRUE(manager.keepsCheckpointFiles());
    // With no directory there is no path to build, and the empty string says so.
    EXPECT_EQ(manager.plannedSolverFile(2), "");

    manager.ensureCheckpointDirectory();
    ASSERT_TRUE(manager.dir_created);
    const auto dirs = scratch.entriesWithPrefix("zelk_warmstart_");
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(fs::path(manager.checkpoint_dir), dirs[0]);
    EXPECT_EQ(manager.plannedSolverFile(2), manager.checkpoint_dir + "/tsolver_state_2.bin");
    // Slot 11 lies beyond the four slots and still gets a name: the name is built from the number
    // alone, with no range check, whereas hasSolver(4) below is false.
    EXPECT_EQ(manager.plannedSolverFile(11), manager.checkpoint_dir + "/tsolver_state_11.bin");

    // A second call keeps the directory it has.
    const std::string dir = manager.checkpoint_dir;
    manager.ensureCheckpointDirectory();
    EXPECT_EQ(manager.checkpoint_dir, dir);
    EXPECT_EQ(scratch.entriesWithPrefix("zelk_warmstart_").size(), 1u);

    EXPECT_FALSE(manager.hasSolver(2));
    // Nothing has been written to disk at this point. In checkpoint mode hasSolver goes by the
    // recorded name, not by the existence of the file.
    manager.solver_files[2] = manager.plannedSolverFile(2);
    EXPECT_TRUE(manager.hasSolver(2));
    EXPECT_FALSE(manager.hasSolver(4));

    // invalidate forgets the names; the directory stays for later steps.
    std::ofstream(manager.solver_files[2]) << "state";
    manager.invalidate();
    EXPECT_FALSE(manager.hasSolver(2));
    EXPECT_TRUE(fs::exists(dir));
    EXPECT_EQ(manager.plannedSolverFile(2), dir + "/tsolver_state_2.bin");

    // release goes further than invalidate: the directory is removed, the planned names turn empty
    // again and slot 0 holds nothing.
    manager.release();
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(manager.dir_created);
    EXPECT_EQ(manager.plannedSolverFile(2), "");
    EXPECT_FALSE(manager.hasSolver(0));
    EXPECT_TRUE(scratch.entriesWithPrefix("zelk_warmstart_").empty());
}

TEST(WarmStartManager, InMemoryModeCreatesNoDirectory) {
    ScratchTempDir scratch("memory");
    WarmStartManager manager(0, 2);
    // In mode 0 the call does nothing and does not throw, so a caller need not ask for the mode
    // first.
    manager.ensureCheckpointDirectory();
    EXPECT_FALSE(manager.dir_created);
    EXPECT_EQ(manager.plannedSolverFile(0), "");
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(WarmStartManager, DestructorRemovesDirectoryAndSolvers) {
    ScratchTempDir scratch("destructor");
    std::string dir;
    // Declared outside the inner block because the solver's destructor writes to it when the
    // manager goes at the closing brace.
    int destroyed = 0;
    {
        WarmStartManager manager(1, 2);
        manager.ensureCheckpointDirectory();
        dir = manager.checkpoint_dir;
        // The file makes the directory non-empty, so a plain removal of an empty directory would
        // not be enough.
        std::ofstream(manager.plannedSolverFile(0)) << "state";
        // A solver sits in a slot although the mode is 1: destruction frees solvers and directory
        // together, whatever the mode.
        manager.solvers[0] = std::make_unique<CountingSolver>(destroyed);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(fs::exists(dir));
}

TEST(WarmStartManager, ReleaseDestroysSolversAndFreesBlocks) {
    int destroyed = 0;
    WarmStartManager manager(0, 2);
    manager.solvers[0] = std::make_unique<CountingSolver>(destroyed);
    manager.solvers[1] = std::make_unique<CountingSolver>(destroyed);
    manager.dummies[0] = Eigen::MatrixXd::Zero(3, 3);
    manager.release();
    EXPECT_EQ(destroyed, 2);
    // Unlike invalidate, which keeps the slots, release shrinks the lists to nothing; hasSolver(0)
    // must then answer false and not read an empty list.
    EXPECT_TRUE(manager.solvers.empty());
    EXPECT_TRUE(manager.dummies.empty());
    EXPECT_TRUE(manager.solver_files.empty());
    EXPECT_FALSE(manager.hasSolver(0));
}

TEST(WarmStartManager, FailedCreationLeavesNoDirectoryAndIsRetried) {
    ScratchTempDir scratch("retry");
    const fs::path missing = scratch.path() / "not_there";
    zelk::zelk_selector_methods::ad::utils::filesystem::TempDirManager::setCustomTempDir(missing.string());
    WarmStartManager manager(1, 2);
    // dir_created has to stay false when creation throws. Were it set beforehand, the second call
    // below would take the directory as present and return without making one.
    EXPECT_THROW(manager.ensureCheckpointDirectory(), std::runtime_error);
    EXPECT_FALSE(manager.dir_created);
    EXPECT_EQ(manager.plannedSolverFile(0), "");

    fs::create_directories(missing);
    manager.ensureCheckpointDirectory();
    EXPECT_TRUE(manager.dir_created);
    EXPECT_EQ(fs::path(manager.checkpoint_dir).parent_path(), missing);
}

TEST(WarmStartManager, RefusesUnknownMode) {
    // The constructor itself refuses the mode, so no manager with an undefined mode can exist.
    EXPECT_EQ(zelk_test::thrownMessage<std::invalid_argument>([] { WarmStartManager(2, 1); }),
              "WarmStartManager: mode must be 0 (solvers in memory) or 1 (checkpoint files). Got: 2");
}

}  // namespace
