// Construction of the driver and the checks it makes before any screening.
#include "selectors/variants/biobank_screen_zelk.h"

#include "selectors/core/data_normalizer.h"
#include "selectors/core/selector_progress.h"
#include "selectors/variants/screen_bootstrap.h"
#include "utils/console.h"
#include "utils/first_non_finite.h"
#include "utils/setting_refusal.h"
#include "utils/value_range.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_biobank_screening {

using zelk_core::LLoopStrategy;

namespace {

// A screening estimate is reported as it is when it lies within the bounds; NaN
// or crossed bounds would send every phenotype to the fallback selection.
void requireFdrBounds(const BiobankScreenZelkControl& ctrl) {
    if (ctrl.lower_bound_FDR <= ctrl.upper_bound_FDR) return;
    zelk::utils::refuseSetting("BiobankScreenZelk", "lower_bound_FDR",
                               "must be a number of at most upper_bound_FDR. Got: " +
                                   zelk::utils::numberText(ctrl.lower_bound_FDR) + " and " +
                                   zelk::utils::numberText(ctrl.upper_bound_FDR) + ".");
}

}  // namespace

BiobankScreenZelk::BiobankScreenZelk(XMap& X, Eigen::Map<Eigen::MatrixXd>& Y, BiobankScreenZelkControl ctrl,
                                     int seed, bool verbose)
    : X(&X), Y(&Y), ctrl(std::move(ctrl)), seed(seed), verbose(verbose) {
    validateRecords();
    // Refused here rather than inside the first screening, where a wrong
    // response length would surface as a core message about one column.
    if (Y.rows() != X.rows())
        throw std::invalid_argument("BiobankScreenZelk: Y must have as many rows as X (n = " +
                                    std::to_string(X.rows()) + "). Got: " + std::to_string(Y.rows()) + ".");
    // A later phenotype's screening would refuse it only after the earlier
    // ones have scaled X and given it back within rounding.
    if (const auto entry = zelk::utils::firstNonFinite(Y, 1)) {
        throw std::invalid_argument(zelk::utils::nonFiniteEntryMessage("BiobankScreenZelk", "Y", entry->row,
                                                                       entry->column, Y(entry->row, entry->column)));
    }
    for (Eigen::Index c = 0; c < Y.cols(); ++c)
        utils::data_normalizer::requireCentrableY(Y.col(c), ctrl.screen_ctrl.zelk_ctrl.scaling_mode,
                                                  "column " + std::to_string(c + 1) + " of Y");
    requireScreenableDesign();
    printProgressMessage("Biobank Screen-Zelk: Multiple phenotype mode");
}

BiobankScreenZelk::BiobankScreenZelk(XMap& X, YMap& y, BiobankScreenZelkControl ctrl, int seed, bool verbose)
    : X(&X), y(y), ctrl(std::move(ctrl)), seed(seed), verbose(verbose) {
    validateRecords();
    // The driver keeps a copy of y and screens it only later, over an X that
    // may have changed in between: both are refused now, while they are as
    // the caller gave them.
    if (y.size() != X.rows())
        throw std::invalid_argument("BiobankScreenZelk: y must have one entry per row of X (n = " +
                                    std::to_string(X.rows()) + "). Got: " + std::to_string(y.size()) + ".");
    if (const auto entry = zelk::utils::firstNonFinite(y, 1))
        throw std::invalid_argument(zelk::utils::nonFiniteVectorEntryMessage("BiobankScreenZelk", "y", entry->row,
                                                                             y(entry->row)));
    utils::data_normalizer::requireCentrableY(y, ctrl.screen_ctrl.zelk_ctrl.scaling_mode, "y");
    requireScreenableDesign();
    printProgressMessage("Biobank Screen-Zelk: Single phenotype mode");
}

void BiobankScreenZelk::requireScreenableDesign() const {
    const zelk_core::ZelkControlParameter& core = ctrl.screen_ctrl.zelk_ctrl;
    utils::data_normalizer::requireScalableX(*X, zelk_core::designTolerance(core), core.scaling_mode,
                                             core.max_inner_threads, zelk_core::designToleranceSetting(core));
}

void BiobankScreenZelk::validateRecords() const {
    // The selectors are built only when a phenotype is screened, after earlier
    // screenings have scaled X and given it back within rounding; what they
    // would refuse of their records is refused now, while X is the caller's.
    // The fallback's size and storage are measured only if it runs: a run
    // whose screenings all decide never needs them, and its own constructor
    // refuses them before it scales X.
    const zelk_core::DesignShape design{static_cast<std::uint64_t>(X->rows()), static_cast<std::uint64_t>(X->cols())};
    validateBiobankStrategy();
    zelk_core::requireSelectorRecord(screeningRecord(), 0.0, design);
    zelk_screening::requireBootstrapStorage(ctrl.screen_ctrl.R_boot);
    requireFdrBounds(ctrl);
    zelk::utils::requireSettingInRange(ctrl.target_FDR_zelk, zelk_core::kTargetFdrs, "BiobankScreenZelk",
                                       "target_FDR_zelk");
    zelk_core::requireSelectorRanges(ctrl.target_FDR_zelk, ctrl.screen_ctrl.zelk_ctrl);
}

ScreenZelkControlParameter BiobankScreenZelk::screeningRecord() const {
    ScreenZelkControlParameter record = ctrl.screen_ctrl;
    record.use_bootstrap_CI = false;
    return record;
}

void BiobankScreenZelk::validateBiobankStrategy() const {
    requireSinglePassStrategy("BiobankScreenZelk", ctrl.screen_ctrl.zelk_ctrl.lloop_strategy);
}

void BiobankScreenZelk::printProgressMessage(const std::string& text) const {
    if (verbose) zelk::utils::console::out(text + "\n\n");
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_biobank_screening
