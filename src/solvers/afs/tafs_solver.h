// TAFS_Solver: shrunken forward stepwise regression on [X | D], stopped once
// T_stop dummy columns are active. Each step admits the inactive column(s) of
// largest absolute correlation through the incremental factor R (a collinear
// candidate is dropped for good), fits y by least squares on the active set
// and moves the coefficients only the fraction rho of the way to that fit:
// beta <- (1 - rho) beta + rho b. rho = 1 is plain forward stepwise; the step
// limit ceil(8 m / rho) grows as rho shrinks. The class section of a saved
// state, after the base section, is rho.
#pragma once

#include <cstddef>
#include <string>

#include "solvers/base/solver_archive.h"
#include "solvers/base/tsolver_base.h"
#include "utils/value_range.h"

namespace zelk::tsolvers::ad::linear_model::afs_based {

// The shrinkages rho the solver takes: rho = 0 would never move.
inline constexpr zelk::utils::ValueRange kShrinkages = zelk::utils::leftOpenRange(0, 1);

class TAFS_Solver : public TSolver_Base {
public:
    // Connected solver over the caller's X, D and y with rho = rho_afs. Throws
    // std::invalid_argument "TAFS_Solver: rho must be a number in (0, 1]. Got: <rho>."
    // for any other rho (NaN included), after the base's own checks.
    TAFS_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver with rho 1, the state a load fills.
    TAFS_Solver();

    TAFS_Solver(TAFS_Solver&&) = default;
    ~TAFS_Solver() override;

    void executeStep(std::size_t T_stop, bool early_stop) override;
    std::string solverTypeToString() const override { return "TAFS"; }

    void save(const std::string& path) const override;
    static TAFS_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    double rho() const { return rho_; }

    template <class Archive>
    void serialize(Archive& archive);

private:
    bool takeShrunkenStep(std::size_t T_stop, bool early_stop);

    double rho_ = 1.0;
};

extern template void TAFS_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TAFS_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::afs_based
