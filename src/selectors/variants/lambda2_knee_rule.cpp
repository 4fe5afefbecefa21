/*
 * Holds the parts of the knee rule that do not depend on how a selection is run. The grid is
 * checked and sorted first, so that the earliest position pick_lambda2_index accepts is also the
 * smallest lambda_2. group_majority_count is a separate tally that condenses one vector of
 * relative occurrences into group-level counts.
 */
#include "selectors/variants/lambda2_knee_rule.h"

#include <cmath>
#include <stdexcept>

namespace zelk::zelk_selector_methods::ad::zelk_tikhonov {

std::vector<double> validate_lambda2_grid(const std::vector<double>& grid) {
    if (grid.empty()) throw std::invalid_argument("validate_lambda2_grid: the lambda_2 grid is empty");
    for (std::size_t k = 0; k < grid.size(); ++k) {
        if (!kLambda2Values.contains(grid[k]))
            zelk::utils::refuseOutOfRange(grid[k], kLambda2Values, "validate_lambda2_grid",
                                          "lambda_2 grid entry " + std::to_string(k + 1));
    }
    std::vector<double> sorted = grid;
    std::sort(sorted.begin(), sorted.end());
    // std::unique drops adjacent repeats only, so the sort has to come first.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

void validate_knee_tolerance(double knee_tolerance) {
    // The negated comparison also catches NaN, for which every ordering test is false.
    if (!(knee_tolerance >= 0.0)) throw std::invalid_argument("pick_lambda2_index: knee_tolerance must be >= 0");
}

Lambda2KneePick pick_lambda2_index(const std::vector<std::uint64_t>& counts, double knee_tolerance) {
    if (counts.empty()) throw std::invalid_argument("pick_lambda2_index: empty selection-count profile");
    validate_knee_tolerance(knee_tolerance);
    Lambda2KneePick pick;
    pick.max_selected = *std::max_element(counts.begin(), counts.end());
    // Counts 3, 9, 10, 10 with tolerance 1 give threshold 9, index 1 and n_ties 3. In double a
    // tolerance above the maximum gives a negative threshold, where unsigned arithmetic would
    // wrap, and position 0 is picked.
    const double threshold = static_cast<double>(pick.max_selected) - knee_tolerance;
    bool found = false;
    for (std::size_t j = 0; j < counts.size(); ++j) {
        if (static_cast<double>(counts[j]) < threshold) continue;
        if (!found) pick.index = j;
        found = true;
        ++pick.n_ties;
    }
    return pick;
}

std::pair<std::uint64_t, std::uint64_t> group_majority_count(const Eigen::VectorXd& phi,
                                                             const std::vector<std::int64_t>& groups,
                                                             double fraction) {
    if (static_cast<std::size_t>(phi.size()) != groups.size())
        throw std::invalid_argument("group_majority_count: phi and groups differ in size");
    zelk::utils::requireInRange(fraction, kGroupFractions, "group_majority_count", "fraction");
    if (groups.empty()) return {0, 0};
    for (std::int64_t id : groups)
        if (id < 0) throw std::invalid_argument("group_majority_count: negative group id");
    // Counted over the ids present (an absent id is an empty group, which
    // never qualifies), so that a large id never sizes an allocation.
    std::vector<std::int64_t> ids = groups;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::uint64_t> size(ids.size(), 0), above(ids.size(), 0);
    for (std::size_t k = 0; k < groups.size(); ++k) {
        // Every id is in ids, so the lower bound is its exact position: groups 7, 2, 7 give ids 2,
        // 7 and positions 1, 0, 1.
        const auto g = std::lower_bound(ids.begin(), ids.end(), groups[k]) - ids.begin();
        ++size[g];
        if (phi[static_cast<Eigen::Index>(k)] > 0.5) ++above[g];
    }
    std::uint64_t members = 0, qualifying = 0;
    for (std::size_t g = 0; g < ids.size(); ++g) {
        // A group of 3 with fraction 0.5 needs 1.5, so two members above 0.5 qualify it and add 2,
        // not 3, to members.
        if (static_cast<double>(above[g]) >= static_cast<double>(size[g]) * fraction) {
            members += above[g];
            ++qualifying;
        }
    }
    return {members, qualifying};
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_tikhonov
