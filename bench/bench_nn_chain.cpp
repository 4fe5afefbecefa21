// The linkages over the tiled store, for 20,000 items with 100 features under
// squared Euclidean distances (a 3.3 GB store), with 1 and 8 threads: the
// store fill, the engine and the whole call timed separately, with the peak
// memory the run adds beyond the data. Average, complete and Ward run the
// nearest-neighbour chain, also over the memory-mapped store; median and
// centroid the priority queue. chain_vs_fastcluster.R and
// queue_vs_fastcluster.R run them on the data they write
// (ZELK_BENCH_CLUSTER_DATA) beside dist() and fastcluster::hclust on the same
// matrix.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "clustering/distance_policy.h"
#include "clustering/linkage_engine.h"
#include "clustering/non_finite_scan.h"
#include "clustering_bench_data.h"
#include "process_memory.h"
#include "stopwatch.h"

namespace {

namespace agglo = bench_clustering::agglo;
using agglo::DenseData;
using agglo::LinkageMethod;
using bench_stopwatch::Clock;
using bench_stopwatch::secondsSince;

// The steps of the clustering entry, timed one by one.
template <LinkageMethod linkage>
void BM_StoreLinkage(benchmark::State& state) {
    using Distances = agglo::DistancePolicy<DenseData, agglo::DistanceMetric::SquaredEuclidean>;
    const int threads = static_cast<int>(state.range(0));
    const bool useMmap = state.range(1) != 0;
    const DenseData& X = bench_clustering::benchData().dense();
    double fill = 0.0, engineSeconds = 0.0, total = 0.0, extraMiB = 0.0, top = 0.0;
    for (auto _ : state) {
        const double before = bench_memory::statusMiB("VmRSS:");
        bench_memory::resetPeakMemory();
        const Clock::time_point start = Clock::now();
        agglo::detail::reject_non_finite(X, threads);
        agglo::LinkageEngine<DenseData, Distances, linkage> engine(X, useMmap, false, threads);
        fill = secondsSince(start);
        const Clock::time_point engineStart = Clock::now();
        engine.cluster();
        engineSeconds = secondsSince(engineStart);
        const std::vector<agglo::MergeStep> merges = agglo::normalise_merges<linkage>(engine.merges, X.cols());
        total = secondsSince(start);
        extraMiB = bench_memory::peakMemoryMiB() - before;
        top = merges.back().distance;  // the root, also after inversions
    }
    state.counters["fill_s"] = fill;
    state.counters["engine_s"] = engineSeconds;
    state.counters["total_s"] = total;
    state.counters["peak_extra_MiB"] = extraMiB;
    state.counters["top_height"] = top;
    state.SetLabel(useMmap ? "memory-mapped" : "RAM");
}

void storeArgs(benchmark::internal::Benchmark* b, bool withMmap) {
    b->Args({1, 0})->Args({8, 0});
    if (withMmap) b->Args({8, 1});
    b->ArgNames({"threads", "mmap"})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
}

void chainArgs(benchmark::internal::Benchmark* b) { storeArgs(b, true); }
void queueArgs(benchmark::internal::Benchmark* b) { storeArgs(b, false); }

}  // namespace

BENCHMARK_TEMPLATE(BM_StoreLinkage, LinkageMethod::Average)->Apply(chainArgs);
BENCHMARK_TEMPLATE(BM_StoreLinkage, LinkageMethod::Complete)->Apply(chainArgs);
BENCHMARK_TEMPLATE(BM_StoreLinkage, LinkageMethod::Ward)->Apply(chainArgs);
BENCHMARK_TEMPLATE(BM_StoreLinkage, LinkageMethod::Median)->Apply(queueArgs);
BENCHMARK_TEMPLATE(BM_StoreLinkage, LinkageMethod::Centroid)->Apply(queueArgs);
