// Cost of one step of each pursuit solver and of shrunken forward stepwise, single-threaded and with 4
// threads, while at most 50 columns are active, to be read beside the plain
// [X D]^T v product over the same matrix (BM_PlainProduct, bench_kavra.cpp):
//   zelk_bench --benchmark_filter='PlainProduct|PursuitStep'
// and the wall time of an orthogonal matching pursuit path to 50 active
// columns, which omp_vs_sklearn.py runs on the data it writes
// (ZELK_BENCH_OMP_DATA) beside scikit-learn.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <cstdlib>
#include <memory>

#include "bench_design.h"
#include "solvers/afs/tafs_solver.h"
#include "solvers/pursuit/tacgp_solver.h"
#include "solvers/pursuit/tgp_solver.h"
#include "solvers/pursuit/tmp_solver.h"
#include "solvers/pursuit/tncgmp_solver.h"
#include "solvers/pursuit/tomp_solver.h"
#include "solvers/pursuit/tools_solver.h"

namespace {

namespace omp_based = zelk::tsolvers::ad::linear_model::omp_based;
using bench_design::Design;
using bench_design::kRows;
using bench_design::readerOptions;

constexpr std::size_t kMaxActive = 50;

// The runner's options with the greedy pursuit's variant; the other classes
// ignore it.
template <int kNcgmpVariant>
zelk::tsolvers::ad::SolverOptions variantOptions(int threads) {
    zelk::tsolvers::ad::SolverOptions options = readerOptions(threads);
    options.ncgmp_variant = kNcgmpVariant;
    return options;
}

template <class Solver, int kNcgmpVariant = 0>
void BM_PursuitStep(benchmark::State& state) {
    bench_design::stepBenchmark<Solver>(state, variantOptions<kNcgmpVariant>,
                                        [](const Solver& solver) {
                                            return solver.numActive() >= kMaxActive ||
                                                   solver.numSteps() >= 8 * kMaxActive;
                                        });
}

void BM_OmpPathTo50Columns(benchmark::State& state) {
    const char* file = std::getenv("ZELK_BENCH_OMP_DATA");
    Design design = file ? Design::fromFile(file) : Design::gaussian(kRows, 1000, 1000);
    bench_design::DesignViews v(design);
    for (auto _ : state) {
        bench_design::SteppingSolver<omp_based::TOMP_Solver> solver(v.X, v.D, v.y, readerOptions(1));
        while (solver.numActive() < kMaxActive) solver.stepOnce();
        benchmark::DoNotOptimize(solver.numSteps());
    }
}

}  // namespace

BENCHMARK_TEMPLATE(BM_PursuitStep, omp_based::TOMP_Solver)
    ->ArgsProduct({{2000, 20000}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PursuitStep, omp_based::TOOLS_Solver)
    ->ArgsProduct({{2000, 20000}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PursuitStep, omp_based::TMP_Solver)
    ->ArgsProduct({{2000, 20000}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PursuitStep, omp_based::TGP_Solver)
    ->ArgsProduct({{2000, 20000}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PursuitStep, omp_based::TACGP_Solver)
    ->ArgsProduct({{2000, 20000}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PursuitStep, omp_based::TNCGMP_Solver, 0)
    ->ArgsProduct({{2000, 20000}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PursuitStep, omp_based::TNCGMP_Solver, 1)
    ->ArgsProduct({{2000, 20000}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PursuitStep, zelk::tsolvers::ad::linear_model::afs_based::TAFS_Solver)
    ->ArgsProduct({{2000, 20000}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OmpPathTo50Columns)->Unit(benchmark::kMillisecond);
