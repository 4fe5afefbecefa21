// The screening selector as a whole: what its construction refuses, the one
// pass against the core selector's first step on the same experiments, what
// the core getters report afterwards, and X given back on every exit.
#include "screen_test_support.h"

#include "selector/console_capture.h"
#include "utils/disk_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using screen_test::ScreenZelkControlParameter;
using screen_test::ScreenZelkMethod;
using screen_test::ScreenZelkSelector;
using screen_test::Selector;
namespace core = selector_fixtures::core;
using core::LLoopStrategy;
using selector_fixtures::Inputs;

namespace {

// Unscaled design and response that a test keeps to itself. Selectors work on an Inputs or
// Selector built from it, so several runs can start from the same numbers.
struct Data {
    Eigen::MatrixXd X;
    Eigen::VectorXd y;
};

// The response draws from seed + 1, so its random numbers do not start from the same seed as those
// of the design.
Data design(long n, long p, unsigned seed) {
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(n, p, seed);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 4, 1.0, seed + 1);
    return {X, y};
}

// Starts from the shared test settings and changes only the strategy. K is the number of
// experiments, so with the default of 10 each Phi entry is a multiple of 0.1.
ScreenZelkControlParameter withStrategy(LLoopStrategy strategy, std::uint64_t K = 10) {
    ScreenZelkControlParameter ctrl = screen_test::control(K);
    ctrl.zelk_ctrl.lloop_strategy = strategy;
    return ctrl;
}

// Whether X is back at its caller's values and free for a new selector.
void expectGivenBack(Inputs& in, const ScreenZelkControlParameter& ctrl) {
    // Scaling X and undoing it rounds, so the values are compared to a relative 1e-12 and not bit
    // for bit.
    EXPECT_LE(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
    // Building a selector is the probe for the claim on X. The temporary dies at the end of the
    // statement, so the caller can go on using the same Inputs.
    EXPECT_NO_THROW(ScreenZelkSelector(in.X, in.y, ctrl, 1, false));
}

// Passes only if select() throws a std::runtime_error with exactly this text. An exception of
// another type, such as std::invalid_argument, is not caught here and fails the test by escaping.
void expectRefused(Selector& s, const std::string& message) {
    try {
        s->select();
        ADD_FAILURE() << "select() ran";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace

TEST(ScreenSelector, ConstructionRefusesWhatOnePassCannotRunBeforeXChanges) {
    const std::string step_text =
        "ScreenZelkSelector: ci_grid_step must be finite and in [1e-6, 1] (the level loop takes about 1 / "
        "ci_grid_step steps). Got: ";
    const std::string strategy_text =
        "ScreenZelkSelector: lloop_strategy must be \"STANDARD\", \"SEEDED\", \"PERMUTATION\" or \"PERMUTATION_SEEDED\" "
        "(HCONCAT / SKIPL describe L-loop growth, which screening does not have: it runs a single pass at L = p, "
        "T = 1). Got: ";
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    struct Case {
        void (*edit)(ScreenZelkControlParameter&);
        std::string message;
    };
    const Case cases[] = {
        {[](ScreenZelkControlParameter& c) { c.zelk_ctrl.lloop_strategy = LLoopStrategy::SKIPL; }, strategy_text + "\"SKIPL\"."},
        {[](ScreenZelkControlParameter& c) { c.zelk_ctrl.lloop_strategy = LLoopStrategy::HCONCAT; }, strategy_text + "\"HCONCAT\"."},
        {[](ScreenZelkControlParameter& c) { c.ci_grid_step = 0.0; }, step_text + "0"},
        {[](ScreenZelkControlParameter& c) { c.ci_grid_step = -0.1; }, step_text + "-0.1"},
        {[](ScreenZelkControlParameter& c) { c.ci_grid_step = std::numeric_limits<double>::quiet_NaN(); }, step_text + "nan"},
        {[](ScreenZelkControlParameter& c) { c.ci_grid_step = 1e-9; }, step_text + "1e-09"},
        {[](ScreenZelkControlParameter& c) { c.ci_grid_step = 1.5; }, step_text + "1.5"},
        {[](ScreenZelkControlParameter& c) { c.ci_grid_step = std::numeric_limits<double>::infinity(); }, step_text + "inf"},
        {[](ScreenZelkControlParameter& c) { c.rho_thr_DA = -0.1; }, "ScreenZelkSelector: rho_thr_DA must be a number in [0, 1]. Got: -0.1."},
        {[](ScreenZelkControlParameter& c) { c.rho_thr_DA = std::numeric_limits<double>::quiet_NaN(); },
         "ScreenZelkSelector: rho_thr_DA must be a number in [0, 1]. Got: NaN."},
        {[](ScreenZelkControlParameter& c) { c.rho = std::numeric_limits<double>::infinity(); },
         "ScreenZelkSelector: rho must be a finite correlation, or exactly -2 to estimate it from X. Got: Inf"},
        {[](ScreenZelkControlParameter& c) { c.da_blocks = 0; }, "ScreenZelkSelector: da_blocks must be >= 1. Got: 0"},
        // The screening's own checks come before the core's.
        {[](ScreenZelkControlParameter& c) {
             // Two faults at once show the order of the checks: the message must be the one about
             // the step. The next case has K = 1 alone and so reaches the core's message.
             c.zelk_ctrl.K = 1;
             c.ci_grid_step = 0.0;
         },
         step_text + "0"},
        {[](ScreenZelkControlParameter& c) { c.zelk_ctrl.K = 1; }, "ZelkSelector: K must be a whole number of at least 2. Got: 1."},
    };
    Data d = design(30, 6, 1);
    for (const Case& c : cases) {
        // Fresh settings for each case, so that one edit cannot carry over and cause the refusal
        // expected of the next.
        ScreenZelkControlParameter ctrl = screen_test::control();
        c.edit(ctrl);
        Inputs in(d.X, d.y);
        try {
            ScreenZelkSelector s(in.X, in.y, ctrl, 1, false);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Refused before the core constructor scales X: every bit stays.
        EXPECT_TRUE(in.X_data == in.X_original) << c.message;
        // Uses valid settings, since those of the case would be refused again whatever the state
        // of X.
        expectGivenBack(in, screen_test::control());
    }
    // The ends of the step's range are accepted.
    Inputs in(d.X, d.y);
    // Both steps use the same Inputs, so the second construction also needs the first temporary to
    // have let go of X.
    for (const double step : {1e-6, 1.0}) {
        ScreenZelkControlParameter ctrl = screen_test::control();
        ctrl.ci_grid_step = step;
        EXPECT_NO_THROW(ScreenZelkSelector(in.X, in.y, ctrl, 1, false));
    }
}

// The reference is a core selector with the same settings, data and seed, and row 0 of its Phi is
// the step T = 1. The four strategies are those that the construction accepts. Results are
// compared with EXPECT_EQ, without a tolerance, because both sides should run the same
// experiments.
TEST(ScreenSelector, OnePassEqualsTheCoreSelectorsFirstStepAndSelectsAboveOneHalf) {
    const Data d = design(50, 25, 3);
    for (const LLoopStrategy strategy : {LLoopStrategy::STANDARD, LLoopStrategy::SEEDED, LLoopStrategy::PERMUTATION,
                                         LLoopStrategy::PERMUTATION_SEEDED}) {
        const ScreenZelkControlParameter ctrl = withStrategy(strategy);
        // The reference gets its own Inputs, because each selector scales the X it is given.
        Inputs core_in(d.X, d.y);
        core::ZelkControlParameter core_ctrl = ctrl.zelk_ctrl;
        // Holds the reference at L = p, the only size the screening runs. If it could add dummies,
        // its first row could come from a larger L and would no longer be comparable.
        core_ctrl.max_dummy_multiplier = 1;
        core::ZelkSelector reference(core_in.X, core_in.y, 0.1, core_ctrl, 7, false);
        reference.select();
        const Eigen::RowVectorXd first_step = reference.phiMat().row(0);

        Selector s(d.X, d.y, ctrl, 7);
        s->select();
        const int code = static_cast<int>(strategy);
        EXPECT_EQ(s->phiMat(), first_step) << "strategy " << code;
        const auto& result = s->getScreenResult();
        const Eigen::VectorXd phi = first_step.transpose();
        EXPECT_EQ(result.selected_var, (phi.array() > 0.5).cast<int>().matrix()) << "strategy " << code;
        std::vector<std::int64_t> above;
        for (Eigen::Index j = 0; j < phi.size(); ++j)
            if (phi[j] > 0.5) above.push_back(j);
        // The list is zero-based and ascending, as the loop above builds it.
        EXPECT_EQ(s->selectedIndices(), above);
        EXPECT_FALSE(above.empty());
        // The estimate is one over the number selected: four selected predictors would give 0.25.
        // The check before it rules out an empty selection, where the expected value would be
        // infinite.
        EXPECT_EQ(result.estimated_fdr, 1.0 / static_cast<double>(above.size()));
        // In the ordinary mode the fields for the confidence level and the correlation stay at
        // zero.
        EXPECT_FALSE(result.used_bootstrap);
        EXPECT_EQ(result.confidence_level, 0.0);
        EXPECT_EQ(result.estimated_correlation, 0.0);

        // What the core getters read afterwards.
        EXPECT_EQ(s->tStop(), 1u);
        // One dummy per predictor: multiplier 1 times p = 25.
        EXPECT_EQ(s->numDummies(), 25u);
        EXPECT_EQ(s->dummyMultiplierL(), 1u);
        EXPECT_EQ(s->votingThreshold(), 0.5);
        EXPECT_EQ(s->phiPrime(), phi);
        // The matrices are 1 by 1 because there is a single step T = 1 and a single voting
        // threshold, 0.5.
        EXPECT_EQ(s->rMat(), Eigen::MatrixXd::Constant(1, 1, static_cast<double>(above.size())));
        EXPECT_EQ(s->fdpHatMat(), Eigen::MatrixXd::Zero(1, 1));
        EXPECT_EQ(s->votingGrid(), reference.votingGrid());
        EXPECT_EQ(s->control().max_dummy_multiplier, 1u);

        // Mean coefficients: a predictor never active at the last step has
        // none; the pool holds the active dummies, at least one per path.
        for (Eigen::Index j = 0; j < phi.size(); ++j)
            if (phi[j] == 0.0) {
                EXPECT_EQ(result.beta_mat[j], 0.0);
            }
        EXPECT_EQ(result.beta_mat.size(), 25);
        EXPECT_GE(result.dummy_betas.size(), 10);
        // The bound is the machine epsilon of double. A coefficient at or below it in magnitude
        // does not count as active and must not enter the pool.
        EXPECT_GT(result.dummy_betas.cwiseAbs().minCoeff(), 2.220446049250313e-16);
        // Checked while the selector still exists, so it is select() that gives X back and not the
        // destructor.
        EXPECT_LE(selector_fixtures::maxRelativeDifference(s.in->X_data, s.in->X_original), 1e-12);
    }
}

TEST(ScreenSelector, APredictorAtExactlyOneHalfIsNotSelected) {
    // Two experiments: Phi is 0, 0.5 or 1.
    const Data d = design(40, 30, 5);
    Selector s(d.X, d.y, screen_test::control(2), 3);
    s->select();
    const Eigen::RowVectorXd phi = s->phiMat().row(0);
    // Without a predictor at exactly 0.5 the loop below would pass without testing the boundary,
    // so the test stops here.
    ASSERT_TRUE((phi.array() == 0.5).any());
    // With Phi limited to 0, 0.5 and 1, being above one half is the same as being equal to 1.
    for (Eigen::Index j = 0; j < phi.size(); ++j) EXPECT_EQ(s->selectedVar()[j], phi[j] == 1.0 ? 1 : 0);
}

// The bootstrap's means are sized when the selector is built, before the
// core centres and scales X, so that an impossible R_boot leaves every bit of
// X. Without the bootstrap the count is never used, and nothing is refused.
TEST(ScreenSelector, AnImpossibleResampleCountIsRefusedBeforeXIsScaled) {
    Data d = design(30, 6, 1);
    Inputs in(d.X, d.y);
    ScreenZelkControlParameter ctrl = screen_test::control();
    // 2^61 doubles of 8 bytes take 2^64 bytes, one more than the largest 64-bit count, so a plain
    // product would wrap to 0 and look affordable.
    ctrl.R_boot = std::uint64_t{1} << 61;
    EXPECT_NO_THROW(ScreenZelkSelector(in.X, in.y, ctrl, 1, false));
    ctrl.use_bootstrap_CI = true;
    // The accepted selector above has scaled X and given it back, which can change last bits. The
    // exact comparison at the end therefore needs this copy and not X_original.
    const Eigen::MatrixXd before = in.X_data;
    try {
        ScreenZelkSelector s(in.X, in.y, ctrl, 1, false);
        ADD_FAILURE() << "accepted R_boot = 2^61";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ScreenZelkSelector: R_boot = 2305843009213693952 needs more than 2^64 bytes of bootstrap means "
                  "(R_boot doubles), more than the " +
                      std::to_string(zelk::utils::physical_memory::physicalMemoryBytes()) +
                      " bytes of physical memory of this machine; lower R_boot.");
    }
    EXPECT_TRUE((in.X_data.array() == before.array()).all());
}

// Both selectors share data, settings and seed and differ only in use_bootstrap_CI. Equal
// coefficient pools show that the experiments are the same, so a difference in the selection comes
// from the rule alone.
TEST(ScreenSelector, TheBootstrapModeSelectsNoMoreThanTheOrdinaryRuleFromTheSameBatch) {
    const Data d = design(50, 25, 3);
    ScreenZelkControlParameter ctrl = screen_test::control(10);
    Selector ordinary(d.X, d.y, ctrl, 7);
    ordinary->select();
    ctrl.use_bootstrap_CI = true;
    Selector boot(d.X, d.y, ctrl, 7);
    boot->select();
    const auto& o = ordinary->getScreenResult();
    const auto& b = boot->getScreenResult();
    EXPECT_TRUE(b.used_bootstrap);
    EXPECT_EQ(b.dummy_betas, o.dummy_betas);
    EXPECT_EQ(b.beta_mat, o.beta_mat);
    EXPECT_LE((b.selected_var.array() != 0).count(), (o.selected_var.array() != 0).count());
    // The same pool and seed after the ordinary run give the same selection.
    const auto again = ordinary->applyBootstrapToOrdinaryResult(o);
    EXPECT_EQ(again.selected_var, b.selected_var);
    EXPECT_EQ(again.confidence_level, b.confidence_level);
    EXPECT_EQ(again.estimated_fdr, b.estimated_fdr);
    // The getter must report the bootstrap's selection, not the one of the ordinary rule.
    EXPECT_EQ(boot->selectedVar(), b.selected_var);
}

TEST(ScreenSelector, ProgressLinesNameTheModeAndTheMethod) {
    const Data d = design(30, 12, 9);
    ScreenZelkControlParameter ctrl = screen_test::control(4);
    ctrl.use_bootstrap_CI = true;
    ctrl.zelk_method = ScreenZelkMethod::ZELK_DA_AR1;
    // A given rho is used as it stands, which makes the printed value predictable; -2 would have
    // it estimated from X.
    ctrl.rho = 0.5;
    Selector s(d.X, d.y, ctrl, 2, true);
    // Starts after the construction, so only what select() prints is captured.
    console_capture::Capture capture;
    s->select();
    // Built after select() because the last line contains the number of selected variables.
    const std::vector<std::string> expected = {
        "[Zelk Selector] Starting Screen-Zelk [Confidence-Based, DA-AR1] (T=1, L=p=12)...\n\n",
        "[Zelk Selector] DA: rho = 0.500000\n\n",
        "[Zelk Selector] DA-AR1: window size \u03ba = 6\n\n",
        "[Zelk Selector] Screen-Zelk: selected " + std::to_string(s->selectedIndices().size()) + " variables.\n\n"};
    std::size_t next = 0;
    // Looks for the expected lines in order and lets other output stand between them. next moves
    // on only at a match, so it reaches 4 only if no line is missing or out of place.
    for (const std::string& line : capture.out())
        if (next < expected.size() && line == expected[next]) ++next;
    EXPECT_EQ(next, expected.size());
}

TEST(ScreenSelector, ASecondSelectAndASelectAfterRestoreAreRefused) {
    const Data d = design(30, 8, 11);
    Selector s(d.X, d.y, screen_test::control(4));
    s->select();
    expectRefused(s, "ZelkSelector::select(): an earlier select() already gave X back; this selector can no longer "
                     "run, construct a new one.");
    // The refused call must not have scaled X again.
    EXPECT_LE(selector_fixtures::maxRelativeDifference(s.in->X_data, s.in->X_original), 1e-12);

    Selector restored(d.X, d.y, screen_test::control(4));
    restored->restore();
    expectRefused(restored, "ZelkSelector::select(): restore() gave X back before select() ran; this selector can "
                            "no longer run, construct a new one.");
}

TEST(ScreenSelector, AFailingExperimentGivesXBackUnscaledAndUnclaimed) {
    // The path solver of a Tikhonov net needs the Tikhonov selector's matrix:
    // every experiment of a screening throws.
    const Data d = design(30, 8, 13);
    ScreenZelkControlParameter ctrl = screen_test::control(4);
    ctrl.zelk_ctrl.solver_type = core::SolverTypeForZelk::TIKNET;
    Inputs in(d.X, d.y);
    ScreenZelkSelector s(in.X, in.y, ctrl, 1, false);
    // Shows that the construction accepted the settings and really scaled X; otherwise finding X
    // unscaled at the end would prove nothing.
    EXPECT_GT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-3);
    try {
        s.select();
        ADD_FAILURE() << "the experiments ran";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("TIKNET needs a Tikhonov penalty matrix"), std::string::npos)
            << e.what();
    }
    // s is still in scope here, so the failed select() itself must have undone the scaling and
    // released X, without help from the destructor.
    expectGivenBack(in, screen_test::control(4));
}
