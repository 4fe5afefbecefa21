// The coefficient path a solver hands to its readers: only the coefficients a
// solver holds after each step, in the solver's running order (not sorted). A
// coefficient set to 0 but not removed stays listed; step 0 is always empty.
#pragma once

#include <cstddef>
#include <vector>

namespace zelk::tsolvers::ad {

struct SparseBetaStep {
    std::vector<std::size_t> indices;  // unified column indices into [X | D]
    std::vector<double> values;        // same length and order
};

struct SparseBetaPath {
    std::size_t total_columns = 0;  // p + d, the length of a dense coefficient vector
    std::vector<SparseBetaStep> steps;
};

}  // namespace zelk::tsolvers::ad
