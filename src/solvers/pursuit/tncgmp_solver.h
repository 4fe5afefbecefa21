// TNCGMP_Solver: a greedy pursuit on [X | D] in one of two variants, fixed at
// construction by the ncgmp_variant option, stopped once T_stop dummy columns
// are active.
//  line search (0, "TNCGMP_LineSearch"): matching pursuit over every column
//      that is not dropped, the chosen coefficient moving by c_j / ||x_j||^2;
//      columns may be chosen again;
//  fully corrective (any other value, "TNCGMP_FullyCorrective"): orthogonal
//      matching pursuit over the inactive columns, one column per step
//      through the factor R and a least-squares refit of every coefficient.
//      A collinear candidate is dropped between steps: it counts as no step,
//      and its code ~j opens the action entry of the next step taken in the
//      same call (it is recorded nowhere when the call takes no further step).
// Neither variant counts additions. The class section of a saved state, after
// the base section, is the variant; a factor that disagrees with it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "solvers/base/solver_archive.h"
#include "solvers/base/solver_labels.h"
#include "solvers/base/tsolver_base.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

class TNCGMP_Solver : public TSolver_Base {
public:
    // Connected solver of the option's variant over the caller's X, D and y;
    // the base's preprocessing, claims and failures.
    TNCGMP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected line-search solver, the state a load fills.
    TNCGMP_Solver();

    TNCGMP_Solver(TNCGMP_Solver&&) = default;
    ~TNCGMP_Solver() override;

    void executeStep(std::size_t T_stop, bool early_stop) override;
    std::string solverTypeToString() const override;

    // Fully corrective: the base's search over the inactive columns; line
    // search: over every column that is not dropped.
    TiedMaxCorrelations findTiedMaxCorrelations() const override;

    void save(const std::string& path) const override;
    static TNCGMP_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    std::int32_t variant() const { return variant_; }

    template <class Archive>
    void serialize(Archive& archive);

protected:
    bool stepAllowed(std::size_t T_stop, bool early_stop) const override;
    bool keepsFactor() const override { return fullyCorrective(); }
    bool defersFactorCheck() const override { return true; }

    // The least-squares coefficients of y on the active columns through R
    // (x_j^T y formed afresh), recorded as a path step, and r = y - X_A beta.
    void updateBetaPathAndResiduals();

    bool fullyCorrective() const { return variant_ != 0; }

    std::int32_t variant_ = 0;

private:
    // One step of each variant; false ends the call. pending holds the codes
    // of collinear drops waiting for the next step taken.
    bool takeFullyCorrectiveStep(std::size_t j, std::vector<std::int32_t>& pending);
    void takeLineSearchStep(std::size_t j);
};

extern template void TNCGMP_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TNCGMP_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
