// Whole selections with memory-mapped dummies: the same relative occurrences,
// FDP estimates and selected set as in memory under every L-loop strategy and
// thread count, the files as a selection sees them, T-steps that leave them
// byte-identical, and no temporary directory after a selection that succeeded,
// failed in the middle or was refused at construction.
#include <gtest/gtest.h>

#include <Eigen/Core>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/runner_test_support.h"
#include "selector/console_capture.h"
#include "selector/selector_fixtures.h"
#include "selectors/core/zelk_selector.h"
#include "solver_base/thrown_message.h"
#include "solvers/base/buffer_registry.h"

namespace {

namespace fs = std::filesystem;
namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using core::LLoopStrategy;
using core::ZelkControlParameter;
using core::ZelkSelector;
using zelk::zelk_selector_methods::ad::utils::solver_dispatch::SolverTypeForZelk;
using selector_fixtures::Inputs;
using zelk_test::ScratchTempDir;
using zelk_test::thrownMessage;

// A mapped file at the cap holds kRows x (kMultiplier * kPredictors) = 60 x 90 doubles, so
// changing one of these constants also changes the file size the tests expect.
constexpr long kRows = 60, kPredictors = 30;
constexpr std::uint64_t kK = 10, kMultiplier = 3;

const LLoopStrategy kStrategies[] = {
    LLoopStrategy::SKIPL,       LLoopStrategy::STANDARD,           LLoopStrategy::HCONCAT,
    LLoopStrategy::PERMUTATION, LLoopStrategy::PERMUTATION_SEEDED, LLoopStrategy::SEEDED};

// True for the strategies under which the selector keeps a single dummy file for the whole
// selection. Under the other three it writes one file per experiment, kK = 10 of them, and the
// file test below derives its expected names from this split.
bool isShared(LLoopStrategy strategy) {
    return strategy == LLoopStrategy::PERMUTATION ||
           strategy == LLoopStrategy::PERMUTATION_SEEDED || strategy == LLoopStrategy::SEEDED;
}

// Fixed seeds make each call return the same data, so runs that differ only in strategy, mapping
// or threads can be compared exactly. The 4 given to plantedResponse is the bound the elastic net
// test uses when it counts recovered indices below 4.
Inputs plantedInputs() {
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(kRows, kPredictors, 21);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 4, 1.0, 22);
    return Inputs(std::move(X), std::move(y));
}

// Parallel experiments are switched on only for more than one outer thread, so outer_threads = 1
// is the serial run that the comparisons use as their reference.
ZelkControlParameter control(LLoopStrategy strategy, bool mapped, int outer_threads) {
    ZelkControlParameter ctrl = selector_fixtures::control(kK);
    ctrl.max_dummy_multiplier = kMultiplier;
    ctrl.lloop_strategy = strategy;
    ctrl.use_memory_mapping = mapped;
    ctrl.parallel_rnd_experiments = outer_threads > 1;
    ctrl.max_outer_threads = outer_threads;
    return ctrl;
}

// Binary mode keeps the bytes as they are on disk, which the unchanged-file check relies on. A
// file that cannot be opened gives an empty vector, not an exception.
std::vector<char> fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A selector that looks at its dummy files around every step: their names and
// sizes, and whether a T-step (a warm step) changed a single byte of them.
class WatchingSelector : public ZelkSelector {
public:
    using ZelkSelector::ZelkSelector;

    std::uint64_t steps = 0, t_steps = 0;
    std::vector<std::string> names;  // the files at the first step
    std::vector<std::uintmax_t> sizes;
    bool t_steps_left_files_unchanged = true;
    std::uint64_t fail_after_step = 0;  // 1-based; 0: never
    std::size_t temp_dirs_at_failure = 0;

protected:
    // Wraps the base step: the files are listed at the first step, read before a warm step,
    // compared after it, and only then is the planned failure thrown. Throwing last means that
    // whatever the step itself put on disk is already there when the clean-up has to deal with it.
    StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start,
                          ExperimentStrategy strategy, std::uint64_t seed_layer,
                          std::uint64_t base_columns) override {
        ++steps;
        // memmap is dereferenced unchecked, so this class may only be used with use_memory_mapping
        // on. The path is copied because it is needed again after the base step.
        const fs::path dir = memmap->dir;
        if (steps == 1) {
            for (const auto& entry : fs::directory_iterator(dir)) {
                names.push_back(entry.path().filename().string());
            }
            // Directory iteration has no defined order, so the names are sorted as strings, the
            // same way the test sorts its expected list. sizes then follows the order of names.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) sizes.push_back(fs::file_size(dir / name));
        }
        std::vector<std::vector<char>> before;
        if (warm_start) {
            ++t_steps;
            for (const std::string& name : names) before.push_back(fileBytes(dir / name));
        }
        StepView view =
            ZelkSelector::evaluateStep(L, T, warm_start, strategy, seed_layer, base_columns);
        // before is empty after a cold step, so the loop compares nothing then; cold steps are
        // free to write the files.
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (fileBytes(dir / names[i]) != before[i]) t_steps_left_files_unchanged = false;
        }
        // steps is at least 1 here, so the default of 0 can never match.
        if (steps == fail_after_step) {
            // Counts the siblings of the dummy directory, itself included, that start with zelk_.
            // The checkpoint directory shares the parent and the prefix, which is why the count
            // goes from 1 to 2 once a T-step has run.
            for (const auto& entry : fs::directory_iterator(dir.parent_path())) {
                if (entry.path().filename().string().rfind("zelk_", 0) == 0) ++temp_dirs_at_failure;
            }
            throw std::runtime_error("step failed on purpose");
        }
        return view;
    }
};

// Holds copies of what a selection produced, so it can be compared after the selector and its
// inputs are gone.
struct Outcome {
    ZelkSelector::SelectionResult result;
    std::vector<std::int64_t> indices;
};

// Runs one complete selection on fresh inputs with a fixed selector seed, so the arguments are the
// only thing that differs between two outcomes. The selector is declared after the inputs and is
// therefore destroyed before them.
Outcome select(LLoopStrategy strategy, bool mapped, int outer_threads,
               SolverTypeForZelk solver = SolverTypeForZelk::KAVRA) {
    Inputs in = plantedInputs();
    ZelkControlParameter ctrl = control(strategy, mapped, outer_threads);
    ctrl.solver_type = solver;
    ctrl.lambda2 = 0.5;
    ZelkSelector s(in.X, in.y, 0.2, ctrl, 17, false);
    // Braced initialisers are evaluated from left to right, so select() has finished before
    // selectedIndices() is read. Parentheses or a different member order in Outcome would lose
    // that guarantee.
    Outcome out{s.select(), s.selectedIndices()};
    return out;
}

TEST(MemmapSelection, SameSelectionWithAndWithoutMemoryMappingAndForAnyThreadCount) {
    ScratchTempDir scratch("memmap_selection_same");
    for (LLoopStrategy strategy : kStrategies) {
        SCOPED_TRACE(static_cast<int>(strategy));
        const Outcome in_memory = select(strategy, false, 1);
        // Guards against an empty comparison: with T_stop at 1 the warm steps, which reuse the
        // mapped files, would hardly be put to the test.
        EXPECT_GT(in_memory.result.T_stop, 1u) << "the T-loop should run for this design";
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const Outcome mapped = select(strategy, true, threads);
            // The comparison is exact, with no tolerance: mapping and threads may change where the
            // dummies live and who computes, but not a single rounding.
            EXPECT_TRUE(mapped.result.Phi_mat == in_memory.result.Phi_mat);
            EXPECT_TRUE(mapped.result.FDP_hat_mat == in_memory.result.FDP_hat_mat);
            EXPECT_TRUE(mapped.result.phi_prime == in_memory.result.phi_prime);
            EXPECT_EQ(mapped.result.T_stop, in_memory.result.T_stop);
            EXPECT_EQ(mapped.result.num_dummies, in_memory.result.num_dummies);
            EXPECT_EQ(mapped.result.voting_threshold, in_memory.result.voting_threshold);
            EXPECT_EQ(mapped.indices, in_memory.indices);
            // Checked after each mapped run and not once at the end, so the traces name the
            // strategy and thread count that left something behind.
            EXPECT_TRUE(scratch.entriesWithPrefix("zelk_").empty())
                << "nothing stays after a selection";
        }
    }
}

// The elastic nets in a whole selection: kept solvers in memory, checkpoint
// files with memory-mapped dummies, and the same selection either way.
TEST(MemmapSelection, ElasticNetSelectionsInMemoryAndMapped) {
    ScratchTempDir scratch("memmap_selection_enet");
    for (SolverTypeForZelk solver : {SolverTypeForZelk::TENET, SolverTypeForZelk::TENET_AUG}) {
        SCOPED_TRACE(static_cast<int>(solver));
        const Outcome in_memory = select(LLoopStrategy::STANDARD, false, 1, solver);
        EXPECT_GT(in_memory.result.T_stop, 1u);
        long found = 0;
        // The planted predictors are the indices 0 to 3. Finding 3 of them is enough, so one miss
        // is tolerated, while a selection that agrees in both modes but finds nothing useful still
        // fails.
        for (std::int64_t j : in_memory.indices) found += j < 4 ? 1 : 0;
        EXPECT_GE(found, 3);
        const Outcome mapped = select(LLoopStrategy::STANDARD, true, 4, solver);
        EXPECT_TRUE(mapped.result.Phi_mat == in_memory.result.Phi_mat);
        EXPECT_EQ(mapped.result.T_stop, in_memory.result.T_stop);
        EXPECT_EQ(mapped.indices, in_memory.indices);
        EXPECT_TRUE(scratch.entriesWithPrefix("zelk_").empty());
    }
}

TEST(MemmapSelection, FilesAtTheDummyCapThatTStepsLeaveUnchanged) {
    ScratchTempDir scratch("memmap_selection_files");
    for (LLoopStrategy strategy : kStrategies) {
        SCOPED_TRACE(static_cast<int>(strategy));
        Inputs in = plantedInputs();
        std::string dir;
        {
            WatchingSelector s(in.X, in.y, 0.2, control(strategy, true, 4), 17, false);
            const auto dirs = scratch.entriesWithPrefix("zelk_memmap_");
            // An ASSERT, because dirs[0] is read next and would be out of bounds if no directory
            // had been made.
            ASSERT_EQ(dirs.size(), 1u) << "the constructor makes the directory";
            dir = dirs[0].string();
            s.select();

            const std::uint64_t files = isShared(strategy) ? 1 : kK;
            std::vector<std::string> expected;
            for (std::uint64_t i = 0; i < files; ++i)
                expected.push_back("D_" + std::to_string(i) + ".bin");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(s.names, expected);
            // The files have their full size from the first step on: 60 rows x 3 * 30 columns x 8
            // bytes = 43,200 bytes, even though the L-loop may stop at fewer dummies.
            for (std::uintmax_t size : s.sizes)
                EXPECT_EQ(size, kRows * kMultiplier * kPredictors * 8);
            // Without at least one warm step the unchanged flag would keep its initial true and
            // prove nothing.
            EXPECT_GT(s.t_steps, 0u);
            EXPECT_TRUE(s.t_steps_left_files_unchanged);
            // The selector is still alive here, so the removal is the work of select() and not of
            // the destructor.
            EXPECT_FALSE(fs::exists(dir)) << "select() removes the directory";
        }
        EXPECT_TRUE(scratch.entriesWithPrefix("zelk_").empty());
    }
}

TEST(MemmapSelection, ASelectionThatFailsInTheMiddleLeavesNoFiles) {
    ScratchTempDir scratch("memmap_selection_failure");
    // STANDARD runs two L-loop steps and one T-step on this design. After the
    // first step the dummy files exist; after the T-step the checkpoints too.
    struct Case {
        std::uint64_t fail_after_step;
        std::size_t temp_dirs;
    };
    // Failing after step 1 leaves only the dummy directory to clean up; failing after step 3, the
    // T-step, leaves the checkpoint directory too. The second number is compared with what the
    // selector counted just before it threw.
    for (const Case c : {Case{1, 1}, Case{3, 2}}) {
        SCOPED_TRACE(c.fail_after_step);
        Inputs in = plantedInputs();
        {
            WatchingSelector s(in.X, in.y, 0.2, control(LLoopStrategy::STANDARD, true, 4), 17,
                               false);
            s.fail_after_step = c.fail_after_step;
            EXPECT_EQ(thrownMessage<std::runtime_error>([&] { s.select(); }),
                      "step failed on purpose");
            EXPECT_EQ(s.temp_dirs_at_failure, c.temp_dirs);
            EXPECT_TRUE(scratch.entriesWithPrefix("zelk_").empty())
                << "select() cleans up on failure";
        }
        EXPECT_TRUE(scratch.entriesWithPrefix("zelk_").empty());
        // Checked once the selector is gone: X must have its original scale back even though the
        // selection was cut short. The tolerance allows for the rounding of scaling and unscaling.
        EXPECT_LT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
    }
}

// Swaps the checkpoint directory for one that cannot be removed just before
// the clean-up, keeping the real one for the test to remove.
class UnremovableCheckpoints : public ZelkSelector {
public:
    using ZelkSelector::ZelkSelector;
    std::string real_checkpoint_dir;

protected:
    // This hook runs after the last step but before the clean-up, so the checkpoint directory
    // already exists and its path can still be exchanged.
    SelectionResult finalizeSelectionResult(SelectionResult&& result) override {
        real_checkpoint_dir = warm_starts.checkpoint_dir;
        // On Linux this is a kernel-provided directory that cannot be deleted, whatever the user's
        // rights, so the removal is sure to fail without touching real files.
        warm_starts.checkpoint_dir = "/proc/self/fdinfo";
        return ZelkSelector::finalizeSelectionResult(std::move(result));
    }
};

TEST(MemmapSelection, ALeftoverCheckpointDirectoryDoesNotKeepTheDummyFiles) {
    ScratchTempDir scratch("memmap_selection_leftover");
    Inputs in = plantedInputs();
    console_capture::Capture capture;
    UnremovableCheckpoints s(in.X, in.y, 0.2, control(LLoopStrategy::STANDARD, true, 1), 17, false);
    // A checkpoint directory that cannot be removed must cost only one line on stderr: the result
    // is still returned, and the dummy directory is still removed.
    EXPECT_NO_THROW(s.select());
    ASSERT_EQ(capture.err().size(), 1u);
    EXPECT_NE(capture.err()[0].find("'/proc/self/fdinfo'"), std::string::npos) << capture.err()[0];
    EXPECT_TRUE(scratch.entriesWithPrefix("zelk_memmap_").empty());
    // Makes sure the hook ran and recorded a path before remove_all is given it. The selector no
    // longer knows this directory, so the test has to delete it.
    ASSERT_FALSE(s.real_checkpoint_dir.empty());
    fs::remove_all(s.real_checkpoint_dir);
}

TEST(MemmapSelection, ConstructionIsRefusedWhenTheFilesCannotFit) {
    ScratchTempDir scratch("memmap_selection_space");
    Inputs in = plantedInputs();
    ZelkControlParameter ctrl = control(LLoopStrategy::STANDARD, true, 1);
    ctrl.max_dummy_multiplier = 1ULL << 40;  // 10 files of 60 x 30 * 2^40 doubles: 150 PiB
    const std::string message = thrownMessage<std::runtime_error>(
        [&] { ZelkSelector s(in.X, in.y, 0.2, ctrl, 17, false); });
    // Only the start of the message is compared, since the amounts after it are not fixed by the
    // test. The column count is 30 * 2^40 = 32985348833280.
    EXPECT_EQ(
        message.rfind(
            "MemmapManager: the memory-mapped dummy matrices (10 file(s) of 60 x 32985348833280 "
            "doubles at the dummy cap) needs up to ",
            0),
        0u)
        << message;
    // The empty prefix matches every entry, so this is stricter than the zelk_ checks elsewhere.
    EXPECT_TRUE(scratch.entriesWithPrefix("").empty())
        << "nothing may be written before the refusal";
    // X is given back unscaled and unclaimed.
    EXPECT_LT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
    // A claim left behind by the failed constructor would still be registered under this data
    // pointer after the selector is gone.
    EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
}

}  // namespace
