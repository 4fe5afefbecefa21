/*
 * Turns a step's configuration into K solver runs and hands their summaries to aggregateSummaries.
 * The paths differ in where the dummy block lives: stored blocks and mapped files can run in
 * parallel, while the temporary blocks of the other strategies are made one after the other. All
 * of them meet in dispatchForExperiment, which fills the solver's configuration and does the
 * warm-start bookkeeping for index k. Each experiment writes to a slot allocated before the loop,
 * so the loop bodies need no lock for their results.
 */
#include "selectors/core/experiment_runner.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "selectors/core/experiment_loop.h"
#include "utils/team_watch.h"

namespace zelk::zelk_selector_methods::ad::utils::experiment_runner {

namespace {

using solver_dispatch::SolverConfig;
using zelk::tsolvers::ad::linear_model::cd_based::kGramColumnBytes;
using zelk::tsolvers::ad::linear_model::cd_based::SharedGramColumns;
using zelk::utils::team_watch::TeamWatch;

[[noreturn]] void refuseStrategy(ExperimentStrategy strategy) {
    throw std::invalid_argument("ExperimentRunner: unknown ExperimentStrategy " +
                                std::to_string(static_cast<std::int32_t>(strategy)) + ".");
}

// Asks for equality, not just for enough blocks: a generator holding more than K is refused too.
void requireStoredBlocks(const DummyGenerator& generator, std::uint64_t K, const char* where) {
    if (generator.numStored() != K)
        throw std::runtime_error(std::string(where) + ": DummyGenerator does not have " + std::to_string(K) +
                                 " stored dummy matrices");
}

// The smaller of K and the requested threads, with a request of 0 counted as 1. For K = 3 and 8
// threads the team has 3, since further threads would get no experiment.
int loopThreads(std::uint64_t K, std::uint32_t outer_threads) {
    const std::uint64_t wanted = std::max<std::uint64_t>(1, outer_threads);
    return static_cast<int>(std::min(K, wanted));
}

// A mutable view of a block the solver only reads: the runner's solvers never
// normalise, so nothing is written through it.
ExperimentRunner::MatrixMap readOnlyView(const Eigen::MatrixXd& block) {
    return ExperimentRunner::MatrixMap(const_cast<double*>(block.data()), block.rows(), block.cols());
}

}  // namespace

ExperimentRunner::ExperimentRunner(MatrixMap& X, Eigen::VectorXd& y, const DummyGenerator& generator,
                                   WarmStartManager& warm_starts, MemmapManager* memmap)
    : X_(X), y_(y), generator_(generator), warm_starts_(warm_starts), memmap_(memmap) {}

ExperimentRunner::VectorMap ExperimentRunner::yView() const { return VectorMap(y_.data(), y_.size()); }

ExperimentResults ExperimentRunner::run(const ExperimentRunnerConfig& config) {
    requireExperimentsAndSteps(config);
    if (config.warm_start) warm_starts_.ensureCheckpointDirectory();

    std::vector<ExperimentSummary> summaries;
    // The file-backed path comes before the choice by strategy, because writeDummiesToMap makes
    // that choice itself for each experiment. With the flag set but a null memmap_, the step runs
    // in memory.
    if (config.use_memory_mapping && memmap_ != nullptr) {
        summaries = runFileBacked(config);
    } else {
        switch (config.strategy) {
            case ExperimentStrategy::STANDARD: summaries = runStandard(config); break;
            case ExperimentStrategy::PERMUTATION: summaries = runPermutation(config); break;
            case ExperimentStrategy::PERMUTATION_SEEDED: summaries = runPermutationSeeded(config); break;
            case ExperimentStrategy::SEEDED: summaries = runSeeded(config); break;
            default: refuseStrategy(config.strategy);
        }
    }
    return aggregateSummaries(summaries, config);
}

std::vector<ExperimentSummary> ExperimentRunner::runStandard(const ExperimentRunnerConfig& config) {
    // Checked before the loop, so the body may call getStored(k) for every k below K.
    requireStoredBlocks(generator_, config.K, "ExperimentRunner::runStandard");
    std::vector<ExperimentSummary> summaries(config.K);
    VectorMap y = yView();
    runExperimentLoop(config.K, loopThreads(config.K, config.outer_threads), [&](std::uint64_t k) {
        MatrixMap D = readOnlyView(generator_.getStored(k));
        summaries[k] = buildExperimentSummary(dispatchForExperiment(k, X_, D, y, config), config);
    });
    return summaries;
}

std::vector<ExperimentResults> ExperimentRunner::runStoredSteps(const std::vector<ExperimentRunnerConfig>& steps,
                                                               std::vector<double>& seconds) {
    using Clock = std::chrono::steady_clock;
    // Offsets of the steps in one flat job numbering: steps with K = 3 and K = 2 give {0, 3, 5},
    // so jobs 0 to 2 belong to step 0 and jobs 3 and 4 to step 1.
    std::vector<std::uint64_t> first_job(steps.size() + 1, 0);
    std::uint32_t outer_threads = 1;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const ExperimentRunnerConfig& step = steps[i];
        requireExperimentsAndSteps(step);
        // Steps overlap in time here, so experiment k of one step may start before experiment k of
        // the step before it has ended. A warm start would need that earlier solver finished.
        if (step.strategy != ExperimentStrategy::STANDARD || step.warm_start || step.use_memory_mapping)
            throw std::invalid_argument(
                "ExperimentRunner::runStoredSteps: every step must be STANDARD in memory, without warm starts.");
        requireStoredBlocks(generator_, step.K, "ExperimentRunner::runStoredSteps");
        first_job[i + 1] = first_job[i] + step.K;
        // One team serves all steps, so it takes the largest thread request among them.
        outer_threads = std::max(outer_threads, step.outer_threads);
    }
    const std::uint64_t jobs = first_job.back();
    // The steps run experiment k on one and the same stored block, so their
    // solvers hand each other the Gram columns of [X | D_k].
    std::uint64_t blocks = 0;
    for (const ExperimentRunnerConfig& step : steps) blocks = std::max(blocks, step.K);
    std::vector<std::shared_ptr<SharedGramColumns>> shared(blocks);
    for (auto& store : shared) {
        // The byte budget is split evenly over the blocks, so the stores together are given
        // kGramColumnBytes. Without steps there are no stores and the division by zero blocks is
        // never reached.
        store = std::make_shared<SharedGramColumns>(kGramColumnBytes / static_cast<double>(blocks));
    }
    std::vector<ExperimentSummary> summaries(jobs);
    std::vector<Clock::time_point> began(jobs), ended(jobs);
    VectorMap y = yView();
    runExperimentLoop(jobs, loopThreads(jobs, outer_threads), [&](std::uint64_t job) {
        // Finds the step that owns the job: the last offset not above it. With offsets {0, 3, 5},
        // job 3 has 5 at position 2 as its first larger offset, which gives step 1 and k = 0. As
        // each K is at least 1, the offsets strictly increase and each step owns at least one job.
        const auto i = static_cast<std::size_t>(
            std::upper_bound(first_job.begin(), first_job.end(), job) - first_job.begin() - 1);
        const std::uint64_t k = job - first_job[i];
        began[job] = Clock::now();
        MatrixMap D = readOnlyView(generator_.getStored(k));
        // The store is chosen by k, not by job, because it belongs to the block: every step's
        // experiment k must get the same one, and experiments on other blocks must not.
        summaries[job] = buildExperimentSummary(dispatchForExperiment(k, X_, D, y, steps[i], shared[k]), steps[i]);
        ended[job] = Clock::now();
    });

    std::vector<ExperimentResults> results;
    results.reserve(steps.size());
    seconds.assign(steps.size(), 0.0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto from = static_cast<std::ptrdiff_t>(first_job[i]);
        const auto to = static_cast<std::ptrdiff_t>(first_job[i + 1]);
        // Moves the lists out of the flat vector instead of copying them. The steps' ranges do not
        // overlap, so no summary is moved twice.
        const std::vector<ExperimentSummary> step(std::make_move_iterator(summaries.begin() + from),
                                                  std::make_move_iterator(summaries.begin() + to));
        results.push_back(aggregateSummaries(step, steps[i]));
        // Dereferencing both results is valid because requireExperimentsAndSteps has refused a
        // step with K = 0, so the range is not empty.
        seconds[i] = std::chrono::duration<double>(*std::max_element(ended.begin() + from, ended.begin() + to) -
                                                   *std::min_element(began.begin() + from, began.begin() + to))
                         .count();
    }
    return results;
}

std::vector<ExperimentSummary> ExperimentRunner::runFileBacked(const ExperimentRunnerConfig& config) {
    if (!memmap_->initialized) throw std::runtime_error("ExperimentRunner: MemmapManager not initialized");
    // A shared file is written by every experiment, so it takes one thread.
    const int threads = memmap_->maps.size() == 1 ? 1 : loopThreads(config.K, config.outer_threads);

    std::vector<ExperimentSummary> summaries(config.K);
    VectorMap y = yView();
    const Eigen::Index n = X_.rows();
    const auto L = static_cast<Eigen::Index>(config.L);
    runExperimentLoop(config.K, threads, [&](std::uint64_t k) {
        MemmapManager::FileMatrix& file = mapOf(k);
        // The row count must match exactly because the view below uses n as the distance between
        // columns. Any other height would make its columns start at the wrong entries.
        if (static_cast<Eigen::Index>(file.rows()) != n) {
            throw std::runtime_error("ExperimentRunner: the memory-mapped dummy matrix has " +
                                     std::to_string(file.rows()) + " rows, but X has " +
                                     std::to_string(n) + ".");
        }
        // A file wider than L is accepted: the experiment then uses its first L columns and leaves
        // the rest alone.
        if (config.L > file.cols()) {
            throw std::runtime_error("ExperimentRunner: L = " + std::to_string(config.L) +
                                     " dummy columns exceed the " + std::to_string(file.cols()) +
                                     " columns of the memory-mapped dummy matrix.");
        }
        MatrixMap D(file.getMap().data(), n, L);
        {
            // The inner scope ends this marker before the solver starts, so that it covers the
            // writing of the dummies alone.
            const TeamWatch::DrawingDummies drawing;
            writeDummiesToMap(k, config, D);
        }
        summaries[k] = buildExperimentSummary(dispatchForExperiment(k, X_, D, y, config), config);
        // Stays after the summary, because D points into the mapping and the solver reads through
        // it until then.
        mapOf(k).releaseResidency();
    });
    return summaries;
}

MemmapManager::FileMatrix& ExperimentRunner::mapOf(std::uint64_t k) const {
    // With shared storage every k resolves to map 0, so each experiment works in the same file.
    // Otherwise k picks its own map, and an index past the end or a null entry throws.
    const std::uint64_t index = memmap_->shared ? 0 : k;
    if (index >= memmap_->maps.size() || memmap_->maps[index] == nullptr) {
        throw std::runtime_error("MemmapManager: Invalid map index or uninitialized matrix.");
    }
    return *memmap_->maps[index];
}

void ExperimentRunner::writeDummiesToMap(std::uint64_t k, const ExperimentRunnerConfig& config,
                                         DummyView D) const {
    // The file already holds every column the step needs. With base_columns = 200 and L = 200
    // nothing is drawn and the solver reads what is there.
    if (config.base_columns >= config.L) return;
    switch (config.strategy) {
        case ExperimentStrategy::STANDARD:
            // STANDARD alone passes base_columns on, to widen a partly filled file. With
            // base_columns = 100 and L = 150, the generator is told that 100 columns are already
            // in place. The other strategies hand over the whole view without that count.
            if (config.base_columns > 0) {
                generator_.expandInto(D, config.base_columns, k);
                return;
            }
            generator_.generateExperimentInto(D, config.seed_layer, k);
            return;
        case ExperimentStrategy::SEEDED:
            generator_.generateExperimentInto(D, config.seed_layer, k);
            return;
        case ExperimentStrategy::PERMUTATION:
            generator_.permuteInto(D, k, config.L);
            return;
        case ExperimentStrategy::PERMUTATION_SEEDED: {
            // Every experiment calls this with the same L and seed and then permutes with its own
            // k. The base is a temporary in memory, so each experiment running at that moment
            // holds an n x L matrix besides its mapped one.
            const Eigen::MatrixXd base = generator_.generate(config.L, config.seed);
            generator_.permuteCopyInto(base, D, k, config.seed);
            return;
        }
    }
    // Each case above returns, so only a value outside the enumeration gets here.
    refuseStrategy(config.strategy);
}

// Shared loop of the strategies that make their dummies on the fly. The recipe receives k and a
// block to fill, and runWithTemporaryDummies decides whether that block is the scratch matrix or
// one the experiment owns. The single thread is required: two experiments at once would overwrite
// each other's scratch.
std::vector<ExperimentSummary> ExperimentRunner::runSequential(
    const ExperimentRunnerConfig& config, const std::function<void(std::uint64_t, DummyView)>& recipe) {
    std::vector<ExperimentSummary> summaries(config.K);
    Eigen::MatrixXd scratch;
    // One thread takes the experiments in order, so that they share one
    // scratch block; the loop still stops at the user's interrupt between two
    // experiments and tells the solvers' warnings once per selection.
    runExperimentLoop(config.K, 1, [&](std::uint64_t k) {
        summaries[k] = runWithTemporaryDummies(
            k, config, [&recipe, k](DummyView block) { recipe(k, block); }, scratch);
    });
    return summaries;
}

std::vector<ExperimentSummary> ExperimentRunner::runPermutation(const ExperimentRunnerConfig& config) {
    return runSequential(config, [&](std::uint64_t k, DummyView block) {
        generator_.permuteInto(block, k, config.L);
    });
}

std::vector<ExperimentSummary> ExperimentRunner::runPermutationSeeded(const ExperimentRunnerConfig& config) {
    // The base is drawn once and outlives the loop that refers to it. The lambda is called at
    // once, so the drawing marker ends with it, before any solver runs.
    const Eigen::MatrixXd base = [&] {
        const TeamWatch::DrawingDummies drawing;
        return generator_.generate(config.L, config.seed);
    }();
    return runSequential(config, [&](std::uint64_t k, DummyView block) {
        generator_.permuteCopyInto(base, block, k, config.seed);
    });
}

std::vector<ExperimentSummary> ExperimentRunner::runSeeded(const ExperimentRunnerConfig& config) {
    return runSequential(config, [&](std::uint64_t k, DummyView block) {
        generator_.generateExperimentInto(block, config.seed_layer, k);
    });
}

ExperimentSummary ExperimentRunner::runWithTemporaryDummies(std::uint64_t k,
                                                            const ExperimentRunnerConfig& config,
                                                            const DummyRecipe& recipe,
                                                            Eigen::MatrixXd& scratch) {
    // False when warm starts use checkpoint files, so those runs make their dummies again and can
    // use the scratch block.
    const bool kept_in_memory = config.warm_start && warm_starts_.keepsSolversInMemory();
    VectorMap y = yView();
    if (kept_in_memory && warm_starts_.hasSolver(k)) {
        // The kept solver continues on the block it was built on.
        MatrixMap none(nullptr, 0, 0);
        return buildExperimentSummary(dispatchForExperiment(k, X_, none, y, config), config);
    }

    // A block that a newly kept solver will view must outlive this experiment.
    const bool may_be_kept = kept_in_memory && k < warm_starts_.dummies.size();
    Eigen::MatrixXd own;
    Eigen::MatrixXd& block = may_be_kept ? own : scratch;
    dummy_generator::reshapeBlock(block, generator_.nRows(), config.L);
    {
        const TeamWatch::DrawingDummies drawing;
        recipe(block);
    }
    MatrixMap D(block.data(), block.rows(), block.cols());
    ExperimentSummary summary = buildExperimentSummary(dispatchForExperiment(k, X_, D, y, config), config);
    // The newly kept solver views this block: moving it keeps its storage.
    if (may_be_kept && warm_starts_.hasSolver(k)) warm_starts_.dummies[k] = std::move(own);
    return summary;
}

SparseBetaPath ExperimentRunner::dispatchForExperiment(
    std::uint64_t k, MatrixMap& X, MatrixMap& D, VectorMap& y, const ExperimentRunnerConfig& config,
    std::shared_ptr<zelk::tsolvers::ad::linear_model::cd_based::SharedGramColumns> shared) {
    // Must be read before the run, since the bookkeeping after the dispatch can put a solver into
    // slot k.
    const bool resume = config.warm_start && warm_starts_.hasSolver(k);

    SolverConfig run;
    run.X = &X;
    run.D = &D;
    run.y = &y;
    // Normalisation has to stay off: X and y are shared by all experiments, and readOnlyView casts
    // const away from the stored blocks, so a solver that scaled its input in place would change
    // the data of other runs.
    run.normalize = false;
    run.intercept = false;
    run.verbose = false;
    run.precentered = config.precentered;
    run.scaling_mode = config.solver_scaling_mode;
    run.T_stop = config.T;
    // Together with T_stop this ends the path at T active dummies, which is as far as the summary
    // looks.
    run.early_stop = true;
    run.resume_from_checkpoint = resume;
    run.hyperparameters = config.hyperparameters;
    // Derived from k rather than from the thread, so that ties break alike whichever thread takes
    // the experiment.
    run.tie_seed = experimentTieSeed(config.tie_seed, k);
    run.n_threads = static_cast<std::int32_t>(config.inner_threads);
    run.tikhonov_K = config.tikhonov_K;
    run.tikhonov_fold_dummies = config.tikhonov_fold_dummies;
    run.tikhonov_group_centering = config.tikhonov_group_centering;
    run.tikhonov_groups = config.tikhonov_groups;
    run.shared_gram_columns = std::move(shared);

    std::unique_ptr<solver_dispatch::TSolver_Base> handed_over;
    if (config.warm_start) {
        // Warm starts take one of three routes. With checkpoint files the planned path is set
        // whether or not the run resumes. In memory, a resumed run borrows the kept solver through
        // a raw pointer while the store keeps ownership. A first run in memory instead passes a
        // slot through which the new solver can be handed back.
        if (warm_starts_.keepsCheckpointFiles()) {
            run.checkpoint_path = warm_starts_.plannedSolverFile(k);
        } else if (resume) {
            run.warm_solver = k < warm_starts_.solvers.size() ? warm_starts_.solvers[k].get() : nullptr;
        } else {
            run.warm_slot = &handed_over;
        }
    }

    SparseBetaPath path = solver_dispatch::dispatchByType(config.solver_type, run);

    // Ownership passes to the store only after the dispatch has returned, so a run that throws
    // leaves slot k with the pointer it had. A solver whose k lies past the end of the store is
    // destroyed on return.
    if (handed_over && k < warm_starts_.solvers.size()) warm_starts_.solvers[k] = std::move(handed_over);
    if (config.warm_start && warm_starts_.keepsCheckpointFiles() && !run.checkpoint_path.empty() &&
        k < warm_starts_.solver_files.size()) {
        // Recorded after the run, so a run that throws adds no file name to the store.
        warm_starts_.solver_files[k] = run.checkpoint_path;
    }
    return path;
}

SparseBetaPath ExperimentRunner::runSingleExperiment(std::uint64_t k, Eigen::MatrixXd& D,
                                                     const ExperimentRunnerConfig& config) {
    MatrixMap D_view(D.data(), D.rows(), D.cols());
    VectorMap y = yView();
    return dispatchForExperiment(k, X_, D_view, y, config);
}

}  // namespace zelk::zelk_selector_methods::ad::utils::experiment_runner
