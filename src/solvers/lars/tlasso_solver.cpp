/*
 * Drives the path one LASSO step at a time: executeStep gives runSteps a callable that passes both
 * stop arguments to takeLassoStep, while construction, saving and loading use what KAVRA_Solver
 * provides, with the kind fixed to TLASSO.
 */
#include "solvers/lars/tlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

TLASSO_Solver::TLASSO_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : KAVRA_Solver(X, D, y, options, SolverTypeLarsBased::TLASSO) {}

TLASSO_Solver::TLASSO_Solver() : KAVRA_Solver(SolverTypeLarsBased::TLASSO) {}

TLASSO_Solver::~TLASSO_Solver() = default;

void TLASSO_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    runSteps(T_stop, early_stop, [&] { return takeLassoStep(T_stop, early_stop); });
}

void TLASSO_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TLASSO_Solver TLASSO_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TLASSO_Solver>(path, X, D);
}

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
