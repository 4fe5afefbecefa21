// Dummy columns per second at n = 1000: Normal and Rademacher columns, each
// from its own seeded engine, on 1 and 4 threads, against a plain fill of the
// same n x L matrix from one engine and std::normal_distribution.
#include "selectors/core/dummy_distributions.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>
#include <random>

namespace dg = zelk::utils::datageneration::dummygen;

namespace {
constexpr std::uint64_t kRows = 1000;
constexpr std::uint64_t kCols = 1000;
}  // namespace

static void BM_DummyColumns(benchmark::State& state) {
    dg::Distribution d;
    d.type = static_cast<dg::DummyDistributionType>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    Eigen::MatrixXd out(kRows, kCols);
    std::uint64_t seed = 1;
    for (auto _ : state) {
        dg::generate_dummies(dg::DummyView(out), kRows, kCols, seed++, d, 0, threads);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCols));
    state.SetLabel(state.range(0) == 0 ? "Normal" : "Rademacher");
}
BENCHMARK(BM_DummyColumns)
    ->ArgNames({"type", "threads"})
    ->Args({0, 1})
    ->Args({0, 4})
    ->Args({2, 1})
    ->Args({2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_PlainNormalFill(benchmark::State& state) {
    Eigen::MatrixXd out(kRows, kCols);
    std::mt19937 engine(12345);
    for (auto _ : state) {
        std::normal_distribution<double> normal(0.0, 1.0);
        double* data = out.data();
        for (Eigen::Index i = 0; i < out.size(); ++i) data[i] = normal(engine);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCols));
}
BENCHMARK(BM_PlainNormalFill)->Unit(benchmark::kMillisecond)->UseRealTime();
