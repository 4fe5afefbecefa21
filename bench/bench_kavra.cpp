// Cost of one LARS step of KAVRA_Solver against one plain [X D]^T v product
// over the same n x (p + d) matrix, single-threaded and with 4 threads, while
// the active set is small relative to n (the first 50 steps of a path); the
// column dot products of a step's scan alone, the ceiling of its thread scaling,
// at the two path shapes below; and the wall time of whole paths until T dummies are active (the steps alone, not the
// construction), for T = 10 on one thread and for T = 100 with 1, 2, 4 and 8
// threads at n = 500, p + d = 20,000 and n = 1,000, p + d = 50,000.
// lars_vs_sklearn.py runs BM_LarsPathFromFile on the data it writes
// (ZELK_BENCH_LARS_DATA) beside scikit-learn, on a quiet machine and under a
// background load of its own making.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>

#include "bench_design.h"
#include "solvers/lars/kavra_solver.h"

namespace {

using bench_design::Design;
using bench_design::kRows;
using bench_design::readerOptions;
using zelk::tsolvers::ad::SolverOptions;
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

// The memory ceiling of a path step: one dot product per column of an n x m
// matrix, the scan a step makes over the inactive columns, with nothing else.
// A path can scale with threads no further than this stream does.
void BM_ColumnDots(benchmark::State& state) {
    const Eigen::Index n = state.range(0), m = state.range(1);
    const int threads = static_cast<int>(state.range(2));
    const Eigen::MatrixXd Z = Eigen::MatrixXd::Random(n, m);
    const Eigen::VectorXd v = Eigen::VectorXd::Random(n);
    Eigen::VectorXd out(m);
    for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (Eigen::Index j = 0; j < m; ++j) out[j] = Z.col(j).dot(v);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * m * static_cast<std::int64_t>(sizeof(double)));
}

// Steps of one path to T dummies; the solver is built outside the timing.
void timePaths(benchmark::State& state, Design& design, std::size_t T, int threads) {
    Eigen::Map<Eigen::MatrixXd> X(design.X.data(), design.X.rows(), design.X.cols());
    Eigen::Map<Eigen::MatrixXd> D(design.D.data(), design.D.rows(), design.D.cols());
    Eigen::Map<Eigen::VectorXd> y(design.y.data(), design.y.size());
    std::size_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto solver = std::make_unique<KAVRA_Solver>(X, D, y, readerOptions(threads));
        state.ResumeTiming();
        solver->executeStep(T, true);
        steps = solver->numSteps();
    }
    state.counters["steps"] = static_cast<double>(steps);
}

// Arguments n, p + d, T, threads. The design of the last shape is kept, so the
// thread counts of one shape share it.
void BM_LarsPath(benchmark::State& state) {
    static std::unique_ptr<Design> design;
    static std::pair<Eigen::Index, Eigen::Index> shape{0, 0};
    const Eigen::Index n = state.range(0), columns = state.range(1);
    if (!design || shape != std::make_pair(n, columns)) {
        design.reset();
        design = std::make_unique<Design>(Design::gaussian(n, columns / 2, columns - columns / 2));
        shape = {n, columns};
    }
    timePaths(state, *design, static_cast<std::size_t>(state.range(2)),
              static_cast<int>(state.range(3)));
}

// Arguments T, threads, on the data of ZELK_BENCH_LARS_DATA.
void BM_LarsPathFromFile(benchmark::State& state) {
    static std::unique_ptr<Design> design;
    const char* file = std::getenv("ZELK_BENCH_LARS_DATA");
    if (file == nullptr) {
        state.SkipWithError("ZELK_BENCH_LARS_DATA names no data file");
        return;
    }
    if (!design) design = std::make_unique<Design>(Design::fromFile(file));
    timePaths(state, *design, static_cast<std::size_t>(state.range(0)),
              static_cast<int>(state.range(1)));
}

}  // namespace

BENCHMARK(BM_PlainProduct)->ArgsProduct({{2000, 20000}, {1, 4}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnDots)
    ->ArgNames({"n", "pd", "threads"})
    ->ArgsProduct({{500}, {20000}, {1, 2, 4, 8}})
    ->ArgsProduct({{1000}, {50000}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LarsStep)->ArgsProduct({{2000, 20000}, {1, 4}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LarsPath)
    ->ArgNames({"n", "pd", "T", "threads"})
    ->Args({500, 2000, 10, 1})
    ->ArgsProduct({{500}, {20000}, {100}, {1, 2, 4, 8}})
    ->ArgsProduct({{1000}, {50000}, {100}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LarsPathFromFile)
    ->ArgNames({"T", "threads"})
    ->Args({10, 1})
    ->ArgsProduct({{100}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
