// The selection driver: voting grid, L-loop, T-loop, final selection and the
// clean-up that gives X back.
#include "selectors/core/zelk_selector.h"

#include "selectors/core/selector_progress.h"
#include "selectors/core/voting_grid.h"
#include "utils/checked_arith.h"
#include "utils/console.h"
#include "utils/warning_tally.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_core {

namespace {

using zelk::utils::checked_arith::checked_mul;
using zelk::utils::team_watch::TeamWatch;

// The FDP estimate of one voting level; a step that returned fewer estimates
// than there are levels is a broken hook, not a statistical outcome.
double fdpAt(const Eigen::VectorXd& fdp, std::uint64_t level) {
    // Eigen's own bounds check is an assertion that NDEBUG builds drop, so the level is tested
    // here; an empty vector fails for every level.
    if (level >= static_cast<std::uint64_t>(fdp.size()))
        throw std::logic_error(
            "ZelkSelector: a step returned fewer FDP estimates than there are voting levels.");
    return fdp[static_cast<Eigen::Index>(level)];
}

// Empties one temporary store; a directory that cannot be removed becomes a
// warning, so that one leftover never hides the selection or stops the next
// store from being emptied.
template <class Release>
void releaseWarningOnFailure(Release release) noexcept {
    // Both handlers end the exception here because the function is noexcept: one that escaped
    // would terminate the process.
    try {
        release();
    } catch (const std::exception& e) {
        zelk::utils::console::err(
            std::string("[ZelkSelector Warning] A temporary directory could not be removed after the "
                        "selection: ") +
            e.what() +
            " The results are kept; removal is tried again when the selector is destroyed.\n");
    } catch (...) {
    }
}

}  // namespace

// The selection proper is passed as a callable, so that the checks before it and the return of X
// after it live in one place, selectGivingXBack.
ZelkSelector::SelectionResult ZelkSelector::select() {
    return selectGivingXBack([this] {
        SelectionResult result = runSelection();
        printProgress("Denormalizing X to original scale.\n");
        return result;
    });
}

ZelkSelector::SelectionResult ZelkSelector::selectGivingXBack(
    const std::function<SelectionResult()>& selection) {
    // Both checks come before runGivingXBack, so a refused call neither releases storage nor
    // touches X.
    ensureNotReleased();
    if (!x_normalized)
        throw std::runtime_error(
            "ZelkSelector::select(): an earlier select() already gave X back; this selector can no "
            "longer run, construct a new one.");
    // Closed after X is back, on every exit: what the solvers warned about
    // comes once per selection, whether it ended or failed.
    const zelk::utils::logging::SelectionWarnings solver_warnings;
    SelectionResult result;
    // The work callable returns nothing, so the result leaves through the captured reference; if
    // the selection throws, the exception passes through and the empty result is never returned.
    runGivingXBack([&] { result = selection(); });
    return result;
}

// Runs the work, then releases storage, then gives X back, in that order because kept solvers view
// the scaled X. If giveXBack itself throws, the handler releases the storage a second time, so
// releaseSelectionStorage has to tolerate repeated calls.
void ZelkSelector::runGivingXBack(const std::function<void()>& work) {
    try {
        work();
        releaseSelectionStorage();
        giveXBack();
    } catch (...) {
        // Whatever failed, the caller gets X back unscaled and unclaimed, and
        // no kept solver outlives the scaled data it viewed.
        releaseSelectionStorage();
        // The variant that does not throw is used so that the rethrow below still delivers the
        // original error.
        giveXBackNoThrow();
        throw;
    }
}

// The order is fixed: the grid gives opt_point, the L-loop needs opt_point and leaves num_dummies,
// last_phi_T and the T = 1 step, and the T-loop continues from these. fdp and results carry the
// latest step from one loop to the next.
ZelkSelector::SelectionResult ZelkSelector::runSelection() {
    voting_grid = createVotingGrid(ctrl.K);
    setPercentOptPoint(static_cast<std::uint64_t>(voting_grid.size()), ctrl.opt_threshold);
    onSelectBegin();

    printProgress("L-loop: Calibrating number of dummies...");
    Eigen::VectorXd fdp;
    ExperimentResults results;
    runLLoop(fdp, results);
    printProgress("L-loop: converged with " + std::to_string(num_dummies) + " dummies.\n");

    runTLoop(fdp, results);

    // results holds the last step evaluated, which is the L-loop's own step when the T-loop never
    // started, so phi_prime belongs to the final T_stop and num_dummies.
    phi_prime = computePhiPrime(results.relative_occurrences, results.relative_occurrences_at_T,
                                num_dummies);
    // After the T-loop's trim both matrices have exactly T_stop rows.
    SelectionResult result = selectedVariables(FDP_hat_mat, Phi_mat, voting_grid, T_stop, true);
    result.T_stop = T_stop;
    result.num_dummies = num_dummies;
    result.dummy_multiplier_l = dummy_multiplier_l;
    result.FDP_hat_mat = FDP_hat_mat;
    result.Phi_mat = Phi_mat;
    result.phi_prime = phi_prime;
    result.voting_grid = voting_grid;
    // Has to come before the progress line, which reads selected_indices, and before
    // finalizeSelectionResult, which takes the result over.
    storeResults(result);
    printProgress("Selection complete. Selected " + std::to_string(selected_indices.size()) +
                  " variables.");
    return finalizeSelectionResult(std::move(result));
}

// Kept solvers go before the memory maps and the generator's blocks, since they view the dummies
// stored there. Each store has its own guard, so a failure in one does not skip the others.
void ZelkSelector::releaseSelectionStorage() noexcept {
    releaseExperimentState();
    releaseWarningOnFailure([this] { warm_starts.release(); });
    if (memmap) releaseWarningOnFailure([this] { memmap->release(); });
    // The dummy blocks are the bulk of a finished selector (K blocks of n x L)
    // and no getter reads them; R cannot see them to collect the handle early.
    generator.releaseDummyState();
}

void ZelkSelector::runLLoop(Eigen::VectorXd& fdp, ExperimentResults& results) {
    switch (ctrl.lloop_strategy) {
        case LLoopStrategy::SKIPL: return runLLoopCalibration_SKIPL(fdp, results);
        case LLoopStrategy::STANDARD: return runLLoopCalibration_Standard(fdp, results);
        case LLoopStrategy::HCONCAT: return runLLoopCalibration_HCONCAT(fdp, results);
        case LLoopStrategy::PERMUTATION: return runLLoopCalibration_Permutation(fdp, results);
        case LLoopStrategy::PERMUTATION_SEEDED:
        case LLoopStrategy::SEEDED: return runLLoopCalibration_Seeded(fdp, results);
    }
    throw std::invalid_argument("Invalid L-loop strategy.");
}

// Skips calibration: a single step at T = 1 with the largest multiplier, whatever its FDP
// estimate. With p = 100 and max_dummy_multiplier = 10 it uses L = 1000 dummies.
void ZelkSelector::runLLoopCalibration_SKIPL(Eigen::VectorXd& fdp, ExperimentResults& results) {
    const std::uint64_t l = ctrl.max_dummy_multiplier;
    T_stop = 1;
    num_dummies = checked_mul(l, p, "ZelkSelector");
    const std::uint64_t L = num_dummies;
    printProgress("L-Loop: SKIPL strategy. Fixed dummies = " + std::to_string(L));
    LStepContext context{l, L, LLoopStrategy::SKIPL, 0};
    // Created before the dummies are prepared, so that the line printed afterwards covers the
    // drawing as well as the experiments.
    const TeamWatch threads;
    {
        // The inner block ends this marker before evaluateStep, so only the preparation counts as
        // drawing dummies.
        const TeamWatch::DrawingDummies drawing;
        prepareDummiesForLStep(context);
    }
    StepView view = evaluateStep(L, 1, false, ExperimentStrategy::STANDARD, l, 0);
    printThreads("this step", threads);
    // last_phi_T, results and fdp become row 0 of the T-loop, which does not run T = 1 again.
    last_phi_T = std::move(view.phi_T);
    results = std::move(view.results);
    fdp = std::move(view.fdp_hat);
    dummy_multiplier_l = l;
}

// Resets the state for a search from l = 1 and packs what differs between strategies into a
// policy. layered decides whether a step passes its l as the seed layer or 0; code selects the
// branch in prepareDummiesForLStep.
void ZelkSelector::runCalibratedLLoop(ExperimentStrategy strategy, bool layered, LLoopStrategy code,
                                      Eigen::VectorXd& fdp, ExperimentResults& results) {
    T_stop = 1;
    dummy_multiplier_l = 1;
    // An empty fdp tells runLLoopCalibration that no step has run yet, so the first one runs
    // unconditionally. A leftover estimate could end the search before any dummies exist.
    fdp.resize(0);
    LLoopPolicyContext policy;
    policy.strategy = strategy;
    policy.layered = layered;
    policy.prepare = [this, code](std::uint64_t l, std::uint64_t L) {
        LStepContext context{l, L, code, 0};
        const TeamWatch::DrawingDummies drawing;
        prepareDummiesForLStep(context);
        // prepareDummiesForLStep reports through the context, so its base_columns is returned for
        // the evaluateStep call of the same step.
        return context.base_columns;
    };
    runLLoopCalibration(policy, fdp, results);
}

void ZelkSelector::runLLoopCalibration_Standard(Eigen::VectorXd& fdp, ExperimentResults& results) {
    runCalibratedLLoop(ExperimentStrategy::STANDARD, true, LLoopStrategy::STANDARD, fdp, results);
}

// Not layered: the columns of earlier steps stay in place, and each step tells the runner how many
// there were through base_columns.
void ZelkSelector::runLLoopCalibration_HCONCAT(Eigen::VectorXd& fdp, ExperimentResults& results) {
    runCalibratedLLoop(ExperimentStrategy::STANDARD, false, LLoopStrategy::HCONCAT, fdp, results);
}

void ZelkSelector::runLLoopCalibration_Permutation(Eigen::VectorXd& fdp, ExperimentResults& results) {
    runCalibratedLLoop(ExperimentStrategy::PERMUTATION, false, LLoopStrategy::PERMUTATION, fdp,
                       results);
    printProgress("L-loop converged: " + std::to_string(num_dummies) +
                  " dummies (base stored, K permutations on-demand).");
}

void ZelkSelector::runLLoopCalibration_Seeded(Eigen::VectorXd& fdp, ExperimentResults& results) {
    if (ctrl.lloop_strategy == LLoopStrategy::PERMUTATION_SEEDED)
        runCalibratedLLoop(ExperimentStrategy::PERMUTATION_SEEDED, false,
                           LLoopStrategy::PERMUTATION_SEEDED, fdp, results);
    else
        runCalibratedLLoop(ExperimentStrategy::SEEDED, true, LLoopStrategy::SEEDED, fdp, results);
    printProgress("L-loop converged: " + std::to_string(num_dummies) + " dummies (seeded regeneration).");
}

// Adds p dummies per step until the estimate at opt_point is at most tFDR or l passes
// max_dummy_multiplier. Running out of multipliers is not an error: the last step's dummies are
// used even though the estimate is still above the target.
void ZelkSelector::runLLoopCalibration(const LLoopPolicyContext& policy, Eigen::VectorXd& fdp,
                                       ExperimentResults& results) {
    std::uint64_t l = dummy_multiplier_l;
    while (ctrl.max_dummy_multiplier >= l && (fdp.size() == 0 || fdpAt(fdp, opt_point) > tFDR)) {
        // The total for this step, not the increment, with the product checked because l and p are
        // both caller-sized.
        const std::uint64_t L = checked_mul(l, p, "ZelkSelector");
        num_dummies = L;
        const TeamWatch threads;
        const std::uint64_t base_columns = policy.prepare(l, L);
        StepView view =
            evaluateStep(L, T_stop, false, policy.strategy, policy.layered ? l : 0, base_columns);
        last_phi_T = std::move(view.phi_T);
        results = std::move(view.results);
        fdp = std::move(view.fdp_hat);
        printProgress("Appended dummies: " + std::to_string(L) +
                      " | FDP_hat(T = 1) = " + streamed(fdpAt(fdp, opt_point)));
        printThreads("this step", threads);
        ++l;
        dummy_multiplier_l = l;
    }
    // l has moved one past the last step run, so one is taken off: steps 1, 2 and 3 leave l = 4
    // and the multiplier 3, matching num_dummies = 3p. The max keeps the result at 1 when no step
    // ran.
    dummy_multiplier_l = std::max<std::uint64_t>(l, 2) - 1;
}

// Raises T by one with L fixed until the estimate at the last voting level exceeds tFDR, the
// selection stagnates or maxT is reached. It leaves T_stop, the two accumulators and the last
// step's fdp and results for runSelection.
void ZelkSelector::runTLoop(Eigen::VectorXd& fdp, ExperimentResults& results) {
    printProgress("T-loop: Calibrating stopping threshold (T_stop)...");
    const auto G = static_cast<std::uint64_t>(voting_grid.size());
    const std::uint64_t L = num_dummies;
    std::uint64_t maxT = L;
    // Limits T to half the sample size, rounded up, but never above L: n = 75 gives 38, or 30 when
    // only 30 dummies exist.
    if (ctrl.use_max_T_stop)
        maxT = std::min<std::uint64_t>(L, static_cast<std::uint64_t>(std::ceil(static_cast<double>(n) * 0.5)));
    // Only the initial number of rows, not a limit on T; the loop enlarges it when needed.
    std::uint64_t cap = std::min<std::uint64_t>(maxT, 20);
    initTAccumulators(cap, G);

    // Stored dummies (SKIPL, STANDARD, HCONCAT) stay as the L-loop left them
    // and the kept solvers continue their paths; regenerated dummies are
    // drawn again, and continue only through checkpoints on file.
    const bool stored_dummies = ctrl.lloop_strategy == LLoopStrategy::SKIPL ||
                                ctrl.lloop_strategy == LLoopStrategy::STANDARD ||
                                ctrl.lloop_strategy == LLoopStrategy::HCONCAT;
    ExperimentStrategy strategy = ExperimentStrategy::STANDARD;
    if (ctrl.lloop_strategy == LLoopStrategy::PERMUTATION) strategy = ExperimentStrategy::PERMUTATION;
    if (ctrl.lloop_strategy == LLoopStrategy::PERMUTATION_SEEDED)
        strategy = ExperimentStrategy::PERMUTATION_SEEDED;
    if (ctrl.lloop_strategy == LLoopStrategy::SEEDED) strategy = ExperimentStrategy::SEEDED;
    const bool warm_start = stored_dummies || ctrl.use_memory_mapping;
    // SKIPL, STANDARD and SEEDED repeat the layer of their last L-step here, while HCONCAT passes
    // 0 in both loops.
    const std::uint64_t seed_layer =
        ctrl.lloop_strategy == LLoopStrategy::HCONCAT ? 0 : dummy_multiplier_l;
    // All L stored columns already exist when the T-loop starts, so none counts as new.
    const std::uint64_t base_columns = stored_dummies ? L : 0;

    {
        // The L-loop already evaluated T = 1, so its step fills row 0. The values are copied
        // because fdp and last_phi_T are read again below.
        StepView first;
        first.phi_T = last_phi_T;
        first.fdp_hat = fdp;
        first.results = results;
        appendTRow(0, first);
    }
    // The selection size at T = 1 is the baseline for the stagnation test of the first new step.
    std::uint64_t R_prev = statistics::votingLevelAndCount(voting_grid, fdp, last_phi_T, tFDR, eps).count;
    std::int64_t rows = 1;
    std::uint64_t stagnant = 0;
    bool stopped_by_stagnation = false;
    const bool stagnation_stop = ctrl.tloop_stagnation_stop_set && ctrl.tloop_stagnation_stop;

    const TeamWatch threads;
    // If the estimate at the last level already exceeds tFDR at T = 1, no further step runs and
    // T_stop stays 1. G > 0 comes first because G - 1 would wrap around for an empty grid.
    if (G > 0 && tFDR >= fdpAt(fdp, G - 1)) {
        while (T_stop < maxT) {
            ++T_stop;
            StepView view = evaluateStep(L, T_stop, warm_start, strategy, seed_layer, base_columns);
            const auto current =
                statistics::votingLevelAndCount(voting_grid, view.fdp_hat, view.phi_T, tFDR, eps);
            if (static_cast<std::uint64_t>(rows) >= cap) {
                // Doubles the room, clipped to maxT: with maxT = 50 the capacity goes 20, 40, 50.
                // As rows equals T_stop - 1 here, and so is below maxT, the new capacity always
                // has space for this row.
                const std::uint64_t new_cap = std::min<std::uint64_t>(2 * cap, maxT);
                growTAccumulators(cap, new_cap);
                cap = new_cap;
            }
            // Stored before the stopping tests, so the step that breaks the target is in the
            // matrices too; runSelection passes them on with drop_last set. It must also precede
            // the moves below, which empty the view.
            appendTRow(rows, view);
            ++rows;
            fdp = std::move(view.fdp_hat);
            results = std::move(view.results);

            if (stagnation_stop && T_stop > 1) {
                // Compares with the previous step, not with the best so far: counts 5, 4, 5 raise
                // the counter to 1 and then reset it, since 5 is larger than 4. An equal count is
                // stagnant.
                if (R_prev < current.count) {
                    stagnant = 0;
                } else if (++stagnant >= ctrl.tloop_max_stagnant_steps) {
                    stopped_by_stagnation = true;
                    printProgress("T-loop EARLY STOP: Stagnation detected");
                    break;
                }
            }
            std::ostringstream line;
            line << "T = " << std::setw(3) << T_stop << " | v* = " << current.level
                 << ", R = " << current.count << ", FDP in [" << fdp.minCoeff() << ", "
                 << fdp.maxCoeff() << "]";
            if (stagnant > 0) line << " (stagnant: " << stagnant << ")";
            printProgress(line.str());

            // The same condition as at entry, written as a negated >= so that a NaN estimate ends
            // the loop as well.
            if (!(tFDR >= fdpAt(fdp, G - 1))) break;
            R_prev = current.count;
        }
    }
    // rows equals T_stop here, on every way out of the loop.
    trimTAccumulators(rows);

    // Named after what actually ended the loop: with tloop_max_stagnant_steps
    // = 0 the counter alone (0 >= 0) would claim a stagnation stop that never
    // happened.
    const char* reason = stopped_by_stagnation ? " (early stop: stagnation)"
                         : T_stop < maxT       ? " (FDP > target FDR)"
                                               : " (reached max_T)";
    printThreads("the T-loop", threads);
    printProgress("T-loop converged at T_stop = " + std::to_string(T_stop) + reason + "\n");
}

// Reports the threads observed, not those configured, and prints nothing when no thread use was
// recorded.
void ZelkSelector::printThreads(const std::string& stage, const TeamWatch& threads) const {
    if (!verbose) return;
    std::vector<std::string> items;
    if (!threads.dummyRegions().empty()) items.push_back("dummies " + threads.dummyRegions());
    // A count of 0 means that no experiment loop was seen, and the item is left out.
    if (const int loop = threads.loopThreads()) {
        const int asked = ctrl.max_outer_threads;
        std::string item = "experiment loop " + std::to_string(loop) + " of " + std::to_string(asked);
        // A loop that used fewer threads than max_outer_threads gets a reason, for example 1 of 8;
        // which one depends only on whether parallel_rnd_experiments is on.
        if (loop < asked)
            item += ctrl.parallel_rnd_experiments
                        ? " (this lloop_strategy runs one experiment at a time, drawing each one's dummies on "
                          "the loop's threads)"
                        : " (parallel_rnd_experiments is FALSE)";
        items.push_back(item);
    }
    if (!threads.regions().empty()) items.push_back("within each experiment " + threads.regions());
    if (items.empty()) return;
    std::string line = "Threads of " + stage + ": ";
    for (std::size_t i = 0; i < items.size(); ++i) line += (i == 0 ? "" : "; ") + items[i];
    printProgress(line);
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
