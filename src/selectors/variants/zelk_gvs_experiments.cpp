// The experiments of a grouped selection: one path solver per experiment,
// built here rather than by the core's dispatch, and the result that R reads.
#include "selectors/variants/zelk_gvs_selector.h"

#include "selectors/core/experiment_loop.h"
#include "selectors/core/experiment_runner.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tenetaug_solver.h"
#include "solvers/lars/tienet_solver.h"
#include "solvers/lars/tienetaug_solver.h"

#include <cmath>
#include <limits>
#include <string>

namespace zelk::zelk_selector_methods::ad::zelk_gvs {

namespace {

namespace lars = tsolvers::ad::linear_model::lars_based;
namespace cd = tsolvers::ad::linear_model::cd_based;
using zelk_core::SolverTypeForZelk;

// Serves both as the solvers' tolerance and as the activity threshold when a path is read: a
// coefficient of 1e-16 counts as inactive, one of 1e-15 as active.
constexpr double kActivityEps = std::numeric_limits<double>::epsilon();  // 2^-52

}  // namespace

// Reads dummy_views[k], y_view, setup and lambda2_used, so groups, lambda_2 and dummies must be
// settled before the call. The solver is handed the dummies as a map, which is why kept solvers
// have to go before that storage changes.
std::unique_ptr<tsolvers::ad::TSolver_Base> ZelkGVSSelector::buildExperimentSolver(std::uint64_t k) {
    const zelk_core::ZelkControlParameter& core = ctrl;
    tsolvers::ad::SolverOptions options;
    options.normalize = false;
    options.intercept = false;
    options.verbose = false;
    options.fold_dummies = false;
    // Under any mode but NONE the core has already normalised X in place, so normalize stays off
    // and the solver is told that the columns are centred.
    options.precentered = core.scaling_mode != zelk_core::ScalingMode::NONE;
    // NONE has no counterpart in this choice and ends up as L2, like every mode other than ZSCORE.
    options.scaling_mode = core.scaling_mode == zelk_core::ScalingMode::ZSCORE
                               ? tsolvers::ad::solver_utils::preprocessing::ScalingMode::ZSCORE
                               : tsolvers::ad::solver_utils::preprocessing::ScalingMode::L2;
    options.n_threads = core.max_inner_threads;
    options.tol = kActivityEps;
    // The tie seed is built from the selection's seed and k, not from the thread that happens to
    // run the experiment, so scheduling has no say in how ties break.
    options.tie_seed = utils::experiment_runner::experimentTieSeed(seed, k);
    options.exch_tie_alpha = 0.0;
    options.exch_tie_floor = 0.5;
    // Already on the solvers' column scale, since computeLambda2 applies the n - 1 factor; scaling
    // it again here would count that factor twice.
    options.lambda2 = lambda2_used;
    options.rho_afs = 1.0;
    options.ncgmp_variant = 0;
    options.tenet_aug_use_lars = gvs_ctrl.tenet_aug_use_lars;
    options.kappa_dummy = 1.0;
    options.group_penalty = 0;
    utils::solver_dispatch::setCdOptions(options, solverHyperparameters());

    MatrixMap& D = dummy_views[k];
    YMap& y_solver = *y_view;
    const Eigen::VectorXi groups = Eigen::Map<const Eigen::VectorXi>(
        setup.cluster_ids.data(), static_cast<Eigen::Index>(setup.cluster_ids.size()));
    switch (core.solver_type) {
        case SolverTypeForZelk::TENET: return std::make_unique<lars::TENET_Solver>(X, D, y_solver, options);
        case SolverTypeForZelk::TENET_AUG:
            // The shared holder exists once runKExperiments has made it; a call from elsewhere
            // without one still gets a working solver with no shared matrix.
            if (step_x_aug) return std::make_unique<lars::TENETAug_Solver>(X, D, y_solver, options, *step_x_aug);
            return std::make_unique<lars::TENETAug_Solver>(X, D, y_solver, options);
        case SolverTypeForZelk::TCDENET: return std::make_unique<cd::TCDENET_Solver>(X, D, y_solver, options);
        case SolverTypeForZelk::TIENET:
            return std::make_unique<lars::TIENET_Solver>(X, D, y_solver, groups, options);
        case SolverTypeForZelk::TCDIENET:
            return std::make_unique<cd::TCDIENET_Solver>(X, D, y_solver, groups, options);
        case SolverTypeForZelk::TIENET_AUG:
            // This is the one solver built with an intercept. The options go into the constructor,
            // so the change has to precede it.
            options.intercept = true;
            return std::make_unique<lars::TIENETAug_Solver>(X, D, y_solver, groups, options);
        default: break;
    }
    throw std::logic_error("ZelkGVSSelector: solver type " + utils::solver_dispatch::solverTypeName(core.solver_type) +
                           " reached the experiment loop (should have been rejected by the constructor).");
}

// Runs or continues one path per experiment, turns each path into 0/1 counts and averages them.
// With K = 20, a predictor active in 15 experiments at column t gets 0.75 there.
std::pair<Eigen::MatrixXd, Eigen::VectorXd> ZelkGVSSelector::runKExperiments(std::uint64_t T, std::uint64_t L,
                                                                             bool warm) {
    // Solvers can only continue when there is one for each of the K experiments; otherwise all
    // paths start afresh. The loop below indexes stored_solvers[k], so the vector must have K
    // entries from here on.
    if (!warm || stored_solvers.size() != ctrl.K) dropSolvers();
    if (dummy_views.size() != ctrl.K || !y_view)
        throw std::logic_error("ZelkGVSSelector::runKExperiments: no dummies were prepared for this selection.");
    // The experiments differ only in their dummies: one augmented X serves them all.
    if (!step_x_aug) step_x_aug = std::make_shared<lars::SharedAugmentedX>();
    // Each experiment writes its own slot, so the parallel loop needs no lock; the slots are
    // summed only after the loop has ended.
    std::vector<Eigen::MatrixXd> slots(ctrl.K);
    utils::experiment_runner::runExperimentLoop(ctrl.K, experimentThreads(), [&](std::uint64_t k) {
        std::unique_ptr<TSolver_Base>& kept = stored_solvers[k];
        if (warm && kept) {
            kept->executeStep(T, true);
        } else {
            // The solver is stored only after executeStep returns. If building or stepping throws,
            // no half-run solver is left for a later warm call to continue.
            std::unique_ptr<TSolver_Base> solver = buildExperimentSolver(k);
            solver->executeStep(T, true);
            kept = std::move(solver);
        }
        slots[k] = extractPhiContribFromPath(kept->getBetaPathSparse(), p, L, T, kActivityEps, verbose);
        // Comes last, once the solver has stepped and its path has been read; in-memory dummies
        // have no mapped matrix to ask.
        if (use_memory_mapping) mappedMatrix(k).releaseResidency();
    });
    Eigen::MatrixXd Phi = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(T));
    for (const Eigen::MatrixXd& slot : slots) Phi += slot;
    Phi /= static_cast<double>(ctrl.K);
    // Copied out before the return moves Phi away. Taking the last column needs T >= 1.
    Eigen::VectorXd Phi_T = Phi.col(Phi.cols() - 1);
    return {std::move(Phi), std::move(Phi_T)};
}

// Works in two passes: count the active dummies at each step, then walk t upwards while s only
// moves forward. If the steps hold 0, 1, 1 and 3 dummies, t = 1 reads step 1, and t = 2 and t = 3
// both read step 3, because one step may add several dummies.
Eigen::MatrixXd ZelkGVSSelector::extractPhiContribFromPath(const SparseBetaPath& path, std::size_t p_,
                                                           std::size_t L, std::size_t T, double eps, bool) {
    Eigen::MatrixXd counts = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(p_), static_cast<Eigen::Index>(T));
    if (L == 0 || path.steps.empty()) return counts;
    // Path indices below p_ are predictors and the rest are dummies: with p_ = 100, index 100 is
    // the first dummy.
    std::vector<std::size_t> dummies(path.steps.size(), 0);
    for (std::size_t s = 0; s < path.steps.size(); ++s) {
        const auto& step = path.steps[s];
        for (std::size_t e = 0; e < step.indices.size(); ++e)
            if (step.indices[e] >= p_ && std::abs(step.values[e]) > eps) ++dummies[s];
    }
    // The first step with t dummies comes no later than the one with t + 1.
    std::size_t s = 0;
    for (std::size_t t = 1; t <= T; ++t) {
        while (s < dummies.size() && dummies[s] < t) ++s;
        // The path ended with fewer than t dummies, so this column and the later ones stay zero.
        // An experiment that stops at 2 dummies with T = 3 thus adds nothing to Phi_T.
        if (s == dummies.size()) break;
        const auto& step = path.steps[s];
        for (std::size_t e = 0; e < step.indices.size(); ++e)
            if (step.indices[e] < p_ && std::abs(step.values[e]) > eps)
                counts(static_cast<Eigen::Index>(step.indices[e]), static_cast<Eigen::Index>(t - 1)) += 1.0;
    }
    return counts;
}

// The strategy, seed layer and base columns go unused, since the dummies were drawn beforehand.
// Phi and Phi_T feed phi_prime and the FDP estimate first and are moved into the view afterwards.
ZelkGVSSelector::StepView ZelkGVSSelector::evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start,
                                                        ExperimentStrategy, std::uint64_t, std::uint64_t) {
    auto [Phi, Phi_T] = runKExperiments(T, L, warm_start);
    StepView view;
    view.phi_prime = computePhiPrime(Phi, Phi_T, L);
    view.fdp_hat = computeFDPHat(voting_grid, Phi_T, view.phi_prime);
    // Must stay a copy: the next line moves the same vector into the results.
    view.phi_T = Phi_T;
    view.results.relative_occurrences_at_T = std::move(Phi_T);
    view.results.relative_occurrences = std::move(Phi);
    return view;
}

// Keeps an extended record for gvsResult() and hands the plain one back to the core.
ZelkGVSSelector::SelectionResult ZelkGVSSelector::finalizeSelectionResult(SelectionResult&& result) {
    GVSSelectionResult out;
    // The named parameter is an lvalue, so this copies the base part; result has to remain intact
    // for the return below.
    static_cast<SelectionResult&>(out) = result;
    out.lambda2_used = lambda2_used;
    out.lambda2_cv_diagnostics = diagnostics;
    out.gvs_type = gvs_ctrl.gvs_type;
    out.max_clusters = setup.max_clusters;
    out.hc_method_used = setup.hc_method_used;
    out.cluster_ids = setup.cluster_ids;
    out.group_labels = setup.group_labels;
    gvs_result = std::move(out);
    printProgress("GVS: Selection complete. Selected " + std::to_string(selected_indices.size()) + " variables.\n");
    return SelectionResult(result);
}

// Swapping with an empty temporary frees the memory, where clear() would keep a vector's capacity.
// The order matters: solvers go before the views they read, and views before the matrices beneath
// them.
void ZelkGVSSelector::releaseExperimentState() noexcept {
    std::vector<std::unique_ptr<TSolver_Base>>().swap(stored_solvers);
    step_x_aug.reset();
    std::vector<MatrixMap>().swap(dummy_views);
    std::vector<Eigen::MatrixXd>().swap(dense_dummies);
    y_view.reset();
    // With the columns gone, the count must return to zero, or a later step would take them as
    // already drawn.
    layers_held = 0;
    // The factors and the indicator only draw this selection's dummies; the
    // groups themselves stay for the getters.
    std::vector<Eigen::MatrixXd>().swap(setup.cluster_choleskys);
    Eigen::MatrixXd().swap(setup.group_indicator);
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_gvs
