/*
 * Takes one clustering from its input checks to the normalised merge list, and instantiates the
 * template for the combinations listed at the end. The engine leaves its raw merges in a member,
 * which normalise_merges reads once the run is over. The body is visible only here, so a caller
 * using an unlisted combination fails to link.
 */
#include "clustering/agglomerative_clustering.h"
#include "utils/openmp_budget.h"

#include "clustering/distance_policy.h"
#include "clustering/instance_lists.h"
#include "clustering/linkage_engine.h"
#include "clustering/non_finite_scan.h"
#include "clustering/too_few_items.h"

#include <stdexcept>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

template <class Data, class Distances, LinkageMethod linkage>
std::vector<MergeStep> AgglomerativeClustering::cluster(const Data& X, bool use_mmap, bool verbose, int n_threads) {
    // Comes first because the scan on the next line already takes n_threads.
    zelk::utils::openmp::requireThreadCount(n_threads, "AgglomerativeClustering");
    detail::reject_non_finite(X, n_threads);
    const std::int64_t n = X.cols();
    if (n < 2) throw TooFewItems(kTooFewColumns);
    LinkageEngine<Data, Distances, linkage> engine(X, use_mmap, verbose, n_threads);
    engine.cluster();
    return normalise_merges<linkage>(engine.merges, n);
}

// The metric and link arguments are bare enumerator names: (DenseData, SquaredEuclidean, Ward)
// gives cluster<DenseData, DistancePolicy<DenseData, DistanceMetric::SquaredEuclidean>,
// LinkageMethod::Ward>.
#define ZELK_CLUSTER(Data, metric, link)                                                                      \
    template std::vector<MergeStep>                                                                           \
    AgglomerativeClustering::cluster<Data, DistancePolicy<Data, DistanceMetric::metric>, LinkageMethod::link>( \
        const Data&, bool, bool, int);

// Ward, median and centroid are listed by hand because they exist only for particular metrics.
ZELK_FOR_EACH_METRIC_WITHOUT_GEOMETRY(ZELK_CLUSTER, DenseData)
ZELK_CLUSTER(DenseData, SquaredEuclidean, Ward)
ZELK_CLUSTER(DenseData, SquaredEuclidean, Median)
ZELK_CLUSTER(DenseData, SquaredEuclidean, Centroid)
ZELK_CLUSTER(DenseData, Correlation_LSH_Approx, Ward)
ZELK_FOR_EACH_METRIC_WITHOUT_GEOMETRY(ZELK_CLUSTER, FileRowsData)
ZELK_CLUSTER(FileRowsData, SquaredEuclidean, Ward)
ZELK_CLUSTER(FileRowsData, SquaredEuclidean, Median)
ZELK_CLUSTER(FileRowsData, SquaredEuclidean, Centroid)
ZELK_CLUSTER(FileRowsData, Correlation_LSH_Approx, Ward)
ZELK_FOR_EACH_LINKAGE_WITHOUT_GEOMETRY(ZELK_CLUSTER, MappedData, Correlation)

#undef ZELK_CLUSTER

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
