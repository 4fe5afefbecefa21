// The knee rule and its helpers: grids, picks and group counts from small
// tables worked by hand, and the power rule driven by a scripted probe.
#include "selectors/variants/lambda2_knee_rule.h"
#include "solver_base/thrown_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tik = zelk::zelk_selector_methods::ad::zelk_tikhonov;
using zelk_test::thrownMessage;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// The validated grid comes back ascending with equal values merged: {10, 0, 3, 3} becomes {0, 3,
// 10}.
TEST(Lambda2KneeRule, GridsAreSortedWithoutRepeatsOrRefused) {
    EXPECT_EQ(tik::validate_lambda2_grid({10, 0, 3, 3}), (std::vector<double>{0, 3, 10}));
    EXPECT_EQ(tik::validate_lambda2_grid({2.5}), (std::vector<double>{2.5}));
    // 0.0 and -0.0 compare equal and merge into one entry, so three values leave two. Comparing
    // vectors could not tell which zero was kept, hence the check on the size.
    EXPECT_EQ(tik::validate_lambda2_grid({0.0, -0.0, 1.0}).size(), 2u);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([] { tik::validate_lambda2_grid({}); }),
              "validate_lambda2_grid: the lambda_2 grid is empty");
    // -1e-300 shows that no rounding slack is granted below zero. The bad value follows a valid
    // 1.0 and the message must say entry 2: positions count from 1 in the caller's order, although
    // -1.0 would sort to the front.
    for (const double bad : {-1e-300, -1.0, kInf, kNaN}) {
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { tik::validate_lambda2_grid({1.0, bad}); }),
                  "validate_lambda2_grid: lambda_2 grid entry 2 must be a finite number of at least 0. Got: " +
                      zelk::utils::numberText(bad) + ".")
            << bad;
    }
}

// The threshold is the largest count minus the tolerance; index is the first position that reaches
// it and n_ties the number of positions that do. For {5, 7, 6} a tolerance of 1 gives the
// threshold 6, so index 1 and two ties, while a tolerance of 2 lowers it to 5 and position 0 wins
// with three.
TEST(Lambda2KneeRule, PickIsTheFirstCountWithinToleranceOfTheMost) {
    struct Case {
        std::vector<std::uint64_t> counts;
        double tolerance;
        std::uint64_t index, max_selected, n_ties;
    };
    const Case cases[] = {
        {{4, 9, 9}, 1.0, 1, 9, 2},
        {{5, 7, 6}, 0.0, 1, 7, 1},
        {{5, 7, 6}, 2.0, 0, 7, 3},
        {{5, 7, 6}, 1.0, 1, 7, 2},
        {{0, 0, 0}, 0.0, 0, 0, 3},
        {{3, 1, 8}, 0.5, 2, 8, 1},
        // The threshold may fall below zero; every count then reaches it.
        {{2, 0}, 5.0, 0, 2, 2},
        {{7}, 0.0, 0, 7, 1},
    };
    for (const Case& c : cases) {
        const tik::Lambda2KneePick pick = tik::pick_lambda2_index(c.counts, c.tolerance);
        EXPECT_EQ(pick.index, c.index);
        EXPECT_EQ(pick.max_selected, c.max_selected);
        EXPECT_EQ(pick.n_ties, c.n_ties);
    }
    EXPECT_EQ(thrownMessage<std::invalid_argument>([] { tik::pick_lambda2_index({}, 1.0); }),
              "pick_lambda2_index: empty selection-count profile");
    // NaN is neither below 0 nor at least 0, so the condition has to be phrased as a failed >= 0
    // to catch it.
    for (const double bad : {-0.5, kNaN})
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { tik::pick_lambda2_index({1, 2}, bad); }),
                  "pick_lambda2_index: knee_tolerance must be >= 0");
}

// A group qualifies when its members with phi above 0.5 number at least fraction times its size.
// In the first case group 0 has one of two and group 1 two of two, so at 0.5 both qualify with 3
// members counted; at 1.0 group 0 drops out and 2 remain.
TEST(Lambda2KneeRule, GroupMajorityCountsQualifyingGroupsOnly) {
    struct Case {
        std::vector<double> phi;
        std::vector<std::int64_t> groups;
        double fraction;
        std::pair<std::uint64_t, std::uint64_t> answer;
    };
    const Case cases[] = {
        {{0.9, 0.2, 0.7, 0.6}, {0, 0, 1, 1}, 0.5, {3, 2}},
        {{0.9, 0.2, 0.7, 0.6}, {0, 0, 1, 1}, 1.0, {2, 1}},
        // Exactly 0.5 is not above it.
        {{0.5, 0.5, 0.51}, {0, 0, 1}, 0.1, {1, 1}},
        // Absent ids are empty groups and do not qualify; ids need not be
        // contiguous here.
        {{0.9, 0.9, 0.1}, {4, 4, 9}, 0.5, {2, 1}},
        {{}, {}, 0.5, {0, 0}},
        // 3 of 5 members reach 0.6 x 5 exactly.
        {{0.6, 0.6, 0.6, 0.1, 0.1}, {0, 0, 0, 0, 0}, 0.6, {3, 1}},
        {{0.6, 0.6, 0.1, 0.1, 0.1}, {0, 0, 0, 0, 0}, 0.6, {0, 0}},
    };
    for (const Case& c : cases) {
        const Eigen::VectorXd phi = Eigen::Map<const Eigen::VectorXd>(c.phi.data(), c.phi.size());
        EXPECT_EQ(tik::group_majority_count(phi, c.groups, c.fraction), c.answer);
    }
    const Eigen::VectorXd two = Eigen::VectorXd::Constant(2, 0.9);
    struct Refusal {
        std::vector<std::int64_t> groups;
        double fraction;
        const char* message;
    };
    // Rows with two faults fix the order of the checks: sizes come before the fraction ({0} with
    // 2.0), and the fraction before the ids ({0, -1} with 1.5 complains of 1.5, with 1.0 of the
    // negative id).
    const Refusal refusals[] = {
        {{0}, 2.0, "group_majority_count: phi and groups differ in size"},
        {{0, 0}, 0.0, "group_majority_count: fraction must be a number in (0, 1]. Got: 0."},
        {{0, 0}, kNaN, "group_majority_count: fraction must be a number in (0, 1]. Got: NaN."},
        {{0, -1}, 1.5, "group_majority_count: fraction must be a number in (0, 1]. Got: 1.5."},
        {{0, -1}, 1.0, "group_majority_count: negative group id"},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { tik::group_majority_count(two, r.groups, r.fraction); }),
                  r.message);
}

TEST(Lambda2KneeRule, PowerRuleProbesTheValidatedGridAndPicksTheKnee) {
    // Scripted selections: the count rises, then levels off.
    const std::vector<std::pair<double, std::vector<std::int64_t>>> script = {
        {0.0, {4}}, {1.0, {9, 2, 4}}, {5.0, {1, 2, 3, 4}}, {20.0, {4, 3, 2, 1}}};
    std::vector<double> asked;
    tik::Lambda2PowerRuleConfig config;
    // Unsorted and with 5.0 twice, so the four ascending calls recorded in asked show that probing
    // runs over the validated grid, once per distinct value.
    config.grid = {20.0, 5.0, 1.0, 0.0, 5.0};
    config.knee_tolerance = 1.0;
    const tik::Lambda2PowerRuleResult result = tik::run_lambda2_power_rule(config, [&](double lambda2) {
        asked.push_back(lambda2);
        for (const auto& [value, selected] : script)
            if (value == lambda2) return std::make_pair(selected, std::uint64_t{3});
        return std::make_pair(std::vector<std::int64_t>{}, std::uint64_t{0});
    });
    EXPECT_EQ(asked, (std::vector<double>{0.0, 1.0, 5.0, 20.0}));
    ASSERT_EQ(result.probes.size(), 4u);
    // The script returns {9, 2, 4}: a probe stores its selection in ascending order.
    EXPECT_EQ(result.probes[1].selected, (std::vector<std::uint64_t>{2, 4, 9}));
    EXPECT_EQ(result.probes[3].selected, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(result.probes[2].T_stop, 3u);
    // Counts 1, 3, 4, 4: the first within 1 of 4 is lambda_2 = 1.
    EXPECT_EQ(result.index, 1u);
    EXPECT_EQ(result.lambda2, 1.0);
    EXPECT_EQ(result.pick.max_selected, 4u);
    EXPECT_EQ(result.pick.n_ties, 3u);
    EXPECT_FALSE(result.at_lower_end);
    EXPECT_FALSE(result.at_upper_end);

    config.knee_tolerance = 0.0;
    config.grid = {5.0, 20.0};
    // Counts 1 and 2 with tolerance 0 put the pick on the last position, hence the upper end. The
    // id 0 returned twice for 20 counts twice, so the rule takes the length of the selection and
    // not its distinct ids.
    const auto upper = tik::run_lambda2_power_rule(config, [&](double lambda2) {
        return std::make_pair(std::vector<std::int64_t>(lambda2 > 10 ? 2 : 1, 0), std::uint64_t{1});
    });
    EXPECT_TRUE(upper.at_upper_end);
    EXPECT_FALSE(upper.at_lower_end);

    config.grid = {1.0, -2.0};
    // Shared by the refusals below and never reset, so it stays false only if none of them reaches
    // the probe.
    bool probed = false;
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] {
                  tik::run_lambda2_power_rule(config, [&](double) {
                      probed = true;
                      return std::make_pair(std::vector<std::int64_t>{}, std::uint64_t{0});
                  });
              }),
              "validate_lambda2_grid: lambda_2 grid entry 2 must be a finite number of at least 0. Got: -2.");
    EXPECT_FALSE(probed);

    // A tolerance the pick would refuse is refused before the first of the
    // selections it would pick from.
    config.grid = {0.0, 1.0};
    for (const double tolerance : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
        config.knee_tolerance = tolerance;
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] {
                      tik::run_lambda2_power_rule(config, [&](double) {
                          probed = true;
                          return std::make_pair(std::vector<std::int64_t>{}, std::uint64_t{0});
                      });
                  }),
                  "pick_lambda2_index: knee_tolerance must be >= 0");
    }
    EXPECT_FALSE(probed);
}
