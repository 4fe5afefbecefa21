/*
 * Checks what constructing and destroying a ZelkSelector does to the caller's matrix, with no test
 * running a selection to completion. The constructor validates its arguments, claims X in a buffer
 * registry, normalises X in place and keeps its own centred and scaled y; the destructor or
 * restore() writes X back and drops the claim. The tests follow that order: refusals before the
 * claim, the normalised state, the resolved controls and seeds, competition for one X, failures
 * after the claim, and the dummy blocks prepared for each L-loop step. Exact comparison of X means
 * it was not written, while a 1e-12 relative tolerance means it was normalised and converted back.
 */
#include "console_capture.h"
#include "selector_fixtures.h"
#include "solver_base/thrown_message.h"
#include "selectors/core/zelk_selector.h"
#include "solvers/base/buffer_registry.h"
#include "utils/disk_space.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using core::LLoopStrategy;
using core::ScalingMode;
using core::SolverTypeForZelk;
using core::ZelkControlParameter;
using core::ZelkSelector;
using selector_fixtures::Inputs;
using zelk_test::thrownMessage;

namespace {

// OneLiveWriterPerX compares this text in full, so a rewording of the thrown message has to be
// repeated here.
const char* const kClaimMessage =
    "ZelkSelector: the input matrix X is already held by another live Zelk selector or T-solver, "
    "which preprocesses X in place. Constructing a second one on the same matrix would corrupt "
    "both. Give each its own copy of X, restore() the solver first, or run them one at a time "
    "(construct, select, then rm() the object and call gc() before creating the next: R releases it "
    "only when it collects it).";

// Reaches the hooks the driver uses, to check them one by one.
class Probe : public ZelkSelector {
public:
    using ZelkSelector::ZelkSelector;
    using ZelkSelector::buildRunnerConfig;
    using ZelkSelector::prepareDummiesForLStep;
    const core::ZelkSelector::WarmStartManager& warmStarts() const { return warm_starts; }
    // Exposes the selector's own working copy of y, after centring and scaling. It is returned by
    // reference, so it must not be used once the probe is destroyed.
    const Eigen::VectorXd& centredY() const { return y; }
};

// Several expectations are tied to the default sizes: the messages quote n = 30 and p = 8, and the
// runner config test expects p to be 8. Changing a default means updating those literals too.
Inputs smallInputs(long n = 30, long p = 8, unsigned seed = 5) {
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(n, p, seed);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 2, 1.0, seed + 1);
    return Inputs(std::move(X), std::move(y));
}

}  // namespace

TEST(ZelkSelectorConstruction, RefusesBadParametersBeforeTouchingX) {
    // The change function receives the control, the target rate and the inputs by reference, so
    // one table can spoil an argument from any of the three sources. The message is the complete
    // expected text, not a fragment.
    struct Case {
        const char* name;
        std::function<void(ZelkControlParameter&, double&, Inputs&)> change;
        std::string message;
    };
    // The lambdas that need this value capture it by copy, so the stored functions do not depend
    // on the local variable.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Positions in the expected messages count from 1 as in R, while the C++ index counts from 0:
    // spoiling y_data[3] has to be reported as y[4].
    const std::vector<Case> cases = {
        // The outer thread count is checked before everything else, K = 1 included.
        {"outer threads", [](ZelkControlParameter& c, double&, Inputs&) { c.max_outer_threads = 0; c.K = 1; },
         "ZelkSelector: max_outer_threads must be a whole number from 1 to 1024. Got: 0."},
        {"inner threads", [](ZelkControlParameter& c, double&, Inputs&) { c.max_inner_threads = -2; c.K = 1; },
         "ZelkSelector: max_inner_threads must be a whole number from 1 to 1024. Got: -2."},
        {"y not finite", [nan](ZelkControlParameter&, double&, Inputs& in) { in.y_data[3] = nan; },
         "ZelkSelector: y[4] is NaN; y must hold finite numbers only."},
        {"tFDR above 1", [](ZelkControlParameter&, double& t, Inputs&) { t = 1.5; },
         "ZelkSelector: tFDR must be a number in [0, 1]. Got: 1.5."},
        {"tFDR negative", [](ZelkControlParameter&, double& t, Inputs&) { t = -0.25; },
         "ZelkSelector: tFDR must be a number in [0, 1]. Got: -0.25."},
        // "%f" writes every integer digit of a large value (2^200 here).
        {"tFDR far above 1", [](ZelkControlParameter&, double& t, Inputs&) { t = std::ldexp(1.0, 200); },
         "ZelkSelector: tFDR must be a number in [0, 1]. Got: 1.60693804425899e+60."},
        {"K", [](ZelkControlParameter& c, double&, Inputs&) { c.K = 1; },
         "ZelkSelector: K must be a whole number of at least 2. Got: 1."},
        {"multiplier", [](ZelkControlParameter& c, double&, Inputs&) { c.max_dummy_multiplier = 0; },
         "ZelkSelector: max_dummy_multiplier must be a whole number of at least 1. Got: 0."},
        {"opt_threshold", [](ZelkControlParameter& c, double&, Inputs&) { c.opt_threshold = 1.25; },
         "ZelkSelector: opt_threshold must be a number in [0, 1]. Got: 1.25."},
        {"lambda2", [](ZelkControlParameter& c, double&, Inputs&) { c.lambda2 = -0.5; },
         "ZelkSelector: lambda2 must be a finite number of at least 0. Got: -0.5."},
        {"rho_afs", [](ZelkControlParameter& c, double&, Inputs&) { c.rho_afs = 1.000001; },
         "ZelkSelector: rho_afs must be a number in [0, 1]. Got: 1.000001."},
        // TAFS takes no shrinkage of 0, which its solvers would refuse only
        // once the experiments start; any other solver ignores it.
        {"rho_afs 0 for TAFS", [](ZelkControlParameter& c, double&, Inputs&) {
             c.solver_type = SolverTypeForZelk::TAFS;
             // Zero is inside the general range [0, 1], so only the choice of TAFS makes it
             // invalid. The expected message shows the narrower range with an open lower end, (0,
             // 1].
             c.rho_afs = 0.0;
         },
         "ZelkSelector: rho_afs must be a number in (0, 1]. Got: 0."},
        {"ncgmp_variant", [](ZelkControlParameter& c, double&, Inputs&) { c.ncgmp_variant = -1; },
         "ZelkSelector: ncgmp_variant must be 0 or 1. Got: -1."},
        // NaN fails every comparison, so each range must be written to refuse it.
        {"tFDR NaN", [nan](ZelkControlParameter&, double& t, Inputs&) { t = nan; },
         "ZelkSelector: tFDR must be a number in [0, 1]. Got: NaN."},
        {"opt_threshold NaN", [nan](ZelkControlParameter& c, double&, Inputs&) { c.opt_threshold = nan; },
         "ZelkSelector: opt_threshold must be a number in [0, 1]. Got: NaN."},
        {"lambda2 NaN", [nan](ZelkControlParameter& c, double&, Inputs&) { c.lambda2 = nan; },
         "ZelkSelector: lambda2 must be a finite number of at least 0. Got: NaN."},
        {"lambda2 Inf", [](ZelkControlParameter& c, double&, Inputs&) {
             // Infinity satisfies a plain check for at least 0, so this case needs the separate
             // requirement that the value be finite.
             c.lambda2 = std::numeric_limits<double>::infinity(); },
         "ZelkSelector: lambda2 must be a finite number of at least 0. Got: Inf."},
        {"rho_afs NaN", [nan](ZelkControlParameter& c, double&, Inputs&) { c.rho_afs = -nan; },
         "ZelkSelector: rho_afs must be a number in [0, 1]. Got: NaN."},
        // The solvers clamp these, but a NaN would pass the clamps.
        {"exch_tie_alpha NaN", [nan](ZelkControlParameter& c, double&, Inputs&) { c.exch_tie_alpha = nan; },
         "ZelkSelector: exch_tie_alpha is NaN or NA; give a number (0 or below turns the tie rule off)."},
        {"exch_tie_floor NaN", [nan](ZelkControlParameter& c, double&, Inputs&) { c.exch_tie_floor = nan; },
         "ZelkSelector: exch_tie_floor is NaN or NA; give a number (it is clamped into [0, 1))."},
        // Blocks of 3 sphere columns cannot fill layers of p = 8 dummies.
        {"sphere dimension", [](ZelkControlParameter& c, double&, Inputs&) {
             // Only the distribution type changes here, so the 3 in the message is the dimension
             // the control already held. Since 8 = 2 * 3 + 2, a layer of 8 columns would leave two
             // columns over.
             c.dummy_distribution.type = zelk::utils::datageneration::dummygen::DummyDistributionType::UniformSphere;
         },
         "ZelkSelector: dim must divide the number of columns of X (p = 8): the "
         "dummies come in layers of p columns, and each row of a block of dim of them is one point on the sphere. "
         "Got: 3."},
        // The mean lies near -1.7e308, and the first entry 3.4e308 above it.
        {"response that no centring keeps finite", [](ZelkControlParameter&, double&, Inputs& in) {
             // The order matters, since setConstant would overwrite the first entry. With n = 30
             // the mean is -28/30 of 1.7e308, about -1.59e308, so entry 1 lies about 3.29e308
             // above it. That exceeds the largest double, about 1.80e308, although every entry is
             // finite.
             in.y_data.setConstant(-1.7e308);
             in.y_data[0] = 1.7e308;
         },
         "data_normalizer: y has finite entries, but its scale overflows (entry 1 less the mean of y exceeds the "
         "largest double): rescale y before centring it."},
    };
    // Inputs, control and target rate are rebuilt for each case, so one case's bad value cannot
    // cause the next refusal.
    for (const Case& c : cases) {
        Inputs in = smallInputs();
        ZelkControlParameter ctrl = selector_fixtures::control();
        double tFDR = 0.1;
        c.change(ctrl, tFDR, in);
        // Copied after the change has been applied, so the comparison below isolates what the
        // constructor did from what the case itself altered.
        const Eigen::MatrixXd before = in.X_data;
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { ZelkSelector s(in.X, in.y, tFDR, ctrl, 1, false); }),
                  c.message)
            << c.name;
        // Exact equality is deliberate: normalising X and undoing it would normally leave rounding
        // differences, so a bitwise match in value shows that X was refused untouched.
        EXPECT_TRUE(in.X_data == before) << c.name;
        // A claim left behind by a throwing constructor would block any later selector on the same
        // buffer.
        EXPECT_FALSE(registry::isClaimed(in.X_data.data())) << c.name;
    }

    // An absurd K is refused in a sentence before any per-experiment slot is
    // sized (a slot vector of 10^15 entries would fail inside the allocator).
    const std::uint64_t available = zelk::utils::physical_memory::physicalMemoryBytes();
    // The two sizes take different paths. At 16 bytes per experiment, 10^15 experiments need
    // 1.6e16 bytes, which fits in 64 bits, whereas 2^62 experiments need 2^66 bytes, which does
    // not.
    for (const std::uint64_t K : {std::uint64_t{1000000000000000}, std::uint64_t{1} << 62}) {
        Inputs in = smallInputs();
        ZelkControlParameter ctrl = selector_fixtures::control();
        ctrl.K = K;
        const std::string message = thrownMessage<std::invalid_argument>(
            [&] { ZelkSelector s(in.X, in.y, 0.1, ctrl, 1, false); });
        // The byte count in the middle depends on the size of the per-experiment records, so only
        // the text on either side of it is fixed and the figure is cut out and checked separately.
        const std::string head = "Number of random experiments K = " + std::to_string(K) + " needs ";
        const std::string tail = " bytes of per-experiment storage, more than the " + std::to_string(available) +
                                 " bytes of physical memory of this machine; lower K.";
        // This must stop the test rather than just record a failure: with a shorter message the
        // unsigned subtractions below would wrap around and substr could throw.
        ASSERT_GT(message.size(), head.size() + tail.size()) << message;
        EXPECT_EQ(message.substr(0, head.size()), head);
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
        // At least one byte per experiment: the figure is not an understatement.
        const std::string needed = message.substr(head.size(), message.size() - head.size() - tail.size());
        if (K == (std::uint64_t{1} << 62)) {
            // A product beyond 64 bits must be reported in words. A wrapped product could look
            // small and let the request through.
            EXPECT_EQ(needed, "more than 2^64");
        } else {
            // Sets a floor of 16 bytes per experiment without fixing the exact figure, so the
            // records may grow without breaking the test.
            EXPECT_GE(std::stod(needed), 16.0 * static_cast<double>(K));
        }
        EXPECT_TRUE(in.X_data == in.X_original);
        EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
    }

    // The response is one entry short of the 30 rows. The message gives the required length first
    // and the actual length last.
    Inputs short_y(selector_fixtures::gaussianDesign(30, 8, 5), Eigen::VectorXd::Ones(29));
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { ZelkSelector s(short_y.X, short_y.y, 0.1, selector_fixtures::control(), 1, false); }),
              "ZelkSelector: y must have one entry per row of X (n = 30). Got: 29.");
    EXPECT_TRUE(short_y.X_data == short_y.X_original);

    // The map gets its 4 x 0 shape explicitly, because a matrix without columns has no
    // coefficients to point at. The response has the right length of 4, which leaves the missing
    // columns as the only fault.
    Eigen::MatrixXd empty(4, 0);
    ZelkSelector::XMap X(empty.data(), 4, 0);
    Eigen::VectorXd y_data = Eigen::VectorXd::Ones(4);
    ZelkSelector::YMap y(y_data.data(), 4);
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { ZelkSelector s(X, y, 0.1, selector_fixtures::control(), 1, false); }),
              "ZelkSelector: X must have at least one row and one column. Got: 4 x 0.");
}

TEST(ZelkSelectorConstruction, NormalisesXInPlaceAndCentresAndScalesItsOwnY) {
    // All three modes share this matrix, so each pass also depends on the previous destructor
    // having restored X.
    Inputs in = smallInputs();
    const Eigen::VectorXd y_before = in.y_data;
    // NONE has to come last: its branch overwrites both X_data and X_original with unit-norm
    // columns, which would change the design for any mode after it.
    for (ScalingMode mode : {ScalingMode::L2, ScalingMode::ZSCORE, ScalingMode::NONE}) {
        ZelkControlParameter ctrl = selector_fixtures::control();
        ctrl.scaling_mode = mode;
        if (mode == ScalingMode::NONE) {
            // Unit-norm columns, so the design needs no warning under NONE.
            for (long c = 0; c < in.X_data.cols(); ++c) in.X_data.col(c).normalize();
            // The reference copy must follow the rescaled design, or the checks against X_original
            // below would compare with columns the selector was never given.
            in.X_original = in.X_data;
        }
        // Opened before the probe and read after the probe's scope ends, so it covers output from
        // the constructor and the destructor alike.
        console_capture::Capture capture;
        {
            // The inner scope ends the probe's life before the checks that X is restored and
            // unclaimed.
            Probe s(in.X, in.y, 0.1, ctrl, 3, false);
            EXPECT_TRUE(s.isXNormalized());
            EXPECT_TRUE(registry::isClaimed(in.X_data.data()));
            const double n = static_cast<double>(in.X_data.rows());
            for (long c = 0; c < in.X_data.cols(); ++c) {
                const Eigen::VectorXd col = in.X_data.col(c);
                if (mode == ScalingMode::NONE) {
                    // Under NONE the columns are neither centred nor scaled, so they must match
                    // exactly and the tolerance checks are skipped.
                    EXPECT_TRUE(col == in.X_original.col(c));
                    continue;
                }
                const Eigen::VectorXd orig = in.X_original.col(c);
                const Eigen::VectorXd centred = orig.array() - orig.mean();
                // L2 divides by the norm of the centred column, ZSCORE by its sample standard
                // deviation with n - 1. For n = 30 the L2 scale is therefore sqrt(29) times the
                // ZSCORE scale.
                const double scale =
                    mode == ScalingMode::L2 ? centred.norm() : std::sqrt(centred.squaredNorm() / (n - 1.0));
                EXPECT_NEAR(col.mean(), 0.0, 1e-14);
                EXPECT_NEAR((col - centred / scale).cwiseAbs().maxCoeff(), 0.0, 1e-13);
                // The column means have to be kept, because undoing the centring needs them.
                EXPECT_NEAR(s.normalizationParams().x_means[c], orig.mean(), 1e-13);
            }
            // Centred, then divided by the power of two nearest its root mean
            // square, which changes no digit.
            const double y_mean = mode == ScalingMode::NONE ? 0.0 : y_before.mean();
            const Eigen::VectorXd centred_y = y_before.array() - y_mean;
            // For example, a root mean square of 3 has log2 of about 1.585, which rounds to 2, so
            // y is divided by 4 and ends with a root mean square of 0.75.
            const double unit = std::exp2(std::round(std::log2(std::sqrt(centred_y.squaredNorm() / n))));
            // Exact comparison works because dividing by a power of two changes only the exponent,
            // barring underflow. It also requires the selector to compute the mean and the unit to
            // the same result as here.
            EXPECT_TRUE(s.centredY() == centred_y / unit);
            const double root_mean_square = std::sqrt(s.centredY().squaredNorm() / n);
            // Rounding the exponent moves it by at most one half, so the scaled root mean square
            // stays between 2^-0.5 and 2^0.5, about 0.707 to 1.414.
            EXPECT_GE(root_mean_square, std::sqrt(0.5));
            EXPECT_LT(root_mean_square, std::sqrt(2.0));
            EXPECT_TRUE(in.y_data == y_before) << "the caller's y is never written";
        }
        // Destroyed without selecting: X is back and free.
        EXPECT_LT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
        EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
        EXPECT_TRUE(capture.err().empty());
    }
}

TEST(ZelkSelectorConstruction, AdjustsThreadsAndStagnationAndWarns) {
    const std::string greedy_warning =
        "[ZelkSelector Warning] tloop_stagnation_stop is disabled for a greedy solver. Greedy solvers "
        "tend to run into a noise trap and select until all allowed dummies are selected. Convergence "
        "without stagnation detection is not guaranteed. Consider re-enabling it.\n";
    const std::string skipl_warning =
        "[ZelkSelector Warning] lloop_strategy SKIPL with max_dummy_multiplier >= 10 and "
        "tloop_stagnation_stop disabled can exceed the target FDR, because the T-loop runs deep and "
        "FDP_hat falls below the realized FDP. Consider tloop_stagnation_stop = true or a calibrated "
        "L-loop strategy.\n";
    // Each row pairs a solver, an explicit or absent stagnation setting and a strategy with the
    // resolved flag and the exact list of warnings, so an extra warning fails as surely as a
    // missing one.
    struct Case {
        SolverTypeForZelk solver;
        int stagnation;  // -1 absent, 0 false, 1 true
        LLoopStrategy strategy;
        bool want_stop;
        std::vector<std::string> warnings;
    };
    // When the setting is absent, KAVRA, TLASSO and TCDLASSO resolve to false and the other listed
    // solvers to true, including the unlisted code -3. An explicit value wins over that default.
    // TOMP with SKIPL expects only the greedy warning, so the two warnings are not stacked. The
    // loop does not set max_dummy_multiplier, so the SKIPL row relies on the fixture's value.
    const Case cases[] = {
        {SolverTypeForZelk::KAVRA, -1, LLoopStrategy::STANDARD, false, {}},
        {SolverTypeForZelk::TLASSO, -1, LLoopStrategy::STANDARD, false, {}},
        {SolverTypeForZelk::TCDLASSO, -1, LLoopStrategy::STANDARD, false, {}},
        {SolverTypeForZelk::TSTEPWISE, -1, LLoopStrategy::STANDARD, true, {}},
        {SolverTypeForZelk::TSTAGEWISE, -1, LLoopStrategy::STANDARD, true, {}},
        {SolverTypeForZelk::TOMP, -1, LLoopStrategy::STANDARD, true, {}},
        {SolverTypeForZelk::TAFS, -1, LLoopStrategy::STANDARD, true, {}},
        {static_cast<SolverTypeForZelk>(-3), -1, LLoopStrategy::STANDARD, true, {}},
        {SolverTypeForZelk::KAVRA, 1, LLoopStrategy::STANDARD, true, {}},
        {SolverTypeForZelk::TSTEPWISE, 0, LLoopStrategy::STANDARD, false, {greedy_warning}},
        {SolverTypeForZelk::KAVRA, -1, LLoopStrategy::SKIPL, false, {skipl_warning}},
        {SolverTypeForZelk::TOMP, 0, LLoopStrategy::SKIPL, false, {greedy_warning}},
        {SolverTypeForZelk::KAVRA, 1, LLoopStrategy::SKIPL, true, {}},
    };
    for (const Case& c : cases) {
        Inputs in = smallInputs();
        ZelkControlParameter ctrl = selector_fixtures::control(4);
        ctrl.solver_type = c.solver;
        ctrl.lloop_strategy = c.strategy;
        // Eight threads are requested for four experiments, and the constructor must lower the
        // count to 4. Parallel experiments are switched on because the runner config otherwise
        // reports one outer thread whatever the limit.
        ctrl.max_outer_threads = 8;
        ctrl.parallel_rnd_experiments = true;
        // The companion _set flag is what separates an explicit false from no choice at all; both
        // fields must be written together.
        if (c.stagnation >= 0) {
            ctrl.tloop_stagnation_stop = c.stagnation == 1;
            ctrl.tloop_stagnation_stop_set = true;
        }
        // The warnings are issued during construction, so capture starts first. A new capture per
        // case keeps earlier warnings out of the comparison.
        console_capture::Capture capture;
        Probe s(in.X, in.y, 0.1, ctrl, 1, false);
        EXPECT_EQ(s.control().tloop_stagnation_stop, c.want_stop) << static_cast<int>(c.solver);
        // After construction the flag is set even for the rows that left it absent, so later
        // readers see a resolved value.
        EXPECT_TRUE(s.control().tloop_stagnation_stop_set);
        EXPECT_EQ(capture.err(), c.warnings) << static_cast<int>(c.solver);
        EXPECT_EQ(s.control().max_outer_threads, 4);
        // Confirms that the lowered count, not the requested 8, reaches the runner.
        EXPECT_EQ(s.buildRunnerConfig(8, 2, false, ZelkSelector::ExperimentStrategy::STANDARD, 1, 0).outer_threads,
                  4u);
    }
}

TEST(ZelkSelectorConstruction, RunnerConfigCarriesTheControls) {
    Inputs in = smallInputs();
    ZelkControlParameter ctrl = selector_fixtures::control(6);
    // Neighbouring numeric controls get different values, so a field copied from the wrong source
    // shows up as well as one that was not copied.
    ctrl.lambda2 = 0.25;
    ctrl.rho_afs = 0.5;
    ctrl.ncgmp_variant = 1;
    ctrl.tol = 1e-8;
    ctrl.exch_tie_alpha = 0.3;
    ctrl.exch_tie_floor = 0.4;
    ctrl.tenet_aug_use_lars = true;
    ctrl.cd_lambda_rel_tol = 1e-4;
    ctrl.cd_tol_certify = 1e-9;
    ctrl.cd_tol_probe = 1e-7;
    ctrl.cd_gram_cap = 77;
    ctrl.cd_max_sweeps = 99;
    ctrl.cd_certified_localization = false;
    ctrl.scaling_mode = ScalingMode::ZSCORE;
    ctrl.max_outer_threads = 3;
    ctrl.max_inner_threads = 2;
    ctrl.solver_type = SolverTypeForZelk::TLASSO;
    Probe s(in.X, in.y, 0.1, ctrl, -1, false);
    // The arguments describe a sixth layer: 48 = 6 * 8 dummy columns, with 16 = 2 * 8 base columns
    // and seed layer 3. The checks below expect them to be carried over unchanged.
    const auto config = s.buildRunnerConfig(48, 5, true, ZelkSelector::ExperimentStrategy::SEEDED, 3, 16);
    EXPECT_EQ(config.K, 6u);
    EXPECT_EQ(config.L, 48u);
    EXPECT_EQ(config.T, 5u);
    EXPECT_EQ(config.p, 8u);
    EXPECT_EQ(config.strategy, ZelkSelector::ExperimentStrategy::SEEDED);
    EXPECT_EQ(config.seed_layer, 3u);
    EXPECT_EQ(config.base_columns, 16u);
    EXPECT_TRUE(config.warm_start);
    // The seed was given as -1, so the actual one is drawn at construction and can only be
    // compared with what the selector reports.
    EXPECT_EQ(config.seed, s.resolvedSeed());
    EXPECT_EQ(config.solver_type, SolverTypeForZelk::TLASSO);
    const auto& h = config.hyperparameters;
    EXPECT_EQ(h.lambda2, 0.25);
    EXPECT_EQ(h.rho_afs, 0.5);
    EXPECT_EQ(h.ncgmp_variant, 1);
    EXPECT_EQ(h.tol, 1e-8);
    EXPECT_EQ(h.exch_tie_alpha, 0.3);
    EXPECT_EQ(h.exch_tie_floor, 0.4);
    EXPECT_TRUE(h.tenet_aug_use_lars);
    EXPECT_EQ(h.cd_lambda_rel_tol, 1e-4);
    EXPECT_EQ(h.cd_tol_certify, 1e-9);
    EXPECT_EQ(h.cd_tol_probe, 1e-7);
    EXPECT_EQ(h.cd_gram_cap, 77);
    EXPECT_EQ(h.cd_max_sweeps, 99);
    EXPECT_FALSE(h.cd_certified_localization);
    // The two seeds part here: the experiment seed is the resolved one, while the tie seed keeps
    // the caller's -1.
    EXPECT_EQ(config.tie_seed, -1) << "a negative seed stays negative for the solvers";
    EXPECT_EQ(config.solver_scaling_mode, 1);
    // Tells the solvers that the data already arrive centred. It depends on the scaling mode and
    // is expected to be false under NONE below.
    EXPECT_TRUE(config.precentered);
    EXPECT_FALSE(config.use_memory_mapping);
    EXPECT_EQ(config.outer_threads, 1u) << "sequential unless parallel_rnd_experiments";
    EXPECT_EQ(config.inner_threads, 2u);
    EXPECT_EQ(config.tikhonov_K, nullptr);
    EXPECT_EQ(config.tikhonov_groups, nullptr);
    EXPECT_FALSE(config.tikhonov_fold_dummies);
    EXPECT_FALSE(config.tikhonov_group_centering);
    // The activity threshold stays at 2^-52 even though tol is 1e-8; only epsilon() follows tol.
    EXPECT_EQ(config.activity_eps, std::ldexp(1.0, -52));
    EXPECT_FALSE(config.collect_final_coefficients);
    EXPECT_EQ(s.epsilon(), 1e-8);

    // A tolerance of 0 selects the fallback, 2^-52, which is the machine epsilon of a double.
    ctrl.tol = 0.0;
    ctrl.scaling_mode = ScalingMode::NONE;
    // The first probe is still alive and holds its matrix, so the second one needs a matrix of its
    // own.
    Inputs other = smallInputs();
    for (long c = 0; c < other.X_data.cols(); ++c) other.X_data.col(c).normalize();
    Probe t(other.X, other.y, 0.1, ctrl, 9, false);
    EXPECT_EQ(t.epsilon(), std::ldexp(1.0, -52));
    const auto none = t.buildRunnerConfig(8, 1, false, ZelkSelector::ExperimentStrategy::STANDARD, 1, 0);
    // A seed of 0 or above reaches the solvers as given, here 9.
    EXPECT_EQ(none.tie_seed, 9);
    EXPECT_EQ(none.solver_scaling_mode, 0);
    EXPECT_FALSE(none.precentered);
}

TEST(ZelkSelectorConstruction, SeedsAreGivenOrDrawnIndependently) {
    Inputs in = smallInputs();
    {
        // The scope releases X before the next probe is built on the same inputs; without it the
        // second construction would be refused.
        Probe s(in.X, in.y, 0.1, selector_fixtures::control(), 7, false);
        // A given seed is shared by the selector and its dummy generator, whereas the draw below
        // must give each a different one.
        EXPECT_EQ(s.resolvedSeed(), 7u);
        EXPECT_EQ(s.dummyGenerator().baseSeed(), 7u);
    }
    Probe a(in.X, in.y, 0.1, selector_fixtures::control(), -1, false);
    // Two 64-bit draws from a random device coincide with negligible probability.
    EXPECT_NE(a.resolvedSeed(), a.dummyGenerator().baseSeed());
}

TEST(ZelkSelectorConstruction, OneLiveWriterPerX) {
    Inputs in = smallInputs();
    // Held by pointer so that it can be destroyed midway, while the second selector is alive.
    auto first = std::make_unique<Probe>(in.X, in.y, 0.1, selector_fixtures::control(), 1, false);
    const Eigen::MatrixXd normalised = in.X_data;
    // A conflict over X is a runtime_error, unlike a bad parameter, which is an invalid_argument:
    // the same call would succeed once X is free.
    EXPECT_EQ(thrownMessage<std::runtime_error>(
                  [&] { ZelkSelector second(in.X, in.y, 0.1, selector_fixtures::control(), 1, false); }),
              kClaimMessage);
    EXPECT_TRUE(in.X_data == normalised) << "the refused selector leaves X alone";
    EXPECT_TRUE(first->isXNormalized());
    // The refused constructor must not drop a claim it did not obtain, or a third selector could
    // write to X while the first still uses it.
    EXPECT_TRUE(registry::isClaimed(in.X_data.data()));

    // Gives X back while the object itself lives on; from here the buffer is free for another
    // selector.
    first->restore();
    EXPECT_TRUE(first->isReleased());
    EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
    EXPECT_LT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
    const Eigen::MatrixXd restored = in.X_data;
    first->restore();  // a second restore changes nothing
    EXPECT_TRUE(in.X_data == restored);
    // Once X is back in its original units the selector has no normalised design to work on, so
    // select() must refuse instead of running on raw data.
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { first->select(); }),
              "ZelkSelector::select(): restore() gave X back before select() ran; this selector can no "
              "longer run, construct a new one.");

    // Succeeds although the first object still exists, since the claim and not the object's
    // lifetime decides who may use X.
    Probe second(in.X, in.y, 0.1, selector_fixtures::control(), 1, false);
    EXPECT_TRUE(second.isXNormalized());
    first.reset();  // destroying a restored selector leaves the new holder alone
    EXPECT_TRUE(registry::isClaimed(in.X_data.data()));
    // This drops the claim without marking the selector as released, unlike restore(), after which
    // isReleased() returned true.
    second.denormalizeAndReleaseX();
    EXPECT_FALSE(second.isReleased());
    EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
}

TEST(ZelkSelectorConstruction, FailuresAfterTheClaimGiveXBack) {
    // An X the normaliser refuses: nothing was written, the claim is gone.
    {
        Inputs in = smallInputs();
        // Zero-based (4, 2) must be reported as X[5, 3], counting from 1.
        in.X_data(4, 2) = std::numeric_limits<double>::infinity();
        // Taken after the infinity was planted, so the comparison includes it; infinity equals
        // itself, which a NaN here would not.
        const Eigen::MatrixXd before = in.X_data;
        const std::string message = thrownMessage<std::invalid_argument>(
            [&] { ZelkSelector s(in.X, in.y, 0.1, selector_fixtures::control(), 1, false); });
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that leaves the rest of the message open.
        EXPECT_EQ(message.rfind("data_normalizer: X[5, 3] is Inf", 0), 0u) << message;
        EXPECT_TRUE(in.X_data == before);
        EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
    }
    // A failure after X was normalised (file-backed dummy storage larger than
    // any disk): X is written back before the error leaves.
    {
        Inputs in = smallInputs();
        ZelkControlParameter ctrl = selector_fixtures::control();
        ctrl.use_memory_mapping = true;
        // One layer of 30 x 8 doubles takes 1920 bytes, so 2^40 layers come to 1920 TiB for a
        // single experiment.
        ctrl.max_dummy_multiplier = 1ULL << 40;
        const std::string message =
            thrownMessage<std::runtime_error>([&] { ZelkSelector s(in.X, in.y, 0.1, ctrl, 1, false); });
        EXPECT_EQ(message.rfind("MemmapManager: the memory-mapped dummy matrices (", 0), 0u) << message;
        // Compared with a tolerance, unlike the block above, because here X really was normalised
        // and then converted back.
        EXPECT_LT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
        EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
    }
}

TEST(ZelkSelectorConstruction, BaseDummyPreparationPerStrategy) {
    Inputs in = smallInputs(20, 5);
    Probe s(in.X, in.y, 0.1, selector_fixtures::control(3), 11, false);
    const auto& gen = s.dummyGenerator();
    // The fields are the layer number l, the dummy column count l * p and the strategy, followed
    // by base_columns. The 99 is a planted value: it shows that the hook itself writes the 0
    // expected below.
    ZelkSelector::LStepContext step{1, 5, LLoopStrategy::STANDARD, 99};
    s.prepareDummiesForLStep(step);
    EXPECT_EQ(step.base_columns, 0u);
    // One block is stored per experiment, here three. This must stop the test on failure, because
    // the next lines index into the stored blocks.
    ASSERT_EQ(gen.numStored(), 3u);
    EXPECT_EQ(gen.getStored(0).cols(), 5);
    // STANDARD at l = 2 replaces the blocks with fresh ones of layer 2.
    const Eigen::MatrixXd layer1 = gen.getStored(1);
    step = {2, 10, LLoopStrategy::STANDARD, 0};
    s.prepareDummiesForLStep(step);
    EXPECT_EQ(gen.getStored(1).cols(), 10);
    // Only the first five columns are compared, since the new block is ten wide. They must differ
    // because STANDARD redraws them instead of extending the old block.
    EXPECT_FALSE(gen.getStored(1).leftCols(5) == layer1);

    // HCONCAT widens by p and keeps the earlier columns.
    step = {1, 5, LLoopStrategy::HCONCAT, 0};
    s.prepareDummiesForLStep(step);
    // A copy is needed, as the next preparation changes the stored block that a reference would
    // point to.
    const Eigen::MatrixXd first = gen.getStored(2);
    step = {2, 10, LLoopStrategy::HCONCAT, 0};
    s.prepareDummiesForLStep(step);
    // Reports how many leading columns were carried over from the previous step: at l = 2 with p =
    // 5 that is 5 of the 10.
    EXPECT_EQ(step.base_columns, 5u);
    EXPECT_EQ(gen.getStored(2).cols(), 10);
    EXPECT_TRUE(gen.getStored(2).leftCols(5) == first);

    // PERMUTATION keeps a base of l * p columns drawn from the resolved seed.
    step = {1, 5, LLoopStrategy::PERMUTATION, 0};
    s.prepareDummiesForLStep(step);
    // Stops the test if no base exists, since the checks below read from it.
    ASSERT_TRUE(gen.hasBase());
    EXPECT_EQ(gen.base().cols(), 5);
    EXPECT_EQ(gen.permutationSeed(), s.resolvedSeed());
    step = {2, 10, LLoopStrategy::PERMUTATION, 0};
    s.prepareDummiesForLStep(step);
    // The base grows with the layer, from 5 columns at l = 1 to 10 at l = 2.
    EXPECT_EQ(gen.base().cols(), 10);

    // These two strategies are given by number. The hook must accept both and report no
    // carried-over columns.
    for (int code : {4, 5}) {
        step = {1, 5, static_cast<LLoopStrategy>(code), 0};
        s.prepareDummiesForLStep(step);
        EXPECT_EQ(step.base_columns, 0u);
    }
    // The value 6 is outside the strategies the hook handles and must be refused, not treated as
    // one of them.
    step = {1, 5, static_cast<LLoopStrategy>(6), 0};
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { s.prepareDummiesForLStep(step); }),
              "ZelkSelector::prepareDummiesForLStep: unsupported L-loop strategy.");
}
