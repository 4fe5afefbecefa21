#include "ml/ridge_solver.h"

#include <Eigen/Cholesky>
#include <stdexcept>

#include "ml/blocked_products.h"
#include "utils/openmp_budget.h"
#include "utils/scalable_columns.h"

namespace zelk::ml_methods::ridge {

namespace {

namespace products = zelk::ml_methods::blocked_products;

// Solves (A A^T + lambda I) x = rhs from the lower triangle only, with A the
// m-row operand that gram(G) rank-updates into G. Cholesky first; when it
// fails (a zero or negative pivot, as with lambda = 0 on a rank-deficient
// Gram matrix) its in-place work has spoilt G, so G is rebuilt for the
// pivoted LDLT, whose solve gives 0 where a pivot vanished.
template <class RankUpdate>
Eigen::VectorXd solveRegularisedGram(Eigen::Index m, const RankUpdate& gram, double lambda,
                                     const Eigen::VectorXd& rhs, const char* failure) {
    Eigen::MatrixXd G(m, m);
    const auto build = [&] {
        G.setZero();
        gram(G);
        G.diagonal().array() += lambda;
    };
    build();
    const Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(G);
    if (llt.info() == Eigen::Success) return llt.solve(rhs);
    build();
    const Eigen::LDLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> ldlt(G);
    if (ldlt.info() != Eigen::Success) throw std::runtime_error(failure);
    return ldlt.solve(rhs);
}

}  // namespace

Eigen::VectorXd RidgeSolver::solve(const ConstMatrixRef& X, const ConstVectorRef& y, double lambda,
                                   std::int32_t n_threads) {
    zelk::utils::openmp::requireThreadCount(n_threads, "RidgeSolver::solve");
    const zelk::utils::openmp::EigenThreadBudgetGuard guard(n_threads);
    if (X.rows() != y.size()) throw std::invalid_argument("RidgeSolver::solve: X.rows() must match y.size().");
    // NaN is refused too: it would come back as NaN coefficients.
    utils::requireInRange(lambda, kRidgePenalties, "RidgeSolver::solve", "lambda");
    // A column whose squared norm exceeds the largest double puts an infinity
    // on the Gram matrix's diagonal, and every coefficient comes back NaN.
    zelk::utils::scalable_columns::requireMeasurableColumns(X, false, zelk::utils::scalable_columns::Spread::L2,
                                                            n_threads, "RidgeSolver::solve",
                                                            "solving the ridge regression");
    if (X.rows() < X.cols()) return solve_dual(X, y, lambda);
    return solve_primal(X, y, lambda);
}

// The two forms share out their Gram tiles among as many threads as Eigen has,
// which solve sets to the caller's budget.
Eigen::VectorXd RidgeSolver::solve_dual(const ConstMatrixRef& X, const ConstVectorRef& y, double lambda) {
    const Eigen::VectorXd alpha = solveRegularisedGram(
        X.rows(), [&](Eigen::MatrixXd& G) { products::addLowerGram(G, X, Eigen::nbThreads()); }, lambda, y,
        "RidgeSolver::solve_dual: Both LLT and LDLT factorizations failed.");
    return X.transpose() * alpha;
}

Eigen::VectorXd RidgeSolver::solve_primal(const ConstMatrixRef& X, const ConstVectorRef& y, double lambda) {
    const Eigen::VectorXd b = X.transpose() * y;
    return solveRegularisedGram(
        X.cols(), [&](Eigen::MatrixXd& G) { products::addLowerCrossGram(G, X, Eigen::nbThreads()); },
        lambda, b, "RidgeSolver::solve_primal: Both LLT and LDLT factorizations failed.");
}

}  // namespace zelk::ml_methods::ridge
