// The refusal of a clustering of fewer than two items, the columns of the
// data the engine is given. It has a type of its own so that a caller whose
// items are something else (the rows of an R matrix) can say so in its own
// words; its text stays the engine's.
#pragma once

#include <stdexcept>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

struct TooFewItems : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
