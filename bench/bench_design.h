// What the solver benchmarks share: the designs ([X | D] with centred
// unit-norm Gaussian columns and a response driven by the first real columns,
// or the data a comparison script wrote for the benchmark to read), the views
// a solver takes of them, the options of a solver that works on the data as
// given, and a solver that takes one path step per call.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "solvers/base/solver_options.h"

namespace bench_design {

constexpr Eigen::Index kRows = 500;

struct Design {
    Eigen::MatrixXd X, D;
    Eigen::VectorXd y;

    // The first `informative` real columns carry the coefficients
    // informative, informative - 1, ..., 1; noise of standard deviation 0.5.
    static Design gaussian(Eigen::Index n, Eigen::Index p, Eigen::Index d,
                           Eigen::Index informative = 5) {
        std::mt19937_64 engine(42);
        std::normal_distribution<double> normal;
        Eigen::MatrixXd Z(n, p + d);
        for (Eigen::Index j = 0; j < Z.cols(); ++j) {
            for (Eigen::Index i = 0; i < n; ++i) Z(i, j) = normal(engine);
            Z.col(j).array() -= Z.col(j).mean();
            Z.col(j).normalize();
        }
        Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
        for (Eigen::Index j = 0; j < informative; ++j) {
            y += static_cast<double>(informative - j) * Z.col(j);
        }
        for (Eigen::Index i = 0; i < n; ++i) y[i] += 0.5 * normal(engine);
        y.array() -= y.mean();
        return Design{Z.leftCols(p), Z.rightCols(d), y};
    }

    // p real columns in blocks of `width` that share a factor with weight
    // sqrt(rho); the first and third blocks carry the coefficients +1 and -1;
    // unit noise; d independent dummies. Columns centred and of unit norm, y
    // centred, as a selector hands them to its solvers under L2 scaling.
    static Design blocks(Eigen::Index n, Eigen::Index p, Eigen::Index d, Eigen::Index width,
                         double rho, std::uint64_t seed) {
        std::mt19937_64 engine(seed);
        std::normal_distribution<double> normal;
        Eigen::MatrixXd Z(n, p + d);
        Eigen::VectorXd factor(n);
        for (Eigen::Index j = 0; j < Z.cols(); ++j) {
            if (j < p && j % width == 0) {
                for (Eigen::Index i = 0; i < n; ++i) factor[i] = normal(engine);
            }
            const double shared = j < p ? std::sqrt(rho) : 0.0;
            const double own = j < p ? std::sqrt(1.0 - rho) : 1.0;
            for (Eigen::Index i = 0; i < n; ++i) Z(i, j) = shared * factor[i] + own * normal(engine);
        }
        Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
        for (Eigen::Index j = 0; j < std::min(p, 3 * width); ++j) {
            if (j < width) y += Z.col(j);
            if (j >= 2 * width) y -= Z.col(j);
        }
        for (Eigen::Index i = 0; i < n; ++i) y[i] += normal(engine);
        for (Eigen::Index j = 0; j < Z.cols(); ++j) {
            Z.col(j).array() -= Z.col(j).mean();
            Z.col(j).normalize();
        }
        y.array() -= y.mean();
        return Design{Z.leftCols(p), Z.rightCols(d), y};
    }

    // Header "n p d" (int64), then [X | D] column-major and y, as raw doubles.
    static Design fromFile(const char* path) {
        std::ifstream in(path, std::ios::binary);
        std::int64_t dims[3];
        in.read(reinterpret_cast<char*>(dims), sizeof dims);
        Eigen::MatrixXd Z(dims[0], dims[1] + dims[2]);
        Eigen::VectorXd y(dims[0]);
        in.read(reinterpret_cast<char*>(Z.data()), static_cast<std::streamsize>(Z.size() * 8));
        in.read(reinterpret_cast<char*>(y.data()), static_cast<std::streamsize>(y.size() * 8));
        if (!in) throw std::runtime_error("cannot read the benchmark data file");
        return Design{Z.leftCols(dims[1]), Z.rightCols(dims[2]), y};
    }
};

// A banded positive definite K with five entries per column.
inline Eigen::SparseMatrix<double> bandedK(Eigen::Index p) {
    std::vector<Eigen::Triplet<double>> entries;
    for (Eigen::Index j = 0; j < p; ++j) {
        entries.emplace_back(j, j, 2.5);
        for (const Eigen::Index offset : {1, 2}) {
            const double value = offset == 1 ? -0.5 : -0.25;
            if (j + offset < p) {
                entries.emplace_back(j, j + offset, value);
                entries.emplace_back(j + offset, j, value);
            }
        }
    }
    Eigen::SparseMatrix<double> K(p, p);
    K.setFromTriplets(entries.begin(), entries.end());
    return K;
}

// The views a solver takes of a design, which must outlive them.
struct DesignViews {
    Eigen::Map<Eigen::MatrixXd> X, D;
    Eigen::Map<Eigen::VectorXd> y;
    explicit DesignViews(Design& design)
        : X(design.X.data(), design.X.rows(), design.X.cols()),
          D(design.D.data(), design.D.rows(), design.D.cols()),
          y(design.y.data(), design.y.size()) {}
};

// The options the selector's runner gives its solvers: data used as given.
inline zelk::tsolvers::ad::SolverOptions readerOptions(int threads) {
    zelk::tsolvers::ad::SolverOptions options;
    options.normalize = false;
    options.intercept = false;
    options.precentered = true;
    options.n_threads = threads;
    return options;
}

// Takes exactly one path step per call.
template <class Solver>
class SteppingSolver : public Solver {
public:
    using Solver::Solver;
    void stepOnce() {
        this->max_steps_ = this->num_steps_ + 1;
        this->executeStep(0, false);
    }
};

// One step of Solver per iteration on [X | D] of state.range(0) columns with
// state.range(1) threads; a fresh path starts whenever pathDone(solver) holds,
// outside the timing.
template <class Solver, class PathDone>
void stepBenchmark(benchmark::State& state,
                   zelk::tsolvers::ad::SolverOptions (*options)(int threads), PathDone pathDone) {
    const Eigen::Index columns = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    Design design = Design::gaussian(kRows, columns / 2, columns - columns / 2);
    DesignViews v(design);
    auto solver = std::make_unique<SteppingSolver<Solver>>(v.X, v.D, v.y, options(threads));
    for (auto _ : state) {
        if (pathDone(*solver)) {
            state.PauseTiming();
            solver = std::make_unique<SteppingSolver<Solver>>(v.X, v.D, v.y, options(threads));
            state.ResumeTiming();
        }
        solver->stepOnce();
    }
}

// The same over the first 50 steps of each path.
template <class Solver>
void stepBenchmark(benchmark::State& state,
                   zelk::tsolvers::ad::SolverOptions (*options)(int threads)) {
    constexpr std::size_t kStepsPerPath = 50;
    stepBenchmark<Solver>(state, options,
                          [](const Solver& solver) { return solver.numSteps() >= kStepsPerPath; });
}

}  // namespace bench_design
