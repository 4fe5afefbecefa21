// Single linkage of 20,000 items with 100 features by SLINK, over a dense
// copy (items as columns) and over a memory-mapped file whose rows are the
// items, with 1 and 8 threads, and the peak memory the run adds beyond the
// data. single_linkage_vs_fastcluster.R runs it on the data it writes
// (ZELK_BENCH_CLUSTER_DATA: raw doubles of the 20,000 x 100 matrix, column-major)
// beside fastcluster::hclust.vector on the same matrix.
#include <benchmark/benchmark.h>

#include <vector>

#include "clustering/distance_policy.h"
#include "clustering/single_linkage.h"
#include "clustering_bench_data.h"
#include "process_memory.h"

namespace {

namespace agglo = bench_clustering::agglo;
using bench_clustering::BenchData;
using bench_clustering::benchData;

template <class Data>
std::vector<agglo::MergeStep> squaredEuclideanSingle(const Data& X, int threads) {
    return agglo::cluster_single_linkage<Data, agglo::DistancePolicy<Data, agglo::DistanceMetric::SquaredEuclidean>>(
        X, threads);
}

// Args: threads, input (0 dense copy, 1 memory-mapped file).
void BM_SingleLinkage(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const bool fromFile = state.range(1) != 0;
    const BenchData& data = benchData();
    std::vector<agglo::MergeStep> merges;
    double extraMiB = 0.0;
    for (auto _ : state) {
        const double before = bench_memory::statusMiB("VmRSS:");
        bench_memory::resetPeakMemory();
        merges = fromFile ? squaredEuclideanSingle(data.view(), threads) : squaredEuclideanSingle(data.dense(), threads);
        extraMiB = bench_memory::peakMemoryMiB() - before;
        benchmark::DoNotOptimize(merges.data());
    }
    state.counters["peak_extra_MiB"] = extraMiB;
    state.counters["top_height"] = merges.back().distance;
    state.SetLabel(fromFile ? "memory-mapped" : "dense");
}

}  // namespace

BENCHMARK(BM_SingleLinkage)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->ArgNames({"threads", "mmap"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
