// The selected predictors of a selector as R reads them: 1-based integers.
#pragma once

#include <Rcpp.h>

#include <cstdint>
#include <vector>

namespace zelk::r_bindings {

inline Rcpp::IntegerVector oneBasedIndices(const std::vector<std::int64_t>& indices) {
    Rcpp::IntegerVector one_based(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) one_based[i] = static_cast<int>(indices[i] + 1);
    return one_based;
}

}  // namespace zelk::r_bindings
