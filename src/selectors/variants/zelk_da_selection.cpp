// The end of a dependency-aware selection: the BT-style choice over every
// (rho level, T, voting level) cell, and the result that R reads.
#include "selectors/variants/zelk_da_selector.h"

#include <algorithm>
#include <string>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_da {

ZelkDASelector::DASelectionResult ZelkDASelector::selectVariables_BT(const std::vector<Eigen::MatrixXd>& F_acc,
                                                                    const std::vector<Eigen::MatrixXd>& Phi_acc,
                                                                    const Eigen::VectorXd& V,
                                                                    const Eigen::VectorXd& rho_grid,
                                                                    std::uint64_t T_stop_) const {
    std::uint64_t nT = T_stop_ >= 2 ? T_stop_ - 1 : T_stop_;
    if (!F_acc.empty()) nT = std::min<std::uint64_t>(nT, static_cast<std::uint64_t>(F_acc[0].rows()));
    const auto rows = static_cast<Eigen::Index>(nT);
    const Eigen::Index nV = V.size();
    const auto G = static_cast<Eigen::Index>(F_acc.size());

    DASelectionResult s;
    s.r_array_bt.reserve(F_acc.size());
    for (Eigen::Index g = 0; g < G; ++g) {
        Eigen::MatrixXd R = Eigen::MatrixXd::Zero(rows, nV);
        for (Eigen::Index t = 0; t < rows; ++t)
            for (Eigen::Index j = 0; j < nV; ++j) R(t, j) = static_cast<double>((Phi_acc[g].row(t).array() > V[j]).count());
        s.r_array_bt.push_back(std::move(R));
    }

    const auto feasible = [&](Eigen::Index g, Eigen::Index t, Eigen::Index j) { return F_acc[g](t, j) <= tFDR; };
    double e = -1.0;
    bool found = false;
    for (Eigen::Index g = 0; g < G; ++g)
        for (Eigen::Index t = 0; t < rows; ++t)
            for (Eigen::Index j = 0; j < nV; ++j)
                if (feasible(g, t, j)) {
                    found = true;
                    e = std::max(e, s.r_array_bt[g](t, j));
                }

    s.selected_var = Eigen::VectorXi::Zero(static_cast<Eigen::Index>(p));
    s.voting_threshold = 1.0;
    s.rho_thresh = -2.0;
    if (!found) return s;
    // Ties go to the larger voting level, then the larger rho level, then the
    // later T.
    for (Eigen::Index j = nV - 1; j >= 0; --j)
        for (Eigen::Index g = G - 1; g >= 0; --g)
            for (Eigen::Index t = rows - 1; t >= 0; --t) {
                if (s.r_array_bt[g](t, j) != e || (da_ctrl.tie_ignore_fdp == 0 && !feasible(g, t, j))) continue;
                s.voting_threshold = V[j];
                s.selected_var = (Phi_acc[g].row(t).transpose().array() > V[j]).cast<int>().matrix();
                s.rho_thresh = rho_grid[g];
                s.R_mat = s.r_array_bt[g];
                return s;
            }
    return s;
}

ZelkDASelector::SelectionResult ZelkDASelector::finalizeSelectionResult(SelectionResult&& result) {
    DASelectionResult out;
    if (btStyle()) {
        phi_prime = phi_prime_by_rho.col(static_cast<Eigen::Index>(setup.default_rho_index));
        out = selectVariables_BT(fdp_acc_by_rho, phi_acc_by_rho, voting_grid, setup.rho_grid, T_stop);
        // Moved, not copied: the accumulators are done, and a copy would
        // keep every level's matrices twice for the selector's lifetime.
        out.fdp_hat_array_bt = std::move(fdp_acc_by_rho);
        out.phi_array_bt = std::move(phi_acc_by_rho);
    } else {
        phi_prime = last_phi_prime;
        out.selected_var = result.selected_var;
        out.voting_threshold = result.voting_threshold;
        out.R_mat = result.R_mat;
        out.FDP_hat_mat = FDP_hat_mat;
        out.Phi_mat = Phi_mat;
    }
    out.T_stop = T_stop;
    out.num_dummies = num_dummies;
    out.dummy_multiplier_l = dummy_multiplier_l;
    out.phi_prime = phi_prime;
    out.voting_grid = voting_grid;
    out.method = da_ctrl.da_method;
    out.cor_coef = setup.cor_coef;
    out.rho_grid = setup.rho_grid;
    da_result = std::move(out);
    storeResults(da_result);
    printProgress("DA: Selection complete. Selected " + std::to_string(selected_indices.size()) + " variables.");
    result = static_cast<const SelectionResult&>(da_result);
    return SelectionResult(result);
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_da
