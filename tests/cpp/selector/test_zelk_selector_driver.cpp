// The selection driver with scripted steps: the hooks that run experiments are
// replaced by a script of (L, T) -> statistics, so that the L-loop, the
// T-loop, the accumulators and the clean-up can be followed call by call.
#include "console_capture.h"
#include "selector_fixtures.h"
#include "solver_base/thrown_message.h"
#include "selectors/core/zelk_selector.h"
#include "solvers/base/buffer_registry.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using core::LLoopStrategy;
using core::ZelkControlParameter;
using core::ZelkSelector;
using Strategy = ZelkSelector::ExperimentStrategy;
using selector_fixtures::Inputs;
using zelk_test::thrownMessage;

namespace {

// One record per evaluateStep() call. The tests compare whole vectors of these with operator==, so
// a missing, extra, reordered or wrongly parameterised step fails the comparison.
struct Call {
    std::uint64_t L, T;
    bool warm;
    Strategy strategy;
    std::uint64_t layer, base;
    bool operator==(const Call& o) const {
        return L == o.L && T == o.T && warm == o.warm && strategy == o.strategy && layer == o.layer &&
               base == o.base;
    }
};

// Lives in the same namespace as Call so that gtest finds it by argument-dependent lookup and
// prints mismatching sequences readably instead of as raw bytes. The strategy is printed as its
// integer code.
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{L=" << c.L << " T=" << c.T << " warm=" << c.warm << " strategy=" << static_cast<int>(c.strategy)
              << " layer=" << c.layer << " base=" << c.base << "}";
}

// Every level's FDP estimate is `fdp_low(L, T)` except the top level's,
// `fdp_top(L, T)`. The first `ones(T)` predictors occur in every experiment,
// predictor p - 1 in 60 % of them, the rest in 10 %.
class ScriptedSelector : public ZelkSelector {
public:
    using ZelkSelector::ZelkSelector;

    // With the defaults both estimates are 0 for any step, so the FDP test never ends a loop. A
    // test that wants a loop to end on the target has to replace one of them.
    std::function<double(std::uint64_t, std::uint64_t)> fdp_low = [](std::uint64_t, std::uint64_t) { return 0.0; };
    std::function<double(std::uint64_t, std::uint64_t)> fdp_top = [](std::uint64_t, std::uint64_t) { return 0.0; };
    // The default adds one certain predictor per T, so successive rows of the accumulator differ
    // until phiAt() clips the count at p - 1.
    std::function<long(std::uint64_t)> ones = [](std::uint64_t T) { return static_cast<long>(T); };
    // Runs inside each step, after the call is logged and before the statistics are built. Tests
    // use it to look at the dummy storage while a selection is running, or to throw from a chosen
    // T.
    std::function<void(std::uint64_t)> before_step = [](std::uint64_t) {};
    // False leaves the real dummy preparation out, which is enough when a test looks just at the
    // loops. True is needed wherever stored blocks or a permutation base are checked.
    bool base_prepare = false;
    std::vector<Call> calls;
    // One context per L-loop step. The T-loop adds none, which is why this can be shorter than
    // `calls`.
    std::vector<LStepContext> prepared;
    int begun = 0;

    // Builds the scripted occurrences for one T, and the tests call it again to get the row they
    // expect in phiMat(). For p = 5, T = 3 with the default `ones` gives (1, 1, 1, 0.1, 0.6).
    Eigen::VectorXd phiAt(std::uint64_t T) const {
        Eigen::VectorXd phi = Eigen::VectorXd::Constant(static_cast<long>(p), 0.1);
        // Clipping to p - 1 keeps head() inside the vector and leaves the last entry for the 0.6.
        // With p = 5 and T = 10, four entries become 1 and not ten.
        phi.head(std::min<long>(ones(T), static_cast<long>(p) - 1)).setOnes();
        phi[static_cast<long>(p) - 1] = 0.6;
        return phi;
    }

protected:
    void onSelectBegin() override { ++begun; }
    void prepareDummiesForLStep(LStepContext& context) override {
        // The base runs first, so a context is recorded only once its preparation has succeeded.
        if (base_prepare) ZelkSelector::prepareDummiesForLStep(context);
        prepared.push_back(context);
    }
    // Replaces the experiments of one step. The arguments are logged before anything can throw, so
    // a failing step still appears in `calls`; the view is then filled from the script as a
    // function of L and T alone.
    StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start, Strategy strategy,
                          std::uint64_t seed_layer, std::uint64_t base_columns) override {
        calls.push_back({L, T, warm_start, strategy, seed_layer, base_columns});
        before_step(T);
        StepView view;
        view.phi_T = phiAt(T);
        view.fdp_hat = Eigen::VectorXd::Constant(voting_grid.size(), fdp_low(L, T));
        // Written after the constant fill so that the top level can differ from the others. This
        // lets a test steer the T-loop, which tests the top level, separately from the L-loop,
        // which tests the level at opt_point.
        view.fdp_hat[voting_grid.size() - 1] = fdp_top(L, T);
        view.results.relative_occurrences = view.phi_T;
        view.results.relative_occurrences_at_T = view.phi_T;
        // Deflation is left to the selector's own computePhiPrime(), fed with the scripted
        // occurrences. L here is the number of dummies, for example 200, and not the multiplier 4.
        view.phi_prime = computePhiPrime(view.results.relative_occurrences, view.phi_T, L);
        return view;
    }
};

// The data only has to be valid input, since the step statistics come from the script. y must be
// computed before X is moved into Inputs.
Inputs inputs(long n, long p) {
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(n, p, 21);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 2, 1.0, 22);
    return Inputs(std::move(X), std::move(y));
}

// Giving X back has two halves: the values return to the original scale, up to rounding, and the
// buffer's claim in the registry is released. The claim is looked up by data pointer, so it needs
// the very buffer the selector worked on.
void expectXBack(const Inputs& in) {
    EXPECT_LT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
    EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
}

}  // namespace

TEST(ZelkSelectorDriver, SkipLRunsOneStepWithAllDummies) {
    Inputs in = inputs(40, 50);
    ZelkControlParameter ctrl = selector_fixtures::control(4);
    ctrl.lloop_strategy = LLoopStrategy::SKIPL;
    ctrl.max_dummy_multiplier = 4;
    ScriptedSelector s(in.X, in.y, 0.1, ctrl, 3, false);
    s.base_prepare = true;
    // Step T = 1 passes the target of 0.1 and T = 2 fails it with 0.5, which ends the T-loop after
    // two calls.
    s.fdp_top = [](std::uint64_t, std::uint64_t T) { return T >= 2 ? 0.5 : 0.0; };
    std::vector<std::uint64_t> stored;
    // The count has to be sampled during the steps, because select() frees the blocks before it
    // returns.
    s.before_step = [&s, &stored](std::uint64_t) { stored.push_back(s.dummyGenerator().numStored()); };
    const ZelkSelector::SelectionResult r = s.select();

    ASSERT_EQ(s.prepared.size(), 1u);
    // The single step carries the largest multiplier itself, l = 4, and so 4 * 50 = 200 dummies.
    EXPECT_EQ(s.prepared[0].l, 4u);
    EXPECT_EQ(s.prepared[0].num_dummies, 200u);
    EXPECT_EQ(s.prepared[0].strategy, LLoopStrategy::SKIPL);
    // Both steps read the K blocks drawn once; the finished selector frees them.
    EXPECT_EQ(stored, (std::vector<std::uint64_t>{4, 4}));
    EXPECT_EQ(s.dummyGenerator().numStored(), 0u);
    // The T-loop reuses the stored dummies (base columns = L) and the kept solvers.
    EXPECT_EQ(s.calls, (std::vector<Call>{{200, 1, false, Strategy::STANDARD, 4, 0},
                                          {200, 2, true, Strategy::STANDARD, 4, 200}}));
    EXPECT_EQ(s.numDummies(), 200u);
    EXPECT_EQ(s.dummyMultiplierL(), 4u);
    // The step that failed the target is recorded as well, so T_stop is 2 and both matrices have
    // two rows.
    EXPECT_EQ(s.tStop(), 2u);
    EXPECT_EQ(s.phiMat().rows(), 2);
    EXPECT_EQ(s.fdpHatMat().rows(), 2);
    EXPECT_EQ(s.begun, 1);
    // Only row 0 is searched; the most predictors above a level qualifying for
    // the target are at 0.5 (the one at 0.6 joins the one at 1).
    EXPECT_EQ(r.voting_threshold, 0.5);
    // T_stop - 1 rows are searched: the last recorded step is the one that broke the target.
    EXPECT_EQ(r.R_mat.rows(), 1);
    EXPECT_EQ(r.T_stop, 2u);
    EXPECT_EQ(r.num_dummies, 200u);
    expectXBack(in);
    // X is free again: the next selector on it can be built.
    ScriptedSelector next(in.X, in.y, 0.1, ctrl, 3, false);
    // `s` is still in scope here, so the claim on X was released by select() and not by a
    // destructor.
    EXPECT_TRUE(next.isXNormalized());
}

// Pins the exact arguments of each step for five strategies on the same scripted path: L = 5, then
// L = 10, then T = 2 and T = 3 at L = 10.
TEST(ZelkSelectorDriver, StepArgumentsOfEveryStrategy) {
    // Two L-loop steps (the estimate at opt_point reaches the target at l = 2),
    // then a T-loop that records T = 2 and ends when T = 3 fails the top level.
    // Whether the strategy keeps dummy blocks in memory between its steps
    // (stored blocks or a permutation base), which the end of the selection
    // frees.
    struct Case {
        LLoopStrategy lloop;
        std::vector<Call> want;
        bool keeps_blocks;
    };
    const long p = 5;
    // The last two numbers of a call are the seed layer and the base columns. HCONCAT enters its
    // second L-step with the 5 columns of the first as base, while STANDARD moves to layer 2 with
    // base 0. In the T-loop both go warm with all 10 columns as base. The permutation and seeded
    // strategies stay cold, and name layer 2 there instead.
    const std::vector<Case> cases = {
        {LLoopStrategy::STANDARD,
         {{5, 1, false, Strategy::STANDARD, 1, 0}, {10, 1, false, Strategy::STANDARD, 2, 0},
          {10, 2, true, Strategy::STANDARD, 2, 10}, {10, 3, true, Strategy::STANDARD, 2, 10}},
         true},
        {LLoopStrategy::HCONCAT,
         {{5, 1, false, Strategy::STANDARD, 0, 0}, {10, 1, false, Strategy::STANDARD, 0, 5},
          {10, 2, true, Strategy::STANDARD, 0, 10}, {10, 3, true, Strategy::STANDARD, 0, 10}},
         true},
        {LLoopStrategy::PERMUTATION,
         {{5, 1, false, Strategy::PERMUTATION, 0, 0}, {10, 1, false, Strategy::PERMUTATION, 0, 0},
          {10, 2, false, Strategy::PERMUTATION, 2, 0}, {10, 3, false, Strategy::PERMUTATION, 2, 0}},
         true},
        {LLoopStrategy::PERMUTATION_SEEDED,
         {{5, 1, false, Strategy::PERMUTATION_SEEDED, 0, 0}, {10, 1, false, Strategy::PERMUTATION_SEEDED, 0, 0},
          {10, 2, false, Strategy::PERMUTATION_SEEDED, 2, 0}, {10, 3, false, Strategy::PERMUTATION_SEEDED, 2, 0}},
         false},
        {LLoopStrategy::SEEDED,
         {{5, 1, false, Strategy::SEEDED, 1, 0}, {10, 1, false, Strategy::SEEDED, 2, 0},
          {10, 2, false, Strategy::SEEDED, 2, 0}, {10, 3, false, Strategy::SEEDED, 2, 0}},
         false},
    };
    for (const Case& c : cases) {
        Inputs in = inputs(30, p);
        ZelkControlParameter ctrl = selector_fixtures::control(3);
        ctrl.lloop_strategy = c.lloop;
        ctrl.max_dummy_multiplier = 6;
        ScriptedSelector s(in.X, in.y, 0.2, ctrl, 3, false);
        s.base_prepare = true;
        // With a target of 0.2, L = 5 gives 0.5 and the L-loop goes on; L = 10 gives 0.1 and it
        // stops at l = 2.
        s.fdp_low = [p](std::uint64_t L, std::uint64_t) { return L == static_cast<std::uint64_t>(p) ? 0.5 : 0.1; };
        s.fdp_top = [](std::uint64_t, std::uint64_t T) { return T >= 3 ? 0.9 : 0.0; };
        // Accumulated over the steps with OR, so it tells whether blocks or a base were held at
        // any step. The checks after select() then show that they are gone.
        bool held = false;
        s.before_step = [&s, &held](std::uint64_t) {
            held = held || s.dummyGenerator().numStored() > 0 || s.dummyGenerator().hasBase();
        };
        s.select();
        EXPECT_EQ(held, c.keeps_blocks) << static_cast<int>(c.lloop);
        EXPECT_EQ(s.dummyGenerator().numStored(), 0u) << static_cast<int>(c.lloop);
        EXPECT_FALSE(s.dummyGenerator().hasBase()) << static_cast<int>(c.lloop);
        EXPECT_EQ(s.calls, c.want) << static_cast<int>(c.lloop);
        // Four steps ran but just two were prepared: the T-loop reuses the dummies of the last
        // L-step. The assertion also guards the indexing below.
        ASSERT_EQ(s.prepared.size(), 2u);
        for (std::uint64_t l = 1; l <= 2; ++l) {
            EXPECT_EQ(s.prepared[l - 1].l, l);
            EXPECT_EQ(s.prepared[l - 1].num_dummies, l * p);
            // The context carries the L-loop strategy as configured, whereas evaluateStep()
            // receives the experiment strategy derived from it. STANDARD and HCONCAT therefore
            // differ here but share Strategy::STANDARD in `calls`.
            EXPECT_EQ(s.prepared[l - 1].strategy, c.lloop);
        }
        EXPECT_EQ(s.dummyMultiplierL(), 2u);
        EXPECT_EQ(s.numDummies(), 10u);
        EXPECT_EQ(s.tStop(), 3u) << "the T that failed the test is the last recorded";
        EXPECT_EQ(s.phiMat().rows(), 3);
        // Row i holds T = i + 1.
        for (std::uint64_t T = 1; T <= 3; ++T)
            EXPECT_TRUE(s.phiMat().row(T - 1).transpose() == s.phiAt(T));
        expectXBack(in);
    }
}

// Covers both exits of the L-loop. Neither is an error: running out of multipliers keeps the last
// one, and the T-loop follows.
TEST(ZelkSelectorDriver, LLoopEndsAtTargetOrAtTheLargestMultiplier) {
    Inputs in = inputs(30, 6);
    ZelkControlParameter ctrl = selector_fixtures::control(3);
    ctrl.max_dummy_multiplier = 3;
    {
        ScriptedSelector s(in.X, in.y, 0.1, ctrl, 3, false);
        // Only the top level is bad. The level at opt_point stays at 0, so the L-loop accepts l =
        // 1, and the T-loop then finds the target already missed and takes no further step.
        s.fdp_top = [](std::uint64_t, std::uint64_t) { return 1.0; };
        s.select();
        EXPECT_EQ(s.calls.size(), 1u) << "the first step already meets the target";
        EXPECT_EQ(s.dummyMultiplierL(), 1u);
        EXPECT_EQ(s.numDummies(), 6u);
    }
    Inputs again = inputs(30, 6);
    ScriptedSelector s(again.X, again.y, 0.1, ctrl, 3, false);
    s.fdp_low = [](std::uint64_t, std::uint64_t) { return 0.4; };  // never reaches the target
    s.fdp_top = [](std::uint64_t, std::uint64_t T) { return T >= 2 ? 0.4 : 0.0; };
    s.select();
    EXPECT_EQ(s.dummyMultiplierL(), 3u);
    // The largest multiplier times p: 3 * 6 = 18 dummies.
    EXPECT_EQ(s.numDummies(), 18u);
    ASSERT_EQ(s.calls.size(), 4u) << "three L-steps, and the T-loop still runs";
    EXPECT_EQ(s.calls.back().L, 18u);
    EXPECT_EQ(s.calls.back().T, 2u);
}

TEST(ZelkSelectorDriver, TLoopLimitsAndAccumulatorGrowth) {
    // n = 9 caps T at ceil(4.5) = 5 although L = 100.
    {
        Inputs in = inputs(9, 100);
        ScriptedSelector s(in.X, in.y, 0.1, selector_fixtures::control(4), 3, true);
        s.ones = [](std::uint64_t T) { return static_cast<long>(2 * T); };
        console_capture::Capture capture;
        s.select();
        EXPECT_EQ(s.tStop(), 5u);
        EXPECT_EQ(s.phiMat().rows(), 5);
        // Third from the end, because the messages about the completed selection and the
        // denormalization follow it.
        EXPECT_EQ(capture.out()[capture.out().size() - 3],
                  "[Zelk Selector] T-loop converged at T_stop = 5 (reached max_T)\n\n\n");
    }
    // Without the cap the loop runs to L = 90 rows: the accumulators grow past
    // their first 20 rows (20, 40, 80, 90) and keep every row.
    Inputs in = inputs(30, 90);
    ZelkControlParameter ctrl = selector_fixtures::control(4);
    // With the cap on, n = 30 would end the loop at T = 15, before the accumulators had to grow
    // even once.
    ctrl.use_max_T_stop = false;
    ScriptedSelector s(in.X, in.y, 0.1, ctrl, 3, false);
    // Neighbouring rows get different counts (T = 49 gives 49, T = 50 gives 0, T = 51 gives 1), so
    // a row shifted or lost while growing shows up in the comparison below. The counts stay under
    // p - 1 = 89, so none is clipped.
    s.ones = [](std::uint64_t T) { return static_cast<long>(T % 50); };
    const ZelkSelector::SelectionResult r = s.select();
    EXPECT_EQ(s.tStop(), 90u);
    ASSERT_EQ(s.phiMat().rows(), 90);
    ASSERT_EQ(s.fdpHatMat().rows(), 90);
    for (std::uint64_t T = 1; T <= 90; ++T) EXPECT_TRUE(s.phiMat().row(T - 1).transpose() == s.phiAt(T)) << T;
    // A tolerance of 0 demands exact zeros, so a row left unfilled after growth would not pass as
    // merely small.
    EXPECT_TRUE(s.fdpHatMat().isZero(0.0));
    EXPECT_EQ(r.R_mat.rows(), 89) << "the last row is left out of the search";
}

TEST(ZelkSelectorDriver, StagnationStopsTheTLoop) {
    // R (predictors above the top level) grows from T = 1 to 2, then stays:
    // T = 3 is stagnant once, T = 4 twice, which stops the loop there.
    Inputs in = inputs(40, 12);
    ZelkControlParameter ctrl = selector_fixtures::control(4);
    ctrl.tloop_stagnation_stop = true;
    ctrl.tloop_stagnation_stop_set = true;
    ctrl.tloop_max_stagnant_steps = 2;
    ScriptedSelector s(in.X, in.y, 0.1, ctrl, 3, true);
    // R is 1 at T = 1 and 3 from T = 2 on. The predictor at 0.6 is not above the top level and
    // does not count, though it is selected at a lower threshold in the end, hence the four
    // variables in the final message.
    s.ones = [](std::uint64_t T) { return T >= 2 ? 3L : 1L; };
    console_capture::Capture capture;
    s.select();
    EXPECT_EQ(s.tStop(), 4u);
    EXPECT_EQ(s.phiMat().rows(), 4);
    const std::vector<std::string> want = {
        "[Zelk Selector] L-loop: Calibrating number of dummies...\n\n",
        "[Zelk Selector] Appended dummies: 12 | FDP_hat(T = 1) = 0\n\n",
        "[Zelk Selector] L-loop: converged with 12 dummies.\n\n\n",
        "[Zelk Selector] T-loop: Calibrating stopping threshold (T_stop)...\n\n",
        "[Zelk Selector] T =   2 | v* = 1, R = 3, FDP in [0, 0]\n\n",
        "[Zelk Selector] T =   3 | v* = 1, R = 3, FDP in [0, 0] (stagnant: 1)\n\n",
        "[Zelk Selector] T-loop EARLY STOP: Stagnation detected\n\n",
        "[Zelk Selector] T-loop converged at T_stop = 4 (early stop: stagnation)\n\n\n",
        "[Zelk Selector] Selection complete. Selected 4 variables.\n\n",
        "[Zelk Selector] Denormalizing X to original scale.\n\n\n",
    };
    // The entire output is compared, so any message added, dropped, reordered or split differently
    // in select() needs a change here. Step T = 4 prints the early stop instead of its own status
    // line.
    EXPECT_EQ(capture.out(), want);

    // The same steps without the stop run until the FDP test ends them.
    Inputs again = inputs(40, 12);
    // `ctrl` keeps its other stagnation settings, so the switch alone makes the difference to the
    // run above.
    ctrl.tloop_stagnation_stop = false;
    ScriptedSelector t(again.X, again.y, 0.1, ctrl, 3, false);
    t.ones = s.ones;
    // T = 7 comes before the other limits, ceil(40 / 2) = 20 and L = 12, so the FDP test is what
    // ends this loop.
    t.fdp_top = [](std::uint64_t, std::uint64_t T) { return T >= 7 ? 0.3 : 0.0; };
    t.select();
    EXPECT_EQ(t.tStop(), 7u);
}

TEST(ZelkSelectorDriver, FirstStepAboveTargetAtTheTopLevel) {
    Inputs in = inputs(30, 8);
    ScriptedSelector s(in.X, in.y, 0.1, selector_fixtures::control(20), 3, true);
    // 0.05 at opt_point meets the target of 0.1, so the L-loop is done at 8 dummies, while 0.3 at
    // the top level already fails it and the T-loop takes no step.
    s.fdp_low = [](std::uint64_t, std::uint64_t) { return 0.05; };
    s.fdp_top = [](std::uint64_t, std::uint64_t) { return 0.3; };
    console_capture::Capture capture;
    const ZelkSelector::SelectionResult r = s.select();
    EXPECT_EQ(s.optPoint(), 5u) << "0.75 on the grid of K = 20";
    // Eleven levels with 0.75 at index 5 match a grid from 0.5 to 1 in steps of 1/20.
    EXPECT_EQ(s.votingGrid().size(), 11);
    EXPECT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.tStop(), 1u);
    EXPECT_EQ(s.phiMat().rows(), 1);
    // The reported estimate is the one at opt_point, 0.05, and not the 0.3 of the top level.
    EXPECT_EQ(capture.out()[1], "[Zelk Selector] Appended dummies: 8 | FDP_hat(T = 1) = 0.05\n\n");
    EXPECT_EQ(capture.out()[4], "[Zelk Selector] T-loop converged at T_stop = 1 (FDP > target FDR)\n\n\n");
    // The stored result equals the returned one.
    EXPECT_EQ(r.voting_threshold, s.votingThreshold());
    EXPECT_TRUE(r.selected_var == s.selectedVar());
    EXPECT_TRUE(r.Phi_mat == s.phiMat());
    EXPECT_TRUE(r.FDP_hat_mat == s.fdpHatMat());
    EXPECT_TRUE(r.voting_grid == s.votingGrid());
    EXPECT_TRUE(r.phi_prime == s.phiPrime());
    // selectedIndices() is expected to hold the zero-based positions of the ones in selected_var,
    // in ascending order.
    std::vector<std::int64_t> want;
    for (long j = 0; j < r.selected_var.size(); ++j)
        if (r.selected_var[j] == 1) want.push_back(j);
    EXPECT_EQ(s.selectedIndices(), want);
    // Without this, two empty lists would also pass the comparison above.
    EXPECT_FALSE(want.empty());
}

TEST(ZelkSelectorDriver, AFirstStepAtTheStepLimitReachedMaxT) {
    // n = 2 caps T at ceil(1) = 1: the single recorded step is the limit, so
    // the loop reports the limit although the top level also fails the target.
    Inputs in = inputs(2, 8);
    ScriptedSelector s(in.X, in.y, 0.1, selector_fixtures::control(20), 3, true);
    s.fdp_top = [](std::uint64_t, std::uint64_t) { return 0.3; };
    console_capture::Capture capture;
    s.select();
    EXPECT_EQ(s.tStop(), 1u);
    EXPECT_EQ(s.calls.size(), 1u);
    // Stops the test here if messages are missing, since the next line indexes the fifth one.
    ASSERT_GE(capture.out().size(), 5u);
    EXPECT_EQ(capture.out()[4], "[Zelk Selector] T-loop converged at T_stop = 1 (reached max_T)\n\n\n");
}

TEST(ZelkSelectorDriver, OptPointBelowTheGrid) {
    Inputs in = inputs(30, 8);
    ZelkControlParameter ctrl = selector_fixtures::control(20);
    // 0.3 lies below the lowest level, so no grid point matches from below and the index falls
    // back to 0 instead of going out of range.
    ctrl.opt_threshold = 0.3;
    ScriptedSelector s(in.X, in.y, 0.1, ctrl, 3, false);
    s.select();
    EXPECT_EQ(s.optPoint(), 0u);
}

TEST(ZelkSelectorDriver, EveryFailureGivesXBack) {
    // A strategy code outside 0..5.
    {
        Inputs in = inputs(30, 8);
        ZelkControlParameter ctrl = selector_fixtures::control(3);
        ctrl.lloop_strategy = static_cast<LLoopStrategy>(-1);
        ScriptedSelector s(in.X, in.y, 0.1, ctrl, 3, false);
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { s.select(); }), "Invalid L-loop strategy.");
        expectXBack(in);
        // X has left the normalized state for good in this selector. That is why the second
        // select() below must refuse to run rather than work on unscaled data.
        EXPECT_FALSE(s.isXNormalized());
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { s.select(); }),
                  "ZelkSelector::select(): an earlier select() already gave X back; this selector can no "
                  "longer run, construct a new one.");
    }
    // A step that fails inside the T-loop.
    {
        Inputs in = inputs(30, 8);
        ScriptedSelector s(in.X, in.y, 0.1, selector_fixtures::control(3), 3, false);
        s.base_prepare = true;
        // The script is all zeros, so the L-loop ends at once and T = 3 is reached inside the
        // T-loop, with dummies stored and X still normalized.
        s.before_step = [](std::uint64_t T) {
            if (T == 3) throw std::runtime_error("experiment failed");
        };
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { s.select(); }), "experiment failed");
        expectXBack(in);
        EXPECT_EQ(s.dummyGenerator().numStored(), 0u) << "the failed selection's dummies are freed too";
        // Another selector may take X at once.
        ScriptedSelector next(in.X, in.y, 0.1, selector_fixtures::control(3), 3, false);
        // The failed selector is still alive at this point, so its select() released the claim
        // while the exception passed through.
        EXPECT_TRUE(next.isXNormalized());
    }
}

namespace {

// Overrides the last hook of select(), which gets the finished result and returns what the caller
// will see.
class Finalizing : public ScriptedSelector {
public:
    using ScriptedSelector::ScriptedSelector;

protected:
    SelectionResult finalizeSelectionResult(SelectionResult&& result) override {
        // A named rvalue reference is an lvalue, so this copies and leaves the argument as it was.
        SelectionResult changed(result);
        changed.voting_threshold = 0.42;
        return changed;
    }
};

}  // namespace

TEST(ZelkSelectorDriver, SelectReturnsWhatTheFinalHookGives) {
    Inputs in = inputs(30, 8);
    Finalizing s(in.X, in.y, 0.1, selector_fixtures::control(4), 3, false);
    const ZelkSelector::SelectionResult r = s.select();
    EXPECT_EQ(r.voting_threshold, 0.42);
    // The accessors read the result stored in the selector, so a change made in the hook reaches
    // the caller but not votingThreshold().
    EXPECT_NE(s.votingThreshold(), 0.42) << "the stored result is the one before the hook";
    expectXBack(in);
}
