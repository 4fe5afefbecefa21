// The screening pass: one batch of experiments, the adjustment, the selection
// and the result that the core's getters read afterwards.
#include "selectors/variants/screen_zelk_selector.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_screening {

namespace {

using zelk_core::LLoopStrategy;
using ExperimentStrategy = zelk_core::ZelkSelector::ExperimentStrategy;

ExperimentStrategy runnerStrategy(LLoopStrategy strategy) {
    switch (strategy) {
        case LLoopStrategy::STANDARD: return ExperimentStrategy::STANDARD;
        case LLoopStrategy::PERMUTATION: return ExperimentStrategy::PERMUTATION;
        case LLoopStrategy::PERMUTATION_SEEDED: return ExperimentStrategy::PERMUTATION_SEEDED;
        case LLoopStrategy::SEEDED: return ExperimentStrategy::SEEDED;
        // Named rather than left to a default, so that a compiler can warn when a new strategy has
        // no case. Both leave the switch and reach the throw below.
        case LLoopStrategy::SKIPL:
        case LLoopStrategy::HCONCAT: break;
    }
    throw std::logic_error("ScreenZelkSelector::runScreenExperiments: unreachable strategy branch.");
}

Eigen::MatrixXd single(double value) { return Eigen::MatrixXd::Constant(1, 1, value); }

}  // namespace

ScreenZelkSelector::SelectionResult ScreenZelkSelector::select() {
    // The conversion keeps the base part only; the screening's own fields remain in screen_result.
    // The whole pass runs inside the wrapper because the correlation estimates still need the
    // normalised X.
    return selectGivingXBack([this] { return SelectionResult(runScreening()); });
}

// The order is fixed by shared state: the experiments fill beta_sum and dummy_beta_pool, the
// adjustment changes Phi, the selection reads all of these, and the FDR estimate counts what was
// selected.
ScreenZelkSelectionResult ScreenZelkSelector::runScreening() {
    T_stop = 1;
    dummy_multiplier_l = 1;
    num_dummies = p;
    // Reset before the adjustment, which writes estimated_correlation straight into this record.
    screen_result = ScreenZelkSelectionResult();
    printProgress(std::string("Starting Screen-Zelk [") +
                  (screen_ctrl.use_bootstrap_CI ? "Confidence-Based" : "Ordinary") + ", " +
                  screenMethodLabel(screen_ctrl.zelk_method) + "] (T=1, L=p=" + std::to_string(p) + ")...");

    const ExperimentResults results = runScreenExperiments();
    // Coefficients of the experiments, in y's unit, where the bootstrap reads
    // them too; they are reported in y's own units.
    const Eigen::VectorXd beta_mean = beta_sum / static_cast<double>(ctrl.K);
    // A copy, because the adjustment divides it in place.
    Eigen::VectorXd Phi = results.relative_occurrences.col(0);
    // With Phi = 0.9 and a nearest neighbour at 0.8 the gap is 0.1, the divisor 1.9 and the result
    // about 0.47, no longer selected. A nearest neighbour at 0.1 gives the divisor 1.2 and 0.75,
    // which stays selected.
    if (screen_ctrl.zelk_method != ScreenZelkMethod::ZELK) applyDependencyAwareAdjustment(Phi);

    if (screen_ctrl.use_bootstrap_CI)
        performBootstrapSelection(Phi, beta_mean, screen_result);
    else
        performOrdinarySelection(Phi, screen_result);
    computeEstimatedFDR(screen_result);
    // Replaces the bootstrap's copy, which is in the experiments' unit. It also fills the pool
    // after an ordinary selection, so that applyBootstrapToOrdinaryResult can start from that
    // result.
    if (!dummy_beta_pool.empty())
        screen_result.dummy_betas = reportedCoefficients(Eigen::Map<const Eigen::VectorXd>(
            dummy_beta_pool.data(), static_cast<Eigen::Index>(dummy_beta_pool.size())));

    screen_result.beta_mat = reportedCoefficients(beta_mean);
    screen_result.T_stop = 1;
    screen_result.dummy_multiplier_l = 1;
    screen_result.num_dummies = p;
    screen_result.voting_threshold = 0.5;
    // Both Phi fields hold the deflated values when an adjustment ran, not the raw relative
    // occurrences.
    screen_result.Phi_mat = Phi.transpose();
    screen_result.phi_prime = Phi;
    // The flags are 0 or 1, so their sum is the number selected.
    screen_result.R_mat = single(static_cast<double>(screen_result.selected_var.sum()));
    screen_result.FDP_hat_mat = single(0.0);
    screen_result.voting_grid = createVotingGrid(ctrl.K);

    // The core's getters read the base members, not screen_result, so the two are kept equal.
    Phi_mat = screen_result.Phi_mat;
    FDP_hat_mat = screen_result.FDP_hat_mat;
    phi_prime = screen_result.phi_prime;
    voting_grid = screen_result.voting_grid;
    storeResults(screen_result);
    printProgress("Screen-Zelk: selected " + std::to_string(selected_indices.size()) + " variables.");
    return screen_result;
}

ScreenZelkSelector::ExperimentResults ScreenZelkSelector::runScreenExperiments() {
    // Emptied first, so a batch that throws leaves no coefficients of an earlier one behind.
    beta_sum = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(p));
    dummy_beta_pool.clear();
    const ExperimentStrategy strategy = runnerStrategy(ctrl.lloop_strategy);
    // The core's first L-step prepares exactly what one pass needs: K stored
    // blocks of p columns for seed round 1 (none when they go to files), the
    // base block of the permutations, nothing for the regenerated dummies.
    LStepContext context{1, p, ctrl.lloop_strategy, 0};
    // The qualified name calls the core's own version, without virtual dispatch.
    ZelkSelector::prepareDummiesForLStep(context);

    ExperimentRunnerConfig config = buildRunnerConfig(p, 1, false, strategy, 1, 0);
    // Requests the coefficient sums and the dummy pool that are taken from the results below.
    config.collect_final_coefficients = true;
    ExperimentResults results = runExperiments(config);
    beta_sum = results.final_coefficient_sums;
    dummy_beta_pool = std::move(results.final_dummy_coefficients);
    // A moved-from vector has an unspecified content; clearing makes it empty for certain.
    results.final_dummy_coefficients.clear();
    return results;
}

void ScreenZelkSelector::performOrdinarySelection(const Eigen::VectorXd& Phi,
                                                  ScreenZelkSelectionResult& result) const {
    result.used_bootstrap = false;
    result.confidence_level = 0.0;
    // The comparison is strict: a Phi of exactly 0.5 is not selected, while 0.55 is.
    result.selected_var = (Phi.array() > 0.5).cast<int>();
}

double ScreenZelkSelector::computeEstimatedFDR(ScreenZelkSelectionResult& result) const {
    const auto selected = (result.selected_var.array() != 0).count();
    // Four selected predictors give 0.25, a single one gives 1; the test for none avoids a
    // division by zero.
    result.estimated_fdr = selected >= 1 ? 1.0 / static_cast<double>(selected) : 0.0;
    return result.estimated_fdr;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_screening
