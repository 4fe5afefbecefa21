// TSTAGEWISE_Solver: the forward-stagewise path on [X | D] as least-angle
// regression restricted to the positive cone, stopped once T_stop dummy
// columns are active. The step direction must move every active coefficient
// the way of its sign; while the equiangular direction of the active set does
// not, the active column with the smallest s_i (G^-1 s)_i leaves (action entry
// ~j), one at a time. A removed column keeps its coefficient, frozen, is held
// out of that step's length search and may join again later; a removed dummy
// whose coefficient is not zero keeps counting as active.
//
// When the reduction removes every active column the path ends with an empty
// step: the coefficients and the residual are reset, the correlations are
// recomputed and no dummy counts as active, and the solver takes no further
// step, in this call or any later one (the same path would only start again).
//
// Its saved state is exactly that of KAVRA_Solver.
#pragma once

#include <string>
#include <vector>

#include "solvers/lars/kavra_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

class TSTAGEWISE_Solver : public KAVRA_Solver {
public:
    // KAVRA_Solver's construction with kind TSTAGEWISE.
    TSTAGEWISE_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver, the state a load fills.
    TSTAGEWISE_Solver();

    TSTAGEWISE_Solver(TSTAGEWISE_Solver&&) = default;
    ~TSTAGEWISE_Solver() override;

    void executeStep(std::size_t T_stop, bool early_stop) override;

    void save(const std::string& path) const override;
    static TSTAGEWISE_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    template <class Archive>
    void serialize(Archive& archive) {
        archive(cereal::base_class<KAVRA_Solver>(this));
    }

protected:
    // The step direction over the active set after the positive-cone
    // reduction; sets equiangular_scale_. Empty when every column was removed.
    Eigen::VectorXd computeStagewiseDirection();

    // Removes the active column with the smallest v_i = s_i (G^-1 s)_i (a NaN
    // first, the first of equal values otherwise); its coefficient stays.
    void processStagewiseNNLS(const Eigen::VectorXd& v);

    // Columns removed by the reduction in the current step; not saved.
    std::vector<std::size_t> nnls_removed_;

private:
    bool takeStagewiseStep(std::size_t T_stop, bool early_stop);
    void endWithEmptyActiveSet();
};

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
