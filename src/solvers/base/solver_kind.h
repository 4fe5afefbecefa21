// The kind of a solver as the caller names it when creating one,
// tsolver_<kind>_create, so that messages about a solver use the caller's
// word rather than the class's type label.
#pragma once

#include <string>

namespace zelk::tsolvers::ad::solver_utils {

// label is a solver's type label (solverTypeToString()); the kind is the label
// in lower case, but for the labels that differ from the kind ("KAVRA" is
// "lars", "TOMP" is "omp", both line-search and fully corrective TNCGMP are
// "tncgmp").
std::string solverKindOfLabel(std::string label);

}  // namespace zelk::tsolvers::ad::solver_utils
