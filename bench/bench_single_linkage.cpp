// Single linkage of 20,000 items with 100 features by SLINK, over a dense
// copy (items as columns) and over a memory-mapped file whose rows are the
// items, with 1 and 8 threads, and the peak memory the run adds beyond the
// data. single_linkage_vs_fastcluster.R runs it on the data it writes
// (ZELK_BENCH_CLUSTER_DATA: raw doubles of the 20,000 x 100 matrix, column-major)
// beside fastcluster::hclust.vector on the same matrix.
//
// BM_CorrelationSingleLinkage: the clustering that sets up a dependency-aware
// selection with BT: 5,000 columns of 500 Gaussian rows under 1 - |corr|, with
// 1, 2 and 4 threads.
#include <benchmark/benchmark.h>

#include <random>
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

static void BM_CorrelationSingleLinkage(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    static const agglo::DenseData X = [] {
        std::mt19937_64 engine(36);
        std::normal_distribution<double> normal;
        agglo::DenseData columns(500, 5000);
        for (Eigen::Index k = 0; k < columns.size(); ++k) columns.data()[k] = normal(engine);
        return columns;
    }();
    std::vector<agglo::MergeStep> merges;
    for (auto _ : state) {
        merges = agglo::cluster_single_linkage<agglo::DenseData,
                                               agglo::DistancePolicy<agglo::DenseData, agglo::DistanceMetric::Correlation>>(
            X, threads);
        benchmark::DoNotOptimize(merges.data());
    }
    state.counters["top_height"] = merges.back().distance;
}
BENCHMARK(BM_CorrelationSingleLinkage)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
