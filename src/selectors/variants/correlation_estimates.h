// The correlation estimates that the dependency-aware corrections read from a
// selector's design while it is centred with unit-L2 columns: the lag-one
// correlation of neighbouring columns and the sum of the unit columns, whose
// squared norm is the number of columns plus the sum of all pairwise
// correlations.
#pragma once

#include <Eigen/Core>

#include <cstdint>

namespace zelk::zelk_selector_methods::ad::utils::correlation_estimates {

using ColumnsView = Eigen::Ref<const Eigen::MatrixXd>;

// |(1 / n) sum over rows i with d_i > eps of c_i / d_i|, where d_i is the
// row's squared norm and c_i the sum of x_{i,j-1} x_{i,j} over its
// neighbouring columns; every row counts in n.
double lagOneCorrelation(const ColumnsView& X, double eps);

struct UnitColumnSum {
    Eigen::VectorXd sum;     // sum of x_j / ||x_j|| over the columns counted
    std::uint64_t used = 0;  // columns with ||x_j|| > eps
};

// The columns whose norm is not above eps (constant columns) are left out.
UnitColumnSum unitColumnSum(const ColumnsView& X, double eps);

}  // namespace zelk::zelk_selector_methods::ad::utils::correlation_estimates
