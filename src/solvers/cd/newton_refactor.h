// When a net's Newton steps factorise H = X_S^T X_S + Q_SS afresh: once the
// conjugate gradients of the last step took more iterations than this. Shared
// by the kept factor, which is then rebuilt, and the step, which takes a
// singular H to the factorised route when that factor fails.
#pragma once

#include <cstddef>

namespace zelk::tsolvers::ad::linear_model::cd_based {

inline constexpr std::size_t kRefactorIterations = 20;

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
