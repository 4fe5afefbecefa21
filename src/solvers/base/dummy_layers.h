// Dummies in layers: dummy column k follows predictor k mod p, so the dummy
// block D must hold whole layers of p columns. The refusal speaks of X and D
// as the caller gave them (ncol in R's words), since those are the arguments
// a caller can change.
#pragma once

#include <cstddef>
#include <string>

namespace zelk::tsolvers::ad::solver_utils {

// Whether d dummy columns form whole layers over p predictors: none at all,
// or a multiple of p > 0.
bool layeredDummies(std::size_t p, std::size_t d);

// Throws std::invalid_argument
// "<owner>: D must have a multiple of ncol(X) columns (<layering>). Got: ncol(D) = <d>, ncol(X) = <p>."
// unless layeredDummies(p, d); <layering> says what the solver makes of a
// layer.
void requireDummyLayers(std::size_t p, std::size_t d, const std::string& owner, const std::string& layering);

}  // namespace zelk::tsolvers::ad::solver_utils
