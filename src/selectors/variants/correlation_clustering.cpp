/*
 * Clusters the columns of a design by correlation distance and returns the merge list. The
 * linkage, known only at run time, is mapped to a clustering routine fixed at compile time, with
 * single linkage taking a separate routine from the other three. A separate check on the column
 * count lets a selector refuse a design before clustering starts.
 */
#include "selectors/variants/correlation_clustering.h"

#include "clustering/agglomerative_clustering.h"
#include "clustering/distance_policy.h"
#include "clustering/single_linkage.h"
#include "utils/openmp_budget.h"

#include <stdexcept>
#include <string>

namespace zelk::zelk_selector_methods::ad::utils::cluster_dummies {

using agglomerative::AgglomerativeClustering;
using agglomerative::LinkageMethod;
using agglomerative::MergeStep;

// Data fixes the distance policy, so one body serves both a mapped matrix and a dense copy. The
// verbose flag reaches the chain-based linkages only; the single-linkage routine does not take it.
template <class Data>
std::vector<MergeStep> runCorrelationHAC(const Data& X, LinkageMethod linkage, bool verbose,
                                         const char* unsupported) {
    using Distances = agglomerative::DistancePolicy<Data, agglomerative::DistanceMetric::Correlation>;
    // Read anew on each call, so a changed default applies from the next clustering on.
    const int threads = zelk::utils::openmp::detail::default_threads().load();
    switch (linkage) {
        case LinkageMethod::Single:
            return agglomerative::cluster_single_linkage<Data, Distances>(X, threads);
        case LinkageMethod::Average:
            return AgglomerativeClustering::cluster<Data, Distances, LinkageMethod::Average>(X, false, verbose, threads);
        case LinkageMethod::Complete:
            return AgglomerativeClustering::cluster<Data, Distances, LinkageMethod::Complete>(X, false, verbose,
                                                                                             threads);
        case LinkageMethod::WPGMA:
            return AgglomerativeClustering::cluster<Data, Distances, LinkageMethod::WPGMA>(X, false, verbose, threads);
        default:
            throw std::invalid_argument(unsupported);
    }
}

// Two columns are the fewest that allow a merge, so p = 0 and p = 1 are refused.
void requireColumnsToCluster(std::uint64_t p) {
    if (p >= 2) return;
    throw std::invalid_argument("X must have at least 2 columns for the selector to cluster them. Got: " +
                                std::to_string(p) + ".");
}

// The template body is visible only in this source file, so callers can link only against the
// instances listed here; a further data type needs its own line.
template std::vector<MergeStep> runCorrelationHAC<agglomerative::MappedData>(const agglomerative::MappedData&,
                                                                             LinkageMethod, bool, const char*);
template std::vector<MergeStep> runCorrelationHAC<agglomerative::DenseData>(const agglomerative::DenseData&,
                                                                            LinkageMethod, bool, const char*);

}  // namespace zelk::zelk_selector_methods::ad::utils::cluster_dummies
