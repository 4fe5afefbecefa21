// The solver classes that R's routines tell apart, as ordered lists, and the
// one way they are told apart: the first class of a list that the held solver
// is an instance of (dynamic_cast), so a derived class must come before its
// base. A class joins a list by being named in it.
#pragma once

#include <type_traits>

#include "solvers/base/tsolver_base.h"
#include "solvers/afs/tafs_solver.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"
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

namespace zelk::r_bindings {

template <class... Classes>
struct SolverClassList {};

// The classes a state file is written and read as, most derived first within
// each family. A state file names no class: it is read as the class of the
// solver it is loaded into.
using PersistedSolverClasses = SolverClassList<tsolvers::ad::linear_model::lars_based::TSTAGEWISE_Solver,
                                               tsolvers::ad::linear_model::lars_based::TENETAug_Solver,
                                               tsolvers::ad::linear_model::lars_based::TIENETAug_Solver,
                                               tsolvers::ad::linear_model::lars_based::TIENET_Solver,
                                               tsolvers::ad::linear_model::lars_based::TIKNET_Solver,
                                               tsolvers::ad::linear_model::lars_based::TENET_Solver,
                                               tsolvers::ad::linear_model::lars_based::TLASSO_Solver,
                                               tsolvers::ad::linear_model::lars_based::TSTEPWISE_Solver,
                                               tsolvers::ad::linear_model::lars_based::KAVRA_Solver,
                                               tsolvers::ad::linear_model::omp_based::TACGP_Solver,
                                               tsolvers::ad::linear_model::omp_based::TGP_Solver,
                                               tsolvers::ad::linear_model::omp_based::TMP_Solver,
                                               tsolvers::ad::linear_model::omp_based::TOOLS_Solver,
                                               tsolvers::ad::linear_model::omp_based::TOMP_Solver,
                                               tsolvers::ad::linear_model::cd_based::TCDTIKNET_Solver,
                                               tsolvers::ad::linear_model::cd_based::TCDIENET_Solver,
                                               tsolvers::ad::linear_model::cd_based::TCDENET_Solver,
                                               tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver,
                                               tsolvers::ad::linear_model::omp_based::TNCGMP_Solver,
                                               tsolvers::ad::linear_model::afs_based::TAFS_Solver>;

// The LARS-family classes whose removal counter means something, in the order
// they are tested: TSTAGEWISE, TENET, TLASSO. A plain KAVRA_Solver keeps the
// counter but never removes a column.
using RemovalTrackingClasses = SolverClassList<tsolvers::ad::linear_model::lars_based::TSTAGEWISE_Solver,
                                               tsolvers::ad::linear_model::lars_based::TENET_Solver,
                                               tsolvers::ad::linear_model::lars_based::TLASSO_Solver>;

namespace detail {

template <class Class, class Solver, class Visit>
bool visitIf(Solver& solver, Visit& visit) {
    using Target = std::conditional_t<std::is_const_v<Solver>, const Class, Class>;
    auto* concrete = dynamic_cast<Target*>(&solver);
    if (concrete == nullptr) return false;
    visit(*concrete);
    return true;
}

}  // namespace detail

// Calls visit(concrete) with the solver cast to the first class of the list
// that it is an instance of, and returns true; returns false, without calling
// visit, when it is none of them. Solver may be const-qualified.
template <class Solver, class Visit, class... Classes>
bool visitAsFirstOf(Solver& solver, SolverClassList<Classes...>, Visit&& visit) {
    return (detail::visitIf<Classes>(solver, visit) || ...);
}

}  // namespace zelk::r_bindings
