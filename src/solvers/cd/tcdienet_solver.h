// TCDIENET_Solver: the coordinate-descent net with a group penalty over
// layered groups. Every real column carries a group id g; dummy column
// p + l p + k (layer l) repeats the id of real column k. With m_g the number
// of real columns of group g, S_g the sum of the coefficients of all columns
// of g (real and dummy) and T_k the folded coefficient of real column k (its
// own plus those of its copies in every layer), the penalty is
//
//     MEAN       (kind GROUP):            1/2 sum_g (lambda2 / m_g) S_g^2
//     CENTERING  (kind GROUP_CENTERING):  1/2 lambda2 sum_k T_k^2 - 1/2 sum_g (lambda2 / m_g) S_g^2,
//
// the latter lambda2 times the within-group centring of the folded
// coefficients. Q is never formed: the hooks keep S (and T) and answer every
// entry and product from them in O(1) per coordinate. Only the ids and the
// group sizes are saved; the sums are recomputed from the coefficients at
// every step.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "solvers/cd/tcdenet_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

class TCDIENET_Solver : public TCDENET_Solver {
public:
    // The elastic net's construction with kind TCDIENET and kappa_dummy 1,
    // then penalty CENTERING when options.group_penalty is 1 and MEAN
    // otherwise, and assignGroupsLayered(groups). A negative or non-finite
    // lambda2 and the refusals of assignGroupsLayered come before X and D are
    // claimed.
    TCDIENET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const Eigen::VectorXi& groups,
                    const SolverOptions& options);

    // Empty, unconnected solver, the state a load fills.
    TCDIENET_Solver();

    TCDIENET_Solver(TCDIENET_Solver&&) = default;
    ~TCDIENET_Solver() override;

    // Validates the p ids of the real columns and lays them over every dummy
    // layer, replacing any earlier assignment; logs the number of groups and
    // layers. std::invalid_argument, named with the type label as the R
    // creators call the solver ("TCDIENET"), for a length other than p, a
    // negative id or a missing id below the largest
    // (group_layout::checkedGroupCount), or a d that is not a multiple of p.
    void assignGroupsLayered(const Eigen::VectorXi& groups);

    // The lasso's state build, then, on every call, the group coefficients
    // and sums (and the folded sums) from the current coefficients.
    void ensureCdState() override;
    std::size_t memoryBytes() const override;

    void save(const std::string& path) const override;
    static TCDIENET_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    // The elastic net's state, then the column group ids and the group
    // sizes. Reading checks both against the layering of the first p ids.
    template <class Archive>
    void serialize(Archive& archive);

    const std::vector<std::int32_t>& groupOf() const { return group_of_; }
    std::size_t numGroups() const { return group_sizes_.size(); }
    const std::vector<std::size_t>& groupSizes() const { return group_sizes_; }
    CdPenaltyKind penaltyKind() const { return penalty_kind_; }

protected:
    bool usesPenaltyKind(CdPenaltyKind kind) const override {
        return kind == CdPenaltyKind::GROUP || kind == CdPenaltyKind::GROUP_CENTERING;
    }

    void configurePenaltyDiag() override;
    void penaltyRankUpdate(std::size_t j, double delta) override;
    double penaltyGradient(std::size_t j) const override;
    double penaltyPair(std::size_t i, std::size_t j) const override;
    void penaltyMatVec(const std::vector<std::size_t>& S, const Eigen::VectorXd& v,
                       Eigen::VectorXd& out) const override;
    void zeroPenaltyState() override;
    // The sums again in extended precision: the gradient's difference from
    // theirs, and their own rounding, bounded by the count and magnitudes
    // of their terms (a fold and a group however large the support).
    void penaltyRoundings(double penalty_reach, Eigen::VectorXd& out) const override;
    // The group sums and the folded sums after the lasso's.
    void keepPenaltyState(KeptSums& kept) const override;
    void restorePenaltyState(KeptSums& kept) noexcept override;

private:
    bool groupKind() const { return usesPenaltyKind(penalty_kind_); }
    bool centering() const { return penalty_kind_ == CdPenaltyKind::GROUP_CENTERING; }
    std::size_t fold(std::size_t j) const { return j < p_ ? j : (j - p_) % p_; }
    double coefOf(std::size_t j) const {
        return group_coef_[static_cast<std::size_t>(group_of_[j])];
    }
    void validateOwnSection() const;

protected:
    std::vector<std::int32_t> group_of_;
    std::vector<std::size_t> group_sizes_;
    std::vector<double> group_sums_;
    std::vector<double> group_coef_;
    Eigen::VectorXd folded_sums_;
};

extern template void TCDIENET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TCDIENET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based

CEREAL_REGISTER_TYPE(zelk::tsolvers::ad::linear_model::cd_based::TCDIENET_Solver)
CEREAL_REGISTER_POLYMORPHIC_RELATION(zelk::tsolvers::ad::linear_model::cd_based::TCDENET_Solver,
                                     zelk::tsolvers::ad::linear_model::cd_based::TCDIENET_Solver)
