/*
 * Builds a grouped selector from two control records, with the solver type settled by the grouped
 * one. The base constructor makes the views first, since build() dereferences them.
 */
#include "r_bindings/rzelk_gvs_selector.h"

#include <utility>

namespace {

namespace zelk_gvs = zelk::zelk_selector_methods::ad::zelk_gvs;
using zelk::zelk_selector_methods::ad::zelk_core::SolverTypeForZelk;

SolverTypeForZelk derivedSolverType(const zelk_gvs::ZelkGVSControlParameter& gvs, SolverTypeForZelk given) {
    if (gvs.gvs_type == zelk_gvs::GVSType::IEN)
        return zelk_gvs::isGroupRidgeSolver(given) ? given : SolverTypeForZelk::TIENET;
    return zelk_gvs::enetSolverType(gvs.en_solver);
}

}  // namespace

RZelkGVSSelector::RZelkGVSSelector(XView X, YView y, double tFDR, const ZelkGVSControlParameter& gvs,
                                   const ZelkControlParameter& core, int seed, bool verbose)
    : RZelkSelector(X, y) {
    ZelkGVSControlParameter record = gvs;
    record.zelk_ctrl = core;
    // Must follow the assignment of core, which would otherwise overwrite the derived type. It
    // reads core.solver_type, the caller's own choice.
    record.zelk_ctrl.solver_type = derivedSolverType(record, core.solver_type);
    build<ZelkGVSSelector>(tFDR, std::move(record), seed, verbose);
}
