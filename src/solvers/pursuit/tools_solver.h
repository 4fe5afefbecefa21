// TOOLS_Solver: orthogonal least squares on [X | D], stopped once T_stop dummy
// columns are active. It is orthogonal matching pursuit with another choice:
// the inactive column whose part outside the span of the active columns, P x_j,
// has the largest absolute correlation with the residual once normalised,
// |x_j^T r| / ||P x_j||, which is the column whose addition lowers the residual
// sum of squares most. Everything else is TOMP_Solver's.
//
// ||P x_j||^2 is kept for every column and lowered by (q^T x_j)^2 whenever a
// column joins, q being the new orthonormal direction of the active span, so
// no projection is ever recomputed. The class section of a saved state, after
// TOMP_Solver's, holds those squared norms and how many active columns they
// have absorbed, so a loaded solver continues the deflation where it stopped.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <string>

#include "solvers/pursuit/tomp_solver.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

class TOOLS_Solver : public TOMP_Solver {
public:
    // TOMP_Solver's construction with kind TOOLS, then the squared norm of every
    // column (dropped ones included) as its initial orthogonal energy.
    TOOLS_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver, the state a load fills.
    TOOLS_Solver();

    TOOLS_Solver(TOOLS_Solver&&) = default;
    ~TOOLS_Solver() override;

    std::string solverTypeToString() const override;
    std::size_t memoryBytes() const override;

    // The tie search over the inactive columns on the score |c_j| / ||P x_j||
    // (-1 for a column whose orthogonal energy is below eps, which can never
    // be chosen); only positive scores join a tie.
    TiedMaxCorrelations findTiedMaxCorrelations() const override;

    void save(const std::string& path) const override;
    static TOOLS_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    template <class Archive>
    void serialize(Archive& archive);

protected:
    // Deflates the orthogonal energies by every active column that joined since
    // the last call, refreshing the inactive correlations in the pass of the
    // last one; refreshes them alone when no column joined.
    void updateCorrelations() override;

    // The end of its tie search, on its score.
    void warnIfTiesEndPath(const TiedMaxCorrelations& ties) const override;

    Eigen::VectorXd orth_norm_sq_;  // ||P x_j||^2; maintained for inactive columns only
    std::uint64_t num_folded_ = 0;  // leading active columns deflated into it

private:
    // One deflation pass for the active column at position k: lowers the
    // orthogonal energy of every inactive column by its squared inner product
    // with the k-th orthonormal direction of the active span, and, when
    // refresh is set, recomputes its correlation with the residual.
    void foldActiveColumn(std::size_t k, bool refresh);
    // Column j's score |c_j| / ||P x_j||, -1 where its orthogonal energy is
    // below eps. first_step: nothing is active, so the energy is the squared
    // norm of construction.
    double score(std::size_t j, bool first_step) const;
    void validateClassSection() const;
};

extern template void TOOLS_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TOOLS_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
