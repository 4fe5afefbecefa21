// TOMP_Solver: orthogonal matching pursuit on [X | D], stopped once T_stop
// dummy columns are active. Each step admits the inactive column(s) of largest
// absolute correlation with the residual through the incremental factor R of
// the active Gram matrix (a column collinear with the active ones is dropped
// for good), refits every active coefficient by least squares and refreshes
// the inactive correlations.
//
// It is also the base of the pursuit family. executeStep fixes the sequence of
// a step; the four stages below are what the members replace: orthogonal least
// squares its selection rule and correlation refresh, matching pursuit the
// step itself. The class section of a saved state, after the base section, is
// the kind code alone; the cached inner products x_j^T y of the active columns
// are not stored but rebuilt from the active set.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "solvers/base/solver_archive.h"
#include "solvers/base/solver_labels.h"
#include "solvers/base/tsolver_base.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

class TOMP_Solver : public TSolver_Base {
public:
    // Connected solver of the given kind over the caller's X (n x p), D (n x d)
    // and y. With normalize or intercept set, X and D are claimed and centred
    // and scaled in place until restore() or destruction. Throws the base's
    // std::invalid_argument for bad dimensions or thread counts and its
    // std::runtime_error when another live writer holds X or D.
    TOMP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options,
                SolverTypeOMPBased type);
    TOMP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver of the given kind, the state a load fills.
    explicit TOMP_Solver(SolverTypeOMPBased type);
    TOMP_Solver();

    TOMP_Solver(TOMP_Solver&&) = default;
    ~TOMP_Solver() override;

    void executeStep(std::size_t T_stop, bool early_stop) override;
    std::string solverTypeToString() const override;
    std::size_t memoryBytes() const override;

    // Writes the solver to a portable binary file; load reads one back and
    // attaches it to X and D, which must be in the state the saved solver
    // worked on (they are used as they are: no claim, no preprocessing).
    void save(const std::string& path) const override;
    static TOMP_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    SolverTypeOMPBased solverType() const { return omp_type_; }

    // Base section, then the kind code. Reading validates the state before the
    // object can be used and refuses a file of another kind.
    template <class Archive>
    void serialize(Archive& archive);

protected:
    // ---- The stages of a step ----
    // Refreshes what the next selection reads: the inactive correlations.
    virtual void updateCorrelations();
    // Admits the candidates in order (admitColumn) and returns the step's
    // action entries.
    virtual std::vector<std::int32_t> updateActiveSet(const std::vector<std::size_t>& candidates);
    // r = y - X_A beta from the running coefficients.
    virtual void updateResiduals();
    // The least-squares coefficients of y on the active columns through R,
    // set as the running coefficients and recorded as a path step.
    virtual void updateBetaPath();

    // One step of executeStep; false ends the call.
    bool takeStep(std::size_t T_stop, bool early_stop);

    // Logs the normal end of a path (information, verbose only) when there is
    // no candidate or the largest score is below 100 eps, and returns true;
    // an end at the tolerance that y's scale caused warns as well.
    bool pathExhausted(const TiedMaxCorrelations& ties) const;

    // ---- Shared by the pursuits that reselect active columns ----
    // Their active-set rule: every candidate's code j + 1 is recorded; only a
    // column that is not yet active joins, with coefficient 0 appended to
    // coef, and a dummy is counted once.
    std::vector<std::int32_t> admitOrReselect(const std::vector<std::size_t>& candidates,
                                              Eigen::VectorXd& coef);

    // Whether a saved state may hold more action entries than steps, as files
    // written while a path ended after its admissions kept that entry do.
    virtual bool acceptsEntriesOfEndedSteps() const { return false; }

    // Refuses a saved state whose vector `name` does not have `expected`
    // entries (or none, when empty_allowed).
    void requireSavedLength(Eigen::Index length, std::size_t expected, bool empty_allowed,
                            const std::string& name) const;

    SolverTypeOMPBased omp_type_ = SolverTypeOMPBased::TOMP;
    std::vector<double> active_xty_;  // x_j^T y of the active columns, in order

private:
    void validateClassSection(std::int32_t stored_type) const;
};

extern template void TOMP_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TOMP_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
