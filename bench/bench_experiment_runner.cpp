// One T-step of a selection: K least-angle experiments on stored dummy blocks,
// by outer thread count, and a warm T-loop against cold runs to each T.
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <random>

#include "selectors/core/experiment_runner.h"

namespace {

namespace er = zelk::zelk_selector_methods::ad::utils::experiment_runner;
using zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode;

constexpr int kRows = 300;
constexpr int kPredictors = 200;
constexpr std::uint64_t kK = 16;

// Members initialise in declaration order, which matters here: X maps the storage of X_data, and
// runner is built from X, y, generator and warm_starts, so each must be declared after what it
// uses.
struct Step {
    Eigen::MatrixXd X_data;
    Eigen::VectorXd y;
    Eigen::Map<Eigen::MatrixXd> X;
    er::DummyGenerator generator;
    er::WarmStartManager warm_starts;
    er::ExperimentRunner runner;

    Step()
        : X_data(design()),
          y(response(X_data)),
          X(X_data.data(), kRows, kPredictors),
          generator(kRows, {}, false, ScalingMode::L2, 1, 11),
          warm_starts(0, kK),
          runner(X, y, generator, warm_starts, nullptr) {
        // Dummies are stored once with the same K and L that config() passes, so benchmark loops
        // do not time this call.
        generator.generateAndStore(kK, kPredictors, 1);
    }

    // Static because it runs in the initialiser list, before the other members exist. Centring
    // comes before scaling, since shifting a unit-norm column afterwards would change its norm.
    static Eigen::MatrixXd design() {
        std::mt19937 engine(5);
        std::normal_distribution<double> normal;
        Eigen::MatrixXd M = Eigen::MatrixXd::NullaryExpr(kRows, kPredictors, [&] { return normal(engine); });
        M.rowwise() -= M.colwise().mean();
        M.colwise().normalize();
        return M;
    }
    // A noiseless sum of the first ten columns; they are already centred, so subtracting the mean
    // only removes rounding residue.
    static Eigen::VectorXd response(const Eigen::MatrixXd& X) {
        Eigen::VectorXd y = X.leftCols(10).rowwise().sum();
        y.array() -= y.mean();
        return y;
    }

    er::ExperimentRunnerConfig config(std::uint64_t T, std::uint32_t threads, bool warm) const {
        er::ExperimentRunnerConfig c;
        c.K = kK;
        c.L = kPredictors;
        c.T = T;
        c.p = kPredictors;
        c.seed_layer = 1;
        c.tie_seed = 3;
        c.outer_threads = threads;
        c.warm_start = warm;
        return c;
    }
};

void BM_StandardStep(benchmark::State& state) {
    Step step;
    const auto config = step.config(10, static_cast<std::uint32_t>(state.range(0)), false);
    for (auto _ : state) benchmark::DoNotOptimize(step.runner.run(config));
}
BENCHMARK(BM_StandardStep)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// T-steps 1..10 as a T-loop runs them: warm (continued paths) or cold.
void BM_TLoop(benchmark::State& state) {
    Step step;
    const bool warm = state.range(0) != 0;
    for (auto _ : state) {
        // Each iteration starts afresh; otherwise the warm T = 1 run could meet state left by the
        // previous iteration's T = 10.
        step.warm_starts.invalidate();
        // Cold runs restart for each T, covering 1 + 2 + ... + 10 = 55 dummy levels, against 10
        // for one continued path.
        for (std::uint64_t T = 1; T <= 10; ++T) benchmark::DoNotOptimize(step.runner.run(step.config(T, 4, warm)));
    }
}
BENCHMARK(BM_TLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
