// Continuing the paths of the lasso, stepwise and stagewise solvers: calls
// with growing dummy budgets follow one path, and a solver saved after any
// step (right after a sign-change drop included) and loaded again continues
// exactly as one that was never interrupted; a file is read only by its own
// class; the lasso solver travels behind a KAVRA_Solver pointer under its
// registered name.
#include <gtest/gtest.h>

#include <cereal/archives/portable_binary.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

#include "lars/kavra_probe.h"
#include "runner/runner_test_support.h"
#include "solver_base/thrown_message.h"
#include "solvers/lars/tlasso_solver.h"
#include "solvers/lars/tstagewise_solver.h"
#include "solvers/lars/tstepwise_solver.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TSTAGEWISE_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TSTEPWISE_Solver;

void expectSamePath(const KAVRA_Solver& a, const KAVRA_Solver& b) {
    ASSERT_EQ(a.numSteps(), b.numSteps());
    EXPECT_EQ(a.actions(), b.actions());
    EXPECT_EQ(a.lambdaPath(), b.lambdaPath());
    EXPECT_EQ(a.rssPath(), b.rssPath());
    EXPECT_EQ(a.dummiesPerStep(), b.dummiesPerStep());
    EXPECT_EQ(a.numRemovals(), b.numRemovals());
    const auto pa = a.getBetaPathSparse(), pb = b.getBetaPathSparse();
    for (std::size_t s = 0; s < pa.steps.size(); ++s) {
        EXPECT_EQ(pa.steps[s].indices, pb.steps[s].indices) << "step " << s;
        EXPECT_EQ(pa.steps[s].values, pb.steps[s].values) << "step " << s;
    }
}

// Calls with dummy budgets 1 to 4 end where one call with budget 4 ends.
template <class Solver>
void expectBudgetsContinueOnePath(const std::string& design) {
    FixtureProblem f(design);
    Solver stepped(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    Solver once(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    for (std::size_t T = 1; T <= 4; ++T) {
        stepped.executeStep(T, true);
        EXPECT_EQ(stepped.dummiesPerStep().back(), T) << "budget " << T;
    }
    once.executeStep(4, true);
    expectSamePath(stepped, once);
}

TEST(LarsVariantsResume, GrowingDummyBudgetsFollowOnePath) {
    expectBudgetsContinueOnePath<TLASSO_Solver>("lasso");
    expectBudgetsContinueOnePath<TSTEPWISE_Solver>("lasso");
    expectBudgetsContinueOnePath<TSTAGEWISE_Solver>("stagewise");
}

// Runs the solver on a reference design to every step k in turn, saves it
// there, loads it and lets it finish the path; returns how many of the loaded
// solvers had to begin with a drop-continuation step.
template <class Solver>
std::size_t resumeAfterEveryStep(const std::string& design, const std::string& file) {
    FixtureProblem f(design);
    LarsProbe<Solver> whole(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    const std::size_t step_limit = whole.max_steps_;
    whole.executeStep(0, false);

    std::size_t resumed_after_drop = 0;
    for (std::size_t k = 1; k < whole.numSteps(); ++k) {
        SCOPED_TRACE("saved after step " + std::to_string(k));
        LarsProbe<Solver> part(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
        part.max_steps_ = k;
        part.executeStep(0, false);
        EXPECT_EQ(part.numSteps(), k);
        part.max_steps_ = step_limit;
        part.save(file);

        LarsProbe<Solver> loaded(Solver::load(file, f.data.Xm, f.data.Dm));
        resumed_after_drop += loaded.dropped_last_step_ ? 1 : 0;
        loaded.executeStep(0, false);
        expectSamePath(loaded, whole);
    }
    return resumed_after_drop;
}

TEST(LarsVariantsResume, SavedAfterAnyStepContinuesAsIfNeverInterrupted) {
    ScratchTempDir scratch("lars_variants_resume");
    const std::string file = (scratch.path() / "state.bin").string();
    // Every sign-change step of the lasso path is followed by a resume that
    // starts with the held-over drop.
    EXPECT_GE(resumeAfterEveryStep<TLASSO_Solver>("lasso", file), 5u);
    EXPECT_EQ(resumeAfterEveryStep<TSTEPWISE_Solver>("lasso", file), 0u);
    EXPECT_EQ(resumeAfterEveryStep<TSTAGEWISE_Solver>("stagewise", file), 0u);
}

TEST(LarsVariantsResume, AFileIsReadOnlyByTheKindThatWroteIt) {
    ScratchTempDir scratch("lars_variants_kind");
    const std::string file = (scratch.path() / "stepwise.bin").string();
    FixtureProblem f("lasso");
    TSTEPWISE_Solver stepwise(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    stepwise.executeStep(2, true);
    stepwise.save(file);
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { TLASSO_Solver::load(file, f.data.Xm, f.data.Dm); }),
              "TLASSO::load: invalid saved state: the file holds a solver of kind 2 (TSTEPWISE), not "
              "TLASSO.");
    EXPECT_EQ(TSTEPWISE_Solver::load(file, f.data.Xm, f.data.Dm).numSteps(), stepwise.numSteps());
}

TEST(LarsVariantsResume, LassoBehindAKavraPointerIsNamedAndComesBackAsItself) {
    FixtureProblem f("lasso");
    std::unique_ptr<KAVRA_Solver> solver =
        std::make_unique<TLASSO_Solver>(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    solver->executeStep(2, true);

    std::ostringstream out(std::ios::binary);
    {
        cereal::PortableBinaryOutputArchive archive(out);
        archive(solver);
    }
    const std::string bytes = out.str();
    const std::string name = "zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver";
    const std::size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(name, at + 1), std::string::npos);

    std::unique_ptr<KAVRA_Solver> back;
    std::istringstream in(bytes, std::ios::binary);
    {
        cereal::PortableBinaryInputArchive archive(in);
        archive(back);
    }
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(typeid(*back), typeid(TLASSO_Solver));
    back->reconnect(f.data.Xm, f.data.Dm);
    back->executeStep(0, false);
    solver->executeStep(0, false);
    expectSamePath(*back, *solver);
}

}  // namespace
}  // namespace zelk_test
