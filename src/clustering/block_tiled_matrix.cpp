// The RAM budget of the tiled store, and its only instances: every linkage
// over squared Euclidean distances, the linkages without geometry over the
// other metrics, on a dense copy and on a file seen through a transpose, and
// the correlation over a selector's design viewed in place.
#include "clustering/block_tiled_matrix.h"

#include "clustering/distance_policy.h"
#include "clustering/instance_lists.h"

#include <sys/mman.h>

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

void detail::preferLargePages(void* buffer, unsigned long long bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    static_cast<void>(buffer);
    static_cast<void>(bytes);
#endif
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
