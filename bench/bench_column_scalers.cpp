// fit plus transform_inplace of a z-score scaler on a 100,000 x 1,000 matrix
// (800 MB) with 1, 4 and 8 threads. The loops are memory-bound: 4 threads
// should at least halve the one-thread time. R's scale() on the same matrix is
// timed by bench/scalers_vs_scale.R.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <random>

#include "ml/column_scalers.h"

namespace {

Eigen::MatrixXd& benchMatrix() {
    static Eigen::MatrixXd X = [] {
        Eigen::MatrixXd m(100000, 1000);
        std::mt19937 rng(7);
        std::normal_distribution<double> normal(3.0, 2.0);
        for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = normal(rng);
        return m;
    }();
    return X;
}

}  // namespace

static void BM_ZScoreFitTransform(benchmark::State& state) {
    Eigen::MatrixXd& X = benchMatrix();
    Eigen::Map<Eigen::MatrixXd> view(X.data(), X.rows(), X.cols());
    zelk::ml_methods::scaler_methods::ZScoreScaler scaler(true, true, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        scaler.fit(view, 1e-12);
        scaler.transform_inplace(view);
        benchmark::ClobberMemory();
        state.PauseTiming();
        scaler.inverse_transform_inplace(view);  // the next round scales the same data
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * 3 * static_cast<int64_t>(X.size() * sizeof(double)));
}
BENCHMARK(BM_ZScoreFitTransform)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
