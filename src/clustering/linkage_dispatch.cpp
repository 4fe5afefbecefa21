#include "clustering/linkage_dispatch.h"

#include "clustering/agglomerative_clustering.h"
#include "clustering/distance_policy.h"
#include "clustering/single_linkage.h"

#include <stdexcept>
#include <string>

using namespace zelk::ml_methods::clustering::hierarchical::agglomerative;

namespace {

// Ward, Median and Centroid need Euclidean geometry; metric 4 keeps Ward
// because it runs Ward on cluster means in its projected space.
void refuse_unadmitted(DistanceMetric metric, LinkageMethod linkage) {
    const bool euclidean = metric == DistanceMetric::SquaredEuclidean;
    switch (linkage) {
        case LinkageMethod::Ward:
            if (!euclidean && metric != DistanceMetric::Correlation_LSH_Approx) {
                throw std::invalid_argument(
                    "Ward linkage strictly requires Euclidean distance (exception: Correlation_LSH_Approx, which "
                    "runs Ward in a SimHash-projected Euclidean space).");
            }
            return;
        case LinkageMethod::Median:
        case LinkageMethod::Centroid:
            if (!euclidean) {
                throw std::invalid_argument(linkage_name(linkage) +
                                            " linkage strictly requires Euclidean distance.");
            }
            return;
        case LinkageMethod::Average:
        case LinkageMethod::Complete:
        case LinkageMethod::Single:
        case LinkageMethod::WPGMA:
            return;
    }
    throw std::invalid_argument("Unknown LinkageMethod");
}

}  // namespace

template <class Data, DistanceMetric metric>
std::vector<MergeStep> internal_dispatch_linkage(const Data& X, LinkageMethod linkage, bool use_mmap, bool verbose,
                                                 int n_threads) {
    refuse_unadmitted(metric, linkage);
    using Distances = DistancePolicy<Data, metric>;
    // Ward's store exists for metric 0 only; metric 4 runs it on projections.
    constexpr bool ward_runs =
        metric == DistanceMetric::SquaredEuclidean || metric == DistanceMetric::Correlation_LSH_Approx;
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
            if constexpr (ward_runs) {
                return AgglomerativeClustering::cluster<Data, Distances, LinkageMethod::Ward>(X, use_mmap, verbose,
                                                                                             n_threads);
            }
            break;
        case LinkageMethod::Median:
        case LinkageMethod::Centroid:
            break;
    }
    throw std::invalid_argument("AgglomerativeClustering: " + linkage_name(linkage) +
                                " linkage is not available in this build of the library.");
}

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
