#include "selectors/variants/zelk_spca.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "ml/pca.h"
#include "ml/ridge_solver.h"
#include "ml/svd_solver.h"
#include "selectors/core/data_normalizer.h"
#include "selectors/variants/zelk_gvs_selector.h"
#include "solvers/base/buffer_registry.h"
#include "utils/console.h"
#include "utils/setting_refusal.h"

namespace zelk::zelk_selector_methods::ad::zelk_spca {

namespace {

namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
namespace data_normalizer = zelk::zelk_selector_methods::ad::utils::data_normalizer;
using zelk_core::LLoopStrategy;
using zelk_core::SolverTypeForZelk;
using zelk_gvs::GVSType;
using zelk_gvs::ZelkGVSControlParameter;
using zelk_gvs::ZelkGVSSelector;

// Far below any column's spread: the scaler only centres, so the tolerance
// decides nothing but which columns it lists as constant.
constexpr double kCentringTolerance = 1e-12;

// Every component clusters the same centred X into the same groups, so the
// first clustering serves them all: handed on as given groups, it yields the
// groups, factors and dummies that a clustering would. Labels that a
// clustering would drop but given groups would refuse keep the clustering.
void reuseGroups(const zelk_gvs::GVSSetupResult& setup, ZelkGVSControlParameter& ctrl) {
    if (!ctrl.prior_groups.empty()) return;
    if (!ctrl.group_labels.empty() && ctrl.group_labels.size() != setup.max_clusters) return;
    ctrl.prior_groups.assign(setup.cluster_ids.begin(), setup.cluster_ids.end());
}

const char* const kHeldMessage =
    "ZelkSPCA: X is held by a live selector, solver or PCA; give it back (restore) or delete it first.";

}  // namespace

ZelkSPCA::ZelkSPCA(XMap& X, std::int64_t M, double tFDR, ZelkSPCAControlParameter ctrl, int seed, bool verbose)
    : X_(X),
      M_(M),
      tFDR_(tFDR),
      ctrl_(std::move(ctrl)),
      seed_(seed),
      verbose_(verbose),
      scaler_(2, true, false, ctrl_.gvs_ctrl.zelk_ctrl.max_inner_threads) {
    // Before anything is sized by M.
    zelk::utils::requireInCappedRange(static_cast<double>(M_), ml_methods::svd::kComponentCounts,
                                      static_cast<double>(std::min<std::int64_t>(X_.rows(), X_.cols())),
                                      "min(n, p)", "ZelkSPCA", "M");
    if (ctrl_.gvs_ctrl.gvs_type != GVSType::EN)
        throw std::invalid_argument(
            "ZelkSPCA: gvs_ctrl.gvs_type must be EN. Zelk-SPCA is defined on the elastic net; the informed elastic "
            "net (IEN) is not supported.");
    zelk_core::refusePermutationStrategy("ZelkSPCA", ctrl_.gvs_ctrl.zelk_ctrl.lloop_strategy,
                                         "the grouped selection of each component cannot carry its per-cluster MVN "
                                         "dummies through row permutations of one base");
    // Checked here rather than in the first refit, after a whole selection.
    zelk::utils::requireSettingInRange(ctrl_.lambda2_ridge_loadings, ml_methods::ridge::kRidgePenalties, "ZelkSPCA",
                                       "lambda2_ridge_loadings");
    // The first component's selector would refuse its record only once X is
    // centred; checked here, in that selector's order, X keeps every bit.
    zelk_core::requireSelectorRecord(componentControl(), tFDR_,
                                     {static_cast<std::uint64_t>(X_.rows()), static_cast<std::uint64_t>(X_.cols())});
}

ZelkSPCA::~ZelkSPCA() { uncentre(); }

ZelkGVSControlParameter ZelkSPCA::componentControl() const {
    ZelkGVSControlParameter component = ctrl_.gvs_ctrl;
    component.en_solver = ctrl_.en_solver;
    component.zelk_ctrl.solver_type = zelk_gvs::enetSolverType(ctrl_.en_solver);
    return component;
}

void ZelkSPCA::centre() {
    // The scaler would write into a buffer that its holder keeps scaled and
    // later writes back over; a reader would see its data shift underneath.
    // Probing with a claim refuses both before X changes.
    registry::claimOrThrow(X_.data(), kHeldMessage, "ZelkSPCA");
    registry::release(X_.data());
    // Centring is undone only within rounding, so whatever the PCA and the
    // components' selections would refuse of X is refused with their words
    // while X is still the caller's. Their normaliser measures the centred
    // columns: a scale that it reads as a plain norm is the centred L2 norm here.
    if (X_.rows() < 2) throw std::invalid_argument(ml_methods::pca::kTooFewSamples);
    const zelk_core::ZelkControlParameter& core = ctrl_.gvs_ctrl.zelk_ctrl;
    const data_normalizer::ScalingMode mode = core.scaling_mode == data_normalizer::ScalingMode::NONE
                                                  ? data_normalizer::ScalingMode::L2
                                                  : core.scaling_mode;
    data_normalizer::requireScalableX(X_, zelk_core::designTolerance(core), mode, core.max_inner_threads);
    scaler_.fit(X_, kCentringTolerance);
    scaler_.transform_inplace(X_);
    centred_ = true;
}

void ZelkSPCA::uncentre() noexcept {
    if (!centred_) return;
    try {
        scaler_.inverse_transform_inplace(X_);
    } catch (...) {
        // Cannot happen: the scaler was fitted on this very X.
    }
    centred_ = false;
}

const ZelkSPCAResult& ZelkSPCA::select() {
    const Eigen::Index n = X_.rows(), p = X_.cols(), M = static_cast<Eigen::Index>(M_);
    result_.Z = Eigen::MatrixXd::Zero(n, M);
    result_.V = Eigen::MatrixXd::Zero(p, M);
    result_.active_sets.assign(static_cast<std::size_t>(M), {});
    result_.adjusted_ev.resize(0);
    result_.cumulative_ev.resize(0);

    centre();
    const std::int32_t n_threads = ctrl_.gvs_ctrl.zelk_ctrl.max_inner_threads;
    Eigen::MatrixXd scores, loadings;
    {
        ml_methods::pca::PCA pca(X_, M_, false, false, n_threads);
        ml_methods::pca::PCAFitResult fit = pca.fit();
        scores = std::move(fit.Z);
        loadings = std::move(fit.V);
    }
    ZelkGVSControlParameter component_ctrl = componentControl();
    for (std::int64_t i = 0; i < M_; ++i) {
        if (verbose_)
            zelk::utils::console::out("[ZelkSPCA] Processing PC " + std::to_string(i + 1) + " / " +
                                      std::to_string(M_) + "\n");
        selectComponent(i, scores, loadings, component_ctrl);
    }
    adjustExplainedVariance(result_, X_);
    uncentre();
    return result_;
}

void ZelkSPCA::selectComponent(std::int64_t i, const Eigen::MatrixXd& scores, const Eigen::MatrixXd& loadings,
                               ZelkGVSControlParameter& component_ctrl) {
    const Eigen::Index col = static_cast<Eigen::Index>(i);
    Eigen::VectorXd y = scores.col(col);
    std::vector<std::int64_t> S;
    {
        Eigen::Map<Eigen::VectorXd> y_view(y.data(), y.size());
        ZelkGVSSelector selector(X_, y_view, tFDR_, component_ctrl, componentSeed(seed_, i), false);
        selector.select();
        S = selector.selectedIndices();
        reuseGroups(selector.setupResult(), component_ctrl);
    }
    if (S.empty()) return;
    auto v = result_.V.col(col);
    if (ctrl_.mode == SPCAMode::Thresholded)
        assembleThresholdedLoadings(loadings.col(col), static_cast<std::int64_t>(S.size()), v);
    else
        assembleActiveSetLoadings(X_, y, S, ctrl_.lambda2_ridge_loadings, ctrl_.gvs_ctrl.zelk_ctrl.max_inner_threads,
                                  v);
    result_.Z.col(col) = sparseScores(X_, v);
    result_.active_sets[static_cast<std::size_t>(i)] = std::move(S);
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_spca
