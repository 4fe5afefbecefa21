// Construction and checks of the Tikhonov selector, its penalty matrices, its
// dummy clusters and what it hands to every experiment.
#include "selectors/variants/zelk_tikhonov_selector.h"

#include "clustering/dendrogram_utils.h"
#include "ml/ienet_cv.h"
#include "ml/penalty_grid.h"
#include "selectors/core/cluster_dummies.h"
#include "selectors/core/response_check.h"
#include "selectors/core/selector_progress.h"
#include "selectors/variants/correlation_clustering.h"
#include "selectors/variants/cv_counts.h"
#include "selectors/variants/seed_mixing.h"
#include "solvers/base/tikhonov_validation.h"
#include "utils/checked_arith.h"
#include "utils/disk_space.h"
#include "utils/setting_refusal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_tikhonov {

namespace {

using zelk_core::LLoopStrategy;
using zelk_core::SolverTypeForZelk;
namespace cluster_dummies = utils::cluster_dummies;

constexpr const char* kWho = "ZelkTikhonovSelector";

// Groups the two strategies for which shared pilot dummies are refused. requirePilotSettings asks
// it up front, so pilotDummyTag never has to answer for either of them.
bool permutationFamily(LLoopStrategy strategy) {
    return strategy == LLoopStrategy::PERMUTATION || strategy == LLoopStrategy::PERMUTATION_SEEDED;
}

void refuse(const std::string& message) { throw std::invalid_argument(std::string(kWho) + ": " + message); }

// The cross-validations check and size their grids again when they run, at
// select(); checked and sized here too, before the core constructor scales X,
// an impossible count or grid is refused in the list's own names and X keeps
// every bit. Only the counts of the route that lambda2_method takes are read,
// and only when lambda_2 asks for the automatic choice.
void requireCvSettings(const ZelkTikhonovControlParameter& ctrl, std::int64_t n, std::int64_t p) {
    using ml_methods::model_selection::ienet_cv_ccd;
    using ml_methods::model_selection::require_penalty_grid_storage;
    // The negated test also returns for a NaN, which checkedRecord refuses right after this call.
    // Zero counts as a fixed penalty, so it too skips the cross-validation checks; minus infinity
    // is negative and goes on as a request for the automatic choice.
    if (!(ctrl.lambda_2 < 0.0) || ctrl.lambda2_method == TikLambda2Method::PILOT_KNEE) return;
    variants::requireFoldCount(ctrl.cv_n_folds, static_cast<std::uint64_t>(n), kWho);
    // The two methods of a pair run the same cross-validation and differ just in which grid index
    // is read afterwards, so they share one set of checks. The IEN pair has a two-dimensional grid
    // and checks two lengths, the TIK pair one.
    switch (ctrl.lambda2_method) {
        case TikLambda2Method::CV_1SE_IEN_CCD:
        case TikLambda2Method::CV_MIN_IEN_CCD:
            variants::requireGridLength(ctrl.cv_n_lambda2, kWho, "cv_n_lambda2");
            variants::requireGridLength(ctrl.cv_n_lambda1, kWho, "cv_n_lambda1");
            // The lengths are checked first, so the storage estimate works from counts that have
            // already passed.
            ienet_cv_ccd::require_grid_storage(n, p, ctrl.cv_n_folds, ctrl.cv_n_lambda2, ctrl.cv_n_lambda1, kWho,
                                               "cv_");
            break;
        case TikLambda2Method::CV_1SE_TIK_SVD:
        case TikLambda2Method::CV_MIN_TIK_SVD:
            variants::requireGridLength(ctrl.cv_n_lambda, kWho, "cv_n_lambda");
            require_penalty_grid_storage(n, p, ctrl.cv_n_folds, ctrl.cv_n_lambda, kWho, "cv_");
            break;
        case TikLambda2Method::PILOT_KNEE: break;
    }
}

// A free function, because checkedRecord and checkedResponse need the answer from the bare record;
// the member pilotRequested() forwards here so that the checks and the selection agree.
bool pilotAsked(const ZelkTikhonovControlParameter& ctrl) {
    return ctrl.lambda_2 < 0.0 && ctrl.lambda2_method == TikLambda2Method::PILOT_KNEE;
}

// The pilot keeps the dummies of its experiments in memory, all at once:
// min(pilot_K, K) blocks of n x pilot_L_multiplier x p doubles. The core's
// own checks size one such block at its cap and K blocks of p columns, not
// these.
void requirePilotStorage(const ZelkTikhonovControlParameter& tik_ctrl, zelk_core::DesignShape design) {
    using zelk::utils::checked_arith::saturating_mul;
    // With memory mapping the pilot never calls generateAndStore, so there is no block in memory
    // to size.
    if (tik_ctrl.zelk_ctrl.use_memory_mapping) return;
    // The same minimum that runLambda2Pilot takes as K_pilot; if one of the two changes, the other
    // must follow or this estimate no longer matches the allocation.
    const std::uint64_t experiments = std::min(tik_ctrl.pilot_K, tik_ctrl.zelk_ctrl.K);
    // The last number is the cost of one unit of pilot_L_multiplier. With 20 experiments, n = 500
    // and p = 1000 it is 20 x 500 x 1000 x 8 = 80,000,000 bytes, so a multiplier of 5 asks for 400
    // MB. The products saturate because a wrapped one could come out small and pass.
    zelk::utils::physical_memory::requireCountFitsInMemory(
        kWho, "pilot_L_multiplier", tik_ctrl.pilot_L_multiplier,
        saturating_mul(saturating_mul(experiments, design.n), saturating_mul(design.p, sizeof(double))),
        "pilot dummies (min(pilot_K, K) x n x pilot_L_multiplier x p doubles)");
}

// Runs only when the pilot will choose lambda_2, so a record with unusable pilot settings is
// accepted when they are not read. The storage check comes last, after the counts it multiplies
// have been range-checked.
void requirePilotSettings(const ZelkTikhonovControlParameter& tik_ctrl, zelk_core::DesignShape design) {
    const std::uint64_t p = design.p;
    const zelk_core::ZelkControlParameter& ctrl = tik_ctrl.zelk_ctrl;
    using zelk::utils::requireSettingInRange;
    zelk::utils::requireSettingEntriesInRange(tik_ctrl.pilot_grid, kLambda2Values, kWho, "pilot_grid");
    // The pilot runs min(pilot_K, K) experiments.
    requireSettingInRange(static_cast<double>(tik_ctrl.pilot_K), kPilotExperiments, kWho, "pilot_K");
    // The upper limit moves with max_dummy_multiplier: the pilot may not use more dummies per
    // predictor than the main selection is allowed.
    zelk::utils::requireSettingInCappedRange(static_cast<double>(tik_ctrl.pilot_L_multiplier), kPilotDummyMultiplier,
                                             static_cast<double>(ctrl.max_dummy_multiplier), "max_dummy_multiplier",
                                             kWho, "pilot_L_multiplier");
    requireSettingInRange(static_cast<double>(tik_ctrl.pilot_T), kPilotIncludedDummies, kWho, "pilot_T");
    requireSettingInRange(tik_ctrl.pilot_knee_tolerance, kKneeTolerances, kWho, "pilot_knee_tolerance");
    // runLambda2Pilot fills the group counts only when prior_groups has p entries. Without this
    // check the statistic would be zero at each grid value and the knee rule would have nothing to
    // go by.
    if (tik_ctrl.pilot_statistic == PilotStatistic::GROUP_MAJORITY) {
        if (tik_ctrl.prior_groups.size() != p)
            refuse("PilotStatistic::GROUP_MAJORITY reads the pilot count per group and needs prior_groups (one id "
                   "per predictor).");
        requireSettingInRange(tik_ctrl.pilot_group_fraction, kGroupFractions, kWho, "pilot_group_fraction");
    }
    // pilotDummyTag has no tag for these strategies and throws a logic_error; refusing here turns
    // that into an argument error before any work is done.
    if (tik_ctrl.pilot_shared_dummies && permutationFamily(ctrl.lloop_strategy))
        refuse("pilot_shared_dummies has no first block to share under the PERMUTATION family; use the independent "
               "pilot dummies (default).");
    requirePilotStorage(tik_ctrl, design);
}

}  // namespace

// Gives the enumerator's own spelling for messages. The switch has no default, so the last return
// serves a value outside the enumeration, such as one cast from an integer.
const char* lambda2MethodName(TikLambda2Method method) {
    switch (method) {
        case TikLambda2Method::CV_1SE_IEN_CCD: return "CV_1SE_IEN_CCD";
        case TikLambda2Method::CV_MIN_IEN_CCD: return "CV_MIN_IEN_CCD";
        case TikLambda2Method::CV_1SE_TIK_SVD: return "CV_1SE_TIK_SVD";
        case TikLambda2Method::CV_MIN_TIK_SVD: return "CV_MIN_TIK_SVD";
        case TikLambda2Method::PILOT_KNEE: return "PILOT_KNEE";
    }
    return "UNKNOWN";
}

// The base is initialised before the members, so it reads ctrl while it is still whole; only then
// is ctrl moved into tik_ctrl. The body must therefore use tik_ctrl and not ctrl.
ZelkTikhonovSelector::ZelkTikhonovSelector(XMap& X, YMap& y, double tFDR, ZelkTikhonovControlParameter ctrl,
                                           int seed, bool verbose)
    : ZelkSelector(X, y, tFDR, ctrl, seed, verbose), tik_ctrl(std::move(ctrl)) {
    if (tik_ctrl.penalty_structure == PenaltyStructure::GROUP_CENTERING) {
        // K_GC of groups that passed the record's check is symmetric and
        // semi-definite by construction: it is built once, here, where
        // nothing can refuse it.
        const bool k_from_groups = tik_ctrl.tikhonov_K.nonZeros() == 0;
        // A caller's K with stored entries is kept even under GROUP_CENTERING. The flag is taken
        // before K is filled, since the build changes the count it looks at; when all groups are
        // singletons K stays without entries and the flag is still true.
        if (k_from_groups) tik_ctrl.tikhonov_K = buildGroupCenteringK(tik_ctrl.prior_groups);
        // An int copy of the group ids that buildRunnerConfig hands out by pointer. It is a member
        // so that the pointer outlives the call, and it stays unfilled under other penalty
        // structures.
        group_ids.resize(static_cast<Eigen::Index>(p));
        for (std::uint64_t k = 0; k < p; ++k) group_ids[static_cast<Eigen::Index>(k)] =
            static_cast<int>(tik_ctrl.prior_groups[k]);
        // The hooks compute the folded group-centring penalty; any other K or
        // coupling runs on K itself.
        group_hooks = k_from_groups && tik_ctrl.fold_dummy_coupling;
    }
    // Resolved once from the record's cv_seed and the selector's seed, so both cross-validation
    // routes split their folds from the same value.
    cv_seed_used = variants::effective_cv_seed(tik_ctrl.cv_seed, seed);
}

namespace {

// The largest diagonal entry of the penalty: of K when given, else of the
// group-centring K_GC, 1 - 1/size for the largest group. For a PSD K it bounds
// every entry's magnitude.
double largestPenaltyDiagonal(const ZelkTikhonovControlParameter& tik_ctrl) {
    const ZelkTikhonovSelector::SparseMatrix& K = tik_ctrl.tikhonov_K;
    // nonZeros() counts stored entries, so zero here means that no K was given. The power rule
    // comes this way with a bare record, before any constructor has built K_GC, which is why the
    // value must also be obtainable from the groups alone.
    if (K.nonZeros() != 0) return K.diagonal().cwiseAbs().maxCoeff();
    std::map<std::int64_t, double> sizes;
    for (std::int64_t label : tik_ctrl.prior_groups) sizes[label] += 1.0;
    // Starting from 1 keeps the division defined for empty prior_groups and gives 0 there, as it
    // does when all groups are singletons. For labels {0, 0, 0, 1} the sizes are 3 and 1 and the
    // result is 1 - 1/3 = 0.667, the diagonal buildGroupCenteringK stores for the larger group.
    double largest = 1.0;
    for (const auto& entry : sizes) largest = std::max(largest, entry.second);
    return 1.0 - 1.0 / largest;
}

// The scale the solvers see X at under the selector's scaling mode.
tsolvers::ad::solver_utils::tikhonov::CurvatureScale solverScale(const ZelkTikhonovControlParameter& tik_ctrl) {
    using tsolvers::ad::solver_utils::tikhonov::CurvatureScale;
    // NONE leaves the switch and shares the final return with any value outside the enumeration.
    switch (tik_ctrl.zelk_ctrl.scaling_mode) {
        case zelk_core::ScalingMode::L2: return CurvatureScale::UnitNorm;
        case zelk_core::ScalingMode::ZSCORE: return CurvatureScale::UnitVariance;
        case zelk_core::ScalingMode::NONE: break;
    }
    return CurvatureScale::AsGiven;
}

}  // namespace

// Passes over a zero, negative or NaN lambda_2 and an X without columns: there is either no
// penalty to compare or no data to compare it with. A negative value is the request for the
// automatic choice, whose candidates are checked elsewhere.
void requireResolvablePenalty(const ZelkTikhonovControlParameter& tik_ctrl, double lambda_2,
                              const zelk_core::ConstDesignRef& X) {
    if (!(lambda_2 > 0.0) || X.cols() == 0) return;
    namespace tikhonov = tsolvers::ad::solver_utils::tikhonov;
    // The penalty's size, lambda_2 times the largest diagonal entry of K, is set against the
    // curvature X will have after scaling. solverScale supplies that scale because X may still
    // hold the caller's unscaled values here.
    tikhonov::requireResolvablePenalty(lambda_2, largestPenaltyDiagonal(tik_ctrl),
                                       tikhonov::largestDataCurvature(X, solverScale(tik_ctrl)), kWho, "lambda_2");
}

// Puts the values through the single-value check in order and stops at the first refusal.
void requireResolvableGrid(const ZelkTikhonovControlParameter& tik_ctrl, const std::vector<double>& grid,
                           const char* grid_name, const zelk_core::ConstDesignRef& X) {
    for (std::size_t k = 0; k < grid.size(); ++k) {
        try {
            requireResolvablePenalty(tik_ctrl, grid[k], X);
        } catch (const zelk::utils::SettingRefusal& refusal) {
            // The inner refusal speaks of lambda_2, a setting the caller did not give. It is
            // raised again under the grid's name with a position counted from 1, so a failure at k
            // = 2 reads "entry 3". Other exceptions pass through unchanged.
            zelk::utils::refuseSetting(refusal.who(), grid_name,
                                       "entry " + std::to_string(k + 1) + " " + refusal.requirement());
        }
    }
}

// Checks that need the data, as opposed to checkedRecord, which needs just the shape. A fixed
// lambda_2 is tested by itself and the pilot by its grid; y is looked at only when a
// cross-validation will run, since neither of the others fits a grid to it here.
void checkedResponse(const ZelkTikhonovControlParameter& tik_ctrl, const zelk_core::ConstDesignRef& X,
                     const zelk_core::ConstResponseRef& y) {
    requireResolvablePenalty(tik_ctrl, tik_ctrl.lambda_2, X);
    if (pilotAsked(tik_ctrl)) requireResolvableGrid(tik_ctrl, tik_ctrl.pilot_grid, "pilot_grid", X);
    const TikLambda2Method method = tik_ctrl.lambda2_method;
    if (!(tik_ctrl.lambda_2 < 0.0) || method == TikLambda2Method::PILOT_KNEE) return;
    // The two cross-validation families anchor their grids differently, so the response check must
    // be told which one will run and whether X will be scaled first.
    const bool group_net = method == TikLambda2Method::CV_1SE_IEN_CCD || method == TikLambda2Method::CV_MIN_IEN_CCD;
    const bool scaled = tik_ctrl.zelk_ctrl.scaling_mode != zelk_core::ScalingMode::NONE;
    zelk_core::requireResponseToCrossValidate(
        X, y, {group_net ? zelk_core::GridAnchor::GroupNet : zelk_core::GridAnchor::Profiled, scaled}, kWho);
}

// Checks the record against the shape of X and returns the part the core selector works from. It
// takes the record by non-const reference because a given K is compressed in place; no other
// setting of the caller's is altered.
zelk_core::ZelkControlParameter checkedRecord(ZelkTikhonovControlParameter& tik_ctrl, zelk_core::DesignShape design) {
    const std::uint64_t p = design.p;
    requireCvSettings(tik_ctrl, static_cast<std::int64_t>(design.n), static_cast<std::int64_t>(p));
    const double lambda_2 = tik_ctrl.lambda_2;
    // Minus infinity is let through: like any negative value it asks for the automatic choice and
    // is never used as a number.
    if (std::isnan(lambda_2) || lambda_2 == std::numeric_limits<double>::infinity())
        zelk::utils::refuseSetting(kWho, "lambda_2",
                                   "must be finite (a negative value asks for the automatic choice). Got: " +
                                       zelk::utils::numberText(lambda_2) + ".");

    ZelkTikhonovSelector::SparseMatrix& K = tik_ctrl.tikhonov_K;
    // A K that was not given and one that stores no entries look the same here. GROUP_CENTERING
    // can replace it by K_GC; another structure has no penalty to fall back on and is refused
    // below.
    const bool k_given = K.nonZeros() != 0;
    if (tik_ctrl.penalty_structure == PenaltyStructure::GROUP_CENTERING) {
        // Groups are required even when K is given too, because the constructor copies one id per
        // predictor and would otherwise read past the end of prior_groups.
        if (tik_ctrl.prior_groups.empty())
            refuse("penalty_structure = GROUP_CENTERING requires prior_groups (they define K_GC and the O(1) "
                   "solver hooks).");
        cluster_dummies::validatePriorGroups(tik_ctrl.prior_groups, p, kWho);
    } else if (!k_given) {
        zelk::utils::refuseSetting(kWho, "tikhonov_K",
                                   "stores no entry (it was not given, or it is a numeric matrix of zeros, whose "
                                   "zeros are dropped); supply a p x p PSD penalty matrix (e.g. via "
                                   "zelk_tikhonov_gamma_to_k()).");
    }

    // A K left empty here is the constructor's K_GC.
    if (k_given) {
        // The shape is settled before validateTikhonovK looks at the entries, so a wrong size is
        // reported as such.
        if (static_cast<std::uint64_t>(K.rows()) != p || static_cast<std::uint64_t>(K.cols()) != p)
            zelk::utils::refuseSetting(kWho, "tikhonov_K",
                                       "must be p x p, with p = " + std::to_string(p) + " the columns of X. Got: " +
                                           std::to_string(K.rows()) + " x " + std::to_string(K.cols()) + ".");
        // Closes any gaps between the columns' stored entries; values and pattern stay the same.
        K.makeCompressed();
        // The solvers' own check, once, before any cross-validation or pilot
        // could run on K.
        tsolvers::ad::solver_utils::tikhonov::validateTikhonovK(K, kWho, 1e-10);
    } else if (lambda_2 < 0.0 && (tik_ctrl.lambda2_method == TikLambda2Method::CV_1SE_TIK_SVD ||
                                  tik_ctrl.lambda2_method == TikLambda2Method::CV_MIN_TIK_SVD)) {
        // K_GC leaves one direction per group free, known before X is read;
        // a caller's K reveals its null space only to a decomposition.
        const std::int64_t groups = *std::max_element(tik_ctrl.prior_groups.begin(), tik_ctrl.prior_groups.end()) + 1;
        // The early form of the null_dim >= n_train test in crossValidatedLambda2TIK. With 40
        // groups, 50 rows and 5 folds a training part has 40 rows for 40 free directions, which
        // meets that condition. Taking the largest label plus one as the number of groups relies
        // on ids that start at 0 without gaps. prior_groups cannot be empty here, since only
        // GROUP_CENTERING gets this far without a K.
        variants::requireContrastsBelowTrainingRows(groups, design.n, tik_ctrl.cv_n_folds, kWho,
                                                    lambda2MethodName(tik_ctrl.lambda2_method));
    }

    const SolverTypeForZelk solver = tik_ctrl.zelk_ctrl.solver_type;
    if (solver != SolverTypeForZelk::TIKNET && solver != SolverTypeForZelk::TCDTIKNET)
        refuse("solver_type must be TCDTIKNET or TIKNET (the only solvers with a general Tikhonov-K mode).");
    // An uncoupled penalty also keeps group_hooks false in the constructor, so the solver then
    // works from K itself.
    if (!tik_ctrl.fold_dummy_coupling && solver != SolverTypeForZelk::TCDTIKNET)
        refuse("fold_dummy_coupling = false (INDEPENDENT_RIDGE) exists only on the TCDTIKNET path; TIKNET "
               "implements FOLDED coupling exclusively.");

    if (tik_ctrl.cluster_dummies) {
        zelk_core::refusePermutationStrategy(kWho, tik_ctrl.zelk_ctrl.lloop_strategy,
                                             "row permutations of one base cannot carry cluster-MVN dummies; choose "
                                             "STANDARD, HCONCAT, SKIPL or SEEDED, or set cluster_dummies = FALSE");
        cluster_dummies::validatePriorGroups(tik_ctrl.prior_groups, p, kWho);
        // corr_max is read only when setupClusterModel has to find the clusters itself; with
        // prior_groups its value does not matter and is not checked.
        if (tik_ctrl.prior_groups.empty())
            zelk::utils::requireSettingInRange(tik_ctrl.corr_max, cluster_dummies::kGroupingCorrelations, kWho,
                                               "corr_max");
        if (tik_ctrl.prior_groups.empty()) cluster_dummies::requireColumnsToCluster(p);
    }

    // Comes after the structure, solver and dummy checks, so a record that fails both is refused
    // for the more basic reason.
    if (pilotAsked(tik_ctrl)) requirePilotSettings(tik_ctrl, design);

    // Tested whichever way lambda_2 is chosen, unlike the grid settings. Zero and negative values
    // pass, as they switch the cap off.
    if (!std::isfinite(tik_ctrl.cv_dfmax_ratio))
        zelk::utils::refuseSetting(kWho, "cv_dfmax_ratio",
                                   "must be finite (<= 0 disables the support cap). Got: " +
                                       zelk::utils::numberText(tik_ctrl.cv_dfmax_ratio) + ".");
    // A copy, so that resetting the dummy distribution below leaves the record's own zelk_ctrl as
    // the caller set it.
    zelk_core::ZelkControlParameter core = tik_ctrl.zelk_ctrl;
    // Cluster dummies are drawn from the clusters' own normal model: the law
    // is never read, so nothing of it is refused.
    if (tik_ctrl.cluster_dummies) core.dummy_distribution = {};
    return core;
}

bool ZelkTikhonovSelector::pilotRequested() const { return pilotAsked(tik_ctrl); }

// Within a group of m members K is the identity minus 1/m, so b'Kb is the sum of squared distances
// of the group's coefficients from their mean. For m = 3 the diagonal is 2/3 and the rest -1/3:
// coefficients (1, 1, 1) cost 0 and (1, 0, 0) cost 2/3. Coefficients of different groups do not
// interact.
ZelkTikhonovSelector::SparseMatrix ZelkTikhonovSelector::buildGroupCenteringK(
    const std::vector<std::int64_t>& groups) {
    const auto p = static_cast<Eigen::Index>(groups.size());
    const std::vector<std::vector<std::int64_t>> members =
        ml_methods::clustering::hierarchical::agglomerative::DendrogramUtils::group_indices_by_label(groups);
    std::vector<Eigen::Triplet<double>> entries;
    for (const std::vector<std::int64_t>& group : members) {
        // A single member has 1 - 1/1 = 0 on the diagonal; skipping it keeps a stored zero out of
        // K, where nonZeros() would count it.
        if (group.size() < 2) continue;
        const double share = 1.0 / static_cast<double>(group.size());
        // A group of m members adds m x m entries, so one group of 1000 makes a million triplets.
        for (std::int64_t a : group)
            for (std::int64_t b : group)
                entries.emplace_back(static_cast<int>(a), static_cast<int>(b), a == b ? 1.0 - share : -share);
    }
    SparseMatrix K(p, p);
    // setFromTriplets adds up repeated positions. A predictor belongs to one group, so a pair
    // occurs once and nothing is summed.
    K.setFromTriplets(entries.begin(), entries.end());
    K.makeCompressed();
    return K;
}

ZelkTikhonovSelector::SparseMatrix ZelkTikhonovSelector::gammaToK(const SparseMatrix& Gamma) {
    // Gamma'Gamma is symmetric and positive semi-definite by construction. A row (1, -1) of Gamma
    // gives [1, -1; -1, 1], a penalty on the squared difference of the two coefficients. The
    // transpose is evaluated into a matrix of the same storage order, which Eigen's sparse product
    // needs. The pruning threshold is 0 x 1e-12 = 0, so just exact zeros are dropped.
    SparseMatrix K = (SparseMatrix(Gamma.transpose()) * Gamma).pruned(0.0, 1e-12);
    K.makeCompressed();
    return K;
}

// Must run before any dummies are drawn, the pilot's included, because the generator draws from
// the model set here. Given prior_groups are the clusters as they stand; otherwise the columns of
// X are clustered by correlation.
void ZelkTikhonovSelector::setupClusterModel() {
    namespace agglomerative = ml_methods::clustering::hierarchical::agglomerative;
    std::vector<std::int64_t> labels = tik_ctrl.prior_groups;
    if (labels.empty()) {
        const std::vector<agglomerative::MergeStep> merges =
            cluster_dummies::runCorrelationHAC(X, tik_ctrl.hc_linkage, verbose);
        // The tree's heights are distances of the form one minus correlation, so corr_max = 0.7
        // cuts at 0.3 and a larger corr_max gives smaller clusters.
        labels = agglomerative::DendrogramUtils::cut_tree_by_height(merges, static_cast<std::int64_t>(p),
                                                                    1.0 - tik_ctrl.corr_max);
    }
    dummy_clusters = agglomerative::DendrogramUtils::group_indices_by_label(labels);
    // A read-only view of X's buffer, without a copy; the factors are computed from X as it stands
    // at this moment.
    const Eigen::Map<const Eigen::MatrixXd> design(X.data(), X.rows(), X.cols());
    cluster_dummies::FactorList factors = cluster_dummies::buildClusterCholeskys(design, dummy_clusters, n, kWho);
    // The factors are given away, while the clusters stay in dummy_clusters for the progress line
    // and later readers.
    generator.setClusterModel(dummy_clusters, std::move(factors), p);
}

void ZelkTikhonovSelector::onSelectBegin() {
    // The cluster model comes first because the pilot below already draws dummies from it.
    if (tik_ctrl.cluster_dummies) {
        printProgress("Tikhonov: Setting up dummy cluster structure...");
        setupClusterModel();
        printProgress("Tikhonov: dummy clusters M = " + std::to_string(dummy_clusters.size()));
    }
    const auto start = std::chrono::steady_clock::now();
    // Clears an earlier pilot's result, so that a lambda_2 that was fixed or cross-validated is
    // not reported beside it.
    pilot_result = Lambda2PilotResult{};
    const double lambda = pilotRequested() ? runLambda2Pilot() : computeLambda2();
    lambda2_used = lambda;
    // Set after the choice, since both routes replace lambda2_cv_diag with a fresh record and
    // would wipe an earlier value.
    lambda2_cv_diag.seconds = detail::secondsSince(start);
    std::ostringstream line;
    line << "Tikhonov: lambda_2 (solver scale) = " << lambda;
    printProgress(line.str());
}

// Adds the Tikhonov settings to the base's configuration. K and the group ids are passed as
// pointers into this selector, so a configuration must not outlive it.
ZelkTikhonovSelector::ExperimentRunnerConfig ZelkTikhonovSelector::buildRunnerConfig(
    std::uint64_t L, std::uint64_t T, bool warm_start, ExperimentStrategy strategy, std::uint64_t seed_layer,
    std::uint64_t base_columns) const {
    ExperimentRunnerConfig config =
        ZelkSelector::buildRunnerConfig(L, T, warm_start, strategy, seed_layer, base_columns);
    // Copied when the configuration is built: a later change of lambda2_used does not reach it.
    // The pilot relies on this to prepare one configuration per grid value.
    config.hyperparameters.lambda2 = lambda2_used;
    config.tikhonov_K = &tik_ctrl.tikhonov_K;
    config.tikhonov_fold_dummies = tik_ctrl.fold_dummy_coupling;
    if (tik_ctrl.penalty_structure == PenaltyStructure::GROUP_CENTERING) {
        config.tikhonov_groups = &group_ids;
        // False with a caller's K or uncoupled dummies, although the group ids are still passed
        // on.
        config.tikhonov_group_centering = group_hooks;
    }
    return config;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_tikhonov
