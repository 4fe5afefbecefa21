// TIENET_Solver: the LASSO-type path on [X | D] under a group-ridge penalty,
// stopped once T_stop dummy columns are active. Each real predictor carries a
// group id; dummy column k belongs to the group of predictor k mod p. The path
// minimises, for a falling L1 level,
//
//     ½‖y − [X | D]β‖² + Σ_g (lambda2 / (2|g|)) (Σ_{j in g} β_j)²,
//
// |g| counting the real predictors of group g and the inner sum running over
// its real and dummy columns. With w_g = lambda2 / |g| the penalty keeps two
// numbers per group: S_g, the sum of the group's running coefficients, and
// V_g, the sum of the current direction over the group's active columns.
//
// Saved state: PenalisedLarsNet's, then the groups (Eigen record of int32),
// G (u64), the column groups (u64 count, int32 values) and the group sizes,
// weights, S and V (Eigen records of f64).
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "solvers/lars/penalised_lars_net.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

class TIENET_Solver : public PenalisedLarsNet {
public:
    // KAVRA_Solver's construction with kind TIENET, preceded, in this order,
    // by std::invalid_argument for a negative or non-finite lambda2, the group
    // checks of group_layout::checkedGroupCount, dummies without predictors,
    // and (lambda2 > 0) a d that is not a multiple of p, all before X and D
    // are claimed or preprocessed.
    TIENET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const Eigen::VectorXi& groups,
                  const SolverOptions& options);

    // Empty, unconnected solver, the state a load fills.
    TIENET_Solver();

    TIENET_Solver(TIENET_Solver&&) = default;
    ~TIENET_Solver() override;

    std::size_t memoryBytes() const override;

    std::size_t numGroups() const { return num_groups_; }
    const Eigen::VectorXi& groups() const { return groups_; }
    const Eigen::VectorXd& groupBetaSums() const { return group_beta_sums_; }

    void save(const std::string& path) const override;
    static TIENET_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    // Reading checks that the group members are what construction derives
    // from the stored groups and lambda2, bit for bit.
    template <class Archive>
    void serialize(Archive& archive);

protected:
    double correlationPenalty(std::size_t j) const override;
    double directionPenalty(std::size_t j) const override;
    Eigen::VectorXd gramPenalty(std::size_t j) override;
    void prepareDirection(const ConstVectorRef& w) override;
    void advancePenalty(double gamma) override;
    void recomputePenalty() override;

private:
    double weightOf(std::size_t j) const {
        return group_weights_[column_group_[j]];
    }
    void validateOwnSection() const;

    Eigen::VectorXi groups_;
    std::uint64_t num_groups_ = 0;
    std::vector<std::int32_t> column_group_;
    Eigen::VectorXd group_sizes_;
    Eigen::VectorXd group_weights_;
    Eigen::VectorXd group_beta_sums_;
    Eigen::VectorXd group_dir_sums_;
};

extern template void TIENET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TIENET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based

CEREAL_REGISTER_TYPE(zelk::tsolvers::ad::linear_model::lars_based::TIENET_Solver)
