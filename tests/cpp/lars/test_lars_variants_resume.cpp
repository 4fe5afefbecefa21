// Continuing the paths of the lasso, stepwise and stagewise solvers: calls
// with growing dummy budgets follow one path, and a solver saved after any
// step (right after a sign-change drop included) and loaded again continues
// exactly as one that was never interrupted; the class section holds its
// fields in their fixed order and encoding; a file is read only by its own
// class; the lasso solver travels behind a KAVRA_Solver pointer under its
// registered name.
#include <gtest/gtest.h>

#include <cereal/archives/portable_binary.hpp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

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

// Checks that where a run is interrupted leaves no trace in the path a solver computes. Solvers
// are driven either by a dummy budget or, for a stop at an exact step, by lowering max_steps_
// through LarsProbe before executeStep and restoring it before the state is saved. Each saved
// state is loaded with the same matrices, run to the end and compared by expectSamePath with an
// uninterrupted run. The remaining tests rebuild the tail of a saved file byte by byte, try a file
// on the wrong class and send a solver through a base-class pointer.
void expectSamePath(const KAVRA_Solver& a, const KAVRA_Solver& b) {
    // A fatal failure leaves only this helper, and the caller goes on. It keeps the loop below
    // from reading past the end of b's steps when the two paths differ in length.
    ASSERT_EQ(a.numSteps(), b.numSteps());
    EXPECT_EQ(a.actions(), b.actions());
    // Levels, residual sums and coefficients are compared exactly, without a tolerance, so the two
    // runs must agree in every floating-point value and not merely come close.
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
    // The budget is a running total over the calls, not an increment: after the call with T = 3
    // the last dummy count must be 3, although only one dummy was still wanted when that call
    // began.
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
    // Kept aside because max_steps_ is overwritten below to cut each partial run short.
    const std::size_t step_limit = whole.max_steps_;
    whole.executeStep(0, false);

    std::size_t resumed_after_drop = 0;
    // The last step is left out, since a solver saved there would have nothing to continue. A path
    // of 12 steps is saved after steps 1 to 11.
    for (std::size_t k = 1; k < whole.numSteps(); ++k) {
        SCOPED_TRACE("saved after step " + std::to_string(k));
        LarsProbe<Solver> part(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
        // The cap stops the run after exactly k steps wherever the dummies happen to enter, so
        // states between two dummies are saved too.
        part.max_steps_ = k;
        part.executeStep(0, false);
        EXPECT_EQ(part.numSteps(), k);
        // The limit goes back before save, so that the artificial cut at k is not part of the
        // saved state and cannot stop the loaded solver.
        part.max_steps_ = step_limit;
        part.save(file);

        LarsProbe<Solver> loaded(Solver::load(file, f.data.Xm, f.data.Dm));
        // Read before executeStep, because the flag describes the step before the save and the
        // next step may change it.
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
    // Unlike the lower bound for the lasso, these counts are exact: no saved state of the stepwise
    // or stagewise path may carry a pending drop.
    EXPECT_EQ(resumeAfterEveryStep<TSTEPWISE_Solver>("lasso", file), 0u);
    EXPECT_EQ(resumeAfterEveryStep<TSTAGEWISE_Solver>("stagewise", file), 0u);
}

// Little-endian bytes of the class section, built field by field.
class LittleEndian {
public:
    // Picks the unsigned type of the same width and appends its bytes, lowest first, so
    // put(std::int32_t{1}) adds 01 00 00 00. It returns the object so that fields can be chained
    // in file order.
    template <class T>
    LittleEndian& put(T value) {
        using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                        std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
        // A two-byte value would fall through to the 64-bit type and is rejected here at compile
        // time.
        static_assert(sizeof(Bits) == sizeof(T));
        Bits bits;
        // Copying the bit pattern keeps a double's representation instead of converting its value
        // to an integer, and a negative int32 stays four bytes wide.
        std::memcpy(&bits, &value, sizeof(T));
        // Shifting the value instead of walking its memory gives the same byte order on any host.
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes_.push_back(static_cast<char>((static_cast<std::uint64_t>(bits) >> (8 * i)) & 0xFF));
        }
        return *this;
    }
    // Writes a 64-bit count and then the elements: three doubles take 8 + 24 = 32 bytes, and an
    // empty vector is just eight zero bytes.
    template <class T>
    LittleEndian& counted(const std::vector<T>& values) {
        put(static_cast<std::uint64_t>(values.size()));
        for (const T& v : values) put(v);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

TEST(LarsVariantsResume, ClassSectionFieldsInOrderAndBackAfterADrop) {
    ScratchTempDir scratch("lars_variants_fields");
    const std::string file = (scratch.path() / "lasso.bin").string();
    FixtureProblem f("lasso");
    LarsProbe<TLASSO_Solver> solver(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    const std::size_t step_limit = solver.max_steps_;
    // Stop right after the first step that removes a column.
    for (std::size_t k = 1; !solver.dropped_last_step_; ++k) {
        // Ends the test if the path never drops a column; without it the loop would have no other
        // way out.
        ASSERT_LT(k, step_limit);
        solver.max_steps_ = k;
        solver.executeStep(0, false);
    }
    solver.max_steps_ = step_limit;
    // The value 37 is set by hand so that it can be recognised both in the expected bytes and in
    // the loaded solver.
    solver.setKahanRefreshInterval(37);
    // With nothing dropped, the last field would shrink to a zero count and its elements would go
    // unchecked.
    ASSERT_FALSE(solver.just_dropped_.empty());
    ASSERT_GT(solver.numRemovals(), 0u);
    solver.save(file);

    LittleEndian expected;
    expected.put(std::int32_t{1}).counted(solver.lambda_path_);
    // Unlike a counted vector, kahan_comp_ has two 64-bit numbers ahead of its entries: its size
    // and a 1.
    expected.put(static_cast<std::uint64_t>(solver.kahan_comp_.size())).put(std::uint64_t{1});
    for (Eigen::Index i = 0; i < solver.kahan_comp_.size(); ++i) expected.put(solver.kahan_comp_[i]);
    expected.put(solver.equiangular_scale_).counted(solver.active_signs_);
    expected.put(std::uint64_t{37}).put(static_cast<std::uint64_t>(solver.numRemovals())).put(std::uint8_t{1});
    // Widened to 64 bits so that counted writes eight bytes for each index, whatever the element
    // type of just_dropped_.
    std::vector<std::uint64_t> dropped(solver.just_dropped_.begin(), solver.just_dropped_.end());
    expected.counted(dropped);

    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Must hold before the subtraction below, which is unsigned and would wrap around for a
    // shorter file.
    ASSERT_GT(bytes.size(), expected.bytes().size());
    // The class section closes the file, so only that many trailing bytes are compared; the part
    // in front of them is not looked at here.
    EXPECT_EQ(bytes.substr(bytes.size() - expected.bytes().size()), expected.bytes());

    LarsProbe<TLASSO_Solver> loaded(TLASSO_Solver::load(file, f.data.Xm, f.data.Dm));
    EXPECT_EQ(loaded.solverType(), SolverTypeLarsBased::TLASSO);
    EXPECT_EQ(loaded.lambda_path_, solver.lambda_path_);
    EXPECT_EQ(loaded.kahan_comp_, solver.kahan_comp_);
    EXPECT_EQ(loaded.equiangular_scale_, solver.equiangular_scale_);
    EXPECT_EQ(loaded.active_signs_, solver.active_signs_);
    EXPECT_EQ(loaded.kahanRefreshInterval(), 37u);
    EXPECT_EQ(loaded.numRemovals(), solver.numRemovals());
    EXPECT_TRUE(loaded.dropped_last_step_);
    EXPECT_EQ(loaded.just_dropped_, solver.just_dropped_);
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
    // The same file still loads in its own class, so the refusal above came from the kind and not
    // from a damaged file.
    EXPECT_EQ(TSTEPWISE_Solver::load(file, f.data.Xm, f.data.Dm).numSteps(), stepwise.numSteps());
}

TEST(LarsVariantsResume, LassoBehindAKavraPointerIsNamedAndComesBackAsItself) {
    FixtureProblem f("lasso");
    // The static type has to be the base class: only then does the archive take the polymorphic
    // route and write the name.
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
    // Reading through the archive supplies no matrices, unlike load, so they must be attached
    // before the solver can take another step.
    back->reconnect(f.data.Xm, f.data.Dm);
    back->executeStep(0, false);
    // The original finishes its path only now, after its bytes were taken, so both solvers
    // continue from the same point.
    solver->executeStep(0, false);
    expectSamePath(*back, *solver);
}

}  // namespace
}  // namespace zelk_test
