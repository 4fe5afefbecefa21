// The base behaviour of the hooks that the selector variants replace.
#include "selectors/core/zelk_selector.h"

#include "utils/console.h"

#include <stdexcept>
#include <string>

namespace zelk::zelk_selector_methods::ad::zelk_core {

namespace {

// The spacing between 1.0 and the next larger double; it reaches the runner as activity_eps
// through buildRunnerConfig.
constexpr double kActivityEps = 2.220446049250313e-16;  // 2^-52

}  // namespace

// Runs once per selection, after the voting grid and opt_point are set and before the first
// L-step, so an override may read both.
void ZelkSelector::onSelectBegin() {}

// Each L-step calls this before evaluateStep. The dummies go to the generator; the only value
// handed back is context.base_columns, which stays 0 except when HCONCAT widens an existing block.
void ZelkSelector::prepareDummiesForLStep(LStepContext& context) {
    context.base_columns = 0;
    const bool in_memory = !ctrl.use_memory_mapping;
    // Kept solvers view the dummies they were built on: they are forgotten
    // before those dummies are replaced or widened.
    switch (context.strategy) {
        case LLoopStrategy::SKIPL:
        case LLoopStrategy::STANDARD:
            warm_starts.invalidate();
            // The whole set of num_dummies columns is drawn anew for each of the K experiments,
            // with l as its layer, so nothing of the previous step is reused and base_columns
            // stays 0.
            if (in_memory) generator.generateAndStore(ctrl.K, context.num_dummies, context.l);
            return;
        case LLoopStrategy::HCONCAT:
            if (context.l == 1) {
                // The first layer has nothing to its left: p columns are drawn under layer 0 and
                // base_columns stays 0.
                if (in_memory) generator.generateAndStore(ctrl.K, p, 0);
                return;
            }
            warm_starts.invalidate();
            if (in_memory) generator.expandStored(p);
            // Counts the columns that were there before this step. With p = 100 and l = 3, columns
            // 0 to 199 are old, 100 are new, and together they make L = 300.
            context.base_columns = (context.l - 1) * p;
            return;
        case LLoopStrategy::PERMUTATION:
            // The base block starts at p columns and gains p on every later step, so step l relies
            // on all earlier steps having run in order. Unlike the stored strategies, this one
            // does not consult use_memory_mapping.
            if (context.l == 1)
                generator.initBaseDummies(p, resolved_seed);
            else
                generator.expandBaseDummies(p);
            warm_starts.invalidate();
            return;
        case LLoopStrategy::PERMUTATION_SEEDED:
        case LLoopStrategy::SEEDED:
            // Nothing is drawn here: the seed and the layer travel to the runner in its config.
            // Only the solvers kept from the previous step have to go.
            warm_starts.invalidate();
            return;
    }
    throw std::invalid_argument("ZelkSelector::prepareDummiesForLStep: unsupported L-loop strategy.");
}

// Called first in releaseSelectionStorage, after success and failure alike. An override has to be
// noexcept too and must cope with a second call in the same selection.
void ZelkSelector::releaseExperimentState() noexcept {}

// The last step of runSelection, after storeResults: an override can alter what the caller
// receives while the selector's stored members keep the unaltered selection.
ZelkSelector::SelectionResult ZelkSelector::finalizeSelectionResult(SelectionResult&& result) {
    return SelectionResult(result);
}

// Runs the K experiments for one pair (L, T) and derives the statistics in dependency order:
// phi_prime needs the occurrences, and the FDP estimate needs both phi_T and phi_prime.
ZelkSelector::StepView ZelkSelector::evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start,
                                                  ExperimentStrategy strategy, std::uint64_t seed_layer,
                                                  std::uint64_t base_columns) {
    StepView view;
    view.results = runStepExperiments(L, T, warm_start, strategy, seed_layer, base_columns);
    // Copied, not moved: computePhiPrime reads the same vector on the next line, and runSelection
    // reads it again from the last step's results.
    view.phi_T = view.results.relative_occurrences_at_T;
    view.phi_prime = computePhiPrime(view.results.relative_occurrences,
                                     view.results.relative_occurrences_at_T, L);
    view.fdp_hat = computeFDPHat(voting_grid, view.phi_T, view.phi_prime);
    return view;
}

ZelkSelector::ExperimentResults ZelkSelector::runStepExperiments(std::uint64_t L, std::uint64_t T, bool warm_start,
                                                                ExperimentStrategy strategy,
                                                                std::uint64_t seed_layer,
                                                                std::uint64_t base_columns) {
    return runExperiments(buildRunnerConfig(L, T, warm_start, strategy, seed_layer, base_columns));
}

// The result is held in a local so that pending console output is flushed after the run and before
// the caller goes on; a run that throws skips the flush.
ZelkSelector::ExperimentResults ZelkSelector::runExperiments(const ExperimentRunnerConfig& config) {
    ExperimentResults results = runner->run(config);
    zelk::utils::console::flushPending();
    return results;
}

// One row per T-step in both matrices; the columns are the p predictors in Phi_mat and the voting
// levels in FDP_hat_mat.
void ZelkSelector::initTAccumulators(std::uint64_t rows, std::uint64_t levels) {
    Phi_mat = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(p));
    FDP_hat_mat = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(levels));
}

void ZelkSelector::growTAccumulators(std::uint64_t old_rows, std::uint64_t new_rows) {
    const auto old_r = static_cast<Eigen::Index>(old_rows);
    const auto new_r = static_cast<Eigen::Index>(new_rows);
    for (Eigen::MatrixXd* m : {&Phi_mat, &FDP_hat_mat}) {
        m->conservativeResize(new_r, m->cols());
        // conservativeResize leaves added entries uninitialised. Growing from 20 to 40 rows keeps
        // rows 0 to 19 and zeroes rows 20 to 39.
        if (new_r > old_r) m->bottomRows(new_r - old_r).setZero();
    }
}

// Rows are 0-based, so the step at T goes to row T - 1. All sizes are checked before the first
// write, so a refused step leaves both matrices as they were.
void ZelkSelector::appendTRow(std::int64_t row, const StepView& view) {
    if (row < 0 || row >= Phi_mat.rows() || view.phi_T.size() != Phi_mat.cols() ||
        view.fdp_hat.size() != FDP_hat_mat.cols())
        throw std::logic_error(
            "ZelkSelector::appendTRow: the row is outside the accumulators or the step's statistics "
            "do not have one entry per predictor and per voting level.");
    Phi_mat.row(row) = view.phi_T.transpose();
    FDP_hat_mat.row(row) = view.fdp_hat.transpose();
}

// Drops the spare capacity: a T-loop that ends at T = 7 with room for 20 rows leaves exactly 7.
void ZelkSelector::trimTAccumulators(std::int64_t rows) {
    Phi_mat.conservativeResize(rows, Phi_mat.cols());
    FDP_hat_mat.conservativeResize(rows, FDP_hat_mat.cols());
}

utils::solver_dispatch::SolverHyperparameters ZelkSelector::solverHyperparameters() const {
    utils::solver_dispatch::SolverHyperparameters h;
    h.lambda2 = ctrl.lambda2;
    h.rho_afs = ctrl.rho_afs;
    h.ncgmp_variant = ctrl.ncgmp_variant;
    h.tol = ctrl.tol;
    h.exch_tie_alpha = ctrl.exch_tie_alpha;
    h.exch_tie_floor = ctrl.exch_tie_floor;
    h.tenet_aug_use_lars = ctrl.tenet_aug_use_lars;
    h.cd_lambda_rel_tol = ctrl.cd_lambda_rel_tol;
    h.cd_tol_certify = ctrl.cd_tol_certify;
    h.cd_tol_probe = ctrl.cd_tol_probe;
    h.cd_gram_cap = static_cast<std::int64_t>(ctrl.cd_gram_cap);
    h.cd_max_sweeps = static_cast<std::int64_t>(ctrl.cd_max_sweeps);
    h.cd_certified_localization = ctrl.cd_certified_localization;
    return h;
}

ZelkSelector::ExperimentRunnerConfig ZelkSelector::buildRunnerConfig(
    std::uint64_t L, std::uint64_t T, bool warm_start, ExperimentStrategy strategy,
    std::uint64_t seed_layer, std::uint64_t base_columns) const {
    ExperimentRunnerConfig config;
    config.K = ctrl.K;
    config.L = L;
    config.T = T;
    config.p = p;
    config.strategy = strategy;
    config.seed_layer = seed_layer;
    config.base_columns = base_columns;
    config.seed = resolved_seed;
    config.solver_type = ctrl.solver_type;
    config.hyperparameters = solverHyperparameters();
    // Ties use the seed as it was given, whereas config.seed above takes resolved_seed.
    config.tie_seed = static_cast<std::int64_t>(seed);
    // Two separate facts about X: ZSCORE gives 1 and precentered, NONE gives 0 and not
    // precentered, and any other mode gives 0 but still precentered.
    config.solver_scaling_mode = ctrl.scaling_mode == ScalingMode::ZSCORE ? 1 : 0;
    config.precentered = ctrl.scaling_mode != ScalingMode::NONE;
    config.warm_start = warm_start;
    config.use_memory_mapping = ctrl.use_memory_mapping;
    // Without parallel_rnd_experiments the experiment loop gets one thread, whatever
    // max_outer_threads says; inner_threads is not affected.
    config.outer_threads =
        ctrl.parallel_rnd_experiments ? static_cast<std::uint32_t>(ctrl.max_outer_threads) : 1u;
    config.inner_threads = static_cast<std::uint32_t>(ctrl.max_inner_threads);
    // The base selector runs without the Tikhonov settings; the fields are set explicitly so that
    // the config does not depend on the struct's defaults.
    config.tikhonov_K = nullptr;
    config.tikhonov_groups = nullptr;
    config.tikhonov_fold_dummies = false;
    config.tikhonov_group_centering = false;
    config.activity_eps = kActivityEps;
    config.collect_final_coefficients = false;
    return config;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
