// TSTEPWISE_Solver: forward stepwise regression on [X | D] as a member of the
// LARS family, stopped once T_stop dummy columns are active. Each step admits
// the inactive column(s) of largest absolute correlation and moves every active
// coefficient to the least-squares fit on the enlarged active set (exactly so
// when one column joins): the signs of the earlier columns are zeroed after
// every step, so the full step along C G^-1 s changes only what the newcomers
// bring, and the inactive correlations are recomputed exactly.
//
// No column leaves the active set, except collinear candidates, which are
// dropped for good on admission. Its saved state is exactly that of
// KAVRA_Solver; the Kahan terms are carried but not used.
#pragma once

#include <string>

#include "solvers/lars/kavra_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

class TSTEPWISE_Solver : public KAVRA_Solver {
public:
    // KAVRA_Solver's construction with kind TSTEPWISE.
    TSTEPWISE_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver, the state a load fills.
    TSTEPWISE_Solver();

    TSTEPWISE_Solver(TSTEPWISE_Solver&&) = default;
    ~TSTEPWISE_Solver() override;

    // A step whose candidates were all collinear admits nothing: it is undone
    // (they stay dropped) and the next candidates are tried.
    void executeStep(std::size_t T_stop, bool early_stop) override;

    void save(const std::string& path) const override;
    static TSTEPWISE_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    template <class Archive>
    void serialize(Archive& archive) {
        archive(cereal::base_class<KAVRA_Solver>(this));
    }

private:
    bool takeStepwiseStep(std::size_t T_stop, bool early_stop);
    void zeroAllSigns();
    void recomputeCorrelations();
};

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
