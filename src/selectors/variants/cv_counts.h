// The counts that the grouped and Tikhonov selectors hand to their
// cross-validation of lambda_2. The fits refuse them too, but only when they
// run at the start of a selection, with X scaled; a selector refuses them when
// it is built, in its list's own keys.
#pragma once

#include "ml/fold_shuffle.h"
#include "utils/setting_refusal.h"

#include <cstdint>

namespace zelk::zelk_selector_methods::variants {

// The lengths of a penalty grid or path.
inline constexpr zelk::utils::ValueRange kCvGridLengths = zelk::utils::wholeAtLeast(1);
// The fold counts a list gives, in R's integers; at most n, which the
// selector checks once it knows X.
inline constexpr zelk::utils::ValueRange kFoldCountEntries = zelk::utils::wholeRange(2, 2147483647.0);

// cv_n_folds: ml_methods::model_selection::kFoldCounts, and at most the n
// rows that the folds split. Throws std::invalid_argument
// "<who>: cv_n_folds must be a whole number from 2 to <n>. Got: <folds>.",
// and with fewer than 2 rows, where no count fits, says so
// (utils::requireInCappedRange).
inline void requireFoldCount(std::int32_t folds, std::uint64_t n, const char* who) {
    zelk::utils::requireSettingInCappedRange(folds, ml_methods::model_selection::kFoldCounts, static_cast<double>(n),
                                             "n", who, "cv_n_folds");
}

// A grid length below 1, refused as "<who>: <key> must be a whole number of
// at least 1. Got: <length>."
inline void requireGridLength(std::int64_t length, const char* who, const char* key) {
    zelk::utils::requireSettingInRange(static_cast<double>(length), kCvGridLengths, who, key);
}

// The TIK_SVD cross-validation of lambda_2 over a penalty whose null space
// has `contrasts` directions that the prior groups fix (one per group under a
// group-centring penalty, every within-group contrast under a group penalty):
// refused when they interpolate a training fold, which the cross-validation
// reports only after it has run on X scaled. Throws std::invalid_argument
// "<who>: lambda2_method = <method> cannot choose lambda_2 for these groups:
// the <contrasts> directions that lambda_2 leaves unpenalised are at least
// the <rows> rows of the smallest training set, which they interpolate. Give a fixed
// lambda_2, or use CV_1SE_IEN_CCD or CV_MIN_IEN_CCD."
void requireContrastsBelowTrainingRows(std::int64_t contrasts, std::uint64_t n, std::int32_t folds, const char* who,
                                       const char* method);

}  // namespace zelk::zelk_selector_methods::variants
