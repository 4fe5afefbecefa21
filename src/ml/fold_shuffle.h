// The seeded row shuffle behind every K-fold cross-validation of the learning
// methods. The draws are spelled out rather than left to std::shuffle, whose
// draw order belongs to the standard library: the same seed must give the same
// folds with every compiler, so that results can be compared across builds.
#pragma once

#include <cstdint>
#include <vector>

#include "utils/value_range.h"

namespace zelk::ml_methods::model_selection {

// The fold counts every cross-validation takes, at most the number of rows.
inline constexpr zelk::utils::ValueRange kFoldCounts = zelk::utils::wholeAtLeast(2);

// A permutation of 0 .. n-1 drawn with std::mt19937(seed). The row at shuffled
// position i belongs to fold i mod K.
std::vector<std::int64_t> fold_permutation(std::int64_t n, std::uint32_t seed);

// The rows of fold f of K, in shuffled order (positions f, f + K, ...).
std::vector<std::int64_t> fold_rows(const std::vector<std::int64_t>& permutation, std::int64_t n_folds,
                                    std::int64_t fold);

}  // namespace zelk::ml_methods::model_selection
