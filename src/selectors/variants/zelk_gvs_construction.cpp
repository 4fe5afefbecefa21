// Construction, validation and the group set-up of a grouped selection.
#include "selectors/variants/zelk_gvs_selector.h"

#include "clustering/dendrogram_utils.h"
#include "ml/enet_cv.h"
#include "ml/ienet_cv.h"
#include "ml/penalty_grid.h"
#include "selectors/core/cluster_dummies.h"
#include "selectors/core/response_check.h"
#include "selectors/core/selector_progress.h"
#include "selectors/variants/correlation_clustering.h"
#include "selectors/variants/cv_counts.h"
#include "selectors/variants/seed_mixing.h"
#include "utils/checked_arith.h"
#include "utils/setting_refusal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_gvs {

namespace {

namespace agglomerative = ml_methods::clustering::hierarchical::agglomerative;
using agglomerative::LinkageMethod;
using zelk_core::SolverTypeForZelk;

constexpr const char* kWho = "ZelkGVSSelector";

bool enetFamily(SolverTypeForZelk type) {
    return type == SolverTypeForZelk::TENET || type == SolverTypeForZelk::TENET_AUG ||
           type == SolverTypeForZelk::TCDENET;
}

// Relies on the numeric codes: 4 to 7 are the two IEN_CCD and the two TIK_SVD methods, in the
// order of the table in lambdaSelectionMethodName. Inserting or reordering an enumerator means
// changing both places.
bool groupGeometry(LambdaSelectionMethod method) {
    const auto code = static_cast<std::int32_t>(method);
    return code >= 4 && code <= 7;
}

// The method that runs: the group-ridge type takes its own cross-validation
// in place of the elastic net's default.
LambdaSelectionMethod lambda2MethodFor(const ZelkGVSControlParameter& ctrl) {
    // Only CV_1SE_CCD is exchanged; CV_MIN_CCD under IEN stays as asked. Applying the function to
    // its own result changes nothing, so checkedRecord and requireCvSettings can both call it.
    if (ctrl.gvs_type == GVSType::IEN && ctrl.lambda2_method == LambdaSelectionMethod::CV_1SE_CCD)
        return LambdaSelectionMethod::CV_1SE_IEN_CCD;
    return ctrl.lambda2_method;
}

// The cross-validations check and size their grids again when they run, at
// select(); checked and sized here too, before the core constructor scales X,
// an impossible count or grid is refused in the list's own names and X keeps
// every bit. Only the counts of the route that lambda2_method takes are read,
// only when lambda_2 asks for cross-validation, and not for a method the type
// refuses.
void requireCvSettings(const ZelkGVSControlParameter& ctrl, std::int64_t n, std::int64_t p) {
    namespace ms = ml_methods::model_selection;
    using M = LambdaSelectionMethod;
    const M method = lambda2MethodFor(ctrl);
    // Written as a negation so that a NaN lambda_2 also leaves here; validateGVSParameters refuses
    // it later. A group-geometry method under EN leaves as well, so that checkedRecord can refuse
    // the method itself rather than complain about a grid it would not use.
    if (!(ctrl.lambda_2 < 0.0) || (groupGeometry(method) && ctrl.gvs_type != GVSType::IEN)) return;
    // The fold count is checked first because the storage checks below take it as an input.
    variants::requireFoldCount(ctrl.cv_n_folds, static_cast<std::uint64_t>(n), kWho);
    switch (method) {
        case M::CV_1SE_SVD:
        case M::CV_MIN_SVD:
            variants::requireGridLength(ctrl.cv_n_lambda, kWho, "cv_n_lambda");
            ms::require_penalty_grid_storage(n, p, ctrl.cv_n_folds, ctrl.cv_n_lambda, kWho, "cv_");
            break;
        case M::CV_1SE_CCD:
        case M::CV_MIN_CCD:
            variants::requireGridLength(ctrl.cv_n_lambda, kWho, "cv_n_lambda");
            ms::enet_cv_ccd::require_grid_storage(n, p, ctrl.cv_n_folds, ctrl.cv_n_lambda, kWho, "cv_");
            break;
        case M::CV_1SE_IEN_CCD:
        case M::CV_MIN_IEN_CCD:
            // This route searches a grid in two penalties, so both lengths are checked before they
            // enter the storage requirement together.
            variants::requireGridLength(ctrl.cv_n_lambda2, kWho, "cv_n_lambda2");
            variants::requireGridLength(ctrl.cv_n_lambda1, kWho, "cv_n_lambda1");
            ms::ienet_cv_ccd::require_grid_storage(n, p, ctrl.cv_n_folds, ctrl.cv_n_lambda2, ctrl.cv_n_lambda1, kWho,
                                                   "cv_");
            break;
        case M::CV_1SE_TIK_SVD:
        case M::CV_MIN_TIK_SVD:
            variants::requireGridLength(ctrl.cv_n_lambda, kWho, "cv_n_lambda");
            ms::require_penalty_grid_storage(n, p, ctrl.cv_n_folds, ctrl.cv_n_lambda, kWho, "cv_");
            break;
    }
}

// The core record the selector hands to the core: the EN solver derived from
// en_solver, and no dummy files (the grouped selector makes its own).
zelk_core::ZelkControlParameter coreControlFor(const ZelkGVSControlParameter& ctrl) {
    // Works on a copy. The caller's zelk_ctrl keeps its memory-mapping request, which
    // checkedRecord still needs after this function has switched it off in the returned record.
    zelk_core::ZelkControlParameter core = ctrl.zelk_ctrl;
    if (ctrl.gvs_type == GVSType::EN && enetFamily(core.solver_type)) {
        const SolverTypeForZelk implied = enetSolverType(ctrl.en_solver);
        // TENET counts as "not set" and gives way to en_solver: TENET with en_solver = TCDENET
        // becomes TCDENET. Another member of the family must agree with en_solver, so TENET_AUG
        // with en_solver = TCDENET throws. Types outside the family skip this block and are
        // refused in checkedRecord.
        if (core.solver_type != SolverTypeForZelk::TENET && core.solver_type != implied)
            throw std::invalid_argument(
                "ZelkGVSSelector: gvs_type = EN selects its solver via en_solver (TENET / TENET_AUG / TCDENET); "
                "zelk_ctrl.solver_type is derived from it. Set en_solver instead of solver_type.");
        core.solver_type = implied;
    }
    core.use_memory_mapping = false;
    // The grouped selector draws its own cluster dummies: the law is never
    // read, so nothing of it is refused.
    core.dummy_distribution = {};
    return core;
}

const char* linkageLabel(LinkageMethod linkage) {
    switch (linkage) {
        case LinkageMethod::Average: return "average";
        case LinkageMethod::Complete: return "complete";
        case LinkageMethod::Single: return "single";
        case LinkageMethod::WPGMA: return "wpgma";
        default: return "unknown";
    }
}

// Default stream formatting.
std::string streamed(double value) {
    // Six significant digits rather than six decimals, so a small penalty such as 1e-07 stays
    // readable where std::to_string would print 0.000000.
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

// A value other than TENET_AUG or TCDENET maps to TENET.
SolverTypeForZelk enetSolverType(ENSolverType en_solver) {
    if (en_solver == ENSolverType::TENET_AUG) return SolverTypeForZelk::TENET_AUG;
    if (en_solver == ENSolverType::TCDENET) return SolverTypeForZelk::TCDENET;
    return SolverTypeForZelk::TENET;
}

bool isGroupRidgeSolver(SolverTypeForZelk type) {
    return type == SolverTypeForZelk::TIENET || type == SolverTypeForZelk::TIENET_AUG ||
           type == SolverTypeForZelk::TCDIENET;
}

const char* gvsTypeName(GVSType type) {
    switch (type) {
        case GVSType::EN: return "EN";
        case GVSType::IEN: return "IEN";
    }
    return "UNKNOWN";
}

const char* lambdaSelectionMethodName(LambdaSelectionMethod method) {
    // Indexed by the enumerator's numeric code, so the order of the strings must follow the enum.
    static const char* const names[] = {"CV_1SE_SVD",     "CV_MIN_SVD",     "CV_1SE_CCD",     "CV_MIN_CCD",
                                        "CV_1SE_IEN_CCD", "CV_MIN_IEN_CCD", "CV_1SE_TIK_SVD", "CV_MIN_TIK_SVD"};
    const auto code = static_cast<std::int32_t>(method);
    // The range test keeps a code cast from an outside integer from reading past the table.
    return code >= 0 && code <= 7 ? names[code] : "UNKNOWN";
}

// Checks the response only when lambda_2 asks for cross-validation; a given penalty, or a NaN,
// returns at once.
void checkedResponse(const ZelkGVSControlParameter& gvs_ctrl, const zelk_core::ConstDesignRef& X,
                     const zelk_core::ConstResponseRef& y) {
    if (!(gvs_ctrl.lambda_2 < 0.0)) return;
    using zelk_core::GridAnchor;
    using M = LambdaSelectionMethod;
    // Read as stored, without lambda2MethodFor. The record should already have passed through
    // checkedRecord, which writes the resolved method back; otherwise IEN with CV_1SE_CCD would be
    // checked against RidgeNet instead of GroupNet.
    const M method = gvs_ctrl.lambda2_method;
    // The last branch, Profiled, is the one the two TIK_SVD methods reach.
    const GridAnchor anchor = method == M::CV_1SE_SVD || method == M::CV_MIN_SVD         ? GridAnchor::Ridge
                              : method == M::CV_1SE_CCD || method == M::CV_MIN_CCD       ? GridAnchor::RidgeNet
                              : method == M::CV_1SE_IEN_CCD || method == M::CV_MIN_IEN_CCD ? GridAnchor::GroupNet
                                                                                          : GridAnchor::Profiled;
    const bool scaled = gvs_ctrl.zelk_ctrl.scaling_mode != zelk_core::ScalingMode::NONE;
    zelk_core::requireResponseToCrossValidate(X, y, {anchor, scaled}, kWho);
}

// Runs the setting checks from the record and the design's shape alone and returns the record for
// the core. It also changes gvs_ctrl: lambda2_method is replaced by the method that will run, and
// the steps below read that resolved value.
zelk_core::ZelkControlParameter checkedRecord(ZelkGVSControlParameter& gvs_ctrl, zelk_core::DesignShape design) {
    const auto n = static_cast<std::int64_t>(design.n);
    const auto p = static_cast<std::int64_t>(design.p);
    gvs_ctrl.lambda2_method = lambda2MethodFor(gvs_ctrl);
    requireCvSettings(gvs_ctrl, n, p);
    const zelk_core::ZelkControlParameter ctrl = coreControlFor(gvs_ctrl);
    if (gvs_ctrl.gvs_type == GVSType::IEN) {
        if (!isGroupRidgeSolver(ctrl.solver_type))
            throw std::invalid_argument(
                "ZelkGVSSelector: gvs_type = IEN requires solver_type = TIENET (native pathwise), TIENET_AUG "
                "(row-augmented), or TCDIENET (CCD).");
    } else {
        // Still reachable after coreControlFor, which rewrites solver types of the elastic-net
        // family and passes others through unchanged.
        if (!enetFamily(ctrl.solver_type))
            throw std::invalid_argument(
                "ZelkGVSSelector: gvs_type = EN drives the ENET solver family only; select the variant via "
                "en_solver (TENET / TENET_AUG / TCDENET) and leave solver_type at its default.");
        if (groupGeometry(gvs_ctrl.lambda2_method))
            zelk::utils::refuseSetting(kWho, "lambda2_method",
                                       "is an IEN-geometry tuner (it consumes the group structure) and requires "
                                       "gvs_type = IEN. Got: \"" +
                                           std::string(lambdaSelectionMethodName(gvs_ctrl.lambda2_method)) + "\".");
    }
    zelk_core::refusePermutationStrategy(kWho, ctrl.lloop_strategy,
                                         "row permutation of the base dummy matrix would destroy the per-cluster "
                                         "MVN covariance structure that GVS dummies are designed to mirror");
    // Must precede the group count below, which takes the largest prior label plus one and so
    // needs labels that have been validated.
    ZelkGVSSelector::validateGVSParameters(gvs_ctrl, design.p);
    const LambdaSelectionMethod method = gvs_ctrl.lambda2_method;
    const bool tik_svd =
        method == LambdaSelectionMethod::CV_1SE_TIK_SVD || method == LambdaSelectionMethod::CV_MIN_TIK_SVD;
    // Clustered groups are known only once X is scaled; prior ones now, and
    // with them the contrasts that the cross-validation leaves free.
    if (gvs_ctrl.lambda_2 < 0.0 && tik_svd && !gvs_ctrl.prior_groups.empty()) {
        // Labels start at 0, so the largest plus one is the number of groups. With p = 10 and
        // labels 0 to 3 there are 4 groups and 10 - 4 = 6 contrasts to hold below the training
        // rows.
        const std::int64_t groups = *std::max_element(gvs_ctrl.prior_groups.begin(), gvs_ctrl.prior_groups.end()) + 1;
        variants::requireContrastsBelowTrainingRows(p - groups, design.n, gvs_ctrl.cv_n_folds, kWho,
                                                    lambdaSelectionMethodName(method));
    }
    // The grouped selector makes its dummy files at every select(), once X
    // is scaled; a volume that cannot take them is refused while X is as it
    // was.
    const zelk_core::ZelkControlParameter& asked = gvs_ctrl.zelk_ctrl;
    // Asks the caller's record, not ctrl, because coreControlFor has set use_memory_mapping to
    // false in the latter. The column count is that of the largest step, max_dummy_multiplier * p.
    if (asked.use_memory_mapping)
        zelk_core::ZelkSelector::MemmapManager::requireFreeSpace(
            design.n, zelk::utils::checked_arith::checked_mul(asked.max_dummy_multiplier, design.p, kWho), asked.K,
            false);
    return ctrl;
}

// The base is initialised first and reads ctrl_ before it is moved into gvs_ctrl.
// use_memory_mapping is then read from gvs_ctrl, so it has to be declared after it in the class,
// and it keeps the caller's request before the body overwrites zelk_ctrl with the core's record.
ZelkGVSSelector::ZelkGVSSelector(XMap& X, YMap& y, double tFDR, ZelkGVSControlParameter ctrl_, int seed_,
                                 bool verbose_)
    : ZelkSelector(X, y, tFDR, ctrl_, seed_, verbose_),
      gvs_ctrl(std::move(ctrl_)),
      use_memory_mapping(gvs_ctrl.zelk_ctrl.use_memory_mapping) {
    gvs_ctrl.zelk_ctrl = ctrl;
    cv_seed = variants::effective_cv_seed(gvs_ctrl.cv_seed, seed_);
}

ZelkGVSSelector::~ZelkGVSSelector() { releaseExperimentState(); }

void ZelkGVSSelector::validateGVSParameters() const { validateGVSParameters(gvs_ctrl, p); }

// Takes the record and p as arguments, so checkedRecord can run it without a selector; the member
// overload applies it to the stored record.
void ZelkGVSSelector::validateGVSParameters(const ZelkGVSControlParameter& gvs_ctrl, std::uint64_t p) {
    zelk::utils::requireSettingInRange(gvs_ctrl.corr_max, utils::cluster_dummies::kGroupingCorrelations, kWho,
                                       "corr_max");
    // Accepts the linkage codes 1 to 4, the four named in the message, so it depends on how
    // LinkageMethod is numbered.
    const auto linkage = static_cast<std::int32_t>(gvs_ctrl.hc_linkage);
    if (linkage < 1 || linkage > 4)
        throw std::invalid_argument(
            "ZelkGVSSelector: unsupported linkage method. Supported: Single, Complete, Average, WPGMA.");
    // Columns are clustered only when no prior groups are given, so the requirement on p applies
    // to that case alone.
    if (gvs_ctrl.prior_groups.empty()) utils::cluster_dummies::requireColumnsToCluster(p);
    if (!std::isfinite(gvs_ctrl.cv_dfmax_ratio))
        zelk::utils::refuseSetting(kWho, "cv_dfmax_ratio",
                                   "must be finite (<= 0 disables the support cap). Got: " +
                                       zelk::utils::numberText(gvs_ctrl.cv_dfmax_ratio) + ".");
    if (!gvs_ctrl.prior_groups.empty()) {
        utils::cluster_dummies::validatePriorGroups(gvs_ctrl.prior_groups, p, kWho, "groups");
        const std::int64_t largest = *std::max_element(gvs_ctrl.prior_groups.begin(), gvs_ctrl.prior_groups.end());
        // Labels are optional, but if given there must be one per group: the ids {0, 0, 2, 1} need
        // exactly three. For clustered groups the count is not known yet, and finalizeSetup
        // compares it instead.
        if (!gvs_ctrl.group_labels.empty() &&
            gvs_ctrl.group_labels.size() != static_cast<std::uint64_t>(largest) + 1)
            throw std::invalid_argument(
                "ZelkGVSSelector: group_labels.size() must equal the number of unique cluster IDs.");
    }
    // A NaN or +infinity would otherwise read as "not negative": a penalty no
    // solver can use, instead of either a given value or cross-validation.
    if (std::isnan(gvs_ctrl.lambda_2) || gvs_ctrl.lambda_2 == std::numeric_limits<double>::infinity())
        zelk::utils::refuseSetting(kWho, "lambda_2",
                                   "must be finite (a negative value asks for cross-validation). Got: " +
                                       zelk::utils::numberText(gvs_ctrl.lambda_2) + ".");
}

// Rebuilds the per-selection state in a fixed order: groups first, since the group-geometry tuners
// consume them, then lambda_2, then the empty dummy storage that prepareDummiesForLStep fills.
void ZelkGVSSelector::onSelectBegin() {
    printProgress("GVS: Setting up group structure...");
    setupGVS();
    printProgress("GVS: Method = " + setup.hc_method_used + ", M = " + std::to_string(setup.max_clusters));

    // The clock covers computeLambda2 alone, not the group set-up before it.
    const auto start = std::chrono::steady_clock::now();
    lambda2_used = computeLambda2();
    diagnostics.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printProgress("GVS: lambda_2 (LARS units) = " + streamed(lambda2_used));

    y_view.emplace(y.data(), y.size());
    dropSolvers();
    dense_dummies.assign(ctrl.K, Eigen::MatrixXd());
    dummy_views.assign(ctrl.K, MatrixMap(nullptr, 0, 0));
    // Forgets the layers of an earlier selection; otherwise an HCONCAT step could take them for
    // its own and skip drawing them.
    layers_held = 0;
    if (use_memory_mapping) {
        // The old files are let go before new ones are created. Without this line make_unique
        // would build the new manager while the old one still existed. The size covers the largest
        // multiplier, so later steps fit without remapping.
        memmap.reset();
        memmap = std::make_unique<MemmapManager>(
            n, zelk::utils::checked_arith::checked_mul(ctrl.max_dummy_multiplier, p, kWho), ctrl.K, false);
        memmap->initialize();
    }
}

// Both routes end in groupsFromIds, and finalizeSetup derives the sizes, factors and indicator
// from the groups, so it has to come last.
void ZelkGVSSelector::setupGVS() {
    if (gvs_ctrl.prior_groups.empty())
        setupGVS_Cluster();
    else
        setupGVS_PriorGroups();
    finalizeSetup();
}

std::vector<ZelkGVSSelector::MergeStep> ZelkGVSSelector::runClustering() const {
    // The correlations are taken from the normalised X; once X has been handed back its columns no
    // longer have that form, so clustering refuses to run.
    if (!isXNormalized())
        throw std::runtime_error(
            "ZelkGVSSelector::runClustering: X was already given back; construct a new selector.");
    return utils::cluster_dummies::runCorrelationHAC(X, gvs_ctrl.hc_linkage, verbose);
}

void ZelkGVSSelector::setupGVS_Cluster() {
    setup.hc_method_used = linkageLabel(gvs_ctrl.hc_linkage);
    const std::vector<MergeStep> merges = runClustering();
    // Tree heights are distances of the form 1 - correlation, so the correlation limit is turned
    // into a height: corr_max = 0.75 cuts at 0.25. A higher corr_max cuts lower and leaves more,
    // smaller groups.
    groupsFromIds(agglomerative::DendrogramUtils::cut_tree_by_height(merges, static_cast<std::int64_t>(p),
                                                                     1.0 - gvs_ctrl.corr_max));
}

// Takes the given ids as they stand. corr_max and the linkage have no part in the grouping here,
// though validateGVSParameters still checks both.
void ZelkGVSSelector::setupGVS_PriorGroups() {
    setup.hc_method_used = "prior";
    groupsFromIds(gvs_ctrl.prior_groups);
}

// Stores the grouping in both directions: groups lists the columns of each group, cluster_ids the
// group of each column. Later code relies on the two agreeing, so they are set together.
void ZelkGVSSelector::groupsFromIds(const std::vector<std::int64_t>& ids) {
    setup.groups = agglomerative::DendrogramUtils::group_indices_by_label(ids);
    setup.max_clusters = setup.groups.size();
    setup.cluster_ids.assign(ids.begin(), ids.end());
}

void ZelkGVSSelector::finalizeSetup() {
    // Cleared because the loop appends; a repeated set-up would otherwise keep the old sizes in
    // front.
    setup.group_sizes.clear();
    for (const auto& group : setup.groups) setup.group_sizes.push_back(static_cast<std::int64_t>(group.size()));
    // A view on X without a copy; it assumes that the columns lie contiguously, one after another.
    const Eigen::Map<const Eigen::MatrixXd> design(X.data(), X.rows(), X.cols());
    setup.cluster_choleskys = utils::cluster_dummies::buildClusterCholeskys(design, setup.groups, n, kWho);
    // One row per group and one column per predictor, with a 1 where the predictor belongs to the
    // group. Groups {0, 2} and {1} give the rows 1 0 1 and 0 1 0. The matrix is dense, so its
    // storage grows with max_clusters * p.
    setup.group_indicator = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(setup.max_clusters),
                                                  static_cast<Eigen::Index>(p));
    for (std::size_t g = 0; g < setup.groups.size(); ++g)
        for (const std::int64_t j : setup.groups[g]) setup.group_indicator(static_cast<Eigen::Index>(g), j) = 1.0;
    // Labels are kept only if there is one per group. With clustered groups a mismatch shows up
    // only now, and then the labels are dropped without an error.
    setup.group_labels = gvs_ctrl.group_labels.size() == setup.max_clusters ? gvs_ctrl.group_labels
                                                                             : std::vector<std::string>();
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_gvs
