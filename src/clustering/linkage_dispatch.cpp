/*
 * Turns a linkage known only at run time into a call of code compiled for that linkage, the metric
 * and the data view. Metric and view are template arguments, so the switch branches on the linkage
 * alone: single linkage goes to a function of its own, the others to
 * AgglomerativeClustering::cluster. A pair that lacks the geometry it needs ends in a throwing
 * helper before X or the thread count is used. The template's body is visible only here, so the
 * explicit instances at the end supply what callers link against.
 */
#include "clustering/linkage_dispatch.h"

#include "clustering/agglomerative_clustering.h"
#include "clustering/distance_policy.h"
#include "clustering/single_linkage.h"

#include <stdexcept>
#include <string>

using namespace zelk::ml_methods::clustering::hierarchical::agglomerative;

namespace {

// Throws on every path, and [[noreturn]] tells the compiler so: the cases that end in this call
// need neither break nor return, and control cannot fall through into the next linkage.
[[noreturn]] void refuse_without_euclidean_geometry(LinkageMethod linkage) {
    if (linkage == LinkageMethod::Ward) {
        throw std::invalid_argument(
            "Ward linkage strictly requires Euclidean distance (exception: Correlation_LSH_Approx, which runs Ward "
            "in a SimHash-projected Euclidean space).");
    }
    throw std::invalid_argument(linkage_name(linkage) + " linkage strictly requires Euclidean distance.");
}

}  // namespace

// The linkage is decided on before anything else is looked at, so that a
// refused pair is named even when the threads or the data are bad too.
template <class Data, DistanceMetric metric>
std::vector<MergeStep> internal_dispatch_linkage(const Data& X, LinkageMethod linkage, bool use_mmap, bool verbose,
                                                 int n_threads) {
    using Distances = DistancePolicy<Data, metric>;
    // Ward, Median and Centroid need Euclidean geometry; metric 4 keeps Ward
    // because it runs Ward on cluster means in its projected space.
    constexpr bool euclidean = metric == DistanceMetric::SquaredEuclidean;
    constexpr bool ward_runs = euclidean || metric == DistanceMetric::Correlation_LSH_Approx;
    switch (linkage) {
        case LinkageMethod::Single:
            return cluster_single_linkage<Data, Distances>(X, n_threads);
        case LinkageMethod::Average:
            return AgglomerativeClustering::cluster<Data, Distances, LinkageMethod::Average>(X, use_mmap, verbose,
                                                                                            n_threads);
        case LinkageMethod::Complete:
            return AgglomerativeClustering::cluster<Data, Distances, LinkageMethod::Complete>(X, use_mmap, verbose,
                                                                                             n_threads);
        case LinkageMethod::WPGMA:
            return AgglomerativeClustering::cluster<Data, Distances, LinkageMethod::WPGMA>(X, use_mmap, verbose,
                                                                                          n_threads);
        case LinkageMethod::Ward:
            // The test is made at compile time, so an instance such as Manhattan never
            // instantiates the Ward engine. Where ward_runs holds, the branch returns and the
            // refusal below it is not reached.
            if constexpr (ward_runs) {
                return AgglomerativeClustering::cluster<Data, Distances, LinkageMethod::Ward>(X, use_mmap, verbose,
                                                                                             n_threads);
            }
            refuse_without_euclidean_geometry(linkage);
        case LinkageMethod::Median:
            // The condition is narrower than Ward's: under Correlation_LSH_Approx ward_runs is
            // true but euclidean is false, so Ward runs while Median and Centroid are refused.
            if constexpr (euclidean) {
                return AgglomerativeClustering::cluster<Data, Distances, LinkageMethod::Median>(X, use_mmap, verbose,
                                                                                               n_threads);
            }
            refuse_without_euclidean_geometry(linkage);
        case LinkageMethod::Centroid:
            if constexpr (euclidean) {
                return AgglomerativeClustering::cluster<Data, Distances, LinkageMethod::Centroid>(X, use_mmap,
                                                                                                 verbose, n_threads);
            }
            refuse_without_euclidean_geometry(linkage);
    }
    // Reached only by a value that matches no case, such as an out-of-range integer cast to the
    // enum, because every case above returns or throws.
    throw std::invalid_argument(unknown_linkage_message(linkage));
}

// The metric argument is pasted after DistanceMetric::, so it must be a bare enumerator name. A
// new metric needs one line for each data view; without it, callers in other translation units
// compile but fail to link.
#define ZELK_DISPATCH_INSTANCE(Data, metric)                                                                  \
    template std::vector<MergeStep> internal_dispatch_linkage<Data, DistanceMetric::metric>(                  \
        const Data&, LinkageMethod, bool, bool, int);

ZELK_DISPATCH_INSTANCE(DenseData, SquaredEuclidean)
ZELK_DISPATCH_INSTANCE(DenseData, Correlation)
ZELK_DISPATCH_INSTANCE(DenseData, Manhattan)
ZELK_DISPATCH_INSTANCE(DenseData, Correlation_LSH_Pruned)
ZELK_DISPATCH_INSTANCE(DenseData, Correlation_LSH_Approx)
ZELK_DISPATCH_INSTANCE(FileRowsData, SquaredEuclidean)
ZELK_DISPATCH_INSTANCE(FileRowsData, Correlation)
ZELK_DISPATCH_INSTANCE(FileRowsData, Manhattan)
ZELK_DISPATCH_INSTANCE(FileRowsData, Correlation_LSH_Pruned)
ZELK_DISPATCH_INSTANCE(FileRowsData, Correlation_LSH_Approx)

#undef ZELK_DISPATCH_INSTANCE
