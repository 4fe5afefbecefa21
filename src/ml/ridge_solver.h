// Ridge regression without intercept: beta = argmin ||y - X beta||^2 +
// lambda ||beta||^2 for a read-only X and y, solved through the smaller of two
// equivalent systems, the n x n dual one for wide X and the p x p normal
// equations otherwise.
#pragma once

#include <Eigen/Dense>
#include <cstdint>

#include "utils/value_range.h"

namespace zelk::ml_methods::ridge {

// The ridge penalties the solver (and the sparse PCA's refit through it) takes.
inline constexpr zelk::utils::ValueRange kRidgePenalties = zelk::utils::atLeast(0);

class RidgeSolver {
public:
    using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
    using ConstVectorRef = Eigen::Ref<const Eigen::VectorXd>;

    // Eigen runs with n_threads during the call. Throws std::invalid_argument
    // for n_threads < 1, a y whose length is not n, a lambda that is negative
    // or NaN, and a column of X whose squared norm exceeds the largest double
    // (scalable_columns::scaleOverflowMessage, "solving the ridge
    // regression"); std::runtime_error when both factorisations fail.
    static Eigen::VectorXd solve(const ConstMatrixRef& X, const ConstVectorRef& y, double lambda,
                                 std::int32_t n_threads);

    // X^T (X X^T + lambda I)^{-1} y, for n < p. Arguments are not checked.
    static Eigen::VectorXd solve_dual(const ConstMatrixRef& X, const ConstVectorRef& y, double lambda);

    // (X^T X + lambda I)^{-1} X^T y, for n >= p. Arguments are not checked.
    static Eigen::VectorXd solve_primal(const ConstMatrixRef& X, const ConstVectorRef& y, double lambda);
};

}  // namespace zelk::ml_methods::ridge
