// Integrated elastic-net cross-validation with the selectors' settings
// (lambda2_ratio 10,000, max_iter 100,000, tol 1e-4), 10 folds, 20 lambda2 x
// 50 lambda1, groups of 5 and a support cap of half the training rows, on
// n = 500, p = 2,000, one thread. Reports the time and the peak resident
// memory of run_cv (every inner fit holds its own standardized copy of X),
// and the sweeps of the same fits replayed with and without the warm starts
// along lambda2, to show what the warm starts save. One iteration each: a run
// takes minutes.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <chrono>
#include <vector>

#include "ml/fold_shuffle.h"
#include "ml/fold_split.h"
#include "ml/ienet_cv.h"
#include "ml/random_matrix.h"
#include "process_memory.h"

namespace {

using zelk::ml_methods::model_selection::ien_gaussian;
using zelk::ml_methods::model_selection::ienet_cv_ccd;
namespace ms = zelk::ml_methods::model_selection;

constexpr int kFolds = 10;
constexpr std::uint32_t kSeed = 1;

struct Problem {
    Eigen::MatrixXd X;
    Eigen::VectorXd y;
    Eigen::VectorXi groups;
};

const Problem& problem() {
    static const Problem d = [] {
        Problem out{zelk_test::gaussian(500, 2000, 11), Eigen::VectorXd(), Eigen::VectorXi(2000)};
        out.y = out.X.leftCols(20) * zelk_test::gaussian(20, 1, 12) + zelk_test::gaussian(500, 1, 13);
        for (int j = 0; j < 2000; ++j) out.groups(j) = j / 5;
        return out;
    }();
    return d;
}

ienet_cv_ccd runCv() {
    const Problem& d = problem();
    ienet_cv_ccd cv(d.groups);
    cv.set_num_threads(1);
    cv.run_cv(d.X, d.y, kFolds, 20, 1e4, 50, -1.0, kSeed, 100000, 1e-4, 0.5);
    return cv;
}

// The fits of run_cv on its grids and profile lengths, with or without the
// warm start from the previous lambda2; the sweeps they spend.
long replaySweeps(const ienet_cv_ccd& cv, bool warm) {
    const Problem& d = problem();
    const std::int64_t n = d.X.rows();
    long sweeps = 0;
    auto path = [&](const Eigen::MatrixXd& X, const Eigen::VectorXd& y, bool all_rows) {
        Eigen::MatrixXd previous;
        for (Eigen::Index m = 0; m < cv.lambda2s().size(); ++m) {
            ien_gaussian fit;
            fit.set_num_threads(1);
            fit.setup_group_penalty(d.groups, X.cols());
            fit.preprocess(X, y);
            if (warm && m > 0) fit.set_warm_start(previous);
            const Eigen::VectorXd grid = cv.lambda1s().head(all_rows ? cv.lambda1s().size() : cv.profile_length()(m));
            fit.solve(cv.lambda2s()(m), grid, 100000, 1e-4, all_rows ? 1e-5 : 0.0, all_rows ? 0.999 : 1.0,
                      all_rows ? cv.support_cap() : -1);
            sweeps += fit.total_iterations();
            previous = fit.path();
        }
    };
    path(d.X, d.y, true);
    const std::vector<std::int64_t> perm = ms::fold_permutation(n, kSeed);
    for (int f = 0; f < kFolds; ++f) {
        std::vector<char> in_test(static_cast<std::size_t>(n), 0);
        const std::vector<std::int64_t> rows = ms::fold_rows(perm, kFolds, f);
        for (const std::int64_t r : rows) in_test[r] = 1;
        const ms::FoldSplit split = ms::split_fold(d.X, d.y, in_test, static_cast<std::int64_t>(rows.size()));
        path(split.train_X, split.train_y, false);
    }
    return sweeps;
}

void BM_IenetCvSelectorSettings(benchmark::State& state) {
    problem();
    for (auto _ : state) {
        bench_memory::resetPeakMemory();
        const double before = bench_memory::statusMiB("VmHWM:");
        const ienet_cv_ccd cv = runCv();
        state.counters["peak_MiB_above_start"] = bench_memory::statusMiB("VmHWM:") - before;
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        state.counters["sweeps_warm"] = static_cast<double>(replaySweeps(cv, true));
        state.counters["replay_warm_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto cold_start = std::chrono::steady_clock::now();
        state.counters["sweeps_cold"] = static_cast<double>(replaySweeps(cv, false));
        state.counters["replay_cold_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - cold_start).count();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_IenetCvSelectorSettings)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
