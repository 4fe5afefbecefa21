// TACGP_Solver: approximate conjugate gradient pursuit on [X | D], stopped
// once T_stop dummy columns are active. It is gradient pursuit whose direction
// is the gradient plus b_1 times the previous step's direction, b_1 chosen so
// that the new direction, mapped to sample space, is orthogonal to the
// previous one. Since the active list only grows at its end, the previous
// direction extended by zeros for the newcomers still maps to the previous
// projected direction. The class section of a saved state, after
// TGP_Solver's, holds the previous direction, its image and the last b_1, so a
// loaded solver continues the conjugate sequence.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <string>

#include "solvers/pursuit/tgp_solver.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

class TACGP_Solver : public TGP_Solver {
public:
    // TGP_Solver's construction, then kind TACGP: the summary that construction
    // logs still names "TGP".
    TACGP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver of the given kind, the state a load fills.
    explicit TACGP_Solver(SolverTypeOMPBased type = SolverTypeOMPBased::TACGP);

    TACGP_Solver(TACGP_Solver&&) = default;
    ~TACGP_Solver() override;

    std::size_t memoryBytes() const override;
    void save(const std::string& path) const override;
    static TACGP_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    double b1() const { return b1_; }

    template <class Archive>
    void serialize(Archive& archive);

protected:
    // The gradient plus b_1 times the previous direction (zero-extended to the
    // active set); the pure gradient at the start of a path or when the
    // active set shrank below the previous direction.
    void computeGradientDirection() override;
    void storePreviousDirection() override;

    // -(X_A g)^T p' / ||p'||^2 for the previous projected direction p'; 0,
    // with a warning, when ||p'||^2 is below eps or |b_1| exceeds 1e10.
    double computeB_1() const;

    Eigen::VectorXd prev_direction_;
    Eigen::VectorXd prev_proj_direction_;
    double b1_ = 0.0;

private:
    void validateConjugateSection() const;
};

extern template void TACGP_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TACGP_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
