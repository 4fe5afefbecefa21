// The pursuit solvers behind the selector's solver codes (their dispatched
// runs are in the table of every served code): the shrunken stepwise takes the
// selector's rho, and whole selections agree whether the warm starts are kept
// in memory or in checkpoint files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pursuit/pursuit_probe.h"
#include "selector/selector_fixtures.h"
#include "selectors/core/solver_dispatch.h"
#include "selectors/core/zelk_selector.h"
#include "solvers/afs/tafs_solver.h"

namespace zelk_test {
namespace {

namespace sd = zelk::zelk_selector_methods::ad::utils::solver_dispatch;
namespace core = zelk::zelk_selector_methods::ad::zelk_core;
using sd::SolverConfig;
using sd::SolverTypeForZelk;
using zelk::tsolvers::ad::linear_model::afs_based::TAFS_Solver;

// The config names no rho, so the 0.3 read back has to come from the defaults or the dispatch
// itself. The dispatch hands its solver back through the warm slot, where the test can inspect the
// concrete class.
TEST(PursuitDispatch, ShrunkenStepwiseTakesTheSelectorsRho) {
    // Declared before the slot, so the maps the config points to are destroyed after the solver
    // left there.
    Problem data = Problem::random(30, 8, 8, 3);
    std::unique_ptr<sd::TSolver_Base> slot;
    SolverConfig config;
    config.X = &data.Xm;
    config.D = &data.Dm;
    config.y = &data.ym;
    config.warm_slot = &slot;
    sd::dispatchByType(SolverTypeForZelk::TAFS, config);
    // The cast gives null for an empty slot as well as for a solver of another class, so the
    // assertion below catches both.
    const auto* afs = dynamic_cast<const TAFS_Solver*>(slot.get());
    ASSERT_NE(afs, nullptr);
    EXPECT_EQ(afs->rho(), 0.3);
}

TEST(PursuitDispatch, SelectionsAgreeWithWarmStartsInMemoryAndInFiles) {
    // Declared outside the loops so that it outlives every selector built in them.
    ScratchTempDir scratch("pursuit_selection");
    struct Case {
        SolverTypeForZelk code;
        std::int32_t ncgmp_variant;
    };
    const Case cases[] = {{SolverTypeForZelk::TOMP, 0},   {SolverTypeForZelk::TMP, 0},
                          {SolverTypeForZelk::TOOLS, 0},  {SolverTypeForZelk::TGP, 0},
                          {SolverTypeForZelk::TACGP, 0},  {SolverTypeForZelk::TNCGMP, 0},
                          {SolverTypeForZelk::TNCGMP, 1}, {SolverTypeForZelk::TAFS, 0}};
    for (const Case& c : cases) {
        const SolverTypeForZelk code = c.code;
        // The variant is part of the trace because TNCGMP is listed twice, with 0 and 1.
        SCOPED_TRACE(sd::solverTypeName(code) + std::to_string(c.ncgmp_variant));
        std::vector<core::ZelkSelector::SelectionResult> results;
        std::vector<std::vector<std::int64_t>> selected;
        // The order fixes the indices below: entry 0 is the run in memory, entry 1 the run with
        // files.
        for (const bool files : {false, true}) {
            // X and y are moved into the inputs, so each pass builds them anew, from the same
            // arguments; only the memory mapping flag may differ between the passes.
            Eigen::MatrixXd X = selector_fixtures::gaussianDesign(80, 60, 51);
            Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 4, 1.5, 52);
            selector_fixtures::Inputs in(std::move(X), std::move(y));
            core::ZelkControlParameter ctrl = selector_fixtures::control(8);
            ctrl.solver_type = code;
            ctrl.ncgmp_variant = c.ncgmp_variant;
            ctrl.max_dummy_multiplier = 2;
            ctrl.use_memory_mapping = files;
            core::ZelkSelector selector(in.X, in.y, 0.2, ctrl, 17, false);
            results.push_back(selector.select());
            selected.push_back(selector.selectedIndices());
        }
        EXPECT_EQ(selected[0], selected[1]);
        // Two empty selections would also compare equal, so agreement alone would prove little.
        EXPECT_FALSE(selected[0].empty());
        // Compared entry by entry without a tolerance: the storage of the warm starts may not
        // change even the last bit.
        EXPECT_TRUE(results[0].Phi_mat == results[1].Phi_mat);
        EXPECT_EQ(results[0].T_stop, results[1].T_stop);
    }
}

}  // namespace
}  // namespace zelk_test
