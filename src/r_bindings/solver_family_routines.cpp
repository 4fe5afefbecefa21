// The routines that only some solver classes answer. Each tests the held
// solver's class first and refuses any other class with its own message.
#include "zelk_routines.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "ml/enet_gaussian.h"
#include "r_bindings/solver_classes.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"
#include "solvers/lars/tienet_solver.h"
#include "solvers/lars/tienetaug_solver.h"
#include "solvers/lars/tiknet_solver.h"
#include "solvers/base/solver_kind.h"

namespace {

using zelk::ml_methods::model_selection::kPenaltyLevels;
using zelk::r_bindings::readableSolver;
using zelk::r_bindings::RemovalTrackingClasses;
using zelk::r_bindings::visitAsFirstOf;
using zelk::tsolvers::ad::linear_model::cd_based::TCDIENET_Solver;
using zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver;
using zelk::tsolvers::ad::linear_model::cd_based::TCDTIKNET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::KAVRA_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TIENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TIENETAug_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TIKNET_Solver;

// Which solvers a routine of one family reads, as a refusal says it.
constexpr const char* kLarsFamily = "a LARS-family solver (of kind lars, tlasso, tstepwise, tstagewise, tenet, tienet "
                                    "or tiknet)";
constexpr const char* kCdFamily = "a coordinate-descent solver (of kind tcdlasso, tcdenet, tcdienet or tcdtiknet)";

// The kind of a solver as the caller named it, tsolver_<kind>_create.
std::string solverKind(const TSolverRcpp::Solver& solver) {
    return zelk::tsolvers::ad::solver_utils::solverKindOfLabel(solver.solverTypeToString());
}

// Refuses the held solver for `routine`: "<routine>: handle must be <takes>.
// Got: a solver of kind <its kind>."
[[noreturn]] void refuseSolver(const TSolverRcpp::Solver& solver, const char* routine, const char* takes) {
    throw std::invalid_argument(std::string(routine) + ": handle must be " + takes + ". Got: a solver of kind " +
                                solverKind(solver) + ".");
}

// The held solver as a Family (the class or one derived from it), or the
// refusal of refuseSolver.
template <class Family>
Family& asFamily(TSolverRcpp::Solver& solver, const char* routine, const char* takes) {
    auto* member = dynamic_cast<Family*>(&solver);
    if (member == nullptr) refuseSolver(solver, routine, takes);
    return *member;
}

template <class Family>
Family& asFamily(SEXP handle, const char* routine, const char* takes) {
    return asFamily<Family>(readableSolver(handle, routine), routine, takes);
}

TCDLASSO_Solver& asCd(SEXP handle, const char* routine) {
    return asFamily<TCDLASSO_Solver>(handle, routine, kCdFamily);
}

// The removal and addition counts of a class that tracks removals.
struct Counts {
    std::uint64_t removals = 0;
    std::uint64_t additions = 0;
};

Counts removalCounts(SEXP handle, const char* routine) {
    Counts counts;
    const TSolverRcpp::Solver& held = readableSolver(handle, routine);
    const bool tracked = visitAsFirstOf(held, RemovalTrackingClasses{}, [&](const auto& solver) {
        counts.removals = solver.numRemovals();
        counts.additions = solver.numAdditions();
    });
    if (!tracked) refuseSolver(held, routine, "a solver that tracks removals (of kind tlasso, tstagewise or tenet)");
    return counts;
}

int low32(std::uint64_t value) { return static_cast<int>(static_cast<std::uint32_t>(value)); }

// The stored 0-based ids as R's 1-based ones.
Rcpp::IntegerVector oneBasedGroups(const Eigen::VectorXi& groups) {
    Rcpp::IntegerVector ids(groups.size());
    for (Eigen::Index j = 0; j < groups.size(); ++j) ids[j] = groups[j] + 1;
    return ids;
}

}  // namespace

SEXP tsolver_get_lambda(SEXP handle) {
    const auto& lars =
        asFamily<KAVRA_Solver>(handle, __func__, kLarsFamily);
    return Rcpp::wrap(lars.lambdaPath());
}

int tsolver_get_num_removals(SEXP handle) {
    return low32(
        removalCounts(handle, __func__).removals);
}

double tsolver_get_cycling_ratio(SEXP handle) {
    const Counts counts =
        removalCounts(handle, __func__);
    if (counts.additions == 0) return 0.0;
    return static_cast<double>(counts.removals) / static_cast<double>(counts.additions);
}

int tsolver_lars_get_kahan_refresh_interval(SEXP handle) {
    return low32(asFamily<KAVRA_Solver>(handle, __func__, kLarsFamily)
                     .kahanRefreshInterval());
}

// A value below 1 is handed on as 0, which the solver refuses with its
// warning; a negative int must not wrap to an enormous interval.
void tsolver_lars_set_kahan_refresh_interval(SEXP handle, SEXP n_argument) {
    TSolverRcpp& held = zelk::r_bindings::solverHandle(handle, __func__);
    const int n = zelk::r_bindings::integerArgument(n_argument, __func__, "n");
    auto& lars =
        asFamily<KAVRA_Solver>(held.solverForReading(), __func__, kLarsFamily);
    lars.setKahanRefreshInterval(n < 1 ? 0 : static_cast<std::uint64_t>(n));
}

double tsolver_tenet_get_alpha(SEXP handle) {
    return asFamily<TENET_Solver>(handle, __func__, "a solver of kind tenet").getAlpha();
}

double tsolver_tienet_get_lambda2(SEXP handle) {
    return asFamily<TIENET_Solver>(handle, __func__, "a solver of kind tienet")
        .lambda2();
}

int tsolver_tienet_get_num_groups(SEXP handle) {
    return low32(
        asFamily<TIENET_Solver>(handle, __func__, "a solver of kind tienet")
            .numGroups());
}

Rcpp::IntegerVector tsolver_tienet_get_groups(SEXP handle) {
    return oneBasedGroups(
        asFamily<TIENET_Solver>(handle, __func__, "a solver of kind tienet")
            .groups());
}

double tsolver_tienet_aug_get_lambda2(SEXP handle) {
    return asFamily<TIENETAug_Solver>(handle, __func__, "a solver of kind tienet_aug")
        .lambda2();
}

int tsolver_tienet_aug_get_num_groups(SEXP handle) {
    return low32(asFamily<TIENETAug_Solver>(handle, __func__, "a solver of kind tienet_aug")
                     .numGroups());
}

Rcpp::IntegerVector tsolver_tienet_aug_get_groups(SEXP handle) {
    return oneBasedGroups(
        asFamily<TIENETAug_Solver>(handle, __func__, "a solver of kind tienet_aug")
            .groups());
}

SEXP tsolver_tik_get_tikhonov_k(SEXP handle) {
    const auto& solver = asFamily<TIKNET_Solver>(handle, __func__, "a solver of kind tiknet");
    return Rcpp::wrap(solver.tikhonovK());
}

double tsolver_cd_get_lambda2(SEXP handle) { return asCd(handle, "tsolver_cd_get_lambda2").lambda2(); }

SEXP tsolver_cd_get_lambda(SEXP handle) { return Rcpp::wrap(asCd(handle, "tsolver_cd_get_lambda").lambdaPath()); }

bool tsolver_cd_is_certified_localization(SEXP handle) {
    return asCd(handle, "tsolver_cd_is_certified_localization").localizationMode() == 1;
}

bool tsolver_cd_is_certified_degraded(SEXP handle) {
    return asCd(handle, "tsolver_cd_is_certified_degraded").certifiedDegraded();
}

SEXP tsolver_cd_get_record_gaps(SEXP handle) {
    return Rcpp::wrap(asCd(handle, "tsolver_cd_get_record_gaps").recordGaps());
}

SEXP tsolver_cd_get_record_kkt_violations(SEXP handle) {
    return Rcpp::wrap(asCd(handle, "tsolver_cd_get_record_kkt_violations").recordKkt());
}

SEXP tsolver_cd_get_record_proving_point(SEXP handle) {
    const std::vector<std::uint8_t>& flags =
        asCd(handle, "tsolver_cd_get_record_proving_point").recordProvingPoint();
    return Rcpp::wrap(std::vector<bool>(flags.begin(), flags.end()));
}

// The violation is measured on X and D and may refresh the residual from
// them, so after a restore gave the caller's units back it is refused as a
// step would be.
double tsolver_cd_get_kkt_violation(SEXP handle, SEXP lambda) {
    TSolverRcpp& held = zelk::r_bindings::solverHandle(handle, __func__);
    // NaN asks for the solver's current level, so only the type is refused.
    const double level = zelk::r_bindings::singleNumber(
        lambda, [] { return std::string("tsolver_cd_get_kkt_violation: lambda must be a number or NaN."); });
    // No solve has a level below 0 or an infinite one to measure against, and
    // R's NA, a NaN of its own, is no request for the current one.
    if ((!std::isnan(level) || R_IsNA(level)) && !kPenaltyLevels.contains(level))
        throw std::invalid_argument(std::string(__func__) + ": lambda must be " + kPenaltyLevels.words() +
                                    "; NaN means the current one. Got: " +
                                    zelk::r_bindings::describeNumber(level) + ".");
    auto& solver = asFamily<TCDLASSO_Solver>(held.solverForStepping(__func__), __func__, kCdFamily);
    return solver.getKktViolation(level);
}

int tsolver_tcdienet_get_num_groups(SEXP handle) {
    return low32(
        asFamily<TCDIENET_Solver>(handle, __func__, "a solver of kind tcdienet")
            .numGroups());
}

// The solver keeps an id for every dummy column too; R is given the ids of
// the columns of X only (the columns below the dummy start).
Rcpp::IntegerVector tsolver_tcdienet_get_groups(SEXP handle) {
    const auto& solver =
        asFamily<TCDIENET_Solver>(handle, __func__, "a solver of kind tcdienet");
    const std::vector<std::int32_t>& group_of = solver.groupOf();
    Rcpp::IntegerVector ids(static_cast<R_xlen_t>(solver.dummyStart()));
    for (R_xlen_t j = 0; j < ids.size(); ++j) ids[j] = group_of[static_cast<std::size_t>(j)] + 1;
    return ids;
}

// Both classes with a Tikhonov matrix answer: the LARS net and the
// coordinate-descent net.
double tsolver_tik_get_lambda2(SEXP handle) {
    const TSolverRcpp::Solver& solver = readableSolver(handle, __func__);
    if (const auto* lars = dynamic_cast<const TIKNET_Solver*>(&solver)) return lars->lambda2();
    return asFamily<TCDTIKNET_Solver>(handle, __func__, "a solver of kind tiknet or tcdtiknet")
        .lambda2();
}

bool tsolver_tcdtiknet_is_folded(SEXP handle) {
    return asFamily<TCDTIKNET_Solver>(handle, __func__, "a solver of kind tcdtiknet")
        .folded();
}
