// TGP_Solver: gradient pursuit on [X | D], stopped once T_stop dummy columns
// are active. Each step selects like matching pursuit (the largest absolute
// correlations among all columns that are not dropped; tied columns join
// together, active ones may be chosen again) and then moves every active
// coefficient along the gradient, the correlations of the active columns, by
// the exact line search: no factor and no least-squares solve.
//
// It is also the base of the approximate conjugate gradient pursuit, which
// only changes the direction. The class section of a saved state, after
// TOMP_Solver's, holds the direction, its image in sample space, the last
// step size and the coefficients of the active columns.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "solvers/pursuit/tomp_solver.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

class TGP_Solver : public TOMP_Solver {
public:
    // TOMP_Solver's construction with kind TGP, after refusing
    // (std::invalid_argument) a y with finite entries whose squared norm,
    // about its mean under an intercept, exceeds the largest double.
    TGP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver of the given kind, the state a load fills.
    explicit TGP_Solver(SolverTypeOMPBased type = SolverTypeOMPBased::TGP);

    TGP_Solver(TGP_Solver&&) = default;
    ~TGP_Solver() override;

    void executeStep(std::size_t T_stop, bool early_stop) override;
    std::size_t memoryBytes() const override;

    // The tie search over every column that is not dropped, active included.
    TiedMaxCorrelations findTiedMaxCorrelations() const override;

    void save(const std::string& path) const override;
    static TGP_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    double stepSize() const { return step_size_; }

    template <class Archive>
    void serialize(Archive& archive);

protected:
    bool stepAllowed(std::size_t T_stop, bool early_stop) const override;
    bool keepsFactor() const override { return false; }

    void updateCorrelations() override;
    std::vector<std::int32_t> updateActiveSet(const std::vector<std::size_t>& candidates) override;
    // r -= step_size_ proj_direction_.
    void updateResiduals() override;
    void updateBetaPath() override;

    // direction_ = the correlations of the active columns, in active order.
    virtual void computeGradientDirection();
    // What a conjugate method keeps of this step's direction once it is
    // projected, before the line search; the plain gradient keeps nothing.
    virtual void storePreviousDirection();

    // proj_direction_ = X_A direction_.
    void projectDirection();
    // The step that minimises ||r - alpha p|| for p = proj_direction_; 0, with
    // a warning, when ||p||^2 is below eps or |alpha| exceeds 1e10.
    double computeStepSize() const;
    // coef_ += step_size_ direction_.
    void updateActiveCoefficients();

    Eigen::VectorXd direction_;       // on the active columns, in order
    Eigen::VectorXd proj_direction_;  // X_A direction_, n entries
    double step_size_ = 0.0;
    Eigen::VectorXd coef_;  // coefficients of the active columns, in order

    // Refuses a saved state whose class section does not fit its active set.
    void validateGradientSection() const;

    // A path ended by the line search keeps the columns it admitted, at
    // coefficient 0, but no action entry for them. Files written while such
    // an ending still kept its entry hold more entries than steps; they load.
    bool acceptsEntriesOfEndedSteps() const override { return true; }

private:
    bool takeGradientStep(std::size_t T_stop, bool early_stop);
};

extern template void TGP_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TGP_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
