// The choice between the two readings of a screening, and the summary of many
// phenotypes' choices.
#include "selectors/variants/biobank_screen_zelk.h"

#include "selectors/core/selector_progress.h"
#include "utils/console.h"

namespace zelk::zelk_selector_methods::ad::zelk_biobank_screening {

namespace {

using zelk_core::streamed;

// Estimates are 1 / |selected|: two readings of one batch that select the same
// number agree to the last bit, but a tolerance keeps a rounding difference
// from overturning the preference for the bootstrap reading.
constexpr double kTieTolerance = 1e-10;

}  // namespace

// Both ends count as inside. A NaN estimate fails the comparisons, so it is outside and cannot be
// the reading chosen.
bool BiobankScreenZelk::inWindow(double estimate) const {
    return ctrl.lower_bound_FDR <= estimate && estimate <= ctrl.upper_bound_FDR;
}

// Records both readings first, so the result carries their estimates and selections whichever
// branch decides. The preference runs from the bootstrap reading to the ordinary one, and a
// further selection is run only when neither estimate lies in the window.
BiobankScreenZelkResult BiobankScreenZelk::applyDecisionLogic(const ScreenZelkSelectionResult& bootstrap,
                                                              const ScreenZelkSelectionResult& ordinary,
                                                              const Eigen::VectorXd& phenotype,
                                                              std::uint64_t index) {
    BiobankScreenZelkResult result;
    result.phenotype_index = index;
    const double b = bootstrap.estimated_fdr;
    const double o = ordinary.estimated_fdr;
    result.estimated_FDR_screen_ordinary = o;
    result.estimated_FDR_screen_bootstrap = b;
    result.selected_indices_screen_ordinary = selectedVarsToIndices(ordinary.selected_var);
    result.selected_indices_screen_bootstrap = selectedVarsToIndices(bootstrap.selected_var);

    const bool bootstrap_ok = inWindow(b);
    const bool ordinary_ok = inWindow(o);
    // The ordinary reading displaces an in-window bootstrap reading only when it is in the window
    // too and its estimate is larger by more than the tolerance. With bounds 0.05 and 0.2, o = 0.1
    // and b = 0.05 give the ordinary reading; o = 0.05 and b = 0.1 give the bootstrap one, as does
    // a tie.
    if (bootstrap_ok && !(ordinary_ok && o - b > kTieTolerance)) {
        result.selected_indices = result.selected_indices_screen_bootstrap;
        result.estimated_FDR = b;
        result.method_used = "Screen-Zelk (bootstrap-CI)";
    } else if (ordinary_ok) {
        result.selected_indices = result.selected_indices_screen_ordinary;
        result.estimated_FDR = o;
        result.method_used = "Screen-Zelk (ordinary)";
    } else {
        if (verbose)
            zelk::utils::console::out("  [Info] Screen-Zelk estimates (Ord: " + streamed(o) + ", Boot: " +
                                      streamed(b) + ") outside bounds [" + streamed(ctrl.lower_bound_FDR) + ", " +
                                      streamed(ctrl.upper_bound_FDR) + "]. Running Fallback Zelk...\n");
        // Only the selection, its estimate and the label are taken over; the two screening
        // readings stored above stay in the result.
        BiobankScreenZelkResult fallback = runFallbackZelkSelector(phenotype, index);
        result.selected_indices = std::move(fallback.selected_indices);
        result.estimated_FDR = fallback.estimated_FDR;
        result.method_used = std::move(fallback.method_used);
        result.used_fallback_zelk = true;
    }
    return result;
}

// Only flags equal to 1 count. The indices are zero-based and ascending, so flags (0, 1, 1) give
// {1, 2}.
std::vector<std::uint64_t> BiobankScreenZelk::selectedVarsToIndices(const Eigen::VectorXi& flags) const {
    std::vector<std::uint64_t> indices;
    indices.reserve(static_cast<std::size_t>((flags.array() == 1).count()));
    for (Eigen::Index j = 0; j < flags.size(); ++j)
        if (flags[j] == 1) indices.push_back(static_cast<std::uint64_t>(j));
    return indices;
}

BiobankScreenZelkSummary BiobankScreenZelk::getBiobankScreenZelkResult(
    const std::vector<BiobankScreenZelkResult>& results) const {
    BiobankScreenZelkSummary summary;
    summary.num_phenotypes = results.size();
    // Without results the summary keeps its default means, since the division below would be by
    // zero.
    if (results.empty()) return summary;
    double fdr_sum = 0.0;
    double selected_sum = 0.0;
    for (const BiobankScreenZelkResult& result : results) {
        // The other two cases are told apart by a word in the label that applyDecisionLogic
        // writes, so rewording that label would move bootstrap choices into the ordinary count.
        if (result.used_fallback_zelk)
            ++summary.num_fallback;
        else if (result.method_used.find("bootstrap") != std::string::npos)
            ++summary.num_bootstrap;
        else
            ++summary.num_ordinary;
        // A fallback result adds its target FDR here, because that is what it reports as its
        // estimate.
        fdr_sum += result.estimated_FDR;
        selected_sum += static_cast<double>(result.selected_indices.size());
    }
    const double count = static_cast<double>(results.size());
    summary.mean_estimated_FDR = fdr_sum / count;
    summary.mean_num_selected = selected_sum / count;
    return summary;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_biobank_screening
