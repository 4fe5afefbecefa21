// ScreenZelkSelector: one-pass screening. Instead of calibrating the number of
// dummies and of included dummies, it runs one batch of K experiments with as
// many dummies as predictors (L = p) and stops every path at the first dummy
// (T = 1). Each predictor's relative occurrence Phi, optionally deflated for
// correlated neighbours, selects it when above one half (the ordinary rule);
// or the coefficients that the dummies had when their paths stopped, a sample
// of what a null coefficient looks like, give a bootstrap confidence interval
// outside which a predictor's mean coefficient selects it. The estimated FDR
// of a screening is one over the number of predictors it selects.
//
// The life cycle is the core's: the constructor claims X and centres and
// scales it in place, select() runs once and gives X back on every exit,
// errors included; a second select() is refused. The result stays readable
// through getScreenResult(), and the base part through the core's getters
// (T_stop 1, l 1, L = p, v* 0.5, a 1 x p Phi matrix).
#pragma once

#include "selectors/core/zelk_selector.h"
#include "selectors/variants/screen_control_parameter.h"

#include <Eigen/Core>

#include <cstdint>
#include <utility>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_screening {

struct ScreenZelkSelectionResult : zelk_core::SelectionResult {
    double estimated_fdr = 0.0;     // 1 / |selected|; 0 when nothing is selected
    bool used_bootstrap = false;    // the bootstrap interval made the selection
    double confidence_level = 0.0;  // the level the bootstrap selection stopped at; 0 for the ordinary rule
    Eigen::VectorXd beta_mat;       // p: each predictor's last-step coefficient, averaged over the K experiments
    Eigen::VectorXd dummy_betas;    // the pooled last-step coefficients of the active dummies
    double estimated_correlation = 0.0;  // of the adjustment; 0 when none ran

    // Everything zero or empty, the voting threshold included.
    ScreenZelkSelectionResult() { voting_threshold = 0.0; }
};

class ScreenZelkSelector : public zelk_core::ZelkSelector {
public:
    // checkedRecord of the screening record first, then the core constructor
    // on the one-pass core record it returns, with target FDR 0 (its checks,
    // its claim on X, the in-place normalisation); a failure after X was
    // normalised gives X back before it propagates.
    ScreenZelkSelector(XMap& X, YMap& y, ScreenZelkControlParameter ctrl, int seed, bool verbose);

    // The screening; returns the base part of the result.
    SelectionResult select() override;

    const ScreenZelkSelectionResult& getScreenResult() const { return screen_result; }
    const ScreenZelkControlParameter& screenControl() const { return screen_ctrl; }

    // The strategy must regenerate or store one block per experiment:
    // STANDARD, PERMUTATION, PERMUTATION_SEEDED or SEEDED. The first form
    // checks this selector's record, the second any record.
    void validateScreenZelkStrategy() const;
    static void validateScreenZelkStrategy(const ScreenZelkControlParameter& screen_ctrl);
    // ci_grid_step finite in [1e-6, 1], rho_thr_DA in [0, 1], rho finite or
    // exactly -2, da_blocks >= 1; the two forms as above.
    void validateScreenParameters() const;
    static void validateScreenParameters(const ScreenZelkControlParameter& screen_ctrl);

    // Read X as it is while the selector holds it: centred, unit-L2 columns.
    double estimateAR1Correlation() const;
    double estimateEquiCorrelation() const;
    double estimateBlockEquiCorrelation() const;

    // Delta_j = 2 - m_j, m_j the smallest |Phi_j - Phi_k| over j's neighbours
    // k (AR1: a window around j; EQUI: every other predictor; BLOCK_EQUI: the
    // rest of j's block), or 2 when j has none (or m_j > 1.5). EQUI and
    // BLOCK_EQUI give all ones when |rho| <= rho_thr_DA.
    Eigen::VectorXd computeDA_AR1_Delta(const Eigen::VectorXd& Phi, double rho) const;
    Eigen::VectorXd computeDA_EQUI_Delta(const Eigen::VectorXd& Phi, double rho) const;
    Eigen::VectorXd computeDA_BLOCK_EQUI_Delta(const Eigen::VectorXd& Phi, double rho) const;
    // The half-width of the AR1 window: ceil(ln rho_thr_DA / ln r), r = |rho|
    // clamped to [0.001, 0.999], clamped to [1, p].
    std::uint64_t ar1Window(double rho) const;

    // Flags Phi_j > 0.5 (strictly); no bootstrap, confidence level 0.
    void performOrdinarySelection(const Eigen::VectorXd& Phi, ScreenZelkSelectionResult& result) const;
    // 1 / (number selected), 0 when none; stored in the result.
    double computeEstimatedFDR(ScreenZelkSelectionResult& result) const;

    // The bootstrap selection from the dummy pool of the last batch: raises
    // the confidence level from 0 by ci_grid_step until no more predictors lie
    // outside the interval than Phi > 0.5 selects. An empty pool falls back to
    // the ordinary rule.
    void performBootstrapSelection(const Eigen::VectorXd& Phi, const Eigen::VectorXd& beta_mat,
                                   ScreenZelkSelectionResult& result);
    // The interval reflected about a: 2a - e -+ z s, e and s the mean and
    // sample standard deviation of the means, z the standard normal quantile
    // at 1 - (1 - g) / 2. Not a number for fewer than two means.
    std::pair<double, double> calculateBootstrapCI(const std::vector<double>& means, double a, double g) const;
    // The standard normal quantile of q; 0 outside (0, 1).
    double probit(double q) const;
    // The bootstrap selection of a finished ordinary screening, from the same
    // experiments: its pool replaces this selector's. The ordinary result must
    // come from a screening of this design (one Phi row, p mean coefficients).
    ScreenZelkSelectionResult applyBootstrapToOrdinaryResult(const ScreenZelkSelectionResult& ord);

protected:
    // The one batch at L = p, T = 1 with the last-step coefficients
    // collected; fills beta_sum and dummy_beta_pool.
    ExperimentResults runScreenExperiments();
    // Phi_j / Delta_j where Delta_j > eps, with rho estimated unless given.
    void applyDependencyAwareAdjustment(Eigen::VectorXd& Phi);

private:
    ScreenZelkSelectionResult runScreening();

    ScreenZelkControlParameter screen_ctrl;
    Eigen::VectorXd beta_sum;
    std::vector<double> dummy_beta_pool;
    ScreenZelkSelectionResult screen_result;
};

}  // namespace zelk::zelk_selector_methods::ad::zelk_screening
