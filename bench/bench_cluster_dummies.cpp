// Cluster-structured dummies: an n = 1000 x L = 5000 block of cluster layers
// (layer width p = 500, clusters of 1, 10 and 100 columns) beside the
// generator's ordinary normal dummies of the same block, on 1 and 4 threads;
// and the factorisation of p = 5000 predictors in clusters of 100.
#include "selectors/core/cluster_dummies.h"
#include "selectors/core/dummy_generator.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>
#include <random>

namespace cd = zelk::zelk_selector_methods::ad::utils::cluster_dummies;
namespace dg = zelk::utils::datageneration::dummygen;
using zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode;
using zelk::zelk_selector_methods::ad::utils::dummy_generator::DummyGenerator;

namespace {

// The layer width divides the column count, so one block holds 5000 / 500 = 10 whole layers and
// the item counts below come out exact.
constexpr Eigen::Index kRows = 1000, kCols = 5000, kLayerWidth = 500;

// Fills the matrix in storage order from a fixed seed, so every run sees the same design, then
// centres each column before scaling it to unit L2 norm; centring afterwards would change the norm
// again.
Eigen::MatrixXd randomDesign(Eigen::Index n, Eigen::Index p) {
    std::mt19937 engine(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd X(n, p);
    for (Eigen::Index i = 0; i < X.size(); ++i) X.data()[i] = normal(engine);
    for (Eigen::Index c = 0; c < p; ++c) {
        X.col(c).array() -= X.col(c).mean();
        X.col(c).normalize();
    }
    return X;
}

// Splits the columns 0 to p - 1 into runs of neighbours: p = 500 with size 100 gives 0-99, 100-199
// and so on, five clusters. size must be positive and divide p, because the inner loop always adds
// size indices.
cd::ClusterList consecutiveClusters(Eigen::Index p, Eigen::Index size) {
    cd::ClusterList clusters;
    for (Eigen::Index start = 0; start < p; start += size) {
        clusters.emplace_back();
        for (Eigen::Index j = start; j < start + size; ++j) clusters.back().push_back(j);
    }
    return clusters;
}

DummyGenerator makeGenerator(int threads) {
    return DummyGenerator(kRows, dg::Distribution{}, false, ScalingMode::L2, threads, 11);
}

}  // namespace

static void BM_OrdinaryDummyBlock(benchmark::State& state) {
    const DummyGenerator gen = makeGenerator(static_cast<int>(state.range(0)));
    Eigen::MatrixXd block(kRows, kCols);
    std::uint64_t k = 0;
    for (auto _ : state) {
        // The counter moves on with each iteration, so no two iterations pass the same index.
        gen.generateExperimentInto(block, 1, k++);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    // Counted in layers, 10 per iteration, to make the rate comparable with that of the cluster
    // rows.
    state.SetItemsProcessed(state.iterations() * kCols / kLayerWidth);
}
BENCHMARK(BM_OrdinaryDummyBlock)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Items are layers: layers per second.
static void BM_ClusterDummyBlock(benchmark::State& state) {
    const Eigen::Index size = state.range(0);
    DummyGenerator gen = makeGenerator(static_cast<int>(state.range(1)));
    const Eigen::MatrixXd X = randomDesign(kRows, kLayerWidth);
    const cd::ClusterList clusters = consecutiveClusters(kLayerWidth, size);
    const cd::DesignMap view(X.data(), X.rows(), X.cols());
    // The factors are built before the timed loop, so these rows measure generation alone;
    // BM_ClusterFactors times the factorisation.
    gen.setClusterModel(clusters, cd::buildClusterCholeskys(view, clusters, kRows, "bench"), kLayerWidth);
    Eigen::MatrixXd block(kRows, kCols);
    std::uint64_t k = 0;
    for (auto _ : state) {
        gen.clusterGenerateInto(block, k++, 0, 0);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCols / kLayerWidth);
}
// Real time is used because the CPU time of the calling thread would miss the work of the other
// threads.
BENCHMARK(BM_ClusterDummyBlock)
    ->ArgNames({"cluster", "threads"})
    ->ArgsProduct({{1, 10, 100}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_ClusterFactors(benchmark::State& state) {
    const Eigen::MatrixXd X = randomDesign(kRows, 5000);
    const cd::ClusterList clusters = consecutiveClusters(5000, 100);
    const cd::DesignMap view(X.data(), X.rows(), X.cols());
    for (auto _ : state) {
        // The list is created and destroyed within the iteration, so its allocation and release
        // are part of the time.
        cd::FactorList factors = cd::buildClusterCholeskys(view, clusters, kRows, "bench");
        benchmark::DoNotOptimize(factors.data());
    }
}
BENCHMARK(BM_ClusterFactors)->Unit(benchmark::kMillisecond)->UseRealTime();
