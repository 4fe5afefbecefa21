// Wall time of the full-path grid of TCDLASSO_Solver (100 geometric levels
// down to 1e-3 lambda_max) at n = 500 on Gaussian unit-norm columns with ten
// informative real columns, single-threaded and with 4 threads. Counters: the
// solves, sweeps, KKT passes, sweep-budget hits (a hit ends the path) and
// Newton steps (taken by the solves whose plain sweeps stall) of one path,
// and its largest KKT violation over the levels relative to the level
// (computed densely after the timing).
// cd_vs_glmnet.R runs BM_CdFullPathOnFile (1 and 2 threads, for a run pinned
// to two cores) on the data it writes (ZELK_BENCH_CD_DATA) at the default and
// at looser sweep tolerances, beside glmnet.
//
// Also the wall time of a path until T = 10 dummies are active at n = 500,
// p = d in {500, 5000}, on 1 and 4 threads, for the certified localisation,
// the legacy localisation and TLASSO_Solver (the LARS lasso) on the same
// design, with the counters of the CD drivers and the level of the last
// entry; BM_CdToTenDummiesOnFile does the same (1 and 2 threads) on
// cd_vs_glmnet.R's data, which times glmnet's 100-level path down to that
// level beside it.
// BM_CdNets times the elastic, group and Tikhonov nets on the same data as
// the lasso in the same run (p = d = 2,000): the full grid, and the path to
// the 10th dummy by the certified localisation (what selections run) and by
// the legacy one. The lasso's grid may end early (a level whose solve spends
// the sweep budget), so each full-grid row also times, untimed by the
// framework, a run of the same solver on the grid cut to the levels the
// lasso recorded on the same thread budget (same_levels, same_levels_s wall
// and same_levels_cpu_s of the calling thread).
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "bench_design.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"

namespace {

using bench_design::Design;
using bench_design::kRows;
using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver;

// Largest over the recorded steps of max_j violation_j / lambda.
double largestRelativeKkt(const Design& design, const TCDLASSO_Solver& solver) {
    Eigen::MatrixXd Z(design.X.rows(), design.X.cols() + design.D.cols());
    Z << design.X, design.D;
    const auto path = solver.getBetaPathSparse();
    double worst = 0.0;
    for (std::size_t k = 1; k < path.steps.size(); ++k) {
        const double lambda = solver.lambdaPath()[k - 1];
        Eigen::VectorXd beta = Eigen::VectorXd::Zero(Z.cols());
        for (std::size_t i = 0; i < path.steps[k].indices.size(); ++i) {
            beta[static_cast<Eigen::Index>(path.steps[k].indices[i])] = path.steps[k].values[i];
        }
        const Eigen::VectorXd score = Z.transpose() * (design.y - Z * beta);
        for (Eigen::Index j = 0; j < Z.cols(); ++j) {
            const double v = beta[j] != 0.0
                                 ? std::abs(score[j] - lambda * (beta[j] > 0.0 ? 1.0 : -1.0))
                                 : std::abs(score[j]) - lambda;
            worst = std::max(worst, v / lambda);
        }
    }
    return worst;
}

void runFullPath(benchmark::State& state, Design& design, int threads, double tol) {
    bench_design::DesignViews v(design);
    SolverOptions options = bench_design::readerOptions(threads);
    options.cd_tol_certify = tol;
    for (auto _ : state) {
        TCDLASSO_Solver solver(v.X, v.D, v.y, options);
        solver.executeStep(0, false);
        benchmark::DoNotOptimize(solver.numSteps());
        state.PauseTiming();
        state.counters["steps"] = static_cast<double>(solver.numSteps());
        state.counters["solves"] = solver.numSolves();
        state.counters["sweeps"] = solver.totalSweeps();
        state.counters["kkt_passes"] = solver.fullKktChecks() + solver.candidateKktChecks();
        state.counters["sweep_cap_hits"] = solver.getSweepCapHits();
        state.counters["newton_steps"] = solver.newtonSteps();
        state.counters["max_kkt_rel"] = largestRelativeKkt(design, solver);
        state.ResumeTiming();
    }
}

// Arguments: columns of [X | D] (half of them dummies), threads.
void BM_CdFullPath(benchmark::State& state) {
    const Eigen::Index columns = state.range(0);
    Design design = Design::gaussian(kRows, columns / 2, columns - columns / 2, 10);
    runFullPath(state, design, static_cast<int>(state.range(1)), 1e-10);
}

// Arguments: threads, k for a sweep tolerance of 10^-k.
void BM_CdFullPathOnFile(benchmark::State& state) {
    const char* file = std::getenv("ZELK_BENCH_CD_DATA");
    if (file == nullptr) {
        state.SkipWithError("ZELK_BENCH_CD_DATA names no data file (see cd_vs_glmnet.R)");
        return;
    }
    Design design = Design::fromFile(file);
    runFullPath(state, design, static_cast<int>(state.range(0)),
                std::pow(10.0, -static_cast<double>(state.range(1))));
}

constexpr std::size_t kDummies = 10;

// Driver 0: certified localisation, 1: legacy localisation, 2: TLASSO.
void runToTenDummies(benchmark::State& state, Design& design, int threads, std::int64_t driver) {
    bench_design::DesignViews v(design);
    SolverOptions options = bench_design::readerOptions(threads);
    options.cd_certified_localization = driver == 0;
    for (auto _ : state) {
        if (driver == 2) {
            TLASSO_Solver solver(v.X, v.D, v.y, options);
            solver.executeStep(kDummies, true);
            benchmark::DoNotOptimize(solver.numSteps());
            state.counters["steps"] = static_cast<double>(solver.numSteps());
            continue;
        }
        TCDLASSO_Solver solver(v.X, v.D, v.y, options);
        solver.executeStep(kDummies, true);
        benchmark::DoNotOptimize(solver.numSteps());
        state.counters["steps"] = static_cast<double>(solver.numSteps());
        state.counters["lambda_T"] = solver.lambdaPath().empty() ? 0.0 : solver.lambdaPath().back();
        state.counters["degraded"] = solver.certifiedDegraded() ? 1.0 : 0.0;
        state.counters["num_solves"] = solver.numSolves();
        state.counters["total_sweeps"] = solver.totalSweeps();
        state.counters["certify_calls"] = solver.certifyCalls();
        state.counters["certify_failures"] = solver.certifyFailures();
        state.counters["continuations"] = solver.continuationsComputed();
        state.counters["bisections"] = solver.bisections();
    }
}

// Arguments: p (= d), threads, driver.
void BM_CdToTenDummies(benchmark::State& state) {
    Design design = Design::gaussian(kRows, state.range(0), state.range(0), 10);
    runToTenDummies(state, design, static_cast<int>(state.range(1)), state.range(2));
}

// Arguments: threads, driver.
void BM_CdToTenDummiesOnFile(benchmark::State& state) {
    const char* file = std::getenv("ZELK_BENCH_CD_DATA");
    if (file == nullptr) {
        state.SkipWithError("ZELK_BENCH_CD_DATA names no data file (see cd_vs_glmnet.R)");
        return;
    }
    Design design = Design::fromFile(file);
    runToTenDummies(state, design, static_cast<int>(state.range(0)), state.range(1));
}

namespace cd = zelk::tsolvers::ad::linear_model::cd_based;

// The solver of kind 0 lasso, 1 elastic net (lambda2 = 1), 2 group net
// (groups of five, CENTERING), 3 and 4 Tikhonov net (independent, folded).
std::unique_ptr<cd::TCDLASSO_Solver> netOfKind(int kind, bench_design::DesignViews& v,
                                               SolverOptions options) {
    const Eigen::Index p = v.X.cols();
    options.lambda2 = 1.0;
    switch (kind) {
        case 0: return std::make_unique<cd::TCDLASSO_Solver>(v.X, v.D, v.y, options);
        case 1: return std::make_unique<cd::TCDENET_Solver>(v.X, v.D, v.y, options);
        case 2: {
            Eigen::VectorXi groups(p);
            for (Eigen::Index j = 0; j < p; ++j) groups[j] = static_cast<int>(j / 5);
            options.group_penalty = 1;
            return std::make_unique<cd::TCDIENET_Solver>(v.X, v.D, v.y, groups, options);
        }
        default:
            options.fold_dummies = kind == 4;
            return std::make_unique<cd::TCDTIKNET_Solver>(v.X, v.D, v.y, bench_design::bandedK(p), options);
    }
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The full grid of the kind cut to its first `levels` levels: the grid's
// ratio per level kept, so the levels are those of the uncut grid.
void timeCutGrid(benchmark::State& state, int kind, bench_design::DesignViews& v,
                 const SolverOptions& options, std::size_t levels) {
    auto solver = netOfKind(kind, v, options);
    const double ratio = std::pow(solver->gridRatio(), static_cast<double>(levels) /
                                                           static_cast<double>(solver->gridSize()));
    solver->setFullPathGrid(levels, ratio);
    const double cpu = threadCpuSeconds();
    const auto wall = std::chrono::steady_clock::now();
    solver->executeStep(0, false);
    state.counters["same_levels_s"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    state.counters["same_levels_cpu_s"] = threadCpuSeconds() - cpu;
    state.counters["same_levels"] = static_cast<double>(solver->numSteps());
}

// The levels the lasso's full grid records on the thread budget of options
// (run once per budget, untimed, unless its own row ran first).
std::size_t lassoLevels(bench_design::DesignViews& v, const SolverOptions& options,
                        std::size_t recorded = 0) {
    static std::map<int, std::size_t> levels;
    if (recorded > 0) levels[options.n_threads] = recorded;
    auto found = levels.find(options.n_threads);
    if (found != levels.end()) return found->second;
    auto lasso = netOfKind(0, v, options);
    lasso->executeStep(0, false);
    return levels[options.n_threads] = lasso->numSteps();
}

// Arguments: kind (as netOfKind), threads, T (0: the full grid, which no
// localisation drives), driver (0: certified localisation, 1: legacy).
void BM_CdNets(benchmark::State& state) {
    static Design design = Design::gaussian(kRows, 2000, 2000, 10);
    bench_design::DesignViews v(design);
    const auto T = static_cast<std::size_t>(state.range(2));
    SolverOptions options = bench_design::readerOptions(static_cast<int>(state.range(1)));
    options.cd_certified_localization = state.range(3) == 0;
    for (auto _ : state) {
        auto solver = netOfKind(static_cast<int>(state.range(0)), v, options);
        solver->executeStep(T, T > 0);
        benchmark::DoNotOptimize(solver->numSteps());
        state.PauseTiming();
        state.counters["steps"] = static_cast<double>(solver->numSteps());
        state.counters["solves"] = solver->numSolves();
        state.counters["sweeps"] = solver->totalSweeps();
        state.counters["degraded"] = solver->certifiedDegraded() ? 1.0 : 0.0;
        state.counters["certify_failures"] = solver->certifyFailures();
        if (T == 0) {
            const int kind = static_cast<int>(state.range(0));
            const std::size_t levels =
                lassoLevels(v, options, kind == 0 ? solver->numSteps() : 0);
            timeCutGrid(state, kind, v, options, levels);
        }
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_CdToTenDummies)
    ->ArgsProduct({{500, 5000}, {1, 4}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_CdToTenDummiesOnFile)
    ->ArgsProduct({{1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_CdNets)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 4}, {0}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_CdNets)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 4}, {10}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_CdFullPath)
    ->ArgsProduct({{1000, 10000}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_CdFullPathOnFile)
    ->ArgsProduct({{1, 2}, benchmark::CreateDenseRange(1, 10, 1)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
