// TMP_Solver: matching pursuit on [X | D], stopped once T_stop dummy columns
// are active. Each step picks the column of largest absolute correlation with
// the residual among all columns that are not dropped (active ones included),
// moves that column's coefficient by the exact matching-pursuit step
// c_j / ||x_j||^2, after which the residual is orthogonal to x_j, and subtracts
// the same multiple of the column from the residual. There is no refit and no
// factor: a column may be picked again and its coefficient accumulates, so the
// step limit is what ends a path whose columns keep being reselected.
//
// The class section of a saved state, after TOMP_Solver's, holds the last
// increment and the coefficients of the active columns in active-set order.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "solvers/pursuit/tomp_solver.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

class TMP_Solver : public TOMP_Solver {
public:
    // TOMP_Solver's construction with kind TMP.
    TMP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver of the given kind, the state a load fills.
    explicit TMP_Solver(SolverTypeOMPBased type = SolverTypeOMPBased::TMP);

    TMP_Solver(TMP_Solver&&) = default;
    ~TMP_Solver() override;

    void executeStep(std::size_t T_stop, bool early_stop) override;
    std::size_t memoryBytes() const override;

    // The tie search over every column that is not dropped, active included.
    TiedMaxCorrelations findTiedMaxCorrelations() const override;

    void save(const std::string& path) const override;
    static TMP_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    double lastIncrement() const { return step_coef_; }

    template <class Archive>
    void serialize(Archive& archive);

protected:
    // Active columns stay candidates, so an empty inactive set ends nothing.
    bool stepAllowed(std::size_t T_stop, bool early_stop) const override;
    bool keepsFactor() const override { return false; }

    void updateCorrelations() override;
    // Every candidate's code j + 1 is recorded; only a column that is not yet
    // active joins (with coefficient 0, counted once as a dummy).
    std::vector<std::int32_t> updateActiveSet(const std::vector<std::size_t>& candidates) override;
    void updateBetaPath() override;

    // r -= step_coef_ x_j.
    void subtractAtom(std::size_t j);

    double step_coef_ = 0.0;  // the increment of the last step
    Eigen::VectorXd coef_;    // coefficients of the active columns, in order

private:
    bool takeMatchingStep(std::size_t T_stop, bool early_stop);
    void validateClassSection() const;
};

extern template void TMP_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TMP_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
