#include "r_bindings/rzelk_gvs_selector.h"

#include <utility>

namespace {

namespace zelk_gvs = zelk::zelk_selector_methods::ad::zelk_gvs;
using zelk::zelk_selector_methods::ad::zelk_core::SolverTypeForZelk;

SolverTypeForZelk derivedSolverType(const zelk_gvs::ZelkGVSControlParameter& gvs, SolverTypeForZelk given) {
    if (gvs.gvs_type == zelk_gvs::GVSType::IEN) {
        const bool group_ridge = given == SolverTypeForZelk::TIENET || given == SolverTypeForZelk::TIENET_AUG ||
                                 given == SolverTypeForZelk::TCDIENET;
        return group_ridge ? given : SolverTypeForZelk::TIENET;
    }
    if (gvs.en_solver == zelk_gvs::ENSolverType::TENET_AUG) return SolverTypeForZelk::TENET_AUG;
    if (gvs.en_solver == zelk_gvs::ENSolverType::TCDENET) return SolverTypeForZelk::TCDENET;
    return SolverTypeForZelk::TENET;
}

}  // namespace

RZelkGVSSelector::RZelkGVSSelector(XView X, YView y, double tFDR, const ZelkGVSControlParameter& gvs,
                                   const ZelkControlParameter& core, int seed, bool verbose)
    : RZelkSelector(X, y) {
    ZelkGVSControlParameter record = gvs;
    record.zelk_ctrl = core;
    record.zelk_ctrl.solver_type = derivedSolverType(record, core.solver_type);
    build<ZelkGVSSelector>(tFDR, std::move(record), seed, verbose);
}
