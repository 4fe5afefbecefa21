// Construction, settings, memory report and file persistence of KAVRA_Solver.
// The path step itself is in kavra_step.cpp.
#include "solvers/lars/kavra_solver.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "solvers/base/memory_bytes.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

// Builds the solver, guards the Kahan refresh interval, adds up the heap that the path state holds
// and hands saving and loading to the base's templates. Construction over data begins the path
// first, then sizes the class's own buffers from the step limit and the column count. The empty
// constructors set only the kind and leave those buffers unsized until a load fills them.
KAVRA_Solver::KAVRA_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options,
                           SolverTypeLarsBased type)
    : TSolver_Base(X, D, y, options), solver_type_(type) {
    beginPath();
    lambda_path_.reserve(max_steps_ + 1);
    // One compensation term per column of [X | D], indexed by column number and not by place in
    // the inactive set, so a column keeps its term when that set is reordered.
    kahan_comp_ = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(p_ + d_));
}

KAVRA_Solver::KAVRA_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : KAVRA_Solver(X, D, y, options, SolverTypeLarsBased::KAVRA) {}

KAVRA_Solver::KAVRA_Solver(SolverTypeLarsBased type) : solver_type_(type) {}

KAVRA_Solver::KAVRA_Solver() : KAVRA_Solver(SolverTypeLarsBased::KAVRA) {}

KAVRA_Solver::~KAVRA_Solver() = default;

std::string KAVRA_Solver::solverTypeToString() const { return solverTypeLabel(solver_type_); }

void KAVRA_Solver::setKahanRefreshInterval(std::uint64_t n) {
    // Zero must not get through: updateCorrelations takes num_steps_ modulo this interval, which
    // would divide by zero.
    if (!kKahanRefreshIntervals.contains(static_cast<double>(n))) {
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
    // Vectors count by capacity, because reserved but unfilled entries occupy heap too; the
    // saturating sum cannot wrap to a small total.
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
