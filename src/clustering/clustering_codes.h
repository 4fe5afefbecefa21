// The codes that name what a clustering computes, and the views of data its
// templates are built for. Items are always the columns of the view and the
// rows their coordinates; a caller that clusters rows hands over a transposed
// copy or view.
#pragma once

#include <Eigen/Core>

#include <string>
#include <type_traits>

#include "utils/value_range.h"

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

// Distance between two columns. The int base keeps codes read from R (or from
// a control record) representable even when they name no enumerator, so that
// the dispatch can refuse them by value.
enum class DistanceMetric : int {
    SquaredEuclidean = 0,
    Correlation = 1,
    Manhattan = 2,
    Correlation_LSH_Pruned = 3,
    Correlation_LSH_Approx = 4
};

enum class LinkageMethod : int {
    Ward = 0,
    Average = 1,
    Complete = 2,
    Single = 3,
    WPGMA = 4,
    Median = 5,
    Centroid = 6
};

// The codes of the two enumerations above, as a caller gives them.
inline constexpr zelk::utils::ValueRange kMetricCodes = zelk::utils::wholeRange(0, 4);
inline constexpr zelk::utils::ValueRange kLinkageCodes = zelk::utils::wholeRange(0, 6);

// "Ward", "Average", ...; "Unknown" for a code outside 0 to 6.
std::string linkage_name(LinkageMethod linkage);

// The refusal of a linkage code outside 0 to 6, which lists the codes:
// "Unknown LinkageMethod code 7; the codes are 0 (Ward), 1 (Average), ...,
// 6 (Centroid)."
std::string unknown_linkage_message(LinkageMethod linkage);

// A dense matrix owned by the caller (the routine's transposed copy of an R
// matrix, or a selector's copy of some design columns).
using DenseData = Eigen::MatrixXd;
// A selector's design matrix, viewed in place.
using MappedData = Eigen::Map<Eigen::MatrixXd>;
// A memory-mapped matrix whose rows are the items, seen through a transpose so
// that nothing is copied; its columns are strided rows of the file.
using FileRowsData = Eigen::Transpose<const Eigen::Map<const Eigen::MatrixXd>>;

// Whether the columns of Data are strided rows of a column-major matrix, so
// that sums over a column must walk the file instead of contiguous memory.
template <class Data>
inline constexpr bool strided_items_v = std::is_same_v<Data, FileRowsData>;

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
