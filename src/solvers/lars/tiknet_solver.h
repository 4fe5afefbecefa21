// TIKNET_Solver: the LASSO-type path on [X | D] under a sparse Tikhonov
// penalty on folded coefficients, stopped once T_stop dummy columns are
// active. Dummy column p + l·p + k is a copy in layer l of predictor k, and
// fold(j) maps every column to the predictor it copies (fold(j) = j below p).
// With F the p × (p + d) folding matrix the path minimises, for a falling L1
// level,
//
//     ½‖y − [X | D]β‖² + (lambda2 / 2) (Fβ)ᵀ K (Fβ),
//
// K symmetric positive semi-definite, p × p. The net keeps Fβ and K·Fβ, and
// per step the folded direction and K applied to it.
//
// Saved state: PenalisedLarsNet's, then K as its order (u64) and its stored
// entries column by column (row indices, column indices, values: each a u64
// count and the items), then Fβ and K·Fβ (Eigen records).
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <cstddef>
#include <string>

#include "solvers/lars/penalised_lars_net.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

class TIKNET_Solver : public PenalisedLarsNet {
public:
    // KAVRA_Solver's construction with kind TIKNET, preceded, in this order,
    // by std::invalid_argument for a negative or non-finite lambda2, a K that
    // is not p × p, dummies without predictors, (lambda2 > 0) a d that is not
    // a multiple of p, and a K that fails validateTikhonovK (tolerance
    // 1e-10), all before X and D are claimed or preprocessed.
    TIKNET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const Eigen::SparseMatrix<double>& K,
                  const SolverOptions& options);

    // Empty, unconnected solver, the state a load fills.
    TIKNET_Solver();

    TIKNET_Solver(TIKNET_Solver&&) = default;
    ~TIKNET_Solver() override;

    std::size_t memoryBytes() const override;

    const Eigen::SparseMatrix<double>& tikhonovK() const { return tikhonov_K_; }
    const Eigen::VectorXd& foldedBeta() const { return folded_beta_; }
    const Eigen::VectorXd& kFoldedBeta() const { return K_folded_beta_; }

    void save(const std::string& path) const override;
    static TIKNET_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    // Reading checks K's order against p before building it, the triplets'
    // counts and indices, K itself, and the lengths of the folded vectors.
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
    std::size_t fold(std::size_t j) const { return j < p_ ? j : (j - p_) % p_; }
    template <class Archive>
    void loadK(Archive& archive);

    Eigen::SparseMatrix<double> tikhonov_K_;
    Eigen::VectorXd folded_beta_;
    Eigen::VectorXd K_folded_beta_;
    Eigen::VectorXd folded_dir_;
    Eigen::VectorXd K_folded_dir_;
    Eigen::VectorXd k_column_scratch_;  // one column of K, scattered; zero between uses
};

extern template void TIKNET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TIKNET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based

CEREAL_REGISTER_TYPE(zelk::tsolvers::ad::linear_model::lars_based::TIKNET_Solver)
