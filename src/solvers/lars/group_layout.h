// Group ids of the real predictors, as the group-ridge nets take them: one
// 0-based id per predictor, every id from 0 to G - 1 in use. Dummy column k
// belongs to the group of predictor k mod p (one group-aligned layer of
// dummies per p columns).
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk::tsolvers::ad::linear_model::lars_based::group_layout {

// What the group nets make of a layer of dummies, in their layer refusal
// (solver_utils::requireDummyLayers).
inline constexpr const char* kGroupAlignedLayers = "one group-aligned dummy layer per p columns";

// The first fault of a group vector for p predictors, in the order the nets
// check them: its length, then a negative id, then the smallest id below the
// largest that no predictor carries. The search allocates no more than p + 1
// bits, so an id of any size is judged cheaply.
struct GroupIdFault {
    enum class Kind { NONE, LENGTH, NEGATIVE, MISSING };
    Kind kind = Kind::NONE;
    std::size_t missing_id = 0;  // MISSING only
    std::size_t groups = 0;      // NONE only: G, the largest id + 1 (0 without predictors)
};
GroupIdFault findGroupIdFault(const Eigen::VectorXi& groups, std::size_t p);

// G for valid ids. Otherwise std::invalid_argument, prefixed with `owner`
// ("TIENET_Solver"): ": groups length must equal p = <p>. Got: <length>.",
// ": groups must be 0-based non-negative ids." (first negative id, before
// contiguity) or ": group ids are non-contiguous (id <k> is missing)." with
// the smallest missing id.
std::size_t checkedGroupCount(const Eigen::VectorXi& groups, std::size_t p,
                              const std::string& owner);

// The check of a saved state: the groups must pass checkedGroupCount for p
// and give num_groups. Otherwise the saved-state refusal of `label`.
void requireSavedGroups(const Eigen::VectorXi& groups, std::size_t p, std::uint64_t num_groups,
                        const std::string& label, const std::string& owner);

// The group of every combined column j < p + d.
std::vector<std::int32_t> columnGroups(const Eigen::VectorXi& groups, std::size_t d);

// The number of real predictors of each of the G groups.
Eigen::VectorXd groupSizes(const Eigen::VectorXi& groups, std::size_t G);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based::group_layout
