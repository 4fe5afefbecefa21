// Condensing sparse paths into per-experiment summaries and relative
// occurrences, checked against hand-worked expectations.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "selectors/core/experiment_runner.h"

namespace {

namespace er = zelk::zelk_selector_methods::ad::utils::experiment_runner;
using zelk::tsolvers::ad::SparseBetaPath;
using zelk::tsolvers::ad::SparseBetaStep;
using Lists = std::vector<std::vector<std::uint64_t>>;

// p = 3: indices 0..2 are real predictors, 3 and above dummies.
constexpr std::uint64_t kP = 3;

// Builds small hand-written paths and checks the two stages that condense them.
// buildExperimentSummary turns one path into lists of active real predictors, one list for each
// dummy count t up to T, and aggregateSummaries turns the summaries of several experiments into a
// p by T matrix of shares. The cases of summaryCases serve both stages, so a change to one of them
// can also change the matrix expected in the second test. Summaries built from paths are
// aggregated with the same config they were built with. The tie seeds of the experiments are
// checked on their own at the end.
SparseBetaPath makePath(std::vector<SparseBetaStep> steps) {
    SparseBetaPath path;
    path.total_columns = 8;
    path.steps = std::move(steps);
    return path;
}

// Leaves collect_final_coefficients at its default, and the first test relies on that when it
// expects both final entry lists to be empty.
er::ExperimentRunnerConfig configFor(std::uint64_t K, std::uint64_t T, double eps = 0.0) {
    er::ExperimentRunnerConfig config;
    config.K = K;
    config.T = T;
    config.p = kP;
    config.activity_eps = eps;
    return config;
}

// expected[t - 1] holds the active real predictors for dummy count t, so it needs exactly T lists,
// including empty ones for counts the path never reaches.
struct SummaryCase {
    std::string name;
    SparseBetaPath path;
    std::uint64_t T;
    double eps;
    Lists expected;
};

// List t comes from the first step with at least t active dummies. In the steady case the counts
// are 0, 0, 1, 1, 3: t = 1 is met at the third step, giving {0}, while t = 2 and t = 3 are both
// met only at the fifth, giving {0, 1} twice. Activity goes by magnitude, so predictor 1 counts
// there with -0.4.
std::vector<SummaryCase> summaryCases() {
    return {
        {"steady growth: dummies 0, 0, 1, 1, 3",
         makePath({{{}, {}},
                   {{0}, {0.5}},
                   {{0, 3}, {0.6, 0.1}},
                   {{0, 3, 1}, {0.7, 0.2, 0.3}},
                   {{0, 3, 1, 4, 5}, {0.8, 0.3, -0.4, 0.1, 0.2}}}),
         3, 0.0, {{0}, {0, 1}, {0, 1}}},
        {"dummies fall again: only the first step reaching t counts",
         makePath({{{}, {}},
                   {{3, 4, 2}, {0.1, -0.1, 0.5}},
                   {{3, 2, 1}, {0.1, 0.5, 0.2}},
                   {{3, 4, 5, 1, 2}, {0.1, 0.1, 0.1, 0.3, 0.6}}}),
         3, 0.0, {{2}, {2}, {1, 2}}},
        {"fewer than t dummies ever: later lists stay empty",
         makePath({{{}, {}}, {{1, 3}, {0.4, 0.2}}, {{1, 2, 3}, {0.5, 0.1, 0.3}}}),
         3, 0.0, {{1}, {}, {}}},
        {"path without steps", makePath({}), 2, 0.0, {{}, {}}},
        {"zero coefficients listed in a step are not active",
         makePath({{{}, {}}, {{0, 1, 3, 4}, {0.0, 0.2, 0.0, 0.3}}, {{0, 1, 3, 4}, {0.0, 0.2, 0.1, 0.3}}}),
         2, 0.0, {{1}, {1}}},
        {"a value equal to eps is inactive, one just above is active",
         makePath({{{2, 4}, {0.25, 0.25}},
                   {{2, 1, 4, 5}, {0.25, 0.2500000001, 0.2500000001, -0.25}}}),
         2, 0.25, {{1}, {}}},
        {"entry order of the step is kept",
         makePath({{{}, {}}, {{2, 6, 0}, {1.0, 1.0, 1.0}}}), 1, 0.0, {{2, 0}}},
    };
}

TEST(ExperimentSummary, ActiveByTOnSyntheticPaths) {
    for (const auto& c : summaryCases()) {
        SCOPED_TRACE(c.name);
        const er::ExperimentSummary summary = er::buildExperimentSummary(c.path, configFor(1, c.T, c.eps));
        // Comparing nested vectors checks the order inside a list and the number of lists, so a
        // path without steps must still give T empty lists.
        EXPECT_EQ(summary.active_by_t, c.expected);
        EXPECT_TRUE(summary.final_real_entries.empty());
        EXPECT_TRUE(summary.final_dummy_entries.empty());
    }
}

TEST(ExperimentSummary, RelativeOccurrencesOfSeveralExperiments) {
    // Four of the cases as four experiments at T = 2 (p = 3, eps 0).
    const auto cases = summaryCases();
    const er::ExperimentRunnerConfig config = configFor(4, 2);
    std::vector<er::ExperimentSummary> summaries;
    // The numbers are positions in summaryCases, so inserting or reordering cases there changes
    // what is aggregated here. The summaries are rebuilt at T = 2, whatever T the case itself
    // names.
    for (int i : {0, 1, 3, 4}) summaries.push_back(er::buildExperimentSummary(cases[i].path, config));

    const er::ExperimentResults results = er::aggregateSummaries(summaries, config);
    // t = 1 lists: {0}, {2}, {}, {1}; t = 2 lists: {0, 1}, {2}, {}, {1}.
    Eigen::MatrixXd expected(3, 2);
    expected << 0.25, 0.25,
                0.25, 0.50,
                0.25, 0.25;
    ASSERT_EQ(results.relative_occurrences.rows(), 3);
    ASSERT_EQ(results.relative_occurrences.cols(), 2);
    // A precision of 0 demands exact equality, which is possible because quarters are exact in
    // binary floating point.
    EXPECT_TRUE(results.relative_occurrences.isApprox(expected, 0.0)) << results.relative_occurrences;
    EXPECT_EQ(results.relative_occurrences_at_T, expected.col(1));
    EXPECT_EQ(results.final_coefficient_sums.size(), 0);
    EXPECT_TRUE(results.final_dummy_coefficients.empty());
}

// Predictor 1 is in the lists of both hit runs and of the both run, hence 3/5, and predictor 2
// only in the latter, hence 1/5. The two paths that give nothing still count in the divisor of 5.
TEST(ExperimentSummary, UnevenSharesAndEmptyPathsCountInTheDivision) {
    const er::ExperimentRunnerConfig config = configFor(5, 1);
    const SparseBetaPath hit = makePath({{{}, {}}, {{1, 3}, {0.5, 0.5}}});
    const SparseBetaPath both = makePath({{{}, {}}, {{2, 1, 4}, {0.5, 0.5, 0.5}}});
    std::vector<er::ExperimentSummary> summaries = {
        er::buildExperimentSummary(hit, config), er::buildExperimentSummary(hit, config),
        er::buildExperimentSummary(both, config), er::buildExperimentSummary(makePath({}), config),
        er::buildExperimentSummary(makePath({{{}, {}}}), config)};
    const er::ExperimentResults results = er::aggregateSummaries(summaries, config);
    EXPECT_DOUBLE_EQ(results.relative_occurrences(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(results.relative_occurrences(1, 0), 3.0 / 5.0);
    EXPECT_DOUBLE_EQ(results.relative_occurrences(2, 0), 1.0 / 5.0);
}

TEST(ExperimentSummary, FinalCoefficientsOfTheLastStep) {
    er::ExperimentRunnerConfig config = configFor(2, 1, 0.01);
    config.collect_final_coefficients = true;
    // Last step: real 2 with 0 (kept), real 0, dummies 5 and 3 (unsorted) and
    // dummy 4 below eps (dropped).
    const SparseBetaPath first = makePath(
        {{{}, {}}, {{2, 5, 0, 3, 4}, {0.0, -0.7, 1.5, 0.2, 0.005}}});
    const SparseBetaPath second = makePath({{{}, {}}, {{0, 1, 6}, {-0.5, 0.25, 0.9}}});

    // Only dummies are filtered by activity_eps here: real entries keep zeros and the order of the
    // step, while dummies come out sorted by index.
    const er::ExperimentSummary s1 = er::buildExperimentSummary(first, config);
    using Entries = std::vector<std::pair<std::uint64_t, double>>;
    EXPECT_EQ(s1.final_real_entries, (Entries{{2, 0.0}, {0, 1.5}}));
    EXPECT_EQ(s1.final_dummy_entries, (Entries{{3, 0.2}, {5, -0.7}}));

    const er::ExperimentResults results =
        er::aggregateSummaries({s1, er::buildExperimentSummary(second, config)}, config);
    ASSERT_EQ(results.final_coefficient_sums.size(), 3);
    EXPECT_DOUBLE_EQ(results.final_coefficient_sums(0), 1.0);  // 1.5 - 0.5, a sum, not a mean
    EXPECT_DOUBLE_EQ(results.final_coefficient_sums(1), 0.25);
    EXPECT_DOUBLE_EQ(results.final_coefficient_sums(2), 0.0);
    // Dummy values are strung together in experiment order rather than summed by index: 0.2 and
    // -0.7 from the first run, then 0.9 from the second.
    EXPECT_EQ(results.final_dummy_coefficients, (std::vector<double>{0.2, -0.7, 0.9}));
}

TEST(ExperimentSummary, RefusesNoExperimentsOrNoSteps) {
    EXPECT_THROW(er::aggregateSummaries({}, configFor(0, 1)), std::invalid_argument);
    // One summary matches K = 1, which leaves T = 0 as the reason for the refusal.
    EXPECT_THROW(er::aggregateSummaries({er::ExperimentSummary{}}, configFor(1, 0)),
                 std::invalid_argument);
}

TEST(ExperimentSummary, TieSeedsDependOnSeedAndExperimentOnly) {
    // Negative seeds give -1 whatever their size or the experiment, so a negative result never
    // mixes with the derived seeds, which are checked below to lie in [0, 2^31).
    EXPECT_EQ(er::experimentTieSeed(-1, 0), -1);
    EXPECT_EQ(er::experimentTieSeed(-123456789, 7), -1);
    std::set<std::int64_t> seen;
    for (std::uint64_t k = 0; k < 64; ++k) {
        const std::int64_t s = er::experimentTieSeed(42, k);
        EXPECT_GE(s, 0);
        EXPECT_LT(s, std::int64_t{1} << 31);
        EXPECT_EQ(s, er::experimentTieSeed(42, k));
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_NE(er::experimentTieSeed(42, 3), er::experimentTieSeed(43, 3));
}

}  // namespace
