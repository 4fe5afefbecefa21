/*
 * Turns the result of a search for an infinity or NaN into a refusal: data without one passes
 * silently, otherwise the first hit is thrown with its position and value.
 */
#include "clustering/non_finite_scan.h"

#include "clustering/clustering_codes.h"
#include "clustering/non_finite_entry.h"
#include "utils/first_non_finite.h"

#include <stdexcept>
#include <string>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail {

template <class Data>
void reject_non_finite(const Data& X, int n_threads) {
    const auto entry = utils::firstNonFinite(X, n_threads);
    if (!entry) return;
    // The indices go both into the text and into the exception's fields, so a caller can reword
    // the position without parsing the message.
    throw NonFiniteEntry("AgglomerativeClustering: non-finite entry at row " + std::to_string(entry->row) +
                             ", column " + std::to_string(entry->column) +
                             " \u2014 every distance of that column would be NaN and the nearest-neighbour search "
                             "undefined; clean the data first.",
                         entry->row, entry->column, X.coeff(entry->row, entry->column));
}

// The template body is visible only here, so a further data view needs its own line or its callers
// fail to link.
template void reject_non_finite<DenseData>(const DenseData&, int);
template void reject_non_finite<MappedData>(const MappedData&, int);
template void reject_non_finite<FileRowsData>(const FileRowsData&, int);

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
