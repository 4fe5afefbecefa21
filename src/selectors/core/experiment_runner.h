// The K random experiments of one (L, T) point of a selection, condensed into
// relative occurrences. Experiment k obtains its block of L dummies, runs the
// configured solver on [X | dummies] through the solver dispatch until T
// dummies are active, and records, for every t = 1..T, the real predictors
// active at the first path step with at least t active dummies. Summed over
// the experiments and divided by K these records are the relative occurrences.
//
// The runner owns no data: it refers to the selector's design, response, dummy
// generator, warm-start store and, for memory-mapped selections, file-backed
// dummy storage. The dummies and the tie seed of experiment k derive from
// (seed, layer, k) alone, and every experiment writes only its own summary
// slot, so results do not depend on the number of threads or their order.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "selectors/core/dummy_generator.h"
#include "selectors/core/memmap_manager.h"
#include "selectors/core/solver_dispatch.h"
#include "selectors/core/warm_start_manager.h"
#include "solvers/base/sparse_beta_path.h"

namespace zelk::zelk_selector_methods::ad::utils::experiment_runner {

using dummy_generator::DummyGenerator;
using dummy_generator::DummyView;
using memmap_manager::MemmapManager;
using solver_dispatch::SolverHyperparameters;
using solver_dispatch::SolverTypeForZelk;
using warm_start_manager::WarmStartManager;
using zelk::tsolvers::ad::SparseBetaPath;

// Where the dummies of experiment k come from (in memory / memory-mapped).
enum class ExperimentStrategy : std::int32_t {
    STANDARD = 0,            // the generator's k-th stored block / drawn or widened in the file
    PERMUTATION = 1,         // row permutation k of the generator's base block
    PERMUTATION_SEEDED = 2,  // row permutation k of a base block drawn from the seed
    SEEDED = 3,              // the seeded block of (seed_layer, k), drawn afresh
};

// What a selector asks of the runner for one step.
struct ExperimentRunnerConfig {
    std::uint64_t K = 0;  // experiments, at least 1
    std::uint64_t L = 0;  // dummy columns per experiment
    std::uint64_t T = 0;  // paths stop once T dummies are active; at least 1
    std::uint64_t p = 0;  // real predictors; combined indices >= p are dummies
    ExperimentStrategy strategy = ExperimentStrategy::STANDARD;
    std::uint64_t seed_layer = 0;    // layer mixed into the seeds of regenerated dummies
    std::uint64_t base_columns = 0;  // leading columns already in a mapped file; >= L: none written
    std::uint64_t seed = 0;          // the selector's resolved seed
    SolverTypeForZelk solver_type = SolverTypeForZelk::KAVRA;
    SolverHyperparameters hyperparameters;
    std::int64_t tie_seed = 0;              // negative: random tie breaking in the solvers
    std::int32_t solver_scaling_mode = 0;   // the solvers' 0 L2, 1 ZSCORE
    bool precentered = true;
    bool warm_start = false;          // experiments may continue the previous step's solver
    bool use_memory_mapping = false;  // take the file-backed path when storage exists
    std::uint32_t outer_threads = 1;  // threads of the experiment loop
    std::uint32_t inner_threads = 1;  // threads of each solver
    const Eigen::SparseMatrix<double>* tikhonov_K = nullptr;
    bool tikhonov_fold_dummies = false;
    bool tikhonov_group_centering = false;
    const Eigen::VectorXi* tikhonov_groups = nullptr;
    // A coefficient is active when its absolute value is strictly greater.
    double activity_eps = 2.220446049250313e-16;
    bool collect_final_coefficients = false;
};

// One experiment's path, condensed.
struct ExperimentSummary {
    // T lists; list t-1: the real predictors active at the first path step
    // with at least t active dummies (empty when no step reaches t).
    std::vector<std::vector<std::uint64_t>> active_by_t;
    // The real entries of the path's final coefficients
    // (SparseBetaPath::finalCoefficients), zero coefficients included, and
    // their active dummies sorted by index, then coefficient; only with
    // collect_final_coefficients.
    std::vector<std::pair<std::uint64_t, double>> final_real_entries;
    std::vector<std::pair<std::uint64_t, double>> final_dummy_entries;
};

struct ExperimentResults {
    // p x T; entry (j, t-1): share of the K experiments in which predictor j is
    // active at the first path step with at least t active dummies.
    Eigen::MatrixXd relative_occurrences;
    Eigen::VectorXd relative_occurrences_at_T;  // the last column
    // Only with collect_final_coefficients: per predictor the sum (not the
    // mean) of its final coefficients over the experiments, and the active
    // dummies' final coefficients, experiment by experiment.
    Eigen::VectorXd final_coefficient_sums;
    std::vector<double> final_dummy_coefficients;
};

class ExperimentRunner {
public:
    using MatrixMap = Eigen::Map<Eigen::MatrixXd>;
    using VectorMap = Eigen::Map<Eigen::VectorXd>;
    // Fills an n x L dummy block on demand.
    using DummyRecipe = std::function<void(DummyView)>;

    // Keeps references to all five; memmap may be null (no memory mapping).
    // The solvers only read X and y: the runner asks for neither normalisation
    // nor an intercept.
    ExperimentRunner(MatrixMap& X, Eigen::VectorXd& y, const DummyGenerator& generator,
                     WarmStartManager& warm_starts, MemmapManager* memmap);

    // The K experiments of one step. Creates the warm-start checkpoint
    // directory first when needed; takes the file-backed path when
    // use_memory_mapping is set and storage exists, else the in-memory loop of
    // the strategy. Throws std::invalid_argument for K or T below 1, and the
    // first failure of an experiment.
    ExperimentResults run(const ExperimentRunnerConfig& config);

    // STANDARD in memory: the generator's stored blocks, in parallel. Throws
    // std::runtime_error before any experiment unless exactly K are stored.
    std::vector<ExperimentSummary> runStandard(const ExperimentRunnerConfig& config);
    // Several STANDARD steps over the same stored blocks, without warm starts
    // or memory mapping, as one loop over every (step, experiment) pair in
    // the order given: the team goes on with the next step's experiments
    // while one step's slowest still runs. Entry i equals run(steps[i])
    // (every experiment depends on its step and k alone); seconds[i] runs
    // from the first of step i's experiments starting to the last ending, so
    // the steps' spans overlap. Throws std::invalid_argument for a step that
    // asks for another strategy, a warm start or memory mapping, and what
    // run() throws.
    std::vector<ExperimentResults> runStoredSteps(const std::vector<ExperimentRunnerConfig>& steps,
                                                  std::vector<double>& seconds);
    // The other in-memory strategies, one experiment after the other.
    std::vector<ExperimentSummary> runPermutation(const ExperimentRunnerConfig& config);
    std::vector<ExperimentSummary> runPermutationSeeded(const ExperimentRunnerConfig& config);
    std::vector<ExperimentSummary> runSeeded(const ExperimentRunnerConfig& config);

    // One in-memory experiment whose dummies the recipe makes. A solver kept
    // in memory continues on the block it was built on and the recipe is not
    // called; a solver newly kept in memory receives a block of its own, which
    // it views. Otherwise the recipe fills scratch, reshaped to n x L in place,
    // so that consecutive experiments reuse one block and its pages.
    ExperimentSummary runWithTemporaryDummies(std::uint64_t k, const ExperimentRunnerConfig& config,
                                              const DummyRecipe& recipe, Eigen::MatrixXd& scratch);

    // Puts the dummies of experiment k into D, an n x L block of its mapped
    // matrix; nothing when base_columns >= L.
    void writeDummiesToMap(std::uint64_t k, const ExperimentRunnerConfig& config, DummyView D) const;

    // One solver run on [X | D] with the warm-start bookkeeping of experiment k;
    // shared, when given, holds Gram columns of these same X and D buffers.
    SparseBetaPath dispatchForExperiment(
        std::uint64_t k, MatrixMap& X, MatrixMap& D, VectorMap& y, const ExperimentRunnerConfig& config,
        std::shared_ptr<zelk::tsolvers::ad::linear_model::cd_based::SharedGramColumns> shared = nullptr);

    // dispatchForExperiment on the runner's X and y and the given block.
    SparseBetaPath runSingleExperiment(std::uint64_t k, Eigen::MatrixXd& D,
                                       const ExperimentRunnerConfig& config);

private:
    std::vector<ExperimentSummary> runFileBacked(const ExperimentRunnerConfig& config);
    std::vector<ExperimentSummary> runSequential(const ExperimentRunnerConfig& config,
                                                 const std::function<void(std::uint64_t, DummyView)>& recipe);
    MemmapManager::FileMatrix& mapOf(std::uint64_t k) const;
    VectorMap yView() const;

    MatrixMap& X_;
    Eigen::VectorXd& y_;
    const DummyGenerator& generator_;
    WarmStartManager& warm_starts_;
    MemmapManager* memmap_;
};

// The tie seed of experiment k: -1 (random) for a negative seed, else
// mixSeed(seed, k) & 0x7fffffff; never depends on the thread.
std::int64_t experimentTieSeed(std::int64_t tie_seed, std::uint64_t k);

// Throws std::invalid_argument unless K >= 1 and T >= 1.
void requireExperimentsAndSteps(const ExperimentRunnerConfig& config);

// Condenses one path (counting only coefficients above activity_eps).
ExperimentSummary buildExperimentSummary(const SparseBetaPath& path,
                                         const ExperimentRunnerConfig& config);

// Merges the K summaries, in experiment order, into the step's results;
// refuses K or T below 1 as requireExperimentsAndSteps does.
ExperimentResults aggregateSummaries(const std::vector<ExperimentSummary>& summaries,
                                     const ExperimentRunnerConfig& config);

}  // namespace zelk::zelk_selector_methods::ad::utils::experiment_runner
