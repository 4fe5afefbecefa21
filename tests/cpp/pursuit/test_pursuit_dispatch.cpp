// The pursuit solvers behind the selector's solver codes: a dispatched run,
// fresh, kept or resumed from its checkpoint, is the run of the class built
// from the same options; and whole selections with them agree whether the
// warm starts are kept in memory or in checkpoint files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pursuit/pursuit_probe.h"
#include "selector/selector_fixtures.h"
#include "selectors/core/solver_dispatch.h"
#include "selectors/core/zelk_selector.h"
#include "solvers/afs/tafs_solver.h"
#include "solvers/pursuit/tncgmp_solver.h"

namespace zelk_test {
namespace {

namespace sd = zelk::zelk_selector_methods::ad::utils::solver_dispatch;
namespace core = zelk::zelk_selector_methods::ad::zelk_core;
using sd::SolverConfig;
using sd::SolverTypeForZelk;
using zelk::tsolvers::ad::SparseBetaPath;
using zelk::tsolvers::ad::linear_model::afs_based::TAFS_Solver;
using zelk::tsolvers::ad::linear_model::omp_based::TNCGMP_Solver;

void expectIdenticalPaths(const SparseBetaPath& a, const SparseBetaPath& b) {
    ASSERT_EQ(a.total_columns, b.total_columns);
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (std::size_t s = 0; s < a.steps.size(); ++s) {
        EXPECT_EQ(a.steps[s].indices, b.steps[s].indices) << s;
        EXPECT_EQ(a.steps[s].values, b.steps[s].values) << s;
    }
}

template <class Solver>
void expectDispatchedRunsOfTheClass(SolverTypeForZelk code, const char* label, const ScratchTempDir& scratch,
                                    std::int32_t ncgmp_variant = 0) {
    SCOPED_TRACE(label);
    EXPECT_EQ(sd::solverTypeName(code), std::string(label).substr(0, sd::solverTypeName(code).size()));
    Problem data(normalisedGaussian(50, 15, 41), normalisedGaussian(50, 15, 42), Eigen::VectorXd::Zero(50));
    data.y = sparseResponse(data.X, 43);
    const std::string file = (scratch.path() / (std::string(label) + ".bin")).string();
    const auto config = [&](std::uint64_t T) {
        SolverConfig c;
        c.X = &data.Xm;
        c.D = &data.Dm;
        c.y = &data.ym;
        c.precentered = true;
        c.T_stop = T;
        c.tie_seed = 5;
        c.hyperparameters.tol = 1e-12;
        c.hyperparameters.ncgmp_variant = ncgmp_variant;
        return c;
    };
    // The reference: the class built with the options of the dispatch.
    const auto direct = [&](std::uint64_t T) {
        Solver solver(data.Xm, data.Dm, data.ym, sd::toSolverOptions(config(T)));
        solver.executeStep(T, true);
        return solver.getBetaPathSparse();
    };

    std::unique_ptr<sd::TSolver_Base> slot;
    SolverConfig fresh = config(2);
    fresh.checkpoint_path = file;
    fresh.warm_slot = &slot;
    expectIdenticalPaths(sd::dispatchByType(code, fresh), direct(2));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->solverTypeToString(), label);

    SolverConfig kept = config(4);
    kept.warm_solver = slot.get();
    expectIdenticalPaths(sd::dispatchByType(code, kept), direct(4));

    SolverConfig resumed = config(4);
    resumed.resume_from_checkpoint = true;
    resumed.checkpoint_path = file;
    expectIdenticalPaths(sd::dispatchByType(code, resumed), direct(4));
}

TEST(PursuitDispatch, CodesRunTheirClassesFreshKeptAndResumed) {
    ScratchTempDir scratch("pursuit_dispatch");
    expectDispatchedRunsOfTheClass<TOMP_Solver>(SolverTypeForZelk::TOMP, "TOMP", scratch);
    expectDispatchedRunsOfTheClass<TMP_Solver>(SolverTypeForZelk::TMP, "TMP", scratch);
    expectDispatchedRunsOfTheClass<TOOLS_Solver>(SolverTypeForZelk::TOOLS, "TOOLS", scratch);
    expectDispatchedRunsOfTheClass<TGP_Solver>(SolverTypeForZelk::TGP, "TGP", scratch);
    expectDispatchedRunsOfTheClass<TACGP_Solver>(SolverTypeForZelk::TACGP, "TACGP", scratch);
    expectDispatchedRunsOfTheClass<TNCGMP_Solver>(SolverTypeForZelk::TNCGMP, "TNCGMP_LineSearch", scratch, 0);
    expectDispatchedRunsOfTheClass<TNCGMP_Solver>(SolverTypeForZelk::TNCGMP, "TNCGMP_FullyCorrective", scratch, 1);
    expectDispatchedRunsOfTheClass<TAFS_Solver>(SolverTypeForZelk::TAFS, "TAFS", scratch);
}

TEST(PursuitDispatch, ShrunkenStepwiseTakesTheSelectorsRho) {
    Problem data = Problem::random(30, 8, 8, 3);
    std::unique_ptr<sd::TSolver_Base> slot;
    SolverConfig config;
    config.X = &data.Xm;
    config.D = &data.Dm;
    config.y = &data.ym;
    config.warm_slot = &slot;
    sd::dispatchByType(SolverTypeForZelk::TAFS, config);
    const auto* afs = dynamic_cast<const TAFS_Solver*>(slot.get());
    ASSERT_NE(afs, nullptr);
    EXPECT_EQ(afs->rho(), 0.3);
}

TEST(PursuitDispatch, SelectionsAgreeWithWarmStartsInMemoryAndInFiles) {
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
        SCOPED_TRACE(sd::solverTypeName(code) + std::to_string(c.ncgmp_variant));
        std::vector<core::ZelkSelector::SelectionResult> results;
        std::vector<std::vector<std::int64_t>> selected;
        for (const bool files : {false, true}) {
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
        EXPECT_FALSE(selected[0].empty());
        EXPECT_TRUE(results[0].Phi_mat == results[1].Phi_mat);
        EXPECT_EQ(results[0].T_stop, results[1].T_stop);
    }
}

}  // namespace
}  // namespace zelk_test
