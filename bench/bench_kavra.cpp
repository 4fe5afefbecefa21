// Cost of one LARS step of KAVRA_Solver against one plain [X D]^T v product
// over the same n x (p + d) matrix, single-threaded and with 4 threads, while
// the active set is small relative to n (the first 50 steps of a path); and the
// wall time of a path until 10 dummies are active. lars_vs_sklearn.py runs the
// last one on the data it writes (ZELK_BENCH_LARS_DATA) beside scikit-learn.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <cstdlib>
#include <memory>

#include "bench_design.h"
#include "solvers/lars/kavra_solver.h"

namespace {

using bench_design::Design;
using bench_design::kRows;
using bench_design::readerOptions;
using zelk::tsolvers::ad::linear_model::lars_based::KAVRA_Solver;

void BM_PlainProduct(benchmark::State& state) {
    const Eigen::Index columns = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    const Design design = Design::gaussian(kRows, columns / 2, columns - columns / 2);
    Eigen::MatrixXd Z(kRows, columns);
    Z << design.X, design.D;
    const Eigen::VectorXd v = Eigen::VectorXd::Random(kRows);
    Eigen::VectorXd out(columns);
    for (auto _ : state) {
        if (threads == 1) {
            out.noalias() = Z.transpose() * v;
        } else {
#pragma omp parallel for num_threads(threads) schedule(static)
            for (int t = 0; t < threads; ++t) {
                const Eigen::Index begin = columns * t / threads, end = columns * (t + 1) / threads;
                out.segment(begin, end - begin).noalias() =
                    Z.middleCols(begin, end - begin).transpose() * v;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_LarsStep(benchmark::State& state) {
    bench_design::stepBenchmark<KAVRA_Solver>(state, readerOptions);
}

void BM_LarsPathTo10Dummies(benchmark::State& state) {
    const char* file = std::getenv("ZELK_BENCH_LARS_DATA");
    Design design = file ? Design::fromFile(file) : Design::gaussian(kRows, 1000, 1000);
    bench_design::DesignViews v(design);
    std::size_t steps = 0;
    for (auto _ : state) {
        KAVRA_Solver solver(v.X, v.D, v.y, readerOptions(1));
        solver.executeStep(10, true);
        steps = solver.numSteps();
    }
    state.counters["steps"] = static_cast<double>(steps);
}

}  // namespace

BENCHMARK(BM_PlainProduct)->ArgsProduct({{2000, 20000}, {1, 4}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LarsStep)->ArgsProduct({{2000, 20000}, {1, 4}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LarsPathTo10Dummies)->Unit(benchmark::kMillisecond);
