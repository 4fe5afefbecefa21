// The RAM budget of the tiled store, the memory that the file-backed one gives
// its merged rows, and the store's only instances: every linkage
// over squared Euclidean distances, the linkages without geometry over the
// other metrics, on a dense copy and on a file seen through a transpose, and
// the correlation over a selector's design viewed in place.
#include "clustering/block_tiled_matrix.h"

#include "clustering/distance_policy.h"
#include "clustering/instance_lists.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

void detail::checkRamBudget(unsigned long long bytes_needed, unsigned long long physical_bytes) {
    if (physical_bytes == 0 || physical_bytes >= bytes_needed) return;
    throw std::runtime_error("BlockTiledMatrix: the distance matrix needs " +
                             utils::disk_space::formatGiB(bytes_needed) + " GiB of RAM, but the machine has " +
                             utils::disk_space::formatGiB(physical_bytes) +
                             " GiB. Use the memory-mapped backend (use_mmap = true) for this size.");
}

std::int64_t detail::mergedRowsInMemory(std::int64_t n, unsigned long long row_bytes,
                                         unsigned long long physical_bytes) {
    const std::int64_t in_use = (n + 1) / 2;
    if (physical_bytes == 0 || row_bytes == 0) return in_use;
    return std::min<std::int64_t>(in_use, static_cast<std::int64_t>(physical_bytes / 4 / row_bytes));
}

#define ZELK_STORE(Data, metric, link) \
    template class BlockTiledMatrixPolicy<Data, DistancePolicy<Data, DistanceMetric::metric>, LinkageMethod::link>;

ZELK_FOR_EACH_METRIC_WITHOUT_GEOMETRY(ZELK_STORE, DenseData)
ZELK_STORE(DenseData, SquaredEuclidean, Ward)
ZELK_STORE(DenseData, SquaredEuclidean, Median)
ZELK_STORE(DenseData, SquaredEuclidean, Centroid)
ZELK_FOR_EACH_METRIC_WITHOUT_GEOMETRY(ZELK_STORE, FileRowsData)
ZELK_STORE(FileRowsData, SquaredEuclidean, Ward)
ZELK_STORE(FileRowsData, SquaredEuclidean, Median)
ZELK_STORE(FileRowsData, SquaredEuclidean, Centroid)
ZELK_FOR_EACH_LINKAGE_WITHOUT_GEOMETRY(ZELK_STORE, MappedData, Correlation)

#undef ZELK_STORE

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
