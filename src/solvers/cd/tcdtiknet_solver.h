// TCDTIKNET_Solver: the coordinate-descent net with a sparse Tikhonov penalty
// 1/2 lambda2 beta^T K beta on the real columns, K symmetric positive
// semi-definite p x p. The dummies are coupled in one of two ways, fixed at
// construction:
//   independent (default): every dummy gets its own ridge term
//       1/2 lambda2 kappa beta_j^2, and nothing couples it to another column;
//       the lasso's hooks of the Tikhonov kind serve this coupling;
//   folded (options.fold_dummies): the dummy block is L layers of p columns,
//       and the penalty applies to the folded coefficients
//       T_k = beta_k + sum_l beta_{p + l p + k}, i.e. 1/2 lambda2 T^T K T, so
//       that every dummy inherits the structure of the real column it lies
//       over (kappa plays no part). The net keeps lambda2 K T, recomputed at
//       every step and updated by one column of K per coordinate change.
// Saved state: the elastic net's (K among the lasso's members), then the
// folded flag as one byte.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <string>
#include <vector>

#include "solvers/cd/tcdenet_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

class TCDTIKNET_Solver : public TCDENET_Solver {
public:
    // The elastic net's construction with kind TCDTIKNET, then the coupling
    // from options.fold_dummies and K (taken over when given as a temporary,
    // copied otherwise), compressed. Before X and D are claimed,
    // std::invalid_argument for a negative or non-finite lambda2 or
    // kappa_dummy, then, in this order: a K that is not p x p
    // (requireTikhonovShape); with folding, a d that is neither 0 nor a multiple
    // of p; and the refusals of validateTikhonovK (tolerance 1e-10).
    TCDTIKNET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, SparseMatrix&& K,
                     const SolverOptions& options);
    TCDTIKNET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SparseMatrix& K,
                     const SolverOptions& options);

    // Empty, unconnected solver, the state a load fills.
    TCDTIKNET_Solver();

    TCDTIKNET_Solver(TCDTIKNET_Solver&&) = default;
    ~TCDTIKNET_Solver() override;

    // The lasso's state build, then, with folding and on every call, the
    // folded gradient from the current coefficients.
    void ensureCdState() override;
    std::size_t memoryBytes() const override;

    void save(const std::string& path) const override;
    static TCDTIKNET_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    // Reading checks K (order p, finite, symmetric, positive semi-definite)
    // and that a folded file has layered dummies.
    template <class Archive>
    void serialize(Archive& archive);

    bool folded() const { return folded_; }
    const SparseMatrix& tikhonovK() const { return tikhonov_K_; }

protected:
    bool usesPenaltyKind(CdPenaltyKind kind) const override {
        return kind == CdPenaltyKind::TIKHONOV_MATRIX;
    }

    // Without folding each hook is the lasso's.
    void configurePenaltyDiag() override;
    void penaltyRankUpdate(std::size_t j, double delta) override;
    double penaltyGradient(std::size_t j) const override;
    double penaltyPair(std::size_t i, std::size_t j) const override;
    void penaltyEntries(const std::vector<std::size_t>& S, bool lower, const PenaltyEntrySink& add) const override;
    void penaltyMatVec(const std::vector<std::size_t>& S, const Eigen::VectorXd& v,
                       Eigen::VectorXd& out) const override;
    void addPenaltyOnSupport(const std::vector<std::size_t>& S, const Eigen::VectorXd& v,
                             Eigen::VectorXd& out) const override;
    void zeroPenaltyState() override;
    // The folded gradient after the lasso's sums.
    void keepPenaltyState(KeptSums& kept) const override;
    void restorePenaltyState(KeptSums& kept) noexcept override;

private:
    std::size_t fold(std::size_t j) const { return j < p_ ? j : (j - p_) % p_; }
    void validateOwnSection() const;
    // lambda2 K (the sum of v_k e_fold(S_k)), length p (folding only).
    Eigen::VectorXd foldedProduct(const std::vector<std::size_t>& S, const Eigen::VectorXd& v) const;

protected:
    bool folded_ = false;
    Eigen::VectorXd folded_grad_;  // lambda2 K T, length p (folding only)
};

extern template void TCDTIKNET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TCDTIKNET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based

CEREAL_REGISTER_TYPE(zelk::tsolvers::ad::linear_model::cd_based::TCDTIKNET_Solver)
CEREAL_REGISTER_POLYMORPHIC_RELATION(zelk::tsolvers::ad::linear_model::cd_based::TCDENET_Solver,
                                     zelk::tsolvers::ad::linear_model::cd_based::TCDTIKNET_Solver)
