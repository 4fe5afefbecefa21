/*
 * Turns a runtime solver code into a call of dispatchSolver for one concrete class, and translates
 * a run's knobs into what a solver takes. dispatchByType refuses the runs it cannot serve, then
 * goes through dispatchCode and the SolverClass table to the template in the header. There a new
 * solver gets its options from toSolverOptions and setCdOptions, while a kept or resumed one gets
 * applyRunSettings instead, and a resumed coordinate-descent solver applyCdKnobs as well.
 */
#include "selectors/core/solver_dispatch.h"

#include <array>
#include <type_traits>

#include "solvers/afs/tafs_solver.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"
#include "solvers/lars/kavra_solver.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tenetaug_solver.h"
#include "solvers/lars/tiknet_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "solvers/lars/tstagewise_solver.h"
#include "solvers/lars/tstepwise_solver.h"
#include "solvers/pursuit/tacgp_solver.h"
#include "solvers/pursuit/tgp_solver.h"
#include "solvers/pursuit/tmp_solver.h"
#include "solvers/pursuit/tncgmp_solver.h"
#include "solvers/pursuit/tomp_solver.h"
#include "solvers/pursuit/tools_solver.h"

namespace zelk::zelk_selector_methods::ad::utils::solver_dispatch {

namespace {

namespace lars = zelk::tsolvers::ad::linear_model::lars_based;
namespace cd = zelk::tsolvers::ad::linear_model::cd_based;
namespace pursuit = zelk::tsolvers::ad::linear_model::omp_based;

// The control list's name of each code, in code order.
constexpr std::array<const char*, 20> kSolverNames{
    "KAVRA",    "TLASSO",    "TENET",     "TENET_AUG", "TIENET",
    "TIENET_AUG", "TIKNET",  "TSTEPWISE", "TSTAGEWISE", "TCDLASSO",
    "TCDENET",  "TCDIENET",  "TCDTIKNET", "TOMP",      "TGP",
    "TACGP",    "TMP",       "TNCGMP",    "TOOLS",     "TAFS",
};

// The class that serves a code; adding a solver class to the dispatch is one
// entry here.
template <SolverTypeForZelk Code>
struct SolverClass {};
// The specialisations match on the enumerator, so their order is free, unlike that of
// kSolverNames, which is indexed by the code's number.
template <>
struct SolverClass<SolverTypeForZelk::KAVRA> {
    using type = lars::KAVRA_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TLASSO> {
    using type = lars::TLASSO_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TENET> {
    using type = lars::TENET_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TENET_AUG> {
    using type = lars::TENETAug_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TIKNET> {
    using type = lars::TIKNET_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TSTEPWISE> {
    using type = lars::TSTEPWISE_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TSTAGEWISE> {
    using type = lars::TSTAGEWISE_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TCDLASSO> {
    using type = cd::TCDLASSO_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TCDENET> {
    using type = cd::TCDENET_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TCDIENET> {
    using type = cd::TCDIENET_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TCDTIKNET> {
    using type = cd::TCDTIKNET_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TOMP> {
    using type = pursuit::TOMP_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TGP> {
    using type = pursuit::TGP_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TACGP> {
    using type = pursuit::TACGP_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TMP> {
    using type = pursuit::TMP_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TNCGMP> {
    using type = pursuit::TNCGMP_Solver;
};
template <>
struct SolverClass<SolverTypeForZelk::TOOLS> {
    using type = pursuit::TOOLS_Solver;
};

template <>
struct SolverClass<SolverTypeForZelk::TAFS> {
    using type = zelk::tsolvers::ad::linear_model::afs_based::TAFS_Solver;
};

template <SolverTypeForZelk Code>
SparseBetaPath dispatchCode(const SolverConfig& config) {
    // The primary SolverClass has no member type, so naming a code without a specialisation, such
    // as TIENET, fails to compile here instead of failing at run time.
    return dispatchSolver<typename SolverClass<Code>::type>(config);
}

// [[noreturn]] lets the refusing cases of dispatchByType end without a break, and that non-void
// function end without a return.
[[noreturn]] void refuse(const char* message) {
    throw std::invalid_argument(message);
}

}  // namespace

// The enum can hold any 32-bit value, so the range is tested before the array is indexed: 6 gives
// "TIKNET", while -1 and 20 give "UNKNOWN".
std::string solverTypeName(SolverTypeForZelk type) {
    const auto code = static_cast<std::int32_t>(type);
    if (code < 0 || code >= static_cast<std::int32_t>(kSolverNames.size())) return "UNKNOWN";
    return kSolverNames[static_cast<std::size_t>(code)];
}

// dispatchCode needs its code as a constant, so the switch is where the runtime value becomes a
// compile-time one. The checks run before dispatchSolver looks at warm_solver or the checkpoint,
// so they bind kept and resumed runs as well as new ones.
SparseBetaPath dispatchByType(SolverTypeForZelk type, const SolverConfig& config) {
    using S = SolverTypeForZelk;
    switch (type) {
        case S::KAVRA: return dispatchCode<S::KAVRA>(config);
        case S::TLASSO: return dispatchCode<S::TLASSO>(config);
        case S::TENET: return dispatchCode<S::TENET>(config);
        case S::TENET_AUG: return dispatchCode<S::TENET_AUG>(config);
        // Neither this code nor TIENET_AUG has a SolverClass entry, so both are refused whatever
        // the config holds.
        case S::TIENET:
            refuse("zelk_solver_dispatch: TIENET needs a group assignment; use the grouped selector "
                   "(zelk_gvs_create) with gvs_type = \"IEN\".");
        case S::TIENET_AUG:
            refuse("zelk_solver_dispatch: TIENET_AUG needs a group assignment; use the grouped selector "
                   "(zelk_gvs_create) with gvs_type = \"IEN\".");
        case S::TIKNET:
            // The recipe of TIKNET tests the matrix too, but only when a solver is built; a reuse
            // or resume through this function meets the test only here.
            if (config.tikhonov_K == nullptr) {
                refuse("zelk_solver_dispatch: TIKNET needs a Tikhonov penalty matrix; use the Tikhonov selector "
                       "(zelk_tikhonov_create).");
            }
            return dispatchCode<S::TIKNET>(config);
        case S::TSTEPWISE: return dispatchCode<S::TSTEPWISE>(config);
        case S::TSTAGEWISE: return dispatchCode<S::TSTAGEWISE>(config);
        case S::TCDLASSO: return dispatchCode<S::TCDLASSO>(config);
        case S::TCDENET: return dispatchCode<S::TCDENET>(config);
        case S::TCDIENET:
            // Only the flag is tested, not tikhonov_groups: a run that gives groups or a matrix
            // but leaves the flag false is refused.
            if (!config.tikhonov_group_centering) {
                refuse("zelk_solver_dispatch: TCDIENET needs a group assignment; use the grouped selector "
                       "(zelk_gvs_create) with gvs_type = \"IEN\", or the Tikhonov selector (zelk_tikhonov_create) "
                       "with penalty_structure = \"GROUP_CENTERING\"; for a Tikhonov penalty matrix of your own, "
                       "TCDTIKNET.");
            }
            return dispatchCode<S::TCDIENET>(config);
        case S::TCDTIKNET:
            // Group centering is served by the IEN class, whether or not a K is given.
            if (config.tikhonov_group_centering) return dispatchCode<S::TCDIENET>(config);
            // This test must stay below the group-centering one; above it, a centred run that
            // gives groups but no K would be refused.
            if (config.tikhonov_K == nullptr) {
                refuse("zelk_solver_dispatch: TCDTIKNET needs a Tikhonov penalty matrix; use the Tikhonov selector "
                       "(zelk_tikhonov_create).");
            }
            return dispatchCode<S::TCDTIKNET>(config);
        case S::TOMP: return dispatchCode<S::TOMP>(config);
        case S::TGP: return dispatchCode<S::TGP>(config);
        case S::TACGP: return dispatchCode<S::TACGP>(config);
        case S::TMP: return dispatchCode<S::TMP>(config);
        case S::TNCGMP: return dispatchCode<S::TNCGMP>(config);
        case S::TOOLS: return dispatchCode<S::TOOLS>(config);
        case S::TAFS: return dispatchCode<S::TAFS>(config);
    }
    // Reached only by a value that is none of the enumerators, such as 20, since each case above
    // returns or throws. Leaving out a default label lets compilers that warn about unhandled
    // enumerators point to a newly added code.
    refuse("zelk_solver_dispatch: unsupported SolverTypeForZelk");
}

// These options matter only while a solver is built: a later change of lambda2 or normalize in the
// config does not reach a kept solver, because applyRunSettings passes on just the tolerance, the
// tie settings and the thread count.
SolverOptions toSolverOptions(const SolverConfig& config) {
    const SolverHyperparameters& hp = config.hyperparameters;
    SolverOptions options;
    options.normalize = config.normalize;
    options.intercept = config.intercept;
    options.precentered = config.precentered;
    options.verbose = config.verbose;
    // The cast carries the number over unchanged, so the config's numbering has to agree with that
    // of the solvers' enum.
    options.scaling_mode =
        static_cast<zelk::tsolvers::ad::solver_utils::preprocessing::ScalingMode>(config.scaling_mode);
    options.n_threads = config.n_threads;
    options.tol = hp.tol;
    options.tie_seed = config.tie_seed;
    options.exch_tie_alpha = hp.exch_tie_alpha;
    options.exch_tie_floor = hp.exch_tie_floor;
    options.lambda2 = hp.lambda2;
    options.rho_afs = hp.rho_afs;
    options.ncgmp_variant = hp.ncgmp_variant;
    options.tenet_aug_use_lars = hp.tenet_aug_use_lars;
    options.kappa_dummy = 1.0;
    options.fold_dummies = config.tikhonov_fold_dummies;
    options.group_penalty = 1;  // CENTERING
    setCdOptions(options, hp);
    return options;
}

void setCdOptions(SolverOptions& options, const SolverHyperparameters& hp) {
    // The record's own default of 1e-6 is positive and passes through; 0.001 is used only for
    // zero, a negative value or NaN.
    options.cd_lambda_rel_tol = hp.cd_lambda_rel_tol > 0.0 ? hp.cd_lambda_rel_tol : 0.001;
    // One tolerance alone is dropped: certify = 1e-12 with probe = -1 yields the default pair
    // 1e-10 and 1e-8, so a caller's value is never paired with a default.
    const bool both_tolerances = hp.cd_tol_certify > 0.0 && hp.cd_tol_probe > 0.0;
    options.cd_tol_certify = both_tolerances ? hp.cd_tol_certify : 1e-10;
    options.cd_tol_probe = both_tolerances ? hp.cd_tol_probe : 1e-8;
    options.cd_gram_cap = hp.cd_gram_cap != 0 ? hp.cd_gram_cap : 400;
    options.cd_max_sweeps = hp.cd_max_sweeps != 0 ? hp.cd_max_sweeps : 2000;
    options.cd_certified_localization = hp.cd_certified_localization;
}

void applyRunSettings(TSolver_Base& solver, const SolverConfig& config) {
    const SolverHyperparameters& hp = config.hyperparameters;
    solver.setTolerance(hp.tol);
    // The comparison is false for NaN as well, so a NaN weight also becomes 0.
    solver.setExchangeableTie(hp.exch_tie_alpha > 0.0 ? hp.exch_tie_alpha : 0.0, hp.exch_tie_floor);
    solver.setNumThreads(config.n_threads);
}

// Unlike setCdOptions, this puts no default in place of a marker: a cd_gram_cap of 0 gives 400
// there, but here the setter is skipped and the solver keeps its cap. dispatchSolver calls it
// after load and before executeStep, so the continued path already runs with these knobs.
void applyCdKnobs(cd::TCDLASSO_Solver& solver, const SolverHyperparameters& hp) {
    // A record left at its default still overrides the restored value, since 1e-6 is positive;
    // only a value <= 0 keeps it.
    if (hp.cd_lambda_rel_tol > 0.0) solver.setLambdaRelTol(hp.cd_lambda_rel_tol);
    if (hp.cd_tol_certify > 0.0 && hp.cd_tol_probe > 0.0) {
        solver.setCdTolerances(hp.cd_tol_certify, hp.cd_tol_probe);
    }
    if (hp.cd_gram_cap != 0) solver.setGramCap(static_cast<std::size_t>(hp.cd_gram_cap));
    if (hp.cd_max_sweeps != 0) solver.setMaxSweeps(static_cast<std::size_t>(hp.cd_max_sweeps));
    solver.setLocalizationMode(hp.cd_certified_localization ? 1 : 0);
}

}  // namespace zelk::zelk_selector_methods::ad::utils::solver_dispatch
