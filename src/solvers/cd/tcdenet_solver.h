// TCDENET_Solver: the coordinate-descent elastic net. The lasso of
// TCDLASSO_Solver with the diagonal ridge penalty
//
//     1/2 lambda2 (sum_{j < p} beta_j^2 + kappa sum_{j >= p} beta_j^2),
//
// unit weights on the real columns and the factor kappa on the dummies. It
// keeps no members of its own: the configuration lives in the base's penalty
// fields, so its saved state has exactly the lasso's layout (with its own kind
// code and penalty kind).
//
// It is also the base of the group and Tikhonov nets, which start from its
// configuration and replace the penalty kind.
#pragma once

#include <string>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

class TCDENET_Solver : public TCDLASSO_Solver {
public:
    // The lasso's construction with kind TCDENET, then lambda2 = options.lambda2,
    // kappa = options.kappa_dummy and unit weights. A lambda2 or kappa_dummy
    // that is negative or not finite would make the coordinate updates divide
    // by a curvature of the wrong sign: both are refused with
    // std::invalid_argument before X and D are claimed.
    TCDENET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver, the state a load fills.
    TCDENET_Solver();

    TCDENET_Solver(TCDENET_Solver&&) = default;
    ~TCDENET_Solver() override;

    void save(const std::string& path) const override;
    static TCDENET_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    // The lasso's state; reading also checks the ridge weights.
    template <class Archive>
    void serialize(Archive& archive);

    double kappaDummy() const { return kappa_dummy_; }
    const Eigen::VectorXd& ridgeWeights() const { return ridge_weights_; }

protected:
    // The construction of a derived net: the lasso's with `type`, then the
    // ridge configuration from options, which the caller has checked.
    TCDENET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options,
                   SolverTypeCdBased type);
    explicit TCDENET_Solver(SolverTypeCdBased type);

    bool usesPenaltyKind(CdPenaltyKind kind) const override {
        return kind == CdPenaltyKind::RIDGE_WEIGHTS;
    }
};


extern template void TCDENET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TCDENET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based

CEREAL_REGISTER_TYPE(zelk::tsolvers::ad::linear_model::cd_based::TCDENET_Solver)
CEREAL_REGISTER_POLYMORPHIC_RELATION(zelk::tsolvers::ad::TSolver_Base,
                                     zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver)
CEREAL_REGISTER_POLYMORPHIC_RELATION(zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver,
                                     zelk::tsolvers::ad::linear_model::cd_based::TCDENET_Solver)
