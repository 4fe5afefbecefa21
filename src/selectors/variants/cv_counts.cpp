/*
 * Refuses, before any fitting, a cross-validation whose unpenalised directions would interpolate a
 * training fold.
 */
#include "selectors/variants/cv_counts.h"

#include "ml/tikhonov_cv.h"

#include <stdexcept>
#include <string>

namespace zelk::zelk_selector_methods::variants {

void requireContrastsBelowTrainingRows(std::int64_t contrasts, std::uint64_t n, std::int32_t folds, const char* who,
                                       const char* method) {
    const auto rows = static_cast<std::int64_t>(n);
    if (!ml_methods::model_selection::tikhonov_cv_svd::contrasts_interpolate(contrasts, rows, folds)) return;
    // The largest held-out fold has n / folds rows rounded up, which leaves the smallest training
    // set. With 10 rows and 3 folds, (10 + 2) / 3 = 4 rows are held out and 6 remain. The figure
    // serves the message only; the test above decides.
    const std::int64_t training = rows - (rows + folds - 1) / folds;
    throw std::invalid_argument(std::string(who) + ": lambda2_method = " + method +
                                " cannot choose lambda_2 for these groups: the " + std::to_string(contrasts) +
                                " directions that lambda_2 leaves unpenalised are at least the " +
                                std::to_string(training) +
                                " rows of the smallest training set, which they interpolate. Give a fixed lambda_2, or use "
                                "CV_1SE_IEN_CCD or CV_MIN_IEN_CCD.");
}

}  // namespace zelk::zelk_selector_methods::variants
