// KAVRA_Solver: least-angle regression on [X | D], the default T-solver. Each
// executeStep call follows the LARS path one step at a time (the maximally
// correlated inactive columns join, the coefficients move along the
// equiangular direction until another column's correlation catches up) and
// stops once T_stop dummy columns are active. The path is kept between calls,
// so one object can be run to a small T_stop, saved, loaded and run further.
//
// It is also the base of the LARS family (lasso, stepwise, stagewise and the
// elastic and Tikhonov nets): they reuse its members, its persistence and the
// step machinery below, and replace single virtual operations. The class
// section of a saved state follows the base section (solver_archive.h): kind
// code, lambda path, Kahan terms, equiangular scale, active signs, refresh
// interval, removal count, the last-step drop flag and the dropped columns.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "solvers/base/solver_archive.h"
#include "solvers/base/solver_labels.h"
#include "solvers/base/tsolver_base.h"
#include "utils/value_range.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

// The steps between exact refreshes of the compensated correlation sums that
// setKahanRefreshInterval takes; any other value keeps the interval.
inline constexpr zelk::utils::ValueRange kKahanRefreshIntervals = zelk::utils::wholeAtLeast(1);

class KAVRA_Solver : public TSolver_Base {
public:
    // Connected solver of the given kind over the caller's X (n x p), D (n x d)
    // and y. With normalize or intercept set, X and D are claimed and centred
    // and scaled in place until restore() or destruction. Throws the base's
    // std::invalid_argument for bad dimensions or thread counts and its
    // std::runtime_error when another live writer holds X or D.
    KAVRA_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options,
                 SolverTypeLarsBased type);
    KAVRA_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver of the given kind, the state a load fills.
    explicit KAVRA_Solver(SolverTypeLarsBased type);
    KAVRA_Solver();

    KAVRA_Solver(KAVRA_Solver&&) = default;
    ~KAVRA_Solver() override;

    void executeStep(std::size_t T_stop, bool early_stop) override;
    std::string solverTypeToString() const override;
    std::size_t memoryBytes() const override;

    // Writes the solver to a portable binary file; load reads one back and
    // attaches it to X and D, which must be in the state the saved solver
    // worked on (they are used as they are: no claim, no preprocessing).
    void save(const std::string& path) const override;
    static KAVRA_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    // Steps between exact recomputations of the inactive correlations. 0 is
    // refused with a warning (the current value is kept); above 100 the value
    // is taken with a warning about drift.
    void setKahanRefreshInterval(std::uint64_t n);
    std::uint64_t kahanRefreshInterval() const { return kahan_refresh_interval_; }

    SolverTypeLarsBased solverType() const { return solver_type_; }
    const std::vector<double>& lambdaPath() const { return lambda_path_; }
    std::uint64_t numRemovals() const { return num_removals_; }

    // Base section, then the class section. Reading validates the state before
    // the object can be used and refuses a file of another kind.
    template <class Archive>
    void serialize(Archive& archive);

protected:
    // The step length and the rates a_i = directionProduct(I_i, u) of the
    // inactive columns, in inactive-set order.
    struct StepSize {
        double gamma;
        Eigen::VectorXd a;
    };
    using ConstVectorRef = Eigen::Ref<const Eigen::VectorXd>;

    virtual void updateCorrelations(double gamma, const ConstVectorRef& a);
    virtual Eigen::VectorXd equiangularVector(const ConstVectorRef& w) const;
    virtual StepSize computeStepSize(double C, const Eigen::VectorXd& u) const;
    virtual void refreshDroppedCorrelation(std::size_t j);

    // Called with the equiangular direction w of every step, before the
    // equiangular vector: a penalised net derives its penalty's direction here.
    virtual void prepareDirection(const ConstVectorRef& /*w*/) {}

    // Whether lambda_path_ has the length a saved state of this kind must
    // have for its step count: one entry per step.
    virtual bool lambdaPathFitsSteps() const { return lambda_path_.size() == num_steps_; }

    // ---- The steps every member of the family takes inside the base's runSteps ----

    // A step whose columns were admitted: its C and what it can be undone to.
    struct OpenedStep {
        double C;
        std::size_t active_before;
        std::size_t dummies_before;
    };

    // Opens a step: the inactive columns of largest absolute correlation C
    // (ties pruned to the dummy budget) join, the step is counted, C goes to
    // lambda_path_ and the admissions to a new action entry. Returns nothing,
    // and records nothing, when C is not finite (warning; the path ends), when
    // there is no candidate or C < 100 eps (exhausted_message, as information)
    // or when after the admissions the active set or the factor is empty
    // (warning; the step is rolled back, collinear columns stay dropped).
    std::optional<OpenedStep> openAdmissionStep(std::size_t T_stop, bool early_stop,
                                                const char* exhausted_message);

    // The equiangular direction w of the active set (equiangular_scale_ set)
    // and u = X_A w. When the direction is not finite (the factor of the
    // active columns is numerically singular) the step is undone, the path
    // ends with a warning and nothing is returned.
    struct Direction {
        Eigen::VectorXd w;
        Eigen::VectorXd u;
    };
    std::optional<Direction> equiangularMove(const OpenedStep& step);

    // Removes the records of the step just begun: its action entry, its lambda
    // and the step count.
    void rollBackStepRecords();

    // Admits the listed columns, dropping collinear ones for good; returns the
    // step's action entries (j + 1 joined, ~j dropped).
    std::vector<std::int32_t> updateActiveSet(const std::vector<std::size_t>& ties);
    Eigen::VectorXd signVector() const;
    // w = A G^-1 s with A = (s^T G^-1 s)^(-1/2); sets equiangular_scale_ to A.
    Eigen::VectorXd equiangularDirection(const ConstVectorRef& s);
    void updateBetaPath(const ConstVectorRef& w, double gamma);

    // Takes the active column at position pos out of the active set: the
    // factor loses it, ~j is appended to the current step's action entry, its
    // correlation is recomputed exactly, and num_removals_ grows. Its running
    // coefficient and its place in the inactive set are the caller's business.
    void removeActiveColumn(std::size_t pos);

    // ---- The LASSO modification (lasso and the penalised nets) ----

    // One LASSO step: a drop-continuation step when the previous step removed
    // a column and the active set is not empty, otherwise a normal step that
    // admits columns. Both stop at the first coefficient that would change
    // sign, which then leaves the active set. Returns false to end the call.
    bool takeLassoStep(std::size_t T_stop, bool early_stop);

    // The step length at which the first active coefficient reaches zero, when
    // that comes after eps and before gamma; then hits marks every active
    // column reaching zero within eps of it. Otherwise gamma, hits unchanged.
    double computeGammaSignChange(double gamma, std::vector<bool>& hits,
                                  const ConstVectorRef& w) const;

    // gamma shortened to where a held-out column's correlation (pairs of
    // x_j^T u and c_j) meets the active ones, counting only lengths above
    // factor * C / A.
    double capGammaByExcluded(double gamma, double C,
                              const std::vector<std::pair<double, double>>& pairs,
                              double factor) const;

    // x_j^T v for a vector v of the residual's length: column j of the design
    // the path runs on, as the residual sees it. A design with penalty rows
    // replaces it.
    virtual double columnProduct(std::size_t j, const Eigen::VectorXd& v) const;

    // The correlation of column j computed afresh from the residual, and the
    // rate at which it falls along the equiangular vector u. A penalised net
    // subtracts, and adds, its penalty's share.
    virtual double exactCorrelation(std::size_t j) const { return columnProduct(j, residual_); }
    virtual double directionProduct(std::size_t j, const Eigen::VectorXd& u) const {
        return columnProduct(j, u);
    }

    // A drop-continuation step that has begun: C, the largest absolute
    // correlation of the active columns, computed exactly; the columns just
    // dropped, held out of the inactive set; and the equiangular direction.
    struct DropContinuation {
        double C;
        std::vector<std::size_t> held_out;
        Direction direction;
    };

    // Begins a drop-continuation step: counted, C recorded as its lambda, an
    // empty action entry. Returns nothing, and records nothing, when C is
    // below 100 eps (information); nothing either, with the step undone and
    // the path ended, when the direction is not finite.
    std::optional<DropContinuation> openDropContinuationStep();

    // gamma shortened to where a held-out column meets the active ones
    // (capGammaByExcluded with kHeldOutFloor).
    double capGammaByHeldOut(double gamma, const DropContinuation& step) const;

    // A held-out column may end a drop-continuation step only beyond this
    // fraction of the full step C / A.
    static constexpr double kHeldOutFloor = 1e-6;

    // Takes the columns just dropped out of the inactive set for the length of
    // a drop-continuation step, so that they cannot re-enter at once; returns
    // them in the order of just_dropped_.
    std::vector<std::size_t> holdOutJustDropped();

    // Removes the active columns marked in hits, from the last position to
    // the first: their coefficients are discarded and they return to the end
    // of the inactive set with exact correlations. Lists them in just_dropped_.
    void processLassoDrops(const std::vector<bool>& hits);

    std::vector<double> lambda_path_;
    Eigen::VectorXd kahan_comp_;
    double equiangular_scale_ = 0.0;
    std::vector<std::int32_t> active_signs_;
    std::uint64_t kahan_refresh_interval_ = 20;
    SolverTypeLarsBased solver_type_ = SolverTypeLarsBased::KAVRA;
    std::uint64_t num_removals_ = 0;
    bool dropped_last_step_ = false;
    std::vector<std::size_t> just_dropped_;

private:
    // Undoes the admissions of a step that cannot go on: the columns admitted
    // since the active set held `active_before` columns return to the inactive
    // set (collinear drops stay dropped) and the factor shrinks back.
    void rollBackAdmissions(std::size_t active_before, std::size_t dummies_before);
    // The normal and the drop-continuation step of takeLassoStep, and what
    // both do once their direction and step length are known.
    bool takeLassoAdmissionStep(std::size_t T_stop, bool early_stop);
    bool takeDropContinuationStep();
    void finishLassoStep(const Direction& direction, const StepSize& step,
                         const std::vector<std::size_t>& held_out);
    void abandonStep(const OpenedStep& step);
    void validateClassSection(std::int32_t stored_type) const;
};

extern template void KAVRA_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void KAVRA_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
