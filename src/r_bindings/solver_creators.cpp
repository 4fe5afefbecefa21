// The creation routines of the path solvers: one entry per class R can create,
// which defines tsolver_<kind>_create over R's X and tsolver_<kind>_mmap_create
// over a memory-mapped X (both declared in zelk_routines.h). A class whose
// constructor takes a fifth argument passes its converter to createSolver and
// createSolverOverFile (solver_creation.h).
#include "zelk_routines.h"

#include "r_bindings/finite_data.h"
#include "r_bindings/solver_arguments.h"
#include "r_bindings/solver_creation.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"
#include "solvers/afs/tafs_solver.h"
#include "solvers/lars/kavra_solver.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tenetaug_solver.h"
#include "solvers/lars/tienet_solver.h"
#include "solvers/lars/tienetaug_solver.h"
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

namespace lars_based = zelk::tsolvers::ad::linear_model::lars_based;
namespace cd_based = zelk::tsolvers::ad::linear_model::cd_based;
namespace omp_based = zelk::tsolvers::ad::linear_model::omp_based;

// The augmented nets work on copies of their own and never change X or D.
template <>
struct zelk::r_bindings::TransformsCallerData<lars_based::TENETAug_Solver> {
    static bool under(const zelk::tsolvers::ad::SolverOptions&) { return false; }
};
template <>
struct zelk::r_bindings::TransformsCallerData<lars_based::TIENETAug_Solver> {
    static bool under(const zelk::tsolvers::ad::SolverOptions&) { return false; }
};
template <>
struct zelk::r_bindings::ViewsCallerData<lars_based::TENETAug_Solver> {
    static constexpr bool value = false;
};
template <>
struct zelk::r_bindings::ViewsCallerData<lars_based::TIENETAug_Solver> {
    static constexpr bool value = false;
};

namespace {

// The Tikhonov nets take their penalty matrix as the argument K. A stored
// entry that is not finite is named here as R indexes it; the solvers' own
// check counts from 0 and speaks of "the Tikhonov matrix".
Eigen::SparseMatrix<double> tikhonovK(SEXP K, const char* routine) {
    Eigen::SparseMatrix<double> penalty = zelk::r_bindings::as_tikhonov_k(K, routine, "K");
    zelk::r_bindings::requireFiniteSparse(penalty, routine, "K");
    return penalty;
}

}  // namespace

#define ZELK_SOLVER_CREATORS(kind, Solver)                                                        \
    Rcpp::XPtr<TSolverRcpp> tsolver_##kind##_create(SEXP X, SEXP D, SEXP y, SEXP options) { \
        return zelk::r_bindings::createSolver<Solver>(__func__, X, D, y, options);                         \
    }                                                                                                      \
    Rcpp::XPtr<TSolverRcpp> tsolver_##kind##_mmap_create(SEXP X, SEXP D, SEXP y,            \
                                                         SEXP options) {                                   \
        return zelk::r_bindings::createSolverOverFile<Solver>(__func__, X, D, y, options);                 \
    }

// The pair of a class whose constructor takes one more argument `arg`, of R
// type ArgType, between y and the options; converter(arg, routine) turns it
// into the constructor's argument, naming the routine in its refusals.
#define ZELK_SOLVER_CREATORS_WITH(kind, Solver, ArgType, arg, converter)                          \
    Rcpp::XPtr<TSolverRcpp> tsolver_##kind##_create(SEXP X, SEXP D, SEXP y, ArgType arg, \
                                                    SEXP options) {                               \
        return zelk::r_bindings::createSolver<Solver>(                                            \
            __func__, X, D, y, options, [&, routine = __func__] { return converter(arg, routine); });  \
    }                                                                                             \
    Rcpp::XPtr<TSolverRcpp> tsolver_##kind##_mmap_create(SEXP X, SEXP D, SEXP y,  \
                                                         ArgType arg, SEXP options) {             \
        return zelk::r_bindings::createSolverOverFile<Solver>(                                    \
            __func__, X, D, y, options, [&, routine = __func__] { return converter(arg, routine); });  \
    }

ZELK_SOLVER_CREATORS(lars, lars_based::KAVRA_Solver)
ZELK_SOLVER_CREATORS(tlasso, lars_based::TLASSO_Solver)
ZELK_SOLVER_CREATORS(tstepwise, lars_based::TSTEPWISE_Solver)
ZELK_SOLVER_CREATORS(tstagewise, lars_based::TSTAGEWISE_Solver)
ZELK_SOLVER_CREATORS(tenet, lars_based::TENET_Solver)
ZELK_SOLVER_CREATORS(tenet_aug, lars_based::TENETAug_Solver)
ZELK_SOLVER_CREATORS_WITH(tienet, lars_based::TIENET_Solver, SEXP, groups,
                          zelk::r_bindings::as_zero_based_groups)
ZELK_SOLVER_CREATORS_WITH(tienet_aug, lars_based::TIENETAug_Solver, SEXP, groups,
                          zelk::r_bindings::as_zero_based_groups)
ZELK_SOLVER_CREATORS_WITH(tiknet, lars_based::TIKNET_Solver, SEXP, K, tikhonovK)
ZELK_SOLVER_CREATORS(tcdlasso, cd_based::TCDLASSO_Solver)
ZELK_SOLVER_CREATORS(tcdenet, cd_based::TCDENET_Solver)
ZELK_SOLVER_CREATORS_WITH(tcdienet, cd_based::TCDIENET_Solver, SEXP, groups,
                          zelk::r_bindings::as_zero_based_groups)
ZELK_SOLVER_CREATORS_WITH(tcdtiknet, cd_based::TCDTIKNET_Solver, SEXP, K, tikhonovK)
ZELK_SOLVER_CREATORS(omp, omp_based::TOMP_Solver)
ZELK_SOLVER_CREATORS(tmp, omp_based::TMP_Solver)
ZELK_SOLVER_CREATORS(tools, omp_based::TOOLS_Solver)
ZELK_SOLVER_CREATORS(tgp, omp_based::TGP_Solver)
ZELK_SOLVER_CREATORS(tacgp, omp_based::TACGP_Solver)
ZELK_SOLVER_CREATORS(tncgmp, omp_based::TNCGMP_Solver)
ZELK_SOLVER_CREATORS(tafs, zelk::tsolvers::ad::linear_model::afs_based::TAFS_Solver)
