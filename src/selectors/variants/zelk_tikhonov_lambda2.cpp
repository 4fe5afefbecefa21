// How the Tikhonov selector chooses lambda_2: cross-validation of a
// Tikhonov-penalised regression on the selector's X and on y in the unit of
// its root mean square, or the pilot's knee rule over short Zelk experiments;
// and the power rule, which runs one complete selection per grid value.
#include "selectors/variants/zelk_tikhonov_selector.h"

#include "ml/cv_response.h"
#include "ml/ienet_cv.h"
#include "ml/tikhonov_cv.h"
#include "utils/console.h"
#include "utils/logging.h"
#include "utils/openmp_budget.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_tikhonov {

namespace {

using ml_methods::model_selection::crossValidationResponse;
using ml_methods::model_selection::ienet_cv_ccd;
using ml_methods::model_selection::record_grid_pick;
using ml_methods::model_selection::tikhonov_cv_svd;
using zelk_core::LLoopStrategy;

constexpr double kLambda2Ratio = 10000.0;
// Rounds of the main selection run below 2^30, so pilot dummies drawn under
// this tag never coincide with theirs.
constexpr std::uint64_t kIndependentPilotTag = 1ULL << 30;

}  // namespace

// Returns lambda_2 on the solvers' scale. The method is const but replaces lambda2_cv_diag, so a
// fixed lambda_2 leaves diagnostics that say no cross-validation ran.
double ZelkTikhonovSelector::computeLambda2() const {
    lambda2_cv_diag = lambda2_cv_diagnostics{};
    // A fixed value, zero included, is taken to be on the solvers' scale already and is not
    // multiplied by J.
    if (tik_ctrl.lambda_2 >= 0.0) return tik_ctrl.lambda_2;
    // The cross-validation scores coefficients of unit-variance columns; the
    // solvers see columns of unit L2 norm under ZSCORE's n - 1 scaling.
    const double J = ctrl.scaling_mode == zelk_core::ScalingMode::ZSCORE && n >= 2 ? static_cast<double>(n - 1) : 1.0;
    double lambda = 0.0;
    switch (tik_ctrl.lambda2_method) {
        // Reaching this case means that a caller did not ask pilotRequested() first, hence a
        // logic_error and not an argument error.
        case TikLambda2Method::PILOT_KNEE:
            throw std::logic_error(
                "ZelkTikhonovSelector::computeLambda2: the pilot rule is resolved by runLambda2Pilot(), not here.");
        case TikLambda2Method::CV_1SE_IEN_CCD:
        case TikLambda2Method::CV_MIN_IEN_CCD: lambda = crossValidatedLambda2IEN(J); break;
        case TikLambda2Method::CV_1SE_TIK_SVD:
        case TikLambda2Method::CV_MIN_TIK_SVD: lambda = crossValidatedLambda2TIK(J); break;
        // Catches a method value outside the enumeration, which would otherwise leave lambda at 0
        // and run the selection without its penalty.
        default: throw std::invalid_argument("ZelkTikhonovSelector::computeLambda2: unknown TikLambda2Method.");
    }
    // Both cross-validations' grids run up from their smallest penalty.
    const std::string warning = ml_methods::model_selection::boundary_pick_message(
        lambda2_cv_diag, "ZelkTikhonovSelector", lambda2MethodName(tik_ctrl.lambda2_method), lambda,
        ml_methods::model_selection::GridOrder::Ascending, "tikhonov-selector");
    // The warning is advice on a pick at the grid's boundary: lambda is returned unchanged whether
    // or not the message is printed.
    if (!warning.empty() && zelk::utils::logging::warningsEnabledFlag().load()) zelk::utils::console::err(warning + "\n");
    return lambda;
}

// Chooses lambda_2 on the two-dimensional grid: the cross-validation profiles over lambda_1 and
// leaves one score per lambda_2, from which an index is read.
double ZelkTikhonovSelector::crossValidatedLambda2IEN(double J) const {
    ienet_cv_ccd cv(tik_ctrl.tikhonov_K);
    cv.set_num_threads(ctrl.max_inner_threads);
    {
        // The block ends the guard with the run, so Eigen's thread budget is limited for the
        // cross-validation alone.
        zelk::utils::openmp::EigenThreadBudgetGuard guard(ctrl.max_inner_threads);
        cv.run_cv(X, crossValidationResponse(y).values, tik_ctrl.cv_n_folds, tik_ctrl.cv_n_lambda2, kLambda2Ratio,
                  tik_ctrl.cv_n_lambda1, -1.0, cv_seed_used, 100000, 1e-4, tik_ctrl.cv_dfmax_ratio);
    }
    // The method decides just which of the two indices is used; the fit before it is the same.
    const std::int64_t i =
        tik_ctrl.lambda2_method == TikLambda2Method::CV_1SE_IEN_CCD ? cv.index_1se() : cv.index_min();
    const std::int64_t g = cv.lambda2s().size();
    lambda2_cv_diag.ran = true;
    lambda2_cv_diag.n_profile_at_edge = cv.n_profile_at_edge();
    lambda2_cv_diag.support_cap = cv.support_cap();
    lambda2_cv_diag.dfmax_ratio = cv.dfmax_ratio();
    lambda2_cv_diag.low_dimensional = cv.low_dimensional();
    // The flags are kept per lambda_2 value, so they are read at the picked index i, which under
    // the 1SE rule may differ from index_min().
    lambda2_cv_diag.profile_at_edge = cv.profile_at_edge()[static_cast<std::size_t>(i)] != 0;
    // Reported only together with profile_at_edge, so a support cap is never named for a profile
    // that ended inside its lambda_1 grid.
    lambda2_cv_diag.profile_at_support_cap =
        lambda2_cv_diag.profile_at_edge && cv.profile_at_support_cap()[static_cast<std::size_t>(i)] != 0;
    // Takes both the picked index and the minimum's, since under the 1SE rule either can lie at
    // the end of the grid without the other.
    record_grid_pick(lambda2_cv_diag, i, cv.index_min(), g, false);
    // Takes the pick to the solvers' scale. Under ZSCORE with n = 101, J is 100 and a picked 0.02
    // becomes 2; under the other scaling modes J is 1.
    return J * cv.lambda2s()[i];
}

double ZelkTikhonovSelector::crossValidatedLambda2TIK(double J) const {
    tikhonov_cv_svd cv;
    cv.set_num_threads(ctrl.max_inner_threads);
    {
        zelk::utils::openmp::EigenThreadBudgetGuard guard(ctrl.max_inner_threads);
        cv.fit(X, crossValidationResponse(y).values, tik_ctrl.tikhonov_K, tik_ctrl.cv_n_folds,
               tik_ctrl.cv_n_lambda, kLambda2Ratio, cv_seed_used, -1.0);
    }
    // Asked after the fit and before an index is read, because the scores mean nothing in this
    // case. Groups without a caller's K were already tested in checkedRecord; a caller's K shows
    // its null space only in the decomposition, so this is where it is caught.
    if (cv.contrast_interpolates())
        throw std::invalid_argument(
            "ZelkTikhonovSelector::computeLambda2: CV_*_TIK_SVD is structurally uninformative on this design "
            "(null_dim >= n_train: the unpenalized null-space block interpolates the training folds). Use "
            "CV_*_IEN_CCD instead.");
    const std::int64_t i =
        tik_ctrl.lambda2_method == TikLambda2Method::CV_1SE_TIK_SVD ? cv.index_1se() : cv.index_min();
    lambda2_cv_diag.ran = true;
    record_grid_pick(lambda2_cv_diag, i, cv.index_min(), cv.get_lambdas().size(), false);
    // The same change of scale as in crossValidatedLambda2IEN, so computeLambda2 need not know
    // which route ran.
    return J * cv.get_lambdas()[i];
}

// The tag under which shared pilot dummies are drawn, read only with pilot_shared_dummies. With
// pilot_L_multiplier = 5 and max_dummy_multiplier = 10, SKIPL gives 10, STANDARD 5 and HCONCAT 0,
// while SEEDED gives 0, or 5 with cluster dummies. A change in how the main selection numbers its
// dummies must be followed here, or the blocks are no longer shared.
std::uint64_t ZelkTikhonovSelector::pilotDummyTag() const {
    switch (ctrl.lloop_strategy) {
        case LLoopStrategy::SKIPL: return ctrl.max_dummy_multiplier;
        case LLoopStrategy::STANDARD: return tik_ctrl.pilot_L_multiplier;
        case LLoopStrategy::HCONCAT: return 0;
        case LLoopStrategy::SEEDED: return tik_ctrl.cluster_dummies ? tik_ctrl.pilot_L_multiplier : 0;
        case LLoopStrategy::PERMUTATION:
        case LLoopStrategy::PERMUTATION_SEEDED: break;
    }
    throw std::logic_error(
        "ZelkTikhonovSelector::pilotDummyTag: the PERMUTATION family has no shared pilot block (refused at "
        "construction).");
}

// Runs a short set of Zelk experiments at each grid value, reduces each set to one count and lets
// the knee rule pick from the counts. It leaves lambda2_used at the last grid value, so callers
// must assign the returned lambda_2 to it.
double ZelkTikhonovSelector::runLambda2Pilot() {
    const std::uint64_t K_pilot = std::min(tik_ctrl.pilot_K, ctrl.K);
    const std::uint64_t L_0 = tik_ctrl.pilot_L_multiplier * p;
    // With pilot_T = 20, n = 25 and L_0 = 500 this is min(20, 500, 13) = 13. The floor of 1
    // ensures that the column T_pilot - 1 read below exists.
    const std::uint64_t T_pilot = std::max<std::uint64_t>(1, std::min({tik_ctrl.pilot_T, L_0, (n + 1) / 2}));
    // From here on the checked grid is used and not the record's, so that indices, counts and the
    // reported values refer to the same list.
    const std::vector<double> grid = validate_lambda2_grid(tik_ctrl.pilot_grid);
    const std::size_t G = grid.size();
    // Sized by the pilot's number of experiments, because the relative occurrences it is compared
    // with are fractions of K_pilot and not of ctrl.K.
    const Eigen::VectorXd levels = createVotingGrid(K_pilot);
    const std::uint64_t tag = tik_ctrl.pilot_shared_dummies ? pilotDummyTag() : kIndependentPilotTag;

    const auto start = std::chrono::steady_clock::now();
    Lambda2PilotResult result;
    result.ran = true;
    result.grid = grid;
    result.K_pilot = K_pilot;
    result.T_pilot = T_pilot;
    result.L_0 = L_0;
    result.dummy_tag = tag;
    result.counts.assign(G, 0);
    result.calibrated.assign(G, 0);
    // The two group vectors stay at zero when prior_groups does not hold one id per predictor.
    result.group_majority.assign(G, 0);
    result.groups_qualifying.assign(G, 0);
    result.probe_seconds.assign(G, 0.0);
    result.curve_majority.assign(G, std::vector<std::uint64_t>(T_pilot, 0));
    result.curve_soft.assign(G, std::vector<double>(T_pilot, 0.0));

    // No pilot solver may survive into the main selection, and the main
    // selection draws its own dummies.
    warm_starts.invalidate();
    // One stored set of dummies serves the whole grid, so the counts of two grid values differ
    // through lambda_2 and not through another draw.
    if (!ctrl.use_memory_mapping) generator.generateAndStore(K_pilot, L_0, tag);
    std::vector<ExperimentRunnerConfig> probes;
    for (std::size_t j = 0; j < G; ++j) {
        // buildRunnerConfig reads the penalty from this member, so it has to be set before each
        // call.
        lambda2_used = grid[j];
        probes.push_back(buildRunnerConfig(L_0, T_pilot, false, ExperimentStrategy::STANDARD, tag, 0));
        // Must equal the number of experiments whose dummies were stored above; the full K would
        // reach past them when pilot_K is smaller.
        probes.back().K = K_pilot;
    }
    const std::vector<Eigen::MatrixXd> occurrences = runPilotProbes(probes, result.probe_seconds);
    const bool per_group = tik_ctrl.prior_groups.size() == p;
    for (std::size_t j = 0; j < G; ++j) {
        const Eigen::MatrixXd& Phi = occurrences[j];
        for (std::uint64_t t = 0; t < T_pilot; ++t) {
            const auto column = Phi.col(static_cast<Eigen::Index>(t));
            // Strictly more than half: with 20 experiments a predictor found in 10 of them is not
            // counted, one found in 11 is.
            result.curve_majority[j][t] = static_cast<std::uint64_t>((column.array() > 0.5).count());
            // The sum has no threshold: occurrences 0.6, 0.5 and 0.4 give 1.5 here and 1 in the
            // majority curve.
            result.curve_soft[j][t] = column.sum();
        }
        // Counts what the selector's own rule would select from the pilot's occurrences at the
        // target FDR, with the pilot's L_0 and voting levels.
        result.calibrated[j] = static_cast<std::uint64_t>(selectFromPhiT(Phi, L_0, levels, false).selected_var.sum());
        // Uses the last column, the occurrences at T_pilot, as the majority count does.
        if (per_group)
            std::tie(result.group_majority[j], result.groups_qualifying[j]) = group_majority_count(
                Phi.col(Phi.cols() - 1), tik_ctrl.prior_groups, tik_ctrl.pilot_group_fraction);
        // All the statistics available are kept in the result for the caller; just the one asked
        // for is copied to counts, which is what the pick reads.
        switch (tik_ctrl.pilot_statistic) {
            case PilotStatistic::MAJORITY: result.counts[j] = result.curve_majority[j][T_pilot - 1]; break;
            case PilotStatistic::CALIBRATED: result.counts[j] = result.calibrated[j]; break;
            case PilotStatistic::GROUP_MAJORITY: result.counts[j] = result.group_majority[j]; break;
        }
    }
    result.pick = pick_lambda2_index(result.counts, tik_ctrl.pilot_knee_tolerance);
    result.index = result.pick.index;
    result.lambda2 = grid[result.index];
    // A grid of one value is at both ends at once.
    result.at_lower_end = result.index == 0;
    result.at_upper_end = result.index + 1 == G;
    warm_starts.invalidate();
    // Frees the pilot's block before the main selection stores its own, so the two are not held
    // together.
    if (!ctrl.use_memory_mapping) generator.clearStored();
    // Removes what an earlier cross-validation left. The caller fills in the seconds afterwards.
    lambda2_cv_diag = lambda2_cv_diagnostics{};
    lambda2_cv_diag.ran = true;
    result.seconds = detail::secondsSince(start);

    if (verbose) {
        std::ostringstream line;
        line << "Tikhonov: lambda_2 pilot (K " << K_pilot << ", T " << T_pilot << ", L_0 " << L_0 << ") counts:";
        for (std::size_t j = 0; j < G; ++j) line << " " << grid[j] << ":" << result.counts[j];
        line << " -> pick " << result.lambda2;
        printProgress(line.str());
    }
    // Stored last, so a pilot that throws leaves the empty result its caller set beforehand. The
    // return reads the member because the local has been moved from.
    pilot_result = std::move(result);
    return pilot_result.lambda2;
}

// Returns one occurrence matrix per probe, in the order of probes whatever order they ran in.
// seconds must already have an element per probe, as it is written by index.
std::vector<Eigen::MatrixXd> ZelkTikhonovSelector::runPilotProbes(const std::vector<ExperimentRunnerConfig>& probes,
                                                                 std::vector<double>& seconds) {
    std::vector<Eigen::MatrixXd> occurrences(probes.size());
    if (ctrl.use_memory_mapping) {
        // Every experiment draws its dummies into its file, so the probes
        // take their turns.
        for (std::size_t j = 0; j < probes.size(); ++j) {
            const auto start = std::chrono::steady_clock::now();
            occurrences[j] = runner->run(probes[j]).relative_occurrences;
            seconds[j] = detail::secondsSince(start);
        }
        return occurrences;
    }
    // One loop over all the probes' experiments keeps the team busy while a
    // probe's slowest experiment runs. The strongest ridges made the slowest
    // paths where we measured, so they start first and the lighter probes
    // fill in around them.
    const std::vector<ExperimentRunnerConfig> strongest_first(probes.rbegin(), probes.rend());
    std::vector<double> spans;
    std::vector<ExperimentResults> results = runner->runStoredSteps(strongest_first, spans);
    for (std::size_t j = 0; j < probes.size(); ++j) {
        // Undoes the reversal: with 5 probes, probe 0 ran as entry 4 and probe 4 as entry 0. The
        // matrices and the times both need it, or counts would be credited to the wrong lambda_2.
        const std::size_t i = probes.size() - 1 - j;
        occurrences[j] = std::move(results[i].relative_occurrences);
        seconds[j] = spans[i];
    }
    return occurrences;
}

// Runs the pilot without the selection and uses the selector up: X goes back at the end, so a
// second call is refused by the check below.
const Lambda2PilotResult& ZelkTikhonovSelector::runPilotOnly() {
    if (!pilotRequested())
        throw std::invalid_argument(
            "ZelkTikhonovSelector::runPilotOnly: requires lambda_2 < 0 and a PILOT_* lambda2_method.");
    // The pilot reads X centred and scaled; once X is back in the caller's
    // hands it must not be read or written again.
    if (!isXNormalized() || isReleased())
        throw std::invalid_argument(
            "ZelkTikhonovSelector::runPilotOnly: X was already given back; construct a new selector.");
    // X goes back, and the pilot's storage is freed, whether the pilot ends
    // or fails, as at the end of a selection.
    runGivingXBack([this] {
        // Follows the order of onSelectBegin: cluster model, cleared result, pilot, then the
        // seconds, which the pilot would otherwise overwrite.
        if (tik_ctrl.cluster_dummies) setupClusterModel();
        const auto start = std::chrono::steady_clock::now();
        pilot_result = Lambda2PilotResult{};
        lambda2_used = runLambda2Pilot();
        lambda2_cv_diag.seconds = detail::secondsSince(start);
    });
    return pilot_result;
}

Lambda2PowerRuleResult tikhonov_lambda2_power_rule(ZelkTikhonovSelector::XMap& X, ZelkTikhonovSelector::YMap& y,
                                                   double tFDR, ZelkTikhonovControlParameter ctrl, int seed,
                                                   const Lambda2PowerRuleConfig& config, bool verbose) {
    // Every value is refused before the first selection scales X.
    requireResolvableGrid(ctrl, config.grid, "lambda2_grid", X);
    // The callback runs one selection per value it is given. All of them use the same seed, so
    // they differ in lambda_2 alone.
    return run_lambda2_power_rule(config, [&](double lambda2) {
        // A copy per value, because the selector takes its record by move and ctrl is needed again
        // for the next one.
        ZelkTikhonovControlParameter record = ctrl;
        record.lambda_2 = lambda2;
        // Local to the callback, so it is gone before the next selector is built on the same X.
        // The pair holds its own copies of the indices and the stopping point, which is why they
        // can be returned.
        ZelkTikhonovSelector selector(X, y, tFDR, std::move(record), seed, verbose);
        selector.select();
        return std::make_pair(selector.selectedIndices(), selector.tStop());
    });
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_tikhonov
