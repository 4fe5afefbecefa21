/*
 * Judges a vector of group ids and expands valid ones into per-column groups and per-group counts.
 * findGroupIdFault does the checking and only reports; checkedGroupCount turns its report into an
 * exception, and requireSavedGroups turns that exception into the refusal of a saved state.
 * columnGroups and groupSizes check nothing themselves, so the ids have to pass one of the checks
 * before they get there.
 */
#include "solvers/lars/group_layout.h"

#include <algorithm>
#include <stdexcept>

#include "solvers/base/solver_archive.h"

namespace zelk::tsolvers::ad::linear_model::lars_based::group_layout {

GroupIdFault findGroupIdFault(const Eigen::VectorXi& groups, std::size_t p) {
    GroupIdFault fault;
    if (static_cast<std::size_t>(groups.size()) != p) {
        fault.kind = GroupIdFault::Kind::LENGTH;
        return fault;
    }
    std::size_t G = 0;
    for (Eigen::Index j = 0; j < groups.size(); ++j) {
        const std::int32_t id = groups[j];
        if (id < 0) {
            fault.kind = GroupIdFault::Kind::NEGATIVE;
            return fault;
        }
        // Widened before the addition, so the largest 32-bit id cannot overflow. The ids 0, 2, 2
        // give G = 3.
        G = std::max(G, static_cast<std::size_t>(id) + 1);
    }
    // p ids cannot cover more than 0 ... p - 1, so the smallest missing id is
    // at most p: p + 1 bits find it whatever the largest id is.
    std::vector<bool> seen(std::min(G, p + 1), false);
    for (Eigen::Index j = 0; j < groups.size(); ++j) {
        const auto id = static_cast<std::size_t>(groups[j]);
        // An id past the end is simply skipped, as a gap must then exist below it. With p = 3 and
        // ids 0, 5, 5, G is 6 but four bits are kept, and id 1 is reported missing.
        if (id < seen.size()) seen[id] = true;
    }
    const auto missing = std::find(seen.begin(), seen.end(), false);
    if (missing != seen.end()) {
        fault.kind = GroupIdFault::Kind::MISSING;
        fault.missing_id = static_cast<std::size_t>(missing - seen.begin());
        return fault;
    }
    fault.groups = G;
    return fault;
}

std::size_t checkedGroupCount(const Eigen::VectorXi& groups, std::size_t p,
                              const std::string& owner) {
    const GroupIdFault fault = findGroupIdFault(groups, p);
    switch (fault.kind) {
        case GroupIdFault::Kind::LENGTH:
            throw std::invalid_argument(owner + ": groups length must equal p = " +
                                        std::to_string(p) + ". Got: " + std::to_string(groups.size()) + ".");
        case GroupIdFault::Kind::NEGATIVE:
            throw std::invalid_argument(owner + ": groups must be 0-based non-negative ids.");
        case GroupIdFault::Kind::MISSING:
            throw std::invalid_argument(owner + ": group ids are non-contiguous (id " +
                                        std::to_string(fault.missing_id) + " is missing).");
        case GroupIdFault::Kind::NONE: break;
    }
    return fault.groups;
}

void requireSavedGroups(const Eigen::VectorXi& groups, std::size_t p, std::uint64_t num_groups,
                        const std::string& label, const std::string& owner) {
    std::size_t G = 0;
    try {
        G = checkedGroupCount(groups, p, owner);
    } catch (const std::invalid_argument& e) {
        solver_archive::failSavedState(label, e.what());
    }
    solver_archive::requireSavedState(G == num_groups, label,
                                      "the group count does not follow from the groups");
}

std::vector<std::int32_t> columnGroups(const Eigen::VectorXi& groups, std::size_t d) {
    const auto p = static_cast<std::size_t>(groups.size());
    std::vector<std::int32_t> column_group(p + d);
    for (std::size_t j = 0; j < p; ++j) column_group[j] = groups[static_cast<Eigen::Index>(j)];
    for (std::size_t k = 0; k < d; ++k) {
        // Dummies repeat the predictors' groups layer by layer: with groups 0, 0, 1 and d = 6,
        // columns 3 to 8 get 0, 0, 1, 0, 0, 1. The remainder needs p > 0 whenever d > 0.
        column_group[p + k] = groups[static_cast<Eigen::Index>(k % p)];
    }
    return column_group;
}

Eigen::VectorXd groupSizes(const Eigen::VectorXi& groups, std::size_t G) {
    Eigen::VectorXd sizes = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(G));
    // Each id is used directly as an index, so every id must lie below G.
    for (Eigen::Index j = 0; j < groups.size(); ++j) sizes[groups[j]] += 1.0;
    return sizes;
}

}  // namespace zelk::tsolvers::ad::linear_model::lars_based::group_layout
