// Construction, settings, memory report and file persistence of KAVRA_Solver.
// The path step itself is in kavra_step.cpp.
#include "solvers/lars/kavra_solver.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "solvers/base/memory_bytes.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

namespace {

// Action entries are int32 (j + 1 or ~j), so a column index must fit them.
void requireActionRange(std::size_t columns, const std::string& label) {
    if (columns > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 1) {
        throw std::invalid_argument(label + ": p + d = " + std::to_string(columns) +
                                    " columns exceed the int32 range of the path's action "
                                    "entries; split the problem.");
    }
}

}  // namespace

KAVRA_Solver::KAVRA_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options,
                           SolverTypeLarsBased type)
    : TSolver_Base(X, D, y, options), solver_type_(type) {
    const std::size_t columns = p_ + d_;
    requireActionRange(columns, solverTypeToString());

    dropped_.clear();
    if (normalize_ || intercept_) preprocess();
    initializeInactives();
    max_active_ = std::min(n_eff_, columns - dropped_.size());
    max_steps_ = 8 * max_active_;

    const auto n = static_cast<std::size_t>(X.rows());
    logInfo(solverTypeToString() + " sequence\n" + "  Samples (n): " + std::to_string(n) + "\n" +
            "  Features (p): " + std::to_string(columns) + " (" + std::to_string(p_) + " real + " +
            std::to_string(d_) + " dummies)\n" + "  Max steps: " + std::to_string(max_steps_) +
            "\n");

    residual_ = y_;
    initBetaPathStorage();
    const bool counts_intercept = intercept_ || precentered_;
    rss_path_.push_back(y_.squaredNorm());
    r2_path_.push_back(0.0);
    dof_path_.push_back(counts_intercept ? 1 : 0);
    dummies_per_step_.reserve(max_steps_ + 1);
    dummies_per_step_.push_back(0);
    lambda_path_.reserve(max_steps_ + 1);

    kahan_comp_ = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(columns));
    initializeCorrelations();
}

KAVRA_Solver::KAVRA_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : KAVRA_Solver(X, D, y, options, SolverTypeLarsBased::KAVRA) {}

KAVRA_Solver::KAVRA_Solver(SolverTypeLarsBased type) : solver_type_(type) {}

KAVRA_Solver::KAVRA_Solver() : KAVRA_Solver(SolverTypeLarsBased::KAVRA) {}

KAVRA_Solver::~KAVRA_Solver() = default;

std::string KAVRA_Solver::solverTypeToString() const { return solverTypeLabel(solver_type_); }

void KAVRA_Solver::setKahanRefreshInterval(std::uint64_t n) {
    if (n == 0) {
        logWarning("Kahan refresh interval must be at least 1; keeping current value (" +
                   std::to_string(kahan_refresh_interval_) + ").");
        return;
    }
    kahan_refresh_interval_ = n;
    if (n > 100) {
        logWarning("Kahan refresh interval (" + std::to_string(n) +
                   ") is large; numerical drift may accumulate. Recommended range: 10-50.");
    }
}

std::size_t KAVRA_Solver::memoryBytes() const {
    using solver_utils::memory_bytes::heapProduct;
    using solver_utils::memory_bytes::saturatingAdd;
    std::size_t bytes = TSolver_Base::memoryBytes();
    bytes = saturatingAdd(bytes, heapProduct(lambda_path_.capacity(), 1, sizeof(double)));
    bytes = saturatingAdd(
        bytes, heapProduct(static_cast<std::size_t>(kahan_comp_.size()), 1, sizeof(double)));
    bytes = saturatingAdd(bytes, heapProduct(active_signs_.capacity(), 1, sizeof(std::int32_t)));
    bytes = saturatingAdd(bytes, heapProduct(just_dropped_.capacity(), 1, sizeof(std::size_t)));
    return bytes;
}

void KAVRA_Solver::save(const std::string& path) const { saveImpl(*this, path); }

KAVRA_Solver KAVRA_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<KAVRA_Solver>(path, X, D);
}

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
