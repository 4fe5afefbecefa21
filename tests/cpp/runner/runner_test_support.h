// Test support for the experiment runner: a scratch directory that serves as
// the process-wide temporary directory for one test, and a look at what the
// runner left in it.
#pragma once

#include <Eigen/Core>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "solvers/base/solver_options.h"
#include "support/scratch_dir.h"
#include "utils/temp_dir.h"

namespace zelk_test {

class ScratchTempDir {
public:
    explicit ScratchTempDir(const std::string& name) : scratch_("runner_" + name), path_(scratch_.path()) {
        TempDirManager::setCustomTempDir(path_.string());
    }
    ~ScratchTempDir() { TempDirManager::setCustomTempDir(""); }
    ScratchTempDir(const ScratchTempDir&) = delete;
    ScratchTempDir& operator=(const ScratchTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // A new directory of that name inside the scratch directory.
    std::filesystem::path subdir(const std::string& name) const {
        std::filesystem::path dir = path_ / name;
        std::filesystem::create_directory(dir);
        return dir;
    }

    // Entries directly in the scratch directory whose names begin with prefix.
    std::vector<std::filesystem::path> entriesWithPrefix(const std::string& prefix) const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
        }
        return found;
    }

private:
    using TempDirManager = zelk::zelk_selector_methods::ad::utils::filesystem::TempDirManager;
    ScratchDir scratch_;
    const std::filesystem::path& path_;
};

// The options the runner gives its solvers (centred, scaled data; nothing
// changed in place), with a tight tolerance: a plain solver run with them is
// the reference of the runner's and the dispatch's paths.
inline zelk::tsolvers::ad::SolverOptions plainRunOptions() {
    zelk::tsolvers::ad::SolverOptions options;
    options.normalize = false;
    options.intercept = false;
    options.precentered = true;
    options.tol = 1e-12;
    return options;
}

// Gaussian columns, centred and scaled to unit norm: tie-free in practice.
inline Eigen::MatrixXd normalisedGaussian(int n, int cols, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd M(n, cols);
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
        for (Eigen::Index i = 0; i < M.rows(); ++i) M(i, j) = normal(engine);
    }
    M.rowwise() -= M.colwise().mean();
    M.colwise().normalize();
    return M;
}

// A centred response driven by the first three columns of X plus noise.
inline Eigen::VectorXd sparseResponse(const Eigen::MatrixXd& X, unsigned seed) {
    std::mt19937 engine(seed + 7);
    std::normal_distribution<double> normal;
    Eigen::VectorXd y = 3.0 * X.col(0) - 2.0 * X.col(1) + 1.5 * X.col(2);
    for (Eigen::Index i = 0; i < y.size(); ++i) y(i) += 0.3 * normal(engine);
    y.array() -= y.mean();
    return y;
}

}  // namespace zelk_test
