// The knee rule that chooses lambda_2 from how many predictors selections make
// under each value of a grid: the smallest lambda_2 that selects within a
// tolerance of the most. The pilot of the Tikhonov selector reads the counts
// of short experiments; the power rule runs one complete selection per grid
// value. Grids are probed in ascending order, so "smallest lambda_2" is "first
// position".
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "utils/value_range.h"

namespace zelk::zelk_selector_methods::ad::zelk_tikhonov {

// The share of a group's members that must pass for the group to qualify.
inline constexpr zelk::utils::ValueRange kGroupFractions = zelk::utils::leftOpenRange(0, 1);
// The values of a lambda_2 grid, and the knee tolerance of a pilot.
inline constexpr zelk::utils::ValueRange kLambda2Values = zelk::utils::atLeast(0);
inline constexpr zelk::utils::ValueRange kKneeTolerances = zelk::utils::atLeast(0);

struct Lambda2KneePick {
    std::uint64_t index = 0;         // position in the grid
    std::uint64_t max_selected = 0;  // the largest count
    std::uint64_t n_ties = 0;        // grid points that reach the threshold
};

// The last pilot of a selector; the empty state (nothing ran) is all zero.
struct Lambda2PilotResult {
    bool ran = false;
    std::vector<double> grid;  // validated: ascending, no repeats
    std::vector<std::uint64_t> counts;  // what the knee rule read, per grid point
    // Per grid point and t = 1..T_pilot: predictors whose relative occurrence
    // exceeds 0.5, and the sum of the relative occurrences.
    std::vector<std::vector<std::uint64_t>> curve_majority;
    std::vector<std::vector<double>> curve_soft;
    std::vector<std::uint64_t> calibrated;  // the core's FDR-calibrated selection size
    std::vector<std::uint64_t> group_majority;     // 0 without prior groups
    std::vector<std::uint64_t> groups_qualifying;  // 0 without prior groups
    // Per grid point, from its first experiment starting to its last ending;
    // in memory the probes share one loop, so the spans overlap.
    std::vector<double> probe_seconds;
    Lambda2KneePick pick;
    std::uint64_t index = 0;
    double lambda2 = 0.0;
    bool at_lower_end = false;
    bool at_upper_end = false;
    std::uint64_t K_pilot = 0;
    std::uint64_t T_pilot = 0;
    std::uint64_t L_0 = 0;
    std::uint64_t dummy_tag = 0;
    double seconds = 0.0;
};

struct Lambda2PowerRuleConfig {
    std::vector<double> grid;
    double knee_tolerance = 1.0;
};

// One complete selection of the power rule.
struct Lambda2Probe {
    double lambda2 = 0.0;
    std::vector<std::uint64_t> selected;  // 0-based, ascending
    std::uint64_t T_stop = 0;
    double seconds = 0.0;
};

struct Lambda2PowerRuleResult {
    double lambda2 = 0.0;
    std::uint64_t index = 0;
    std::vector<Lambda2Probe> probes;  // one per grid value, ascending lambda_2
    Lambda2KneePick pick;
    bool at_lower_end = false;
    bool at_upper_end = false;
    double seconds = 0.0;
};

// A copy sorted ascending without repeats. Throws std::invalid_argument for
// an empty grid and for a value outside kLambda2Values, "validate_lambda2_grid:
// lambda_2 grid entry <k> must be a finite number of at least 0. Got:
// <value>." (k counted from 1).
std::vector<double> validate_lambda2_grid(const std::vector<double>& grid);

// Throws std::invalid_argument "pick_lambda2_index: knee_tolerance must be
// >= 0" for a tolerance that is negative or NaN.
void validate_knee_tolerance(double knee_tolerance);

// The first position whose count is at least (largest count - knee_tolerance).
// Throws std::invalid_argument for empty counts and for a tolerance that is
// negative or NaN.
Lambda2KneePick pick_lambda2_index(const std::vector<std::uint64_t>& counts, double knee_tolerance);

// Over the groups 0..largest id: a group qualifies when at least
// fraction x its size of its members have phi > 0.5; returns (the members
// above 0.5 of the qualifying groups, the qualifying groups). No groups give
// (0, 0). Throws std::invalid_argument, in this order, for sizes that differ,
// a fraction outside (0, 1] and a negative id.
std::pair<std::uint64_t, std::uint64_t> group_majority_count(const Eigen::VectorXd& phi,
                                                             const std::vector<std::int64_t>& groups,
                                                             double fraction);

namespace detail {
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace detail

// The power rule over config.grid (validated first, with the knee tolerance,
// so that no selection runs for a rule that would refuse its result):
// probe(lambda_2) runs one
// complete selection and returns (selected indices, T_stop); the knee rule
// reads the numbers of selected predictors.
template <class Probe>
Lambda2PowerRuleResult run_lambda2_power_rule(const Lambda2PowerRuleConfig& config, Probe&& probe) {
    const std::vector<double> grid = validate_lambda2_grid(config.grid);
    validate_knee_tolerance(config.knee_tolerance);
    const auto start = std::chrono::steady_clock::now();
    Lambda2PowerRuleResult result;
    result.probes.reserve(grid.size());
    std::vector<std::uint64_t> counts;
    counts.reserve(grid.size());
    for (double lambda2 : grid) {
        const auto probe_start = std::chrono::steady_clock::now();
        auto [selected, T_stop] = probe(lambda2);
        Lambda2Probe entry;
        entry.lambda2 = lambda2;
        entry.selected.assign(selected.begin(), selected.end());
        std::sort(entry.selected.begin(), entry.selected.end());
        entry.T_stop = static_cast<std::uint64_t>(T_stop);
        entry.seconds = detail::secondsSince(probe_start);
        counts.push_back(entry.selected.size());
        result.probes.push_back(std::move(entry));
    }
    result.pick = pick_lambda2_index(counts, config.knee_tolerance);
    result.index = result.pick.index;
    result.lambda2 = result.probes[result.index].lambda2;
    result.at_lower_end = result.index == 0;
    result.at_upper_end = result.index + 1 == result.probes.size();
    result.seconds = detail::secondsSince(start);
    return result;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_tikhonov
