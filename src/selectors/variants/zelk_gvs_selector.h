// ZelkGVSSelector: the grouped selection. It keeps the core's voting grid,
// L-loop, T-loop, FDP estimate and final selection, but groups the predictors
// (by a correlation clustering of X, or as the caller gives them), runs every
// experiment with an elastic-net (EN) or group-ridge (IEN) path solver of its
// own whose ridge weight lambda_2 is given or cross-validated once per
// selection, and draws its dummies group by group from a normal law with the
// group's empirical covariance, so that they mirror the correlation structure
// of the real predictors.
//
// Groups, factors and lambda_2 are settled at the start of every select() on
// the centred, scaled X (onSelectBegin); a second select() is refused by the
// core once the first has given X back.
//
// Dummies: experiment k at step l draws its layers from one std::mt19937
// seeded with std::seed_seq{s, 0, k, l, 0x9E3779B9}; a layer is written into
// its columns of the experiment's dummy matrix (in memory, or in the
// experiment's memory-mapped file) and centred there before the next one is
// drawn, so at most one n x p layer per experiment being prepared lives
// outside the dummy storage. HCONCAT keeps the columns of earlier steps and
// draws only the new layers. Results do not depend on the number of threads
// when the seed is non-negative.
#pragma once

#include "clustering/merge_step.h"
#include "ml/lambda2_cv_diagnostics.h"
#include "selectors/core/zelk_selector.h"
#include "selectors/variants/gvs_control_parameter.h"
#include "solvers/base/sparse_beta_path.h"
#include "solvers/base/tsolver_base.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zelk::tsolvers::ad::linear_model::lars_based {
class SharedAugmentedX;
}

namespace zelk::zelk_selector_methods::ad::zelk_gvs {

// The groups of one selection.
struct GVSSetupResult {
    std::vector<std::vector<std::int64_t>> groups;  // members of each group, ascending
    std::vector<std::int64_t> group_sizes;
    std::vector<Eigen::MatrixXd> cluster_choleskys;  // lower factor of each group's covariance
    Eigen::MatrixXd group_indicator;                 // G x p, 1.0 where j belongs to g
    std::uint64_t max_clusters = 0;                  // G
    std::vector<std::string> group_labels;  // the record's labels when there are exactly G
    std::string hc_method_used;             // "average", "complete", "single", "wpgma" or "prior"
    std::vector<std::int32_t> cluster_ids;  // group of every predictor
};

class ZelkGVSSelector : public zelk_core::ZelkSelector {
public:
    using MergeStep = ml_methods::clustering::hierarchical::agglomerative::MergeStep;
    using Lambda2Diagnostics = ml_methods::model_selection::lambda2_cv_diagnostics;
    using SparseBetaPath = tsolvers::ad::SparseBetaPath;
    using TSolver_Base = tsolvers::ad::TSolver_Base;

    struct GVSSelectionResult : SelectionResult {
        double lambda2_used = 0.0;
        Lambda2Diagnostics lambda2_cv_diagnostics;
        GVSType gvs_type = GVSType::EN;
        std::uint64_t max_clusters = 0;
        std::string hc_method_used;
        std::vector<std::int32_t> cluster_ids;
        std::vector<std::string> group_labels;
    };

    // checkedRecord of the grouped record first, then the core constructor
    // on the core record it returns (its checks, its claim on X, the in-place
    // normalisation), then the CV seed. Every refusal is
    // std::invalid_argument; a failure after the core was built gives X back
    // before it propagates.
    ZelkGVSSelector(XMap& X, YMap& y, double tFDR, ZelkGVSControlParameter ctrl, int seed, bool verbose);
    ~ZelkGVSSelector() override;

    // In order: corr_max in [0, 1], the linkage, a finite cv_dfmax_ratio, the
    // prior groups (length, ids, contiguity, labels) and a lambda_2 that is
    // not NaN or +infinity. The first form checks this selector's record, the
    // second a record for p predictors.
    void validateGVSParameters() const;
    static void validateGVSParameters(const ZelkGVSControlParameter& gvs_ctrl, std::uint64_t p);

    // The groups and their factors on the current X.
    void setupGVS();
    // The correlation clustering of the columns of X that setupGVS uses.
    // Refused once X has been given back (its values are no longer the ones a
    // selection clusters).
    std::vector<MergeStep> runClustering() const;
    // lambda_2 in the solvers' scale; refills the diagnostics and writes the
    // boundary warning.
    double computeLambda2() const;

    // One n x p layer of group-wise dummies drawn from engine.
    Eigen::MatrixXd drawClusterDummyLayer(std::mt19937& engine) const;

    // The K experiments of one (L, T) point on the dummies of the last
    // prepared step: Phi (p x T, the mean of the experiments' counts) and its
    // column T. With warm, the solvers kept from the previous call continue
    // their paths.
    std::pair<Eigen::MatrixXd, Eigen::VectorXd> runKExperiments(std::uint64_t T, std::uint64_t L, bool warm);

    // 0/1 counts (p x T): column t - 1 marks the predictors active at the
    // first step of path with at least t active dummies; |value| <= eps is
    // inactive. Zero for L = 0 or an empty path.
    static Eigen::MatrixXd extractPhiContribFromPath(const SparseBetaPath& path, std::size_t p, std::size_t L,
                                                     std::size_t T, double eps, bool verbose);

    const ZelkGVSControlParameter& gvsControl() const { return gvs_ctrl; }
    const GVSSetupResult& setupResult() const { return setup; }
    const GVSSelectionResult& gvsResult() const { return gvs_result; }
    // The live record, refilled by every onSelectBegin.
    const Lambda2Diagnostics& lambda2Diagnostics() const { return diagnostics; }
    double lambda2Used() const { return lambda2_used; }
    std::uint32_t effectiveCvSeed() const { return cv_seed; }
    // The dummies of experiment k at the last prepared step (n x L); empty
    // outside a selection.
    Eigen::Map<const Eigen::MatrixXd> dummyMatrix(std::uint64_t k) const;

protected:
    void onSelectBegin() override;
    void prepareDummiesForLStep(LStepContext& context) override;
    StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start, ExperimentStrategy strategy,
                          std::uint64_t seed_layer, std::uint64_t base_columns) override;
    SelectionResult finalizeSelectionResult(SelectionResult&& result) override;

    // The fresh solver of experiment k on X, its dummies and y, as the solver
    // table names it. Virtual so that a test can make one experiment fail.
    virtual std::unique_ptr<TSolver_Base> buildExperimentSolver(std::uint64_t k);
    // Frees what only the experiments of a selection read (kept solvers,
    // dummies and their views, the groups' factors); the groups stay for the
    // getters.
    void releaseExperimentState() noexcept override;

private:
    using MatrixMap = Eigen::Map<Eigen::MatrixXd>;

    void setupGVS_Cluster();
    void setupGVS_PriorGroups();
    void finalizeSetup();
    // The ids 0 .. G-1 of every predictor into groups, cluster_ids and G.
    void groupsFromIds(const std::vector<std::int64_t>& ids);

    // Writes layers first .. l-1 of experiment k into D (n x l p), each
    // centred unless the solver wants raw dummies.
    void drawLayersInto(MatrixMap D, std::uint64_t k, std::uint64_t l, std::uint64_t first,
                        std::uint32_t base_seed) const;
    // Mapped matrix k of the selection's dummy files.
    zelk_core::ZelkSelector::MemmapManager::FileMatrix& mappedMatrix(std::uint64_t k) const;
    int experimentThreads() const;
    // Forgets the kept solvers before the dummies they view change.
    void dropSolvers();

    ZelkGVSControlParameter gvs_ctrl;
    bool use_memory_mapping = false;  // the caller's wish; the core never maps
    std::uint32_t cv_seed = 0;
    GVSSetupResult setup;
    double lambda2_used = 0.0;
    mutable Lambda2Diagnostics diagnostics;
    GVSSelectionResult gvs_result;

    std::optional<YMap> y_view;  // the core's centred y, as the solvers take it
    std::vector<Eigen::MatrixXd> dense_dummies;  // in-memory mode, one per experiment
    std::vector<MatrixMap> dummy_views;          // D_k
    std::uint64_t layers_held = 0;               // layers already in every D_k
    std::vector<std::unique_ptr<TSolver_Base>> stored_solvers;
    // The augmented X that the kept TENET_AUG solvers of a step share; goes
    // with them.
    std::shared_ptr<tsolvers::ad::linear_model::lars_based::SharedAugmentedX> step_x_aug;
};

}  // namespace zelk::zelk_selector_methods::ad::zelk_gvs
