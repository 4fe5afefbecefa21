// Construction, validation and the start of a dependency-aware selection.
#include "selectors/variants/zelk_da_selector.h"

#include "selectors/core/selector_progress.h"
#include "selectors/variants/correlation_clustering.h"
#include "utils/disk_space.h"
#include "utils/setting_refusal.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_da {

namespace {

using ml_methods::clustering::hierarchical::agglomerative::LinkageMethod;

bool clusteringLinkage(LinkageMethod linkage) {
    return linkage == LinkageMethod::Average || linkage == LinkageMethod::Complete ||
           linkage == LinkageMethod::Single || linkage == LinkageMethod::WPGMA;
}

// A BT-style method keeps, for every level of its grid, Phi_T corrected, Phi'
// and the FDP estimates of the last step and a row of each accumulator, and
// holds during a step the level's penalties and corrected Phi: at least
// 6 p + 2 x voting levels + 1 doubles. An absurd grid length is refused here,
// before the core constructor scales X, so that X keeps every bit. Voting
// levels are counted up to 2^32; a larger K is the core's to refuse.
void requireGridStorage(const ZelkDAControlParameter& ctrl, std::uint64_t p) {
    const bool bt_style =
        ctrl.da_method == DAMethod::BT || ctrl.da_method == DAMethod::NN || !ctrl.prior_groups.empty();
    if (!bt_style || ctrl.hc_grid_length <= 0) return;
    const std::uint64_t voting_levels = (std::min<std::uint64_t>(ctrl.zelk_ctrl.K, 1ULL << 32) + 1) / 2 + 1;
    const std::uint64_t per_level = 6 * p + 2 * voting_levels + 1;
    zelk::utils::physical_memory::requireCountFitsInMemory(
        "ZelkDASelector", "hc_grid_length", static_cast<std::uint64_t>(ctrl.hc_grid_length), per_level * sizeof(double),
        "per-level storage (hc_grid_length x (6 p + 2 x voting levels + 1) doubles)");
}

}  // namespace

const char* daMethodName(DAMethod method) {
    switch (method) {
        case DAMethod::AR1: return "AR1";
        case DAMethod::EQUI: return "EQUI";
        case DAMethod::BT: return "BT";
        case DAMethod::NN: return "NN";
        case DAMethod::PRIOR_GROUPS: return "PRIOR_GROUPS";
    }
    return "UNKNOWN";
}

zelk_core::ZelkControlParameter checkedRecord(ZelkDAControlParameter& ctrl, zelk_core::DesignShape design) {
    requireGridStorage(ctrl, design.p);
    if (ctrl.hc_grid_length == 0)
        ctrl.hc_grid_length = static_cast<std::int64_t>(std::min<std::uint64_t>(design.p, 20));
    if (!ctrl.prior_groups.empty()) ctrl.da_method = DAMethod::PRIOR_GROUPS;
    ZelkDASelector::validateDAParameters(ctrl, design.p);
    return ctrl.zelk_ctrl;
}

ZelkDASelector::ZelkDASelector(XMap& X, YMap& y, double tFDR, ZelkDAControlParameter ctrl, int seed, bool verbose)
    : ZelkSelector(X, y, tFDR, ctrl, seed, verbose), da_ctrl(std::move(ctrl)) {}

void ZelkDASelector::validateDAParameters() const { validateDAParameters(da_ctrl, p); }

void ZelkDASelector::validateDAParameters(const ZelkDAControlParameter& da_ctrl, std::uint64_t p) {
    // Levels and labels are named from 1, as the caller lists them.
    const auto& levels = da_ctrl.prior_groups;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const std::string level = "level " + std::to_string(k + 1);
        if (levels[k].size() != p)
            zelk::utils::refuseSetting("ZelkDASelector", "prior_groups",
                                       level + " must have length p = " + std::to_string(p) + ". Got: " +
                                           std::to_string(levels[k].size()) + ".");
        for (std::size_t j = 0; j < levels[k].size(); ++j)
            if (!kGroupLabels.contains(static_cast<double>(levels[k][j])))
                zelk::utils::refuseSetting("ZelkDASelector", "prior_groups",
                                           level + " entry " + std::to_string(j + 1) + " must be " +
                                               kGroupLabels.words() + ". Got: " + std::to_string(levels[k][j]) + ".");
    }
    zelk::utils::requireSettingInRange(da_ctrl.rho_thr_DA, kDependenceThresholds, "ZelkDASelector", "rho_thr_DA");
    const bool clustered = da_ctrl.da_method == DAMethod::BT || da_ctrl.da_method == DAMethod::PRIOR_GROUPS;
    if (clustered && !clusteringLinkage(da_ctrl.hc_linkage)) {
        namespace agglomerative = ml_methods::clustering::hierarchical::agglomerative;
        zelk::utils::refuseSetting("ZelkDASelector", "hc_linkage",
                                   "must be \"Single\", \"Complete\", \"Average\" or \"WPGMA\" for DA-BT and "
                                   "DA-PRIOR_GROUPS. Got: \"" + agglomerative::linkage_name(da_ctrl.hc_linkage) +
                                       "\".");
    }
    if (da_ctrl.da_method == DAMethod::BT && da_ctrl.prior_groups.empty())
        utils::cluster_dummies::requireColumnsToCluster(p);
    if (da_ctrl.hc_grid_length < 0)
        throw std::invalid_argument("hc_grid_length must be >= 0 (0 means min(p, 20)). Got: " +
                                    std::to_string(da_ctrl.hc_grid_length));
}

void ZelkDASelector::onSelectBegin() {
    printProgress("DA: Building dependency structure...");
    setupDA();
    std::string line = std::string("DA: Method = ") + daMethodName(da_ctrl.da_method);
    if (setup.bt_style) line += " (BT-style, rho_grid_len = " + std::to_string(setup.rho_grid_len) + ")";
    printProgress(line);
}

void ZelkDASelector::setupDA() {
    if (!da_ctrl.prior_groups.empty()) return setupDA_PriorGroups();
    switch (da_ctrl.da_method) {
        case DAMethod::AR1: return setupDA_AR1();
        case DAMethod::EQUI: return setupDA_EQUI();
        case DAMethod::BT: return setupDA_BT();
        case DAMethod::NN: return setupDA_NN();
        case DAMethod::PRIOR_GROUPS: break;
    }
    throw std::logic_error("PRIOR_GROUPS method requires prior_groups to be set.");
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_da
