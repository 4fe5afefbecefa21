// What the solver benchmarks share: the design, the options of a solver that
// works on the data as given, and a solver that takes one path step per call.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

#include "solvers/base/solver_options.h"

namespace zelk_bench {

constexpr Eigen::Index kRows = 500;

// [X | D] with centred unit-norm Gaussian columns, split at p, and a response
// driven by the first five real columns.
struct Design {
    Eigen::MatrixXd X, D;
    Eigen::VectorXd y;

    static Design gaussian(Eigen::Index n, Eigen::Index p, Eigen::Index d) {
        std::mt19937_64 engine(42);
        std::normal_distribution<double> normal;
        Eigen::MatrixXd Z(n, p + d);
        for (Eigen::Index j = 0; j < Z.cols(); ++j) {
            for (Eigen::Index i = 0; i < n; ++i) Z(i, j) = normal(engine);
            Z.col(j).array() -= Z.col(j).mean();
            Z.col(j).normalize();
        }
        Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
        for (Eigen::Index j = 0; j < 5; ++j) y += (5.0 - static_cast<double>(j)) * Z.col(j);
        for (Eigen::Index i = 0; i < n; ++i) y[i] += 0.5 * normal(engine);
        y.array() -= y.mean();
        return Design{Z.leftCols(p), Z.rightCols(d), y};
    }

    // Header "n p d", then [X | D] column-major and y, as raw doubles.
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

// The views a solver takes of a design, which must outlive them.
struct DesignViews {
    Eigen::Map<Eigen::MatrixXd> X, D;
    Eigen::Map<Eigen::VectorXd> y;
    explicit DesignViews(Design& design)
        : X(design.X.data(), design.X.rows(), design.X.cols()),
          D(design.D.data(), design.D.rows(), design.D.cols()),
          y(design.y.data(), design.y.size()) {}
};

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

inline zelk::tsolvers::ad::SolverOptions readerOptions(int threads) {
    zelk::tsolvers::ad::SolverOptions options;
    options.normalize = false;
    options.intercept = false;
    options.precentered = true;
    options.n_threads = threads;
    return options;
}

}  // namespace zelk_bench
