// The screenings: one phenotype's batch with its two readings, the fallback
// selection, and the loop over the columns of Y.
#include "selectors/variants/biobank_screen_zelk.h"

#include "selectors/core/selector_progress.h"
#include "utils/console.h"

#include <stdexcept>
#include <string>

namespace zelk::zelk_selector_methods::ad::zelk_biobank_screening {

namespace {

using zelk_core::fixedText;
using zelk_core::streamed;
using zelk_screening::ScreenZelkSelector;

// Converts element by element and expects non-negative indices: a negative one would wrap to a
// huge unsigned value.
std::vector<std::uint64_t> unsignedIndices(const std::vector<std::int64_t>& indices) {
    return std::vector<std::uint64_t>(indices.begin(), indices.end());
}

}  // namespace

// Serves a driver built with a single y, which it screens under index 0; a driver holding a Y
// matrix is refused, because its phenotypes are read from the columns of Y.
BiobankScreenZelkResult BiobankScreenZelk::screenPhenotype() {
    if (multiplePhenotypes())
        throw std::runtime_error(
            "BiobankScreenZelk::screenPhenotype() called on a driver built with a Y matrix. Use screenPhenotypes() "
            "for multiple phenotypes.");
    return screenSinglePhenotype(y, 0);
}

// Screens the columns of Y one after another, so that entry i of the returned vector belongs to
// column i. A Y without columns gives an empty vector. An exception from one phenotype ends the
// loop, and the results gathered so far are not returned.
std::vector<BiobankScreenZelkResult> BiobankScreenZelk::screenPhenotypes() {
    if (!multiplePhenotypes())
        throw std::runtime_error(
            "BiobankScreenZelk::screenPhenotypes() called without Y matrix. Use screenPhenotype() for single "
            "phenotype.");
    const auto q = static_cast<std::uint64_t>(Y->cols());
    std::vector<BiobankScreenZelkResult> results;
    results.reserve(q);
    if (verbose)
        zelk::utils::console::out("=== Biobank Screen-Zelk (Algorithm 1) ===\nPhenotypes: " + std::to_string(q) +
                                  "\nFDR range: [" + streamed(ctrl.lower_bound_FDR) + ", " +
                                  streamed(ctrl.upper_bound_FDR) + "]\nFallback target FDR: " +
                                  streamed(ctrl.target_FDR_zelk) + "\n\n");
    for (std::uint64_t i = 0; i < q; ++i) {
        // Progress text counts phenotypes from 1, while the index stored in the result counts from
        // 0.
        printProgressMessage("Screening phenotype " + std::to_string(i + 1) + "/" + std::to_string(q));
        const Eigen::VectorXd column = Y->col(static_cast<Eigen::Index>(i));
        results.push_back(screenSinglePhenotype(column, i));
        const BiobankScreenZelkResult& result = results.back();
        if (verbose)
            zelk::utils::console::out(" Method: " + result.method_used + "\n Selected: " +
                                      std::to_string(result.selected_indices.size()) + "\n Est. FDR: " +
                                      fixedText(result.estimated_FDR, 4) + "\n  α̂ (ordinary): " +
                                      fixedText(result.estimated_FDR_screen_ordinary, 4) + "\n  α̂_C (bootstrap): " +
                                      fixedText(result.estimated_FDR_screen_bootstrap, 4) + "\n\n");
    }
    return results;
}

// Runs one batch of experiments and reads it twice, first without and then with the bootstrap,
// before applyDecisionLogic chooses. Both readings rest on the same experiments, so their
// difference does not come from a new random draw.
BiobankScreenZelkResult BiobankScreenZelk::screenSinglePhenotype(const Eigen::VectorXd& phenotype,
                                                                 std::uint64_t index) {
    printProgressMessage("  Running Screen-Zelk (K experiments)...");
    // With the flag off, select() yields the ordinary reading; the bootstrap one is asked for
    // separately below. This is also the setting with which validateRecords checked the record,
    // through screeningRecord. The write is to the driver's own record, so the flag stays off
    // afterwards.
    ctrl.screen_ctrl.use_bootstrap_CI = false;
    // The selector copies the response; the view only has to outlive its
    // construction.
    Eigen::VectorXd response = phenotype;
    YMap response_view(response.data(), response.size());
    ScreenZelkSelector selector(*X, response_view, ctrl.screen_ctrl, seed, false);
    selector.select();
    // The ordinary result exists only after select(), and the bootstrap step takes it as input, so
    // these calls must keep their order.
    const ScreenZelkSelectionResult ordinary = selector.getScreenResult();
    printProgressMessage("  Applying bootstrap screening to shared data...");
    const ScreenZelkSelectionResult bootstrap = selector.applyBootstrapToOrdinaryResult(ordinary);
    return applyDecisionLogic(bootstrap, ordinary, phenotype, index);
}

// Makes a fresh selection for the phenotype at target_FDR_zelk, with the core settings and seed
// that the screening used. It does not reuse the screening's experiments.
BiobankScreenZelkResult BiobankScreenZelk::runFallbackZelkSelector(const Eigen::VectorXd& phenotype,
                                                                   std::uint64_t index) {
    Eigen::VectorXd response = phenotype;
    YMap response_view(response.data(), response.size());
    zelk_core::ZelkSelector selector(*X, response_view, ctrl.target_FDR_zelk, ctrl.screen_ctrl.zelk_ctrl, seed,
                                     false);
    selector.select();
    BiobankScreenZelkResult result;
    result.phenotype_index = index;
    result.selected_indices = unsignedIndices(selector.selectedIndices());
    // The target is reported in place of an estimate computed from the selection, unlike the two
    // screening readings.
    result.estimated_FDR = ctrl.target_FDR_zelk;
    result.method_used = "Zelk (fallback)";
    result.used_fallback_zelk = true;
    return result;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_biobank_screening
