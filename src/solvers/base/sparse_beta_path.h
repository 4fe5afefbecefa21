// The coefficient path a solver hands to its readers: only the coefficients a
// solver holds after each step, in the solver's running order (not sorted). A
// coefficient set to 0 but not removed stays listed; step 0 is always empty.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace zelk::tsolvers::ad {

struct SparseBetaStep {
    std::vector<std::size_t> indices;  // unified column indices into [X | D]
    std::vector<double> values;        // same length and order
};

struct SparseBetaPath {
    std::size_t total_columns = 0;  // p + d, the length of a dense coefficient vector
    std::vector<SparseBetaStep> steps;
    // The coefficients the path ends on where the last step holds others. A
    // least-angle step ends at the next knot, where the columns that entered
    // have coefficients of their own; a coordinate-descent step is recorded
    // just below its knot instead, and hands the solution at the next knot
    // here. Empty: the last step's coefficients are the final ones.
    std::optional<SparseBetaStep> beyond_last;

    // What a reader of the final coefficients takes; the path has a step.
    const SparseBetaStep& finalCoefficients() const { return beyond_last ? *beyond_last : steps.back(); }
};

}  // namespace zelk::tsolvers::ad
