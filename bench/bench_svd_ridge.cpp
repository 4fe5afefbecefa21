// Truncated SVD by each of its three methods, and ridge regression in its
// dual and primal forms, at 1 and 8 threads (the benchmark argument). The shapes
// are a fifth or less of those that svd_vs_irlba.R compares with irlba and R,
// so that a run takes seconds.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include "ml/random_matrix.h"
#include "ml/ridge_solver.h"
#include "ml/svd_solver.h"

namespace {

using zelk::ml_methods::ridge::RidgeSolver;
using zelk::ml_methods::svd::SVDSolver;
using zelk_test::gaussian;

// Rank 20 plus small noise: the shape the randomised method is meant for.
Eigen::MatrixXd lowRankPlusNoise(Eigen::Index n, Eigen::Index p) {
    Eigen::MatrixXd X = gaussian(n, 20, 1) * gaussian(20, p, 2);
    X += 1e-3 * gaussian(n, p, 3);
    return X;
}

void runSvd(benchmark::State& state, const Eigen::MatrixXd& X, std::int64_t min_dim) {
    const SVDSolver solver(min_dim, 1024, static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(solver.compute(X, 10).S.data());
}

void BM_SvdGramWide(benchmark::State& state) {
    static const Eigen::MatrixXd X = gaussian(400, 10000, 4);
    runSvd(state, X, 10000);
}

void BM_SvdRandomized(benchmark::State& state) {
    static const Eigen::MatrixXd X = lowRankPlusNoise(4000, 400);
    runSvd(state, X, 200);
}

void BM_SvdThinJacobiTall(benchmark::State& state) {
    static const Eigen::MatrixXd X = gaussian(10000, 100, 5);
    runSvd(state, X, 10000);
}

void runRidge(benchmark::State& state, const Eigen::MatrixXd& X) {
    const Eigen::VectorXd y = gaussian(X.rows(), 1, 6);
    for (auto _ : state)
        benchmark::DoNotOptimize(RidgeSolver::solve(X, y, 1.0, static_cast<std::int32_t>(state.range(0))).data());
}

void BM_RidgeDual(benchmark::State& state) {
    static const Eigen::MatrixXd X = gaussian(400, 4000, 7);
    runRidge(state, X);
}

void BM_RidgePrimal(benchmark::State& state) {
    static const Eigen::MatrixXd X = gaussian(4000, 400, 8);
    runRidge(state, X);
}

}  // namespace

BENCHMARK(BM_SvdGramWide)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SvdRandomized)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SvdThinJacobiTall)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RidgeDual)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RidgePrimal)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
