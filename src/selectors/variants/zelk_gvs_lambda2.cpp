// The ridge weight lambda_2 of a grouped selection: given, or chosen by one of
// eight cross-validations on the centred, scaled X and on y in the unit of
// its root mean square, and then put on the solvers' column scale.
#include "selectors/variants/zelk_gvs_selector.h"

#include "ml/cv_response.h"
#include "ml/enet_cv.h"
#include "ml/ienet_cv.h"
#include "ml/ridge_cv.h"
#include "ml/tikhonov_cv.h"
#include "utils/console.h"
#include "utils/logging.h"
#include "utils/openmp_budget.h"

#include <stdexcept>
#include <string>

namespace zelk::zelk_selector_methods::ad::zelk_gvs {

namespace {

namespace ms = ml_methods::model_selection;
using M = LambdaSelectionMethod;

// True for the four minimum rules; the other four methods take the one-standard-error pick.
// computeLambda2 uses the answer to choose between index_min() and index_1se().
bool minimumRule(M method) {
    return method == M::CV_MIN_SVD || method == M::CV_MIN_CCD || method == M::CV_MIN_IEN_CCD ||
           method == M::CV_MIN_TIK_SVD;
}

}  // namespace

// Returns a given lambda_2 at once, or else checks the method, runs its cross-validation on X as
// it now stands, rescales the pick and warns if it calls for it. Although const, it rewrites the
// mutable diagnostics, so two calls on one selector must not overlap.
double ZelkGVSSelector::computeLambda2() const {
    // Reset before the early return, so a given lambda_2 does not leave an earlier
    // cross-validation's record behind.
    diagnostics = Lambda2Diagnostics();
    // Zero counts as given and means no ridge weight; only a negative value asks for
    // cross-validation. The given value is returned without the factor J, so it must already be on
    // the solvers' scale.
    if (gvs_ctrl.lambda_2 >= 0.0) return gvs_ctrl.lambda_2;

    const M method = gvs_ctrl.lambda2_method;
    const auto code = static_cast<std::int32_t>(method);
    // Both range checks lean on the enumerators' numbers: 0 to 7 are known, and 4 to 7 are the
    // methods that need groups. A new or reordered enumerator has to keep this split or change the
    // checks.
    if (code < 0 || code > 7)
        throw std::invalid_argument("ZelkGVSSelector::computeLambda2: unknown LambdaSelectionMethod.");
    if (code >= 4 && gvs_ctrl.gvs_type != GVSType::IEN)
        throw std::invalid_argument(
            "ZelkGVSSelector::computeLambda2: the IEN-geometry lambda_2 methods (CV_*_IEN_CCD / CV_*_TIK_SVD) "
            "require gvs_type = IEN (they consume the group structure).");

    const int threads = ctrl.max_inner_threads;
    const Eigen::VectorXd y_copy = ms::crossValidationResponse(y).values;
    // The solvers see columns of sample standard deviation 1 under ZSCORE,
    // while every estimator works on unit-norm columns: a factor n - 1.
    const double J = ctrl.scaling_mode == zelk_core::ScalingMode::ZSCORE && n >= 2 ? static_cast<double>(n - 1) : 1.0;
    // Used by the SVD ridge and CCD elastic-net grids only; the two group-based families are
    // scaled by J alone.
    const double half_p = 0.5 * static_cast<double>(p);
    const bool pick_min = minimumRule(method);
    double lambda2 = 0.0;

    switch (method) {
        case M::CV_1SE_SVD:
        case M::CV_MIN_SVD: {
            ms::ridge_cv_svd cv(false);
            cv.set_num_threads(threads);
            // The folds are governed by cv_seed, which all four families receive, rather than by
            // the seed of the dummies.
            cv.fit(X, y_copy, gvs_ctrl.cv_n_folds, gvs_ctrl.cv_n_lambda, 1000.0, cv_seed);
            const std::int64_t index = pick_min ? cv.index_min() : cv.index_1se();
            const Eigen::VectorXd grid = cv.get_lambdas();
            // With p = 1000, n = 101, ZSCORE and a grid value of 0.02, this gives 500 * 0.02 * 100
            // = 1000; without ZSCORE J is 1 and the result is 10.
            lambda2 = half_p * grid[index] * J;
            ms::record_grid_pick(diagnostics, index, cv.index_min(), grid.size(), false);
            break;
        }
        case M::CV_1SE_CCD:
        case M::CV_MIN_CCD: {
            ms::enet_cv_ccd cv(false, threads);
            cv.fit(X, y_copy, 0.0, gvs_ctrl.cv_n_folds, gvs_ctrl.cv_n_lambda, -1.0, cv_seed, true, true, 100000,
                   1e-7);
            const std::int64_t index = pick_min ? cv.index_min() : cv.index_1se();
            const Eigen::VectorXd grid = cv.get_lambdas();
            lambda2 = half_p * grid[index] * J;
            // The last argument is true when the path came back shorter than requested, say 60
            // values for a cv_n_lambda of 100; the other families pass false.
            ms::record_grid_pick(diagnostics, index, cv.index_min(), grid.size(),
                                 grid.size() < gvs_ctrl.cv_n_lambda);
            break;
        }
        case M::CV_1SE_IEN_CCD:
        case M::CV_MIN_IEN_CCD: {
            // Lives until the end of this case, so the thread budget covers the whole
            // cross-validation.
            const zelk::utils::openmp::EigenThreadBudgetGuard guard(threads);
            // Takes the group of every predictor, so setupGVS must have filled cluster_ids before
            // this runs.
            ms::ienet_cv_ccd cv(Eigen::Map<const Eigen::VectorXi>(setup.cluster_ids.data(),
                                                                  static_cast<Eigen::Index>(setup.cluster_ids.size())));
            cv.set_num_threads(threads);
            cv.run_cv(X, y_copy, gvs_ctrl.cv_n_folds, gvs_ctrl.cv_n_lambda2, 10000.0, gvs_ctrl.cv_n_lambda1, -1.0,
                      cv_seed, 100000, 1e-4, gvs_ctrl.cv_dfmax_ratio);
            const std::int64_t index = pick_min ? cv.index_min() : cv.index_1se();
            const auto size = static_cast<std::int64_t>(cv.lambda2s().size());
            // No p / 2 here: with n = 101 under ZSCORE, a grid value of 0.3 becomes 30.
            lambda2 = cv.lambda2s()[index] * J;
            diagnostics.n_profile_at_edge = cv.n_profile_at_edge();
            diagnostics.support_cap = cv.support_cap();
            diagnostics.dfmax_ratio = cv.dfmax_ratio();
            diagnostics.low_dimensional = cv.low_dimensional();
            // Read at the chosen index, so under the one-standard-error rule the flag describes
            // that pick and not the curve's minimum.
            diagnostics.profile_at_edge = cv.profile_at_edge()[static_cast<std::size_t>(index)] != 0;
            diagnostics.profile_at_support_cap =
                diagnostics.profile_at_edge && cv.profile_at_support_cap()[static_cast<std::size_t>(index)] != 0;
            ms::record_grid_pick(diagnostics, index, cv.index_min(), size, false);
            break;
        }
        case M::CV_1SE_TIK_SVD:
        case M::CV_MIN_TIK_SVD: {
            const zelk::utils::openmp::EigenThreadBudgetGuard guard(threads);
            ms::tikhonov_cv_svd cv;
            cv.set_num_threads(threads);
            const Eigen::VectorXi groups = Eigen::Map<const Eigen::VectorXi>(
                setup.cluster_ids.data(), static_cast<Eigen::Index>(setup.cluster_ids.size()));
            cv.fit(X, y_copy, groups, gvs_ctrl.cv_n_folds, gvs_ctrl.cv_n_lambda, 10000.0, cv_seed, -1.0);
            // Checked after the fit but before an index is read, so no pick is taken from such a
            // curve. By the rule in the message, p = 500 with 50 groups and 400 training rows is
            // refused, as 450 >= 400.
            if (cv.contrast_interpolates())
                throw std::invalid_argument(
                    "ZelkGVSSelector::computeLambda2: CV_*_TIK_SVD is structurally uninformative on this design "
                    "(p - M >= n_train: the unpenalized contrast block interpolates the training folds and the CV "
                    "curve is floor-driven). Use CV_*_IEN_CCD instead.");
            const std::int64_t index = pick_min ? cv.index_min() : cv.index_1se();
            lambda2 = cv.get_lambdas()[index] * J;
            ms::record_grid_pick(diagnostics, index, cv.index_min(), cv.get_lambdas().size(), false);
            break;
        }
    }
    // Reached only once a pick has been made; a given lambda_2 returns earlier and a refusal
    // throws earlier.
    diagnostics.ran = true;

    // The elastic net's ridge path runs from its largest penalty down; the
    // other grids run up.
    const ms::GridOrder order = method == M::CV_1SE_CCD || method == M::CV_MIN_CCD ? ms::GridOrder::Descending
                                                                                    : ms::GridOrder::Ascending;
    // Built from the recorded pick and the final lambda_2, after scaling, so the value reported is
    // the one the solvers get. The order tells it which end of the grid holds the large penalties.
    const std::string warning = ms::boundary_pick_message(diagnostics, "ZelkGVSSelector",
                                                          lambdaSelectionMethodName(method), lambda2, order,
                                                          "grouped-selector");
    // The warning is advisory: whether it is printed or muted by the flag, the same lambda_2 is
    // returned and the diagnostics keep the pick.
    if (!warning.empty() && zelk::utils::logging::warningsEnabledFlag().load())
        zelk::utils::console::err(warning + "\n");
    return lambda2;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_gvs
