// Mallows' Cp of a recorded path, Cp_k = RSS_k / sigma2 - N + 2 dof_k with N
// the number of observations: the one formula behind the base class's
// estimate and the elastic net's.
#pragma once

#include <cstddef>
#include <vector>

namespace zelk::tsolvers::ad::solver_utils::mallows_cp {

// Cp of every step for the noise variance sigma2, NaN for a step without
// residual degrees of freedom (dof_k >= N); one entry per entry of rss.
std::vector<double> cpOfSteps(const std::vector<double>& rss, const std::vector<std::size_t>& dof, std::size_t N,
                              double sigma2);

// Whether the path fits y exactly at every step with residual degrees of
// freedom, and has at least one such step: as a constant y (a zero one
// without intercept) is fitted from the start. The path then gives no noise
// variance to estimate, and needs none: RSS_k / sigma2 is 0 for every positive
// sigma2, so that Cp_k = 2 dof_k - N.
bool fitsExactly(const std::vector<double>& rss, const std::vector<std::size_t>& dof, std::size_t N);

}  // namespace zelk::tsolvers::ad::solver_utils::mallows_cp
