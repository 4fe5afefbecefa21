/*
 * Checks the input, lets SLINK build its pointer representation from distances the policy computes
 * on demand, and converts that into a merge list. The engine keeps only a reference to the policy,
 * so both live in the same call.
 */
#include "clustering/single_linkage.h"
#include "utils/openmp_budget.h"

#include "clustering/dendrogram_utils.h"
#include "clustering/distance_policy.h"
#include "clustering/non_finite_scan.h"
#include "clustering/slink.h"
#include "clustering/too_few_items.h"

#include <stdexcept>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

template <class Data, class Policy>
std::vector<MergeStep> cluster_single_linkage(const Data& X, int n_threads) {
    zelk::utils::openmp::requireThreadCount(n_threads, "AgglomerativeClustering");
    detail::reject_non_finite(X, n_threads);
    const Policy policy(X, -1, n_threads);
    const std::int64_t n = X.cols();
    if (n < 2) throw TooFewItems(kSingleLinkageTooFewColumns);
    SLINK<Data, Policy> engine(policy, n);
    engine.cluster();
    std::vector<double> heights(static_cast<std::size_t>(n));
    // Only the distance is passed on; the item pair beside it served to break ties. The last
    // height is not a merge but the largest finite double: for n = 3, items 0 and 1 carry the two
    // merges.
    for (std::int64_t i = 0; i < n; ++i) heights[i] = engine.lambda[i].distance;
    return DendrogramUtils::pointer_to_merge_matrix(engine.pi, heights);
}

#define ZELK_SINGLE_LINKAGE_INSTANCE(Data, metric) \
    template std::vector<MergeStep> cluster_single_linkage<Data, DistancePolicy<Data, DistanceMetric::metric>>( \
        const Data&, int);

// Each line emits one data view and metric pair; a pair not listed here has no definition to link
// against.
ZELK_SINGLE_LINKAGE_INSTANCE(DenseData, SquaredEuclidean)
ZELK_SINGLE_LINKAGE_INSTANCE(DenseData, Correlation)
ZELK_SINGLE_LINKAGE_INSTANCE(DenseData, Manhattan)
ZELK_SINGLE_LINKAGE_INSTANCE(DenseData, Correlation_LSH_Pruned)
ZELK_SINGLE_LINKAGE_INSTANCE(DenseData, Correlation_LSH_Approx)
ZELK_SINGLE_LINKAGE_INSTANCE(FileRowsData, SquaredEuclidean)
ZELK_SINGLE_LINKAGE_INSTANCE(FileRowsData, Correlation)
ZELK_SINGLE_LINKAGE_INSTANCE(FileRowsData, Manhattan)
ZELK_SINGLE_LINKAGE_INSTANCE(FileRowsData, Correlation_LSH_Pruned)
ZELK_SINGLE_LINKAGE_INSTANCE(FileRowsData, Correlation_LSH_Approx)
ZELK_SINGLE_LINKAGE_INSTANCE(MappedData, Correlation)

#undef ZELK_SINGLE_LINKAGE_INSTANCE

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
