// TLASSO_Solver: the LASSO path on [X | D] by least-angle regression with the
// LASSO modification, stopped once T_stop dummy columns are active. A step
// ends early where an active coefficient would change sign; that column leaves
// the active set (action entry ~j) and the next step, possibly in the next
// call or after a save and load, moves the remaining columns without admitting
// one. A removed dummy no longer counts as active.
//
// Its saved state is exactly that of KAVRA_Solver, the drop state included.
// It is registered for polymorphic serialisation, as the data-augmentation
// nets hold it through a pointer to KAVRA_Solver.
#pragma once

#include <string>

#include "solvers/lars/kavra_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

class TLASSO_Solver : public KAVRA_Solver {
public:
    // KAVRA_Solver's construction with kind TLASSO: preprocessing, claims,
    // bounds and failures are the same.
    TLASSO_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver, the state a load fills.
    TLASSO_Solver();

    TLASSO_Solver(TLASSO_Solver&&) = default;
    ~TLASSO_Solver() override;

    void executeStep(std::size_t T_stop, bool early_stop) override;

    void save(const std::string& path) const override;
    static TLASSO_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    template <class Archive>
    void serialize(Archive& archive) {
        archive(cereal::base_class<KAVRA_Solver>(this));
    }
};

}  // namespace zelk::tsolvers::ad::linear_model::lars_based

CEREAL_REGISTER_TYPE(zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver)
