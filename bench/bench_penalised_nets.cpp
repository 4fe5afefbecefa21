// The group-ridge and Tikhonov nets, lambda2 = 1, on the designs of
// bench_kavra.cpp.
//
// BM_TienetStep, BM_TiknetStep: one step (the first 50 steps of a path) of
// TIENET_Solver with G = p / 5 groups of neighbouring predictors and of
// TIKNET_Solver with a pentadiagonal K (about 5 entries per column), d = p,
// beside BM_LarsStep of bench_kavra.cpp on the same [X | D] (run them with
// --benchmark_filter='BM_(Lars|Tienet|Tiknet)Step'). The penalty adds O(G)
// and O(nnz K) work to a step that reads [X | D] once.
// BM_PenalisedPathTo10Dummies: wall time of a path until 10 dummies are active
// for TIENET_Solver (0), TIENETAug_Solver (1, with its memoryBytes) and
// TIKNET_Solver (2); penalised_nets_vs_sklearn.py runs it on the data it
// writes (ZELK_BENCH_PENALISED_DATA, n = 500, p = 400, d = 1,600) beside
// scikit-learn's lars_path on the explicit augmentations.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <cstdlib>
#include <memory>

#include "bench_design.h"
#include "solvers/lars/tienet_solver.h"
#include "solvers/lars/tienetaug_solver.h"
#include "solvers/lars/tiknet_solver.h"

namespace {

using bench_design::Design;
using bench_design::kRows;
using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::TSolver_Base;
using zelk::tsolvers::ad::linear_model::lars_based::TIENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TIENETAug_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TIKNET_Solver;
using MatrixMap = TSolver_Base::MatrixMap;
using VectorMap = TSolver_Base::VectorMap;

constexpr double kLambda2 = 1.0;

SolverOptions netOptions(int threads) {
    SolverOptions options = bench_design::readerOptions(threads);
    options.lambda2 = kLambda2;
    return options;
}

// Groups of five neighbouring predictors (the last one may be smaller).
Eigen::VectorXi groupsOfFive(Eigen::Index p) {
    Eigen::VectorXi groups(p);
    for (Eigen::Index j = 0; j < p; ++j) groups[j] = static_cast<int>(j / 5);
    return groups;
}

// L² + 0.1 I, L the Laplacian of the path over the predictors: positive
// definite, five entries per inner column.
Eigen::SparseMatrix<double> pentadiagonalK(Eigen::Index p) {
    Eigen::SparseMatrix<double> L(p, p);
    for (Eigen::Index i = 0; i + 1 < p; ++i) {
        L.coeffRef(i, i) += 1.0;
        L.coeffRef(i + 1, i + 1) += 1.0;
        L.coeffRef(i, i + 1) -= 1.0;
        L.coeffRef(i + 1, i) -= 1.0;
    }
    Eigen::SparseMatrix<double> identity(p, p);
    identity.setIdentity();
    Eigen::SparseMatrix<double> K = L * L + 0.1 * identity;
    K.makeCompressed();
    return K;
}

// The nets with the benchmark's fifth argument, built like the other solvers.
class BenchTienet : public TIENET_Solver {
public:
    BenchTienet(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
        : TIENET_Solver(X, D, y, groupsOfFive(X.cols()), options) {}
};

class BenchTiknet : public TIKNET_Solver {
public:
    BenchTiknet(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
        : TIKNET_Solver(X, D, y, pentadiagonalK(X.cols()), options) {}
};

void BM_TienetStep(benchmark::State& state) {
    bench_design::stepBenchmark<BenchTienet>(state, netOptions);
}

void BM_TiknetStep(benchmark::State& state) {
    bench_design::stepBenchmark<BenchTiknet>(state, netOptions);
}

void BM_PenalisedPathTo10Dummies(benchmark::State& state) {
    const char* file = std::getenv("ZELK_BENCH_PENALISED_DATA");
    Design design = file ? Design::fromFile(file) : Design::gaussian(kRows, 400, 1600);
    bench_design::DesignViews v(design);
    std::size_t steps = 0, bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<TSolver_Base> solver;
        const Eigen::VectorXi groups = groupsOfFive(v.X.cols());
        if (state.range(0) == 0) {
            solver = std::make_unique<TIENET_Solver>(v.X, v.D, v.y, groups, netOptions(1));
        } else if (state.range(0) == 1) {
            solver = std::make_unique<TIENETAug_Solver>(v.X, v.D, v.y, groups, netOptions(1));
        } else {
            solver = std::make_unique<TIKNET_Solver>(v.X, v.D, v.y, pentadiagonalK(v.X.cols()),
                                                     netOptions(1));
        }
        solver->executeStep(10, true);
        steps = solver->numSteps();
        bytes = solver->memoryBytes();
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["memory_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(BM_TienetStep)->ArgsProduct({{2000, 20000}, {1, 4}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TiknetStep)->ArgsProduct({{2000, 20000}, {1, 4}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PenalisedPathTo10Dummies)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
