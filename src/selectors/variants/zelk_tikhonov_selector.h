// ZelkTikhonovSelector: the Zelk selection whose experiments run a path solver
// with the quadratic penalty lambda_2 * b^T K b (TIKNET or TCDTIKNET). The
// voting machinery is the core's; this class provides K (the caller's, or the
// group-centring matrix of prior groups), optional cluster-wise dummies that
// copy the predictors' correlation, and lambda_2: the caller's, a
// cross-validated one, or the pilot's knee pick. Every select() sets up the
// dummy clusters and chooses lambda_2 again.
//
// K is checked once here (shape, finite, symmetric, positive semi-definite),
// so neither the cross-validation nor the pilot ever runs on an invalid K.
// lambda2_used is -1 until a selection or a pilot chose a value.
#pragma once

#include "ml/lambda2_cv_diagnostics.h"
#include "selectors/core/zelk_selector.h"
#include "selectors/variants/lambda2_knee_rule.h"
#include "selectors/variants/tikhonov_control_parameter.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_tikhonov {

class ZelkTikhonovSelector : public zelk_core::ZelkSelector {
public:
    using SparseMatrix = Eigen::SparseMatrix<double>;
    using lambda2_cv_diagnostics = ml_methods::model_selection::lambda2_cv_diagnostics;

    // checkedRecord of the Tikhonov record first, then the core constructor
    // (its checks, its claim on X, the in-place normalisation), then K_GC
    // built from the prior groups where GROUP_CENTERING has no K of the
    // caller's. A failure after X was normalised gives X back before it
    // propagates.
    ZelkTikhonovSelector(XMap& X, YMap& y, double tFDR, ZelkTikhonovControlParameter ctrl, int seed, bool verbose);

    // Block diagonal, I - 11^T / s for every group of s >= 2 members; groups
    // of one member store nothing. The ids must already be validated.
    static SparseMatrix buildGroupCenteringK(const std::vector<std::int64_t>& groups);
    // Gamma^T Gamma without the entries that come out exactly 0.
    static SparseMatrix gammaToK(const SparseMatrix& Gamma);

    // The dummy clusters (prior groups, or a correlation clustering of the
    // scaled X cut at 1 - corr_max) and their factors, installed in the
    // generator.
    void setupClusterModel();

    bool pilotRequested() const;
    // lambda_2 on the solvers' scale: the caller's, or cross-validated and
    // multiplied by n - 1 under ZSCORE; rewrites the diagnostics and warns on
    // a boundary pick. The pilot method is not served here (std::logic_error).
    double computeLambda2() const;
    // The knee rule over short experiments at every pilot grid value; stores
    // pilot_result and returns its pick. Leaves lambda2_used at the last
    // value probed.
    double runLambda2Pilot();
    // The pilot without a selection; gives X back and frees the pilot's
    // storage on every exit, errors included, so the selector cannot select
    // or pilot again afterwards.
    const Lambda2PilotResult& runPilotOnly();
    // The seed layer under which the main selection draws its first block.
    std::uint64_t pilotDummyTag() const;

    const ZelkTikhonovControlParameter& tikhonovControl() const { return tik_ctrl; }
    const SparseMatrix& penaltyMatrix() const { return tik_ctrl.tikhonov_K; }
    std::uint32_t cvSeedUsed() const { return cv_seed_used; }
    double getLambda2Used() const { return lambda2_used; }
    const lambda2_cv_diagnostics& getLambda2CVDiagnostics() const { return lambda2_cv_diag; }
    const Lambda2PilotResult& getLambda2PilotResult() const { return pilot_result; }
    const Eigen::VectorXi& groupIds() const { return group_ids; }
    const std::vector<std::vector<std::int64_t>>& dummyClusters() const { return dummy_clusters; }
    // Whether the experiments use the solvers' group-centring hooks: only
    // where they are the penalty asked for, K_GC built from the prior groups
    // with FOLDED coupling.
    bool usesGroupCenteringHooks() const { return group_hooks; }

protected:
    void onSelectBegin() override;
    ExperimentRunnerConfig buildRunnerConfig(std::uint64_t L, std::uint64_t T, bool warm_start,
                                             ExperimentStrategy strategy, std::uint64_t seed_layer,
                                             std::uint64_t base_columns) const override;

private:
    double crossValidatedLambda2IEN(double J) const;
    double crossValidatedLambda2TIK(double J) const;
    // The relative occurrences of every pilot probe, in the order given, and
    // each probe's wall-clock seconds (overlapping spans when the probes run
    // in one loop).
    std::vector<Eigen::MatrixXd> runPilotProbes(const std::vector<ExperimentRunnerConfig>& probes,
                                                std::vector<double>& seconds);

    ZelkTikhonovControlParameter tik_ctrl;
    std::uint32_t cv_seed_used = 0;
    double lambda2_used = -1.0;
    mutable lambda2_cv_diagnostics lambda2_cv_diag;
    Lambda2PilotResult pilot_result;
    Eigen::VectorXi group_ids;
    std::vector<std::vector<std::int64_t>> dummy_clusters;
    bool group_hooks = false;
};

// The power rule: for every value of config.grid one selector with that
// lambda_2 (so neither cross-validation nor pilot runs), the same seed and a
// copy of ctrl, one complete selection, and the selector destroyed (giving X
// back) before the next. With a non-negative seed every probe draws the same
// dummies.
Lambda2PowerRuleResult tikhonov_lambda2_power_rule(ZelkTikhonovSelector::XMap& X, ZelkTikhonovSelector::YMap& y,
                                                   double tFDR, ZelkTikhonovControlParameter ctrl, int seed,
                                                   const Lambda2PowerRuleConfig& config, bool verbose);

}  // namespace zelk::zelk_selector_methods::ad::zelk_tikhonov
