// What the refusal of unusable data adds to a solver's in-place
// preprocessing: the check pass before the claim, against the centring and
// scaling it guards (and their restore, so that every iteration starts from
// the same data), with 1 and 4 threads.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <vector>

#include "solvers/base/column_preprocessing.h"

namespace pre = zelk::tsolvers::ad::solver_utils::preprocessing;

namespace {

Eigen::MatrixXd design() {
    Eigen::MatrixXd X = Eigen::MatrixXd::Random(2000, 1000);
    X.array() += 3.0;
    return X;
}

void preprocessAndRestore(Eigen::MatrixXd& X, int threads) {
    Eigen::VectorXd means, scales;
    std::vector<std::size_t> dropped;
    pre::preprocessMatStatistics(X, true, true, 1e-12, means, scales, dropped, pre::ScalingMode::L2,
                                 threads);
    pre::restoreMatStatistics(X, true, means, true, scales, threads);
}

}  // namespace

static void BM_PreprocessAndRestore(benchmark::State& state) {
    Eigen::MatrixXd X = design();
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        preprocessAndRestore(X, threads);
        benchmark::DoNotOptimize(X.data());
    }
}
BENCHMARK(BM_PreprocessAndRestore)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_CheckThenPreprocessAndRestore(benchmark::State& state) {
    Eigen::MatrixXd X = design();
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const pre::ColumnFault fault = pre::findColumnFault(X, true, true, threads);
        benchmark::DoNotOptimize(fault.col);
        preprocessAndRestore(X, threads);
        benchmark::DoNotOptimize(X.data());
    }
}
BENCHMARK(BM_CheckThenPreprocessAndRestore)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
