/*
 * Accepts or refuses a dummy count by divisibility: d = 6 fits p = 3, d = 7 does not. Testing p >
 * 0 before d % p refuses p = 0 without dividing by zero.
 */
#include "solvers/base/dummy_layers.h"

#include <stdexcept>

namespace zelk::tsolvers::ad::solver_utils {

bool layeredDummies(std::size_t p, std::size_t d) { return d == 0 || (p > 0 && d % p == 0); }

void requireDummyLayers(std::size_t p, std::size_t d, const std::string& owner, const std::string& layering) {
    if (layeredDummies(p, d)) return;
    throw std::invalid_argument(owner + ": D must have a multiple of ncol(X) columns (" + layering +
                                "). Got: ncol(D) = " + std::to_string(d) + ", ncol(X) = " + std::to_string(p) + ".");
}

}  // namespace zelk::tsolvers::ad::solver_utils
