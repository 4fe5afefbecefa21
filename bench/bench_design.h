// The designs of the solver benchmarks: [X | D] with centred unit-norm
// Gaussian columns and a response driven by the first real columns, or the
// data a comparison script wrote for the benchmark to read.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace bench_design {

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

}  // namespace bench_design
