// Average, complete and Ward clustering of 20,000 items with 100 features
// under squared Euclidean distances (a 3.3 GB tiled store), with 1 and 8
// threads: the store fill, the nearest-neighbour chain and the whole call
// timed separately, with the peak memory the run adds beyond the data; and
// the memory-mapped store beside the RAM one. chain_vs_fastcluster.R runs it
// on the data it writes (ZELK_BENCH_CLUSTER_DATA) beside dist() and
// fastcluster::hclust on the same matrix.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "clustering/block_tiled_matrix.h"
#include "clustering/dendrogram_utils.h"
#include "clustering/distance_policy.h"
#include "clustering/nn_chain.h"
#include "clustering/non_finite_scan.h"
#include "clustering_bench_data.h"
#include "process_memory.h"

namespace {

namespace agglo = bench_clustering::agglo;
using agglo::DenseData;
using agglo::LinkageMethod;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The steps of the clustering entry, timed one by one.
template <LinkageMethod linkage>
void BM_ChainLinkage(benchmark::State& state) {
    using Store = agglo::BlockTiledMatrixPolicy<DenseData, agglo::DistancePolicy<DenseData, agglo::DistanceMetric::SquaredEuclidean>,
                                                linkage>;
    const int threads = static_cast<int>(state.range(0));
    const bool useMmap = state.range(1) != 0;
    const DenseData& X = bench_clustering::benchData().dense();
    double fill = 0.0, engineSeconds = 0.0, total = 0.0, extraMiB = 0.0, top = 0.0;
    for (auto _ : state) {
        const double before = bench_memory::statusMiB("VmRSS:");
        bench_memory::resetPeakMemory();
        const Clock::time_point start = Clock::now();
        agglo::detail::reject_non_finite(X, threads);
        agglo::NNChain<DenseData, Store> engine(X, useMmap, false, threads);
        fill = secondsSince(start);
        const Clock::time_point chainStart = Clock::now();
        engine.cluster();
        engineSeconds = secondsSince(chainStart);
        const std::vector<agglo::MergeStep> merges = agglo::DendrogramUtils::format_nnchain_merges(engine.merges, X.cols());
        total = secondsSince(start);
        extraMiB = bench_memory::peakMemoryMiB() - before;
        top = merges.back().distance;
    }
    state.counters["fill_s"] = fill;
    state.counters["engine_s"] = engineSeconds;
    state.counters["total_s"] = total;
    state.counters["peak_extra_MiB"] = extraMiB;
    state.counters["top_height"] = top;
    state.SetLabel(useMmap ? "memory-mapped" : "RAM");
}

void chainArgs(benchmark::internal::Benchmark* b) {
    b->Args({1, 0})->Args({8, 0})->Args({8, 1})->ArgNames({"threads", "mmap"})->Iterations(1)->UseRealTime()->Unit(
        benchmark::kSecond);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_ChainLinkage, LinkageMethod::Average)->Apply(chainArgs);
BENCHMARK_TEMPLATE(BM_ChainLinkage, LinkageMethod::Complete)->Apply(chainArgs);
BENCHMARK_TEMPLATE(BM_ChainLinkage, LinkageMethod::Ward)->Apply(chainArgs);
