// Scores of a selection against a known truth: the false discovery and true
// positive proportions of an estimated coefficient vector, and the number of
// true positives between two index lists.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

namespace zelk::utils::eval {

namespace rates {

// A coefficient is non-zero when its absolute value is strictly above eps, so
// an entry equal to eps counts as zero and a NaN is never non-zero.

// Share of the non-zero estimates whose true coefficient is zero; 0 when no
// estimate is non-zero. Throws std::invalid_argument for vectors of different
// lengths.
double compute_fdp(const Eigen::Ref<const Eigen::VectorXd>& beta_hat, const Eigen::Ref<const Eigen::VectorXd>& beta,
                   double eps);

// Share of the non-zero true coefficients that are estimated non-zero; 0 when
// no true coefficient is non-zero. Same length check.
double compute_tpp(const Eigen::Ref<const Eigen::VectorXd>& beta_hat, const Eigen::Ref<const Eigen::VectorXd>& beta,
                   double eps);

}  // namespace rates

namespace counts {

// Index lists as R hands them over: unsigned 64-bit values.
using IndexList = std::vector<unsigned long long>;

// Number of entries of truth whose value occurs in selected. A value repeated
// in truth counts each time; repeats in selected change nothing. Both lists
// must use the same numbering.
std::uint64_t true_positives_count(const IndexList& selected, const IndexList& truth);

}  // namespace counts

}  // namespace zelk::utils::eval
