// The benchmark designs of the LARS family: [X | D] with centred unit-norm
// Gaussian columns and a response driven by the first five real columns, or
// the same read from a file that a comparison script wrote; and the options
// the selector's runner gives its solvers.
#pragma once

#include <Eigen/Core>
#include <benchmark/benchmark.h>
#include <memory>

#include "bench_design.h"
#include "solvers/base/solver_options.h"

namespace bench_lars {

constexpr Eigen::Index kRows = 500;

using bench_design::Design;

inline zelk::tsolvers::ad::SolverOptions readerOptions(int threads) {
    zelk::tsolvers::ad::SolverOptions options;
    options.normalize = false;
    options.intercept = false;
    options.precentered = true;
    options.n_threads = threads;
    return options;
}

// A solver of the family that takes exactly one path step per call.
template <class Solver>
class SteppingSolver : public Solver {
public:
    using Solver::Solver;
    void stepOnce() {
        this->max_steps_ = this->num_steps_ + 1;
        this->executeStep(0, false);
    }
};

// One step of Solver per iteration over the first 50 steps of a path, on
// [X | D] of state.range(0) columns with state.range(1) threads.
template <class Solver>
void stepBenchmark(benchmark::State& state,
                   zelk::tsolvers::ad::SolverOptions (*options)(int threads)) {
    constexpr std::size_t kStepsPerPath = 50;
    const Eigen::Index columns = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    Design design = Design::gaussian(kRows, columns / 2, columns - columns / 2);
    Eigen::Map<Eigen::MatrixXd> X(design.X.data(), design.X.rows(), design.X.cols());
    Eigen::Map<Eigen::MatrixXd> D(design.D.data(), design.D.rows(), design.D.cols());
    Eigen::Map<Eigen::VectorXd> y(design.y.data(), design.y.size());
    auto solver = std::make_unique<SteppingSolver<Solver>>(X, D, y, options(threads));
    for (auto _ : state) {
        if (solver->numSteps() >= kStepsPerPath) {
            state.PauseTiming();
            solver = std::make_unique<SteppingSolver<Solver>>(X, D, y, options(threads));
            state.ResumeTiming();
        }
        solver->stepOnce();
    }
}

}  // namespace bench_lars
