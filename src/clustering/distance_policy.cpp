// The only instances of the distance policy: every metric over a dense copy and
// over a file seen through a transpose, and the correlation over a selector's
// design viewed in place.
#include "clustering/distance_policy.h"

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

template class DistancePolicy<DenseData, DistanceMetric::SquaredEuclidean>;
template class DistancePolicy<DenseData, DistanceMetric::Correlation>;
template class DistancePolicy<DenseData, DistanceMetric::Manhattan>;
template class DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Pruned>;
template class DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Approx>;
template class DistancePolicy<FileRowsData, DistanceMetric::SquaredEuclidean>;
template class DistancePolicy<FileRowsData, DistanceMetric::Correlation>;
template class DistancePolicy<FileRowsData, DistanceMetric::Manhattan>;
template class DistancePolicy<FileRowsData, DistanceMetric::Correlation_LSH_Pruned>;
template class DistancePolicy<FileRowsData, DistanceMetric::Correlation_LSH_Approx>;
template class DistancePolicy<MappedData, DistanceMetric::Correlation>;

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
