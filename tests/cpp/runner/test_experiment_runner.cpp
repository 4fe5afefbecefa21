// The experiment runner end to end with least-angle regression: relative
// occurrences against step-by-step solver runs, independence of the thread
// count, agreement of the in-memory and file-backed paths of every strategy,
// warm starts in both modes against cold runs, and the failures of a step.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/runner_test_support.h"
#include "selectors/core/experiment_runner.h"
#include "solver_base/thrown_message.h"
#include "solvers/lars/kavra_solver.h"
#include "support/thread_sanitizer_build.h"

namespace {

namespace fs = std::filesystem;
namespace er = zelk::zelk_selector_methods::ad::utils::experiment_runner;
namespace dg = zelk::utils::datageneration::dummygen;
using er::ExperimentStrategy;
using zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode;
using zelk_test::ScratchTempDir;
using zelk_test::thrownMessage;
using zelk::zelk_selector_methods::ad::utils::solver_dispatch::SolverTypeForZelk;
using FileMatrix = er::MemmapManager::FileMatrix;

// The generator and every config take this seed, so Selection objects built apart from each other
// draw equal dummies and their results can be compared without a tolerance.
constexpr std::uint64_t kSeed = 424242;
constexpr int kRows = 50;
constexpr int kPredictors = 10;

// The selector's side of a step: design, response, generator, warm starts and,
// when asked, file-backed dummy storage in the scratch directory.
struct Selection {
    // The order of the members matters: they are built from top to bottom, X views the buffer of
    // X_data, and the runner is handed all the members above it that it works with, so none of
    // them may move below it.
    Eigen::MatrixXd X_data;
    Eigen::VectorXd y;
    Eigen::Map<Eigen::MatrixXd> X;
    er::DummyGenerator generator;
    er::WarmStartManager warm_starts;
    std::unique_ptr<er::MemmapManager> memmap;
    er::ExperimentRunner runner;

    // Without a directory the selection has no file storage and works in memory. Warm mode 0 keeps
    // solvers in memory, mode 1 writes them to checkpoints. The default of 20 columns leaves room
    // to widen a block of 10 dummies once by the same number.
    Selection(std::uint64_t K, std::int32_t warm_mode, const fs::path* files = nullptr,
              bool shared = false, std::uint64_t cap = 2 * kPredictors)
        : X_data(zelk_test::normalisedGaussian(kRows, kPredictors, 3)),
          y(zelk_test::sparseResponse(X_data, 3)),
          X(X_data.data(), kRows, kPredictors),
          generator(kRows, dg::Distribution{}, false, ScalingMode::L2, 1, kSeed),
          warm_starts(warm_mode, K),
          memmap(files ? makeStorage(*files, K, shared, cap) : nullptr),
          runner(X, y, generator, warm_starts, memmap.get()) {}

    // Sets up the storage by hand instead of through the manager: it opens the files, each with
    // kRows rows and cap columns, and fills in the bookkeeping fields the runner looks at.
    static std::unique_ptr<er::MemmapManager> makeStorage(const fs::path& dir, std::uint64_t K,
                                                          bool shared, std::uint64_t cap) {
        auto storage = std::make_unique<er::MemmapManager>(kRows, cap, K, shared);
        // With K = 5, separate storage makes D_0.bin to D_4.bin, while shared storage makes
        // D_0.bin alone and all five experiments go through it.
        for (std::uint64_t i = 0; i < (shared ? 1 : K); ++i) {
            const std::string file = (dir / ("D_" + std::to_string(i) + ".bin")).string();
            storage->maps.push_back(std::make_unique<FileMatrix>(file, kRows, cap,
                                                                 zelk::utils::memmap::AccessMode::ReadWrite));
        }
        storage->dir = dir.string();
        // The runner refuses storage without this flag, as the test of the refusals shows by
        // clearing it, so it is set only after the files are open.
        storage->initialized = true;
        return storage;
    }

    // Fills in what the tests have in common. Seed layer, thread count, base columns, solver type
    // and warm start keep their defaults, and a test that depends on one of them sets it on the
    // returned copy.
    er::ExperimentRunnerConfig config(std::uint64_t K, std::uint64_t L, std::uint64_t T,
                                      ExperimentStrategy strategy) const {
        er::ExperimentRunnerConfig c;
        c.K = K;
        c.L = L;
        c.T = T;
        c.p = kPredictors;
        c.strategy = strategy;
        c.seed = kSeed;
        c.tie_seed = 17;
        c.hyperparameters.tol = 1e-12;
        // Follows the storage the selection was built with. A test that reuses one selection's
        // config for another kind of storage has to change this field itself.
        c.use_memory_mapping = memmap != nullptr;
        return c;
    }
};

// The reference: for every t a fresh solver run until t dummies are active;
// its last step is the first step of the path with t active dummies.
Eigen::MatrixXd stepwiseOccurrences(const Eigen::MatrixXd& X_data, const Eigen::VectorXd& y_data,
                                    const std::vector<Eigen::MatrixXd>& blocks, std::uint64_t T) {
    // One row per predictor and one column per number of active dummies, with t dummies counted in
    // column t - 1. A predictor active in 3 of 6 blocks at t = 2 ends with 0.5 in column 1.
    Eigen::MatrixXd counts = Eigen::MatrixXd::Zero(X_data.cols(), static_cast<Eigen::Index>(T));
    for (const auto& block : blocks) {
        for (std::uint64_t t = 1; t <= T; ++t) {
            // The solver receives writable maps, so each run gets its own copies of design,
            // dummies and response. Nothing a run does to them can reach the next t or the
            // caller's matrices.
            Eigen::MatrixXd X = X_data, D = block;
            Eigen::VectorXd y = y_data;
            Eigen::Map<Eigen::MatrixXd> Xm(X.data(), X.rows(), X.cols()), Dm(D.data(), D.rows(), D.cols());
            Eigen::Map<Eigen::VectorXd> ym(y.data(), y.size());
            zelk::tsolvers::ad::linear_model::lars_based::KAVRA_Solver solver(
                Xm, Dm, ym, zelk_test::plainRunOptions());
            solver.executeStep(t, true);
            const Eigen::VectorXd beta = solver.getBeta(-1);
            for (Eigen::Index j = 0; j < X.cols(); ++j) {
                // A predictor counts as selected when its coefficient is not exactly zero; there
                // is no threshold, so even a tiny coefficient adds one.
                if (beta(j) != 0.0) counts(j, static_cast<Eigen::Index>(t - 1)) += 1.0;
            }
        }
    }
    return counts / static_cast<double>(blocks.size());
}

// Compares bit for bit, without a tolerance, so a different dummy block or a lost experiment
// cannot hide in rounding. The shapes come first because Eigen compares only matrices of equal
// size; a failed ASSERT leaves this helper but not the test that called it.
void expectSameResults(const er::ExperimentResults& a, const er::ExperimentResults& b) {
    ASSERT_EQ(a.relative_occurrences.rows(), b.relative_occurrences.rows());
    ASSERT_EQ(a.relative_occurrences.cols(), b.relative_occurrences.cols());
    EXPECT_TRUE(a.relative_occurrences == b.relative_occurrences)
        << a.relative_occurrences << "\nversus\n" << b.relative_occurrences;
    EXPECT_TRUE(a.relative_occurrences_at_T == b.relative_occurrences_at_T);
}

// Returns a matrix by value, so the result is a snapshot that later writes to the file do not
// change.
Eigen::MatrixXd fileContents(const FileMatrix& file) { return file.getMap(); }

TEST(ExperimentRunner, RelativeOccurrencesMatchStepwiseSolverRuns) {
    const std::uint64_t K = 6, L = 10, T = 4;
    Selection s(K, 0);
    s.generator.generateAndStore(K, L, 2);
    std::vector<Eigen::MatrixXd> blocks;
    // The reference works on copies of the very blocks the runner will use, so a difference in the
    // results comes from the path and the counting, not from the draws.
    for (std::uint64_t k = 0; k < K; ++k) blocks.push_back(s.generator.getStored(k));

    const er::ExperimentResults results = s.runner.run(s.config(K, L, T, ExperimentStrategy::STANDARD));
    const Eigen::MatrixXd expected = stepwiseOccurrences(s.X_data, s.y, blocks, T);
    ASSERT_EQ(results.relative_occurrences.rows(), kPredictors);
    ASSERT_EQ(results.relative_occurrences.cols(), static_cast<Eigen::Index>(T));
    // A precision of 0.0 makes isApprox accept only equal matrices. That is reachable because both
    // sides are whole counts out of the same six experiments.
    EXPECT_TRUE(results.relative_occurrences.isApprox(expected, 0.0))
        << results.relative_occurrences << "\nexpected\n" << expected;
    // The vector at T repeats the last column of the matrix, here column 3 for T = 4.
    EXPECT_TRUE(results.relative_occurrences_at_T == expected.col(T - 1));
    // The strong predictors enter before the first dummy on this design.
    EXPECT_EQ(results.relative_occurrences(0, 0), 1.0);
    EXPECT_EQ(results.relative_occurrences(1, 0), 1.0);
}

TEST(ExperimentRunner, SameResultsForOneAndFourOuterThreads) {
    ScratchTempDir scratch("threads");
    const std::uint64_t K = 12, L = 10, T = 5;
    Selection in_memory(K, 0);
    in_memory.generator.generateAndStore(K, L, 1);
    const fs::path dir = scratch.subdir("files");
    Selection file_backed(K, 0, &dir);

    for (Selection* s : {&in_memory, &file_backed}) {
        er::ExperimentRunnerConfig config = s->config(K, L, T, ExperimentStrategy::STANDARD);
        // The same layer as the blocks stored for the selection in memory above, so the
        // file-backed selection draws the same dummies for itself.
        config.seed_layer = 1;
        config.outer_threads = 1;
        const er::ExperimentResults one = s->runner.run(config);
        config.outer_threads = 4;
        const er::ExperimentResults four = s->runner.run(config);
        expectSameResults(one, four);
        if (s == &file_backed) expectSameResults(one, in_memory.runner.run(config));
    }
}

TEST(ExperimentRunner, StoredStepsInOneLoopEqualTheStepsRunOneByOne) {
    // More experiments than threads, steps of other lengths and solvers, so
    // that a step's experiments run beside the next step's.
    const std::uint64_t K = 6, L = 10;
    Selection s(K, 0);
    s.generator.generateAndStore(K, L, 1);
    std::vector<er::ExperimentRunnerConfig> steps;
    for (const std::uint64_t T : {3u, 1u, 4u}) {
        er::ExperimentRunnerConfig step = s.config(K, L, T, ExperimentStrategy::STANDARD);
        step.outer_threads = 4;
        // The middle step uses another solver than its neighbours, so an experiment run with the
        // settings of the wrong step would change the results.
        step.solver_type = T == 1 ? SolverTypeForZelk::TLASSO : SolverTypeForZelk::KAVRA;
        steps.push_back(step);
    }
    std::vector<double> seconds;
    // The call also fills seconds with one entry per step, in the order of the steps, as the
    // results are.
    const std::vector<er::ExperimentResults> together = s.runner.runStoredSteps(steps, seconds);
    ASSERT_EQ(together.size(), steps.size());
    ASSERT_EQ(seconds.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        expectSameResults(together[i], s.runner.run(steps[i]));
        EXPECT_GE(seconds[i], 0.0);
    }

    const std::string mixed =
        "ExperimentRunner::runStoredSteps: every step must be STANDARD in memory, without warm starts.";
    // Spoils only the middle of the three steps, on a copy, so a check that looks at the first
    // step alone would miss it. Catching std::exception lets one helper serve refusals of
    // different types.
    const auto refusal = [&](const std::function<void(er::ExperimentRunnerConfig&)>& change) {
        std::vector<er::ExperimentRunnerConfig> changed = steps;
        change(changed[1]);
        return thrownMessage<std::exception>([&] { s.runner.runStoredSteps(changed, seconds); });
    };
    EXPECT_EQ(refusal([](er::ExperimentRunnerConfig& c) { c.warm_start = true; }), mixed);
    EXPECT_EQ(refusal([](er::ExperimentRunnerConfig& c) { c.use_memory_mapping = true; }), mixed);
    EXPECT_EQ(refusal([](er::ExperimentRunnerConfig& c) { c.strategy = ExperimentStrategy::SEEDED; }), mixed);
    // Six blocks are stored and the changed step asks for five. It is refused all the same: the
    // number of stored blocks has to equal K, and having more than enough does not do.
    EXPECT_EQ(refusal([](er::ExperimentRunnerConfig& c) { c.K = K - 1; }),
              "ExperimentRunner::runStoredSteps: DummyGenerator does not have 5 stored dummy matrices");
    EXPECT_EQ(refusal([](er::ExperimentRunnerConfig& c) { c.T = 0; }), "ExperimentRunner: T must be >= 1. Got: 0");
    // An empty list is no error. It gives no results and also empties seconds, which held three
    // entries after the first call, so a caller never reads times of an earlier call.
    EXPECT_TRUE(s.runner.runStoredSteps({}, seconds).empty());
    EXPECT_TRUE(seconds.empty());
}

TEST(ExperimentRunner, EveryStrategyGivesTheSameDummiesInMemoryAndInFiles) {
    ScratchTempDir scratch("strategies");
    const std::uint64_t K = 5, L = kPredictors, T = 3;
    for (ExperimentStrategy strategy : {ExperimentStrategy::PERMUTATION, ExperimentStrategy::PERMUTATION_SEEDED,
                                        ExperimentStrategy::SEEDED}) {
        SCOPED_TRACE(static_cast<int>(strategy));
        const fs::path dir = scratch.subdir("s" + std::to_string(static_cast<int>(strategy)));
        Selection in_memory(K, 0);
        Selection shared_file(K, 0, &dir, true);
        // Both generators get the same base block from the same size and seed. The permutation
        // strategies start from it, so it has to exist before either selection runs.
        for (Selection* s : {&in_memory, &shared_file}) s->generator.initBaseDummies(kPredictors, kSeed);

        er::ExperimentRunnerConfig config = in_memory.config(K, L, T, strategy);
        config.seed_layer = 3;
        // Four threads meet five experiments on a single file. The results must still equal those
        // in memory, so no experiment may compute with dummies that another one has put there.
        config.outer_threads = 4;
        const er::ExperimentResults memory_results = in_memory.runner.run(config);
        config.use_memory_mapping = true;
        expectSameResults(memory_results, shared_file.runner.run(config));

        if (strategy == ExperimentStrategy::SEEDED) {
            // The seeded block of (layer, k) is the block the generator stores for that layer.
            Selection stored(K, 0);
            stored.generator.generateAndStore(K, L, 3);
            // The config of this run does not name layer 3. In memory the standard strategy takes
            // the stored blocks as they are, so the layer given to generateAndStore decides.
            expectSameResults(memory_results,
                              stored.runner.run(stored.config(K, L, T, ExperimentStrategy::STANDARD)));
        }
    }
}

TEST(ExperimentRunner, WidenedFilesEqualWidenedStoredBlocks) {
    ScratchTempDir scratch("widen");
    const std::uint64_t K = 4, T = 3;
    const fs::path dir = scratch.subdir("files");
    Selection files(K, 0, &dir);
    Selection stored(K, 0);
    // Layer 0 is what the configs below draw from when they leave their seed layer alone; with
    // another layer here the final comparison would fail.
    stored.generator.generateAndStore(K, kPredictors, 0);

    er::ExperimentRunnerConfig narrow = files.config(K, kPredictors, T, ExperimentStrategy::STANDARD);
    files.runner.run(narrow);
    const Eigen::MatrixXd first_columns = fileContents(*files.memmap->maps[2]).leftCols(kPredictors);

    er::ExperimentRunnerConfig wide = files.config(K, 2 * kPredictors, T, ExperimentStrategy::STANDARD);
    // Tells the runner that the first 10 columns of each file already hold their dummies, so that
    // only columns 10 to 19 are left to draw. The narrow run above must come first, since it is
    // what puts them there.
    wide.base_columns = kPredictors;
    const er::ExperimentResults widened = files.runner.run(wide);
    EXPECT_TRUE(fileContents(*files.memmap->maps[2]).leftCols(kPredictors) == first_columns);

    // Adds 10 columns to the 10 stored ones, which gives the 20 that the wide step asks for.
    stored.generator.expandStored(kPredictors);
    expectSameResults(widened, stored.runner.run(stored.config(K, 2 * kPredictors, T, ExperimentStrategy::STANDARD)));
}

TEST(ExperimentRunner, DummiesAlreadyInPlaceAreNotRewritten) {
    ScratchTempDir scratch("in_place");
    const std::uint64_t K = 3, L = kPredictors, T = 3;
    const fs::path dir = scratch.subdir("files");
    Selection files(K, 0, &dir);
    Selection stored(K, 0);
    // Layer 9 differs from the layer the config below would draw from. If the runner drew the
    // blocks again, the files would change and the test would notice.
    stored.generator.generateAndStore(K, L, 9);
    for (std::uint64_t k = 0; k < K; ++k) {
        files.memmap->maps[k]->getMap().leftCols(L) = stored.generator.getStored(k);
    }
    std::vector<Eigen::MatrixXd> before;
    // The snapshots take all 20 columns, not just the 10 in use, so a stray write behind the
    // dummies shows up too.
    for (const auto& map : files.memmap->maps) before.push_back(fileContents(*map));

    er::ExperimentRunnerConfig config = files.config(K, L, T, ExperimentStrategy::STANDARD);
    // With as many base columns as dummies there is nothing left to draw, and the run has to use
    // the files as it finds them.
    config.base_columns = L;
    const er::ExperimentResults results = files.runner.run(config);
    for (std::uint64_t k = 0; k < K; ++k) EXPECT_TRUE(fileContents(*files.memmap->maps[k]) == before[k]);
    expectSameResults(results, stored.runner.run(stored.config(K, L, T, ExperimentStrategy::STANDARD)));
}

// Warm-started T-steps 1..T_max against cold runs straight to each T. In
// memory the solvers handed over at T = 1 are the ones continued later.
void expectWarmEqualsCold(Selection& s, er::ExperimentRunnerConfig config, std::uint64_t T_max) {
    std::vector<const void*> first_solvers;
    for (std::uint64_t T = 1; T <= T_max; ++T) {
        SCOPED_TRACE(T);
        config.T = T;
        config.warm_start = true;
        const er::ExperimentResults warm = s.runner.run(config);
        for (std::uint64_t k = 0; k < config.K; ++k) EXPECT_TRUE(s.warm_starts.hasSolver(k));
        if (s.warm_starts.keepsSolversInMemory()) {
            // Only the addresses are compared. If they are the same as after T = 1, the solvers
            // were continued and not replaced by new ones that happen to give equal results.
            std::vector<const void*> solvers;
            for (const auto& solver : s.warm_starts.solvers) solvers.push_back(solver.get());
            if (T == 1) first_solvers = solvers;
            EXPECT_EQ(solvers, first_solvers);
        }
        config.warm_start = false;
        expectSameResults(warm, s.runner.run(config));
    }
}

TEST(ExperimentRunner, WarmStartsInMemoryContinueLikeColdRuns) {
    const std::uint64_t K = 6, L = 10;
    {
        SCOPED_TRACE("stored blocks");
        Selection s(K, 0);
        s.generator.generateAndStore(K, L, 0);
        er::ExperimentRunnerConfig config = s.config(K, L, 1, ExperimentStrategy::STANDARD);
        config.outer_threads = 3;
        expectWarmEqualsCold(s, config, 6);
        // Stored blocks stay with the generator, so the warm start store must not hold blocks of
        // its own for them.
        for (std::uint64_t k = 0; k < K; ++k) EXPECT_EQ(s.warm_starts.dummies[k].size(), 0);
    }
    {
        SCOPED_TRACE("blocks made for one experiment");
        Selection s(K, 0);
        const er::ExperimentRunnerConfig config = s.config(K, L, 1, ExperimentStrategy::SEEDED);
        expectWarmEqualsCold(s, config, 6);
        // The kept solvers view the blocks handed to the store.
        for (std::uint64_t k = 0; k < K; ++k) {
            Eigen::MatrixXd expected(kRows, L);
            s.generator.generateExperimentInto(expected, 0, k);
            EXPECT_TRUE(s.warm_starts.dummies[k] == expected);
        }
        s.warm_starts.release();
    }
}

TEST(ExperimentRunner, WarmStartsFromCheckpointsContinueLikeColdRuns) {
    ScratchTempDir scratch("checkpoints");
    const std::uint64_t K = 6, L = 10;
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        const fs::path dir = scratch.subdir(shared ? "shared" : "per_experiment");
        Selection s(K, 1, &dir, shared);
        er::ExperimentRunnerConfig config =
            s.config(K, L, 1, shared ? ExperimentStrategy::SEEDED : ExperimentStrategy::STANDARD);
        config.outer_threads = 4;
        // Separate files keep their dummies from step to step, so the runner may rely on them once
        // the cold run below has written them. A shared file cannot hold six blocks side by side
        // in the same columns, so there each experiment draws its block again.
        config.base_columns = shared ? 0 : L;
        if (!shared) s.runner.run(s.config(K, L, 1, ExperimentStrategy::STANDARD));  // dummies in place
        expectWarmEqualsCold(s, config, 6);

        ASSERT_TRUE(s.warm_starts.dir_created);
        // Six warm steps have run by now, and they must have shared one directory rather than made
        // one each.
        const auto dirs = scratch.entriesWithPrefix("zelk_warmstart_");
        ASSERT_EQ(dirs.size(), 1u);
        for (std::uint64_t k = 0; k < K; ++k) {
            EXPECT_EQ(s.warm_starts.solver_files[k],
                      s.warm_starts.checkpoint_dir + "/tsolver_state_" + std::to_string(k) + ".bin");
            EXPECT_TRUE(fs::exists(s.warm_starts.solver_files[k]));
        }
        // A resumed step reads its checkpoint: a damaged one fails the step.
        std::filesystem::resize_file(s.warm_starts.solver_files[2], 3);
        // One step beyond the six already done, so the experiments have to resume from their
        // checkpoints, and experiment 2 meets the file just cut to 3 bytes.
        config.T = 7;
        config.warm_start = true;
        EXPECT_THROW(s.runner.run(config), std::runtime_error);

        // Called by hand while the selection is still alive, so the check below tests the release
        // itself and not the clean-up when the selection is destroyed.
        s.warm_starts.release();
        EXPECT_TRUE(scratch.entriesWithPrefix("zelk_warmstart_").empty());
    }
}

TEST(ExperimentRunner, ElasticNetWarmStartsContinueLikeColdRunsInBothModes) {
    ScratchTempDir scratch("enet_warm");
    const std::uint64_t K = 4, L = 10;
    for (SolverTypeForZelk solver : {SolverTypeForZelk::TENET, SolverTypeForZelk::TENET_AUG}) {
        for (const std::int32_t mode : {0, 1}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(solver)) + " mode " + std::to_string(mode));
            // Solver and mode are both part of the name, so the four combinations never open each
            // other's dummy files.
            const fs::path dir = scratch.subdir("files_" + std::to_string(static_cast<int>(solver)) +
                                                "_" + std::to_string(mode));
            Selection s(K, mode, mode == 1 ? &dir : nullptr);
            er::ExperimentRunnerConfig config = s.config(K, L, 1, ExperimentStrategy::STANDARD);
            config.solver_type = solver;
            config.hyperparameters.lambda2 = 0.5;
            config.outer_threads = 2;
            if (mode == 1) {
                config.base_columns = L;
                // The main config claims that the dummies are in the files already. This copy
                // drops the claim, and its cold run writes them; without it the warm and cold runs
                // would work on whatever the new files contain.
                er::ExperimentRunnerConfig place = config;
                place.base_columns = 0;
                s.runner.run(place);  // dummies in place
            } else {
                s.generator.generateAndStore(K, L, 0);
            }
            expectWarmEqualsCold(s, config, 6);
            s.warm_starts.release();
        }
    }
}

TEST(ExperimentRunner, OneFailingExperimentGivesOneExceptionAndLeavesNoCheckpointDirectory) {
    ScratchTempDir scratch("failure");
    const std::uint64_t K = 8, L = 10;
    const fs::path dir = scratch.subdir("files");
    {
        Selection s(K, 1, &dir);
        // Without its file experiment 5 has no dummies to read, so one chosen experiment out of
        // eight fails while the others can run on four threads.
        s.memmap->maps[5].reset();
        er::ExperimentRunnerConfig config = s.config(K, L, 2, ExperimentStrategy::STANDARD);
        config.outer_threads = 4;
        config.warm_start = true;
        int caught = 0;
        try {
            s.runner.run(config);
        } catch (const std::runtime_error& e) {
            ++caught;
            // The exact text shows that the exception of the experiment itself reaches the caller,
            // not a general one made by the loop.
            EXPECT_STREQ(e.what(), "MemmapManager: Invalid map index or uninitialized matrix.");
        }
        EXPECT_EQ(caught, 1);
        EXPECT_FALSE(s.warm_starts.hasSolver(5));
        // After the failure the directory is still there, because the selection owns it. It goes
        // when the selection is destroyed at the end of this block, which is why the last check
        // stands outside.
        EXPECT_EQ(scratch.entriesWithPrefix("zelk_warmstart_").size(), 1u);
    }
    EXPECT_TRUE(scratch.entriesWithPrefix("zelk_warmstart_").empty());
}

TEST(ExperimentRunner, RefusalsBeforeAnyExperiment) {
    ScratchTempDir scratch("refusals");
    const std::uint64_t K = 4, L = 10;
    {
        Selection s(K, 0);
        // One block fewer than the experiments need. The missing one belongs to the last
        // experiment, yet no experiment may have left a solver behind, so the count must be
        // checked before the first one starts.
        s.generator.generateAndStore(K - 1, L, 0);
        er::ExperimentRunnerConfig config = s.config(K, L, 2, ExperimentStrategy::STANDARD);
        config.warm_start = true;
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { s.runner.run(config); }),
                  "ExperimentRunner::runStandard: DummyGenerator does not have 4 stored dummy matrices");
        for (std::uint64_t k = 0; k < K; ++k) EXPECT_FALSE(s.warm_starts.hasSolver(k));

        // The generator is still one block short, but the message must be the one about T, so the
        // plain argument checks come before the look at the stored blocks.
        config.T = 0;
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { s.runner.run(config); }),
                  "ExperimentRunner: T must be >= 1. Got: 0");
        config.T = 1;
        config.K = 0;
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { s.runner.run(config); }),
                  "ExperimentRunner: K must be >= 1. Got: 0");
        config.K = K;
        config.strategy = static_cast<ExperimentStrategy>(7);
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { s.runner.run(config); }),
                  "ExperimentRunner: unknown ExperimentStrategy 7.");
    }
    const fs::path dir = scratch.subdir("files");
    {
        // The capacity of 15 lies between the two requests below: 10 dummies fit, so only the
        // cleared flag can refuse the first, and 16 are one too many for the second.
        Selection s(K, 0, &dir, false, 15);
        s.memmap->initialized = false;
        EXPECT_EQ(thrownMessage<std::runtime_error>(
                      [&] { s.runner.run(s.config(K, L, 1, ExperimentStrategy::STANDARD)); }),
                  "ExperimentRunner: MemmapManager not initialized");
        s.memmap->initialized = true;
        EXPECT_EQ(thrownMessage<std::runtime_error>(
                      [&] { s.runner.run(s.config(K, 16, 1, ExperimentStrategy::STANDARD)); }),
                  "ExperimentRunner: L = 16 dummy columns exceed the 15 columns of the memory-mapped "
                  "dummy matrix.");
    }
}

// Checkpoint names exist only once the directory does: a warm run before it
// writes nothing and records no checkpoint for the experiment.
TEST(ExperimentRunner, NoCheckpointIsRecordedBeforeTheDirectoryExists) {
    ScratchTempDir scratch("no_directory");
    Selection s(2, 1);
    Eigen::MatrixXd block(kRows, 10);
    s.generator.generateExperimentInto(block, 0, 1);
    er::ExperimentRunnerConfig config = s.config(2, 10, 2, ExperimentStrategy::STANDARD);
    config.warm_start = true;
    // Calls the single experiment directly and so goes around run, which in the other tests has
    // made the checkpoint directory by the time an experiment wants to save its solver.
    s.runner.runSingleExperiment(1, block, config);
    EXPECT_FALSE(s.warm_starts.hasSolver(1));
    EXPECT_TRUE(s.warm_starts.solver_files[1].empty());
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(ExperimentRunner, SingleExperimentOnACallersBlock) {
    Selection s(2, 0);
    Eigen::MatrixXd block(kRows, 10);
    s.generator.generateExperimentInto(block, 4, 1);
    er::ExperimentRunnerConfig config = s.config(2, 10, 3, ExperimentStrategy::STANDARD);
    const auto path = s.runner.runSingleExperiment(1, block, config);
    const auto summary = er::buildExperimentSummary(path, config);
    // The reference below averages over one block, so the aggregation must count one experiment
    // too, and not the two the selection was made for.
    config.K = 1;
    const er::ExperimentResults single = er::aggregateSummaries({summary}, config);
    const Eigen::MatrixXd expected = stepwiseOccurrences(s.X_data, s.y, {block}, 3);
    EXPECT_TRUE(single.relative_occurrences == expected);
}

TEST(ExperimentRunner, TemporaryDummiesReuseOneBlockUnlessASolverKeepsIt) {
    const std::uint64_t L = 10, T = 2;
    Selection s(3, 0);
    er::ExperimentRunnerConfig config = s.config(3, L, T, ExperimentStrategy::SEEDED);
    auto recipe = [&](std::uint64_t k) {
        // The inner function runs after the outer one has returned, so it keeps its own copy of k;
        // a reference to that parameter would dangle by then. The selection outlives both and is
        // taken by reference.
        return [&s, k](er::DummyView block) { s.generator.generateExperimentInto(block, 0, k); };
    };
    // Left over from a wider step: the experiment draws over it in place.
    Eigen::MatrixXd scratch(kRows, 2 * L);
    // The block starts with 20 columns full of 7.0 while the step needs 10. A missing resize shows
    // in the column count, and entries that were not drawn anew show in the comparison with the
    // expected block.
    scratch.setConstant(7.0);
    const double* storage = scratch.data();
    for (std::uint64_t k = 0; k < 2; ++k) {
        const er::ExperimentSummary summary = s.runner.runWithTemporaryDummies(k, config, recipe(k), scratch);
#if defined(__SANITIZE_ADDRESS__) || defined(ZELK_THREAD_SANITIZER_BUILD)
        // The sanitizers' realloc moves even a shrinking block; from the
        // second experiment on, which needs no resize, the block stays put.
        if (k == 0) storage = scratch.data();
#endif
        EXPECT_EQ(scratch.data(), storage);
        ASSERT_EQ(scratch.cols(), Eigen::Index(L));
        Eigen::MatrixXd expected(kRows, L);
        s.generator.generateExperimentInto(expected, 0, k);
        EXPECT_TRUE(scratch == expected) << k;
        // Each summary is aggregated alone and compared with a reference over one block, so K is 1
        // for this call only and goes back to 3 before the next experiment.
        config.K = 1;
        EXPECT_TRUE(er::aggregateSummaries({summary}, config).relative_occurrences ==
                    stepwiseOccurrences(s.X_data, s.y, {expected}, T));
        config.K = 3;
    }
    // A solver kept in memory goes on viewing its own block, never the scratch.
    config.warm_start = true;
    s.runner.runWithTemporaryDummies(2, config, recipe(2), scratch);
    ASSERT_TRUE(s.warm_starts.hasSolver(2));
    // The solver lives on after the call, while scratch would be overwritten by the next
    // experiment. The kept block must therefore be at another address, and the null check makes
    // sure that there is one at all.
    EXPECT_NE(s.warm_starts.dummies[2].data(), scratch.data());
    EXPECT_NE(s.warm_starts.dummies[2].data(), nullptr);
    s.warm_starts.release();
}

}  // namespace
