// ZelkDASelector: the dependency-aware selection. It runs the core selection
// unchanged (voting grid, L-loop, T-loop, stopping rule) but corrects, at every
// evaluated step, the relative occurrences of predictors that depend on other
// predictors before Phi' and the FDP estimate are formed. AR1 and EQUI correct
// one set of values; the BT-style methods (BT, NN, PRIOR_GROUPS) correct once
// per level of a grid of correlation thresholds, let one level drive the
// T-loop, keep every level's results and choose the level at the end.
//
// Which predictors depend on which is settled at the start of every select()
// on the centred, scaled X (onSelectBegin); everything else is the core's
// life cycle: a second select() is refused once the first has given X back.
#pragma once

#include "clustering/merge_step.h"
#include "selectors/core/zelk_selector.h"
#include "selectors/variants/da_control_parameter.h"
#include "selectors/variants/da_dependencies.h"

#include <Eigen/Core>

#include <cstdint>
#include <utility>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_da {

class ZelkDASelector : public zelk_core::ZelkSelector {
public:
    using MergeStep = ml_methods::clustering::hierarchical::agglomerative::MergeStep;

    struct DASelectionResult : SelectionResult {
        double rho_thresh = -2.0;  // the chosen rho level; -2 for AR1, EQUI and no feasible cell
        Eigen::VectorXd rho_grid;
        DAMethod method = DAMethod::BT;
        double cor_coef = -2.0;
        // BT-style, one matrix per rho level: FDP_hat (T rows x voting
        // levels), corrected Phi_T (T rows x p), selected counts (the rows the
        // final choice considered x voting levels).
        std::vector<Eigen::MatrixXd> fdp_hat_array_bt;
        std::vector<Eigen::MatrixXd> phi_array_bt;
        std::vector<Eigen::MatrixXd> r_array_bt;
    };

    // One step's relative occurrences after the correction.
    struct DACorrectionResult {
        Eigen::MatrixXd phi_mat;                    // p x T, AR1/EQUI penalty applied
        Eigen::VectorXd phi_T;                      // p
        Eigen::MatrixXd phi_T_by_rho;               // BT-style: p x G
        std::vector<Eigen::MatrixXd> phi_mat_by_rho;  // BT-style: G of p x T
    };

    // checkedRecord of the DA record first, then the core constructor (its
    // checks, its claim on X, the in-place normalisation); a failure after X
    // was normalised gives X back before it propagates.
    ZelkDASelector(XMap& X, YMap& y, double tFDR, ZelkDAControlParameter ctrl, int seed, bool verbose);

    // In order: the prior-group levels (length, then labels, level by level),
    // rho_thr_DA in [0, 1], the linkage of BT and PRIOR_GROUPS, and
    // hc_grid_length >= 0. std::invalid_argument. The first form checks this
    // selector's record, the second a record for p predictors.
    void validateDAParameters() const;
    static void validateDAParameters(const ZelkDAControlParameter& da_ctrl, std::uint64_t p);

    const ZelkDAControlParameter& daControl() const { return da_ctrl; }
    const DASetupResult& setupResult() const { return setup; }
    const DASelectionResult& daResult() const { return da_result; }

    // The set-up of the configured method on the current X.
    void setupDA();
    double estimateAR1Correlation() const;
    double estimateEquiCorrelation() const;
    std::vector<MergeStep> runClustering() const;
    // The merge list of the listed columns, numbered in the order of the list.
    std::vector<MergeStep> clusterColumns(const std::vector<std::int64_t>& columns) const;

    DACorrectionResult daCorrect(const Eigen::MatrixXd& M, const Eigen::VectorXd& phi_T, std::uint64_t T) const;
    // Phi' (p x G) and FDP_hat (voting levels x G) of every rho level.
    std::pair<Eigen::MatrixXd, Eigen::MatrixXd> computeFDP_BT(const DACorrectionResult& corr, std::uint64_t L) const;
    // The final BT-style choice over every (rho level, T row, voting level).
    DASelectionResult selectVariables_BT(const std::vector<Eigen::MatrixXd>& F_acc,
                                         const std::vector<Eigen::MatrixXd>& Phi_acc, const Eigen::VectorXd& V,
                                         const Eigen::VectorXd& rho_grid, std::uint64_t T_stop) const;

protected:
    void onSelectBegin() override;
    SelectionResult finalizeSelectionResult(SelectionResult&& result) override;
    StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start, ExperimentStrategy strategy,
                          std::uint64_t seed_layer, std::uint64_t base_columns) override;
    void initTAccumulators(std::uint64_t rows, std::uint64_t levels) override;
    void growTAccumulators(std::uint64_t old_rows, std::uint64_t new_rows) override;
    void appendTRow(std::int64_t row, const StepView& view) override;
    void trimTAccumulators(std::int64_t rows) override;

private:
    void setupDA_AR1();
    void setupDA_EQUI();
    void setupDA_NN();
    void setupDA_BT();
    void setupDA_PriorGroups();
    // AR1 and EQUI: no grid and no band yet; the correlation in force, the
    // configured one or, when that is exactly -2, the estimate.
    double beginCorrelationMethod(double (ZelkDASelector::*estimate)() const);
    // The BT-style fields shared by BT, NN and PRIOR_GROUPS.
    void beginBTStyle(const Eigen::VectorXd& grid);
    // rho_grid from ascending similarities ending in 1.0.
    Eigen::VectorXd gridFromSimilarities(const std::vector<double>& sims) const;
    bool btStyle() const { return setup.bt_style; }

    ZelkDAControlParameter da_ctrl;
    DASetupResult setup;
    DASelectionResult da_result;
    Eigen::MatrixXd phi_T_by_rho;      // p x G, most recent step
    Eigen::MatrixXd phi_prime_by_rho;  // p x G, most recent step
    Eigen::MatrixXd fdp_hat_by_rho;    // voting levels x G, most recent step
    Eigen::VectorXd last_phi_prime;    // what the most recent step reported
    std::vector<Eigen::MatrixXd> phi_acc_by_rho;  // G of rows x p
    std::vector<Eigen::MatrixXd> fdp_acc_by_rho;  // G of rows x voting levels
};

}  // namespace zelk::zelk_selector_methods::ad::zelk_da
