// The counts that the grouped and Tikhonov selectors hand to their
// cross-validation of lambda_2. The fits refuse them too, but only when they
// run at the start of a selection, with X scaled; a selector refuses them when
// it is built, in its list's own keys.
#pragma once

#include "ml/fold_shuffle.h"
#include "utils/value_range.h"

#include <cstdint>

namespace zelk::zelk_selector_methods::variants {

// The lengths of a penalty grid or path.
inline constexpr zelk::utils::ValueRange kCvGridLengths = zelk::utils::wholeAtLeast(1);

// cv_n_folds: ml_methods::model_selection::kFoldCounts, and at most the n
// rows that the folds split. Throws std::invalid_argument
// "<who>: cv_n_folds must be a whole number from 2 to <n>. Got: <folds>."
inline void requireFoldCount(std::int32_t folds, std::uint64_t n, const char* who) {
    zelk::utils::ValueRange range = ml_methods::model_selection::kFoldCounts;
    range.high = static_cast<double>(n);
    range.bounded_above = true;
    zelk::utils::requireInRange(folds, range, who, "cv_n_folds");
}

// A grid length below 1, refused as "<who>: <key> must be a whole number of
// at least 1. Got: <length>."
inline void requireGridLength(std::int64_t length, const char* who, const char* key) {
    zelk::utils::requireInRange(static_cast<double>(length), kCvGridLengths, who, key);
}

}  // namespace zelk::zelk_selector_methods::variants
