// Ridge regression without intercept: beta = argmin ||y - X beta||^2 +
// lambda ||beta||^2 for a read-only X and y, solved through the smaller of two
// equivalent systems, the n x n dual one for wide X and the p x p normal
// equations otherwise.
#pragma once

#include <Eigen/Dense>
#include <cstdint>

namespace zelk::ml_methods::ridge {

class RidgeSolver {
public:
    using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
    using ConstVectorRef = Eigen::Ref<const Eigen::VectorXd>;

    // Eigen runs with n_threads during the call. Throws std::invalid_argument
    // for n_threads < 1, a y whose length is not n, and a lambda that is
    // negative or NaN; std::runtime_error when both factorisations fail.
    static Eigen::VectorXd solve(const ConstMatrixRef& X, const ConstVectorRef& y, double lambda,
                                 std::int32_t n_threads);

    // X^T (X X^T + lambda I)^{-1} y, for n < p. Arguments are not checked.
    static Eigen::VectorXd solve_dual(const ConstMatrixRef& X, const ConstVectorRef& y, double lambda);

    // (X^T X + lambda I)^{-1} X^T y, for n >= p. Arguments are not checked.
    static Eigen::VectorXd solve_primal(const ConstMatrixRef& X, const ConstVectorRef& y, double lambda);
};

}  // namespace zelk::ml_methods::ridge
