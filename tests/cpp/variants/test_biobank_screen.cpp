// The biobank driver: the decision between the two readings of a screening
// on constructed results, the fallback against a core selection run alone, a
// phenotype's readings against screening selectors run alone, the response
// matrix against one driver per column, and what it refuses.
#include "screen_test_support.h"

#include "selector/console_capture.h"
#include "selectors/variants/biobank_screen_zelk.h"
#include "utils/disk_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace biobank = zelk::zelk_selector_methods::ad::zelk_biobank_screening;
using biobank::BiobankScreenZelk;
using biobank::BiobankScreenZelkControl;
using biobank::BiobankScreenZelkResult;
using screen_test::ScreenZelkSelectionResult;
using screen_test::ScreenZelkSelector;
using selector_fixtures::core::LLoopStrategy;
using Indices = std::vector<std::uint64_t>;

// Several expected messages below spell out the row count and values derived from it (60, 59, 58),
// so they have to change along with this constant.
constexpr long kRows = 60;
constexpr long kPredictors = 24;

// Only K is set here. The other fields keep their defaults, among them the window [0.05, 0.15] and
// the fallback target 0.1 that the tests below count on.
BiobankScreenZelkControl control(std::uint64_t K = 8) {
    BiobankScreenZelkControl ctrl;
    ctrl.screen_ctrl = screen_test::control(K);
    return ctrl;
}

// A response per column: two or three planted predictors each, or pure noise.
Eigen::MatrixXd phenotypes(const Eigen::MatrixXd& X, long q) {
    Eigen::MatrixXd Y(X.rows(), q);
    for (long k = 0; k < q; ++k) {
        // Dropping the first 3k columns gives each response other predictors to depend on. Planted
        // counts for k = 0, 1, 2, 3 are 2, 3, 0 and 3. 3k must stay below the number of columns,
        // so q cannot grow freely with 24 predictors.
        const Eigen::MatrixXd shifted = X.rightCols(X.cols() - 3 * k);
        Y.col(k) = selector_fixtures::plantedResponse(shifted, k % 3 == 2 ? 0 : 2 + k % 2, 1.5, 40 + k);
    }
    return Y;
}

// The design, a response matrix and a driver over one of them. The Maps stay
// put for the driver's lifetime.
struct Driver {
    // Members are initialised in this order, whatever the constructor lists: the copy and the
    // responses need X_data, and the Maps need the finished storage. The driver comes last, so it
    // is destroyed before the data it works on.
    Eigen::MatrixXd X_data;
    // The design as it was before any driver touched it; tests compare X_data with it and feed it
    // to the selectors run alone.
    Eigen::MatrixXd X_original;
    Eigen::MatrixXd Y_data;
    Eigen::VectorXd y_data;
    BiobankScreenZelk::XMap X;
    Eigen::Map<Eigen::MatrixXd> Y;
    BiobankScreenZelk::YMap y;
    std::unique_ptr<BiobankScreenZelk> driver;

    // With q = 0 there is no first column to copy, so the single response becomes a vector of
    // zeros and the Maps stay valid.
    explicit Driver(long q = 3)
        : X_data(selector_fixtures::gaussianDesign(kRows, kPredictors, 11)),
          X_original(X_data),
          Y_data(phenotypes(X_data, q)),
          y_data(Y_data.cols() > 0 ? Eigen::VectorXd(Y_data.col(0)) : Eigen::VectorXd::Zero(kRows)),
          X(X_data.data(), X_data.rows(), X_data.cols()),
          Y(Y_data.data(), Y_data.rows(), Y_data.cols()),
          y(y_data.data(), y_data.size()) {}
    // A copied Driver would hold Maps that still point into the storage of its source, so copying
    // is ruled out.
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The new driver is built before the old one is released, and a constructor that throws leaves
    // the old one in place. After a successful call, references returned earlier by this method or
    // by single() dangle.
    BiobankScreenZelk& multiple(BiobankScreenZelkControl ctrl = control(), bool verbose = false) {
        driver = std::make_unique<BiobankScreenZelk>(X, Y, std::move(ctrl), 5, verbose);
        return *driver;
    }
    BiobankScreenZelk& single(BiobankScreenZelkControl ctrl = control()) {
        // The seed 5 is also the one used by multiple() and by the selectors run alone, which is
        // what lets their results be compared exactly.
        driver = std::make_unique<BiobankScreenZelk>(X, y, std::move(ctrl), 5, false);
        return *driver;
    }
    // Screening scales X in place and undoes it afterwards, which leaves rounding errors. Tests
    // that screen therefore allow 1e-12 here, while tests of a refusal at construction ask for
    // exact equality.
    double xDrift() const { return selector_fixtures::maxRelativeDifference(X_data, X_original); }
};

// A screening result that selects the predictors in `selected` and reports
// `fdr` (not necessarily 1 / |selected|: the decision reads the estimate).
ScreenZelkSelectionResult screening(double fdr, const Indices& selected) {
    ScreenZelkSelectionResult result;
    result.estimated_fdr = fdr;
    // One flag per predictor, so each index in `selected` must be below kPredictors.
    result.selected_var = Eigen::VectorXi::Zero(kPredictors);
    for (std::uint64_t j : selected) result.selected_var[static_cast<Eigen::Index>(j)] = 1;
    return result;
}

Indices indicesOf(const std::vector<std::int64_t>& indices) { return Indices(indices.begin(), indices.end()); }

// The screening selector alone on one response, in either mode.
ScreenZelkSelectionResult screenAlone(const Eigen::MatrixXd& X, const Eigen::VectorXd& y,
                                      const BiobankScreenZelkControl& ctrl, bool bootstrap) {
    // A copy whose mode is overwritten, so the flag in ctrl has no influence on which reading
    // comes out.
    auto screen = ctrl.screen_ctrl;
    screen.use_bootstrap_CI = bootstrap;
    screen_test::Selector alone(X, y, screen, 5);
    alone->select();
    return alone->getScreenResult();
}

Indices coreAlone(const Eigen::MatrixXd& X, const Eigen::VectorXd& y, const BiobankScreenZelkControl& ctrl) {
    selector_fixtures::Inputs in(X, y);
    // Takes the target, the control record and the seed that the driver's fallback is expected to
    // use, so that both must select the same predictors.
    selector_fixtures::core::ZelkSelector alone(in.X, in.y, ctrl.target_FDR_zelk, ctrl.screen_ctrl.zelk_ctrl, 5,
                                                false);
    alone.select();
    return indicesOf(alone.selectedIndices());
}

// Compares the whole message, so a change of wording in the library fails these tests. An
// exception of a type unrelated to Error passes through and is reported by the test framework.
template <class Error>
void expectError(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error; expected: " << message;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace

TEST(BiobankScreen, TheDecisionTakesTheLargerEstimateInTheWindowAndTheBootstrapOnATie) {
    struct Case {
        double b, o;
        const char* method;
    };
    // The window is [0.05, 0.15]. An estimate outside it does not compete, however large: with b =
    // 0.05 and o = 0.5 the bootstrap wins, though 0.5 is larger. With both inside, the larger
    // wins, as 0.125 does over 0.1. A difference of 5e-11 still counts as a tie and goes to the
    // bootstrap, while 1e-9 does not.
    const Case cases[] = {
        {0.1, 0.1, "Screen-Zelk (bootstrap-CI)"},
        {0.1, 0.125, "Screen-Zelk (ordinary)"},
        {0.125, 0.1, "Screen-Zelk (bootstrap-CI)"},
        {0.1, 0.1 + 5e-11, "Screen-Zelk (bootstrap-CI)"},  // within the tie tolerance
        {0.1, 0.1 + 1e-9, "Screen-Zelk (ordinary)"},
        {0.05, 0.5, "Screen-Zelk (bootstrap-CI)"},  // both window ends are included
        {0.15, 0.0, "Screen-Zelk (bootstrap-CI)"},
        {0.5, 0.15, "Screen-Zelk (ordinary)"},
        {0.0, 0.05, "Screen-Zelk (ordinary)"},
    };
    Driver d;
    BiobankScreenZelk& driver = d.single();
    // The two selections differ in content and length, so the selected indices show which reading
    // was taken.
    const Indices boot{1, 4, 7}, ord{1, 2, 3, 9};
    for (const Case& c : cases) {
        // The index 6 is arbitrary; it has to come back unchanged in the result.
        const BiobankScreenZelkResult r =
            driver.applyDecisionLogic(screening(c.b, boot), screening(c.o, ord), d.y_data, 6);
        const bool bootstrap = std::string(c.method) == "Screen-Zelk (bootstrap-CI)";
        SCOPED_TRACE("b = " + std::to_string(c.b) + ", o = " + std::to_string(c.o));
        EXPECT_EQ(r.method_used, c.method);
        EXPECT_EQ(r.selected_indices, bootstrap ? boot : ord);
        // In the near tie the reported estimate is the bootstrap's own 0.1, not the slightly
        // larger ordinary one. Exact comparison is right because the estimates are passed on
        // without arithmetic.
        EXPECT_EQ(r.estimated_FDR, bootstrap ? c.b : c.o);
        EXPECT_EQ(r.phenotype_index, 6u);
        // Both readings are reported whichever of them wins, so that a caller can look at the one
        // not taken.
        EXPECT_EQ(r.estimated_FDR_screen_bootstrap, c.b);
        EXPECT_EQ(r.estimated_FDR_screen_ordinary, c.o);
        EXPECT_EQ(r.selected_indices_screen_bootstrap, boot);
        EXPECT_EQ(r.selected_indices_screen_ordinary, ord);
        EXPECT_FALSE(r.used_fallback_zelk);
    }
}

TEST(BiobankScreen, NeitherEstimateInTheWindowFallsBackToTheCoreSelectionAtTheTarget) {
    Driver d;
    BiobankScreenZelkControl ctrl = control();
    // Differs from the default 0.1 and lies outside the window, so a reported 0.2 can only come
    // from this setting.
    ctrl.target_FDR_zelk = 0.2;
    BiobankScreenZelk& driver = d.single(ctrl);
    // 1 / s for s = 6 and 21 lies just outside the default window; an empty
    // selection (estimate 0) lies outside it too.
    const double out_of_window[][2] = {{1.0 / 6, 1.0 / 21}, {0.0, 0.5}};
    // Computed once for both rounds: the second fallback must select the same predictors as the
    // first, although the first has already scaled and restored X.
    const Indices expected = coreAlone(d.X_original, d.y_data, ctrl);
    for (const auto& pair : out_of_window) {
        const BiobankScreenZelkResult r =
            driver.applyDecisionLogic(screening(pair[0], {2}), screening(pair[1], {3, 5}), d.y_data, 1);
        EXPECT_TRUE(r.used_fallback_zelk);
        EXPECT_EQ(r.method_used, "Zelk (fallback)");
        // A fallback reports the target it ran at; it has no screening estimate of its own to
        // give.
        EXPECT_EQ(r.estimated_FDR, 0.2);
        EXPECT_EQ(r.selected_indices, expected);
        EXPECT_EQ(r.estimated_FDR_screen_bootstrap, pair[0]);
        EXPECT_EQ(r.estimated_FDR_screen_ordinary, pair[1]);
        EXPECT_EQ(r.selected_indices_screen_bootstrap, Indices{2});
        EXPECT_EQ(r.selected_indices_screen_ordinary, (Indices{3, 5}));
        EXPECT_EQ(r.phenotype_index, 1u);
    }
    // Without this, two empty selections would agree above and the comparison would prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_LE(d.xDrift(), 1e-12);
}

TEST(BiobankScreen, TheDefaultWindowAdmitsOneOverSExactlyForSevenToTwentySelected) {
    Driver d;
    BiobankScreenZelkControl ctrl = control();
    ctrl.screen_ctrl.zelk_ctrl.K = 2;  // the fallbacks only have to run
    BiobankScreenZelk& driver = d.single(ctrl);
    // 1/7 = 0.1429 is inside and 1/6 = 0.1667 is above the window; 1/20 is the same double as the
    // included bound 0.05, and 1/21 = 0.0476 is below it. The loop runs two sizes past each edge,
    // and its largest index, 21, still fits the 24 predictors.
    for (int s = 5; s <= 22; ++s) {
        Indices chosen;
        for (int j = 0; j < s; ++j) chosen.push_back(static_cast<std::uint64_t>(j));
        // The ordinary estimate of 1 is never in the window, so the bootstrap estimate alone
        // decides whether the fallback runs.
        const BiobankScreenZelkResult r =
            driver.applyDecisionLogic(screening(1.0 / s, chosen), screening(1.0, {0}), d.y_data, 0);
        EXPECT_EQ(r.used_fallback_zelk, s < 7 || s > 20) << "s = " << s;
    }
    // An empty selection is acceptable only when the window reaches 0.
    ctrl.lower_bound_FDR = 0.0;
    // This replaces the driver that d owns, so the reference `driver` from above must not be used
    // from here on.
    BiobankScreenZelk& open = d.single(ctrl);
    const BiobankScreenZelkResult r = open.applyDecisionLogic(screening(0.0, {}), screening(1.0, {0}), d.y_data, 0);
    EXPECT_EQ(r.method_used, "Screen-Zelk (bootstrap-CI)");
    EXPECT_TRUE(r.selected_indices.empty());
}

TEST(BiobankScreen, SelectedVarsToIndicesListsTheFlagsEqualToOneAscending) {
    Driver d;
    const BiobankScreenZelk& driver = d.single();
    struct Case {
        std::vector<int> flags;
        Indices expected;
    };
    // Only the value 1 marks a selection: in the last case the flags 2 and -1 are passed over, not
    // treated as true, which leaves the positions 2 and 4.
    const Case cases[] = {{{}, {}}, {{0, 0, 0}, {}}, {{1, 0, 0, 1, 1}, {0, 3, 4}}, {{0, 2, 1, -1, 1}, {2, 4}}};
    for (const Case& c : cases) {
        const Eigen::VectorXi flags = Eigen::Map<const Eigen::VectorXi>(c.flags.data(), c.flags.size());
        EXPECT_EQ(driver.selectedVarsToIndices(flags), c.expected);
    }
}

TEST(BiobankScreen, APhenotypesReadingsEqualScreeningSelectorsRunAloneOnIt) {
    // These strategies prepare their dummies in different ways, so the agreement with selectors
    // run alone is checked for each of them with fresh data.
    for (LLoopStrategy strategy : {LLoopStrategy::STANDARD, LLoopStrategy::SEEDED, LLoopStrategy::PERMUTATION}) {
        Driver d;
        BiobankScreenZelkControl ctrl = control(10);
        ctrl.screen_ctrl.zelk_ctrl.lloop_strategy = strategy;
        ctrl.screen_ctrl.use_bootstrap_CI = true;  // the driver turns it off for its batch
        // A window of [0, 1] accepts each estimate in that range, so the fallback does not run and
        // the test is about the two readings alone.
        ctrl.lower_bound_FDR = 0.0;
        ctrl.upper_bound_FDR = 1.0;
        BiobankScreenZelk& driver = d.single(ctrl);
        const BiobankScreenZelkResult r = driver.screenPhenotype();
        // The driver changes its own copy of the control record; the local ctrl still has the flag
        // set.
        EXPECT_FALSE(driver.control().screen_ctrl.use_bootstrap_CI);
        // The driver gets both readings from one screening call, while here each mode has its own
        // selector on a fresh copy of the original design. The results must still be equal to the
        // last bit.
        const ScreenZelkSelectionResult ordinary = screenAlone(d.X_original, d.y_data, ctrl, false);
        const ScreenZelkSelectionResult bootstrap = screenAlone(d.X_original, d.y_data, ctrl, true);
        SCOPED_TRACE(static_cast<int>(strategy));
        EXPECT_EQ(r.estimated_FDR_screen_ordinary, ordinary.estimated_fdr);
        EXPECT_EQ(r.selected_indices_screen_ordinary, driver.selectedVarsToIndices(ordinary.selected_var));
        EXPECT_EQ(r.estimated_FDR_screen_bootstrap, bootstrap.estimated_fdr);
        EXPECT_EQ(r.selected_indices_screen_bootstrap, driver.selectedVarsToIndices(bootstrap.selected_var));
        // Guards against a comparison of two empty selections.
        EXPECT_FALSE(r.selected_indices_screen_ordinary.empty());
        EXPECT_EQ(r.phenotype_index, 0u);
        EXPECT_LE(d.xDrift(), 1e-12);
    }
}

TEST(BiobankScreen, EachColumnOfYGivesTheSingleResponseDriversResult) {
    Driver d(4);
    // Four columns include the pure noise response (k = 2) beside the planted ones, so the
    // comparison also covers a response without signal.
    const std::vector<BiobankScreenZelkResult> all = d.multiple().screenPhenotypes();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_LE(d.xDrift(), 1e-12);
    for (long k = 0; k < 4; ++k) {
        // The Map below only refers to this copy, so the copy has to live as long as the driver
        // built on it.
        Eigen::VectorXd column = d.Y_data.col(k);
        BiobankScreenZelk::YMap view(column.data(), column.size());
        // Uses the same seed for each column: a phenotype's result must not depend on its position
        // in Y or on the columns screened before it. X is here as the earlier runs left it, within
        // rounding of the original.
        BiobankScreenZelk alone(d.X, view, control(), 5, false);
        const BiobankScreenZelkResult r = alone.screenPhenotype();
        const BiobankScreenZelkResult& a = all[static_cast<std::size_t>(k)];
        SCOPED_TRACE(k);
        EXPECT_EQ(a.phenotype_index, static_cast<std::uint64_t>(k));
        EXPECT_EQ(a.selected_indices, r.selected_indices);
        EXPECT_EQ(a.estimated_FDR, r.estimated_FDR);
        EXPECT_EQ(a.method_used, r.method_used);
        EXPECT_EQ(a.used_fallback_zelk, r.used_fallback_zelk);
        EXPECT_EQ(a.selected_indices_screen_ordinary, r.selected_indices_screen_ordinary);
        EXPECT_EQ(a.selected_indices_screen_bootstrap, r.selected_indices_screen_bootstrap);
    }
}

TEST(BiobankScreen, RefusesStrategiesWithoutOnePassAndTheWrongModeOrShape) {
    const std::string strategy_text =
        "BiobankScreenZelk: lloop_strategy must be \"STANDARD\", \"SEEDED\", \"PERMUTATION\" or \"PERMUTATION_SEEDED\" "
        "(HCONCAT / SKIPL describe L-loop growth, which screening does not have: it runs a single pass at L = p, "
        "T = 1). Got: ";
    // The names bound here are used outside the lambdas only, because C++ before C++20 does not
    // let a lambda capture structured bindings.
    for (auto [strategy, code] : {std::pair{LLoopStrategy::SKIPL, "\"SKIPL\"."}, std::pair{LLoopStrategy::HCONCAT, "\"HCONCAT\"."}}) {
        BiobankScreenZelkControl ctrl = control();
        ctrl.screen_ctrl.zelk_ctrl.lloop_strategy = strategy;
        Driver d;
        expectError<std::invalid_argument>([&] { d.multiple(ctrl); }, strategy_text + code);
        expectError<std::invalid_argument>([&] { d.single(ctrl); }, strategy_text + code);
    }

    Driver d;
    // One row fewer than X. The Map refers to this matrix, so it has to be a named variable that
    // outlives the call.
    Eigen::MatrixXd short_Y = d.Y_data.topRows(kRows - 1);
    Eigen::Map<Eigen::MatrixXd> short_view(short_Y.data(), short_Y.rows(), short_Y.cols());
    expectError<std::invalid_argument>([&] { BiobankScreenZelk(d.X, short_view, control(), 5, false); },
                                       "BiobankScreenZelk: Y must have as many rows as X (n = 60). Got: 59.");

    // Building the driver succeeds here; only the call that does not match its mode is refused.
    // Hence a runtime_error, where bad arguments give an invalid_argument.
    expectError<std::runtime_error>([&] { d.multiple().screenPhenotype(); },
                       "BiobankScreenZelk::screenPhenotype() called on a driver built with a Y matrix. Use "
                       "screenPhenotypes() for multiple phenotypes.");
    expectError<std::runtime_error>([&] { d.single().screenPhenotypes(); },
                       "BiobankScreenZelk::screenPhenotypes() called without Y matrix. Use screenPhenotype() for "
                       "single phenotype.");
}

// The selectors are built only when a phenotype is screened; a thread count
// that they would refuse, or a resample count that every screening's
// bootstrap would refuse, is refused already when the driver is built, in
// either mode, with the selectors' own sentence.
TEST(BiobankScreen, ThreadAndResampleCountsAreRefusedWhenTheDriverIsBuilt) {
    struct Case {
        std::int32_t outer;
        std::int32_t inner;
        std::string message;
    };
    // Each case pairs one bad count with a valid one, so the message has to name the right
    // setting. 1025 and 0 are the nearest whole numbers outside the range from 1 to 1024.
    const Case cases[] = {
        {1000000, 1,
         "ZelkSelector: max_outer_threads must be a whole number from 1 to 1024. Got: 1000000."},
        {1, 1025, "ZelkSelector: max_inner_threads must be a whole number from 1 to 1024. Got: 1025."},
        {0, 1, "ZelkSelector: max_outer_threads must be a whole number from 1 to 1024. Got: 0."},
        {1, -3, "ZelkSelector: max_inner_threads must be a whole number from 1 to 1024. Got: -3."},
    };
    for (const Case& c : cases) {
        BiobankScreenZelkControl ctrl = control();
        ctrl.screen_ctrl.zelk_ctrl.max_outer_threads = c.outer;
        ctrl.screen_ctrl.zelk_ctrl.max_inner_threads = c.inner;
        Driver d;
        expectError<std::invalid_argument>([&] { d.multiple(ctrl); }, c.message);
        expectError<std::invalid_argument>([&] { d.single(ctrl); }, c.message);
        // Exact equality, not a tolerance: scaling X and undoing it would leave rounding errors,
        // so this shows that the refusal came before X was touched.
        EXPECT_TRUE(d.X_data == d.X_original);
    }
    BiobankScreenZelkControl ctrl = control();
    // 2^61 doubles of 8 bytes come to 2^64 bytes, which a 64-bit count cannot hold: the product
    // would wrap to 0 and look small enough. The expected text therefore gives the size as a power
    // of two.
    ctrl.screen_ctrl.R_boot = std::uint64_t{1} << 61;
    const std::string resamples =
        "ScreenZelkSelector: R_boot = 2305843009213693952 needs more than 2^64 bytes of bootstrap means (R_boot "
        "doubles), more than the " +
        std::to_string(zelk::utils::physical_memory::physicalMemoryBytes()) +
        " bytes of physical memory of this machine; lower R_boot.";
    Driver d;
    expectError<std::invalid_argument>([&] { d.multiple(ctrl); }, resamples);
    expectError<std::invalid_argument>([&] { d.single(ctrl); }, resamples);
    EXPECT_TRUE(d.X_data == d.X_original);
}

// The first phenotype's screening would scale X and give it back within
// rounding before the second one's refusal; the driver refuses it when built.
TEST(BiobankScreen, APhenotypeWithANaNIsRefusedWhenTheDriverIsBuiltWithXUntouched) {
    Driver d(3);
    // Indices count from zero here and from one in the message, so entry (7, 1) is reported as
    // Y[8, 2].
    d.Y_data(7, 1) = std::numeric_limits<double>::quiet_NaN();
    expectError<std::invalid_argument>([&] { d.multiple(); },
                                       "BiobankScreenZelk: Y[8, 2] is NaN; Y must hold finite numbers only: clean "
                                       "or impute column 2 first.");
    EXPECT_TRUE(d.X_data == d.X_original);
    // X is free again for the next selector.
    EXPECT_NO_THROW(ScreenZelkSelector(d.X, d.y, control().screen_ctrl, 5, false));
}

// What every screening's normaliser would refuse of X, and a response that
// the single-phenotype driver keeps for later, are refused when the driver is
// built, in either mode, with X as it was.
TEST(BiobankScreen, AnUnscalableDesignOrAnUnfitResponseIsRefusedWhenTheDriverIsBuilt) {
    const std::string nan_text =
        "data_normalizer: X[5, 3] is NaN; X must hold finite numbers only: clean or impute column 3 first.";
    // 1e300 is finite itself, but its square would be 1e600, beyond the largest double of about
    // 1.8e308. A check for finite entries alone would let this column through.
    const std::string overflow_text =
        "data_normalizer: column 6 of X has finite entries, but its scale overflows (a sum over the "
        "column exceeds the largest double): rescale the column before constructing the selector. Got: 1e+300.";
    for (const auto& [row, col, value, text] :
         {std::tuple{4, 2, std::numeric_limits<double>::quiet_NaN(), nan_text},
          std::tuple{0, 5, 1e300, overflow_text}}) {
        Driver d;
        d.X_data(row, col) = value;
        // The copy is taken again after the bad value is planted, so the comparison below is with
        // the design that the driver was given.
        d.X_original = d.X_data;
        expectError<std::invalid_argument>([&] { d.multiple(); }, text);
        expectError<std::invalid_argument>([&] { d.single(); }, text);
        // NaN is not equal to itself, so plain equality would fail at the planted entry. An entry
        // counts as unchanged if both values are equal or both are NaN. Both expressions are
        // evaluated only when all() is called.
        const auto same = d.X_data.array() == d.X_original.array();
        const auto both_nan = d.X_data.array().isNaN() && d.X_original.array().isNaN();
        EXPECT_TRUE((same || both_nan).all());
    }
    Driver d;
    Eigen::VectorXd short_y = d.y_data.head(kRows - 2);
    BiobankScreenZelk::YMap short_view(short_y.data(), short_y.size());
    expectError<std::invalid_argument>([&] { BiobankScreenZelk(d.X, short_view, control(), 5, false); },
                                       "BiobankScreenZelk: y must have one entry per row of X (n = 60). Got: 58.");
    // Only y_data is changed, which the single-response driver reads; Y_data keeps its finite
    // values.
    d.y_data(9) = -std::numeric_limits<double>::infinity();
    expectError<std::invalid_argument>([&] { d.single(); },
                                       "BiobankScreenZelk: y[10] is -Inf; y must hold finite numbers only.");
    EXPECT_TRUE(d.X_data == d.X_original);
}

// The fallback's value ranges are refused when the driver is built; the
// memory its dummies need is measured only when a phenotype falls back, by the
// fallback selector itself before it scales X. A driver whose screenings all
// decide never needs it.
TEST(BiobankScreen, TheFallbacksStorageIsMeasuredOnlyWhenItRuns) {
    Driver d;
    BiobankScreenZelkControl ctrl = control();
    // The screenings here never get as far as the fallback, yet its threshold is checked when the
    // driver is built.
    ctrl.screen_ctrl.zelk_ctrl.opt_threshold = 2.0;
    expectError<std::invalid_argument>([&] { d.single(ctrl); },
                                       "ZelkSelector: opt_threshold must be a number in [0, 1]. Got: 2.");

    // 60 rows x 2^40 x 24 predictors x 8 bytes are about 1.27e16 bytes. That is far more than a
    // machine's memory but still fits a 64-bit integer, so the expected message can state the
    // exact product.
    const std::uint64_t huge = std::uint64_t{1} << 40;
    ctrl = control();
    ctrl.screen_ctrl.zelk_ctrl.max_dummy_multiplier = huge;
    BiobankScreenZelk& driver = d.single(ctrl);
    Indices ten;
    for (std::uint64_t j = 0; j < 10; ++j) ten.push_back(j);
    // Ten selected at an estimate of 0.1 lie inside the window, so the driver decides without the
    // fallback, and the huge multiplier is not refused.
    const BiobankScreenZelkResult decided =
        driver.applyDecisionLogic(screening(0.1, ten), screening(1.0, {0}), d.y_data, 0);
    EXPECT_FALSE(decided.used_fallback_zelk);
    EXPECT_EQ(decided.selected_indices, ten);

    const std::string available = std::to_string(zelk::utils::physical_memory::physicalMemoryBytes());
    // Both estimates are 1 and outside the window, so the same driver now has to build the
    // fallback selector and its refusal reaches the caller.
    expectError<std::invalid_argument>(
        [&] { driver.applyDecisionLogic(screening(1.0, {0}), screening(1.0, {0}), d.y_data, 0); },
        "max_dummy_multiplier = " + std::to_string(huge) + " needs " + std::to_string(kRows * huge * kPredictors * 8) +
            " bytes of dummies at its cap (n x max_dummy_multiplier x p doubles), more than the " + available +
            " bytes of physical memory of this machine; lower max_dummy_multiplier or set use_memory_mapping.");
    // The fallback was refused before it scaled X, so the design is equal to the last bit.
    EXPECT_TRUE(d.X_data == d.X_original);
}

TEST(BiobankScreen, NoColumnsGiveNoResultsAfterTheHeaderWhenVerbose) {
    // A response matrix of 60 rows and no columns is accepted; it simply has nothing to screen.
    Driver d(0);
    console_capture::Capture capture;
    EXPECT_TRUE(d.multiple(control(), true).screenPhenotypes().empty());
    const std::vector<std::string> expected{
        "Biobank Screen-Zelk: Multiple phenotype mode\n\n",
        "=== Biobank Screen-Zelk (Algorithm 1) ===\nPhenotypes: 0\nFDR range: [0.05, 0.15]\nFallback target FDR: "
        "0.1\n\n"};
    // The capture gives the output piece by piece, so this also fixes how the text is split and
    // that nothing follows the header.
    EXPECT_EQ(capture.out(), expected);
    EXPECT_TRUE(d.multiple().screenPhenotypes().empty());
}

TEST(BiobankScreen, VerboseScreeningReportsEachPhenotypeWithFourDecimals) {
    Driver d(1);
    console_capture::Capture capture;
    const std::vector<BiobankScreenZelkResult> all = d.multiple(control(), true).screenPhenotypes();
    std::string text;
    // The pieces are joined because only the text matters here, not how it was split between
    // writes.
    for (const std::string& piece : capture.out()) text += piece;
    EXPECT_NE(text.find("Screening phenotype 1/1\n\n  Running Screen-Zelk (K experiments)...\n\n  Applying bootstrap "
                        "screening to shared data...\n\n"),
              std::string::npos)
        << text;
    char report[200];
    // The expected lines are built from the returned result with the same four decimals, so the
    // report must show the reading that was decided on and not one of the two candidates.
    std::snprintf(report, sizeof report, " Selected: %zu\n Est. FDR: %.4f\n", all[0].selected_indices.size(),
                  all[0].estimated_FDR);
    EXPECT_NE(text.find(std::string(" Method: ") + all[0].method_used + "\n" + report), std::string::npos) << text;
}

TEST(BiobankScreen, TheSummaryCountsDecisionsAndAveragesFDRAndSelectionSize) {
    Driver d;
    const BiobankScreenZelk& driver = d.single();
    auto result = [](const char* method, bool fallback, double fdr, std::size_t selected) {
        BiobankScreenZelkResult r;
        r.method_used = method;
        r.used_fallback_zelk = fallback;
        r.estimated_FDR = fdr;
        // Only the length of the selection enters the summary, so the indices can all be 0.
        r.selected_indices.assign(selected, 0);
        return r;
    };
    // The four estimates add up to 0.375, a mean of 0.09375, and the sizes 10 + 8 + 3 + 20 = 41
    // give a mean of 10.25. The fallback counts in both means, with its target as the estimate.
    const std::vector<BiobankScreenZelkResult> results{
        result("Screen-Zelk (bootstrap-CI)", false, 0.1, 10), result("Screen-Zelk (ordinary)", false, 0.125, 8),
        result("Zelk (fallback)", true, 0.1, 3), result("Screen-Zelk (bootstrap-CI)", false, 0.05, 20)};
    const biobank::BiobankScreenZelkSummary s = driver.getBiobankScreenZelkResult(results);
    EXPECT_EQ(s.num_phenotypes, 4u);
    EXPECT_EQ(s.num_bootstrap, 2u);
    EXPECT_EQ(s.num_ordinary, 1u);
    EXPECT_EQ(s.num_fallback, 1u);
    EXPECT_DOUBLE_EQ(s.mean_estimated_FDR, (0.1 + 0.125 + 0.1 + 0.05) / 4);
    EXPECT_DOUBLE_EQ(s.mean_num_selected, 41.0 / 4);
    // Without results the means have to be 0; dividing by the count would give 0 / 0, which is
    // NaN.
    const biobank::BiobankScreenZelkSummary none = driver.getBiobankScreenZelkResult({});
    EXPECT_EQ(none.num_phenotypes + none.num_bootstrap + none.num_ordinary + none.num_fallback, 0u);
    EXPECT_EQ(none.mean_estimated_FDR, 0.0);
    EXPECT_EQ(none.mean_num_selected, 0.0);
}
